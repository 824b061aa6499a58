/*
 * Tests the CyCv helpers. Matrices are stored in PNG files, one pixel per element, and must read
 * back bit for bit, with optional byte swapping and text chunks. A failed write must leave an
 * existing file unchanged. Other checks cover matrix info text, BGR-to-QImage conversion,
 * linspace, column merging and normalisation, and seeded sampling that repeats regardless of the
 * global OpenCV generator. The CvTest fixture gives file-writing tests their own temporary
 * directory.
 */
#include "services/CyCv.h"
#include "support/TestSupport.h"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

using namespace cyt;

namespace {

// Byte equality needs the same type and size and continuous storage on both sides. A
// non-continuous view never matches until it is cloned.
bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    return a.type() == b.type() && a.size() == b.size() && a.isContinuous() && b.isContinuous() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// Holds both signs of zero, NaN, both infinities, a denormal and large and small values, so a
// bit-exact round trip has edge values to lose.
cv::Mat floatSample()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    cv::Mat mat = (cv::Mat_<float>(7, 2) << 0.0f, -0.0f, 1.5f, -2.25f, nan, -inf, inf, tiny, 4.5f, 1e-30f,
                   -123456.789f, 3.14159265f, 262144.0f, -1.0f);
    return mat;
}

cv::Mat intSample()
{
    return (cv::Mat_<int>(5, 3) << 0, -1, 1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
            65535, -65536, 255, 256, 16777216, -16777216, 0x00ffffff, 42, -42, 0x7f000000);
}

class CvTest : public ::testing::Test
{
protected:
    gxtest::TempEnv mEnv;
};

} // namespace

TEST_F(CvTest, PngRoundTripIsBitExact)
{
    const struct
    {
        const char* label;
        cv::Mat mat;
    } cases[] = {
        {"float with NaN, infinities, negative zero and denormals", floatSample()},
        {"integer with negatives and extremes", intSample()},
        {"one row", (cv::Mat_<float>(1, 4) << 1.0f, 2.0f, 3.0f, 4.0f)},
        {"one column", (cv::Mat_<int>(4, 1) << -1, 0, 1, 2)},
        {"not continuous", floatSample()(cv::Rect(1, 1, 1, 5))},
    };
    for (const auto& c : cases) {
        const QString path = mEnv.filePath("mat.png");
        ASSERT_TRUE(CyCv::mat2Png(c.mat, path)) << c.label;

        // The image is the transposed matrix: one pixel per element.
        const QImage image(path);
        EXPECT_EQ(image.width(), c.mat.rows) << c.label;
        EXPECT_EQ(image.height(), c.mat.cols) << c.label;

        const cv::Mat restored = CyCv::png2Mat(path, c.mat.type(), false);
        // The clone makes the expected matrix continuous, so sameBytes can compare it with the
        // restored one.
        EXPECT_TRUE(sameBytes(restored, c.mat.clone())) << c.label;
    }
}

TEST_F(CvTest, PngSwapExchangesFirstAndThirdByte)
{
    const cv::Mat mat = (cv::Mat_<int>(2, 1) << 0x04030201, static_cast<int>(0xa0b0c0d0));
    const QString path = mEnv.filePath("mat.png");
    ASSERT_TRUE(CyCv::mat2Png(mat, path));

    // With swap set, the lowest and third bytes of each element trade places while the other two
    // stay, as the expected values show.
    const cv::Mat swapped = CyCv::png2Mat(path, CV_32S, true);
    ASSERT_EQ(swapped.rows, 2);
    EXPECT_EQ(swapped.at<int>(0), 0x04010203);
    EXPECT_EQ(static_cast<unsigned>(swapped.at<int>(1)), 0xa0d0c0b0u);
}

TEST_F(CvTest, PngRefusesOtherDepths)
{
    const QString path = mEnv.filePath("mat.png");
    gxtest::LogCapture log;
    // Only CV_32F and CV_32S are written. A refused matrix logs the reason and creates no file.
    EXPECT_FALSE(CyCv::mat2Png(cv::Mat::ones(3, 2, CV_64F), path));
    EXPECT_TRUE(log.contains("currently only CV_32F and CV_32S can be converted to png."));
    EXPECT_FALSE(QFile::exists(path));

    EXPECT_TRUE(CyCv::png2Mat(mEnv.filePath("missing.png"), CV_32F).empty());
    ASSERT_TRUE(CyCv::mat2Png(floatSample(), path));
    // Reading a valid file back with an unsupported depth also yields an empty matrix.
    EXPECT_TRUE(CyCv::png2Mat(path, CV_64F).empty());
}

