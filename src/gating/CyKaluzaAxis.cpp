/*
 * Maps data values to plot positions 0..1 and back on a linear, log or logicle axis. The
 * constructor checks the window. For log and logicle axes it stores the scale values of the
 * window's ends in mFrom and mTo, which toPlot and fromPlot use to normalise. mValid is set only
 * when those checks pass.
 */
#include "gating/CyKaluzaAxis.h"

#include "data/logicle/Logicle.h"

#include <algorithm>
#include <cmath>

namespace cyt {

namespace {

// Log axes show no value at or below zero; such values sit this many decades below the window.
constexpr double kLogFloorDecades = 12;

} // namespace

CyKaluzaAxis::CyKaluzaAxis(Kind kind, double low, double high, double decades, double width)
    : mKind(kind), mLow(low), mHigh(high), mDecades(decades)
{
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low))
        return;
    if (kind == Linear) {
        mValid = true;
        return;
    }
    if (kind == Log) {
        if (!(low > 0))
            return;
        mFrom = std::log10(low);
        mTo = std::log10(high);
        mValid = true;
        return;
    }
    if (!(decades > 0) || !(high > 0) || std::isnan(width) || !(width < decades / 2))
        return;
    // Example: high 262144, low -1000 and decades 4.5 give log10(262.144) ≈ 2.42 and a width of
    // about (4.5 - 2.42) / 2 ≈ 1.04. A non-negative low gives 0.
    if (width < 0)
        width = low < 0 ? std::max(0.0, (decades - std::log10(high / -low)) / 2) : 0.0;
    try {
        mLogicle = std::make_shared<const logicle::Logicle>(high, width, decades, 0.0);
        mFrom = mLogicle->scale(low);
        mTo = mLogicle->scale(high);
    } catch (const logicle::LogicleError&) {
        mLogicle.reset();
        return;
    }
    mValid = std::isfinite(mFrom) && std::isfinite(mTo) && mTo > mFrom;
}

double CyKaluzaAxis::width() const
{
    return mLogicle ? mLogicle->W() : 0.0;
}

double CyKaluzaAxis::scaled(double value) const
{
    // Values at or below zero land 12 decades below the low end: with low 10, the value 0 maps to
    // -11.
    if (mKind == Log)
        return std::log10(std::max(value, mLow * std::pow(10.0, -kLogFloorDecades)));
    return mLogicle->scale(value);
}

double CyKaluzaAxis::toPlot(double value) const
{
    // Example: a window of 0..1000 puts 250 at 0.25.
    if (mKind == Linear)
        return (value - mLow) / (mHigh - mLow);
    return (scaled(value) - mFrom) / (mTo - mFrom);
}

void CyKaluzaAxis::toPlot(float* values, std::size_t count) const
{
    if (mKind == Logicle) {
        mLogicle->scaleInPlace(values, count, 1, 1.0);
        const double span = mTo - mFrom;
        for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<float>((values[i] - mFrom) / span);
        return;
    }
    // Log and linear axes go value by value through the double overload.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(toPlot(static_cast<double>(values[i])));
}

double CyKaluzaAxis::fromPlot(double position) const
{
    if (mKind == Linear)
        return mLow + position * (mHigh - mLow);
    const double scale = mFrom + position * (mTo - mFrom);
    if (mKind == Log)
        return std::pow(10.0, scale);
    return mLogicle->inverse(scale);
}

} // namespace cyt
