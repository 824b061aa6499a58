#include "gating/CyGateFilter.h"

#include "data/CyProcessing.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyGateGroupManager.h"

namespace cyt {
namespace CyGateFilter {

cv::Mat rowsOfGate(const cv::Mat& events, const std::shared_ptr<CyAbstractGate>& root,
                   const CyAbstractGate* gate, bool full)
{
    // The root holds every event: the rows are shared, as every filter that keeps all of them
    // shares them.
    if (!root || !gate || gate == root.get())
        return events;
    const cv::Mat mask = maskOfGate(events, root, gate, full);
    return mask.empty() ? cv::Mat() : CyProcessing::keepRows(events, mask);
}

cv::Mat maskOfGate(const cv::Mat& events, const std::shared_ptr<CyAbstractGate>& root,
                   const CyAbstractGate* gate, bool full)
{
    // The root's column is 255, not its label index.
    if (!root || !gate || gate == root.get())
        return cv::Mat::ones(events.rows, 1, CV_8U);
    CyGateGroupManager manager(root);
    const cv::Mat labels = manager.label(events, full ? nullptr : gate);
    if (labels.rows != events.rows)
        return cv::Mat();
    cv::Mat mask;
    cv::compare(labels.col(0), cv::Scalar(gate->index()), mask, cv::CMP_EQ);
    return mask;
}

} // namespace CyGateFilter
} // namespace cyt
