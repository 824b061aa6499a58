#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"
#include "data/CySpillData.h"
#include "fcs/FCSTools.h"
#include "services/CyCv.h"

#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace cyt {

// A spillover matrix (row = spilling parameter, column = receiving parameter, in the sample's
// parameter order) with its inverse, which compensates events.
class GATRIX_EXPORT CySpillOver
{
public:
    CySpillOver() = default;
    // The file's spillover keyword matched against the sample's parameters.
    CySpillOver(const FCSTools::Header& header, const std::vector<CyDimParam>& params);
    explicit CySpillOver(const cv::Mat& spillover);

    bool isEmpty() const { return mSpillOver.empty(); }
    bool augmented() const { return mAugmented; }
    // Copies, so that no two values share their elements.
    cv::Mat spillover() const { return mSpillOver.clone(); }
    cv::Mat inverse() const { return mInverse.clone(); }

    // Events (rows) times the inverse, as 32-bit float; a float copy when there is nothing
    // to compensate with or the widths disagree.
    cv::Mat compensateData(const cv::Mat& events) const;

    // Replaces the matrix by a random draw (from seed) around mean with the given variance, once.
    void spilloverAugmentation(const CySpillData& mean, const CySpillData& variance,
                               std::uint64_t seed = CyCv::defaultSeed);
    // Augments from the first group of the statistics file whose parameters are a permutation
    // of params, brought into their order. True when the matrix was augmented by this call.
    bool augmentFromStatistics(const QString& statisticsPath, const std::vector<CyDimParam>& params,
                               std::uint64_t seed = CyCv::defaultSeed);

protected:
    // Stores the matrix as 32-bit float and, when it is not empty, its inverse.
    void setSpillOver(const cv::Mat& spillover);
    // The matrix of the first of "$SPILLOVER", "INFINISPILL", "SPILL", or an empty matrix.
    static cv::Mat parseSpillOver(const FCSTools::Header& header, const std::vector<CyDimParam>& params);

private:
    cv::Mat mSpillOver;
    cv::Mat mInverse;
    bool mAugmented = false;
};

} // namespace cyt
