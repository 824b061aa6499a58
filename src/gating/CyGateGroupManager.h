#pragma once

#include "gating/CyAbstractGate.h"

#include <opencv2/core.hpp>

#include <memory>

namespace cyt {

// Labels the events of a sample with its gate tree. For now it only keeps the tree and
// the events it was built on; the labelling arrives with the gating code.
class CyGateGroupManager
{
public:
    CyGateGroupManager(const std::shared_ptr<CyAbstractGate>& gate, const cv::Mat& data) : mGate(gate), mData(data) {}

    std::shared_ptr<CyAbstractGate> gate() const { return mGate; }
    cv::Mat data() const { return mData; }

private:
    std::shared_ptr<CyAbstractGate> mGate;
    cv::Mat mData;
};

} // namespace cyt
