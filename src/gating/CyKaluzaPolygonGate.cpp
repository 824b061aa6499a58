#include "gating/CyKaluzaPolygonGate.h"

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
