/*
 * Checks CyGmm, a Gaussian mixture model over named dimensions, against values worked out by hand.
 * The areas covered are closed-form divergences and densities, fitting from events, dimension
 * filtering and reordering, merging, removal, affine transforms, ellipses, copying and equality.
 * Models are built with gxtest::makeGmm from a means matrix (one row per component), one
 * covariance matrix per component, a weight row and the dimension names. Protected static helpers
 * are reached through the GmmProbe subclass. Event sets come from seeded cv::RNG generators, so
 * they repeat from run to run. Refused input is checked by capturing the log and comparing the
 * model with a copy taken beforehand.
 */
#include "models/CyGmm.h"
#include "models/CyGmmGroup.h"
#include "support/TestSupport.h"
#include "support/ModelTestUtils.h"

#include <QMetaType>

#include <opencv2/ml.hpp>

#include <cmath>

using namespace cyt;
using gxtest::mat;

namespace {

// Dimension names shared by most models here; their order fixes which column of the means and
// which row and column of each covariance each name labels.
const QStringList xy = {"FSC-A", "SSC-A"};

// Opens the protected closed forms to the tests.
class GmmProbe : public CyGmm
{
public:
    using CyGmm::klDivergence;
    using CyGmm::weight;
};

// Two components in two dimensions with distinct covariances.
CyGmm twoComponents()
{
    // Component 0 has mean (1, 2) and component 1 has mean (3, 1); the weights 0.25 and 0.75 sum
    // to one, and later tests see the components named "blast.0" and "blast.1".
    return gxtest::makeGmm("blast", mat({{1, 2}, {3, 1}}),
                           {mat({{0.2, 0.05}, {0.05, 0.1}}), mat({{0.3, 0}, {0, 0.4}})}, mat({{0.25, 0.75}}),
                           xy);
}

// The density of N(m, S) at x written out directly.
double gaussianDensity(const cv::Mat& x, const cv::Mat& m, const cv::Mat& S)
{
    const cv::Mat diff = x - m;
    // q is the squared Mahalanobis distance (x - m) S^-1 (x - m)^T; x and m are single rows, so
    // the product is a 1x1 matrix.
    const double q = cv::Mat(diff * S.inv() * diff.t()).at<double>(0);
    return std::exp(-0.5 * q) / std::sqrt(std::pow(2 * CV_PI, x.cols) * cv::determinant(S));
}

} // namespace

// A default model has no components, no dimensions and zero likelihood and events, a prior of 1.0,
// and the label index 255 that models keep until a group numbers them.
TEST(CyGmm, DefaultsAndMetaType)
{
    const CyGmm gmm;
    EXPECT_TRUE(gmm.isEmpty());
    EXPECT_EQ(gmm.size(), 0);
    EXPECT_EQ(gmm.numDims(), 0);
    EXPECT_EQ(gmm.logL(), 0);
    EXPECT_EQ(gmm.numEvents(), 0);
    EXPECT_EQ(gmm.gmmPrior(), 1.0);
    EXPECT_EQ(gmm.labelIndex(), 255);
    EXPECT_TRUE(gmm.means().empty());
    // Both types must be registered with Qt's meta-type system under these names so they can be
    // looked up by name.
    EXPECT_TRUE(QMetaType::fromName("CyGmm").isValid());
    const CyGmmGroup group;
    EXPECT_TRUE(QMetaType::fromName("CyGmmGroup").isValid());
}

TEST(CyGmm, KlDivergenceMatchesTheClosedFormByHand)
{
    struct Case
    {
        const char* what;
        cv::Mat m0, S0, m1, S1;
        double expected;
    };
    // Every expected value is 0.5 (tr(S1^-1 S0) + (m1 - m0)^T S1^-1 (m1 - m0) - d + ln(det S1 /
    // det S0)). In the full 2-D case S1^-1 = [[2, -1], [-1, 2]] / 3, so the trace is 4/3 and the
    // Mahalanobis term for (1, 2) is (2 - 4 + 8) / 3 = 2.
    const Case cases[] = {
        // ln(sigma1 / sigma0) + (sigma0^2 + (mu0 - mu1)^2) / (2 sigma1^2) - 1/2
        {"1-D N(0,1) from N(1,4)", mat({{0}}), mat({{1}}), mat({{1}}), mat({{4}}),
         std::log(2.0) + 2.0 / 8 - 0.5},
        {"1-D identical", mat({{2}}), mat({{0.5}}), mat({{2}}), mat({{0.5}}), 0.0},
        // trace(S1^-1) = 4/3, Mahalanobis of (-1,-2) = 2, d = 2, ln det ratio = ln 3
        {"2-D full covariance", mat({{0, 0}}), mat({{1, 0}, {0, 1}}), mat({{1, 2}}), mat({{2, 1}, {1, 2}}),
         0.5 * (4.0 / 3 + 2 - 2 + std::log(3.0))},
        // trace = 0.5 + 0.5, Mahalanobis of (1,-1) = 1 + 1/4, ln(4 / 1)
        {"2-D diagonal", mat({{1, 0}}), mat({{0.5, 0}, {0, 2}}), mat({{0, 1}}), mat({{1, 0}, {0, 4}}),
         0.5 * (1.0 + 1.25 - 2 + std::log(4.0))},
    };
    // The divergences are compared to within 1e-12, so the closed form must be evaluated without
    // iteration or sampling.
    for (const Case& c : cases)
        EXPECT_NEAR(GmmProbe::klDivergence(c.m0, c.S0, c.m1, c.S1), c.expected, 1e-12) << c.what;
}

