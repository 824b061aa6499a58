#include "umap/CyUmap.h"

#include "services/CyTimer.h"
#include "umap/CyFuzzySimplicialSet.h"
#include "umap/CyNnDescent.h"
#include "umap/CySpectralLayout.h"
#include "umap/CyUmapLayout.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <exception>

namespace umap {

namespace {

// Layout constants: spread 1, min_dist 0.1 give this curve.
constexpr float kCurveA = 1.5769434603935901f;
constexpr float kCurveB = 0.8950608781603765f;
constexpr float kGamma = 1.0f;
constexpr float kInitialAlpha = 1.0f;
constexpr float kNegativeSampleRate = 5.0f;
constexpr int kMaxCandidates = 50;
constexpr double kDelta = 0.001;
constexpr double kRho = 0.5;
constexpr int kQueryIterations = 10;
constexpr float kInitialExtent = 10.0f;
constexpr double kInitialNoise = 0.0001;

// The events as one continuous 32-bit float matrix; empty (with a warning) when they are
// not usable.
cv::Mat floatEvents(const cv::Mat& events)
{
    if (events.empty())
        return cv::Mat();
    if (events.channels() != 1 || events.dims != 2) {
        qWarning() << "umap: events must be a single-channel matrix";
        return cv::Mat();
    }
    cv::Mat result;
    events.convertTo(result, CV_32F);
    if (!result.isContinuous())
        result = result.clone();
    if (!cv::checkRange(result)) {
        qWarning() << "umap: the events hold values that are not finite";
        return cv::Mat();
    }
    return result;
}

void keepEdges(const std::vector<float>& weights, float threshold, std::vector<int>& heads,
               std::vector<int>& tails, std::vector<float>& kept)
{
    size_t out = 0;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0.0f && weights[i] >= threshold) {
            heads[out] = heads[i];
            tails[out] = tails[i];
            kept[out] = weights[i];
            ++out;
        }
    heads.resize(out);
    tails.resize(out);
    kept.resize(out);
}

} // namespace

CyUmap::CyUmap(int nComponents) : mNComponents(nComponents) {}

void CyUmap::setRandomSeed(unsigned int seed) const
{
    mRandom.setSeed(seed);
}

void CyUmap::setNNeighbors(int neighbors)
{
    mNNeighbors = std::max(2, neighbors);
}

void CyUmap::fit(const cv::Mat& X, const cv::Mat& y)
{
    Q_UNUSED(y)
    try {
        computeFit(X);
    } catch (const std::exception& error) {
        qCritical() << "umap: could not compute the embedding:" << error.what();
        mEmbedding.release();
    } catch (...) {
        qCritical() << "umap: could not compute the embedding";
        mEmbedding.release();
    }
}

cv::Mat CyUmap::fit_transform(const cv::Mat& X, const cv::Mat& y)
{
    fit(X, y);
    return embedding();
}

cv::Mat CyUmap::transform(const cv::Mat& Y)
{
    try {
        return computeTransform(Y);
    } catch (const std::exception& error) {
        qCritical() << "umap: could not embed further events:" << error.what();
    } catch (...) {
        qCritical() << "umap: could not embed further events";
    }
    return cv::Mat();
}

Eigen::SparseMatrix<double, Eigen::RowMajor>
CyUmap::makeSearchGraph(const std::vector<int>& indices, const std::vector<float>& distances) const
{
    const int rows = mData.rows;
    const int k = mFitNeighbors;
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(indices.size() * 2);
    for (int i = 0; i < rows; ++i)
        for (int s = 0; s < k; ++s) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(k) + static_cast<size_t>(s);
            const int j = indices[at];
            if (j < 0)
                continue;
            const double value = distances[at] != 0.0f ? 1.0 : 0.0;
            triplets.emplace_back(i, j, value);
            triplets.emplace_back(j, i, value);
        }
    Eigen::SparseMatrix<double, Eigen::RowMajor> graph(rows, rows);
    graph.setFromTriplets(triplets.begin(), triplets.end(),
                          [](double a, double b) { return std::max(a, b); });
    graph.makeCompressed();
    return graph;
}

