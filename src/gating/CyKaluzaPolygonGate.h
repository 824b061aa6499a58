#pragma once

#include "GatrixExport.h"

#include "gating/CyKaluzaAxis.h"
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

    // The axes of the plot the gate was drawn on (y stays invalid for a histogram). With them the
    // gate tests its events in that plot's display space, pinned into the plot's window.
    void setPlotAxes(const CyKaluzaAxis& x, const CyKaluzaAxis& y);
    CyKaluzaAxis xAxis() const { return mXAxis; }
    CyKaluzaAxis yAxis() const { return mYAxis; }

protected:
    double transformCoord(double value, const CyDimParam& param, AxisScale scale) const override;
    QPolygonF gatingPolygon() const override;
    QRectF eventBounds() const override;
    bool eventPlotValues(const cv::Mat& data, int column, bool xAxis, cv::Mat& plot) const override;
    // A template coordinate of the x (or y) axis in normalised plot units: on the plot's axis when
    // there is one, else on the measurement's scale.
    double plotCoord(double value, bool xAxis) const;
    // The plot's range along one axis in normalised plot units, shrunk by a hair so that a pinned
    // event lies inside a gate edge drawn on the plot's edge.
    bool pinningRange(double low, double high, const CyDimParam& param, AxisScale scale, double& from,
                      double& to) const;
    bool pinningRange(bool xAxis, double& from, double& to) const;

private:
    uint32_t mKaluzaVersion;
    QRectF mPlotRange;
    CyKaluzaAxis mXAxis;
    CyKaluzaAxis mYAxis;
};

} // namespace cyt