TEST(CyGmm, DistanceFromItselfIsZeroAndFromEmptyTheNoMatchValue)
{
    const CyGmm gmm = twoComponents();
    // A model compared with itself gives exactly zero, not merely a small value.
    EXPECT_EQ(gmm.distance(gmm), 0.0);

    gxtest::LogCapture log;
    // When either side has no components, the fixed no-match value is returned in both argument
    // orders and a message is logged.
    EXPECT_EQ(gmm.distance(CyGmm()), 709.78271115);
    EXPECT_EQ(CyGmm().distance(gmm), 709.78271115);
    EXPECT_TRUE(log.contains("CyGmm::distance cannot be comuted if the GMM is empty..."));
}

TEST(CyGmm, DistanceOfSingleGaussiansIsTheirDivergence)
{
    const CyGmm a = gxtest::makeGmm("a", mat({{0, 0}}), {mat({{1, 0}, {0, 1}})}, mat({{1}}), xy);
    const CyGmm b = gxtest::makeGmm("b", mat({{1, 2}}), {mat({{2, 1}, {1, 2}})}, mat({{1}}), xy);
    // With one component of weight 1 on each side, the distance equals the 2-D KL divergence
    // above: 0.5 (4/3 + 2 - 2 + ln 3).
    EXPECT_NEAR(a.distance(b), 0.5 * (4.0 / 3 + std::log(3.0)), 1e-12);
    EXPECT_GT(twoComponents().distance(a), 0);
}

TEST(CyGmm, DistanceThatIsNotFiniteIsTheNoMatchValue)
{
    const CyGmm a = gxtest::makeGmm("a", mat({{0, 0}}), {mat({{1, 0}, {0, 1}})}, mat({{1}}), xy);
    // The covariance [[1, 1], [1, 1]] has determinant zero, so the divergence is not finite and
    // both directions fall back to the no-match value.
    const CyGmm flat = gxtest::makeGmm("b", mat({{1, 2}}), {mat({{1, 1}, {1, 1}})}, mat({{1}}), xy);
    EXPECT_EQ(a.distance(flat), 709.78271115);
    EXPECT_EQ(flat.distance(a), 709.78271115);
}

TEST(CyGmm, WeightRowOfADivergenceMatrix)
{
    // Entry i of the returned row is sum_j w_j exp(-D(i, j)): row 0 gives 0.25 e^0 + 0.75 e^-1,
    // and row 1 gives 0.25 e^-2 + 0.75 e^0.
    const cv::Mat D = mat({{0, 1}, {2, 0}});
    const cv::Mat row = GmmProbe::weight(D, mat({{0.25, 0.75}}));
    ASSERT_EQ(row.rows, 1);
    ASSERT_EQ(row.cols, 2);
    EXPECT_NEAR(row.at<double>(0), 0.25 + 0.75 * std::exp(-1.0), 1e-15);
    EXPECT_NEAR(row.at<double>(1), 0.25 * std::exp(-2.0) + 0.75, 1e-15);
}

