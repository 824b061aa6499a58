/*
 * Fits a two-dimensional embedding of events and places further events into it. A fit validates
 * the events as a continuous float matrix and clamps k below the event count. It then builds a
 * random-projection forest and runs nearest-neighbour descent, joins every event's memberships
 * into a symmetric fuzzy graph, prunes weak edges, starts from a spectral (or random) layout and
 * optimises it by gradient descent. The forest, the float events, the search graph and the
 * neighbour count are kept for transform. Transform finds neighbours of new events in them and
 * optimises only the new places. Every random phase draws from the one mRandom in a fixed order.
 */
#include "umap/CyUmap.h"

#include "services/CyTimer.h"
#include "umap/CyFuzzySimplicialSet.h"
#include "umap/CyNnDescent.h"
#include "umap/CyEigenmapLayout.h"
#include "umap/CyUmapLayout.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <exception>

namespace umap {

namespace {

// Queries walk the fitted neighbour graph for at most this many rounds.
constexpr int kQueryIterations = 10;
// The starting layout spans [-kInitialExtent, kInitialExtent], plus a little noise that
// parts coinciding points.
constexpr float kInitialExtent = 10.0f;
constexpr double kInitialNoise = 0.0001;

// The events as one continuous 32-bit float matrix; empty (with a warning) when they are
// not usable.
cv::Mat floatEvents(const cv::Mat& events)
{
    // An empty input gives an empty result, and computeFit then stops with all fitted state
    // cleared.
    if (events.empty())
        return cv::Mat();
    // Multi-channel or higher-dimensional matrices are rejected rather than reshaped.
    if (events.channels() != 1 || events.dims != 2) {
        qWarning() << "umap: events must be a single-channel matrix";
        return cv::Mat();
    }
    cv::Mat result;
    events.convertTo(result, CV_32F);
    // Later code reads the events as one rows x cols array from ptr<float>(), so gaps between rows
    // are not allowed.
    if (!result.isContinuous())
        result = result.clone();
    // With its default bounds, checkRange fails on any NaN or infinity, so such values are caught
    // after the conversion to float.
    if (!cv::checkRange(result)) {
        qWarning() << "umap: the events hold values that are not finite";
        return cv::Mat();
    }
    return result;
}

// The automatic sizes grow slowly with the events: enough trees and rounds for good
// neighbours on large samples, few enough to stay fast.
RpForestOptions forestOptions(int rows, int k)
{
    RpForestOptions options;
    // For example, 10000 events give sqrt 100 / 20 = 5, so 10 trees, and 1000000 events give 55
    // trees.
    options.trees = static_cast<int>(std::lround(std::sqrt(static_cast<double>(rows)) / 20.0)) + 5;
    // The leaf size is k, but never below 10; k = 15 gives leaves of up to 15 points.
    options.leafSize = std::max(10, k);
    return options;
}

NeighborSearchOptions descentOptions(int rows, int k)
{
    NeighborSearchOptions options;
    options.neighbors = k;
    // The number of descent rounds is log2 of the events, rounded, with at least 5: 1000 events
    // give 10 rounds and 16 events give 5.
    options.iterations = std::max(5, static_cast<int>(std::lround(std::log2(static_cast<double>(rows)))));
    return options;
}

// Large samples need fewer epochs: each epoch samples more edges.
int fitEpochs(int rows)
{
    return rows < 10000 ? 500 : 200;
}

int transformEpochs(int count)
{
    return count < 10000 ? 100 : 30;
}

LayoutOptions layoutOptions(int epochs)
{
    // Only the epoch count is set; every other layout setting keeps its default.
    LayoutOptions options;
    options.epochs = epochs;
    return options;
}

// Every stored entry of a column-major graph as an edge row -> column.
LayoutEdges edgesOf(const Eigen::SparseMatrix<double>& graph)
{
    LayoutEdges edges;
    edges.heads.reserve(static_cast<size_t>(graph.nonZeros()));
    edges.tails.reserve(edges.heads.capacity());
    edges.weights.reserve(edges.heads.capacity());
    // The outer index runs over columns, so edges come out grouped by their tail. The fuzzy graph
    // is symmetric, so each pair appears once in each direction.
    for (Eigen::Index column = 0; column < graph.outerSize(); ++column)
        for (Eigen::SparseMatrix<double>::InnerIterator it(graph, column); it; ++it) {
            edges.heads.push_back(static_cast<int>(it.row()));
            edges.tails.push_back(static_cast<int>(column));
            edges.weights.push_back(static_cast<float>(it.value()));
        }
    return edges;
}

// The edges from every new event to its neighbours in the fitted embedding, without those
// too weak to be sampled once in the given epochs.
LayoutEdges queryEdges(const NeighborTable& neighbors, const std::vector<float>& weights, int epochs)
{
    LayoutEdges edges;
    // With no weights, maxWeight and the threshold are 0, and the weights > 0 test yields no
    // edges.
    float maxWeight = 0.0f;
    for (const float weight : weights)
        maxWeight = std::max(maxWeight, weight);
    // For example, with a largest weight of 1.0 and 100 epochs, the threshold is 0.01, and a
    // weight of 0.005 is dropped.
    const float threshold = maxWeight / static_cast<float>(epochs);
    for (size_t at = 0; at < weights.size(); ++at)
        if (weights[at] > 0.0f && weights[at] >= threshold) {
            // The table is row-major with k slots per new event, so at / k is the new event's row.
            // The tail indexes the fitted events.
            edges.heads.push_back(static_cast<int>(at / static_cast<size_t>(neighbors.k)));
            edges.tails.push_back(neighbors.indices[at]);
            edges.weights.push_back(weights[at]);
        }
    return edges;
}

// New events start at the membership-weighted mean of their neighbours' places (at the
// nearest one's when no neighbour weighs); count x 2, row-major.
std::vector<float> weightedMeanPlaces(const NeighborTable& neighbors, const std::vector<float>& weights,
                                      const float* fittedPlaces)
{
    const int count = neighbors.rows;
    const int k = neighbors.k;
    std::vector<float> places(static_cast<size_t>(count) * 2, 0.0f);
    for (int i = 0; i < count; ++i) {
        double sum = 0.0;
        double x = 0.0;
        double y = 0.0;
        for (int s = 0; s < k; ++s) {
            const size_t at = neighbors.at(i, s);
            const int j = neighbors.indices[at];
            // A negative index marks an empty slot; it adds nothing to the mean.
            if (j < 0)
                continue;
            sum += weights[at];
            x += weights[at] * fittedPlaces[2 * j];
            y += weights[at] * fittedPlaces[2 * j + 1];
        }
        // For example, neighbours weighing 1 and 0.5 at x = 0 and x = 3 give x = 1.5 / 1.5 = 1. An
        // event whose first slot is also empty stays at (0, 0).
        if (sum > 0.0) {
            places[2 * static_cast<size_t>(i)] = static_cast<float>(x / sum);
            places[2 * static_cast<size_t>(i) + 1] = static_cast<float>(y / sum);
        } else if (neighbors.indices[neighbors.at(i, 0)] >= 0) {
            const int nearest = neighbors.indices[neighbors.at(i, 0)];
            places[2 * static_cast<size_t>(i)] = fittedPlaces[2 * nearest];
            places[2 * static_cast<size_t>(i) + 1] = fittedPlaces[2 * nearest + 1];
        }
    }
    return places;
}

} // namespace

CyUmap::CyUmap(int nComponents) : mNComponents(nComponents) {}

// The method can be const because mRandom is mutable.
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
    // When computeFit throws, mEmbedding is released, so embedding() returns an empty matrix.
    // computeTransform then refuses to run, because it needs at least 2 embedded rows that match
    // mData.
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
        // Failures are logged and give an empty matrix; the fitted state is not touched on this
        // path.
        return computeTransform(Y);
    } catch (const std::exception& error) {
        qCritical() << "umap: could not embed further events:" << error.what();
    } catch (...) {
        qCritical() << "umap: could not embed further events";
    }
    return cv::Mat();
}

