/*
 * Checks how a trained group of population mixture models is adapted to one sample's events.
 * Simulated samples with a known blast share are fed to adapt, which re-weights whole populations,
 * and to adaptComponents, which moves chosen populations' means and covariances toward the sample
 * as far as a prior weight allows. The tests expect shares to follow the sample and weights to sum
 * to one. They also expect the input group to be left as it was, degenerate input to return the
 * group unchanged, and log densities to stay finite far from every model.
 */
#include "models/CyPriorAdaptation.h"

#include "support/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cyt;

namespace {

// Two populations in two dimensions, 4 standard deviations apart, with the given prior shares.
CyGmmGroup twoPopulations(double first, double second)
{
    // Both populations carry the dimension names a and b, which is what lets two-column events fit
    // them; the three-column events used below match neither.
    const QStringList dims{"a", "b"};
    CyGmmGroup group;
    // Each population is one component whose single weight is its prior share, so a group's share
    // is read back through sumWeights.
    group.append(gxtest::makeGmm("normal", gxtest::mat({{0, 0}}), {cv::Mat::eye(2, 2, CV_64F)},
                                 gxtest::mat({{first}}), dims));
    group.append(gxtest::makeGmm("blast", gxtest::mat({{4, 0}}), {cv::Mat::eye(2, 2, CV_64F)},
                                 gxtest::mat({{second}}), dims));
    return group;
}

// Events drawn from the two populations, blastEvents of them from the second.
cv::Mat sample(int normalEvents, int blastEvents)
{
    // A fixed seed gives every run the same events, so the tolerances below hold on each run.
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
    // Blast shares of 10%, 50% and 1% against an even prior: the adapted share must land near the
    // sample's share, not near 0.5.
    for (const Case& c : {Case{9000, 1000}, Case{5000, 5000}, Case{9900, 100}}) {
        const CyGmmGroup adapted =
            CyPriorAdaptation::adapt(twoPopulations(0.5, 0.5), sample(c.normal, c.blasts), 200);
        const double expected = double(c.blasts) / (c.normal + c.blasts);
        // The tolerance is 0.01 plus a tenth of the share: for 1000 of 10000 events, 0.1 ± 0.02;
        // for 100 of 10000, 0.01 ± 0.011.
        EXPECT_NEAR(adapted.group("blast")->sumWeights(), expected, 0.01 + 0.1 * expected) << c.blasts;
        EXPECT_NEAR(adapted.sumWeights(), 1.0, 1e-9);
    }
}

TEST(CyPriorAdaptation, ABlastFreeSampleKeepsOnlyTheFloor)
{
    const CyGmmGroup group = twoPopulations(0.9, 0.1);
    // The fourth argument is the floor: 500 iterations on a blast-free sample may drive the blast
    // share down toward 1e-6, but not more than 1% below it.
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
        // Each case has nothing to learn from: no events with 10 iterations, or events with zero
        // iterations; either way the prior share comes back exactly.
        const CyGmmGroup adapted = CyPriorAdaptation::adapt(group, events, events.empty() ? 10 : 0);
        EXPECT_DOUBLE_EQ(adapted.group("blast")->sumWeights(), 0.3);
    }
    // Events in other dimensions fit no population.
    const CyGmmGroup wrong = CyPriorAdaptation::adapt(group, cv::Mat::zeros(10, 3, CV_64F), 10);
    EXPECT_DOUBLE_EQ(wrong.group("blast")->sumWeights(), 0.3);
}

