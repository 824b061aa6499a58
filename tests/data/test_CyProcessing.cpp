/*
 * Tests the static event-matrix routines of CyProcessing: selecting rows by a byte mask, clamping
 * each column to its parameter's range while measuring the column's extremes, and applying logicle
 * scales to columns in place. Each test fills a float matrix with values computed from row and
 * column, so every output cell can be predicted and compared exactly. The routines are steered by
 * plain CyDimParam objects through their min, max, logicle flag, scale and data range.
 */
#include "data/CyProcessing.h"

#include "data/CyLogicle.h"
#include "data/logicle/Logicle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <vector>

namespace {

// Each cell holds 10·r + c, so row 3, column 2 holds 32, and any kept cell reveals its source row.
cv::Mat rowsMat(int rows, int cols)
{
    cv::Mat events(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            events.at<float>(r, c) = static_cast<float>(10 * r + c);
    return events;
}

// Row selection three ways: a copy, the matrix itself compacted, and rows with chosen columns.
TEST(CyProcessing, KeepRowsCopiedInPlaceAndWithColumns)
{
    struct Case
    {
        std::vector<uchar> mask;
        std::vector<int> rows;
    };
    // Any non-zero byte keeps a row, so 255 and 7 both count. An all-zero mask keeps no rows.
    const std::vector<Case> cases = {
        {{1, 0, 1, 1, 0}, {0, 2, 3}}, {{0, 0, 0, 0, 1}, {4}},      {{1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}},
        {{0, 0, 0, 0, 0}, {}},        {{255, 0, 7, 0, 0}, {0, 2}},
    };
    for (const Case& c : cases) {
        // The byte vector is copied into a 5×1 matrix used as the mask.
        const cv::Mat mask = cv::Mat(c.mask, true);
        const cv::Mat events = rowsMat(5, 3);
        const cv::Mat copied = cyt::CyProcessing::keepRows(events, mask);
        cv::Mat compacted = events.clone();
        cyt::CyProcessing::keepRowsInPlace(compacted, mask);
        // Column list {2, −1, 0}: source column 2 first, then −1, which must yield zeros, then
        // source column 0.
        const cv::Mat picked = cyt::CyProcessing::keepRowsAndColumns(events, mask, {2, -1, 0});
        ASSERT_EQ(copied.rows, static_cast<int>(c.rows.size()));
        ASSERT_EQ(compacted.rows, copied.rows);
        ASSERT_EQ(picked.rows, copied.rows);
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            const int r = c.rows[k];
            const int i = static_cast<int>(k);
            for (int col = 0; col < 3; ++col) {
                EXPECT_EQ(copied.at<float>(i, col), 10.0f * r + col);
                EXPECT_EQ(compacted.at<float>(i, col), 10.0f * r + col);
            }
            EXPECT_EQ(picked.at<float>(i, 0), 10.0f * r + 2);
            EXPECT_EQ(picked.at<float>(i, 1), 0.0f);
            EXPECT_EQ(picked.at<float>(i, 2), 10.0f * r);
        }
    }
    // A mask of another length selects nothing rather than the wrong rows.
    const cv::Mat shortMask = cv::Mat::ones(4, 1, CV_8U);
    cv::Mat events = rowsMat(5, 3);
    EXPECT_TRUE(cyt::CyProcessing::keepRows(events, shortMask).empty());
    EXPECT_TRUE(cyt::CyProcessing::keepRowsAndColumns(events, shortMask, {0}).empty());
    // The in-place form empties the matrix itself.
    cyt::CyProcessing::keepRowsInPlace(events, shortMask);
    EXPECT_TRUE(events.empty());
}

// Clamping and the extremes, four columns at a time with a scalar tail: every width from one
// to nine columns, NaN kept in the value and out of the extremes, bounds only on linear columns
// that have a range.
TEST(CyProcessing, ClampAndMeasureEveryWidth)
{
    // NaN cells are scattered by a modulus test. Other values run from −1000 to 1000 times (c +
    // 1), so every linear column has values below its min and above its max.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Widths 1 to 9 cover fewer than four columns, exact multiples of four, and every tail length.
    for (int width = 1; width <= 9; ++width) {
        const int rows = 5000;
        cv::Mat events(rows, width, CV_32F);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c)
                events.at<float>(r, c) =
                    (r * 7919 + c * 104729) % 3001 == 0
                        ? nan
                        : static_cast<float>(((r * 31 + c * 17) % 2001) - 1000) * (c + 1);
        std::vector<cyt::CyDimParam> params(static_cast<std::size_t>(width));
        for (int c = 0; c < width; ++c) {
            params[static_cast<std::size_t>(c)].setMin(-100.0 * c);
            // Every column here has max above min, so the bounded rule excludes only logicle
            // columns. Columns 2, 5 and 8 get max −1, a range lying wholly below zero.
            params[static_cast<std::size_t>(c)].setMax(c % 3 == 2 ? -1.0 : 500.0 + c);
            params[static_cast<std::size_t>(c)].setLogicle(c % 4 == 1);
        }
        // The copy receives the measured extremes, while params stays untouched for computing the
        // expected values.
        std::vector<cyt::CyDimParam> measured = params;
        // An empty matrix is passed where a compensation could go, so only clamping and measuring
        // are checked here.
        const cv::Mat result =
            cyt::CyProcessing::compensateClampAndMeasure(events, cv::Mat(), measured, false);
        ASSERT_EQ(result.size(), events.size());
        for (int c = 0; c < width; ++c) {
            const cyt::CyDimParam& param = params[static_cast<std::size_t>(c)];
            // This mirrors the rule the routine must follow: clamp only linear columns whose max
            // exceeds min.
            const bool bounded = !param.isLogicle() && param.max() > param.min();
            float least = std::numeric_limits<float>::max();
            float most = std::numeric_limits<float>::lowest();
            for (int r = 0; r < rows; ++r) {
                const float in = events.at<float>(r, c);
                const float out = result.at<float>(r, c);
                if (std::isnan(in)) {
                    ASSERT_TRUE(std::isnan(out)) << "width " << width << " column " << c;
                    continue;
                }
                const float expected = bounded ? std::min(std::max(in, static_cast<float>(param.min())),
                                                          static_cast<float>(param.max()))
                                               : in;
                ASSERT_EQ(out, expected) << "width " << width << " column " << c << " row " << r;
                // The extremes come from clamped values with NaN skipped, so the measured min and
                // max must ignore NaN and reflect the clamping.
                least = std::min(least, expected);
                most = std::max(most, expected);
            }
            EXPECT_EQ(measured[static_cast<std::size_t>(c)].minData(), least)
                << "width " << width << " column " << c;
            EXPECT_EQ(measured[static_cast<std::size_t>(c)].maxData(), most)
                << "width " << width << " column " << c;
        }
    }
}

