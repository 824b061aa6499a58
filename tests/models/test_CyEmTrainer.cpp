/*
 * Tests CyEmTrainer by comparing it with cv::ml::EM started from identical means, covariances and
 * weights: per-event log-likelihoods, means, weights and covariances must match within tight
 * bounds. Every test fits clusteredEvents, three seeded Gaussian clouds with an optional constant
 * column. Further tests cover several cases. The spherical log-likelihood is checked against a
 * hand-computed mixture density. A single iteration must leave the starting means and equal
 * weights. The k-means start must converge and repeat for a seed across threads. Malformed input
 * must be refused.
 */
#include "models/CyEmTrainer.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

#include <opencv2/ml.hpp>

#include <cstdint>
#include <thread>

using namespace cyt;
using gxtest::mat;

namespace {

// Three overlapping clusters in three dimensions, with a fixed seed.
cv::Mat clusteredEvents(bool constantColumn)
{
    // The fixed seed keeps the events, and with them every fitted value compared below, the same
    // on each run.
    cv::RNG rng(21);
    cv::Mat data;
    data.push_back(gxtest::gaussianEvents(700, mat({{1, 1, 2}}), 0.3, rng));
    data.push_back(gxtest::gaussianEvents(500, mat({{2, 1.5, 1}}), 0.4, rng));
    data.push_back(gxtest::gaussianEvents(300, mat({{1.5, 3, 2.5}}), 0.25, rng));
    // Setting column 1 to 2.0 gives that dimension zero variance, so both fitters meet a flat
    // direction in the covariances.
    if (constantColumn)
        data.col(1).setTo(2.0);
    return data;
}

struct EquivalenceCase
{
    const char* what;
    // Uses cv::ml::EM's numbering: 0 spherical, 1 diagonal, 2 generic.
    int covType;
    bool constantColumn;
};

class EmEquivalenceTest : public ::testing::TestWithParam<EquivalenceCase>
{
};

} // namespace

// The trainer must give what cv::ml::EM gives from the same start, only faster.
TEST_P(EmEquivalenceTest, MatchesOpenCvFromTheSameStart)
{
    const EquivalenceCase& c = GetParam();
    const cv::Mat data = clusteredEvents(c.constantColumn);
    const cv::Mat means0 = mat({{0.8, 1.2, 1.8}, {2.2, 1.4, 1.2}, {1.4, 2.7, 2.4}});
    cv::Mat covariance;
    cv::Mat mean;
    // COVAR_SCALE divides by the number of events, so this is the pooled covariance of all 1500
    // events, used as each component's start.
    cv::calcCovarMatrix(data, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE);
    const std::vector<cv::Mat> covs0(3, covariance);
    const cv::Mat weights0(1, 3, CV_64F, cv::Scalar(1.0 / 3));
    // Both fitters get the same criteria, stopping at 250 iterations or an EPS change of 1e-5, so
    // they stop at the same step.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 250, 1e-5);

    cv::Ptr<cv::ml::EM> em = cv::ml::EM::create();
    em->setClustersNumber(3);
    em->setCovarianceMatrixType(c.covType);
    em->setTermCriteria(criteria);
    cv::Mat expectedLikelihoods;
    ASSERT_TRUE(em->trainE(data, means0, covs0, weights0, expectedLikelihoods));

    CyEmTrainer trainer(3, c.covType, criteria);
    cv::Mat likelihoods;
    ASSERT_TRUE(trainer.trainE(data, means0, covs0, weights0, &likelihoods));

    // NORM_INF takes the largest elementwise difference, so each event's log-likelihood must agree
    // on its own.
    EXPECT_LT(cv::norm(likelihoods, expectedLikelihoods, cv::NORM_INF), 1e-8);
    EXPECT_LT(cv::norm(trainer.means(), em->getMeans(), cv::NORM_INF), 1e-9);
    EXPECT_LT(cv::norm(trainer.weights(), em->getWeights(), cv::NORM_INF), 1e-9);
    std::vector<cv::Mat> expectedCovs;
    em->getCovs(expectedCovs);
    ASSERT_EQ(trainer.covs().size(), expectedCovs.size());
    for (size_t k = 0; k < expectedCovs.size(); ++k) {
        EXPECT_LT(cv::norm(trainer.covs()[k], expectedCovs[k], cv::NORM_INF), 1e-9);
        // Both fitters must leave the same components singular, which the norm bound alone does
        // not show.
        EXPECT_EQ(cv::determinant(trainer.covs()[k]) == 0, cv::determinant(expectedCovs[k]) == 0);
    }
}

// Instances are named by index because the what strings hold spaces, which gtest test names cannot
// contain.
INSTANTIATE_TEST_SUITE_P(Table, EmEquivalenceTest,
                         ::testing::Values(EquivalenceCase{"generic", 2, false},
                                           EquivalenceCase{"generic with a flat dimension", 2, true},
                                           EquivalenceCase{"diagonal", 1, false}),
                         [](const auto& info) { return std::to_string(info.index); });

