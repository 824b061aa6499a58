#include "gating/CyGateFilter.h"

#include "data/CyProcessing.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyGateGroupManager.h"

namespace cyt {
namespace CyGateFilter {

cv::Mat rowsOfGate(const cv::Mat& events, const std::shared_ptr<CyAbstractGate>& root,
                   const CyAbstractGate* gate, bool full)
{
    // The root holds every event; its column is 255, not its label index.
    if (!root || !gate || gate == root.get())
        return events.clone();
    CyGateGroupManager manager(root);
    const cv::Mat labels = manager.label(events, full ? nullptr : gate);
    if (labels.rows != events.rows)
        return cv::Mat();
    cv::Mat mask;
    cv::compare(labels.col(0), cv::Scalar(gate->index()), mask, cv::CMP_EQ);
    return CyProcessing::keepRows(events, mask);
}

} // namespace CyGateFilter
} // namespace cyt
