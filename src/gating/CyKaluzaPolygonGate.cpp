#include "gating/CyKaluzaPolygonGate.h"

#include <cmath>
#include <exception>

namespace cyt {

CyKaluzaPolygonGate::CyKaluzaPolygonGate(uint8_t labelIndex, uint32_t kaluzaVersion)
    : CyPolygonGate(labelIndex), mKaluzaVersion(kaluzaVersion)
{
}

void CyKaluzaPolygonGate::addDimParam(const std::vector<CyDimParam>& params)
{
    for (const CyDimParam& param : params)
        bindDimParam(param, param.referenceName());
    for (const auto& child : children())
        child->addDimParam(params);
}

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
    const auto logicle = param.logicle();
    return logicle->constApply(value) / logicle->m();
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
    const double hair = (to - from) * 1e-9;
    from += hair;
    to -= hair;
    return true;
}

QRectF CyKaluzaPolygonGate::eventBounds() const
{
    if (mPlotRange.isNull())
        return QRectF();
    double left = 0, right = 0, top = 0, bottom = 0;
    try {
        if (!pinningRange(mPlotRange.left(), mPlotRange.right(), xParam(), xScale(), left, right) ||
            !pinningRange(mPlotRange.top(), mPlotRange.bottom(), yParam(), yScale(), top, bottom))
            return QRectF();
    } catch (const std::exception&) {
        return QRectF();
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace cyt