// Each table entry (i, j) is stored in both directions. Duplicate pairs are merged by max, so a
// pair seen at a non-zero distance from either side holds 1. A zero-distance entry, such as an
// event's own slot, is still stored, with value 0.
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
            // A negative index marks an empty slot of the neighbour table.
            if (j < 0)
                continue;
            const double value = distances[at] != 0.0f ? 1.0 : 0.0;
            triplets.emplace_back(i, j, value);
            triplets.emplace_back(j, i, value);
        }
    Eigen::SparseMatrix<double, Eigen::RowMajor> graph(rows, rows);
    graph.setFromTriplets(triplets.begin(), triplets.end(),
                          [](double a, double b) { return std::max(a, b); });
    // The graph is row-major and compressed, so outerIndexPtr gives each event's start in
    // innerIndexPtr with no gaps. computeTransform hands these two arrays to the query as rowStart
    // and columns.
    graph.makeCompressed();
    return graph;
}

void CyUmap::computeFit(const cv::Mat& X)
{
    cyt::CyTimer total;
    // All fitted state is cleared first, so an early return or an exception leaves no mix of an
    // old and a new fit.
    mData.release();
    mEmbedding.release();
    mForest.reset();
    mSearchGraph = Eigen::SparseMatrix<double, Eigen::RowMajor>();
    mFitNeighbors = 0;

    const cv::Mat events = floatEvents(X);
    if (events.empty() || events.cols == 0)
        return;
    const int rows = events.rows;
    // If k is not below the event count, it drops to rows - 1; for example, 10 events with k = 15
    // use 9. A single event gets no embedding.
    int k = std::max(2, mNNeighbors);
    if (k >= rows) {
        if (rows <= 1)
            return;
        qWarning() << "N neighbors is larger than the dataset size; truncating to X.cols - 1";
        k = rows - 1;
    }
    mData = events;
    mFitNeighbors = k;
    if (mVerbose)
        qInfo() << "Construct fuzzy simplical set for" << rows << "events";

    // These phases run in this order because each draws from mRandom in turn. The epoch count is
    // chosen before pruning because the pruning threshold depends on it.
    const NeighborTable neighbors = findNeighbors(events, k);
    Eigen::SparseMatrix<double> graph = fuzzySimplicialSet(neighbors);
    const int epochs = fitEpochs(rows);
    pruneGraph(graph, epochs);
    std::vector<float> layout = initialLayout(graph);
    optimizeLayout(layout, graph, epochs);
    // The matrix only wraps the local layout vector, so it is cloned before that vector is freed.
    mEmbedding = cv::Mat(rows, 2, CV_32F, layout.data()).clone();
    qInfo() << "umap of" << rows << "events computed in" << total;
}

