/*
 * Tests CySpillOver, which holds a spillover matrix with its inverse and compensates event rows by
 * multiplying them with that inverse. A matrix can come from a file header's spillover keywords
 * matched against the file's parameters, be given directly, or be drawn from mean and variance
 * statistics (augmentation), either in memory or from a statistics file. The tests cover keyword
 * syntax and the order in which keys are tried, repair of values written with decimal commas,
 * refusal of malformed keyword values, hand-checked compensation, and augmentation. Real files
 * from a shared data folder come last.
 */
#include "data/CySpillOver.h"

#include "data/CySpillCollector.h"
#include "data/CySpilloverStatistics.h"
#include "fcs/FCSTools.h"

#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdint>

#include <fstream>
#include <limits>

using cyt::CyDimParam;
using cyt::CySpillData;
using cyt::CySpillOver;

namespace {

// Each parameter's index is its list position, and the matrix is placed by that index.
std::vector<CyDimParam> makeParams(const QStringList& names)
{
    std::vector<CyDimParam> params;
    for (const QString& name : names) {
        params.emplace_back(name);
        params.back().setIndex(static_cast<int>(params.size()) - 1);
    }
    return params;
}

// FL2-A and FL3-A sit at positions 3 and 4.
std::vector<CyDimParam> sixParams()
{
    return makeParams({"FSC-A", "SSC-A", "FL1-A", "FL2-A", "FL3-A", "FL4-A"});
}

// $PAR is set after the keywords are copied, so every header claims six parameters, matching
// sixParams, and a case cannot override it.
FCSTools::Header headerWith(const std::map<std::string, std::string>& keywords)
{
    FCSTools::Header header;
    header.keywords = keywords;
    header.keywords["$PAR"] = "6";
    return header;
}

struct Entry
{
    int row, column;
    float value;
};

struct ParseCase
{
    const char* what;
    std::map<std::string, std::string> keywords;
    std::vector<Entry> entries; // off-identity values expected; everything else identity
};

class SpillOverParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SpillOverParsing, PlacesValuesAtTheMatchedParameters)
{
    const ParseCase& c = GetParam();
    const CySpillOver spill(headerWith(c.keywords), sixParams());
    // A parsed keyword is never marked augmented.
    ASSERT_FALSE(spill.isEmpty()) << c.what;
    EXPECT_FALSE(spill.augmented());
    cv::Mat expected = cv::Mat::eye(6, 6, CV_32F);
    for (const Entry& e : c.entries)
        expected.at<float>(e.row, e.column) = e.value;
    const cv::Mat actual = spill.spillover();
    ASSERT_EQ(actual.type(), CV_32F);
    EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << c.what << "\n" << actual;
    // The parsed matrix must be invertible: its product with the inverse lies within 1e-6 of the
    // identity.
    EXPECT_LT(cv::norm(actual * spill.inverse(), cv::Mat::eye(6, 6, CV_32F), cv::NORM_INF), 1e-6);
}

// FL2-A and FL3-A sit at 3 and 4, so the row-major block 1, 0.1, 0.02, 1 puts 0.1 at (3, 4) and
// 0.02 at (4, 3).
const std::vector<Entry> kPositions34 = {{3, 4, 0.1f}, {4, 3, 0.02f}};

