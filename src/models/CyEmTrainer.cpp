/*
 * Fits a Gaussian mixture by expectation maximisation with the covariance types of cv::ml::EM.
 * trainEM starts from k-means clusters, and trainE starts from given means, with covariances and
 * weights when they are given. Both then reduce each covariance to eigenvalues (and rotations for
 * generic), build inverses and log weight-over-determinant terms, and alternate eStep and mStep in
 * train. Every failure path clears all fitted state. A successful fit releases the samples and
 * responsibilities and keeps the means, covariances, weights and per-event log-likelihoods.
 */
#include "models/CyEmTrainer.h"

#include "models/CyMahalanobis.h"

#include <QDebug>

#include <Eigen/Core>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace cyt {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The covariance types of cv::ml::EM.
constexpr int spherical = 0;
constexpr int diagonal = 1;
constexpr int generic = 2;
constexpr int defaultMaxIterations = 100;
// Eigenvalues are floored here so that a flat direction does not make a component singular.
constexpr double minEigenValue = DBL_EPSILON;
constexpr double log2Pi = 1.8378770664093453;

Eigen::Map<const RowMatrix> constView(const cv::Mat& mat)
{
    return Eigen::Map<const RowMatrix>(mat.ptr<double>(), mat.rows, mat.cols);
}

Eigen::Map<RowMatrix> view(cv::Mat& mat)
{
    return Eigen::Map<RowMatrix>(mat.ptr<double>(), mat.rows, mat.cols);
}

cv::Mat toDouble(const cv::Mat& mat)
{
    cv::Mat result;
    mat.convertTo(result, CV_64F);
    // The clone is needed only when the converted matrix is not continuous, so that the Eigen
    // views can read it as one block.
    return result.isContinuous() ? result : result.clone();
}

} // namespace

CyEmTrainer::CyEmTrainer(int numClusters, int covType, const cv::TermCriteria& criteria)
    : mNumClusters(numClusters), mCovType(covType), mCriteria(criteria)
{
}

bool CyEmTrainer::trainEM(const cv::Mat& samples, cv::Mat* logLikelihoods)
{
    if (!setSamples(samples) || !startFromClusters())
        return false;
    // updateInverses reads the eigenvalues and rotations, so decomposition must come first.
    decomposeCovs();
    updateInverses();
    return train(logLikelihoods);
}

bool CyEmTrainer::trainE(const cv::Mat& samples, const cv::Mat& means0, const std::vector<cv::Mat>& covs0,
                         const cv::Mat& weights0, cv::Mat* logLikelihoods)
{
    if (!setSamples(samples))
        return false;
    const int d = mSamples.cols;
    if (means0.rows != mNumClusters || means0.cols != d || means0.channels() != 1) {
        qWarning() << "EM start: expected" << mNumClusters << "x" << d << "initial means, got" << means0.rows
                   << "x" << means0.cols;
        clear();
        return false;
    }
    mMeans = toDouble(means0);

    // Without starting covariances and weights the given means still start the fit, with the
    // covariance of all samples and equal weights (OpenCV would discard them for a k-means start).
    if (covs0.empty() || weights0.empty()) {
        cv::Mat covariance;
        cv::Mat mean;
        cv::calcCovarMatrix(mSamples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE,
                            CV_64F);
        // Each component gets its own clone, so writing one covariance in place in mStep leaves
        // the others untouched.
        mCovs.assign(size_t(mNumClusters), cv::Mat());
        for (cv::Mat& cov : mCovs)
            cov = covariance.clone();
        // With 4 components, each weight starts at 0.25.
        mWeights = cv::Mat(1, mNumClusters, CV_64F, cv::Scalar(1.0 / mNumClusters));
    } else {
        bool valid = int(covs0.size()) == mNumClusters && int(weights0.total()) == mNumClusters &&
                     weights0.channels() == 1;
        for (const cv::Mat& cov : covs0)
            valid = valid && cov.rows == d && cov.cols == d && cov.channels() == 1;
        if (!valid) {
            qWarning() << "EM start: the initial covariances or weights do not fit" << mNumClusters
                       << "components of" << d << "dimensions";
            clear();
            return false;
        }
        mCovs.clear();
        for (const cv::Mat& cov : covs0)
            mCovs.push_back(toDouble(cov));
        // Weights become one row, whether they came as a row or a column, so at<double>(k) indexes
        // them either way.
        mWeights = toDouble(weights0).reshape(1, 1);
    }
    decomposeCovs();
    updateInverses();
    return train(logLikelihoods);
}