NeighborTable CyUmap::findNeighbors(const cv::Mat& events, int k)
{
    cyt::CyTimer step;
    const int rows = events.rows;
    const int dims = events.cols;
    const auto* points = events.ptr<float>();
    auto forest = std::make_shared<CyRpForest>();
    // The forest is kept in mForest, because transform's query starts from its leaves.
    forest->build(points, rows, dims, forestOptions(rows, k), mRandom);
    mForest = forest;
    if (mVerbose)
        qInfo() << "Forest created in" << step;
    step.restart();

    CyNnDescent descent(points, rows, dims, descentOptions(rows, k));
    // Descent starts from candidates taken from the forest's leaves, and then refines them for the
    // rounds set in descentOptions.
    descent.initialize(*forest, mRandom);
    descent.run(mRandom);
    NeighborTable neighbors = descent.result();
    mSearchGraph = makeSearchGraph(neighbors.indices, neighbors.distances);
    if (mVerbose)
        qInfo() << "NN descent takes" << step;
    return neighbors;
}

Eigen::SparseMatrix<double> CyUmap::fuzzySimplicialSet(const NeighborTable& neighbors) const
{
    cyt::CyTimer step;
    const FuzzySetOptions options;
    const LocalScales scales = CyFuzzySimplicialSet::smoothKnnDistances(neighbors, options);
    const std::vector<float> weights = CyFuzzySimplicialSet::memberships(neighbors, scales, options);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(weights.size());
    // Each membership becomes an entry (row at / k, column neighbour index); zero memberships are
    // left out.
    for (size_t at = 0; at < weights.size(); ++at)
        if (weights[at] > 0.0f)
            triplets.emplace_back(static_cast<int>(at / static_cast<size_t>(neighbors.k)),
                                  neighbors.indices[at], weights[at]);
    Eigen::SparseMatrix<double> directed(neighbors.rows, neighbors.rows);
    directed.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SparseMatrix<double> transposed = directed.transpose();
    // Fuzzy union: an edge exists when either end sees the other.
    Eigen::SparseMatrix<double> graph = directed + transposed - directed.cwiseProduct(transposed);
    if (mVerbose)
        qInfo() << "fuzzy set created in" << step;
    return graph;
}

void CyUmap::pruneGraph(Eigen::SparseMatrix<double>& graph, int epochs)
{
    // Compressing makes valuePtr hold exactly nonZeros() contiguous values for the scan below.
    graph.makeCompressed();
    double maxWeight = 0.0;
    for (Eigen::Index i = 0; i < graph.nonZeros(); ++i)
        maxWeight = std::max(maxWeight, graph.valuePtr()[i]);
    // For example, a largest weight of 1 and 500 epochs give a threshold of 0.002. fitEpochs never
    // returns 0.
    const double threshold = maxWeight / epochs;
    graph.prune([threshold](const Eigen::Index&, const Eigen::Index&, const double& value) {
        return value > 0.0 && value >= threshold;
    });
}

