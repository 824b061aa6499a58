#pragma once

#include "GatrixExport.h"

#include <cstddef>
#include <memory>

namespace logicle {
class Logicle;
}

namespace cyt {

// One axis of the Kaluza plot a gate was drawn on: its kind and its window, in data units. Kaluza
// gates in the plot's display space, so a gate's edges are straight on this axis, not in data units.
class GATRIX_EXPORT CyKaluzaAxis
{
public:
    enum Kind { Linear, Log, Logicle };

    // No axis: the gate keeps the measurement's own scale.
    CyKaluzaAxis() = default;
    // A Logicle axis is Parks' logicle with its top at the window's high end, the measurement's
    // decades and the measurement's width in decades. Without a width (negative), the one Parks'
    // rule gives for the window's low end as the most negative value shown:
    // W = (decades - log10(high / |low|)) / 2. A width the logicle cannot take gives no axis.
    CyKaluzaAxis(Kind kind, double low, double high, double decades, double width = -1);

    bool isValid() const { return mValid; }
    Kind kind() const { return mKind; }
    double low() const { return mLow; }
    double high() const { return mHigh; }
    double decades() const { return mDecades; }
    // The Logicle width in decades (0 for the other kinds).
    double width() const;

    // A data value as a plot position: 0 at the window's low end, 1 at its high end (beyond both
    // ends for values outside the window).
    double toPlot(double value) const;
    // The same for count data values in place (a Logicle axis goes through its fast table).
    void toPlot(float* values, std::size_t count) const;
    // The data value at a plot position.
    double fromPlot(double position) const;

private:
    double scaled(double value) const;

    bool mValid = false;
    Kind mKind = Linear;
    double mLow = 0;
    double mHigh = 1;
    double mDecades = 0;
    // Scale positions of the window's ends (Logicle and log axes).
    double mFrom = 0;
    double mTo = 1;
    std::shared_ptr<const logicle::Logicle> mLogicle;
};

} // namespace cyt