bool CyEmTrainer::setSamples(const cv::Mat& samples)
{
    clear();
    if (mCovType < spherical || mCovType > generic) {
        qWarning() << "EM: unknown covariance matrix type" << mCovType;
        return false;
    }
    // k-means needs at least one event per component.
    if (mNumClusters < 1 || samples.empty() || samples.channels() != 1 || samples.rows < mNumClusters) {
        qWarning() << "EM: cannot fit" << mNumClusters << "components to" << samples.rows << "events";
        return false;
    }
    mSamples = toDouble(samples);
    // checkRange rejects NaN and infinities, which would otherwise spread through every sum.
    if (!cv::checkRange(mSamples)) {
        qWarning() << "EM: the events hold values that are not finite";
        clear();
        return false;
    }
    return true;
}

bool CyEmTrainer::startFromClusters()
{
    const int n = mSamples.rows;
    const int d = mSamples.cols;
    cv::Mat samples32;
    cv::Mat labels;
    cv::Mat centers;
    mSamples.convertTo(samples32, CV_32F);
    try {
        const CyCv::ScopedRng rng(mSeed);
        // k-means++ seeding, with 10 attempts of at most 10 iterations each; OpenCV errors end the
        // fit instead of propagating.
        cv::kmeans(samples32, mNumClusters, labels, cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0.5), 10,
                   cv::KMEANS_PP_CENTERS, centers);
    } catch (const cv::Exception& error) {
        qWarning() << "EM: k-means start failed:" << error.what();
        clear();
        return false;
    }
    centers.convertTo(mMeans, CV_64F);

    // Every cluster's covariance about its centre, with weights from the cluster sizes.
    std::vector<std::vector<int>> members(static_cast<size_t>(mNumClusters));
    for (int i = 0; i < n; ++i)
        members[size_t(labels.at<int>(i))].push_back(i);
    mCovs.assign(size_t(mNumClusters), cv::Mat());
    mWeights = cv::Mat(1, mNumClusters, CV_64F);
    const Eigen::Map<const RowMatrix> x = constView(mSamples);
    for (int k = 0; k < mNumClusters; ++k) {
        const std::vector<int>& rows = members[size_t(k)];
        // Weights are cluster shares: 30 of 120 events gives 0.25.
        mWeights.at<double>(k) = double(rows.size()) / n;
        mCovs[size_t(k)] = cv::Mat::zeros(d, d, CV_64F);
        // An empty cluster keeps a zero covariance and weight 0; the eigenvalue floor later keeps
        // it invertible.
        if (rows.empty())
            continue;
        RowMatrix centered(rows.size(), d);
        const Eigen::Map<const RowMatrix> center = constView(mMeans.row(k));
        for (size_t r = 0; r < rows.size(); ++r)
            centered.row(Eigen::Index(r)) = x.row(rows[r]) - center;
        // This is the maximum-likelihood covariance, divided by the member count rather than the
        // count minus one.
        view(mCovs[size_t(k)]).noalias() = centered.transpose() * centered / double(rows.size());
    }
    return true;
}

void CyEmTrainer::decomposeCovs()
{
    mEigenValues.assign(size_t(mNumClusters), cv::Mat());
    mRotations.assign(size_t(mNumClusters), cv::Mat());
    for (int k = 0; k < mNumClusters; ++k) {
        const cv::Mat& cov = mCovs[size_t(k)];
        cv::Mat& values = mEigenValues[size_t(k)];
        if (mCovType == diagonal) {
            values = cov.diag().clone().reshape(1, 1);
        } else {
            cv::Mat w;
            cv::Mat u;
            cv::Mat vt;
            // For a symmetric covariance, the SVD gives the eigenvalues in w in descending order
            // and the eigenvectors as the columns of u.
            cv::SVD::compute(cov, w, u, vt, cv::SVD::FULL_UV);
            if (mCovType == spherical) {
                // Spherical components take the largest value w(0) as their single variance.
                values = cv::Mat(1, 1, CV_64F, cv::Scalar(w.at<double>(0)));
            } else {
                values = w.reshape(1, 1);
                mRotations[size_t(k)] = u;
            }
        }
        // Flooring every eigenvalue keeps the determinant's log and the inverse finite.
        cv::max(values, minEigenValue, values);
    }
}

