#pragma once

#include "models/CyClusterStats.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <vector>

namespace cyt {

// Refines per-event labels with the clusters of the sample's embedding: a cluster dominated by a
// label takes all its events into that label, and events of the label elsewhere leave it.
class CyClusterRefine
{
public:
    // labels and clusters: one CV_32S value per event (both are copied).
    CyClusterRefine(const cv::Mat& labels, const cv::Mat& clusters);

    // The refined labels (CV_32S); events that leave a label of labelList get target.
    cv::Mat compute(const std::vector<int>& labelList, int target);
    // Mean quality of the clusters that count; -1 when none does.
    double quality() const;
    const std::map<int, std::shared_ptr<CyClusterStats>>& stats() const { return mStats; }

private:
    // Statistics of every cluster in one pass over the events.
    void computeStats(const std::vector<int>& labelList);
    std::vector<int> best(int label) const;
    void relabel(cv::Mat& result, int label, int target) const;
    std::vector<int> unique() const;

    cv::Mat mLabels;
    cv::Mat mClusters;
    std::map<int, std::shared_ptr<CyClusterStats>> mStats;
};

} // namespace cyt
