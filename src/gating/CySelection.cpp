/*
 * Tests and marks events against a circular selection drawn on a plot of two parameters. The
 * ellipse is held in plot coordinates: contains tests points against it directly, while
 * createFlags maps it to data units with CyEllipse::mapToData and writes one flag per event.
 * CySelectionModel combines those flags into its event group. Only the ellipse's axis width is
 * used as the radius.
 */
#include "gating/CySelection.h"

#include "config/CyConfig.h"
#include "services/CyTimer.h"

#include <QBrush>
#include <QDebug>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace cyt {

namespace {

float distance(float x0, float y0, float x1, float y1)
{
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

CySelection::CySelection(const CyDimParam& paramX, const CyDimParam& paramY)
    : mParamX(paramX), mParamY(paramY), mColor(CyConfig::app().selectionColor)
{
}

QPoint CySelection::axisIndex() const
{
    return QPoint(mParamX.index(), mParamY.index());
}

bool CySelection::isEmpty() const
{
    return mParamX.isEmpty() || mParamY.isEmpty();
}

bool CySelection::contains(const QPointF& point) const
{
    const QPointF center = mEllipse.center();
    return distance(float(center.x()), float(center.y()), float(point.x()), float(point.y())) <
           mEllipse.axis().width();
}

void CySelection::createFlags(const cv::Mat& data)
{
    const CyTimer timer;
    // The flags are sized and zeroed before the column check, so bad columns leave a full row of
    // zeros (nothing selected) rather than an empty matrix.
    mFlags = cv::Mat::zeros(1, data.rows, CV_8UC1);

    const int xIndex = mParamX.index();
    const int yIndex = mParamY.index();
    if (xIndex < 0 || yIndex < 0 || xIndex >= data.cols || yIndex >= data.cols) {
        qWarning() << "cannot select on columns" << xIndex << yIndex << "of data with" << data.cols
                   << "columns";
        return;
    }
    // Non-float data is converted to a float copy so each row can be read through a float pointer.
    // Float data is shared, not copied.
    cv::Mat values = data;
    if (data.type() != CV_32FC1)
        data.convertTo(values, CV_32F);

    const CyEllipse mapped = CyEllipse::mapToData(mEllipse);
    const float radius = float(mapped.axis().width());
    const float centerX = float(mapped.center().x());
    const float centerY = float(mapped.center().y());
    // The bounding box is a cheap rejection before the square root. Its strict comparisons also
    // leave out events lying exactly on its edge.
    const QRectF box = mapped.bbox();

    uint8_t* flags = mFlags.ptr<uint8_t>(0);
    for (int i = 0; i < values.rows; ++i) {
        const float* row = values.ptr<float>(i);
        const float x = row[xIndex];
        const float y = row[yIndex];
        if (box.left() < x && x < box.right() && box.top() < y && y < box.bottom() &&
            distance(centerX, centerY, x, y) < radius)
            flags[i] = 255;
    }
    qDebug() << "selection flags computed in" << timer;
}

void CySelection::draw(QPainter& painter) const
{
    // The pen is cosmetic, so its width does not scale with the painter's transform. The fill is
    // the same colour at alpha 40 out of 255.
    const QColor color = mEditing ? CyConfig::app().highlightColor : mColor;
    QPen pen(color);
    pen.setCosmetic(true);
    painter.setPen(pen);
    QColor fill = color;
    fill.setAlpha(40);
    painter.setBrush(fill);
    mEllipse.draw(painter);
}

} // namespace cyt
