/*
 * Google Test cases for spillover statistics. CySpillCollector gathers matrices with their
 * parameter lists, reorders permuted lists into the order of its first entry, and reports the mean
 * and the unbiased variance. CySpillData permutes its matrix and adds other data.
 * CySpilloverStatistics writes groups of mean and variance to YAML and reads them back, and it
 * must reject malformed files without loading anything. Tests that check warnings capture the log
 * through gxtest::LogCapture. File tests work inside a temporary directory from gxtest::TempEnv.
 */
#include "data/CySpillCollector.h"
#include "data/CySpillData.h"
#include "data/CySpillOver.h"
#include "data/CySpilloverStatistics.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using cyt::CyDimParam;
using cyt::CySpillCollector;
using cyt::CySpillData;
using cyt::CySpilloverStatistics;

namespace {

// Builds one CyDimParam per name, keeping the order of the names so that each test fixes the
// parameter order it expects.
std::vector<CyDimParam> makeParams(const QStringList& names)
{
    std::vector<CyDimParam> params;
    for (const QString& name : names)
        params.emplace_back(name);
    return params;
}

// Turns parameters back into names, so parameter order can be compared as a QStringList with
// readable failure output.
QStringList namesOf(const std::vector<CyDimParam>& params)
{
    QStringList names;
    for (const CyDimParam& param : params)
        names << param.name();
    return names;
}

// The infinity norm gives the largest absolute element difference, so 0 means the two matrices are
// equal element by element.
double difference(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

TEST(CySpillCollector, AppendBringsSwappedParametersIntoTheFirstOrder)
{
    const cv::Mat ab = (cv::Mat_<float>(2, 2) << 1, 0.1f, 0.2f, 1);
    // ba is ab with both rows and columns swapped, so once it is reordered to A, B it equals ab
    // exactly.
    const cv::Mat ba = (cv::Mat_<float>(2, 2) << 1, 0.2f, 0.1f, 1);
    CySpillCollector collector({CySpillData(ab, makeParams({"A", "B"}))});
    // The permutation check must agree with append, which accepts the same data on the next line.
    EXPECT_TRUE(collector.paramIsPermutation(CySpillData(ba, makeParams({"B", "A"}))));
    EXPECT_TRUE(collector.append(CySpillData(ba, makeParams({"B", "A"}))));
    EXPECT_EQ(collector.dataSize(), 2);
    EXPECT_EQ(namesOf(collector.dimParam()), QStringList({"A", "B"}));

    // Both entries become ab after reordering, so the mean equals ab and every variance entry is
    // zero.
    const CySpillData mean = collector.getMean();
    EXPECT_EQ(namesOf(mean.param()), QStringList({"A", "B"}));
    EXPECT_LT(difference(mean.matrix(), ab), 1e-7);
    EXPECT_LT(difference(collector.getVariance().matrix(), cv::Mat::zeros(2, 2, CV_32F)), 1e-12);
}

TEST(CySpillCollector, ThreeIdenticalMatricesHaveZeroVarianceAndAugmentToTheMean)
{
    const std::vector<CyDimParam> params = makeParams({"FL1-A", "FL2-A", "FL3-A"});
    const cv::Mat matrix = (cv::Mat_<float>(3, 3) << 1, 0.12f, 0.01f, 0.3f, 1, 0.07f, 0, 0.25f, 1);
    CySpillCollector collector({CySpillData(matrix, params)});
    collector.append(CySpillData(matrix, params));
    collector.append(CySpillData(matrix, params));
    CySpillData mean;
    CySpillData variance;
    collector.computeMeanVar(mean, variance);
    EXPECT_LT(difference(mean.matrix(), matrix), 1e-7);
    EXPECT_EQ(cv::countNonZero(variance.matrix()), 0);

    // The spillover starts as the identity, so an exact match afterwards shows the augmentation
    // replaced it with the mean.
    cyt::CySpillOver spill(cv::Mat::eye(3, 3, CV_32F));
    spill.spilloverAugmentation(mean, variance);
    ASSERT_TRUE(spill.augmented());
    // The test expects an exact match, with no tolerance, when every variance entry is zero.
    EXPECT_EQ(difference(spill.spillover(), mean.matrix()), 0.0);
}

TEST(CySpillCollector, MeanAndUnbiasedVariance)
{
    const std::vector<CyDimParam> params = makeParams({"A", "B"});
    CySpillCollector collector({CySpillData((cv::Mat_<float>(2, 2) << 1, 0.1f, 0.0f, 1), params)});
    collector.append(CySpillData((cv::Mat_<float>(2, 2) << 1, 0.2f, 0.3f, 1), params));
    collector.append(CySpillData((cv::Mat_<float>(2, 2) << 1, 0.3f, 0.6f, 1), params));
    // Each entry is averaged over three matrices, for example (0 + 0.3 + 0.6) / 3 = 0.3 for row 1,
    // column 0.
    const cv::Mat expectedMean = (cv::Mat_<float>(2, 2) << 1, 0.2f, 0.3f, 1);
    // (0.01 + 0 + 0.01) / 2 and (0.09 + 0 + 0.09) / 2
    const cv::Mat expectedVariance = (cv::Mat_<float>(2, 2) << 0, 0.01f, 0.09f, 0);
    // Float rounding of values such as 0.1f needs a small tolerance rather than exact equality.
    EXPECT_LT(difference(collector.getMean().matrix(), expectedMean), 1e-6);
    EXPECT_LT(difference(collector.getVariance().matrix(), expectedVariance), 1e-6);
}

TEST(CySpillCollector, RejectsOtherParameterSetsAndKeepsSingleVariancesFinite)
{
    gxtest::LogCapture log;
    const cv::Mat matrix = cv::Mat::eye(2, 2, CV_32F);
    CySpillCollector collector({CySpillData(matrix, makeParams({"A", "B"}))});
    // The size is the same but one name differs, so this is not a permutation.
    EXPECT_FALSE(collector.paramIsPermutation(CySpillData(matrix, makeParams({"A", "C"}))));
    // A different number of parameters is never a permutation.
    EXPECT_FALSE(
        collector.paramIsPermutation(CySpillData(cv::Mat::eye(3, 3, CV_32F), makeParams({"A", "B", "C"}))));
    // The rejected data is not stored, so the count stays at 1, and a warning is logged.
    EXPECT_FALSE(collector.append(CySpillData(matrix, makeParams({"A", "C"}))));
    EXPECT_EQ(collector.dataSize(), 1);
    EXPECT_TRUE(log.contains("Parameter vectors not compatible. Dim parameter not set."));
    // One matrix has no spread: zeros rather than 0 / 0.
    EXPECT_EQ(cv::countNonZero(collector.getVariance().matrix()), 0);

    // An empty collector has no reference order, so nothing counts as a permutation and mean and
    // variance are empty; the first append is accepted anyway and sets the order.
    CySpillCollector empty;
    EXPECT_FALSE(empty.paramIsPermutation(CySpillData(matrix, makeParams({"A", "B"}))));
    EXPECT_TRUE(empty.getMean().isEmpty());
    EXPECT_TRUE(empty.getVariance().isEmpty());
    EXPECT_TRUE(empty.append(CySpillData(matrix, makeParams({"A", "B"}))));
    EXPECT_EQ(empty.dataSize(), 1);
}

TEST(CySpillData, PermuteMatrixFollowsTheTargetOrder)
{
    // Entry [i][j] encodes the pair (i, j) of the own order A, B, C.
    const cv::Mat matrix = (cv::Mat_<float>(3, 3) << 11, 12, 13, 21, 22, 23, 31, 32, 33);
    struct Case
    {
        QStringList target;
        std::vector<int> order; // own position of each target parameter
    };
    // The cases cover the identity, a rotation, a single swap and a full reversal.
    const Case cases[] = {
        {{"A", "B", "C"}, {0, 1, 2}},
        {{"C", "A", "B"}, {2, 0, 1}},
        {{"B", "A", "C"}, {1, 0, 2}},
        {{"C", "B", "A"}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        CySpillData data(matrix, makeParams({"A", "B", "C"}));
        EXPECT_TRUE(data.permuteMatrix(makeParams(c.target)));
        EXPECT_EQ(namesOf(data.param()), c.target);
        const cv::Mat result = data.matrix();
        // Entry (j, k) must come from the own positions order[j] and order[k]; for target C, A, B
        // the entry (0, 1) must be matrix(2, 0) = 31.
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(result.at<float>(j, k), matrix.at<float>(c.order[j], c.order[k]))
                    << c.target.join(',').toStdString() << " " << j << k;
    }
}

TEST(CySpillData, PermutationPrefersExactNamesOverPrefixes)
{
    // "FSC-A LOG" also equals "FSC-A" by prefix; exact names must pair first.
    const cv::Mat matrix = (cv::Mat_<float>(2, 2) << 1, 2, 3, 4);
    CySpillData data(matrix, makeParams({"FSC-A", "FSC-A LOG"}));
    ASSERT_TRUE(data.permuteMatrix(makeParams({"FSC-A LOG", "FSC-A"})));
    // Swapping both rows and columns of [1 2; 3 4] yields [4 3; 2 1].
    EXPECT_EQ(difference(data.matrix(), (cv::Mat_<float>(2, 2) << 4, 3, 2, 1)), 0.0);
}

TEST(CySpillData, IncompatibleParametersWarnAndChangeNothing)
{
    gxtest::LogCapture log;
    const cv::Mat matrix = (cv::Mat_<float>(2, 2) << 1, 2, 3, 4);
    // The targets are too short, the right size with a wrong name, too long, and empty.
    const QList<QStringList> targets = {{"A"}, {"A", "C"}, {"A", "B", "C"}, {}};
    for (const QStringList& target : targets) {
        CySpillData data(matrix, makeParams({"A", "B"}));
        // Clearing the log makes each iteration prove its own warning rather than one left from a
        // previous target.
        log.clear();
        EXPECT_FALSE(data.permuteMatrix(makeParams(target)));
        EXPECT_TRUE(log.contains("Parameter vectors not compatible. Dim parameter not set."));
        // A failed permutation must leave both the matrix and the parameter list untouched.
        EXPECT_EQ(difference(data.matrix(), matrix), 0.0);
        EXPECT_EQ(namesOf(data.param()), QStringList({"A", "B"}));
    }
}

TEST(CySpillData, SumsOnlyEqualParameterLists)
{
    gxtest::LogCapture log;
    const CySpillData a(cv::Mat::ones(2, 2, CV_32F), makeParams({"A", "B"}));
    const CySpillData b(cv::Mat::ones(2, 2, CV_32F) * 2, makeParams({"A", "B"}));
    const CySpillData swapped(cv::Mat::ones(2, 2, CV_32F) * 5, makeParams({"B", "A"}));
    // Equality requires the same names in the same order, so a swapped list is not equal.
    EXPECT_TRUE(a.dimParamEqual(b));
    EXPECT_FALSE(a.dimParamEqual(swapped));
    // Adding returns a new sum of 3 and leaves the operand a at 1.
    EXPECT_EQ(difference((a + b).matrix(), cv::Mat::ones(2, 2, CV_32F) * 3), 0.0);
    EXPECT_EQ(difference(a.matrix(), cv::Mat::ones(2, 2, CV_32F)), 0.0);
    EXPECT_FALSE(log.contains("Parameters don not match!"));

    // With mismatched parameters the sum is just the left operand, unchanged, and the mismatch is
    // logged.
    EXPECT_EQ(difference((a + swapped).matrix(), a.matrix()), 0.0);
    EXPECT_TRUE(log.contains("Parameters don not match!"));
    CySpillData sum = a;
    sum += b;
    // The mismatched += is ignored, so the sum stays at 1 + 2 = 3.
    sum += swapped;
    EXPECT_EQ(difference(sum.matrix(), cv::Mat::ones(2, 2, CV_32F) * 3), 0.0);
    // Copies keep their own elements.
    EXPECT_EQ(difference(a.matrix(), cv::Mat::ones(2, 2, CV_32F)), 0.0);
}

TEST(CySpilloverStatistics, WritesAndReadsBackTwoGroups)
{
    gxtest::TempEnv env;
    const std::vector<CyDimParam> first = makeParams({"FSC PMT-A", "GFP-A"});
    const std::vector<CyDimParam> second = makeParams({"FL1-A", "FL2-A", "FL3-A"});
    auto one = std::make_shared<CySpillCollector>(
        QList<CySpillData>{CySpillData((cv::Mat_<float>(2, 2) << 1, 0.1f, 0.3f, 1), first),
                           CySpillData((cv::Mat_<float>(2, 2) << 1, 0.2f, 0.1f, 1), first)});
    // The random matrices make a round trip meaningful for arbitrary values, and the third entry
    // is a + b.
    cv::Mat a(3, 3, CV_32F);
    cv::Mat b(3, 3, CV_32F);
    cv::randu(a, 0, 1);
    cv::randu(b, 0, 1);
    auto two = std::make_shared<CySpillCollector>(
        QList<CySpillData>{CySpillData(a, second), CySpillData(b, second), CySpillData(a + b, second)});
    CySpilloverStatistics statistics;
    // The null collector is skipped, so only two groups are loaded.
    statistics.loadStatistics({one, nullptr, two});
    ASSERT_EQ(statistics.collectionSize(), 2);

    const QString path = env.filePath("spillover.yml");
    // Written whole or not at all: a write cut short keeps the file that was there.
    CySpilloverStatistics small;
    small.loadStatistics({one});
    ASSERT_TRUE(small.write(path));
    const QByteArray before = gxtest::readFile(path);
    {
        // The write limit is only a little above the one-group file, so the larger two-group write
        // fails partway.
        const gxtest::FileSizeLimit limit(before.size() + 16);
        EXPECT_FALSE(statistics.write(path));
    }
    // The failed write left the earlier file byte for byte as it was.
    EXPECT_EQ(gxtest::readFile(path), before);
    ASSERT_TRUE(statistics.write(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("%YAML:1.0"));
    // The count is stored under len, and each group's keys carry the group index as a suffix.
    for (const char* key :
         {"len:", "dimParams0:", "mean0:", "variance0:", "dimParams1:", "mean1:", "variance1:"})
        EXPECT_TRUE(text.contains(key)) << key;

    CySpilloverStatistics read;
    ASSERT_TRUE(read.loadStatistics(path));
    ASSERT_EQ(read.collectionSize(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(namesOf(read.getMean(i).param()), namesOf(statistics.getMean(i).param()));
        // The variance read back is expected to carry the same parameter names as the mean.
        EXPECT_EQ(namesOf(read.getVariance(i).param()), namesOf(statistics.getMean(i).param()));
        EXPECT_EQ(difference(read.getMean(i).matrix(), statistics.getMean(i).matrix()), 0.0);
        EXPECT_EQ(difference(read.getVariance(i).matrix(), statistics.getVariance(i).matrix()), 0.0);
    }
    // Group 0 keeps its parameter order through the write and read.
    EXPECT_EQ(namesOf(read.getMean(0).param()), QStringList({"FSC PMT-A", "GFP-A"}));
}

// An index past the end, or a negative one, returns empty data and logs which container was out of
// range.
TEST(CySpilloverStatistics, IndexBeyondTheSizeWarns)
{
    gxtest::LogCapture log;
    CySpilloverStatistics statistics;
    EXPECT_TRUE(statistics.getMean(0).isEmpty());
    EXPECT_TRUE(log.contains("Index larger than mMeans size!"));
    EXPECT_TRUE(statistics.getVariance(3).isEmpty());
    EXPECT_TRUE(log.contains("Index larger than mVariances size!"));
    log.clear();
    EXPECT_TRUE(statistics.getMean(-1).isEmpty());
    EXPECT_TRUE(log.contains("Index larger than mMeans size!"));
}

TEST(CySpilloverStatistics, MalformedFilesLoadNothing)
{
    gxtest::TempEnv env;
    // A valid 2x2 float identity, used so that each case below breaks exactly one thing in an
    // otherwise valid group.
    const char* const matrix2 =
        "!!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: f\n   data: [ 1., 0., 0., 1. ]\n";
    // A complete group 0 made of names, a mean and a variance.
    const std::string group0 =
        std::string("dimParams0:\n   - A\n   - B\nmean0: ") + matrix2 + "variance0: " + matrix2;
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"not YAML at all", "\x01\x02{{{[[[ :: this is not yaml"},
        {"unterminated sequence", "%YAML:1.0\n---\nlen: 1\ndimParams0: [ A, B\n"},
        {"no count", "%YAML:1.0\n---\n" + group0},
        {"count is text", "%YAML:1.0\n---\nlen: many\n" + group0},
        {"negative count", "%YAML:1.0\n---\nlen: -1\n" + group0},
        {"absurd count", "%YAML:1.0\n---\nlen: 1000000000\n" + group0},
        {"missing mean",
         "%YAML:1.0\n---\nlen: 1\ndimParams0:\n   - A\n   - B\nvariance0: " + std::string(matrix2)},
        {"names not a sequence",
         "%YAML:1.0\n---\nlen: 1\ndimParams0: A\nmean0: " + std::string(matrix2) + "variance0: " + matrix2},
        {"matrix of another size", "%YAML:1.0\n---\nlen: 1\ndimParams0:\n   - A\n   - B\n   - C\nmean0: " +
                                       std::string(matrix2) + "variance0: " + matrix2},
        {"empty file", ""},
        // OpenCV throws std::length_error, not cv::Exception, on an empty key.
        {"empty key", "%YAML:1.0\n---\nlen: { : 1 }\n"},
        // About 100 bytes that declare a matrix of 80 GB: refused before anything is allocated.
        {"huge declared matrix",
         "%YAML:1.0\n---\nlen: 1\ndimParams0:\n   - A\n   - B\nmean0: !!opencv-matrix\n"
         "   rows: 100000\n   cols: 100000\n   dt: d\n   data: [ 1. ]\nvariance0: " +
             std::string(matrix2)},
        {"fewer values than declared",
         "%YAML:1.0\n---\nlen: 1\ndimParams0:\n   - A\n   - B\nmean0: !!opencv-matrix\n"
         "   rows: 2\n   cols: 2\n   dt: f\n   data: [ 1., 0. ]\nvariance0: " +
             std::string(matrix2)},
    };
    gxtest::LogCapture log;
    // Every case rewrites the same file, truncating what the previous case wrote.
    for (const Case& c : cases) {
        const QString path = env.filePath("bad.yml");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text.data(), static_cast<qint64>(c.text.size()));
        file.close();
        CySpilloverStatistics statistics;
        EXPECT_FALSE(statistics.loadStatistics(path)) << c.what;
        EXPECT_EQ(statistics.collectionSize(), 0) << c.what;
        cyt::CySpillOver spill;
        // Augmenting from the same file must fail as well, for every malformed case.
        EXPECT_FALSE(spill.augmentFromStatistics(path, makeParams({"A", "B"}))) << c.what;
    }
    CySpilloverStatistics statistics;
    // A missing file fails and logs that it could not be opened.
    EXPECT_FALSE(statistics.loadStatistics(env.filePath("missing.yml")));
    EXPECT_TRUE(log.contains("could not open spillover statistics"));
    // Writing into a folder that does not exist must report failure.
    EXPECT_FALSE(statistics.write(env.filePath("no/such/folder/out.yml")));
}

TEST(CySpilloverStatistics, AWellFormedGroupIsRead)
{
    gxtest::TempEnv env;
    const QString path = env.filePath("good.yml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The mean is stored as double (dt: d), while the variance is stored as float.
    file.write("%YAML:1.0\n---\nlen: 1\ndimParams0:\n   - A\n   - B\n"
               "mean0: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n   data: [ 1., 0.5, 0.25, 1. ]\n"
               "variance0: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: f\n   data: [ 0., 0., 0., 0. ]\n");
    file.close();
    CySpilloverStatistics statistics;
    ASSERT_TRUE(statistics.loadStatistics(path));
    ASSERT_EQ(statistics.collectionSize(), 1);
    const cv::Mat mean = statistics.getMean(0).matrix();
    // The double mean is expected to load as a 32-bit float matrix, with its values kept.
    EXPECT_EQ(mean.type(), CV_32F);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 1), 0.5f);
}

} // namespace