TEST(CyPriorAdaptation, LogDensitiesDoNotUnderflowFarAway)
{
    // Rows are events and columns are populations; the second event lies 100 units from the normal
    // mean.
    const cv::Mat logs =
        CyPriorAdaptation::populationLogDensities(twoPopulations(0.5, 0.5), gxtest::mat({{0, 0}, {100, 0}}));
    ASSERT_EQ(logs.rows, 2);
    ASSERT_EQ(logs.cols, 2);
    // For a two-dimensional unit-covariance normal at its own mean, the log density is
    // -(2/2)·log(2π) = -log(2π).
    EXPECT_NEAR(logs.at<double>(0, 0), -std::log(2 * M_PI), 1e-9);
    EXPECT_TRUE(std::isfinite(logs.at<double>(1, 0)));
    // At distance 100 the squared term adds -0.5·100² = -5000, and exp(-5000) underflows a double,
    // so only a result kept in the log domain can be finite and this exact.
    EXPECT_NEAR(logs.at<double>(1, 0), -std::log(2 * M_PI) - 0.5 * 100 * 100, 1e-6);
}

// A normal population at the origin and a diffuse merged blast model at (4, 0); the sample's own
// blasts sit tight at (2.5, 2) with the given share.
struct OwnPhenotype
{
    CyGmmGroup group;
    cv::Mat events;
    // Mean of the sample's own blasts, 2.5 away from the merged mean (4, 0), since sqrt(1.5² + 2²)
    // = 2.5.
    cv::Mat blastMean = gxtest::mat({{2.5, 2}});

    explicit OwnPhenotype(int normalEvents, int blastEvents)
    {
        const QStringList dims{"a", "b"};
        group.append(gxtest::makeGmm("normal", gxtest::mat({{0, 0}}), {cv::Mat::eye(2, 2, CV_64F)},
                                     gxtest::mat({{0.9}}), dims));
        // Covariance 4·I, a standard deviation of 2 per axis, makes the merged blast model far
        // broader than the sample's blasts.
        group.append(gxtest::makeGmm("blast", gxtest::mat({{4, 0}}), {cv::Mat::eye(2, 2, CV_64F) * 4},
                                     gxtest::mat({{0.1}}), dims));
        // Rows from normalEvents on are rescaled to a standard deviation of 0.3 around (2.5, 2),
        // which is a variance of 0.09 per axis.
        cv::RNG rng(11);
        events.create(normalEvents + blastEvents, 2, CV_64F);
        rng.fill(events, cv::RNG::NORMAL, 0, 1);
        for (int i = normalEvents; i < events.rows; ++i) {
            events.at<double>(i, 0) = 0.3 * events.at<double>(i, 0) + 2.5;
            events.at<double>(i, 1) = 0.3 * events.at<double>(i, 1) + 2;
        }
    }

    // Adapts only the blast population, with priorShare weighing the trained model against the
    // events; the other option fields keep their defaults.
    CyGmmGroup adapt(double priorShare, int iterations = 30) const
    {
        CyPriorAdaptation::CyComponentAdaptation options;
        options.iterations = iterations;
        options.moving = {group.groupIndex("blast")};
        options.priorShare = priorShare;
        return CyPriorAdaptation::adaptComponents(group, events, options);
    }
};

TEST(CyPriorAdaptation, BlastComponentsTakeTheSamplesPhenotypeAsFarAsThePriorLets)
{
    const OwnPhenotype fixture(9000, 1000);
    const cv::Mat merged = fixture.group.group("blast")->means().clone();
    double previous = -1;
    // From a weak to a strong prior (in events per component: 10, 100, 1000, 10000).
    for (const double priorShare : {0.001, 0.01, 0.1, 1.0}) {
        const CyGmmGroup adapted = fixture.adapt(priorShare);
        const auto blast = adapted.group("blast");
        // Distance the blast means travelled from the merged model; each stronger prior must leave
        // it smaller, but never under 0.1.
        const double moved = cv::norm(blast->means(), merged);
        if (priorShare == 0.001) {
            EXPECT_LT(cv::norm(blast->means(), fixture.blastMean), 0.05);
            // The covariance shrinks towards the blasts' own spread (0.09 per axis; 4 merged).
            EXPECT_LT(cv::trace(blast->covs()[0])[0], 0.5);
            EXPECT_NEAR(blast->sumWeights(), 0.1, 0.01);
        }
        if (previous >= 0)
            EXPECT_LT(moved, previous) << priorShare;
        EXPECT_GT(moved, 0.1) << priorShare;
        previous = moved;
        // Only the weights of the other populations follow the sample.
        EXPECT_EQ(cv::norm(adapted.group("normal")->means(), fixture.group.group("normal")->means()), 0);
        EXPECT_NEAR(adapted.sumWeights(), 1.0, 1e-9);
    }
    // The group given stays as it was.
    EXPECT_EQ(cv::norm(fixture.group.group("blast")->means(), merged), 0);
}