// A cache image cut short by a full disk or a kill would later read as a wrong embedding.
TEST_F(CvTest, PngCutShortKeepsTheOldImage)
{
    const QString path = mEnv.filePath("mat.png");
    ASSERT_TRUE(CyCv::mat2Png(cv::Mat::ones(2, 2, CV_32F), path));
    const QByteArray before = gxtest::readFile(path);
    // Random noise compresses poorly, so its PNG needs far more than the old size plus 16 bytes,
    // and the write must fail under the limit.
    cv::Mat noise(200, 200, CV_32F);
    cv::randu(noise, 0, 1);
    {
        const gxtest::FileSizeLimit limit(before.size() + 16);
        EXPECT_FALSE(CyCv::mat2Png(noise, path));
    }
    // The limit ends with the scope above. The old bytes must still be intact, and the same write
    // must then succeed and read back exactly.
    EXPECT_EQ(gxtest::readFile(path), before);
    ASSERT_TRUE(CyCv::mat2Png(noise, path));
    EXPECT_EQ(cv::norm(CyCv::png2Mat(path, CV_32F), noise, cv::NORM_INF), 0);
}

TEST(CyCv, MatInfo)
{
    EXPECT_EQ(CyCv::getMatInfo(cv::Mat()), "\n\nimage info:\n   <empty image>\n");

    const cv::Mat values = (cv::Mat_<float>(2, 3) << -1.5f, 0.0f, 2.0f, 1234567.0f, 3.0f, 4.0f);
    // The dynamic range is printed with six significant digits, so 1234567 shows as 1.23457e+06.
    EXPECT_EQ(CyCv::getMatInfo(values), "\n\nimage info:\n   2 x 3 (rows x cols)\n   channels: 1\n"
                                        "   depth: CV_32F\n   dynamic range: [-1.5 1.23457e+06]\n");

    const struct
    {
        cv::Mat mat;
        const char* expected;
    } depths[] = {
        {cv::Mat(1, 2, CV_8UC3, cv::Scalar::all(1)),
         "\n\nimage info:\n   1 x 2 (rows x cols)\n   channels: 3\n   depth: CV_8U\n"},
        {cv::Mat(1, 1, CV_32SC1, cv::Scalar(7)), "\n\nimage info:\n   1 x 1 (rows x cols)\n   channels: 1\n"
                                                 "   depth: CV_32S\n   dynamic range: [7 7]\n"},
        {cv::Mat(1, 1, CV_64FC2, cv::Scalar::all(0)),
         "\n\nimage info:\n   1 x 1 (rows x cols)\n   channels: 2\n   depth: CV_64F\n"},
        {cv::Mat(1, 1, CV_16SC2, cv::Scalar::all(0)),
         "\n\nimage info:\n   1 x 1 (rows x cols)\n   channels: 2\n   depth: unknown\n"},
    };
    for (const auto& c : depths)
        EXPECT_EQ(CyCv::getMatInfo(c.mat), QString::fromLatin1(c.expected));
}

TEST(CyCv, ImagesKeepOpenCvChannelOrder)
{
    // OpenCV stores blue first.
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    // The element at row 1, column 2, stored as (200,100,0), must appear at x 2, y 1 as RGB
    // (0,100,200).
    bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(200, 100, 0);
    const QImage rgbImage = CyCv::mat2QImage(bgr);
    ASSERT_EQ(rgbImage.size(), QSize(3, 2));
    EXPECT_EQ(rgbImage.pixelColor(0, 0), QColor(30, 20, 10));
    EXPECT_EQ(rgbImage.pixelColor(2, 1), QColor(0, 100, 200));
    EXPECT_TRUE(sameBytes(CyCv::qImage2Mat(rgbImage), bgr));

    const cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 128));
    const QImage argbImage = CyCv::mat2QImage(bgra);
    EXPECT_EQ(argbImage.pixelColor(1, 1), QColor(30, 20, 10, 128));
    EXPECT_TRUE(sameBytes(CyCv::qImage2Mat(argbImage), bgra));

    gxtest::LogCapture log;
    // A single-channel matrix is refused with a null image and a log message.
    EXPECT_TRUE(CyCv::mat2QImage(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1))).isNull());
    EXPECT_TRUE(log.contains("cannot convert grayscale cv::Mat to QImage"));
}

