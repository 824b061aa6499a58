#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"

#include <opencv2/core.hpp>

#include <vector>

namespace cyt {

// One spillover matrix (rows spill into columns) with the parameters that name its rows and
// columns, in order.
class GATRIX_EXPORT CySpillData
{
public:
    CySpillData() = default;
    // The matrix is deep-copied.
    CySpillData(const cv::Mat& matrix, const std::vector<CyDimParam>& params);

    void setData(const cv::Mat& matrix, const std::vector<CyDimParam>& params);

    std::vector<CyDimParam> param() const { return mParams; }
    // A copy, so that no two values share their elements.
    cv::Mat matrix() const { return mMatrix.clone(); }
    bool isEmpty() const { return mMatrix.empty(); }

    // Same length and equal element by element.
    bool dimParamEqual(const CySpillData& other) const;
    // Reorders rows and columns to the target order; false (and no change) when the target is
    // not a permutation of the own parameters.
    bool permuteMatrix(const std::vector<CyDimParam>& targetParams);

    CySpillData operator+(const CySpillData& other) const;
    CySpillData& operator+=(const CySpillData& other);

    // For every target parameter the position of its partner in own, each own parameter used
    // once; empty when the two lists are not permutations of each other. Exact names pair
    // first, so that a prefix match ("FL1-A" against "FL1-A LOG") cannot steal a partner.
    static std::vector<int> permutation(const std::vector<CyDimParam>& own,
                                        const std::vector<CyDimParam>& target);

private:
    cv::Mat mMatrix;
    std::vector<CyDimParam> mParams;
};

} // namespace cyt