void CyEmTrainer::updateInverses()
{
    const int d = mSamples.cols;
    mInverses.assign(size_t(mNumClusters), cv::Mat());
    mLogWeightDivDet = cv::Mat(1, mNumClusters, CV_64F);
    for (int k = 0; k < mNumClusters; ++k) {
        const cv::Mat& values = mEigenValues[size_t(k)];
        cv::Mat logValues;
        cv::log(values, logValues);
        // OpenCV counts a spherical variance once instead of d times in the determinant, which
        // favours wide components; the true normalisation is used here.
        const double logDet = mCovType == spherical ? d * logValues.at<double>(0) : cv::sum(logValues)[0];
        // The weight is clamped to DBL_MIN, so an empty component gets a very small but finite
        // term instead of log 0.
        mLogWeightDivDet.at<double>(k) = std::log(std::max(mWeights.at<double>(k), DBL_MIN)) - 0.5 * logDet;

        cv::Mat inverse = cv::Mat::zeros(d, d, CV_64F);
        // The generic inverse is U·diag(1/λ)·Uᵀ; the other types are diagonal, and spherical uses
        // its single value for every j.
        if (mCovType == generic) {
            const cv::Mat& u = mRotations[size_t(k)];
            cv::Mat scaled = u.clone();
            for (int j = 0; j < d; ++j)
                scaled.col(j) /= values.at<double>(j);
            inverse = scaled * u.t();
        } else {
            for (int j = 0; j < d; ++j)
                inverse.at<double>(j, j) = 1.0 / values.at<double>(mCovType == spherical ? 0 : j);
        }
        mInverses[size_t(k)] = inverse;
    }
}

void CyEmTrainer::eStep()
{
    const int n = mSamples.rows;
    // The Gaussian normalisation 0.5·d·log2Pi is the same for every component, so it is subtracted
    // once per event.
    const double constant = 0.5 * mSamples.cols * log2Pi;
    // Each row of squared distances is passed as both input and output, so afterwards mProbs holds
    // what mStep uses as responsibilities. The returned value, less the constant, is the event's
    // log-likelihood.
    mProbs = CyMahalanobis::squaredDistances(mSamples, mMeans, mInverses);
    mLogLikelihoods.create(n, 1, CV_64F);
    const double* logWeightDivDet = mLogWeightDivDet.ptr<double>();
    for (int i = 0; i < n; ++i) {
        double* row = mProbs.ptr<double>(i);
        mLogLikelihoods.at<double>(i) =
            CyMahalanobis::responsibilities(row, logWeightDivDet, mNumClusters, row) - constant;
    }
}

