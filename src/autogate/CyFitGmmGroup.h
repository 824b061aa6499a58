#pragma once

#include "GatrixExport.h"

#include "config/CyBatchConfig.h"
#include "models/CyGmm.h"
#include "services/CyCv.h"

#include <opencv2/core.hpp>

#include <QStringList>

#include <cstdint>
#include <memory>

namespace cyt {

class CyFcsData;

// Fits one population of a training sample: a mixture of the events its labels mark.
class GATRIX_EXPORT CyFitGmmGroup
{
public:
    CyFitGmmGroup(int numGaussians, const std::shared_ptr<CyBatchConfig>& batchConfig);

    void setData(const std::shared_ptr<CyFcsData>& data) { mData = data; }
    void setLabels(const cv::Mat& labels) { mLabels = labels; }
    void setDimNames(const QStringList& names) { mDimNames = names; }
    void setGroupName(const QString& name) { mGroupName = name; }
    void setExpName(const QString& name) { mExpName = name; }
    // The subsample and the initial means draw from this seed only.
    void setSeed(std::uint64_t seed) { mSeed = seed; }

    // True when a usable (non-empty, non-singular) model resulted.
    bool compute();
    // Why compute() gave no model, empty otherwise.
    QString errorString() const { return mErrorString; }
    std::shared_ptr<CyGmm> gmm() const { return mGmm; }
    bool isEmpty() const { return !mData; }
    QStringList gmmNames() const { return mGmmNames; }

    // Components of a population of this many events: one below 100, two below 1000.
    static int componentCount(int events, int numGaussians);

protected:
    void generateGmmNames();
    cv::Mat getFilteredData(bool useLabels) const;

private:
    cv::Mat mLabels;
    std::shared_ptr<CyFcsData> mData;
    std::shared_ptr<CyGmm> mGmm;
    QStringList mDimNames;
    QStringList mGmmNames;
    QString mGroupName;
    QString mExpName;
    QString mErrorString;
    int mNumGaussians;
    std::shared_ptr<CyBatchConfig> mBatchConfig;
    int mMaxIterations = 250;
    double mEpsilon = 0.00001;
    std::uint64_t mSeed = CyCv::defaultSeed;
};

} // namespace cyt