TEST(CyCv, Linspace)
{
    const struct
    {
        double a;
        double b;
        int n;
        std::vector<double> expected;
    } cases[] = {
        {0.0, 1.0, 5, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {2.0, -2.0, 3, {2.0, 0.0, -2.0}},
        {3.0, 9.0, 1, {3.0}},
        {0.0, 1.0, 0, {}},
    };
    for (const auto& c : cases) {
        const cv::Mat result = CyCv::linspace(c.a, c.b, c.n);
        ASSERT_EQ(result.total(), c.expected.size()) << c.n;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // The type and shape checks sit inside the loop, so the empty case only checks the
            // total.
            EXPECT_EQ(result.type(), CV_64F);
            EXPECT_EQ(result.rows, 1);
            EXPECT_DOUBLE_EQ(result.at<double>(0, static_cast<int>(i)), c.expected[i]);
        }
    }
}

TEST(CyCv, MergeAppendsColumns)
{
    const cv::Mat left = (cv::Mat_<float>(2, 1) << 1, 2);
    const cv::Mat right = (cv::Mat_<float>(2, 2) << 3, 4, 5, 6);
    const cv::Mat expected = (cv::Mat_<float>(2, 3) << 1, 3, 4, 2, 5, 6);
    EXPECT_TRUE(sameBytes(CyCv::merge(left, right), expected));
    // An empty operand returns the other matrix unchanged.
    EXPECT_TRUE(sameBytes(CyCv::merge(cv::Mat(), right), right));
    EXPECT_TRUE(sameBytes(CyCv::merge(left, cv::Mat()), left));

    gxtest::LogCapture log;
    // Differing row counts give an empty result and a log message.
    EXPECT_TRUE(CyCv::merge(left, cv::Mat::ones(3, 1, CV_32F)).empty());
    EXPECT_TRUE(log.contains("cannot merge matrices of"));
}

TEST(CyCv, NormalizeColsScalesEachColumn)
{
    // Columns 0..10 and 10..30 both map to -1, 0, 1. The third column is constant at 5.
    const cv::Mat mat = (cv::Mat_<double>(3, 3) << 0, 10, 5, 5, 20, 5, 10, 30, 5);
    const cv::Mat result = CyCv::normalizeCols(mat, -1.0f, 1.0f);
    ASSERT_EQ(result.type(), CV_32F);
    // A constant column has no range: it lands on the low end, not on NaN.
    const cv::Mat expected = (cv::Mat_<float>(3, 3) << -1, -1, -1, 0, 0, -1, 1, 1, -1);
    EXPECT_LT(cv::norm(result, expected, cv::NORM_INF), 1e-6);
}

// Same seed, same rows, whatever else drew random numbers before; another seed, other rows.
TEST(CyCv, UniformSamplesRepeatWithTheirSeed)
{
    cv::Mat mat(1000, 2, CV_32F);
    for (int row = 0; row < mat.rows; ++row)
        mat.row(row).setTo(row);
    const cv::Mat first = CyCv::uniformSample(mat, 50, 42);
    // Advancing the global generator between calls must not change a seeded sample.
    cv::theRNG().next();
    EXPECT_TRUE(sameBytes(CyCv::uniformSample(mat, 50, 42), first));
    EXPECT_FALSE(sameBytes(CyCv::uniformSample(mat, 50, 43), first));
    // Leaving the seed out must be the same as passing defaultSeed.
    EXPECT_TRUE(sameBytes(CyCv::uniformSample(mat, 50), CyCv::uniformSample(mat, 50, CyCv::defaultSeed)));
}