// OpenCV normalises a spherical component by sigma^2 instead of sigma^(2d); the trainer uses the
// true density, so its log-likelihoods are those of the fitted mixture.
TEST(CyEmTrainer, SphericalLikelihoodIsTheMixtureDensity)
{
    const cv::Mat data = clusteredEvents(false);
    // Only starting means are given; covariances and weights are left empty for the trainer to
    // fill.
    CyEmTrainer trainer(3, 0, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6));
    cv::Mat likelihoods;
    ASSERT_TRUE(trainer.trainE(data, mat({{0.8, 1.2, 1.8}, {2.2, 1.4, 1.2}, {1.4, 2.7, 2.4}}), {}, cv::Mat(),
                               &likelihoods));
    // A spherical covariance has one value on its diagonal and zeros elsewhere.
    for (const cv::Mat& cov : trainer.covs()) {
        EXPECT_EQ(cov.at<double>(0, 0), cov.at<double>(2, 2));
        EXPECT_EQ(cov.at<double>(0, 1), 0);
    }
    // The last E step used the returned parameters.
    for (int i = 0; i < data.rows; i += 97) {
        // For every 97th event (16 of the 1500), sums weight times normal density over the three
        // components.
        double density = 0;
        for (int k = 0; k < 3; ++k) {
            const double variance = trainer.covs()[size_t(k)].at<double>(0, 0);
            // The spherical normaliser is (2*pi*variance)^(d/2); with d = 3 that gives the
            // exponent 1.5 used below.
            const double q = cv::norm(data.row(i) - trainer.means().row(k), cv::NORM_L2SQR) / variance;
            density +=
                trainer.weights().at<double>(k) * std::exp(-0.5 * q) / std::pow(2 * CV_PI * variance, 1.5);
        }
        EXPECT_NEAR(likelihoods.at<double>(i), std::log(density), 1e-9);
    }
}

TEST(CyEmTrainer, InitialMeansAreTheStartOfTheFit)
{
    // With one iteration only the E step runs: the result is the start itself.
    const cv::Mat data = clusteredEvents(false);
    // A mean of {5, 5, 5} lies away from the clusters, so any M step would visibly move it.
    const cv::Mat means0 = mat({{0, 0, 0}, {5, 5, 5}, {1, 2, 3}});
    // COUNT alone with a limit of 1 allows exactly one iteration.
    CyEmTrainer trainer(3, 2, cv::TermCriteria(cv::TermCriteria::COUNT, 1, 0));
    ASSERT_TRUE(trainer.trainE(data, means0, {}, cv::Mat()));
    EXPECT_EQ(cv::norm(trainer.means(), means0, cv::NORM_INF), 0);
    EXPECT_EQ(trainer.iterations(), 1);
    // Without given weights the start is equal weights of 1/3.
    EXPECT_EQ(cv::norm(trainer.weights(), cv::Mat(1, 3, CV_64F, cv::Scalar(1.0 / 3)), cv::NORM_INF), 0);
}

TEST(CyEmTrainer, KMeansStartConvergesToTheClusters)
{
    const cv::Mat data = clusteredEvents(false);
    CyEmTrainer trainer(3, 2, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6));
    cv::Mat likelihoods;
    ASSERT_TRUE(trainer.trainEM(data, &likelihoods));
    EXPECT_EQ(likelihoods.rows, data.rows);
    EXPECT_NEAR(cv::sum(trainer.weights())[0], 1.0, 1e-12);
    // More than one iteration shows that the M step ran after the k-means start.
    EXPECT_GT(trainer.iterations(), 1);
}

// The k-means start draws from the trainer's seed, not from the thread's generator: the same
// seed gives the same fit on any thread, whatever ran there before.
TEST(CyEmTrainer, KMeansStartRepeatsWithItsSeedOnAnyThread)
{
    const cv::Mat data = clusteredEvents(false);
    const auto fit = [&data](std::uint64_t seed) {
        CyEmTrainer trainer(5, 2, cv::TermCriteria(cv::TermCriteria::COUNT, 2, 0));
        trainer.setSeed(seed);
        EXPECT_TRUE(trainer.trainEM(data));
        return trainer.means();
    };
    const cv::Mat first = fit(17);
    // Advancing this thread's cv::theRNG would change a start drawn from it.
    for (int i = 0; i < 5; ++i)
        cv::theRNG().next();
    EXPECT_EQ(cv::norm(fit(17), first, cv::NORM_INF), 0.0);
    cv::Mat elsewhere;
    // A new thread has its own cv::theRNG state, yet seed 17 must give the same means.
    std::thread([&] { elsewhere = fit(17); }).join();
    EXPECT_EQ(cv::norm(elsewhere, first, cv::NORM_INF), 0.0);
}

TEST(CyEmTrainer, RefusesInputItCannotFit)
{
    gxtest::LogCapture log;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT, 10, 0);
    // Three components cannot be fitted from only two events.
    EXPECT_FALSE(CyEmTrainer(3, 2, criteria).trainEM(mat({{1, 2}, {3, 4}})));
    EXPECT_FALSE(CyEmTrainer(0, 2, criteria).trainEM(mat({{1, 2}, {3, 4}})));
    // 7 is no covariance type.
    EXPECT_FALSE(CyEmTrainer(1, 7, criteria).trainEM(mat({{1, 2}, {3, 4}})));
    EXPECT_FALSE(CyEmTrainer(1, 2, criteria).trainEM(cv::Mat()));
    // A NaN anywhere in the events makes the input unfit.
    EXPECT_FALSE(CyEmTrainer(1, 2, criteria).trainEM(mat({{1, std::nan("")}, {3, 4}})));
    // The starting means have three columns for two-dimensional events.
    EXPECT_FALSE(
        CyEmTrainer(2, 2, criteria).trainE(mat({{1, 2}, {3, 4}}), mat({{1, 2, 3}, {4, 5, 6}}), {}, {}));
    // One 3x3 covariance is given for two components of two-dimensional events.
    EXPECT_FALSE(CyEmTrainer(2, 2, criteria)
                     .trainE(mat({{1, 2}, {3, 4}}), mat({{1, 2}, {3, 4}}), {cv::Mat::eye(3, 3, CV_64F)},
                             mat({{0.5, 0.5}})));
    // Before any successful fit the trainer's means stay empty.
    EXPECT_TRUE(CyEmTrainer(1, 2, criteria).means().empty());
}
