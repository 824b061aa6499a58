/*
 * Tests CyUmap end to end: fit_transform embeds a float event matrix into two columns, transform
 * places further events against that fit, and the logged messages, seeds and thread counts must
 * behave as asserted. Synthetic data comes from gaussianClusters, and quality is scored by a
 * k-nearest-neighbour label vote in the embedding and by trustworthiness against the original
 * space. Reproducibility is checked exactly: equal seeds must give identical embeddings, and so
 * must OpenCV thread counts of 1, 2 and 3. Edge cases cover one event, empty, NaN, two-channel,
 * integer, mismatched-width, huge and duplicate input.
 */
#include "umap/CyUmap.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

using umap::CyUmap;

namespace {

struct Clusters
{
    cv::Mat events;
    std::vector<int> labels;
};

// Gaussian clusters of unit spread around centres drawn from [-10, 10]^dims, far apart
// compared with their spread; the events of the clusters interleave.
Clusters gaussianClusters(int clusters, int perCluster, int dims, unsigned int seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> centre(-10.0f, 10.0f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> centres(static_cast<size_t>(clusters), std::vector<float>(dims));
    for (auto& c : centres)
        for (float& value : c)
            value = centre(generator);
    Clusters result;
    result.events = cv::Mat(clusters * perCluster, dims, CV_32F);
    for (int row = 0; row < result.events.rows; ++row) {
        // row % clusters deals labels round-robin: with 2 clusters, rows 0, 2, 4 belong to cluster
        // 0 and rows 1, 3, 5 to cluster 1.
        const int cluster = row % clusters;
        result.labels.push_back(cluster);
        for (int d = 0; d < dims; ++d)
            result.events.at<float>(row, d) =
                centres[static_cast<size_t>(cluster)][static_cast<size_t>(d)] + noise(generator);
    }
    return result;
}

std::vector<double> squaredDistancesFrom(const cv::Mat& points, int i)
{
    std::vector<double> distances(static_cast<size_t>(points.rows));
    // Reads at<float>, so the matrix must be CV_32F.
    for (int j = 0; j < points.rows; ++j) {
        double sum = 0.0;
        for (int d = 0; d < points.cols; ++d) {
            const double difference = points.at<float>(i, d) - points.at<float>(j, d);
            sum += difference * difference;
        }
        distances[static_cast<size_t>(j)] = sum;
    }
    return distances;
}

// The other points ordered by distance from i, nearest first.
std::vector<int> orderFrom(const cv::Mat& points, int i)
{
    const std::vector<double> distances = squaredDistancesFrom(points, i);
    std::vector<int> order;
    for (int j = 0; j < points.rows; ++j)
        if (j != i)
            order.push_back(j);
    // stable_sort keeps equal distances in index order, so duplicate points get ranks that do not
    // vary between runs.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return distances[static_cast<size_t>(a)] < distances[static_cast<size_t>(b)];
    });
    return order;
}

// Trustworthiness (Venna and Kaski): penalises points that are among the k nearest in
// the embedding but not in the original space, by how far down the original ranking
// they are.
double trustworthiness(const cv::Mat& original, const cv::Mat& embedded, int k)
{
    const int n = original.rows;
    double penalty = 0.0;
    std::vector<int> rank(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::vector<int> originalOrder = orderFrom(original, i);
        for (size_t r = 0; r < originalOrder.size(); ++r)
            rank[static_cast<size_t>(originalOrder[r])] = static_cast<int>(r) + 1;
        const std::vector<int> embeddedOrder = orderFrom(embedded, i);
        for (int s = 0; s < k; ++s) {
            const int r = rank[static_cast<size_t>(embeddedOrder[static_cast<size_t>(s)])];
            // Only intruders beyond the original k nearest are penalised, by how far down they
            // rank: rank 20 with k = 15 adds 5.
            if (r > k)
                penalty += r - k;
        }
    }
    // The factor scales the penalty so that no intruders gives exactly 1; for n = 1500 and k = 15
    // it is 2 / (1500 * 15 * 2955).
    return 1.0 - 2.0 / (n * k * (2.0 * n - 3.0 * k - 1.0)) * penalty;
}

