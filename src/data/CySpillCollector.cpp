/*
 * Gathers spillover matrices of samples that share one parameter set and averages them. The first
 * appended matrix fixes the parameter order, and every later one is stored as a permuted copy in
 * that order. Mean and variance can then sum element by element, in double precision.
 */
#include "data/CySpillCollector.h"

namespace cyt {

CySpillCollector::CySpillCollector(const QList<CySpillData>& data)
{
    for (const CySpillData& element : data)
        append(element);
}

bool CySpillCollector::append(const CySpillData& data)
{
    if (mData.isEmpty()) {
        mData << data;
        return true;
    }
    // The copy is permuted, so the caller's value keeps its order; on failure nothing is stored.
    CySpillData permuted = data;
    // Averaging a matrix of another channel set would corrupt the whole group.
    if (!permuted.permuteMatrix(dimParam()))
        return false;
    if (permuted.matrix().size != mData.first().matrix().size)
        return false;
    mData << permuted;
    return true;
}

bool CySpillCollector::paramIsPermutation(const CySpillData& data) const
{
    if (mData.isEmpty())
        return false;
    const std::vector<CyDimParam> own = dimParam();
    const std::vector<CyDimParam> other = data.param();
    // permutation() also returns empty for two empty lists, so that case is checked apart and
    // counts as a match.
    return own.size() == other.size() && (own.empty() || !CySpillData::permutation(own, other).empty());
}

std::vector<CyDimParam> CySpillCollector::dimParam() const
{
    return mData.isEmpty() ? std::vector<CyDimParam>() : mData.first().param();
}

// Sums run in double precision, so that the mean of identical matrices is exactly that
// matrix and their variance exactly zero.
cv::Mat CySpillCollector::mean() const
{
    if (mData.isEmpty() || mData.first().isEmpty())
        return cv::Mat();
    cv::Mat total;
    mData.first().matrix().convertTo(total, CV_64F);
    cv::Mat element;
    for (qsizetype i = 1; i < mData.size(); ++i) {
        mData[i].matrix().convertTo(element, CV_64F);
        total += element;
    }
    // Elements 0.1 and 0.3 at one position give 0.2.
    return total / static_cast<double>(mData.size());
}

cv::Mat CySpillCollector::variance(const cv::Mat& mean) const
{
    if (mean.empty())
        return cv::Mat();
    cv::Mat total = cv::Mat::zeros(mean.size(), CV_64F);
    // A single matrix has no spread to estimate; zeros keep the statistics finite.
    if (mData.size() < 2)
        return total;
    cv::Mat element;
    for (const CySpillData& data : mData) {
        data.matrix().convertTo(element, CV_64F);
        const cv::Mat deviation = element - mean;
        total += deviation.mul(deviation);
    }
    // With those elements the deviations are ±0.1 and the squares sum to 0.02; dividing by N − 1 =
    // 1 gives 0.02.
    return total / static_cast<double>(mData.size() - 1);
}

CySpillData CySpillCollector::getMean() const
{
    const cv::Mat average = mean();
    // The CySpillData constructor converts the double result back to 32-bit float.
    return average.empty() ? CySpillData() : CySpillData(average, dimParam());
}

CySpillData CySpillCollector::getVariance() const
{
    const cv::Mat spread = variance(mean());
    return spread.empty() ? CySpillData() : CySpillData(spread, dimParam());
}

void CySpillCollector::computeMeanVar(CySpillData& mean, CySpillData& variance) const
{
    // The mean is computed once and shared with the variance, unlike getMean followed by
    // getVariance.
    const cv::Mat average = this->mean();
    if (average.empty()) {
        mean = CySpillData();
        variance = CySpillData();
        return;
    }
    mean = CySpillData(average, dimParam());
    variance = CySpillData(this->variance(average), dimParam());
}

} // namespace cyt
