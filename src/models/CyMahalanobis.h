#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace cyt {
namespace CyMahalanobis {

// Squared Mahalanobis distances of every row of events (n x d) from K Gaussians given by the
// rows of means (K x d) and their inverse covariances (K matrices d x d): an n x K CV_64F
// matrix whose entry (i, k) is (x_i - m_k) * inverses[k] * (x_i - m_k)^T. One matrix product
// per block of events serves all Gaussians; empty when the sizes do not fit together.
cv::Mat squaredDistances(const cv::Mat& events, const cv::Mat& means, const std::vector<cv::Mat>& inverses);

// One event's responsibilities from its squared distances to K Gaussians and their log weight
// over the root of the determinant (offsets): out[k] = exp(offsets[k] - distances[k] / 2), less
// the largest first, divided by their sum (out may be distances). Returns the log of that sum
// plus the largest (the event's log density without the 2 pi term); -inf with out all zero when
// no Gaussian gives the event a finite density.
inline double responsibilities(const double* distances, const double* offsets, int K, double* out)
{
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < K; ++k) {
        out[k] = offsets[k] - 0.5 * distances[k];
        top = std::max(top, out[k]);
    }
    if (!std::isfinite(top)) {
        std::fill(out, out + K, 0.0);
        return -std::numeric_limits<double>::infinity();
    }
    double sum = 0;
    for (int k = 0; k < K; ++k) {
        out[k] = std::exp(out[k] - top);
        sum += out[k];
    }
    for (int k = 0; k < K; ++k)
        out[k] /= sum;
    return std::log(sum) + top;
}

} // namespace CyMahalanobis
} // namespace cyt
