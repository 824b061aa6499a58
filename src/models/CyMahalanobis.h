#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace cyt {
namespace CyMahalanobis {

// Squared Mahalanobis distances of every row of events (n x d) from K Gaussians given by the
// rows of means (K x d) and their inverse covariances (K matrices d x d): an n x K CV_64F
// matrix whose entry (i, k) is (x_i - m_k) * inverses[k] * (x_i - m_k)^T. One matrix product
// per block of events serves all Gaussians; empty when the sizes do not fit together.
cv::Mat squaredDistances(const cv::Mat& events, const cv::Mat& means, const std::vector<cv::Mat>& inverses);

} // namespace CyMahalanobis
} // namespace cyt