TEST(CyPriorAdaptation, OtherPopulationsMoveOnlyAsFarAsTheirOwnPriorLets)
{
    OwnPhenotype fixture(9000, 1000);
    // The merged normal population sits 0.5 off the sample's.
    fixture.group.group("normal")->setMeans(gxtest::mat({{0.5, 0}}));
    double previous = 1;
    // Prior worth 0 (fixed), 5000 and 500 events against the 9000 normal ones.
    for (const double steady : {0.0, 0.5, 0.05}) {
        CyPriorAdaptation::CyComponentAdaptation options;
        options.iterations = 30;
        options.moving = {fixture.group.groupIndex("blast")};
        options.steadyPriorShare = steady;
        const CyGmmGroup adapted = CyPriorAdaptation::adaptComponents(fixture.group, fixture.events, options);
        const double offset = cv::norm(adapted.group("normal")->means(), gxtest::mat({{0, 0}}));
        // With steadyPriorShare 0 the normal population is held fixed, so the 0.5 offset survives
        // exactly; each weaker nonzero prior after it must pull the mean closer.
        if (steady == 0)
            EXPECT_DOUBLE_EQ(offset, 0.5);
        else
            EXPECT_LT(offset, previous) << steady;
        previous = offset;
    }
    // Against a prior worth 500 events, the normal mean must end within 0.05 of the sample's.
    EXPECT_LT(previous, 0.05);
}

TEST(CyPriorAdaptation, BlastComponentsOfABlastFreeSampleStayAsTrained)
{
    const OwnPhenotype fixture(5000, 0);
    // A prior worth 25 events (0.005 × 5000): with no blasts pulling on it, the model's weight
    // must fall below 1e-3, while its mean stays within 0.5 of (4, 0) and its covariance trace
    // stays above 4, against 8 as trained.
    const CyGmmGroup adapted = fixture.adapt(0.005);
    const auto blast = adapted.group("blast");
    EXPECT_LT(blast->sumWeights(), 1e-3);
    EXPECT_LT(cv::norm(blast->means(), fixture.group.group("blast")->means()), 0.5);
    EXPECT_GT(cv::trace(blast->covs()[0])[0], 4);
}

TEST(CyPriorAdaptation, NoComponentToFitLeavesTheGroupUnchanged)
{
    const OwnPhenotype fixture(900, 100);
    struct Case
    {
        cv::Mat events;
        int iterations;
    };
    // Empty events, zero iterations, and three-column events for a two-dimension group: each must
    // return a group equal to the input.
    const Case cases[] = {{cv::Mat(), 10}, {fixture.events, 0}, {cv::Mat::zeros(10, 3, CV_64F), 10}};
    for (const Case& c : cases) {
        CyPriorAdaptation::CyComponentAdaptation options;
        options.iterations = c.iterations;
        options.moving = {1};
        EXPECT_EQ(CyPriorAdaptation::adaptComponents(fixture.group, c.events, options), fixture.group);
    }
    // Far from every component, events still count (the log domain) and stay finite.
    CyPriorAdaptation::CyComponentAdaptation options;
    options.iterations = 3;
    options.moving = {1};
    const CyGmmGroup far =
        CyPriorAdaptation::adaptComponents(fixture.group, gxtest::mat({{1e3, 1e3}, {0, 0}}), options);
    for (const auto& model : far.groups()) {
        EXPECT_TRUE(cv::checkRange(model->means()));
        EXPECT_TRUE(cv::checkRange(model->weights()));
        EXPECT_TRUE(cv::checkRange(model->covs()[0]));
    }
}

} // namespace
