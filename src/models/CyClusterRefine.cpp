/*
 * Refines event labels with cluster ids. computeStats counts the events of each label in labelList
 * for every cluster. relabel then applies each label in turn to a copy of the labels. A label that
 * dominates some clusters gets exactly their events and loses the others to target. A label that
 * dominates none keeps only the events in clusters where it is common enough. quality averages the
 * per-cluster scores of clusters holding events of interest.
 */
#include "models/CyClusterRefine.h"

#include "services/CyTimer.h"

#include <QDebug>

#include <algorithm>
#include <set>

namespace cyt {

namespace {

// Joint measure below which a label is foreign to a cluster (for ordinary labels the measure is
// their count, so only a count of 0 falls below it).
constexpr double minJointRatio = 0.2;
// A label with fewer events in a cluster is not at home there.
constexpr int minLabelEvents = 5;
// Clusters without a dominant label that are this pure in nothing tell nothing about quality.
constexpr double maxUnusedQuality = 0.98;

// Any numeric matrix becomes one CV_32S column of total() rows, read row by row. An empty input
// gives a 0-row column, so the row counts can still be compared.
cv::Mat column32(const cv::Mat& mat)
{
    if (mat.empty())
        return cv::Mat(0, 1, CV_32S);
    cv::Mat result;
    mat.convertTo(result, CV_32S);
    return result.reshape(1, int(result.total())).clone();
}

} // namespace

CyClusterRefine::CyClusterRefine(const cv::Mat& labels, const cv::Mat& clusters)
    : mLabels(column32(labels)), mClusters(column32(clusters))
{
}

cv::Mat CyClusterRefine::compute(const std::vector<int>& labelList, int target)
{
    const CyTimer timer;
    // Mismatched lengths return the labels unchanged rather than pairing events with the wrong
    // clusters.
    if (mLabels.rows != mClusters.rows) {
        qWarning() << "cannot refine" << mLabels.rows << "labels with" << mClusters.rows << "cluster ids";
        return mLabels.clone();
    }
    computeStats(labelList);
    cv::Mat result = mLabels.clone();
    // Labels are applied in labelList order to the same result, so a later label's clusters can
    // claim events that an earlier label just set.
    for (const int label : labelList)
        relabel(result, label, target);
    qInfo() << "refinemet quality" << quality() << "computed in" << timer;
    return result;
}

double CyClusterRefine::quality() const
{
    double sum = 0;
    int count = 0;
    for (const auto& [cluster, stats] : mStats) {
        // Clusters with no event of any listed label take no part in the mean.
        if (stats->maxJoint() <= 0)
            continue;
        // A cluster without a dominant label is skipped when its events of interest are under 2%.
        // For example, 1000 events with maxJoint 10 gives 1 - 0.01 = 0.99 > 0.98.
        const bool unusedAndPure = !stats->ignore() && stats->label() == -1 &&
                                   1.0 - double(stats->maxJoint()) / stats->total() > maxUnusedQuality;
        if (unusedAndPure)
            continue;
        sum += stats->quality();
        ++count;
    }
    return count == 0 ? -1 : sum / count;
}

void CyClusterRefine::computeStats(const std::vector<int>& labelList)
{
    mStats.clear();
    for (const int cluster : unique()) {
        auto stats = std::make_shared<CyClusterStats>();
        stats->init(labelList, cluster);
        mStats[cluster] = stats;
    }
    const int* labels = mLabels.ptr<int>();
    const int* clusters = mClusters.ptr<int>();
    CyClusterStats* current = nullptr;
    int currentCluster = 0;
    for (int i = 0; i < mLabels.rows; ++i) {
        // Events of one cluster often come in runs; the map is searched only when the id changes.
        if (!current || clusters[i] != currentCluster) {
            currentCluster = clusters[i];
            // Every id was inserted from unique() above, so at always finds the cluster.
            current = mStats.at(currentCluster).get();
        }
        current->add(labels[i]);
    }
    for (const auto& entry : mStats)
        entry.second->compute();
}

std::vector<int> CyClusterRefine::best(int label) const
{
    std::vector<int> clusters;
    for (const auto& [cluster, stats] : mStats)
        if (stats->label() == label)
            clusters.push_back(cluster);
    return clusters;
}

void CyClusterRefine::relabel(cv::Mat& result, int label, int target) const
{
    const std::vector<int> dominated = best(label);
    int* out = result.ptr<int>();
    const int* clusters = mClusters.ptr<int>();
    // Dominated clusters decide membership outright: their events take the label, and the label's
    // events elsewhere go to target.
    if (!dominated.empty()) {
        const std::set<int> inside(dominated.begin(), dominated.end());
        for (int i = 0; i < result.rows; ++i) {
            const bool member = inside.count(clusters[i]) > 0;
            if (out[i] == label && !member)
                out[i] = target;
            else if (out[i] != label && member)
                out[i] = label;
        }
        return;
    }
    for (int i = 0; i < result.rows; ++i) {
        if (out[i] != label)
            continue;
        const auto entry = mStats.find(clusters[i]);
        if (entry == mStats.end())
            continue;
        const CyClusterStats& stats = *entry->second;
        // Without a dominated cluster, an event keeps the label only when its cluster is not -1
        // and held at least five events of the label in the original labels; a count of 0 also
        // falls under minJointRatio.
        if (stats.jointRatio(label) < minJointRatio || stats.joint(label) < minLabelEvents ||
            clusters[i] == -1)
            out[i] = target;
    }
}

std::vector<int> CyClusterRefine::unique() const
{
    // The sorted, deduplicated ids give one stats entry per distinct cluster, -1 included.
    std::vector<int> ids(mClusters.begin<int>(), mClusters.end<int>());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace cyt
