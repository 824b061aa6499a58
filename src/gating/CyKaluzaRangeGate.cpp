/*
 * Labels events for a one-parameter range. Each parent event whose x value lies in [low, high) of
 * the gate's two x bounds gets the gate's inside value; the value is in normalised plot units and
 * clamped to the plot's window. Bounds are converted with plotCoord. Event values go through
 * eventPlotValues when a plot axis applies, and are otherwise divided by the Logicle top, the same
 * paths the polygon gate uses.
 */
#include "gating/CyKaluzaRangeGate.h"

#include "config/CyConfig.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace cyt {

CyKaluzaRangeGate::CyKaluzaRangeGate(uint8_t labelIndex, uint32_t kaluzaVersion)
    : CyKaluzaPolygonGate(labelIndex, kaluzaVersion)
{
}

int CyKaluzaRangeGate::labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const
{
    const int rows = data.rows;
    // An empty column is allocated here; a supplied column of the wrong shape or type yields -1.
    if (column.empty())
        column.create(rows, 1, CV_8UC1);
    if (column.rows != rows || column.cols != 1 || column.type() != CV_8UC1)
        return -1;
    column.setTo(0);
    if (rows == 0)
        return 0;
    // Without a parent mask, every event is marked 255 rather than insideValue.
    if (parentMask.empty()) {
        column.setTo(255);
        return rows;
    }
    if (parentMask.rows != rows || parentMask.cols != 1 || parentMask.channels() != 1)
        return -1;
    cv::Mat mask;
    // Any non-zero parent value counts as membership, whatever the mask's element type.
    cv::compare(parentMask, 0, mask, cv::CMP_NE);
    const uchar inside = insideValue();
    // A disabled gate, or a supported one without a bound x parameter, passes every parent event
    // through.
    if (isDisabled() || (isSupported() && xParam().isEmpty())) {
        if (isDisabled())
            qWarning() << "ignoring" << name() << "because it was disabled...";
        column.setTo(inside, mask);
        return cv::countNonZero(mask);
    }
    // An unsupported gate, or one without exactly two points, keeps no event; the column is
    // already zeroed.
    if (!isSupported() || poly().size() != 2)
        return 0;
    const int xIndex = xParam().index();
    if (data.channels() != 1 || xIndex < 0 || xIndex >= data.cols) {
        qWarning() << "Gate" << name() << "refers to a parameter outside the data:" << xIndex;
        return -1;
    }

    double low = 0, high = 0;
    double pinLow = -std::numeric_limits<double>::infinity();
    double pinHigh = std::numeric_limits<double>::infinity();
    try {
        // min and max make the order of the points irrelevant: points at 0.7 and 0.3 give low 0.3
        // and high 0.7.
        low = plotCoord(std::min(poly()[0].x(), poly()[1].x()), true);
        high = plotCoord(std::max(poly()[0].x(), poly()[1].x()), true);
        double from = 0, to = 0;
        // Without a pinning range, the infinite limits leave values unclamped.
        if (pinningRange(true, from, to)) {
            pinLow = from;
            pinHigh = to;
        }
    } catch (const std::exception& error) {
        qCritical() << "Gate" << name() << "could not convert its bounds:" << error.what();
        return 0;
    }
    const auto logicle = xParam().logicle();
    const double scale = logicle && logicle->m() > 0 ? logicle->m() : CyConfig::data().logicleRange;

    // values shares data's buffer when data is already float; otherwise it is a converted copy.
    cv::Mat values = data;
    if (values.type() != CV_32FC1)
        data.convertTo(values, CV_32F);
    cv::Mat plot;
    const double* mapped = eventPlotValues(values, xIndex, true, plot) ? plot.ptr<double>(0) : nullptr;
    const float* stored = values.ptr<float>(0) + xIndex;
    const std::size_t stride = values.step1();
    int count = 0;
    for (int i = 0; i < rows; ++i) {
        if (!mask.at<uchar>(i))
            continue;
        // Clamping pins an event beyond the plot onto its edge. With the window [kHair, 1 - kHair]
        // and high at 1, an event at 1.3 becomes 1 - kHair, which is below 1, so it is counted.
        const double x = std::clamp(mapped ? mapped[i] : stored[i * stride] / scale, pinLow, pinHigh);
        if (x >= low && x < high) {
            column.at<uchar>(i) = inside;
            ++count;
        }
    }
    return count;
}

} // namespace cyt
