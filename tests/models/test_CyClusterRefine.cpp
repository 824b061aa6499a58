#include "models/CyClusterRefine.h"
#include "models/CyClusterStats.h"
#include "support/TestSupport.h"

#include <vector>

using namespace cyt;

namespace {

// Statistics of one cluster with the given number of events per label.
CyClusterStats statsOf(int cluster, const std::vector<int>& labelList,
                       const std::vector<std::pair<int, int>>& counts)
{
    CyClusterStats stats;
    stats.init(labelList, cluster);
    for (const auto& [label, count] : counts)
        for (int i = 0; i < count; ++i)
            stats.add(label);
    stats.compute();
    return stats;
}

cv::Mat column(const std::vector<int>& values)
{
    return cv::Mat(values, true);
}

std::vector<int> values(const cv::Mat& mat)
{
    return std::vector<int>(mat.begin<int>(), mat.end<int>());
}

} // namespace

TEST(CyClusterStats, MixedClustersAreIgnored)
{
    struct Case
    {
        const char* what;
        int dominant;
        int rest;
        int others;
        bool ignored;
    };
    // Labels 1 and 2 are of interest; label 9 events only add to the total.
    const Case cases[] = {
        {"rest 1000 is not ignored", 5000, 1000, 0, false},
        {"rest 1001 above a tenth is ignored", 5000, 1001, 0, true},
        {"rest 1001 below a tenth is kept", 5000, 1001, 5000, false},
        {"small rest is kept", 10, 9, 0, false},
    };
    for (const Case& c : cases) {
        const CyClusterStats stats = statsOf(3, {1, 2}, {{1, c.dominant}, {2, c.rest}, {9, c.others}});
        EXPECT_EQ(stats.ignore(), c.ignored) << c.what;
        EXPECT_EQ(stats.maxJoint(), c.dominant) << c.what;
        if (c.ignored)
            EXPECT_EQ(stats.quality(), 0) << c.what;
    }
}

TEST(CyClusterStats, DominantLabelAndQuality)
{
    const CyClusterStats dominated = statsOf(4, {1, 2}, {{1, 6}, {2, 2}, {7, 2}});
    EXPECT_EQ(dominated.label(), 1);
    EXPECT_TRUE(dominated.used());
    EXPECT_EQ(dominated.total(), 10);
    EXPECT_DOUBLE_EQ(dominated.quality(), 0.6);
    EXPECT_DOUBLE_EQ(dominated.jointRatio(-1), 0.6);
    // For an ordinary label the measure is its count.
    EXPECT_EQ(dominated.jointRatio(2), 2);
    EXPECT_EQ(dominated.jointRatio(5), 0);
    EXPECT_EQ(dominated.str(), "1: 6 | 2: 2 |  | label: 1 | cluster 4 | total: 10 | quality: 0.6 | used");

    // Exactly half is not a majority; ties go to the smaller label.
    const CyClusterStats half = statsOf(5, {1, 2}, {{1, 3}, {2, 3}});
    EXPECT_EQ(half.label(), -1);
    EXPECT_EQ(half.maxJoint(), 3);
    EXPECT_DOUBLE_EQ(half.quality(), 0.5);
    EXPECT_EQ(half.str(), "1: 3 | 2: 3 |  | label: -1 | cluster 5 | total: 6 | quality: 0.5 | NOT used");

    // Unclustered events get no dominant label.
    const CyClusterStats unclustered = statsOf(-1, {1}, {{1, 10}});
    EXPECT_EQ(unclustered.label(), -1);
    EXPECT_EQ(unclustered.maxJoint(), 10);

    const CyClusterStats none = statsOf(6, {1}, {});
    EXPECT_EQ(none.jointRatio(-1), 0);
    EXPECT_EQ(none.quality(), 1);

    const CyClusterStats ignored = statsOf(7, {1, 2}, {{1, 5000}, {2, 1001}});
    EXPECT_EQ(ignored.str(),
              "1: 5000 | 2: 1001 |  | label: 1 | cluster 7 | total: 6001 | quality: 0 IGNORE ");
}

TEST(CyClusterRefine, ClustersDominatedByALabelTakeItOver)
{
    // Labels: 0 intact (target), 1 blast, 2 CD19. Cluster 10 is blast, cluster 20 CD19.
    const cv::Mat labels = column({1, 1, 1, 0, 2, 2, 2, 1, 2, 0});
    const cv::Mat clusters = column({10, 10, 10, 10, 20, 20, 20, 20, 20, 20});
    CyClusterRefine refine(labels, clusters);
    gxtest::LogCapture log;
    const cv::Mat refined = refine.compute({1, 2}, 0);
    EXPECT_TRUE(log.contains("refinemet quality"));
    // The intact event in the blast cluster becomes blast; the blast event in the CD19 cluster
    // leaves for the target, then the CD19 cluster takes in all its events.
    EXPECT_EQ(values(refined), std::vector<int>({1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    // Cluster 10: 3 of 4, cluster 20: 4 of 6.
    EXPECT_DOUBLE_EQ(refine.quality(), (0.75 + 4.0 / 6) / 2);
    EXPECT_EQ(refine.stats().size(), 2u);
}

TEST(CyClusterRefine, LabelsWithoutAClusterStayOnlyWhereTheyAreNumerous)
{
    // Label 1 dominates no cluster: in cluster 1 it has 6 events (stays), in cluster 2 only 4
    // (leaves), unclustered events (-1) always leave.
    std::vector<int> labels;
    std::vector<int> clusters;
    const auto add = [&](int label, int cluster, int count) {
        for (int i = 0; i < count; ++i) {
            labels.push_back(label);
            clusters.push_back(cluster);
        }
    };
    add(1, 1, 6);
    add(0, 1, 10);
    add(1, 2, 4);
    add(0, 2, 10);
    add(1, -1, 2);
    CyClusterRefine refine(column(labels), column(clusters));
    const std::vector<int> refined = values(refine.compute({1}, 0));
    EXPECT_EQ(std::count(refined.begin(), refined.begin() + 6, 1), 6);
    EXPECT_EQ(std::count(refined.begin() + 16, refined.begin() + 20, 1), 0);
    EXPECT_EQ(std::count(refined.end() - 2, refined.end(), 1), 0);
}

TEST(CyClusterRefine, QualityLeavesOutClustersThatAreOnlyRest)
{
    // Cluster 1: blast-dominated, 9 of 10. Cluster 2: 1 blast among 100 other events, no dominant
    // label and purity 0.99 above 0.98: left out. Cluster 3 has no event of interest.
    std::vector<int> labels(10, 1);
    labels[9] = 5;
    std::vector<int> clusters(10, 1);
    labels.push_back(1);
    clusters.push_back(2);
    for (int i = 0; i < 99; ++i) {
        labels.push_back(5);
        clusters.push_back(2);
    }
    labels.push_back(5);
    clusters.push_back(3);
    CyClusterRefine refine(column(labels), column(clusters));
    refine.compute({1}, 0);
    EXPECT_DOUBLE_EQ(refine.quality(), 0.9);

    CyClusterRefine nothing(column({5, 5}), column({1, 1}));
    nothing.compute({1}, 0);
    EXPECT_EQ(nothing.quality(), -1);
}

TEST(CyClusterRefine, MismatchedInputLeavesTheLabels)
{
    gxtest::LogCapture log;
    CyClusterRefine refine(column({1, 2, 3}), column({1, 1}));
    EXPECT_EQ(values(refine.compute({1}, 0)), std::vector<int>({1, 2, 3}));
}