void CyUmap::computeFit(const cv::Mat& X)
{
    cyt::CyTimer total;
    cyt::CyTimer step;
    mData.release();
    mEmbedding.release();
    mForest.reset();
    mSearchGraph = Eigen::SparseMatrix<double, Eigen::RowMajor>();
    mFitNeighbors = 0;

    const cv::Mat events = floatEvents(X);
    if (events.empty() || events.cols == 0)
        return;
    const int rows = events.rows;
    int k = std::max(2, mNNeighbors);
    if (k >= rows) {
        if (rows <= 1)
            return;
        qWarning() << "N neighbors is larger than the dataset size; truncating to X.cols - 1";
        k = rows - 1;
    }
    mData = events;
    mFitNeighbors = k;
    const int dims = events.cols;
    const auto* points = events.ptr<float>();
    if (mVerbose)
        qInfo() << "Construct fuzzy simplical set for" << rows << "events";

    auto forest = std::make_shared<CyRpForest>();
    const int trees = static_cast<int>(std::lround(std::sqrt(static_cast<double>(rows)) / 20.0)) + 5;
    forest->build(points, rows, dims, trees, std::max(10, k), mRandom);
    mForest = forest;
    if (mVerbose)
        qInfo() << "Forest created in" << step;
    step.restart();

    CyNnDescent descent(points, rows, dims, k);
    descent.initialize(*forest, mRandom);
    const int iterations = std::max(5, static_cast<int>(std::lround(std::log2(static_cast<double>(rows)))));
    descent.run(iterations, kMaxCandidates, kDelta, kRho, mRandom);
    std::vector<int> indices;
    std::vector<float> distances;
    descent.result(indices, distances);
    mSearchGraph = makeSearchGraph(indices, distances);
    if (mVerbose)
        qInfo() << "NN descent takes" << step;
    step.restart();

    std::vector<float> rho;
    std::vector<float> sigma;
    CyFuzzySimplicialSet::smoothKnnDistances(distances, indices, rows, k, 1.0f, true, rho, sigma);
    const std::vector<float> weights =
        CyFuzzySimplicialSet::memberships(distances, indices, rows, k, true, rho, sigma);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(weights.size());
    for (size_t at = 0; at < weights.size(); ++at)
        if (weights[at] > 0.0f)
            triplets.emplace_back(static_cast<int>(at / static_cast<size_t>(k)), indices[at], weights[at]);
    Eigen::SparseMatrix<double> directed(rows, rows);
    directed.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SparseMatrix<double> transposed = directed.transpose();
    // Fuzzy union: an edge exists when either end sees the other.
    Eigen::SparseMatrix<double> graph = directed + transposed - directed.cwiseProduct(transposed);
    if (mVerbose)
        qInfo() << "fuzzy set created in" << step;
    step.restart();

    const int epochs = rows < 10000 ? 500 : 200;
    graph.makeCompressed();
    double maxWeight = 0.0;
    for (Eigen::Index i = 0; i < graph.nonZeros(); ++i)
        maxWeight = std::max(maxWeight, graph.valuePtr()[i]);
    const double threshold = maxWeight / epochs;
    graph.prune([threshold](const Eigen::Index&, const Eigen::Index&, const double& value) {
        return value > 0.0 && value >= threshold;
    });

    std::vector<float> layout;
    const CySpectralLayout::Result spectral = CySpectralLayout::compute(graph, layout);
    if (!spectral.ok) {
        if (spectral.components > 1)
            qWarning() << "umap: the neighbour graph falls into" << spectral.components
                       << "unconnected parts; starting from random positions";
        qCritical() << "umap: could not find eigenvectors - sorry!";
        qWarning() << "error code:" << spectral.status.c_str();
        layout.resize(static_cast<size_t>(rows) * 2);
        for (float& value : layout)
            value = (tau_rand(mRandom) * 2.0f - 1.0f) * kInitialExtent;
    } else if (mVerbose) {
        qInfo() << "spectral layout computed in " << step;
    }
    step.restart();

    float extent = 0.0f;
    for (const float value : layout)
        extent = std::max(extent, std::fabs(value));
    const float scale = extent > 0.0f ? kInitialExtent / extent : 1.0f;
    for (float& value : layout)
        value = value * scale + static_cast<float>(mRandom.gaussian() * kInitialNoise);

    std::vector<int> heads;
    std::vector<int> tails;
    std::vector<float> edgeWeights;
    heads.reserve(static_cast<size_t>(graph.nonZeros()));
    tails.reserve(heads.capacity());
    edgeWeights.reserve(heads.capacity());
    for (Eigen::Index column = 0; column < graph.outerSize(); ++column)
        for (Eigen::SparseMatrix<double>::InnerIterator it(graph, column); it; ++it) {
            heads.push_back(static_cast<int>(it.row()));
            tails.push_back(static_cast<int>(column));
            edgeWeights.push_back(static_cast<float>(it.value()));
        }
    const CyUmapLayout optimizer(kCurveA, kCurveB, kGamma, kInitialAlpha, kNegativeSampleRate);
    optimizer.optimize(layout.data(), rows, layout.data(), rows, heads, tails, edgeWeights, epochs, mRandom);
    mEmbedding = cv::Mat(rows, 2, CV_32F, layout.data()).clone();
    if (mVerbose)
        qInfo() << "embedding takes" << step;
    qInfo() << "umap of" << rows << "events computed in" << total;
}

