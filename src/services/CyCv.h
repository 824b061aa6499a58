#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

namespace cyt {
namespace CyCv {

// Size, channels, depth and (single channel) value range, for log lines.
QString getMatInfo(const cv::Mat& mat);

// Stores a CV_32F or CV_32S matrix losslessly: every element's four bytes become one
// RGBA pixel, and the image is the transposed matrix (N x C becomes C high, N wide).
bool mat2Png(const cv::Mat& mat, const QString& path);
// Inverse of mat2Png for any type with 4-byte elements; swapRedBlue exchanges the first
// and third byte of every element. Empty on failure.
cv::Mat png2Mat(const QString& path, int type, bool swapRedBlue = false);

// 8-bit BGR(A) matrices to images and back, in OpenCV's channel order.
QImage mat2QImage(const cv::Mat& mat);
cv::Mat qImage2Mat(const QImage& image);

// A matrix map as cv::FileStorage writes it (rows, cols, dt, data). Empty when the node is not
// one, or when the declared size does not match the number of values the file holds: checked
// before anything is allocated, so that a small file cannot claim a huge matrix.
cv::Mat readStoredMatrix(const cv::FileNode& node);

// One CV_64F row of n values from a to b.
cv::Mat linspace(double a, double b, int n);
// The columns of left followed by those of right; the other one when either is empty.
cv::Mat merge(const cv::Mat& left, const cv::Mat& right);
// CV_32F copy with every column scaled linearly onto [low, high].
cv::Mat normalizeCols(const cv::Mat& mat, float low, float high);
// n rows picked at random (in random order), or mat itself when it has no more than n rows.
cv::Mat uniformSample(const cv::Mat& mat, int n);
// n rows taken at equal steps, in order, or mat itself when it has no more than n rows.
cv::Mat equidistantSample(const cv::Mat& mat, int n);

} // namespace CyCv
} // namespace cyt
