/*
 * Computes squared Mahalanobis distances of many events from many Gaussians, using one dense
 * product per block of events for all Gaussians at once. Inputs are converted to continuous double
 * so that Eigen can map their rows directly.
 */
#include "models/CyMahalanobis.h"

#include <Eigen/Core>

#include <algorithm>

namespace cyt {
namespace CyMahalanobis {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Rows per matrix product: the products of one block stay in the cache.
constexpr int blockRows = 1024;

cv::Mat continuous64(const cv::Mat& mat)
{
    cv::Mat result;
    // The input is returned itself when it is already continuous single-channel double. Otherwise
    // a continuous converted copy is made.
    if (mat.type() == CV_64FC1 && mat.isContinuous())
        return mat;
    mat.convertTo(result, CV_64F);
    return result.isContinuous() ? result : result.clone();
}

} // namespace

cv::Mat squaredDistances(const cv::Mat& events, const cv::Mat& means, const std::vector<cv::Mat>& inverses)
{
    const int d = events.cols;
    const int numGaussians = means.rows;
    if (events.channels() != 1 || means.channels() != 1 || means.cols != d ||
        int(inverses.size()) != numGaussians)
        return cv::Mat();
    for (const cv::Mat& inverse : inverses)
        if (inverse.rows != d || inverse.cols != d || inverse.channels() != 1)
            return cv::Mat();

    const cv::Mat x = continuous64(events);
    const cv::Mat m = continuous64(means);
    // For example, d = 3 and K = 4 give 12 columns, with Gaussian k in columns 3k to 3k+2.
    const int width = numGaussians * d;

    // (x - m) S = x S - m S: one product x [S_1 ... S_K] for all Gaussians, the shifts once.
    RowMatrix stacked(d, width);
    RowMatrix shifts(1, width);
    for (int k = 0; k < numGaussians; ++k) {
        const cv::Mat inverse = continuous64(inverses[size_t(k)]);
        const Eigen::Map<const RowMatrix> s(inverse.ptr<double>(), d, d);
        const Eigen::Map<const RowMatrix> mean(m.ptr<double>(k), 1, d);
        stacked.middleCols(k * d, d) = s;
        // shifts holds m_k S_k, computed once instead of once per event.
        shifts.middleCols(k * d, d).noalias() = mean * s;
    }

    cv::Mat result(events.rows, numGaussians, CV_64F);
    // The buffer is allocated once, sized to at least one row so that zero events still give a
    // valid matrix while the loop does not run.
    RowMatrix products(std::min(blockRows, std::max(events.rows, 1)), width);
    for (int start = 0; start < events.rows; start += blockRows) {
        const int rows = std::min(blockRows, events.rows - start);
        const Eigen::Map<const RowMatrix> block(x.ptr<double>(start), rows, d);
        products.topRows(rows).noalias() = block * stacked;
        for (int i = 0; i < rows; ++i) {
            const double* xi = x.ptr<double>(start + i);
            const double* product = products.row(i).data();
            double* out = result.ptr<double>(start + i);
            for (int k = 0; k < numGaussians; ++k) {
                const double* mean = m.ptr<double>(k);
                const double* pk = product + k * d;
                const double* shift = shifts.data() + k * d;
                double q = 0;
                for (int j = 0; j < d; ++j)
                    q += (pk[j] - shift[j]) * (xi[j] - mean[j]);
                out[k] = q;
            }
        }
    }
    return result;
}

} // namespace CyMahalanobis
} // namespace cyt
