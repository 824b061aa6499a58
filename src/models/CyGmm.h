#pragma once

#include "GatrixExport.h"

#include "gating/CyEllipse.h"
#include "services/CyCv.h"

#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace cv {
namespace ml {
class EM;
} // namespace ml
} // namespace cv

namespace cyt {

class CyGmmGroup;

// A Gaussian mixture over named dimensions: one population of one sample, or after merging one
// population over many samples. Copies share their matrices; copy() is deep.
class GATRIX_EXPORT CyGmm
{
public:
    // The value that no model population has; also "no position in a group".
    static constexpr uint8_t unassigned = 255;
    // The divergence reported whenever two mixtures cannot be compared.
    static constexpr double noMatchDistance = 709.78271115;

    CyGmm();

    // Fits numComponents components from a k-means start (default termination criteria);
    // the start draws from seed only.
    static std::shared_ptr<CyGmm> fromData(const cv::Mat& data, const QStringList& dimNames,
                                           int numComponents, int covType,
                                           std::uint64_t seed = CyCv::defaultSeed);
    // Fits from the given initial means (one component per row).
    static std::shared_ptr<CyGmm> fromData(const cv::Mat& data, const QStringList& dimNames,
                                           const cv::Mat& means0, int covType);
    // Fits from numComponents distinct events drawn from seed as initial means; null when
    // there are fewer events than components.
    static std::shared_ptr<CyGmm> fromData(const cv::Mat& data, const cv::TermCriteria& criteria,
                                           const QStringList& dimNames, const QStringList& gmmNames,
                                           int numComponents, int covType,
                                           std::uint64_t seed = CyCv::defaultSeed);
    // Means, covariances and weights of a trained OpenCV mixture; everything else default.
    static std::shared_ptr<CyGmm> fromEM(const cv::Ptr<cv::ml::EM>& em);

    bool isEmpty() const { return mGmmNames.isEmpty(); }
    int size() const { return int(mGmmNames.size()); }
    int numDims() const { return int(mDimNames.size()); }
    // True if a covariance has a determinant of exactly 0.
    bool isSingular() const;
    double weight(int k) const;
    double sumWeights() const;

    // Density of component k at every row of X (events x 1, weights not applied); empty when
    // the dimensions do not match or k is no component.
    cv::Mat pdf(const cv::Mat& X, int k) const;
    // Densities of all components, events x K.
    cv::Mat pdfs(const cv::Mat& X) const;
    // Variational approximation of the Kullback-Leibler divergence of this mixture from other;
    // noMatchDistance when either is empty or the value is not finite.
    double distance(const CyGmm& other) const;
    // Position of name in dimNames: exact, then without blanks ignoring case, then by synonym.
    int mapDimIndex(const QString& name) const;
    // Ellipse of component k in the plane of the dimensions dims.x() and dims.y().
    CyEllipse ellipse(const QPoint& dims, int k) const;
    std::vector<CyEllipse> ellipses(const QPoint& dims) const;
    QString toString() const;
    // One single-component model per component.
    CyGmmGroup toGmmGroup() const;
    CyGmm copy() const;

    // Appends the components of other with their weights times factor (no renormalisation).
    void append(const CyGmm& other, double factor);
    // Re-maps the model onto names; false (model unchanged) when a name cannot be mapped.
    bool filterDims(const QStringList& names);
    static cv::Mat filterCov(const cv::Mat& cov, const std::vector<int>& indices);
    // Drops component k and renormalises the remaining weights.
    void remove(int k);
    // Means m -> A m + t, covariances S -> A S A^T; t may be empty.
    void transform(const cv::Mat& A, const cv::Mat& t);
    void translate(const cv::Mat& t);

    // Same component and dimension names and equal means, weights and maximum values.
    bool operator==(const CyGmm& other) const;
    bool operator!=(const CyGmm& other) const { return !(*this == other); }

    QStringList gmmNames() const { return mGmmNames; }
    void setGmmNames(const QStringList& names) { mGmmNames = names; }
    QStringList dimNames() const { return mDimNames; }
    void setDimNames(const QStringList& names) { mDimNames = names; }
    std::vector<cv::Mat> covs() const { return mCovs; }
    void setCovs(const std::vector<cv::Mat>& covs) { mCovs = covs; }
    cv::Mat means() const { return mMeans; }
    void setMeans(const cv::Mat& means) { mMeans = means; }
    cv::Mat weights() const { return mWeights; }
    void setWeights(const cv::Mat& weights) { mWeights = weights; }
    cv::Mat maxVals() const { return mMaxVals; }
    void setMaxVals(const cv::Mat& maxVals) { mMaxVals = maxVals; }
    double logL() const { return mLogL; }
    void setLogL(double logL) { mLogL = logL; }
    QString name() const { return mName; }
    void setName(const QString& name) { mName = name; }
    double numEvents() const { return mNumEvents; }
    void setNumEvents(double numEvents) { mNumEvents = numEvents; }
    double gmmPrior() const { return mGmmPrior; }
    void setGmmPrior(double prior) { mGmmPrior = prior; }
    uint8_t labelIndex() const { return mLabelIndex; }
    void setLabelIndex(uint8_t index) { mLabelIndex = index; }

protected:
    // Closed-form divergence of the Gaussian (m0, S0) from (m1, S1).
    static double klDivergence(const cv::Mat& m0, const cv::Mat& S0, const cv::Mat& m1, const cv::Mat& S1);
    // Entry a: sum over j of w_j exp(-D(a, j)).
    static cv::Mat weight(const cv::Mat& D, const cv::Mat& w);

private:
    bool hasComponent(int k) const;
    // Densities of the components first .. first + count - 1.
    cv::Mat densities(const cv::Mat& X, int first, int count) const;

    QStringList mGmmNames;
    QStringList mDimNames;
    std::vector<cv::Mat> mCovs;
    cv::Mat mMeans;
    cv::Mat mWeights;
    cv::Mat mMaxVals;
    double mLogL = 0;
    QString mName;
    double mNumEvents = 0;
    double mGmmPrior = 1.0;
    uint8_t mLabelIndex = unassigned;
};

} // namespace cyt

Q_DECLARE_METATYPE(cyt::CyGmm)
