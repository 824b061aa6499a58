#pragma once

#include <opencv2/core.hpp>

namespace cyt {

// A stored embedding of a sample's events with cluster labels; filled in with the embedding code.
class CyUmapCache
{
public:
    cv::Mat labels() const { return mLabels; }

private:
    cv::Mat mLabels;
};

} // namespace cyt
