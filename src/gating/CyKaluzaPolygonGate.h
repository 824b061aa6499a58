#pragma once

#include "gating/CyPolygonGate.h"

#include <cstdint>

namespace cyt {

// A polygon read from a Kaluza analysis: binds parameters by their reference name, and converts
// coordinates as the analysis' version stores them.
class CyKaluzaPolygonGate : public CyPolygonGate
{
public:
    CyKaluzaPolygonGate(uint8_t labelIndex, uint32_t kaluzaVersion);

    void addDimParam(const std::vector<CyDimParam>& params) override;

    uint32_t kaluzaVersion() const { return mKaluzaVersion; }

protected:
    double transformCoord(double value, const CyDimParam& param, AxisScale scale) const override;

private:
    uint32_t mKaluzaVersion;
};

} // namespace cyt