TEST(CyGmm, PdfMatchesTheGaussianDensity)
{
    const CyGmm gmm = twoComponents();
    cv::RNG rng(3);
    cv::Mat X(50, 2, CV_64F);
    // Fifty events uniform on [0, 4) in each dimension surround both means, (1, 2) and (3, 1).
    rng.fill(X, cv::RNG::UNIFORM, 0, 4);

    const cv::Mat pdfs = gmm.pdfs(X);
    ASSERT_EQ(pdfs.rows, 50);
    ASSERT_EQ(pdfs.cols, 2);
    for (int k = 0; k < 2; ++k) {
        const cv::Mat pdf = gmm.pdf(X, k);
        ASSERT_EQ(pdf.rows, 50);
        ASSERT_EQ(pdf.cols, 1);
        for (int i = 0; i < X.rows; ++i) {
            const double expected = gaussianDensity(X.row(i), gmm.means().row(k), gmm.covs()[size_t(k)]);
            // The tolerance is 1e-12 in absolute terms for small densities and 1e-12 relative for
            // densities above 1.
            EXPECT_NEAR(pdf.at<double>(i), expected, 1e-12 * std::max(1.0, expected));
            // Column k of pdfs must be bit-identical to pdf for component k.
            EXPECT_EQ(pdfs.at<double>(i, k), pdf.at<double>(i));
        }
    }

    // Single-precision events give the same densities.
    cv::Mat X32;
    // The values are rounded to float and then widened back, so both inputs hold the same numbers
    // and only the element type differs.
    X.convertTo(X32, CV_32F);
    cv::Mat X64;
    X32.convertTo(X64, CV_64F);
    EXPECT_LE(cv::norm(gmm.pdf(X32, 0), gmm.pdf(X64, 0), cv::NORM_INF), 1e-15);
}

TEST(CyGmm, PdfRefusesOtherDimensionsAndUnknownComponents)
{
    const CyGmm gmm = twoComponents();
    gxtest::LogCapture log;
    // Three columns against a two-dimensional model gives an empty result rather than a computed
    // density; component indices 2 and -1 lie outside the two components.
    EXPECT_TRUE(gmm.pdf(cv::Mat::zeros(3, 3, CV_64F), 0).empty());
    EXPECT_TRUE(gmm.pdfs(cv::Mat::zeros(3, 3, CV_64F)).empty());
    EXPECT_TRUE(gmm.pdf(cv::Mat::zeros(3, 2, CV_64F), 2).empty());
    EXPECT_TRUE(gmm.pdf(cv::Mat::zeros(3, 2, CV_64F), -1).empty());
}

TEST(CyGmm, PdfWarnsAboutASingularCovariance)
{
    const CyGmm flat = gxtest::makeGmm("flat", mat({{1, 1}}), {mat({{1, 1}, {1, 1}})}, mat({{1}}), xy);
    gxtest::LogCapture log;
    // The returned density is not used; only the warning about the zero determinant is checked.
    flat.pdf(mat({{1, 1}}), 0);
    EXPECT_TRUE(log.contains("[GMM] Determinant is zero for cov matrix of component  0"));
    EXPECT_TRUE(flat.isSingular());
    EXPECT_FALSE(twoComponents().isSingular());
}

TEST(CyGmm, FromDataWithTooFewEventsIsNull)
{
    gxtest::LogCapture log;
    // Two events cannot fit three components, so no model is returned and the refusal is logged.
    const auto gmm =
        CyGmm::fromData(cv::Mat::zeros(2, 2, CV_64F), cv::TermCriteria(), xy, {"a", "b", "c"}, 3, 2);
    EXPECT_EQ(gmm, nullptr);
    EXPECT_TRUE(log.contains("[GMM::fromData]  2  events to fit  3  guassian components. return empty gmm"));
}

namespace {

// With the 4000 events drawn below, the weights give 2000, 1200 and 800 events per component.
const double trueWeights[] = {0.5, 0.3, 0.2};

// Events of three well-separated Gaussians (sd 0.15) with weights 0.5, 0.3 and 0.2.
cv::Mat threeGaussians(const cv::Mat& means)
{
    cv::RNG rng(11);
    cv::Mat data;
    for (int k = 0; k < 3; ++k)
        data.push_back(gxtest::gaussianEvents(int(4000 * trueWeights[k]), means.row(k), 0.15, rng));
    return data;
}

// Every true component has one fitted component within sampling error (at least 800 events of
// sd 0.15: means are off by about 0.005, weights by about 0.01).
void expectRecovered(const CyGmm& gmm, const cv::Mat& means)
{
    ASSERT_EQ(gmm.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The fitted components come out in no fixed order, so each true component is paired with
        // the fitted mean nearest in Euclidean distance.
        int closest = 0;
        for (int j = 1; j < 3; ++j)
            if (cv::norm(gmm.means().row(j) - means.row(k)) <
                cv::norm(gmm.means().row(closest) - means.row(k)))
                closest = j;
        EXPECT_LT(cv::norm(gmm.means().row(closest) - means.row(k)), 0.03) << "component " << k;
        EXPECT_NEAR(gmm.weight(closest), trueWeights[k], 0.02) << "component " << k;
        const cv::Mat cov = gmm.covs()[size_t(closest)];
        // 0.0225 is the true variance 0.15^2 in each dimension.
        EXPECT_NEAR(cov.at<double>(0, 0), 0.0225, 0.004);
        EXPECT_NEAR(cov.at<double>(1, 1), 0.0225, 0.004);
    }
}

} // namespace

