/*
 * Converts a Kaluza gate's template coordinates and its events into normalised plot units, so that
 * the polygon test inherited from CyPolygonGate runs in the plot's own space. When plot axes are
 * set, vertices go through CyKaluzaAxis::toPlot. Events are first taken back from stored display
 * units to data values, then mapped onto the same axis. Without axes, vertices fall back to the
 * version-dependent transformCoord. pinningRange and eventBounds give the window into which event
 * values are clamped, so an event beyond the plot's edge lands just inside a gate edge drawn
 * there.
 */
#include "gating/CyKaluzaPolygonGate.h"

#include "config/CyConfig.h"
#include "data/logicle/Logicle.h"

#include <QDebug>

#include <cmath>
#include <exception>

namespace cyt {

namespace {

// A hair of the plot's width, by which pinned events stay inside an edge drawn on the plot's edge.
constexpr double kHair = 1e-9;

} // namespace

CyKaluzaPolygonGate::CyKaluzaPolygonGate(uint8_t labelIndex, uint32_t kaluzaVersion)
    : CyPolygonGate(labelIndex), mKaluzaVersion(kaluzaVersion)
{
}

// Binds by reference name rather than by the plain name CyPolygonGate uses, and hands the whole
// list down so that every descendant binds as well.
void CyKaluzaPolygonGate::addDimParam(const std::vector<CyDimParam>& params)
{
    for (const CyDimParam& param : params)
        bindDimParam(param, param.referenceName());
    for (const auto& child : children())
        child->addDimParam(params);
}

void CyKaluzaPolygonGate::setPlotAxes(const CyKaluzaAxis& x, const CyKaluzaAxis& y)
{
    mXAxis = x;
    mYAxis = y;
}

// Example for a version below 200: a stored 512 becomes 0.5, whatever the parameter or scale.
double CyKaluzaPolygonGate::transformCoord(double value, const CyDimParam& param, AxisScale scale) const
{
    // Versions before 200 store 1024 channels per axis.
    if (mKaluzaVersion < 200)
        return value / 1024;
    if (missingParam(param))
        return value;
    // A channel shown linearly keeps linear coordinates whatever the axis kind says: its
    // events are in linear units too.
    if (scale == Linear || !param.isLogicle())
        return value / param.max();
    // Logicle case: apply the parameter's transform, then divide by its M, so that the top of the
    // scale maps to 1.
    const auto logicle = param.logicle();
    return logicle->constApply(value) / logicle->m();
}

double CyKaluzaPolygonGate::plotCoord(double value, bool xAxis) const
{
    const CyKaluzaAxis& axis = xAxis ? mXAxis : mYAxis;
    if (axis.isValid())
        return axis.toPlot(value);
    return xAxis ? transformCoord(value, xParam(), xScale()) : transformCoord(value, yParam(), yScale());
}

// With neither axis set, the base class's per-scale conversion is used without flipping y. With
// only one axis set, plotCoord sends the other coordinate through transformCoord.
QPolygonF CyKaluzaPolygonGate::gatingPolygon() const
{
    if (!mXAxis.isValid() && !mYAxis.isValid())
        return polyForScreen(false);
    QPolygonF polygon;
    polygon.reserve(poly().size());
    // A conversion that throws leaves an empty polygon. labelInto then finds no edges and keeps no
    // event.
    try {
        for (const QPointF& vertex : poly())
            polygon << QPointF(plotCoord(vertex.x(), true), plotCoord(vertex.y(), false));
    } catch (const std::exception& error) {
        qCritical() << "Gate" << name() << "could not convert its vertices:" << error.what();
        return QPolygonF();
    }
    return polygon;
}

// Maps one data column onto the plot's axis as CV_64F. It refuses without a valid axis, a bound
// parameter, float data and an in-range column. A false result makes the caller divide stored
// values by the Logicle top instead.
bool CyKaluzaPolygonGate::eventPlotValues(const cv::Mat& data, int column, bool xAxis, cv::Mat& plot) const
{
    const CyKaluzaAxis& axis = xAxis ? mXAxis : mYAxis;
    const CyDimParam param = xAxis ? xParam() : yParam();
    if (!axis.isValid() || param.isEmpty() || data.type() != CV_32FC1 || column < 0 || column >= data.cols)
        return false;
    // Back from the stored display units to data values, then onto the plot's axis.
    const auto logicle = param.logicle();
    const bool logicleColumn = param.isLogicle();
    // A Logicle column needs its transform in order to invert the stored value; without one the
    // caller's fallback is used.
    if (logicleColumn && !(logicle && logicle->transform()))
        return false;
    // Stored values divided by top give the display fraction. For example, top 4.5 and a stored
    // 2.25 give 0.5, which inverse turns back into a data value. A linear column multiplies the
    // fraction by max instead.
    const double top = logicle && logicle->m() > 0 ? logicle->m() : CyConfig::data().logicleRange;
    cv::Mat raw(data.rows, 1, CV_32FC1);
    const float* values = data.ptr<float>(0) + column;
    const std::size_t stride = data.step1();
    float* out = raw.ptr<float>(0);
    try {
        const logicle::Logicle* stored = logicleColumn ? logicle->transform() : nullptr;
        for (int i = 0; i < data.rows; ++i) {
            const double value = values[i * stride] / top;
            out[i] = static_cast<float>(stored ? stored->inverse(value) : value * param.max());
        }
        // toPlot is given raw's buffer and its result is read back from raw, which is then widened
        // to doubles in plot.
        axis.toPlot(out, static_cast<std::size_t>(data.rows));
    } catch (const std::exception& error) {
        qCritical() << "Gate" << name() << "could not place its events on the plot's axis:" << error.what();
        return false;
    }
    raw.convertTo(plot, CV_64F);
    return true;
}

} // namespace cyt

namespace cyt {

bool CyKaluzaPolygonGate::pinningRange(double low, double high, const CyDimParam& param, AxisScale scale,
                                       double& from, double& to) const
{
    if (param.isEmpty() || !(high > low))
        return false;
    from = transformCoord(low, param, scale);
    to = transformCoord(high, param, scale);
    if (!std::isfinite(from) || !std::isfinite(to) || !(to > from))
        return false;
    const double hair = (to - from) * kHair;
    from += hair;
    to -= hair;
    return true;
}

bool CyKaluzaPolygonGate::pinningRange(bool xAxis, double& from, double& to) const
{
    if ((xAxis ? mXAxis : mYAxis).isValid()) {
        // The plot's window is [0, 1] on its own axis.
        from = kHair;
        to = 1 - kHair;
        return true;
    }
    // Without axes, a null plot range means no pinning. The y range runs from top to bottom,
    // because top holds the lowest y.
    if (mPlotRange.isNull())
        return false;
    return xAxis ? pinningRange(mPlotRange.left(), mPlotRange.right(), xParam(), xScale(), from, to)
                 : pinningRange(mPlotRange.top(), mPlotRange.bottom(), yParam(), yScale(), from, to);
}

// Both axes must yield a range. Otherwise, or when a conversion throws, a null rectangle tells
// labelInto to leave events unclamped.
QRectF CyKaluzaPolygonGate::eventBounds() const
{
    double left = 0, right = 0, top = 0, bottom = 0;
    try {
        if (!pinningRange(true, left, right) || !pinningRange(false, top, bottom))
            return QRectF();
    } catch (const std::exception&) {
        return QRectF();
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace cyt
