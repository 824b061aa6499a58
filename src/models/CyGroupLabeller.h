#pragma once

#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace cyt {

// Labels events with the population of highest weighted density of a model group, block by
// block: no events x components matrix is ever kept. The covariances are factored once
// (Cholesky), the densities of one block of rows are computed in single precision and compared
// in the log domain, so that an event still gets no label exactly when every weighted density
// is below DBL_MIN, as with the densities in double. Both cores share the blocks.
class CyGroupLabeller
{
public:
    explicit CyGroupLabeller(const CyGmmGroup& group);

    // One CV_8U label per row of X (events x dimensions of the group): the labelIndex of the
    // most probable population, the earlier one on equal scores, 255 when none explains the
    // event. Empty when no model of the group fits the dimensions of X.
    cv::Mat labels(const cv::Mat& X) const;

    // Number of components that take part.
    int numComponents() const { return int(mLogCoefficients.size()); }

private:
    struct Population
    {
        uint8_t labelIndex = 255;
        int first = 0;
        int count = 0;
    };

    int mDims = 0;
    std::vector<Population> mPopulations;
    // Per component: the mean, the inverse Cholesky factor packed by rows of its lower
    // triangle, and log(weight * sumWeights / total) - log(sqrt((2 pi)^d det)).
    std::vector<float> mMeans;
    std::vector<float> mFactors;
    std::vector<float> mLogCoefficients;
};

} // namespace cyt