// Share of query points whose k nearest reference points (in 2-D) mostly carry their label.
double knnAccuracy(const cv::Mat& reference, const std::vector<int>& referenceLabels, const cv::Mat& queries,
                   const std::vector<int>& queryLabels, int k, bool leaveOneOut)
{
    int correct = 0;
    for (int q = 0; q < queries.rows; ++q) {
        std::vector<std::pair<double, int>> distances;
        for (int r = 0; r < reference.rows; ++r) {
            // With leave-one-out, query q is the same event as reference row q and must not vote
            // for itself, which holds only when both matrices are the same.
            if (leaveOneOut && r == q)
                continue;
            // Only the first two columns are compared, read as floats, so both matrices must be
            // CV_32F and at least two wide.
            const double dx = queries.at<float>(q, 0) - reference.at<float>(r, 0);
            const double dy = queries.at<float>(q, 1) - reference.at<float>(r, 1);
            distances.emplace_back(dx * dx + dy * dy, referenceLabels[static_cast<size_t>(r)]);
        }
        std::partial_sort(distances.begin(), distances.begin() + k, distances.end());
        std::map<int, int> votes;
        for (int s = 0; s < k; ++s)
            ++votes[distances[static_cast<size_t>(s)].second];
        // On a tie max_element keeps the first maximum, and std::map iterates in key order, so the
        // smallest label wins.
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        correct += best->first == queryLabels[static_cast<size_t>(q)] ? 1 : 0;
    }
    return static_cast<double>(correct) / queries.rows;
}

bool allFinite(const cv::Mat& mat)
{
    // checkRange with its defaults rejects NaN and infinities; an empty matrix also counts as not
    // finite here.
    return !mat.empty() && cv::checkRange(mat);
}

TEST(CyUmap, TenEventsWithFifteenNeighboursUseNine)
{
    gxtest::LogCapture log;
    const Clusters data = gaussianClusters(2, 5, 4, 1);
    CyUmap umap;
    // The defaults ask for 15 neighbours but 10 events allow at most 9 others, so the fit
    // truncates and logs.
    const cv::Mat embedding = umap.fit_transform(data.events);
    EXPECT_TRUE(log.contains("N neighbors is larger than the dataset size; truncating to X.cols - 1"));
    EXPECT_EQ(umap.fittedNeighbors(), 9);
    // The setting itself is left at 15; only the count used for the fit drops.
    EXPECT_EQ(umap.nNeighbors(), 15);
    ASSERT_EQ(embedding.rows, 10);
    ASSERT_EQ(embedding.cols, 2);
    EXPECT_EQ(embedding.type(), CV_32F);
    EXPECT_TRUE(allFinite(embedding));
}

TEST(CyUmap, OneEventGivesNoEmbedding)
{
    CyUmap umap;
    // A single event has no neighbours, so the fit returns nothing and stores no embedding.
    EXPECT_TRUE(umap.fit_transform(cv::Mat::ones(1, 5, CV_32F)).empty());
    EXPECT_TRUE(umap.embedding().empty());
    EXPECT_TRUE(umap.fit_transform(cv::Mat()).empty());
}

TEST(CyUmap, TransformBeforeFitWarnsTwice)
{
    gxtest::LogCapture log;
    CyUmap umap;
    // Without a fit there is nothing to place against, and two separate warnings are logged.
    EXPECT_TRUE(umap.transform(cv::Mat::ones(4, 3, CV_32F)).empty());
    EXPECT_TRUE(log.contains("Cannot transform data if no embedding is provided."));
    EXPECT_TRUE(log.contains("call `fit_transform(data)` to compute the embedding."));
}

