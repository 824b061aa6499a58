#pragma once

#include "GatrixExport.h"

#include "data/CySpillData.h"

#include <QList>

#include <vector>

namespace cyt {

// Spillover matrices of many samples that share one parameter set, all held in the parameter
// order of the first one.
class GATRIX_EXPORT CySpillCollector
{
public:
    CySpillCollector() = default;
    explicit CySpillCollector(const QList<CySpillData>& data);

    // Stores a copy permuted to the order of the first element (or as the first element).
    // False, and nothing stored, when its parameters are not a permutation of the first's.
    bool append(const CySpillData& data);
    bool paramIsPermutation(const CySpillData& data) const;

    int dataSize() const { return static_cast<int>(mData.size()); }
    std::vector<CyDimParam> dimParam() const;

    CySpillData getMean() const;
    // Unbiased (divides by N - 1); all zeros for fewer than two elements.
    CySpillData getVariance() const;
    void computeMeanVar(CySpillData& mean, CySpillData& variance) const;

private:
    // Both in double precision; empty when there is nothing to average.
    cv::Mat mean() const;
    cv::Mat variance(const cv::Mat& mean) const;

    QList<CySpillData> mData;
};

} // namespace cyt
