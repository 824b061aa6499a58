#pragma once

#include "GatrixExport.h"

#include "umap/CyUmapRandom.h"

#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace umap {

class CyRpForest;
struct NeighborTable;

// Two-dimensional UMAP embedding of events (McInnes, Healy and Melville 2018): an
// approximate k-nearest-neighbour graph (random-projection forest and nearest-neighbour
// descent), its fuzzy simplicial set, a spectral start and a force layout by stochastic
// gradient descent with negative sampling. Further events are placed into a fitted
// embedding with transform. Failures are logged and give an empty embedding. The steps run
// on OpenCV's threads (cv::setNumThreads) in fixed blocks, each with its own random stream:
// a seed gives the same embedding for any number of threads.
class GATRIX_EXPORT CyUmap
{
public:
    // nComponents is stored; the layout always has two dimensions.
    explicit CyUmap(int nComponents = 2);

    // Embeds the rows of X (events x d); y is not used.
    void fit(const cv::Mat& X, const cv::Mat& y = cv::Mat());
    // fit, then the embedding (events x 2, 32-bit float).
    cv::Mat fit_transform(const cv::Mat& X, const cv::Mat& y = cv::Mat());
    // Places further events (rows x d, the columns of the fitted events) into the fitted
    // embedding, which stays as it is; rows x 2, empty without a fitted embedding.
    cv::Mat transform(const cv::Mat& Y);

    // The same seed on the same events gives the same embedding.
    void setRandomSeed(unsigned int seed) const;

    cv::Mat embedding() const { return mEmbedding.clone(); }
    cv::Mat data() const { return mData; }
    const Eigen::SparseMatrix<double, Eigen::RowMajor>& searchGraph() const { return mSearchGraph; }

    int nNeighbors() const { return mNNeighbors; }
    // Neighbours per event of the last fit: nNeighbors, or one less than the events.
    int fittedNeighbors() const { return mFitNeighbors; }
    // At least 2 (a point and one neighbour).
    void setNNeighbors(int neighbors);
    int nComponents() const { return mNComponents; }
    std::string metric() const { return mMetric; }
    int nEpochs() const { return mNEpochs; }
    double learningRate() const { return mLearningRate; }
    std::string init() const { return mInit; }
    float spread() const { return mSpread; }
    bool verbose() const { return mVerbose; }
    void setVerbose(bool verbose) { mVerbose = verbose; }

private:
    // Symmetric events x events matrix of the neighbour table: 1 for a neighbour at a
    // non-zero distance, 0 for one at distance 0; walked by transform's neighbour search.
    Eigen::SparseMatrix<double, Eigen::RowMajor> makeSearchGraph(const std::vector<int>& indices,
                                                                 const std::vector<float>& distances) const;
    void computeFit(const cv::Mat& X);
    cv::Mat computeTransform(const cv::Mat& Y);

    // The phases of a fit, in order. Each takes the embedding's random numbers in turn, so
    // that a seed repeats the whole fit.
    // k nearest neighbours of every event (itself first); keeps the forest and search graph.
    NeighborTable findNeighbors(const cv::Mat& events, int k);
    // The symmetric membership graph: fuzzy union of every event's local fuzzy set.
    Eigen::SparseMatrix<double> fuzzySimplicialSet(const NeighborTable& neighbors) const;
    // Drops the edges too weak to be sampled once in the given epochs.
    static void pruneGraph(Eigen::SparseMatrix<double>& graph, int epochs);
    // Spectral start (random when the graph is unsuitable), scaled to a fixed extent with a
    // little noise; rows x 2, row-major.
    std::vector<float> initialLayout(const Eigen::SparseMatrix<double>& graph);
    // Stochastic gradient descent of the layout along the graph's edges.
    void optimizeLayout(std::vector<float>& layout, const Eigen::SparseMatrix<double>& graph, int epochs);

    cv::Mat mData;
    cv::Mat mEmbedding;
    std::shared_ptr<const CyRpForest> mForest;
    Eigen::SparseMatrix<double, Eigen::RowMajor> mSearchGraph;
    int mNNeighbors = 15;
    int mNComponents = 2;
    std::string mMetric = "euclidean";
    int mNEpochs = 0;
    double mLearningRate = 1.0;
    std::string mInit = "spectral";
    float mSpread = 1.0f;
    bool mVerbose = false;
    int mFitNeighbors = 0;
    mutable CyUmapRandom mRandom;
};

} // namespace umap
