#include "models/CyGroupLabeller.h"
#include "models/CyPdfGroupManager.h"
#include "support/ModelTestUtils.h"
#include "support/TestSupport.h"

using namespace cyt;
using gxtest::mat;

namespace {

// A random covariance A A^T + 0.05 I, positive definite.
cv::Mat randomCov(int d, double scale, cv::RNG& rng)
{
    cv::Mat a(d, d, CV_64F);
    rng.fill(a, cv::RNG::NORMAL, 0, scale);
    return a * a.t() + cv::Mat::eye(d, d, CV_64F) * 0.05 * scale;
}

QStringList dimNames(int d)
{
    QStringList names;
    for (int j = 0; j < d; ++j)
        names << "d" + QString::number(j);
    return names;
}

// populations models of components components each, means spread over [0, 4].
CyGmmGroup randomGroup(int d, int populations, int components, cv::RNG& rng)
{
    CyGmmGroup group;
    for (int p = 0; p < populations; ++p) {
        cv::Mat means(components, d, CV_64F);
        rng.fill(means, cv::RNG::UNIFORM, 0, 4);
        std::vector<cv::Mat> covs;
        for (int k = 0; k < components; ++k)
            covs.push_back(randomCov(d, 0.3, rng));
        cv::Mat weights(1, components, CV_64F);
        rng.fill(weights, cv::RNG::UNIFORM, 0.05, 0.5);
        group.append(gxtest::makeGmm("p" + QString::number(p), means, covs, weights, dimNames(d)));
    }
    return group;
}

std::vector<uint8_t> labelsOf(const cv::Mat& labels)
{
    return std::vector<uint8_t>(labels.begin<uint8_t>(), labels.end<uint8_t>());
}

struct Case
{
    int dims;
    int populations;
    int components;
    int events;
};

} // namespace

// The blocked single-precision labels agree with the labels from densities in double: the
// unrolled kernels, the generic one (more than 16 dimensions) and a last partial block.
TEST(CyGroupLabeller, AgreesWithTheDensitiesInDouble)
{
    const Case cases[] = {{2, 3, 2, 1001}, {10, 6, 13, 4099}, {5, 4, 1, 37}, {17, 3, 3, 517}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims << " dimensions");
        cv::RNG rng(uint64_t(7 + c.dims));
        const CyGmmGroup group = randomGroup(c.dims, c.populations, c.components, rng);
        // Events around and between the components, some far outside.
        cv::Mat X(c.events, c.dims, CV_32F);
        rng.fill(X, cv::RNG::UNIFORM, -1, 5);
        X.row(0).setTo(300);
        cv::Mat X64;
        X.convertTo(X64, CV_64F);

        const cv::Mat expected = CyPdfGroupManager(group.pdfs(X64), group).calcLabels();
        const cv::Mat labels = CyGroupLabeller(group).labels(X);
        ASSERT_EQ(labels.rows, X.rows);
        ASSERT_EQ(labels.type(), CV_8U);
        // Only events whose two best scores are equal to float rounding may differ.
        EXPECT_LE(cv::countNonZero(labels != expected), c.events / 1000);
        EXPECT_EQ(labels.at<uint8_t>(0), expected.at<uint8_t>(0));
        EXPECT_EQ(labelsOf(CyGroupLabeller(group).labels(X64)), labelsOf(labels));
    }
}

TEST(CyGroupLabeller, FarEventsTiesAndEmptyModels)
{
    const QStringList xy = {"FSC-A", "SSC-A"};
    CyGmmGroup group;
    group.append(gxtest::isotropic("first", mat({{1, 1}}), 0.3, 0.5, xy));
    group.append(CyGmm());
    group.append(gxtest::isotropic("second", mat({{1, 1}}), 0.3, 0.5, xy));
    group.append(gxtest::isotropic("third", mat({{3, 3}}), 0.3, 0.5, xy));
    // Every density underflows below DBL_MIN far away; the equal first and second give the first.
    const cv::Mat X = mat({{1, 1}, {400, 400}, {3, 3}, {-300, 2}, {2.9, 3.2}});
    EXPECT_EQ(labelsOf(CyGroupLabeller(group).labels(X)), std::vector<uint8_t>({0, 255, 3, 255, 3}));
    // 20 sigma away the density is tiny but still above DBL_MIN: the event keeps its population.
    EXPECT_EQ(labelsOf(CyGroupLabeller(group).labels(mat({{1, -5}}))), std::vector<uint8_t>({0}));
}

TEST(CyGroupLabeller, UnusableInputGivesNoLabels)
{
    const QStringList xy = {"FSC-A", "SSC-A"};
    CyGmmGroup group;
    group.append(gxtest::isotropic("intact", mat({{1, 1}}), 0.3, 0.5, xy));
    EXPECT_TRUE(CyGroupLabeller(group).labels(mat({{1, 1, 1}})).empty());
    EXPECT_TRUE(CyGroupLabeller(CyGmmGroup()).labels(mat({{1, 1}})).empty());
    EXPECT_EQ(CyGroupLabeller(group).labels(cv::Mat(0, 2, CV_32F)).rows, 0);

    // A covariance that is not positive definite has no density: its population explains nothing.
    CyGmmGroup singular;
    singular.append(gxtest::makeGmm("flat", mat({{1, 1}}), {mat({{1, 1}, {1, 1}})},
                                    cv::Mat(1, 1, CV_64F, cv::Scalar(1.0)), xy));
    singular.append(gxtest::isotropic("round", mat({{3, 3}}), 0.3, 0.5, xy));
    gxtest::LogCapture log;
    const CyGroupLabeller labeller(singular);
    EXPECT_TRUE(log.contains("not positive definite"));
    EXPECT_EQ(labeller.numComponents(), 1);
    EXPECT_EQ(labelsOf(labeller.labels(mat({{1, 1}, {3, 3}}))), std::vector<uint8_t>({1, 1}));
}
