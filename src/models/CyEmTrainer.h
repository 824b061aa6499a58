#pragma once

#include "services/CyCv.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace cyt {

// Expectation maximisation for Gaussian mixtures with the steps, start rules, stopping rule
// and results of cv::ml::EM (same covariance types, eigenvalue floor and degenerate-component
// handling), but every step works on all events at once; OpenCV's own trainer works event by
// event and is several times slower.
class CyEmTrainer
{
public:
    // covType as cv::ml::EM: 0 spherical, 1 diagonal, 2 generic.
    CyEmTrainer(int numClusters, int covType, const cv::TermCriteria& criteria);

    // The k-means++ start of trainEM draws from this seed only.
    void setSeed(std::uint64_t seed) { mSeed = seed; }
    // Starts from k-means++ clusters of the samples, as cv::ml::EM::trainEM.
    bool trainEM(const cv::Mat& samples, cv::Mat* logLikelihoods = nullptr);
    // Starts with an E step from the given means, covariances and weights, as cv::ml::EM::trainE.
    bool trainE(const cv::Mat& samples, const cv::Mat& means0, const std::vector<cv::Mat>& covs0,
                const cv::Mat& weights0, cv::Mat* logLikelihoods = nullptr);

    // The fitted parameters (K x d, K matrices d x d, 1 x K; CV_64F); empty before a fit.
    cv::Mat means() const { return mMeans; }
    std::vector<cv::Mat> covs() const { return mCovs; }
    cv::Mat weights() const { return mWeights; }
    // E steps run by the last fit.
    int iterations() const { return mIterations; }

private:
    bool setSamples(const cv::Mat& samples);
    bool startFromClusters();
    // Eigenvalues (and for generic covariances rotations) of every covariance.
    void decomposeCovs();
    // Inverses and the log of weight / sqrt(det) from the eigen decomposition.
    void updateInverses();
    void eStep();
    void mStep();
    bool train(cv::Mat* logLikelihoods);
    void clear();

    int mNumClusters;
    int mCovType;
    cv::TermCriteria mCriteria;
    int mIterations = 0;
    std::uint64_t mSeed = CyCv::defaultSeed;

    cv::Mat mSamples;
    cv::Mat mMeans;
    std::vector<cv::Mat> mCovs;
    cv::Mat mWeights;

    std::vector<cv::Mat> mEigenValues;
    std::vector<cv::Mat> mRotations;
    std::vector<cv::Mat> mInverses;
    cv::Mat mLogWeightDivDet;
    cv::Mat mProbs;
    cv::Mat mLogLikelihoods;
};

} // namespace cyt