std::vector<float> CyUmap::initialLayout(const Eigen::SparseMatrix<double>& graph)
{
    cyt::CyTimer step;
    std::vector<float> layout;
    // compute fills layout on success; on failure its status, and the number of parts when the
    // graph is disconnected, are only logged.
    const CyEigenmapLayout::Result spectral = CyEigenmapLayout::compute(graph, layout);
    if (!spectral.ok) {
        if (spectral.components > 1)
            qWarning() << "umap: the neighbour graph falls into" << spectral.components
                       << "unconnected parts; starting from random positions";
        qCritical() << "umap: could not find eigenvectors - sorry!";
        qWarning() << "error code:" << spectral.status.c_str();
        // Each of the rows x 2 coordinates is drawn from tau_rand and mapped through * 2 - 1, then
        // scaled by kInitialExtent.
        layout.resize(static_cast<size_t>(graph.rows()) * 2);
        for (float& value : layout)
            value = (tau_rand(mRandom) * 2.0f - 1.0f) * kInitialExtent;
    } else if (mVerbose) {
        qInfo() << "spectral layout computed in " << step;
    }

    float extent = 0.0f;
    for (const float value : layout)
        extent = std::max(extent, std::fabs(value));
    // Both paths are rescaled so that the largest absolute coordinate becomes kInitialExtent; a
    // largest value of 0.25 gives a scale of 40. An all-zero layout keeps a scale of 1.
    const float scale = extent > 0.0f ? kInitialExtent / extent : 1.0f;
    for (float& value : layout)
        value = value * scale + static_cast<float>(mRandom.gaussian() * kInitialNoise);
    return layout;
}

void CyUmap::optimizeLayout(std::vector<float>& layout, const Eigen::SparseMatrix<double>& graph, int epochs)
{
    cyt::CyTimer step;
    const int rows = static_cast<int>(graph.rows());
    const CyUmapLayout optimizer(layoutOptions(epochs));
    // The same buffer is passed as both the moving and the reference places, so the fitted events
    // move relative to each other.
    optimizer.optimize(layout.data(), rows, layout.data(), rows, edgesOf(graph), mRandom);
    if (mVerbose)
        qInfo() << "embedding takes" << step;
}

cv::Mat CyUmap::computeTransform(const cv::Mat& Y)
{
    cyt::CyTimer total;
    cyt::CyTimer step;
    // A failed fit releases mEmbedding, so mData.rows no longer matches, and any request before a
    // successful fit is refused here.
    if (mEmbedding.rows < 2 || !mForest || mData.rows != mEmbedding.rows) {
        qWarning() << "Cannot transform data if no embedding is provided.";
        qWarning() << "call `fit_transform(data)` to compute the embedding.";
        return cv::Mat();
    }
    if (Y.empty())
        return cv::Mat();
    // The width is checked before conversion, because the forest's hyperplanes and the stored
    // events have exactly mData.cols values.
    if (Y.cols != mData.cols) {
        qWarning() << "hyperplane dim does not fit point dim!";
        return cv::Mat();
    }
    const cv::Mat events = floatEvents(Y);
    if (events.empty())
        return cv::Mat();
    const int count = events.rows;
    const int fitted = mData.rows;

    // The index holds pointers into mData, mForest and mSearchGraph, which must not change while
    // the query runs.
    SearchIndex index;
    index.data = mData.ptr<float>();
    index.rows = fitted;
    index.dims = mData.cols;
    index.forest = mForest.get();
    index.rowStart = mSearchGraph.outerIndexPtr();
    index.columns = mSearchGraph.innerIndexPtr();
    NeighborSearchOptions search;
    // mFitNeighbors is at most fitted - 1, so the search uses the fit's k.
    search.neighbors = std::min(mFitNeighbors, fitted);
    search.iterations = kQueryIterations;
    const NeighborTable neighbors = CyNnDescent::query(index, events.ptr<float>(), count, search, mRandom);
    if (mVerbose)
        qInfo() << "NN descent takes" << step;
    step.restart();

    // New events have no self among their neighbours and need not reach any fully.
    FuzzySetOptions fuzzy;
    fuzzy.localConnectivity = 0.0f;
    fuzzy.skipFirst = false;
    const LocalScales scales = CyFuzzySimplicialSet::smoothKnnDistances(neighbors, fuzzy);
    const std::vector<float> weights = CyFuzzySimplicialSet::memberships(neighbors, scales, fuzzy);
    if (mVerbose)
        qInfo() << "fuzzy set created in" << step;

    const auto* fittedPlaces = mEmbedding.ptr<float>();
    std::vector<float> places = weightedMeanPlaces(neighbors, weights, fittedPlaces);
    // The epochs follow the number of new events, and the same count sets queryEdges' pruning
    // threshold.
    const int epochs = transformEpochs(count);
    const CyUmapLayout optimizer(layoutOptions(epochs));
    // Edge heads index the new places and tails index fittedPlaces. Only the first array has the
    // new events' count.
    optimizer.optimize(places.data(), count, fittedPlaces, fitted, queryEdges(neighbors, weights, epochs),
                       mRandom);
    qInfo() << count << "events embedded in" << total;
    // The result is cloned because it wraps the local places vector.
    return cv::Mat(count, 2, CV_32F, places.data()).clone();
}

} // namespace umap
