#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

#include <vector>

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

// How the components of chosen populations follow the sample.
struct CyComponentAdaptation
{
    // Expectation-maximisation steps (0: the group unchanged).
    int iterations = 0;
    // Populations (indices into the group) whose means and covariances follow the sample
    // readily; every component's weight is re-estimated.
    std::vector<int> moving;
    // Strength of the prior towards their merged means and covariances, in events per
    // component as a share of the sample's events.
    double priorShare = 0.005;
    // The same for the other populations; 0: they keep their means and covariances.
    double steadyPriorShare = 0;
    // Least weight of a component, so that none becomes unreachable.
    double floor = 1e-8;
};

// Maximum a posteriori EM of all components of the group on the sample X, started from the
// merged model and drawn back towards it: a population's components seen in many events take
// the shape the sample gives them (a leukaemia's own phenotype), those seen in few stay as
// trained. Returns a deep copy; the group unchanged when X is empty or fits no component.
GATRIX_EXPORT CyGmmGroup adaptComponents(const CyGmmGroup& group, const cv::Mat& X,
                                         const CyComponentAdaptation& options);

} // namespace CyPriorAdaptation
} // namespace cyt