TEST(CyGmm, FittingRecoversWellSeparatedGaussians)
{
    const cv::Mat means = mat({{1, 1}, {3.5, 1.2}, {2, 3.5}});
    const cv::Mat data = threeGaussians(means);
    // The fit stops after 250 iterations or once the change falls below 1e-5, whichever comes
    // first.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 250, 0.00001);

    // A start from random events can end in a local optimum (two starts in one cluster; about one
    // fit in seven here), so the best of several fits by likelihood is judged, as a user would.
    std::shared_ptr<CyGmm> best;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto gmm = CyGmm::fromData(data, criteria, xy, {"a", "b", "c"}, 3, 2);
        ASSERT_NE(gmm, nullptr);
        // Only the fit with the highest log-likelihood is kept for the checks below.
        if (!best || gmm->logL() > best->logL())
            best = gmm;
    }
    EXPECT_EQ(best->gmmNames(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(best->dimNames(), xy);
    EXPECT_EQ(best->numDims(), 2);
    ASSERT_EQ(best->maxVals().size(), cv::Size(2, 1));
    // After fitting, every entry of the 1x2 maxVals row is 4.5.
    EXPECT_EQ(cv::countNonZero(best->maxVals() != 4.5), 0);
    expectRecovered(*best, means);

    // logL is the log-likelihood of the events under the fitted mixture.
    cv::Mat mixture = best->pdfs(data) * best->weights().t();
    cv::log(mixture, mixture);
    // The tolerance is relative (1e-6 of |logL|), because a sum over 4000 events is large in
    // magnitude.
    EXPECT_NEAR(best->logL(), cv::sum(mixture)[0], 1e-6 * std::abs(best->logL()));
}

TEST(CyGmm, KMeansStartRecoversWellSeparatedGaussians)
{
    const cv::Mat means = mat({{1, 1}, {3.5, 1.2}, {2, 3.5}});
    // This overload takes no criteria and no component names; the components are named "gmm-k",
    // and logL stays 0 on this path.
    const auto gmm = CyGmm::fromData(threeGaussians(means), xy, 3, 2);
    ASSERT_NE(gmm, nullptr);
    EXPECT_EQ(gmm->gmmNames(), QStringList({"gmm-0", "gmm-1", "gmm-2"}));
    EXPECT_EQ(gmm->logL(), 0);
    expectRecovered(*gmm, means);
}

TEST(CyGmm, GivenInitialMeansStartTheFit)
{
    // Three clusters; whatever order the initial means come in, the fitted components keep it,
    // which a k-means start (OpenCV's trainE without starting covariances) would not.
    const cv::Mat centres = mat({{1, 1}, {3, 1}, {2, 3}});
    cv::RNG rng(5);
    cv::Mat data;
    for (int k = 0; k < 3; ++k)
        data.push_back(gxtest::gaussianEvents(500, centres.row(k), 0.2, rng));

    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}) {
        cv::Mat means0(3, 2, CV_64F);
        for (int k = 0; k < 3; ++k)
            means0.row(k) = centres.row(order[size_t(k)]) + 0.3;
        // The number of rows of means0 sets the number of components, and row k is the start of
        // component k.
        const auto gmm = CyGmm::fromData(data, xy, means0, 2);
        ASSERT_NE(gmm, nullptr);
        EXPECT_EQ(gmm->gmmNames(), QStringList({"gmm-0", "gmm-1", "gmm-2"}));
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(cv::norm(gmm->means().row(k) - centres.row(order[size_t(k)])), 0.05);
    }
}

TEST(CyGmm, KMeansStartFitsAndNamesTheComponents)
{
    cv::RNG rng(9);
    cv::Mat data = gxtest::gaussianEvents(300, mat({{1, 1}}), 0.2, rng);
    data.push_back(gxtest::gaussianEvents(300, mat({{3, 3}}), 0.2, rng));
    const auto gmm = CyGmm::fromData(data, xy, 2, 2);
    ASSERT_NE(gmm, nullptr);
    EXPECT_EQ(gmm->gmmNames(), QStringList({"gmm-0", "gmm-1"}));
    // The fitted weights sum to one within 1e-12.
    EXPECT_NEAR(gmm->sumWeights(), 1.0, 1e-12);
    // Which component lands on the cluster at x = 1 is not fixed, so the smaller of the two first
    // coordinates is compared.
    EXPECT_NEAR(std::min(gmm->means().at<double>(0, 0), gmm->means().at<double>(1, 0)), 1.0, 0.05);
    EXPECT_EQ(gmm->logL(), 0);

    gxtest::LogCapture log;
    // A single event for two components gives no model.
    EXPECT_EQ(CyGmm::fromData(data.rowRange(0, 1), xy, 2, 2), nullptr);
}

