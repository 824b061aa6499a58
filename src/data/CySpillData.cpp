/*
 * Pairs one float spillover matrix with the parameters that name its rows and columns.
 * permutation() matches two parameter lists, and permuteMatrix() uses the match to reorder rows
 * and columns together. Addition requires equal parameter lists and sizes.
 */
#include "data/CySpillData.h"

#include <QDebug>

namespace cyt {

CySpillData::CySpillData(const cv::Mat& matrix, const std::vector<CyDimParam>& params)
{
    setData(matrix, params);
}

void CySpillData::setData(const cv::Mat& matrix, const std::vector<CyDimParam>& params)
{
    // Every matrix is held as 32-bit float, so sums and permutations need no type checks.
    mMatrix.release();
    if (!matrix.empty())
        matrix.convertTo(mMatrix, CV_32F);
    mParams = params;
}

bool CySpillData::dimParamEqual(const CySpillData& other) const
{
    if (mParams.size() != other.mParams.size())
        return false;
    for (std::size_t i = 0; i < mParams.size(); ++i)
        if (mParams[i] != other.mParams[i])
            return false;
    return true;
}

std::vector<int> CySpillData::permutation(const std::vector<CyDimParam>& own,
                                          const std::vector<CyDimParam>& target)
{
    if (own.size() != target.size())
        return {};
    std::vector<int> partner(target.size(), -1);
    std::vector<bool> used(own.size(), false);
    // The first pass pairs exact names, and the second pairs the rest by operator==. Own [A, B, C]
    // against target [C, A, B] gives [2, 0, 1].
    for (std::size_t j = 0; j < target.size(); ++j)
        for (std::size_t i = 0; i < own.size(); ++i)
            if (!used[i] && target[j].name() == own[i].name()) {
                partner[j] = static_cast<int>(i);
                used[i] = true;
                break;
            }
    for (std::size_t j = 0; j < target.size(); ++j) {
        if (partner[j] >= 0)
            continue;
        for (std::size_t i = 0; i < own.size(); ++i)
            if (!used[i] && target[j] == own[i]) {
                partner[j] = static_cast<int>(i);
                used[i] = true;
                break;
            }
        // An unpaired target parameter fails the whole match.
        if (partner[j] < 0)
            return {};
    }
    return partner;
}

bool CySpillData::permuteMatrix(const std::vector<CyDimParam>& targetParams)
{
    const std::vector<int> partner = permutation(mParams, targetParams);
    const int size = static_cast<int>(targetParams.size());
    if (partner.size() != targetParams.size() || mMatrix.rows != size || mMatrix.cols != size ||
        mMatrix.channels() != 1) {
        qWarning() << "Parameter vectors not compatible. Dim parameter not set.";
        return false;
    }
    bool identity = true;
    // Matching positions alone are not enough: differing parameters at the same position still
    // lead to the permutation below and replace mParams.
    for (int j = 0; j < size; ++j)
        identity = identity && partner[static_cast<std::size_t>(j)] == j && mParams[j] == targetParams[j];
    if (identity)
        return true;

    cv::Mat q = cv::Mat::zeros(size, size, mMatrix.type());
    // Q holds a 1 at (partner[j], j), so (QᵀMQ)(j, k) is the old element (partner[j], partner[k]).
    // With partner [2, 0, 1], the new (0, 1) is the old (2, 0).
    for (int j = 0; j < size; ++j)
        q.row(partner[static_cast<std::size_t>(j)]).col(j).setTo(1);
    // A fresh buffer: copies of this value may share the old one.
    const cv::Mat permuted = q.t() * mMatrix * q;
    mMatrix = permuted;
    mParams = targetParams;
    return true;
}

CySpillData CySpillData::operator+(const CySpillData& other) const
{
    CySpillData sum(mMatrix, mParams);
    sum += other;
    return sum;
}

CySpillData& CySpillData::operator+=(const CySpillData& other)
{
    // Mismatched parameters or sizes leave the value unchanged apart from the warning.
    if (!dimParamEqual(other) || mMatrix.size != other.mMatrix.size) {
        qWarning() << "Parameters don not match!";
        return *this;
    }
    if (mMatrix.empty())
        return *this;
    // A fresh buffer: copies of this value may share the old one.
    cv::Mat sum;
    cv::add(mMatrix, other.mMatrix, sum);
    mMatrix = sum;
    return *this;
}

} // namespace cyt
