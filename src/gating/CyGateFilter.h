#pragma once

#include <opencv2/core.hpp>

#include <memory>

namespace cyt {

class CyAbstractGate;

// Event rows selected by the gate tree; the labels are computed on the events given, which
// need not be a sample's current ones.
namespace CyGateFilter {

// The rows whose flattened label is the gate's: labelled along the gate's path, or by the whole
// tree when full (then events of a deeper gate are not the gate's). The root gives every row.
cv::Mat rowsOfGate(const cv::Mat& events, const std::shared_ptr<CyAbstractGate>& root,
                   const CyAbstractGate* gate, bool full);
// The same choice as a mask (1 for the gate's rows), one row per event; empty when the events
// cannot be labelled.
cv::Mat maskOfGate(const cv::Mat& events, const std::shared_ptr<CyAbstractGate>& root,
                   const CyAbstractGate* gate, bool full);

} // namespace CyGateFilter
} // namespace cyt
