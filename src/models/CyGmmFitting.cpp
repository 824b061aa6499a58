/*
 * Ranks the model groups of a training set by how close each is to one sample's mixture and merges
 * the closest ones. compute stores the set and the mixture, then turns each group's divergence
 * into a weight normalised over the whole set. topGmms sorts those weights and returns deep copies
 * of the best groups with their weights renormalised. gmm feeds those groups into a CyGmmSet and
 * converts it back to a group. Before compute has filled mWeights, topGmms and gmm therefore
 * return empty results.
 */
#include "models/CyGmmFitting.h"

#include "config/CyConfig.h"
#include "services/CyTimer.h"

#include <QDebug>
#include <QMutexLocker>

namespace cyt {

void CyGmmFitting::cancelAutoGating()
{
    // The flag is written under mMutex.
    QMutexLocker lock(&mMutex);
    mCancelled = true;
}

bool CyKlDivergence::isEmpty() const
{
    return !mSet || mSet->empty() || !mGmm || mGmm->isEmpty();
}

void CyKlDivergence::compute(const std::shared_ptr<CyGmmSet>& set, const std::shared_ptr<CyGmm>& gmm,
                             const cv::Mat&)
{
    const CyTimer timer;
    mSet = set;
    mGmm = gmm;
    if (isEmpty()) {
        qWarning() << "cannot fit GMM since you did not provide enough data - sorry!";
        return;
    }
    const std::vector<CyGmmGroup> groups = mSet->gmms();
    mWeights = cv::Mat(1, static_cast<int>(groups.size()), CV_64F);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const double distance = mGmm->distance(groups[i].toGmm());
        // A distance of 0 gives weight 1 and a distance of 3 gives 0.25; noMatchDistance gives
        // about 0.0014, so groups that cannot be compared keep only a trace of weight.
        mWeights.at<double>(0, static_cast<int>(i)) = 1.0 / (distance + 1.0);
    }
    const double sum = cv::sum(mWeights)[0];
    // Only a positive sum is divided by.
    if (sum > 0)
        mWeights /= sum;
    qInfo() << "I'm done with the KL divergence in" << timer << ".... you?";
}

std::vector<CyGmmGroup> CyKlDivergence::topGmms(int n, cv::Mat* k) const
{
    std::vector<CyGmmGroup> result;
    if (!mSet || mWeights.empty())
        return result;
    if (n == -1)
        n = CyConfig::data().topN;
    cv::Mat order;
    // order holds the column indices of the weights from largest to smallest.
    cv::sortIdx(mWeights, order, cv::SORT_EVERY_ROW | cv::SORT_DESCENDING);
    const std::vector<CyGmmGroup> groups = mSet->gmms();
    // The count is clamped to 0 .. number of groups, so n = 0 gives no groups.
    const int count = std::max(0, std::min(n, static_cast<int>(groups.size())));
    cv::Mat kept(1, count, CV_64F);
    for (int i = 0; i < count; ++i) {
        const int index = order.at<int>(0, i);
        result.push_back(groups[static_cast<std::size_t>(index)].copy());
        kept.at<double>(0, i) = mWeights.at<double>(0, index);
    }
    if (k) {
        // Weights 0.5, 0.3, 0.2 with n = 2 keep 0.5 and 0.3, which become 0.625 and 0.375.
        const double sum = cv::sum(kept)[0];
        *k = sum > 0 ? cv::Mat(kept / sum) : kept;
    }
    return result;
}

CyGmmGroup CyKlDivergence::gmm() const
{
    cv::Mat k;
    // A topN set to -1 uses the configured topN.
    const std::vector<CyGmmGroup> groups = topGmms(mTopN, &k);
    CyGmmSet closest;
    closest.setGmms(groups);
    closest.setK(k);
    if (mRemoveInconsistent)
        closest.removeInconsistent();
    return closest.toGmmGroup();
}

} // namespace cyt
