/*
 * Draws a sparse dot preview of two float event columns into a transparent image, thinned to about
 * maxElements events.
 */
#include "services/CyPreview.h"

#include <QDebug>

#include <cmath>

namespace cyt {

QImage renderPreview(const cv::Mat& events, const QPoint& axes, const QSize& size, int maxElements,
                     const QColor& color)
{
    // Both axes must be column indices of events, whose values are read as CV_32F below.
    if (axes.x() < 0 || axes.y() < 0 || axes.x() >= events.cols || axes.y() >= events.cols || size.isEmpty())
        return QImage();
    const int rows = size.width();
    const int columns = size.height();
    QImage image(columns, rows, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    // With 10000 events and maxElements 1000, every tenth event is drawn; a maxElements above the
    // event count makes step 0, which is warned about and then drawn at step 1.
    int step = maxElements >= 1 ? events.rows / maxElements : 1;
    if (step == 0) {
        qWarning() << "illegal step size: " << 0 << " display percent: " << events.rows
                   << " nElements: " << maxElements;
        step = 1;
    }
    QColor opaque = color;
    opaque.setAlpha(255);
    for (int r = 0; r < events.rows; r += step) {
        const double x = events.at<float>(r, axes.x());
        const double y = events.at<float>(r, axes.y());
        // A value of 0.5 with 101 columns lands in pixel column 50. y is flipped so 0 falls on the
        // bottom row, and values outside [0, 1] fail the bounds check and are skipped.
        const int column = static_cast<int>(std::floor((columns - 1) * x));
        const int row = rows - 1 - static_cast<int>(std::floor((rows - 1) * y));
        if (column >= 0 && column < columns && row >= 0 && row < rows)
            image.setPixelColor(column, row, opaque);
    }
    return image;
}

} // namespace cyt
