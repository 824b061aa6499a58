#include "data/CyProcessing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
    const std::vector<Case> cases = {
        {{1, 0, 1, 1, 0}, {0, 2, 3}}, {{0, 0, 0, 0, 1}, {4}},      {{1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}},
        {{0, 0, 0, 0, 0}, {}},        {{255, 0, 7, 0, 0}, {0, 2}},
    };
    for (const Case& c : cases) {
        const cv::Mat mask = cv::Mat(c.mask, true);
        const cv::Mat events = rowsMat(5, 3);
        const cv::Mat copied = cyt::CyProcessing::keepRows(events, mask);
        cv::Mat compacted = events.clone();
        cyt::CyProcessing::keepRowsInPlace(compacted, mask);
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
    cyt::CyProcessing::keepRowsInPlace(events, shortMask);
    EXPECT_TRUE(events.empty());
}

} // namespace