// Columns with the same Logicle scale share one table; the result is the same as each column
// through a table of its own, and columns of other scales keep theirs.
TEST(CyProcessing, LogicleColumnsSharingAScaleTransformAsAlone)
{
    const int rows = 20000;
    const int columns = 5;
    cv::Mat events(rows, columns, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            events.at<float>(r, c) =
                static_cast<float>(std::pow(1.0007, r % 17000) * (c + 1) - 300.0 * (c % 2));
    // Columns 0, 2 and 4 share r = -1000, whose ranges differ; 1 and 3 have scales of their own.
    const double r[columns] = {-1000, -250, -1000, -40, -1000};
    std::vector<cyt::CyDimParam> params(columns);
    for (int c = 0; c < columns; ++c) {
        cyt::CyDimParam& param = params[static_cast<std::size_t>(c)];
        param.setLogicle(true);
        // Columns 0, 2 and 4 get separate scale objects with equal settings. Sharing must
        // therefore come from equal values, not from one object.
        param.setLogicle(std::make_shared<cyt::CyLogicle>(r[c], 4.5, 262144));
        double least = 0, most = 0;
        // The data range is set from the column's real extremes. It differs per column because of
        // the (c + 1) factor.
        cv::minMaxLoc(events.col(c), &least, &most);
        param.setMinData(least);
        param.setMaxData(most);
    }
    cv::Mat transformed = events.clone();
    // Default options are used, and the call must report success.
    ASSERT_TRUE(cyt::CyProcessing::transform(transformed, params, cyt::CyProcessing::TransformOptions()));
    for (int c = 0; c < columns; ++c) {
        const cyt::CyDimParam& param = params[static_cast<std::size_t>(c)];
        const double largest = std::max(std::abs(param.minData()), std::abs(param.maxData()));
        // The reference table is built from the column's own transform, its M and the larger
        // magnitude of its two extremes. Equality is exact, so a shared table must give the same
        // floats a private one would.
        const logicle::LogicleTable own(*param.logicle()->transform(), param.logicle()->m(), largest);
        for (int row = 0; row < rows; ++row)
            ASSERT_EQ(transformed.at<float>(row, c), own.apply(events.at<float>(row, c)))
                << "column " << c << " row " << row;
    }
}

} // namespace