TEST(CyGmm, WeightOutsideTheComponentsWarnsAndIsZero)
{
    const CyGmm gmm = twoComponents();
    EXPECT_EQ(gmm.weight(1), 0.75);
    gxtest::LogCapture log;
    // An index outside [0, size) returns 0 and logs the index, for both -1 and 2.
    EXPECT_EQ(gmm.weight(-1), 0);
    EXPECT_TRUE(log.contains("index out of bounds in CyGmm::weight:  -1"));
    EXPECT_EQ(gmm.weight(2), 0);
    EXPECT_EQ(gmm.sumWeights(), 1.0);
    // An empty model sums to zero.
    EXPECT_EQ(CyGmm().sumWeights(), 0);
}

TEST(CyGmm, MapDimIndex)
{
    struct Case
    {
        QStringList dims;
        QString name;
        int expected;
    };
    // A match ignores case and spaces: "ssc-a" finds "SSC-A" and "FSC A" finds "fsca". A hyphen is
    // not equated with a space, so "FSC A" does not find "fsc-a"; an unknown name gives -1.
    const Case cases[] = {
        {{"FSC-A", "SSC-A"}, "SSC-A", 1}, {{"FSC-A", "SSC-A"}, "ssc-a", 1}, {{"fsca", "ssca"}, "FSC A", 0},
        {{"fsc-a"}, "FSC A", -1},         {{"FSC A"}, "FSC A", 0},          {{"CD34"}, "CD19", -1},
    };
    for (const Case& c : cases) {
        CyGmm gmm;
        gmm.setDimNames(c.dims);
        EXPECT_EQ(gmm.mapDimIndex(c.name), c.expected) << c.name.toStdString();
    }
}