TEST(CyUmap, SameSeedSameEmbedding)
{
    const Clusters data = gaussianClusters(3, 100, 6, 2);
    CyUmap first;
    first.setRandomSeed(42);
    CyUmap second;
    second.setRandomSeed(42);
    const cv::Mat a = first.fit_transform(data.events);
    const cv::Mat b = second.fit_transform(data.events);
    ASSERT_FALSE(a.empty());
    // NORM_INF of the difference is the largest absolute element difference, so 0 means every
    // element is equal.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);

    // Same seed as the fitted data, so the same centres and the same first 30 events as the
    // training set.
    const cv::Mat more = gaussianClusters(3, 10, 6, 2).events;
    // Both objects are reseeded with 5 so both transforms start from the same random state.
    first.setRandomSeed(5);
    second.setRandomSeed(5);
    const cv::Mat placedA = first.transform(more);
    const cv::Mat placedB = second.transform(more);
    ASSERT_FALSE(placedA.empty());
    EXPECT_EQ(cv::norm(placedA, placedB, cv::NORM_INF), 0.0);

    CyUmap other;
    other.setRandomSeed(43);
    // A different seed must change at least one value.
    EXPECT_GT(cv::norm(a, other.fit_transform(data.events), cv::NORM_INF), 0.0);
}

