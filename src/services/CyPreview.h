#pragma once

#include <opencv2/core.hpp>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>

namespace cyt {

// A dot plot of two event columns in display units scaled to [0, 1]: one opaque pixel of
// colour per drawn event, every (rows / maxElements)-th event drawn; transparent elsewhere.
// Null when an axis is outside the events or the size is empty.
QImage renderPreview(const cv::Mat& events, const QPoint& axes, const QSize& size, int maxElements,
                     const QColor& color);

} // namespace cyt
