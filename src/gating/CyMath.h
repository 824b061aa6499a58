#pragma once

#include <QString>

#include <opencv2/core.hpp>

namespace cyt {
namespace CyMath {

// Natural logarithm that maps 0 to 0 (so empty bins add nothing to sums of logs).
double saveLog(double x);

// The moment-quantile (moment in (0, 1]; 0.5 is the median) of a CV_32FC1 matrix, taken from
// a regular subsample of about maxSamples values (every step-th row, every step-th column).
// 0 with a warning for another matrix type, an empty matrix or a moment outside (0, 1].
double statMomentMat(const cv::Mat& mat, double moment, int maxSamples);

// Edit distance with insertions and deletions costing 1 and substitutions 2: the measure by
// which names of gates and populations are matched loosely.
int editDistance(const QString& a, const QString& b);

} // namespace CyMath
} // namespace cyt
