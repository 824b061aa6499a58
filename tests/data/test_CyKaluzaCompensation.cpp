/*
 * Tests how CyKaluzaCompensation turns a list of named entries into a square spillover matrix over
 * a set of parameters. Each CyCompEntry names a row parameter and a column parameter and holds a
 * value. spillOver looks both names up among the parameters, writes the value at the parameters'
 * own index fields, and leaves every other cell at identity. If any name finds no parameter, the
 * result is empty and a warning names it. The areaHeightFix flag lets one bare name stand for both
 * its -A and -H parameters.
 */
#include "data/CyKaluzaCompensation.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using cyt::CyCompEntry;
using cyt::CyDimParam;
using cyt::CyKaluzaCompensation;

namespace {

// Each parameter's index is set to its list position, and that index is what places its values in
// the matrix.
std::vector<CyDimParam> makeParams(const QStringList& names)
{
    std::vector<CyDimParam> params;
    for (const QString& name : names) {
        params.emplace_back(name);
        params.back().setIndex(static_cast<int>(params.size()) - 1);
    }
    return params;
}

struct Cell
{
    int row, column;
    float value;
};

struct Case
{
    const char* what;
    QStringList params;
    std::vector<CyCompEntry> entries;
    bool areaHeightFix;
    std::vector<Cell> cells; // off-identity values; empty list with missing = true: no spillover
    const char* missing;     // the name of the warning, or nullptr
};

class KaluzaSpillOver : public ::testing::TestWithParam<Case>
{
};

TEST_P(KaluzaSpillOver, BuildsTheMatrixOrWarns)
{
    const Case& c = GetParam();
    CyKaluzaCompensation compensation;
    for (const CyCompEntry& entry : c.entries)
        compensation << entry;
    gxtest::LogCapture log;
    // The log is captured before spillOver runs so its warnings are seen.
    const cyt::CySpillOver spill = compensation.spillOver(makeParams(c.params), c.areaHeightFix);
    if (c.missing) {
        EXPECT_TRUE(spill.isEmpty()) << c.what;
        EXPECT_TRUE(log.contains(QStringLiteral("no matching param found for ") + c.missing))
            << c.what << " " << log.messages().join('\n').toStdString();
        return;
    }
    ASSERT_FALSE(spill.isEmpty()) << c.what;
    // A matrix built from entries is never marked augmented.
    EXPECT_FALSE(spill.augmented());
    const int size = static_cast<int>(c.params.size());
    // Expected starts as the identity at the parameter count, and each listed cell then overwrites
    // one value.
    cv::Mat expected = cv::Mat::eye(size, size, CV_32F);
    for (const Cell& cell : c.cells)
        expected.at<float>(cell.row, cell.column) = cell.value;
    // Exact equality is required (infinity norm 0) because values are stored as given.
    EXPECT_EQ(cv::norm(spill.spillover(), expected, cv::NORM_INF), 0.0) << c.what << "\n"
                                                                        << spill.spillover();
    EXPECT_FALSE(spill.inverse().empty());
    EXPECT_FALSE(log.contains("no matching param found for"));
}

// Plain names put 0.12 at (1, 2) for FL1 INT → FL2 INT. With the fix, FL1 and FL2 stand for
// FL1-A/FL1-H and FL2-A/FL2-H, giving (1, 3) and (2, 4). Without it, bare FL1 matches only FL1-A.
// With the fix, FL1-A alone is not enough: the missing FL1-H is reported. With no parameters, even
// FL1 is missing.
INSTANTIATE_TEST_SUITE_P(
    Entries, KaluzaSpillOver,
    ::testing::Values(Case{"plain names",
                           {"FS INT", "FL1 INT", "FL2 INT", "FL3 INT"},
                           {CyCompEntry("FL1 INT", "FL2 INT", 0.12), CyCompEntry("FL2 INT", "FL1 INT", 0.03),
                            CyCompEntry("FL3 INT", "FL2 INT", 0.5)},
                           false,
                           {{1, 2, 0.12f}, {2, 1, 0.03f}, {3, 2, 0.5f}},
                           nullptr},
                      Case{"area and height from one entry",
                           {"FSC-A", "FL1-A", "FL1-H", "FL2-A", "FL2-H"},
                           {CyCompEntry("FL1", "FL2", 0.2)},
                           true,
                           {{1, 3, 0.2f}, {2, 4, 0.2f}},
                           nullptr},
                      Case{"without the fix a bare name matches by prefix",
                           {"FSC-A", "FL1-A", "FL1-H", "FL2-A", "FL2-H"},
                           {CyCompEntry("FL1", "FL2", 0.2)},
                           false,
                           {{1, 3, 0.2f}},
                           nullptr},
                      Case{"row name is not a parameter",
                           {"FL1 INT", "FL2 INT"},
                           {CyCompEntry("FL1 INT", "FL2 INT", 0.1), CyCompEntry("FL9 INT", "FL2 INT", 0.1)},
                           false,
                           {},
                           "FL9 INT"},
                      Case{"column name is not a parameter",
                           {"FL1 INT", "FL2 INT"},
                           {CyCompEntry("FL1 INT", "FL7 INT", 0.1)},
                           false,
                           {},
                           "FL7 INT"},
                      Case{"height missing with the fix",
                           {"FL1-A", "FL2-A"},
                           {CyCompEntry("FL1", "FL2", 0.1)},
                           true,
                           {},
                           "FL1-H"},
                      Case{"no parameters", {}, {CyCompEntry("FL1", "FL2", 0.1)}, false, {}, "FL1"}));

TEST(CyKaluzaCompensation, EmptyCompensationGivesNoSpilloverQuietly)
{
    gxtest::LogCapture log;
    // No entries gives an empty result silently, unlike an unmatched name.
    const CyKaluzaCompensation compensation;
    EXPECT_TRUE(compensation.isEmpty());
    EXPECT_TRUE(compensation.spillOver(makeParams({"A", "B"}), false).isEmpty());
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(CyKaluzaCompensation, UsesTheParametersOwnIndex)
{
    // The list order differs from the index fields.
    std::vector<CyDimParam> params = makeParams({"FL2", "FL1"});
    // FL2 comes first in the list but has index 1. The FL1-row, FL2-column value therefore lands
    // at (0, 1).
    params[0].setIndex(1);
    params[1].setIndex(0);
    CyKaluzaCompensation compensation;
    compensation << CyCompEntry("FL1", "FL2", 0.25);
    const cv::Mat m = compensation.spillOver(params, false).spillover();
    ASSERT_FALSE(m.empty());
    EXPECT_FLOAT_EQ(m.at<float>(0, 1), 0.25f);
    EXPECT_FLOAT_EQ(m.at<float>(1, 0), 0.0f);
}

TEST(CyKaluzaCompensation, IndexOutsideTheListCountsAsMissing)
{
    gxtest::LogCapture log;
    std::vector<CyDimParam> params = makeParams({"FL1", "FL2"});
    // An index of 5 lies outside the 2×2 matrix, so FL2 is reported as unmatched and the result is
    // empty.
    params[1].setIndex(5);
    CyKaluzaCompensation compensation;
    compensation << CyCompEntry("FL1", "FL2", 0.25);
    EXPECT_TRUE(compensation.spillOver(params, false).isEmpty());
    EXPECT_TRUE(log.contains("no matching param found for FL2"));
}

TEST(CyCompEntry, HoldsNamesAndValue)
{
    CyCompEntry entry("FL1", "FL2", 0.5);
    EXPECT_EQ(entry.rowName(), "FL1");
    EXPECT_EQ(entry.columnName(), "FL2");
    EXPECT_DOUBLE_EQ(entry.value(), 0.5);
    entry.setValue(0.75);
    EXPECT_DOUBLE_EQ(entry.value(), 0.75);

    CyKaluzaCompensation compensation;
    // operator<< returns the compensation so calls chain, and entries keep their insertion order.
    compensation << entry << CyCompEntry("FL2", "FL1", 0.1);
    EXPECT_EQ(compensation.size(), 2);
    EXPECT_EQ(compensation.entries().first().rowName(), "FL1");
}

} // namespace
