#include "models/CyPriorAdaptation.h"

#include "support/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cyt;

namespace {

// Two populations in two dimensions, 4 standard deviations apart, with the given prior shares.
CyGmmGroup twoPopulations(double first, double second)
{
    const QStringList dims{"a", "b"};
    CyGmmGroup group;
    group.append(gxtest::makeGmm("normal", gxtest::mat({{0, 0}}), {cv::Mat::eye(2, 2, CV_64F)},
                                 gxtest::mat({{first}}), dims));
    group.append(gxtest::makeGmm("blast", gxtest::mat({{4, 0}}), {cv::Mat::eye(2, 2, CV_64F)},
                                 gxtest::mat({{second}}), dims));
    return group;
}

// Events drawn from the two populations, blastEvents of them from the second.
cv::Mat sample(int normalEvents, int blastEvents)
{
    cv::RNG rng(3);
    cv::Mat events(normalEvents + blastEvents, 2, CV_64F);
    rng.fill(events, cv::RNG::NORMAL, 0, 1);
    if (blastEvents > 0)
        events.rowRange(normalEvents, events.rows).col(0) += 4;
    return events;
}

TEST(CyPriorAdaptation, SharesFollowTheSampleNotThePrior)
{
    struct Case
    {
        int normal;
        int blasts;
    };
    for (const Case& c : {Case{9000, 1000}, Case{5000, 5000}, Case{9900, 100}}) {
        const CyGmmGroup adapted =
            CyPriorAdaptation::adapt(twoPopulations(0.5, 0.5), sample(c.normal, c.blasts), 200);
        const double expected = double(c.blasts) / (c.normal + c.blasts);
        EXPECT_NEAR(adapted.group("blast")->sumWeights(), expected, 0.01 + 0.1 * expected) << c.blasts;
        EXPECT_NEAR(adapted.sumWeights(), 1.0, 1e-9);
    }
}

TEST(CyPriorAdaptation, ABlastFreeSampleKeepsOnlyTheFloor)
{
    const CyGmmGroup group = twoPopulations(0.9, 0.1);
    const CyGmmGroup adapted = CyPriorAdaptation::adapt(group, sample(5000, 0), 500, 1e-6);
    EXPECT_LT(adapted.group("blast")->sumWeights(), 1e-3);
    EXPECT_GE(adapted.group("blast")->sumWeights(), 1e-6 * 0.99);
    // The group given stays as it was.
    EXPECT_DOUBLE_EQ(group.group("blast")->sumWeights(), 0.1);
}

TEST(CyPriorAdaptation, NothingToLearnFromLeavesTheGroupUnchanged)
{
    const CyGmmGroup group = twoPopulations(0.7, 0.3);
    for (const cv::Mat& events : {cv::Mat(), sample(100, 10)}) {
        const CyGmmGroup adapted = CyPriorAdaptation::adapt(group, events, events.empty() ? 10 : 0);
        EXPECT_DOUBLE_EQ(adapted.group("blast")->sumWeights(), 0.3);
    }
    // Events in other dimensions fit no population.
    const CyGmmGroup wrong = CyPriorAdaptation::adapt(group, cv::Mat::zeros(10, 3, CV_64F), 10);
    EXPECT_DOUBLE_EQ(wrong.group("blast")->sumWeights(), 0.3);
}

TEST(CyPriorAdaptation, LogDensitiesDoNotUnderflowFarAway)
{
    const cv::Mat logs =
        CyPriorAdaptation::populationLogDensities(twoPopulations(0.5, 0.5), gxtest::mat({{0, 0}, {100, 0}}));
    ASSERT_EQ(logs.rows, 2);
    ASSERT_EQ(logs.cols, 2);
    EXPECT_NEAR(logs.at<double>(0, 0), -std::log(2 * M_PI), 1e-9);
    EXPECT_TRUE(std::isfinite(logs.at<double>(1, 0)));
    EXPECT_NEAR(logs.at<double>(1, 0), -std::log(2 * M_PI) - 0.5 * 100 * 100, 1e-6);
}

} // namespace
