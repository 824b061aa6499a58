#pragma once

#include "GatrixExport.h"

#include "gating/CyKaluzaPolygonGate.h"

namespace cyt {

// A one-parameter Kaluza gate: the events whose value lies between two bounds of a histogram.
// The bounds are the x coordinates of the two points of the polygon; the y dimension stays empty.
class GATRIX_EXPORT CyKaluzaRangeGate : public CyKaluzaPolygonGate
{
public:
    CyKaluzaRangeGate(uint8_t labelIndex, uint32_t kaluzaVersion);

    // Lower bound inclusive, upper bound exclusive, so that two ranges sharing a bound split the
    // events between them.
    int labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const override;
};

} // namespace cyt
