#pragma once

#include "GatrixExport.h"

#include "gating/CyKaluzaPolygonGate.h"

namespace cyt {

// A Kaluza ellipse: its centre in template units (the one point of the polygon), its two semi-axes
// in display channels (1024 across the plot's window) and its angle in degrees, counter-clockwise
// with y up. The ellipse is round in the plot's display space, so it becomes a polygon there at
// labelling time.
class GATRIX_EXPORT CyKaluzaEllipseGate : public CyKaluzaPolygonGate
{
public:
    CyKaluzaEllipseGate(uint8_t labelIndex, uint32_t kaluzaVersion);

    void setShape(double semiAxisX, double semiAxisY, double angleDegrees);
    double semiAxisX() const { return mSemiAxisX; }
    double semiAxisY() const { return mSemiAxisY; }
    double angle() const { return mAngle; }

    // Channels of one display axis.
    static constexpr double kChannels = 1024;

protected:
    QPolygonF gatingPolygon() const override;

private:
    double mSemiAxisX = 0;
    double mSemiAxisY = 0;
    double mAngle = 0;
};

} // namespace cyt
