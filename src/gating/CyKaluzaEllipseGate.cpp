/*
 * Draws an ellipse gate as a rotated 512-vertex polygon in plot coordinates around its centre,
 * which is the first point of poly(). The semi axes are given in channels and the angle in
 * degrees, as setShape stores them.
 */
#include "gating/CyKaluzaEllipseGate.h"

#include <QDebug>

#include <cmath>
#include <exception>

namespace cyt {

CyKaluzaEllipseGate::CyKaluzaEllipseGate(uint8_t labelIndex, uint32_t kaluzaVersion)
    : CyKaluzaPolygonGate(labelIndex, kaluzaVersion)
{
}

void CyKaluzaEllipseGate::setShape(double semiAxisX, double semiAxisY, double angleDegrees)
{
    mSemiAxisX = semiAxisX;
    mSemiAxisY = semiAxisY;
    mAngle = angleDegrees;
}

QPolygonF CyKaluzaEllipseGate::gatingPolygon() const
{
    QPolygonF polygon;
    if (poly().isEmpty() || !(mSemiAxisX > 0) || !(mSemiAxisY > 0))
        return polygon;
    // Fine enough that no event of a 1024-channel plot tells the polygon from the ellipse.
    constexpr int kVertices = 512;
    try {
        const double cx = plotCoord(poly()[0].x(), true);
        const double cy = plotCoord(poly()[0].y(), false);
        // Dividing by kChannels turns the semi axes from channels into plot units.
        const double a = mSemiAxisX / kChannels;
        const double b = mSemiAxisY / kChannels;
        const double angle = mAngle * M_PI / 180;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        polygon.reserve(kVertices + 1);
        for (int k = 0; k < kVertices; ++k) {
            const double t = 2 * M_PI * k / kVertices;
            const double u = a * std::cos(t);
            const double v = b * std::sin(t);
            // Each point of the axis-aligned ellipse is rotated by the angle about the centre.
            polygon << QPointF(cx + c * u - s * v, cy + s * u + c * v);
        }
    } catch (const std::exception& error) {
        qCritical() << "Gate" << name() << "could not convert its centre:" << error.what();
        return QPolygonF();
    }
    return polygon;
}

} // namespace cyt