// $SPILLOVER numbers are 1-based (4, 5 → 3, 4), while SPILL and INFINISPILL numbers are used as
// written. A name:dye token matches on its name, and a leading SA is skipped. With several keys,
// sorted key order decides, and lower-case keys are ignored. Names must match exactly. Unknown or
// out-of-range channels drop their rows and columns while the matrix stays identity elsewhere, so
// 0.9 or 0.8 survive only on a matched channel.
INSTANTIATE_TEST_SUITE_P(
    Keywords, SpillOverParsing,
    ::testing::Values(
        ParseCase{"names", {{"$SPILLOVER", "2,FL2-A,FL3-A,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{"1-based numbers", {{"$SPILLOVER", "2,4,5,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{"SPILL numbers as they stand", {{"SPILL", "2,3,4,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{"INFINISPILL numbers as they stand", {{"INFINISPILL", "2,3,4,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{
            "INFINISPILL name:dye", {{"INFINISPILL", "2,FL2-A:PE,FL3-A:APC,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{"SA prefix", {{"$SPILLOVER", "SA,2,FL2-A,FL3-A,1,0.1,0.02,1"}}, kPositions34},
        ParseCase{
            "blanks around tokens", {{"SPILL", " 2 , FL2-A , FL3-A , 1 , 0.1 , 0.02 , 1 "}}, kPositions34},
        ParseCase{"swapped channel order", {{"SPILL", "2,FL3-A,FL2-A,1,0.02,0.1,1"}}, kPositions34},
        ParseCase{"sorted order: $SPILLOVER first",
                  {{"SPILL", "2,FL1-A,FL2-A,1,0.5,0.5,1"}, {"$SPILLOVER", "2,FL2-A,FL3-A,1,0.1,0.02,1"}},
                  kPositions34},
        ParseCase{"sorted order: INFINISPILL before SPILL",
                  {{"SPILL", "2,FL1-A,FL2-A,1,0.5,0.5,1"}, {"INFINISPILL", "2,FL2-A,FL3-A,1,0.1,0.02,1"}},
                  kPositions34},
        ParseCase{"lower-case key is not a spillover",
                  {{"$spillover", "2,FL1-A,FL2-A,1,0.5,0.5,1"}, {"SPILL", "2,FL2-A,FL3-A,1,0.1,0.02,1"}},
                  kPositions34},
        ParseCase{"names are exact, no prefix", {{"SPILL", "2,FL2,FL3-A,1,0.1,0.02,1"}}, {}},
        ParseCase{
            "unknown channel keeps identity", {{"SPILL", "2,FL9-A,FL3-A,1,0.1,0.02,0.9"}}, {{4, 4, 0.9f}}},
        ParseCase{"numbers beyond the parameters", {{"$SPILLOVER", "2,0,77,1,0.1,0.02,1"}}, {}},
        ParseCase{"one number in range", {{"$SPILLOVER", "2,4,77,0.8,0.1,0.02,1"}}, {{3, 3, 0.8f}}},
        ParseCase{"trailing comma", {{"SPILL", "2,FL2-A,FL3-A,1,0.1,0.02,1,"}}, kPositions34},
        ParseCase{"exponent notation", {{"SPILL", "2,FL2-A,FL3-A,1,1E-1,2e-2,1"}}, kPositions34}));

TEST(CySpillOver, DecimalCommasAreRejoinedWithAnInfoLine)
{
    gxtest::LogCapture log;
    // Six value tokens for four values means two joins: 0,15 → 0.15 and 0,25 → 0.25. The result is
    // 1, 0.15, 0.25, 1, and each change is logged.
    const CySpillOver spill(headerWith({{"$SPILLOVER", "2,FL2-A,FL3-A,1,0,15,0,25,1"}}), sixParams());
    ASSERT_FALSE(spill.isEmpty());
    const cv::Mat m = spill.spillover();
    EXPECT_FLOAT_EQ(m.at<float>(3, 4), 0.15f);
    EXPECT_FLOAT_EQ(m.at<float>(4, 3), 0.25f);
    EXPECT_FLOAT_EQ(m.at<float>(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(m.at<float>(4, 4), 1.0f);
    EXPECT_TRUE(log.contains("detected incorrect spillover value changed 15 to 0.15"));
    EXPECT_TRUE(log.contains("detected incorrect spillover value changed 25 to 0.25"));
}

// Values written with decimal commas are paired up again only when one pairing fits;
// otherwise the keyword is refused with a warning rather than read as a wrong matrix.
TEST(CySpillOver, DecimalCommasPairUpOnlyOneWay)
{
    struct Case
    {
        const char* value;
        std::vector<float> matrix; // FL2-A/FL3-A block, row-major; empty: refused
    };
    // Worked case: 1,0,015,0,1 has five tokens for four values. Joining 0,015 gives 1, 0.015, 0,
    // 1, whose diagonal is 1. Joining the final 0,1 would give 1, 0, 15, 0.1, whose diagonal is
    // not 1. So exactly one pairing fits.
    const Case cases[] = {
        // Shortest form: whole numbers unsplit, a fraction never ends in 0, the diagonal is 1.
        {"2,FL2-A,FL3-A,1,0,15,0,1,1", {1.f, 0.15f, 0.1f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,2,0,5,1", {1.f, 0.2f, 0.5f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,015,0,1", {1.f, 0.015f, 0.f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,0,25,1", {1.f, 0.f, 0.25f, 1.f}},
        {"2,FL2-A,FL3-A,1,-0,05,0,1,1", {1.f, -0.05f, 0.1f, 1.f}},
        // Every value split, as a fixed number of decimals writes them.
        {"2,FL2-A,FL3-A,1,00,0,15,0,10,1,00", {1.f, 0.15f, 0.1f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,0,15,0,1,1,0", {1.f, 0.15f, 0.1f, 1.f}},
        // Well-formed values stay as they are.
        {"2,FL2-A,FL3-A,1,0.15,0.1,1", {1.f, 0.15f, 0.1f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,0,1", {1.f, 0.f, 0.f, 1.f}},
        {"2,FL2-A,FL3-A,1,0,0,1,", {1.f, 0.f, 0.f, 1.f}},
        {"2,FL2-A,FL3-A,1,0.15,0.1,1,,", {1.f, 0.15f, 0.1f, 1.f}},
        // 0,5 then 5 or 0 then 5,5: two pairings fit.
        {"2,FL2-A,FL3-A,1,0,5,5,1", {}},
        // No pairing leaves a diagonal of 1.
        {"2,FL2-A,FL3-A,1,0,15,0,25,2", {}},
        // More tokens than split values.
        {"2,FL2-A,FL3-A,1,0,1,0,1,0,1,0,1", {}},
        {"2,FL2-A,FL3-A,1,0,x,0,1,1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        gxtest::LogCapture log;
        const CySpillOver spill(headerWith({{"$SPILLOVER", c.value}}), sixParams());
        // An empty expected block means refusal: an empty spillover and a warning naming the
        // keyword.
        if (c.matrix.empty()) {
            EXPECT_TRUE(spill.isEmpty());
            EXPECT_TRUE(log.contains("ignoring the spillover keyword $SPILLOVER:"))
                << log.messages().join('\n').toStdString();
            continue;
        }
        ASSERT_FALSE(spill.isEmpty());
        // Only the FL2-A/FL3-A block is filled in, and the rest stays identity.
        cv::Mat expected = cv::Mat::eye(6, 6, CV_32F);
        expected.at<float>(3, 3) = c.matrix[0];
        expected.at<float>(3, 4) = c.matrix[1];
        expected.at<float>(4, 3) = c.matrix[2];
        expected.at<float>(4, 4) = c.matrix[3];
        EXPECT_EQ(cv::norm(spill.spillover(), expected, cv::NORM_INF), 0.0) << spill.spillover();
        EXPECT_FALSE(log.contains("ignoring the spillover keyword"));
    }
}

TEST(CySpillOver, DecimalCommaRepairOfAHugeMatrixIsRefused)
{
    // 60 channels, 3600 values of which 3000 split: too many pairings to weigh.
    QStringList tokens{QStringLiteral("60")};
    for (int i = 1; i <= 60; ++i)
        tokens << QString::number(i);
    // Each of the 3000 split values could be joined or left apart. The repair must refuse the
    // search and warn rather than try the combinations.
    for (int v = 0; v < 3600; ++v)
        tokens << (v < 3000 ? QStringLiteral("0,5") : QStringLiteral("1"));
    gxtest::LogCapture log;
    const CySpillOver spill(headerWith({{"$SPILLOVER", tokens.join(',').toStdString()}}), sixParams());
    EXPECT_TRUE(spill.isEmpty());
    EXPECT_TRUE(log.contains("are too many to pair up as decimal commas"))
        << log.messages().join('\n').toStdString();
}

TEST(CySpillOver, NoRepairWhenTheValueCountFits)
{
    gxtest::LogCapture log;
    // 0 followed by 15 is only joined when there are surplus tokens.
    const CySpillOver spill(headerWith({{"SPILL", "2,FL2-A,FL3-A,0,15,0.02,1"}}), sixParams());
    ASSERT_FALSE(spill.isEmpty());
    // Four value tokens fit a 2×2 block exactly, so 0 and 15 are read as written and 15 lands at
    // (3, 4).
    EXPECT_FLOAT_EQ(spill.spillover().at<float>(3, 4), 15.0f);
    EXPECT_FALSE(log.contains("detected incorrect spillover value"));
}

// Keyword values are untrusted: none of these may crash, and all give no spillover.
TEST(CySpillOver, HostileKeywordValuesGiveAnEmptySpillover)
{
    // Inputs include an empty value, SA alone, non-numeric, negative, zero or oversized counts,
    // too few values, NaN and infinities, a value beyond float range, empty or non-numeric value
    // tokens, a fractional channel number, unknown names, and an unparseable channel number.
    const char* const values[] = {
        "",
        "SA",
        "SA,2",
        "abc,FL2-A,FL3-A,1,0.1,0.02,1",
        "1000000000,FL2-A,FL3-A,1,0.1,0.02,1",
        "-2,FL2-A,FL3-A,1,0.1,0.02,1",
        "0",
        "99999999999999999999999,FL2-A",
        "2147483647,1,2",
        "3037000500,1,2,3",
        "2,FL2-A,FL3-A,1,0.1",
        "2,FL2-A,FL3-A",
        "2,FL2-A",
        "2,FL2-A,FL3-A,1,nan,0.02,1",
        "2,FL2-A,FL3-A,1,inf,0.02,1",
        "2,FL2-A,FL3-A,1,-inf,0.02,1",
        "2,FL2-A,FL3-A,1,1e39,0.02,1",
        "2,FL2-A,FL3-A,1,,0.02,1",
        "2,FL2-A,FL3-A,1,x,0.02,1",
        "2,2.5,3,1,0.1,0.02,1",
        "2,FL9,FL8,1,0.1,0.02,1",
        "2,99999999999999999999,1,1,0.1,0.02,1",
    };
    const cv::Mat events = cv::Mat::ones(3, 6, CV_32F);
    for (const char* key : {"$SPILLOVER", "INFINISPILL", "SPILL"})
        for (const char* value : values) {
            SCOPED_TRACE(std::string(key) + " = " + value);
            const CySpillOver spill(headerWith({{key, value}}), sixParams());
            EXPECT_TRUE(spill.isEmpty());
            EXPECT_TRUE(spill.inverse().empty());
            // With an empty spillover, compensation must hand the events back unchanged.
            EXPECT_EQ(cv::norm(spill.compensateData(events), events, cv::NORM_INF), 0.0);
        }
}

TEST(CySpillOver, NoKeywordOrNoParametersGiveAnEmptySpillover)
{
    EXPECT_TRUE(CySpillOver(headerWith({}), sixParams()).isEmpty());
    // SPILLOVER without the $ is not a spillover key.
    EXPECT_TRUE(
        CySpillOver(headerWith({{"SPILLOVER", "2,FL2-A,FL3-A,1,0.1,0.02,1"}}), sixParams()).isEmpty());
    // An empty parameter list, a default construction and an empty matrix all give an empty
    // spillover.
    EXPECT_TRUE(CySpillOver(headerWith({{"SPILL", "2,FL2-A,FL3-A,1,0.1,0.02,1"}}), {}).isEmpty());
    EXPECT_TRUE(CySpillOver().isEmpty());
    EXPECT_TRUE(CySpillOver(cv::Mat()).isEmpty());
}

TEST(CySpillOver, CompensatesAHandComputedCase)
{
    // Measured = true * S; true rows (2, 4) and (8, 4).
    const cv::Mat spillover = (cv::Mat_<float>(2, 2) << 1, 0.5f, 0.25f, 1);
    const CySpillOver spill(spillover);
    ASSERT_FALSE(spill.isEmpty());
    // det = 1·1 − 0.5·0.25 = 0.875, and the inverse of [[1, 0.5], [0.25, 1]] is [[1, −0.5],
    // [−0.25, 1]] / 0.875.
    const cv::Mat expectedInverse = (cv::Mat_<float>(2, 2) << 1, -0.5f, -0.25f, 1) / 0.875;
    EXPECT_LT(cv::norm(spill.inverse(), expectedInverse, cv::NORM_INF), 1e-6);

    // Worked: (2, 4)·S = (2 + 1, 1 + 4) = (3, 5), and (8, 4)·S = (8 + 1, 4 + 4) = (9, 8).
    const cv::Mat measured = (cv::Mat_<float>(2, 2) << 3, 5, 9, 8);
    const cv::Mat compensated = spill.compensateData(measured);
    ASSERT_EQ(compensated.type(), CV_32F);
    const cv::Mat truth = (cv::Mat_<float>(2, 2) << 2, 4, 8, 4);
    EXPECT_LT(cv::norm(compensated, truth, cv::NORM_INF), 1e-5) << compensated;
    // Integer events are compensated as floats.
    cv::Mat measuredInt;
    // Integer events go in and float results come out, still matching the truth.
    measured.convertTo(measuredInt, CV_32S);
    EXPECT_LT(cv::norm(spill.compensateData(measuredInt), truth, cv::NORM_INF), 1e-5);
}

TEST(CySpillOver, EmptySpilloverCopiesTheEvents)
{
    const cv::Mat events = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
    const cv::Mat copy = CySpillOver().compensateData(events);
    EXPECT_EQ(cv::norm(copy, events, cv::NORM_INF), 0.0);
    // With no spillover the result is a copy with its own data, not a view of the input.
    EXPECT_NE(copy.data, events.data);
}

TEST(CySpillOver, WidthMismatchWarnsAndCopies)
{
    gxtest::LogCapture log;
    const CySpillOver spill(cv::Mat::eye(3, 3, CV_32F));
    const cv::Mat events = cv::Mat::ones(4, 2, CV_32F);
    // A 3-wide matrix against 2-column events logs a warning and returns the events unchanged.
    EXPECT_EQ(cv::norm(spill.compensateData(events), events, cv::NORM_INF), 0.0);
    EXPECT_TRUE(log.contains("I cannot compensate"));
}

TEST(CySpillOver, SingularOrBrokenMatricesDoNotWipeEvents)
{
    gxtest::LogCapture log;
    // An all-ones matrix has determinant 0. It stays non-empty, but its inverse is empty and
    // compensation leaves events as they are.
    const CySpillOver singular((cv::Mat_<float>(2, 2) << 1, 1, 1, 1));
    EXPECT_FALSE(singular.isEmpty());
    EXPECT_TRUE(singular.inverse().empty());
    EXPECT_TRUE(log.contains("the spillover matrix is singular, so I do not compensate"));
    const cv::Mat events = (cv::Mat_<float>(1, 2) << 3, 4);
    EXPECT_EQ(cv::norm(singular.compensateData(events), events, cv::NORM_INF), 0.0);

    // Non-square matrices and matrices holding NaN are refused entirely.
    EXPECT_TRUE(CySpillOver(cv::Mat::ones(2, 3, CV_32F)).isEmpty());
    const cv::Mat withNan = (cv::Mat_<float>(2, 2) << 1, std::numeric_limits<float>::quiet_NaN(), 0, 1);
    EXPECT_TRUE(CySpillOver(withNan).isEmpty());
}

TEST(CySpillOver, CopiesDoNotShareTheirMatrices)
{
    const CySpillOver spill(cv::Mat::eye(2, 2, CV_32F));
    cv::Mat outside = spill.spillover();
    // spillover() hands out a copy, so writing 7 into it leaves the stored off-diagonal at 0.
    outside.setTo(7);
    EXPECT_FLOAT_EQ(spill.spillover().at<float>(0, 1), 0.0f);
}

TEST(CySpillOver, AugmentationTwiceChangesNothing)
{
    const std::vector<CyDimParam> params = makeParams({"A", "B"});
    const CySpillData mean((cv::Mat_<float>(2, 2) << 1, 0.1f, 0.2f, 1), params);
    const CySpillData variance(cv::Mat(2, 2, CV_32F, cv::Scalar(0.01)), params);
    CySpillOver spill(cv::Mat::eye(2, 2, CV_32F));
    // The drawn matrix must have no negative entries and a matching inverse.
    spill.spilloverAugmentation(mean, variance);
    ASSERT_TRUE(spill.augmented());
    const cv::Mat first = spill.spillover();
    double lowest = 0;
    cv::minMaxLoc(first, &lowest);
    EXPECT_GE(lowest, 0.0);
    EXPECT_LT(cv::norm(first * spill.inverse(), cv::Mat::eye(2, 2, CV_32F), cv::NORM_INF), 1e-5);

    const CySpillData otherMean(cv::Mat::eye(2, 2, CV_32F) * 3, params);
    // A second augmentation leaves the first draw in place, even with a different mean.
    spill.spilloverAugmentation(otherMean, variance);
    EXPECT_EQ(cv::norm(spill.spillover(), first, cv::NORM_INF), 0.0);
}

TEST(CySpillOver, AugmentationRepeatsWithItsSeed)
{
    const std::vector<CyDimParam> params = makeParams({"A", "B"});
    const CySpillData mean((cv::Mat_<float>(2, 2) << 1, 0.1f, 0.2f, 1), params);
    const CySpillData variance(cv::Mat(2, 2, CV_32F, cv::Scalar(0.01)), params);
    // Each draw starts from a fresh spillover. The same seed must give the same matrix, and
    // another seed a different one.
    const auto draw = [&](std::uint64_t seed) {
        CySpillOver spill(cv::Mat::eye(2, 2, CV_32F));
        spill.spilloverAugmentation(mean, variance, seed);
        return spill.spillover();
    };
    const cv::Mat first = draw(5);
    EXPECT_EQ(cv::norm(draw(5), first, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(draw(6), first, cv::NORM_INF), 0.0);
}

TEST(CySpillOver, AugmentationWithZeroVarianceReproducesTheMean)
{
    const std::vector<CyDimParam> params = makeParams({"A", "B", "C"});
    const cv::Mat matrix = (cv::Mat_<float>(3, 3) << 1, 0.1f, 0, 0.2f, 1, 0.05f, 0, 0.3f, 1);
    CySpillOver spill;
    // With zero variance the draw must equal the mean exactly, and it works even on a
    // default-constructed spillover.
    spill.spilloverAugmentation(CySpillData(matrix, params),
                                CySpillData(cv::Mat::zeros(3, 3, CV_32F), params));
    ASSERT_TRUE(spill.augmented());
    EXPECT_EQ(cv::norm(spill.spillover(), matrix, cv::NORM_INF), 0.0);
}

TEST(CySpillOver, AugmentationRefusesUnfitStatistics)
{
    gxtest::LogCapture log;
    const std::vector<CyDimParam> two = makeParams({"A", "B"});
    const cv::Mat nan = cv::Mat(2, 2, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    struct Case
    {
        const char* what;
        CySpillData mean, variance;
    };
    const Case cases[] = {
        {"empty", CySpillData(), CySpillData()},
        {"sizes differ", CySpillData(cv::Mat::eye(2, 2, CV_32F), two),
         CySpillData(cv::Mat::eye(3, 3, CV_32F), two)},
        {"not the spillover's size", CySpillData(cv::Mat::eye(2, 2, CV_32F), two),
         CySpillData(cv::Mat::zeros(2, 2, CV_32F), two)},
        {"undefined variance", CySpillData(cv::Mat::eye(2, 2, CV_32F), two), CySpillData(nan, two)},
    };
    for (const Case& c : cases) {
        // The third case uses a 3×3 spillover, so 2×2 statistics do not fit. No case may mark the
        // spillover augmented.
        CySpillOver spill(c.what == std::string("not the spillover's size") ? cv::Mat::eye(3, 3, CV_32F)
                                                                            : cv::Mat::eye(2, 2, CV_32F));
        spill.spilloverAugmentation(c.mean, c.variance);
        EXPECT_FALSE(spill.augmented()) << c.what;
    }
    EXPECT_TRUE(log.contains("I cannot augment the spillover with these statistics"));
}

TEST(CySpillOver, AugmentsFromTheFirstMatchingGroupInTheHeaderOrder)
{
    gxtest::TempEnv env;
    const cv::Mat other = cv::Mat::eye(3, 3, CV_32F) * 2;
    const cv::Mat ab = (cv::Mat_<float>(2, 2) << 1, 0.1f, 0.2f, 1);
    // The first collector holds two 3×3 groups over A, B, C in two orders, and neither matches {A,
    // B}. The second holds two identical A, B samples, and the test expects ab exactly.
    auto first = std::make_shared<cyt::CySpillCollector>(
        QList<CySpillData>{CySpillData(other, makeParams({"A", "B", "C"}))});
    first->append(CySpillData(other, makeParams({"C", "B", "A"})));
    auto second = std::make_shared<cyt::CySpillCollector>(
        QList<CySpillData>{CySpillData(ab, makeParams({"A", "B"})), CySpillData(ab, makeParams({"A", "B"}))});
    cyt::CySpilloverStatistics statistics;
    statistics.loadStatistics({first, second});
    const QString path = env.filePath("stats.yml");
    ASSERT_TRUE(statistics.write(path));

    // The header lists B before A: the draw arrives in the header's order.
    CySpillOver spill(cv::Mat::eye(2, 2, CV_32F));
    // The header order is B, A, so ab is reordered: (0, 1) = 0.2 and (1, 0) = 0.1.
    EXPECT_TRUE(spill.augmentFromStatistics(path, makeParams({"B", "A"})));
    EXPECT_TRUE(spill.augmented());
    const cv::Mat expected = (cv::Mat_<float>(2, 2) << 1, 0.2f, 0.1f, 1);
    EXPECT_EQ(cv::norm(spill.spillover(), expected, cv::NORM_INF), 0.0);
    // A second augmentation from the file returns false. So do parameters no group matches and a
    // file that does not exist.
    EXPECT_FALSE(spill.augmentFromStatistics(path, makeParams({"B", "A"})));

    CySpillOver unmatched;
    EXPECT_FALSE(unmatched.augmentFromStatistics(path, makeParams({"A", "D"})));
    EXPECT_FALSE(unmatched.augmented());
    EXPECT_FALSE(unmatched.augmentFromStatistics(env.filePath("missing.yml"), makeParams({"A", "B"})));
}

// Real files: every complete spillover keyword gives a matrix of the parameter count with 1 on the
// diagonal, and an invertible one.
TEST(CySpillOverRealFiles, FindsTheFilesSpillover)
{
    GX_REQUIRE_SHARED_DATA(shared);
    struct Case
    {
        const char* file;
        int offDiagonal; // at least this many non-zero entries off the diagonal; -1: no matrix
    };
    const Case cases[] = {
        {"fcs/fcsexamples/Accuri - C6.fcs", 0}, // numbered channels, identity values
        {"fcs/flowio/fcs_files/B01 KC-A-W---91-US.fcs", 6},
        {"fcs/flowio/fcs_files/G11.fcs", 0},
        {"fcs/flowio/fcs_files/100715.fcs", 20},
        {"fcs/flowcal/Data004.fcs", 0},
        {"fcs/fcsparser/FlowCytometers/FACS_Diva/facs_diva_test.fcs", 1},
        {"fcs/fcsparser/FlowCytometers/Fortessa/FCS_3.0_Fortessa_PBS_Specimen_001_A1_A01.fcs", 0},
        // Six channel names and no values: nothing to compensate with.
        {"fcs/fcsparser/FlowCytometers/MiltenyiBiotec/FCS3.1/EY_2013-07-19_PBS_FCS_3.1_Well_A1.001.fcs", -1},
        {"fcs/fcsparser/FlowCytometers/cytek-nl-2000/sample_header.fcs", 1},
        {"diva/124500.fcs", 1},
    };
    for (const Case& c : cases) {
        const QString path = QDir(shared).filePath(c.file);
        SCOPED_TRACE(path.toStdString());
        // A missing file counts as a failure, and the loop moves on to the next case.
        std::ifstream in(path.toStdString(), std::ios::binary);
        if (!in) {
            ADD_FAILURE() << "missing";
            continue;
        }
        FCSTools::Header header;
        // Only the header text is read. Parameters are built from it and indexed by position.
        header.readText(in, false);
        std::vector<CyDimParam> params;
        for (const FCSTools::NDatum& datum : header.parameters) {
            params.emplace_back(datum);
            params.back().setIndex(static_cast<int>(params.size()) - 1);
        }
        const CySpillOver spill(header, params);
        if (c.offDiagonal < 0) {
            EXPECT_TRUE(spill.isEmpty());
            continue;
        }
        ASSERT_FALSE(spill.isEmpty());
        const cv::Mat m = spill.spillover();
        const int size = static_cast<int>(params.size());
        ASSERT_EQ(m.rows, size);
        ASSERT_EQ(m.cols, size);
        for (int i = 0; i < size; ++i)
            EXPECT_FLOAT_EQ(m.at<float>(i, i), 1.0f) << i;
        EXPECT_GE(cv::countNonZero(m - cv::Mat::eye(size, size, CV_32F)), c.offDiagonal);
        EXPECT_FALSE(spill.inverse().empty());
        // For this file, positions are looked up by name because they depend on the file's
        // parameter order.
        if (path.contains("B01 KC")) {
            // FL1-A spills 0.1203 into FL2-A, FL2-A 0.0285 back into FL1-A.
            int fl1 = -1, fl2 = -1;
            for (const CyDimParam& param : params) {
                if (param.name() == "FL1-A")
                    fl1 = param.index();
                if (param.name() == "FL2-A")
                    fl2 = param.index();
            }
            ASSERT_GE(fl1, 0);
            ASSERT_GE(fl2, 0);
            EXPECT_FLOAT_EQ(m.at<float>(fl1, fl2), 0.1203f);
            EXPECT_FLOAT_EQ(m.at<float>(fl2, fl1), 0.0285f);
        }
    }
}

} // namespace
