#pragma once

#include "data/CyDimParam.h"

#include <opencv2/core.hpp>

#include <vector>

namespace cyt {

// The steps that bring a sample's compensated events into display units, one function each,
// on a float event matrix (rows = events) and its parameters. They read no settings: the
// caller passes the values it needs.
namespace CyProcessing {

// The events times inverse (a copy when inverse is empty), with every linear column that has a
// range clamped into [min, max] (none when keepValues) and each column's observed extremes recorded
// in its parameter: one pass per block of rows while the block is in the cache.
cv::Mat compensateClampAndMeasure(const cv::Mat& events, const cv::Mat& inverse,
                                  std::vector<CyDimParam>& params, bool keepValues);

// Appends a copy of every Logicle column as a log display column (Kaluza's log axes).
void addLogColumns(cv::Mat& events, std::vector<CyDimParam>& params);

// Adapts the negative range of Logicle scales still at their default r from the column minima
// that compensateClampAndMeasure recorded (it never clamps a Logicle column).
void adjustLogicle(const cv::Mat& events, std::vector<CyDimParam>& params);

struct TransformOptions
{
    // Upper end of the display units.
    double logicleRange = 4.5;
    // Mass cytometry: linear columns go through asinh and are scaled by their own maximum.
    bool cytof = false;
};

// Logicle columns through their scale, linear ones scaled onto [0, logicleRange]; false when a
// Logicle scale cannot be built (the events are then left as they were).
bool transform(cv::Mat& events, std::vector<CyDimParam>& params, const TransformOptions& options);

// The rows whose first `checked` columns lie inside their display band shrunk by threshold
// (a share of the band) at both ends; empty when no row is left.
cv::Mat insideBands(const cv::Mat& events, const std::vector<CyDimParam>& params, int checked,
                    double threshold, double logicleRange);
// The same choice as a mask (1 inside, 0 outside), one row per event.
cv::Mat insideBandsMask(const cv::Mat& events, const std::vector<CyDimParam>& params, int checked,
                        double threshold, double logicleRange);

// The rows whose mask value is not zero, in order; empty when the mask does not fit the events.
cv::Mat keepRows(const cv::Mat& events, const cv::Mat& mask);
// The same rows moved to the top of the matrix itself, which then ends after them: no second
// matrix at any time. Empty when the mask does not fit or keeps nothing.
void keepRowsInPlace(cv::Mat& events, const cv::Mat& mask);
// The rows whose mask value is not zero, holding only the columns given (in that order; a
// negative index gives a column of zeros): one copy instead of a row copy and a column copy.
cv::Mat keepRowsAndColumns(const cv::Mat& events, const cv::Mat& mask, const std::vector<int>& columns);

} // namespace CyProcessing
} // namespace cyt
