#pragma once

#include "GatrixExport.h"

#include "gating/CyPolygonGate.h"

#include <cstdint>

namespace cyt {

// A polygon read from a Kaluza analysis: binds parameters by their reference name, and converts
// coordinates as the analysis' version stores them.
class GATRIX_EXPORT CyKaluzaPolygonGate : public CyPolygonGate
{
public:
    CyKaluzaPolygonGate(uint8_t labelIndex, uint32_t kaluzaVersion);

    void addDimParam(const std::vector<CyDimParam>& params) override;

    uint32_t kaluzaVersion() const { return mKaluzaVersion; }

    // The range of the plot the gate was drawn in (template units, top is the lowest y). Kaluza pins
    // events beyond it to the plot's edge, so a gate reaching the edge takes every event beyond.
    void setPlotRange(const QRectF& range) { mPlotRange = range; }
    QRectF plotRange() const { return mPlotRange; }

protected:
    double transformCoord(double value, const CyDimParam& param, AxisScale scale) const override;
    QRectF eventBounds() const override;
    // The plot's range along one axis in normalised plot units, shrunk by a hair so that a pinned
    // event lies inside a gate edge drawn on the plot's edge.
    bool pinningRange(double low, double high, const CyDimParam& param, AxisScale scale, double& from,
                      double& to) const;

private:
    uint32_t mKaluzaVersion;
    QRectF mPlotRange;
};

} // namespace cyt