TEST(CyCv, StreamSeedsDependOnSeedAndKeyOnly)
{
    const std::uint64_t a = CyCv::streamSeed(1, QStringLiteral("P001.fcs"));
    EXPECT_EQ(CyCv::streamSeed(1, QStringLiteral("P001.fcs")), a);
    std::set<std::uint64_t> seeds{a,
                                  CyCv::streamSeed(2, QStringLiteral("P001.fcs")),
                                  CyCv::streamSeed(1, QStringLiteral("P002.fcs")),
                                  CyCv::streamSeed(1, QStringLiteral("")),
                                  CyCv::streamSeed(1, std::uint64_t(0)),
                                  CyCv::streamSeed(1, std::uint64_t(1)),
                                  CyCv::streamSeed(0, std::uint64_t(0))};
    // Seven different seed and key pairs, including an empty string key and a zero integer key,
    // must give seven different seeds.
    EXPECT_EQ(seeds.size(), 7u);
}

// k-means draws from the thread's generator: the guard makes it repeat and leaves the
// generator as it found it.
TEST(CyCv, ScopedRngSeedsKMeansAndRestoresTheGenerator)
{
    cv::Mat points(400, 2, CV_32F);
    cv::RNG(3).fill(points, cv::RNG::UNIFORM, 0.0, 10.0);
    // k-means++ seeding draws from cv::theRNG. The guard seeds that generator for the lambda's
    // scope and restores it afterwards.
    const auto cluster = [&points](std::uint64_t seed) {
        const CyCv::ScopedRng rng(seed);
        cv::Mat labels;
        cv::Mat centres;
        cv::kmeans(points, 5, labels, cv::TermCriteria(cv::TermCriteria::COUNT, 3, 0), 1,
                   cv::KMEANS_PP_CENTERS, centres);
        return centres;
    };
    const cv::Mat first = cluster(9);
    // The state is read after the first guard is gone. The second clustering must leave it exactly
    // as it was.
    const std::uint64_t state = cv::theRNG().state;
    EXPECT_TRUE(sameBytes(cluster(9), first));
    EXPECT_EQ(cv::theRNG().state, state);
    EXPECT_FALSE(sameBytes(cluster(10), first));
}

TEST(CyCv, PngTextChunksRoundTrip)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("texts.png");
    // The text values include JSON punctuation, which must survive storage unchanged.
    const QMap<QString, QString> texts{{"embedding", R"({"offset":[-12.5],"scale":[0.001]})"}, {"b", "two"}};
    ASSERT_TRUE(CyCv::mat2Png(cv::Mat::ones(3, 2, CV_32S), path, texts));
    QMap<QString, QString> read;
    // The text chunks come back through the optional map pointer, next to the matrix.
    EXPECT_FALSE(CyCv::png2Mat(path, CV_32S, false, &read).empty());
    EXPECT_EQ(read, texts);
}

TEST(CyCv, SamplesPickDistinctRows)
{
    // Row i holds i in every column, so a picked row tells where it came from.
    cv::Mat mat(100, 3, CV_32F);
    for (int row = 0; row < mat.rows; ++row)
        mat.row(row).setTo(row);

    const cv::Mat uniform = CyCv::uniformSample(mat, 10);
    ASSERT_EQ(uniform.rows, 10);
    std::set<int> picked;
    for (int row = 0; row < uniform.rows; ++row) {
        // Every column of row i holds i, so the first value names the source row, and the whole
        // row must match it.
        const int source = static_cast<int>(uniform.at<float>(row, 0));
        EXPECT_EQ(cv::norm(uniform.row(row), mat.row(source), cv::NORM_INF), 0.0);
        picked.insert(source);
    }
    EXPECT_EQ(picked.size(), 10u);

    // Seven rows taken from 100 must come at a step of 14: rows 0, 14, …, 84.
    const cv::Mat equidistant = CyCv::equidistantSample(mat, 7);
    ASSERT_EQ(equidistant.rows, 7);
    for (int row = 0; row < equidistant.rows; ++row)
        EXPECT_EQ(equidistant.at<float>(row, 2), row * 14.0f);

    // Asking for as many rows as the matrix has, or more, returns the matrix itself, sharing its
    // data.
    for (const int n : {100, 150}) {
        EXPECT_EQ(CyCv::uniformSample(mat, n).data, mat.data) << n;
        EXPECT_EQ(CyCv::equidistantSample(mat, n).data, mat.data) << n;
    }
}