cv::Mat CyUmap::computeTransform(const cv::Mat& Y)
{
    cyt::CyTimer total;
    cyt::CyTimer step;
    if (mEmbedding.rows < 2 || !mForest || mData.rows != mEmbedding.rows) {
        qWarning() << "Cannot transform data if no embedding is provided.";
        qWarning() << "call `fit_transform(data)` to compute the embedding.";
        return cv::Mat();
    }
    if (Y.empty())
        return cv::Mat();
    if (Y.cols != mData.cols) {
        qWarning() << "hyperplane dim does not fit point dim!";
        return cv::Mat();
    }
    const cv::Mat events = floatEvents(Y);
    if (events.empty())
        return cv::Mat();
    const int count = events.rows;
    const int fitted = mData.rows;
    const int k = std::min(mFitNeighbors, fitted);

    std::vector<int> indices;
    std::vector<float> distances;
    CyNnDescent::query(mData.ptr<float>(), fitted, mData.cols, *mForest, mSearchGraph.outerIndexPtr(),
                       mSearchGraph.innerIndexPtr(), events.ptr<float>(), count, k, kQueryIterations,
                       kMaxCandidates, kDelta, mRandom, indices, distances);
    if (mVerbose)
        qInfo() << "NN descent takes" << step;
    step.restart();

    std::vector<float> rho;
    std::vector<float> sigma;
    CyFuzzySimplicialSet::smoothKnnDistances(distances, indices, count, k, 0.0f, false, rho, sigma);
    const std::vector<float> weights =
        CyFuzzySimplicialSet::memberships(distances, indices, count, k, false, rho, sigma);
    if (mVerbose)
        qInfo() << "fuzzy set created in" << step;
    step.restart();

    // Start at the membership-weighted mean of the neighbours' places.
    const auto* fittedPlaces = mEmbedding.ptr<float>();
    std::vector<float> places(static_cast<size_t>(count) * 2, 0.0f);
    for (int i = 0; i < count; ++i) {
        double sum = 0.0;
        double x = 0.0;
        double y = 0.0;
        for (int s = 0; s < k; ++s) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(k) + static_cast<size_t>(s);
            const int j = indices[at];
            if (j < 0)
                continue;
            sum += weights[at];
            x += weights[at] * fittedPlaces[2 * j];
            y += weights[at] * fittedPlaces[2 * j + 1];
        }
        if (sum > 0.0) {
            places[2 * static_cast<size_t>(i)] = static_cast<float>(x / sum);
            places[2 * static_cast<size_t>(i) + 1] = static_cast<float>(y / sum);
        } else if (indices[static_cast<size_t>(i) * static_cast<size_t>(k)] >= 0) {
            const int nearest = indices[static_cast<size_t>(i) * static_cast<size_t>(k)];
            places[2 * static_cast<size_t>(i)] = fittedPlaces[2 * nearest];
            places[2 * static_cast<size_t>(i) + 1] = fittedPlaces[2 * nearest + 1];
        }
    }

    const int epochs = count < 10000 ? 100 : 30;
    std::vector<int> heads(weights.size());
    std::vector<int> tails(weights.size());
    std::vector<float> kept(weights.size());
    float maxWeight = 0.0f;
    for (size_t at = 0; at < weights.size(); ++at) {
        heads[at] = static_cast<int>(at / static_cast<size_t>(k));
        tails[at] = indices[at];
        maxWeight = std::max(maxWeight, weights[at]);
    }
    keepEdges(weights, maxWeight / static_cast<float>(epochs), heads, tails, kept);
    const CyUmapLayout optimizer(kCurveA, kCurveB, kGamma, kInitialAlpha, kNegativeSampleRate);
    optimizer.optimize(places.data(), count, fittedPlaces, fitted, heads, tails, kept, epochs, mRandom);
    qInfo() << count << "events embedded in" << total;
    return cv::Mat(count, 2, CV_32F, places.data()).clone();
}

} // namespace umap