// Restores OpenCV's thread count, which the embedding's parallel steps follow.
class ThreadCount
{
public:
    ThreadCount() : mPrevious(cv::getNumThreads()) {}
    ~ThreadCount() { cv::setNumThreads(mPrevious); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int mPrevious;
};

TEST(CyUmap, AnyThreadCountGivesTheSameEmbedding)
{
    // Restored at scope exit so later tests run with the thread count they started with.
    const ThreadCount restore;
    // Enough events for several blocks of the layout, the neighbour search and the queries.
    const Clusters data = gaussianClusters(5, 700, 6, 9);
    const cv::Mat train = data.events.rowRange(0, 2500);
    // rowRange views share the data: the first 2500 events are fitted and the last 1000 placed.
    const cv::Mat more = data.events.rowRange(2500, 3500);
    cv::Mat reference;
    cv::Mat placedReference;
    // The 1-thread pass becomes the reference that the 2- and 3-thread passes must match exactly.
    for (const int threads : {1, 2, 3}) {
        cv::setNumThreads(threads);
        CyUmap umap;
        umap.setRandomSeed(11);
        const cv::Mat embedding = umap.fit_transform(train);
        ASSERT_EQ(embedding.rows, train.rows);
        ASSERT_TRUE(allFinite(embedding));
        const cv::Mat placed = umap.transform(more);
        ASSERT_EQ(placed.rows, more.rows);
        if (reference.empty()) {
            reference = embedding;
            placedReference = placed;
            continue;
        }
        EXPECT_EQ(cv::norm(reference, embedding, cv::NORM_INF), 0.0) << threads << " threads";
        EXPECT_EQ(cv::norm(placedReference, placed, cv::NORM_INF), 0.0) << threads << " threads";
    }
}

TEST(CyUmap, SeparatedClustersStayApartAndKeepNeighbourhoods)
{
    const Clusters data = gaussianClusters(5, 300, 10, 3);
    CyUmap umap;
    umap.setRandomSeed(1);
    const cv::Mat embedding = umap.fit_transform(data.events);
    ASSERT_EQ(embedding.rows, data.events.rows);
    ASSERT_TRUE(allFinite(embedding));
    // The same matrix serves as queries and reference with leave-one-out, so each event votes
    // among its 15 nearest other embedded events.
    const double accuracy = knnAccuracy(embedding, data.labels, embedding, data.labels, 15, true);
    const double trust = trustworthiness(data.events, embedding, 15);
    // The scores go into the test report as well as into the assertions.
    RecordProperty("knnAccuracy", std::to_string(accuracy));
    RecordProperty("trustworthiness", std::to_string(trust));
    EXPECT_GT(accuracy, 0.95);
    EXPECT_GT(trust, 0.9);
}

TEST(CyUmap, OneBlobTakesTheSpectralStart)
{
    gxtest::LogCapture log;
    // A single cluster of 600 events should give one connected graph, so the spectral start's
    // failure message must not appear.
    const Clusters data = gaussianClusters(1, 600, 5, 4);
    CyUmap umap;
    const cv::Mat embedding = umap.fit_transform(data.events);
    ASSERT_EQ(embedding.rows, 600);
    EXPECT_TRUE(allFinite(embedding));
    EXPECT_FALSE(log.contains("umap: could not find eigenvectors - sorry!"));
    EXPECT_GT(trustworthiness(data.events, embedding, 15), 0.9);
}

TEST(CyUmap, DisconnectedGraphFallsBackToARandomStart)
{
    gxtest::LogCapture log;
    // Two groups of identical points far apart: two components.
    cv::Mat events(40, 3, CV_32F, cv::Scalar(0));
    events.rowRange(20, 40).setTo(100.0f);
    events.col(0).rowRange(0, 20) += cv::Mat(20, 1, CV_32F, cv::Scalar(0.0f));
    // Adding 0.01 * (row % 20) to column 1 makes the 20 points of each group distinct, 0.01 apart.
    for (int row = 0; row < 40; ++row)
        events.at<float>(row, 1) += 0.01f * static_cast<float>(row % 20);
    CyUmap umap;
    const cv::Mat embedding = umap.fit_transform(events);
    // The spectral start fails on two components and logs its error code, yet the fallback must
    // still give finite coordinates.
    EXPECT_TRUE(log.contains("umap: could not find eigenvectors - sorry!"));
    EXPECT_TRUE(log.contains("error code:"));
    ASSERT_EQ(embedding.rows, 40);
    EXPECT_TRUE(allFinite(embedding));
}

TEST(CyUmap, TransformPlacesEventsBesideTheirCluster)
{
    const Clusters train = gaussianClusters(4, 250, 8, 5);
    Clusters more = gaussianClusters(4, 300, 8, 5);
    // The same seed as train gives the same centres and first 1000 events, so rows 1000 to 1199
    // are fresh draws; 1000 % 4 = 0 keeps the labels aligned.
    more.events = more.events.rowRange(1000, 1200).clone();
    more.labels = std::vector<int>(more.labels.begin() + 1000, more.labels.begin() + 1200);
    CyUmap umap;
    const cv::Mat embedding = umap.fit_transform(train.events);
    // The capture starts after the fit, so only transform's messages are checked.
    gxtest::LogCapture log;
    const cv::Mat placed = umap.transform(more.events);
    ASSERT_EQ(placed.rows, 200);
    ASSERT_EQ(placed.cols, 2);
    EXPECT_TRUE(allFinite(placed));
    EXPECT_TRUE(log.contains("events embedded in"));
    EXPECT_GT(knnAccuracy(embedding, train.labels, placed, more.labels, 15, false), 0.95);
    // Placing events must leave the stored embedding of the fit unchanged.
    EXPECT_EQ(cv::norm(embedding, umap.embedding(), cv::NORM_INF), 0.0);
}

TEST(CyUmap, BadInputGivesEmptyResults)
{
    gxtest::LogCapture log;
    CyUmap umap;
    cv::Mat events = gaussianClusters(2, 20, 3, 6).events;
    cv::Mat broken = events.clone();
    // A single NaN makes the whole fit return an empty result.
    broken.at<float>(3, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(umap.fit_transform(broken).empty());
    // Two-channel float input is rejected even though its depth is float.
    EXPECT_TRUE(umap.fit_transform(cv::Mat(10, 2, CV_32FC2, cv::Scalar(1, 2))).empty());
    // Distances beyond the float range leave events without neighbours, not with broken ones.
    EXPECT_TRUE(allFinite(umap.fit_transform(events * 1e25)));

    // A valid fit after the failures, so the following transforms have something to place against.
    ASSERT_FALSE(umap.fit_transform(events).empty());
    // Four columns against a fit on three fail inside the forest, which logs the hyperplane
    // message.
    EXPECT_TRUE(umap.transform(cv::Mat::ones(3, 4, CV_32F)).empty());
    EXPECT_TRUE(log.contains("hyperplane dim does not fit point dim!"));
    EXPECT_TRUE(umap.transform(cv::Mat()).empty());
    // Integer events are taken as they are.
    cv::Mat integers;
    events.convertTo(integers, CV_32S);
    // CV_32S events of the fitted width are placed, one output row per event.
    EXPECT_EQ(umap.transform(integers).rows, events.rows);
}

TEST(CyUmap, DuplicateEventsEmbed)
{
    CyUmap umap;
    // Fifty identical events put every pairwise distance at zero, and the embedding must still be
    // finite.
    const cv::Mat embedding = umap.fit_transform(cv::Mat::ones(50, 4, CV_32F));
    ASSERT_EQ(embedding.rows, 50);
    EXPECT_TRUE(allFinite(embedding));
}

} // namespace
