#pragma once

#include <QString>

#include <map>
#include <vector>

namespace cyt {

// How the labels of interest spread over the events of one cluster of a sample's embedding.
class CyClusterStats
{
public:
    CyClusterStats() = default;

    // Starts counting for cluster with a zero count for every label of labelList.
    void init(const std::vector<int>& labelList, int cluster);
    // One more event of the cluster carrying label (counted when label is of interest).
    void add(int label);
    // Dominant label, largest count and whether the cluster is too mixed to trust.
    void compute();

    bool ignore() const { return mIgnore; }
    // A label holds more than half of the cluster.
    bool used() const { return mLabel != -1; }
    int label() const { return mLabel; }
    int maxJoint() const { return mMaxJoint; }
    int cluster() const { return mCluster; }
    int total() const { return mTotal; }
    int joint(int label) const;
    // For -1 the dominant share maxJoint / total; for a label its count in the cluster.
    double jointRatio(int label) const;
    double quality() const;
    QString str() const;

private:
    int mCluster = -1;
    int mTotal = 0;
    std::map<int, int> mJoint;
    int mLabel = -1;
    int mMaxJoint = 0;
    bool mIgnore = false;
};

} // namespace cyt