TEST(CyGmm, FilterDimsReducesAndReorders)
{
    CyGmm gmm = gxtest::makeGmm(
        "p", mat({{1, 2, 3}, {4, 5, 6}}),
        {mat({{1, 0.1, 0.2}, {0.1, 2, 0.3}, {0.2, 0.3, 3}}), mat({{4, 0, 0}, {0, 5, 0}, {0, 0, 6}})},
        mat({{0.5, 0.5}}), {"A", "B", "C"});
    // maxVals holds one value per dimension, in the same column order as the means.
    gmm.setMaxVals(mat({{4.5, 3, 2}}));

    // "c" maps to "C" regardless of case, the result follows the order of the given list, and the
    // given spelling becomes the new dimension name.
    ASSERT_TRUE(gmm.filterDims({"c", "A"}));
    EXPECT_EQ(gmm.dimNames(), QStringList({"c", "A"}));
    EXPECT_EQ(cv::norm(gmm.means(), mat({{3, 1}, {6, 4}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm.maxVals(), mat({{2, 4.5}}), cv::NORM_INF), 0);
    // The rows and columns are taken in the order {2, 0}, giving [[S22, S20], [S02, S00]] = [[3,
    // 0.2], [0.2, 1]].
    EXPECT_EQ(cv::norm(gmm.covs()[0], mat({{3, 0.2}, {0.2, 1}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm.covs()[1], mat({{6, 0}, {0, 4}}), cv::NORM_INF), 0);
}

TEST(CyGmm, FilterDimsFailsWithoutChangeOnAnUnknownName)
{
    CyGmm gmm = twoComponents();
    gmm.setDimNames({"A", "B"});
    const CyGmm before = gmm.copy();
    gxtest::LogCapture log;
    // One unmappable name fails the whole call, which logs that name and leaves every field
    // unchanged.
    EXPECT_FALSE(gmm.filterDims({"B", "X", "A"}));
    EXPECT_TRUE(log.contains("could not map X to the GMM"));
    EXPECT_EQ(gmm, before);
}

TEST(CyGmm, FilterDimsWithAListOfTheSameLength)
{
    // Names that cannot be mapped: taken to match already, nothing changes.
    CyGmm gmm = twoComponents();
    const CyGmm before = gmm.copy();
    // Equality includes dimension names, so this also confirms that the unmapped names did not
    // replace FSC-A and SSC-A.
    EXPECT_TRUE(gmm.filterDims({"CD19", "CD34"}));
    EXPECT_EQ(gmm, before);
    EXPECT_TRUE(gmm.filterDims(xy));
    EXPECT_EQ(gmm, before);

    // The same channels in another order are reordered rather than silently mismatched.
    EXPECT_TRUE(gmm.filterDims({"SSC-A", "FSC-A"}));
    EXPECT_EQ(gmm.dimNames(), QStringList({"SSC-A", "FSC-A"}));
    // The two mean columns are swapped: (1, 2) becomes (2, 1) and (3, 1) becomes (1, 3).
    EXPECT_EQ(cv::norm(gmm.means(), mat({{2, 1}, {1, 3}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm.covs()[0], mat({{0.1, 0.05}, {0.05, 0.2}}), cv::NORM_INF), 0);
}

TEST(CyGmm, FilterCovPicksRowsAndColumns)
{
    const cv::Mat cov = mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // filterCov keeps the rows and columns in the given order: {2, 0} gives [[9, 7], [3, 1]], and
    // {1} gives the single entry 5.
    EXPECT_EQ(cv::norm(CyGmm::filterCov(cov, {2, 0}), mat({{9, 7}, {3, 1}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(CyGmm::filterCov(cov, {1}), mat({{5}}), cv::NORM_INF), 0);
}

TEST(CyGmm, AppendMergesComponents)
{
    CyGmm gmm = twoComponents();
    gmm.setNumEvents(100);
    gmm.setLogL(-10);
    CyGmm other = gxtest::makeGmm("blast", mat({{5, 5}}), {mat({{1, 0}, {0, 1}})}, mat({{0.8}}), xy);
    other.setNumEvents(50);
    other.setLogL(-4);

    // The other model's weight is multiplied by the factor (0.8 x 0.5 = 0.4) while this model's
    // weights stay as they are, so the result sums to 1.4. Event counts and log-likelihoods add,
    // and repeated component names are kept.
    gmm.append(other, 0.5);
    EXPECT_EQ(gmm.size(), 3);
    EXPECT_EQ(gmm.gmmNames(), QStringList({"blast.0", "blast.1", "blast.0"}));
    EXPECT_EQ(gmm.covs().size(), 3u);
    EXPECT_EQ(cv::norm(gmm.means(), mat({{1, 2}, {3, 1}, {5, 5}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm.weights(), mat({{0.25, 0.75, 0.4}}), cv::NORM_INF), 0);
    EXPECT_EQ(gmm.numEvents(), 150);
    EXPECT_EQ(gmm.logL(), -14);
    EXPECT_EQ(gmm.maxVals().cols, 2);
    // The merged copy does not share the other's matrices.
    other.means().at<double>(0, 0) = 7;
    // The means were copied into this model, so the change to other does not show here.
    EXPECT_EQ(gmm.means().at<double>(2, 0), 5);
}

TEST(CyGmm, AppendIntoAnEmptyModelCopiesWithoutTheFactor)
{
    CyGmm gmm;
    const CyGmm other = twoComponents();
    // Into an empty model the other is copied whole, name included, and the factor 0.1 is not
    // applied.
    gmm.append(other, 0.1);
    EXPECT_EQ(gmm, other);
    EXPECT_EQ(gmm.name(), "blast");
    EXPECT_EQ(cv::norm(gmm.weights(), mat({{0.25, 0.75}}), cv::NORM_INF), 0);
}

TEST(CyGmm, AppendRefusesOtherDimensions)
{
    CyGmm gmm = twoComponents();
    const CyGmm before = gmm.copy();
    const CyGmm other =
        gxtest::makeGmm("x", mat({{5, 5}}), {mat({{1, 0}, {0, 1}})}, mat({{1}}), {"FSC-A", "CD19"});
    gxtest::LogCapture log;
    // Dimension names that cannot all be matched refuse the merge, log the reason and leave the
    // model unchanged.
    gmm.append(other, 1);
    EXPECT_TRUE(log.contains("cannot merge gmms if the dim names are different"));
    EXPECT_EQ(gmm, before);
}

TEST(CyGmm, AppendTakesTheOtherColumnsInThisOrder)
{
    CyGmm gmm = twoComponents();
    const CyGmm other =
        gxtest::makeGmm("x", mat({{5, 6, 7}}), {mat({{1, 0.1, 0}, {0.1, 2, 0.2}, {0, 0.2, 3}})}, mat({{1}}),
                        {"SSC-A", "CD19", "FSC-A"});
    // The other model's dimensions are reordered to this model's FSC-A, SSC-A: its mean (5, 6, 7)
    // becomes (7, 5), its covariance keeps rows and columns {2, 0}, and CD19 is dropped.
    gmm.append(other, 1);
    ASSERT_EQ(gmm.size(), 3);
    EXPECT_EQ(cv::norm(gmm.means().row(2), mat({{7, 5}}), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm.covs()[2], mat({{3, 0}, {0, 1}}), cv::NORM_INF), 0);
}

TEST(CyGmm, RemoveDropsAComponentAndRenormalises)
{
    CyGmm gmm = gxtest::makeGmm(
        "p", mat({{1, 1}, {2, 2}, {3, 3}}),
        {cv::Mat::eye(2, 2, CV_64F), cv::Mat::eye(2, 2, CV_64F) * 2, cv::Mat::eye(2, 2, CV_64F) * 3},
        mat({{0.2, 0.3, 0.5}}), xy);
    // Removing the middle component leaves weights 0.2 and 0.5, each divided by their sum 0.7; the
    // component names keep their original suffixes.
    gmm.remove(1);
    EXPECT_EQ(gmm.gmmNames(), QStringList({"p.0", "p.2"}));
    EXPECT_EQ(cv::norm(gmm.means(), mat({{1, 1}, {3, 3}}), cv::NORM_INF), 0);
    EXPECT_EQ(gmm.covs()[1].at<double>(0, 0), 3);
    EXPECT_NEAR(gmm.weight(0), 0.2 / 0.7, 1e-15);
    EXPECT_NEAR(gmm.weight(1), 0.5 / 0.7, 1e-15);

    gxtest::LogCapture log;
    // Index 5 is out of range, so nothing is removed.
    gmm.remove(5);
    EXPECT_EQ(gmm.size(), 2);

    CyGmm single = gxtest::makeGmm("s", mat({{1, 1}}), {cv::Mat::eye(2, 2, CV_64F)}, mat({{0.4}}), xy);
    // Removing the only component empties the means, weights and covariances together.
    single.remove(0);
    EXPECT_TRUE(single.isEmpty());
    EXPECT_TRUE(single.weights().empty());
    EXPECT_TRUE(single.covs().empty());
}

TEST(CyGmm, TransformAndTranslate)
{
    CyGmm gmm = twoComponents();
    const cv::Mat A = mat({{0, 1}, {2, 0}});
    // With A = [[0, 1], [2, 0]] and t = (1, -1), the mean (1, 2) becomes (2, 2) + t = (3, 1). A S
    // A^T of [[0.2, 0.05], [0.05, 0.1]] gives [[0.1, 0.1], [0.1, 0.8]].
    gmm.transform(A, mat({{1, -1}}));
    // m -> A m + t
    EXPECT_EQ(cv::norm(gmm.means(), mat({{3, 1}, {2, 5}}), cv::NORM_INF), 0);
    // S -> A S A^T
    EXPECT_LT(cv::norm(gmm.covs()[0], mat({{0.1, 0.1}, {0.1, 0.8}}), cv::NORM_INF), 1e-15);
    EXPECT_LT(cv::norm(gmm.covs()[1], mat({{0.4, 0}, {0, 1.2}}), cv::NORM_INF), 1e-15);

    // An empty translation adds nothing, and the identity keeps the means exactly.
    gmm.transform(cv::Mat::eye(2, 2, CV_64F), cv::Mat());
    EXPECT_EQ(cv::norm(gmm.means(), mat({{3, 1}, {2, 5}}), cv::NORM_INF), 0);

    // translate adds the row to every mean: (3, 1) + (-1, 0.5) = (2, 1.5).
    gmm.translate(mat({{-1, 0.5}}));
    EXPECT_EQ(cv::norm(gmm.means(), mat({{2, 1.5}, {1, 5.5}}), cv::NORM_INF), 0);

    // A transform of the wrong size changes nothing.
    gxtest::LogCapture log;
    const CyGmm before = gmm.copy();
    // Neither the 3x3 transform nor the three-value translation matches two dimensions, so both
    // calls are refused.
    gmm.transform(cv::Mat::eye(3, 3, CV_64F), cv::Mat());
    gmm.translate(mat({{1, 2, 3}}));
    EXPECT_EQ(gmm, before);
}

TEST(CyGmm, ToStringListsMeansAndWeights)
{
    const CyGmm gmm =
        gxtest::makeGmm("p", mat({{1, 2.5}, {0.1234567, 3}}),
                        {cv::Mat::eye(2, 2, CV_64F), cv::Mat::eye(2, 2, CV_64F)}, mat({{0.25, 0.75}}), xy);
    // Each mean row is printed with a trailing space and a newline, then a blank line, then the
    // weights. 0.1234567 prints as 0.123457, the six significant digits of a default stream.
    EXPECT_EQ(gmm.toString(), "means: 1 2.5 \n0.123457 3 \n\nweights: 0.25 0.75 ");
}

TEST(CyGmm, ToGmmGroupSplitsTheComponents)
{
    // Each component becomes a single-component model named after that component. The model keeps
    // its weight (0.75 here, not renormalised to 1) and takes its position as label index.
    const CyGmmGroup group = twoComponents().toGmmGroup();
    ASSERT_EQ(group.size(), 2);
    EXPECT_EQ(group.groupNames(), QStringList({"blast.0", "blast.1"}));
    const auto second = group.groups()[1];
    EXPECT_EQ(second->gmmNames(), QStringList({"blast.1"}));
    EXPECT_EQ(second->dimNames(), xy);
    EXPECT_EQ(second->weight(0), 0.75);
    EXPECT_EQ(cv::norm(second->means(), mat({{3, 1}}), cv::NORM_INF), 0);
    EXPECT_EQ(second->labelIndex(), 1);
}

TEST(CyGmm, EllipseOfAComponent)
{
    CyGmm gmm = gxtest::makeGmm("p", mat({{2.25, 0.9}, {1, 1}}),
                                {mat({{4, 0}, {0, 1}}), mat({{1, 0}, {0, 1}})}, mat({{0.2, 0.8}}), xy);
    // The point selects which dimensions form x and y. Alpha is the component weight over the
    // largest weight: 0.2 / 0.8 = 0.25.
    const CyEllipse e = gmm.ellipse(QPoint(0, 1), 0);
    EXPECT_DOUBLE_EQ(e.center().x(), 0.5);
    EXPECT_DOUBLE_EQ(e.center().y(), 0.8);
    EXPECT_DOUBLE_EQ(e.axis().width(), 2);
    EXPECT_DOUBLE_EQ(e.axis().height(), 1);
    EXPECT_NEAR(e.angle(), 0, 1e-15);
    EXPECT_DOUBLE_EQ(e.alpha(), 0.25);

    // Swapped axes turn the ellipse by a right angle; without maxVals the range is 4.5.
    gmm.setMaxVals(cv::Mat());
    // With no maxVals each centre coordinate is the mean divided by 4.5: 0.9 / 4.5 = 0.2 and 2.25
    // / 4.5 = 0.5.
    const CyEllipse turned = gmm.ellipse(QPoint(1, 0), 0);
    EXPECT_DOUBLE_EQ(turned.center().x(), 0.2);
    EXPECT_DOUBLE_EQ(turned.center().y(), 0.5);
    EXPECT_DOUBLE_EQ(turned.axis().width(), 2);
    EXPECT_NEAR(std::abs(turned.angle()), CV_PI / 2, 1e-12);

    EXPECT_EQ(gmm.ellipses(QPoint(0, 1)).size(), 2u);
    // The component with the largest weight has alpha 1.0.
    EXPECT_DOUBLE_EQ(gmm.ellipses(QPoint(0, 1))[1].alpha(), 1.0);
}

TEST(CyGmm, CopyIsDeepAndEqualityIgnoresCovariancesAndNames)
{
    const CyGmm gmm = twoComponents();
    CyGmm shallow = gmm;
    // copy() gives the model its own matrices, so editing deep does not alter gmm.
    CyGmm deep = gmm.copy();
    EXPECT_EQ(deep, gmm);
    deep.means().at<double>(0, 0) = 9;
    EXPECT_NE(deep, gmm);
    EXPECT_EQ(shallow, gmm);

    CyGmm renamed = gmm.copy();
    renamed.setName("other");
    renamed.setNumEvents(12);
    renamed.covs()[0].at<double>(0, 0) = 5;
    // Equality ignores the name, the event count and the covariances, but a change of dimension
    // names makes the models differ.
    EXPECT_EQ(renamed, gmm);
    renamed.setDimNames({"A", "B"});
    EXPECT_NE(renamed, gmm);
}

TEST(CyGmm, FromEmTakesTheTrainedParameters)
{
    cv::RNG rng(4);
    cv::Mat data = gxtest::gaussianEvents(200, mat({{1, 1}}), 0.2, rng);
    data.push_back(gxtest::gaussianEvents(200, mat({{3, 2}}), 0.2, rng));
    cv::Ptr<cv::ml::EM> em = cv::ml::EM::create();
    em->setClustersNumber(2);
    // 2 is cv::ml::EM::COV_MAT_GENERIC, a full covariance matrix per component.
    em->setCovarianceMatrixType(2);
    ASSERT_TRUE(em->trainEM(data));

    const auto gmm = CyGmm::fromEM(em);
    ASSERT_NE(gmm, nullptr);
    EXPECT_TRUE(gmm->isEmpty());
    // Means, weights and covariances are taken from the trained EM model unchanged, and the label
    // index stays at its default of 255.
    EXPECT_EQ(cv::norm(gmm->means(), em->getMeans(), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(gmm->weights(), em->getWeights(), cv::NORM_INF), 0);
    std::vector<cv::Mat> covs;
    em->getCovs(covs);
    ASSERT_EQ(gmm->covs().size(), 2u);
    EXPECT_EQ(cv::norm(gmm->covs()[1], covs[1], cv::NORM_INF), 0);
    EXPECT_EQ(gmm->labelIndex(), 255);
}
