/*
 * Implements a value type for an elliptic gate shape: centre, semi-axes, rotation in radians and a
 * fill alpha. It gives an angle-blind bounding box, a text form, painting through QPainter, and
 * conversion from normalised plot coordinates to data units scaled by the configured logicleRange.
 */
#include "gating/CyEllipse.h"

#include "config/CyConfig.h"

#include <QBrush>
#include <QColor>
#include <QPainter>

#include <cmath>

namespace cyt {

CyEllipse::CyEllipse(const QPointF& center, const QSizeF& axis, double angle)
    : mCenter(center), mAxis(axis), mAngle(angle)
{
}

QRectF CyEllipse::bbox() const
{
    // For example, centre (5,5) with semi-axes (2,1) gives a box from (3,4) of size 4 x 2.
    const QSizeF size(2 * mAxis.width(), 2 * mAxis.height());
    return QRectF(mCenter - QPointF(mAxis.width(), mAxis.height()), size);
}

QString CyEllipse::toString() const
{
    return QStringLiteral("c [%1 %2] axis [%3 %4] angle %5")
        .arg(mCenter.x())
        .arg(mCenter.y())
        .arg(mAxis.width())
        .arg(mAxis.height())
        .arg(mAngle);
}

void CyEllipse::draw(QPainter& painter) const
{
    constexpr double degreesPerRadian = 57.29577951308232;

    QColor color = painter.brush().color();
    // The opacity spans 20 (alpha 0) to 70 (alpha 1.0) out of 255. The brush stays changed after
    // return.
    color.setAlpha(int(std::lround(50 * mAlpha)) + 20);
    painter.setBrush(color);

    const double degrees = -mAngle * degreesPerRadian;
    // The ellipse is drawn at the origin of a translated, rotated frame. Both steps are undone in
    // reverse order so later drawing uses the painter's previous transform.
    painter.translate(mCenter);
    painter.rotate(degrees);
    painter.drawEllipse(QPointF(0, 0), mAxis.width(), mAxis.height());
    painter.rotate(-degrees);
    painter.translate(-mCenter);
}

CyEllipse CyEllipse::mapToData(const CyEllipse& ellipse)
{
    const double scale = CyConfig::data().logicleRange;
    // y is flipped: a centre y of 0.25 maps to 0.75 x logicleRange. The angle is kept, and alpha
    // is reset to fully opaque.
    CyEllipse mapped(QPointF(ellipse.mCenter.x() * scale, (1 - ellipse.mCenter.y()) * scale),
                     QSizeF(ellipse.mAxis.width() * scale, ellipse.mAxis.height() * scale), ellipse.mAngle);
    mapped.setAlpha(1.0);
    return mapped;
}

bool CyEllipse::operator==(const CyEllipse& other) const
{
    // QPointF and QSizeF compare fuzzily.
    return mCenter == other.mCenter && mAxis == other.mAxis && mAngle == other.mAngle &&
           mAlpha == other.mAlpha;
}

QDebug operator<<(QDebug debug, const CyEllipse& ellipse)
{
    debug << ellipse.toString();
    return debug;
}

} // namespace cyt
