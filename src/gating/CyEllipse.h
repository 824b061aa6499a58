#pragma once

#include "GatrixExport.h"

#include <QDebug>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace cyt {

// An ellipse given by its centre, its two semi-axes and a rotation in radians; alpha scales
// the opacity of its fill when drawn.
class GATRIX_EXPORT CyEllipse
{
public:
    CyEllipse() = default;
    CyEllipse(const QPointF& center, const QSizeF& axis, double angle = 0);

    QPointF center() const { return mCenter; }
    void setCenter(const QPointF& center) { mCenter = center; }
    QSizeF axis() const { return mAxis; }
    void setAxis(const QSizeF& axis) { mAxis = axis; }
    double angle() const { return mAngle; }
    void setAngle(double angle) { mAngle = angle; }
    double alpha() const { return mAlpha; }
    void setAlpha(double alpha) { mAlpha = alpha; }

    // Axis-aligned box of twice the semi-axes around the centre (ignores the angle).
    QRectF bbox() const;
    QString toString() const;
    // Fills with the painter's brush colour at an alpha from this ellipse's alpha; keeps the pen.
    void draw(QPainter& painter) const;

    // Normalised plot coordinates (0..1, y pointing down) to data units (0..logicleRange).
    static CyEllipse mapToData(const CyEllipse& ellipse);

    bool operator==(const CyEllipse& other) const;
    bool operator!=(const CyEllipse& other) const { return !(*this == other); }

private:
    QPointF mCenter;
    QSizeF mAxis;
    double mAngle = 0;
    double mAlpha = 1.0;
};

QDebug operator<<(QDebug debug, const CyEllipse& ellipse);

} // namespace cyt
