#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

namespace cyt {
namespace CyPriorAdaptation {

// Log density of every population's mixture (its weights normalised within it) at the rows of
// X: an events x populations CV_64F matrix; a population whose model does not fit the columns
// of X gets -inf. Computed in the log domain, so that far events do not underflow.
GATRIX_EXPORT cv::Mat populationLogDensities(const CyGmmGroup& group, const cv::Mat& X);

// The populations' shares re-estimated on the sample X by expectation maximisation with their
// shapes held fixed: the merged training shares are only a prior, and a sample's blast share
// is what matters most. Returns a deep copy whose weights carry the new shares (summing to 1);
// the group unchanged when X is empty or fits no population. At most iterations steps; a
// share never falls below floor, so that a population stays reachable.
GATRIX_EXPORT CyGmmGroup adapt(const CyGmmGroup& group, const cv::Mat& X, int iterations,
                               double floor = 1e-6);

} // namespace CyPriorAdaptation
} // namespace cyt
