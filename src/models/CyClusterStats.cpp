/*
 * Counts one cluster's events per label of interest and derives its dominant label, its largest
 * count and an ignore flag. init must come before add, and compute after the last add. quality
 * then scores the cluster by its purity in the dominant label, or in nothing when it has none.
 */
#include "models/CyClusterStats.h"

namespace cyt {

namespace {

// A cluster is too mixed when more than this many events of other labels ...
constexpr int maxRest = 1000;
// ... make up more than this share of it.
constexpr double maxRestShare = 0.1;
// A label must hold more than half of the cluster's events to dominate it.
constexpr double minDominantShare = 0.5;

} // namespace

void CyClusterStats::init(const std::vector<int>& labelList, int cluster)
{
    mJoint.clear();
    for (const int label : labelList)
        mJoint[label] = 0;
    mCluster = cluster;
    mTotal = 0;
    mLabel = -1;
    mMaxJoint = 0;
    mIgnore = false;
}

void CyClusterStats::add(int label)
{
    ++mTotal;
    // Labels outside labelList raise only the total.
    const auto entry = mJoint.find(label);
    if (entry != mJoint.end())
        ++entry->second;
}

void CyClusterStats::compute()
{
    int candidate = -1;
    int sum = 0;
    mMaxJoint = 0;
    bool first = true;
    for (const auto& [label, count] : mJoint) {
        sum += count;
        // The first label is taken even with a count of 0, so a candidate always exists; only a
        // strictly larger count replaces it, so ties keep the smaller label.
        if (first || count > mMaxJoint) {
            mMaxJoint = count;
            candidate = label;
            first = false;
        }
    }
    // Cluster -1 keeps its counts but never gets a dominant label or the ignore flag.
    if (mCluster == -1)
        return;
    const int rest = sum - mMaxJoint;
    // For example, total 20000 and sum 15000 with max 12000 gives rest 3000 > 1000, and 3000/20000
    // = 0.15 > 0.1, so the cluster is ignored.
    mIgnore = rest > maxRest && double(rest) / mTotal > maxRestShare;
    if (mTotal > 0 && double(mMaxJoint) / mTotal > minDominantShare)
        mLabel = candidate;
}

int CyClusterStats::joint(int label) const
{
    const auto entry = mJoint.find(label);
    return entry == mJoint.end() ? 0 : entry->second;
}

double CyClusterStats::jointRatio(int label) const
{
    if (mTotal == 0)
        return 0;
    if (label == -1)
        return double(mMaxJoint) / mTotal;
    return joint(label);
}

double CyClusterStats::quality() const
{
    if (mIgnore)
        return 0;
    // Without a dominant label, fewer events of interest score higher: total 100 with maxJoint 10
    // gives 0.9, and an empty cluster gives 1.
    if (mLabel == -1)
        return mTotal == 0 ? 1.0 : 1.0 - double(mMaxJoint) / mTotal;
    return mTotal == 0 ? 0.0 : double(mMaxJoint) / mTotal;
}

QString CyClusterStats::str() const
{
    QString text;
    for (const auto& [label, count] : mJoint)
        text +=
            QString::number(label) + QStringLiteral(": ") + QString::number(count) + QStringLiteral(" | ");
    text += QStringLiteral(" | label: ") + QString::number(mLabel) + QStringLiteral(" | cluster ") +
            QString::number(mCluster) + QStringLiteral(" | total: ") + QString::number(mTotal) +
            QStringLiteral(" | quality: ") + QString::number(quality(), 'g', 4);
    if (mIgnore)
        text += QStringLiteral(" IGNORE ");
    else if (mLabel == -1)
        text += QStringLiteral(" | NOT used");
    else
        text += QStringLiteral(" | used");
    return text;
}

} // namespace cyt