void CyEmTrainer::mStep()
{
    const int n = mSamples.rows;
    const int d = mSamples.cols;
    const Eigen::Map<const RowMatrix> x = constView(mSamples);
    const Eigen::Map<const RowMatrix> probs = constView(mProbs);
    // sums(k) is component k's effective number of events.
    const Eigen::RowVectorXd sums = probs.colwise().sum();

    // Components that explain (almost) no event take the parameters of the smallest real one.
    const double minPosWeight = n * DBL_EPSILON;
    int smallest = -1;
    for (int k = 0; k < mNumClusters; ++k)
        if (sums(k) > minPosWeight && (smallest < 0 || sums(k) < sums(smallest)))
            smallest = k;

    Eigen::Map<RowMatrix> means = view(mMeans);
    // Weighted sums are formed for all rows at once; rows of near-empty components are overwritten
    // below.
    means.noalias() = probs.transpose() * x;
    RowMatrix centered(n, d);
    for (int k = 0; k < mNumClusters; ++k) {
        if (sums(k) <= minPosWeight)
            continue;
        means.row(k) /= sums(k);
        // centered is allocated once and reused for each component.
        centered = x.rowwise() - means.row(k);
        const auto weight = probs.col(k).array();
        if (mCovType == generic) {
            cv::Mat& cov = mCovs[size_t(k)];
            cov.create(d, d, CV_64F);
            // Weighted scatter Σ p_ik (x_i − μ_k)(x_i − μ_k)ᵀ divided by sums(k), then
            // redecomposed for the next inverse.
            view(cov).noalias() =
                centered.transpose() * (centered.array().colwise() * weight).matrix() / sums(k);
            cv::Mat w;
            cv::Mat u;
            cv::Mat vt;
            cv::SVD::compute(cov, w, u, vt, cv::SVD::FULL_UV);
            mEigenValues[size_t(k)] = w.reshape(1, 1);
            mRotations[size_t(k)] = u;
        } else {
            // Diagonal and spherical types need only per-dimension weighted variances; spherical
            // averages them, so variances 1, 2 and 3 give 2.
            const Eigen::RowVectorXd variances =
                (centered.array().square().colwise() * weight).colwise().sum() / sums(k);
            cv::Mat& values = mEigenValues[size_t(k)];
            if (mCovType == diagonal) {
                values.create(1, d, CV_64F);
                view(values) = variances;
            } else {
                values = cv::Mat(1, 1, CV_64F, cv::Scalar(variances.sum() / d));
            }
        }
        cv::max(mEigenValues[size_t(k)], minEigenValue, mEigenValues[size_t(k)]);
    }
    for (int k = 0; k < mNumClusters; ++k) {
        if (sums(k) > minPosWeight || smallest < 0)
            continue;
        mMeans.row(smallest).copyTo(mMeans.row(k));
        mEigenValues[size_t(k)] = mEigenValues[size_t(smallest)].clone();
        mCovs[size_t(k)] = mCovs[size_t(smallest)].clone();
        if (mCovType == generic)
            mRotations[size_t(k)] = mRotations[size_t(smallest)].clone();
    }
    for (int k = 0; k < mNumClusters; ++k)
        mWeights.at<double>(k) = sums(k) / n;
    // updateInverses refreshes the inverses and log terms for the next eStep.
    updateInverses();
}

bool CyEmTrainer::train(cv::Mat* logLikelihoods)
{
    // Without COUNT the cap is 100 iterations; without EPS only a fall in likelihood stops the
    // loop early.
    const int maxIterations =
        (mCriteria.type & cv::TermCriteria::COUNT) ? mCriteria.maxCount : defaultMaxIterations;
    const double epsilon = (mCriteria.type & cv::TermCriteria::EPS) ? mCriteria.epsilon : 0.0;

    double logLikelihood = 0;
    double previous = 0;
    // The loop always breaks right after eStep, so the final log-likelihoods match the final
    // parameters; with a cap of 1 no mStep runs.
    for (int iteration = 0;; ++iteration) {
        eStep();
        logLikelihood = cv::sum(mLogLikelihoods)[0];
        mIterations = iteration + 1;
        if (iteration >= maxIterations - 1)
            break;
        const double delta = logLikelihood - previous;
        // The loop stops when the likelihood drops by more than DBL_EPSILON or the gain is too
        // small. With a log-likelihood of −5000 and epsilon 1e-6, a gain under 0.005 stops it.
        if (iteration != 0 && (delta < -DBL_EPSILON || delta < epsilon * std::fabs(logLikelihood)))
            break;
        mStep();
        previous = logLikelihood;
    }
    // The negated comparison also rejects NaN.
    if (!(logLikelihood > -DBL_MAX / 10000.0)) {
        qWarning() << "EM: the fit did not converge to a finite likelihood";
        clear();
        return false;
    }

    // Spherical and diagonal components are stored by their eigenvalues only.
    const int d = mSamples.cols;
    for (int k = 0; k < mNumClusters && mCovType != generic; ++k) {
        const cv::Mat& values = mEigenValues[size_t(k)];
        if (mCovType == spherical)
            mCovs[size_t(k)] = cv::Mat::eye(d, d, CV_64F) * values.at<double>(0);
        else
            mCovs[size_t(k)] = cv::Mat::diag(values.reshape(1, d).clone());
    }
    if (logLikelihoods)
        *logLikelihoods = mLogLikelihoods.clone();
    // The large per-event buffers are released; the parameters and mLogLikelihoods remain.
    mProbs.release();
    mSamples.release();
    return true;
}

void CyEmTrainer::clear()
{
    // Resetting every member leaves no partial parameters after a failed fit.
    mIterations = 0;
    mSamples.release();
    mMeans.release();
    mCovs.clear();
    mWeights.release();
    mEigenValues.clear();
    mRotations.clear();
    mInverses.clear();
    mLogWeightDivDet.release();
    mProbs.release();
    mLogLikelihoods.release();
}

} // namespace cyt
