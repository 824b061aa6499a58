/*
 * Computes UMAP's per-point scales and edge memberships from a k-nearest-neighbour table: rows × k
 * distances and indices, row-major, with negative indices for missing neighbours.
 * smoothKnnDistances finds for each point a distance rho and a scale sigma such that the sum of
 * exp(−(d − rho)/sigma) over its neighbours is close to log2(k). memberships then applies that
 * formula to every entry, so it needs the scales from the first call. Both split rows over
 * threads, and each row is handled independently.
 */
#include "umap/CyFuzzySimplicialSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core/utility.hpp>

namespace umap {

namespace {

// Bisection steps, the accepted error of the sum against its target, and the floor on sigma
// relative to a mean distance.
constexpr int kBisectionSteps = 64;
constexpr double kTolerance = 1e-5;
constexpr double kMinimumScale = 1e-3;

} // namespace

LocalScales CyFuzzySimplicialSet::smoothKnnDistances(const NeighborTable& neighbors,
                                                     const FuzzySetOptions& options)
{
    const std::vector<float>& distances = neighbors.distances;
    const std::vector<int>& indices = neighbors.indices;
    const int rows = neighbors.rows;
    const int k = neighbors.k;
    LocalScales scales;
    std::vector<float>& rho = scales.rho;
    std::vector<float>& sigma = scales.sigma;
    rho.assign(static_cast<size_t>(std::max(rows, 0)), 0.0f);
    // These defaults, rho 0 and sigma 1, are returned unchanged when the table is empty or too
    // short.
    sigma.assign(rho.size(), 1.0f);
    if (rows <= 0 || k <= 0 || distances.size() < static_cast<size_t>(rows) * static_cast<size_t>(k) ||
        indices.size() < distances.size())
        return scales;
    // With skipFirst, column 0 of each row is left out of both rho and the sigma sums.
    const int first = options.skipFirst ? 1 : 0;
    // Example: k = 15 gives a target of about 3.907.
    const double target = std::log2(static_cast<double>(k));

    // This mean over every valid entry, column 0 included, floors sigma for points whose rho is 0.
    double total = 0.0;
    long long counted = 0;
    for (size_t i = 0; i < static_cast<size_t>(rows) * static_cast<size_t>(k); ++i)
        if (indices[i] >= 0) {
            total += distances[i];
            ++counted;
        }
    const double meanAll = counted > 0 ? total / static_cast<double>(counted) : 0.0;

    // Rows are independent: any split over the threads gives the same scales.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        // One buffer per task, reused across its rows.
        std::vector<double> nonZero;
        nonZero.reserve(static_cast<size_t>(k));
        for (int i = range.start; i < range.end; ++i) {
            const float* row = distances.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
            const int* neighbours = indices.data() + static_cast<size_t>(i) * static_cast<size_t>(k);
            nonZero.clear();
            double rowSum = 0.0;
            int rowCount = 0;
            for (int s = first; s < k; ++s) {
                if (neighbours[s] < 0)
                    continue;
                rowSum += row[s];
                ++rowCount;
                if (row[s] > 0.0f)
                    nonZero.push_back(row[s]);
            }
            std::sort(nonZero.begin(), nonZero.end());

            // Distance at which the point is connected to localConnectivity neighbours, linear
            // between neighbours for a fractional connectivity.
            double localRho = 0.0;
            const double connectivity = options.localConnectivity;
            const int whole = static_cast<int>(std::floor(connectivity));
            const double fraction = connectivity - whole;
            const int available = static_cast<int>(nonZero.size());
            // Examples with nonzero distances [0.2, 0.6]: connectivity 1 gives rho 0.2, 1.5 gives
            // 0.2 + 0.5·0.4 = 0.4, and 0.5 gives 0.1.
            if (available >= connectivity && connectivity > 0.0) {
                if (whole > 0) {
                    localRho = nonZero[static_cast<size_t>(whole - 1)];
                    if (fraction > 1e-5 && whole < available)
                        localRho += fraction * (nonZero[static_cast<size_t>(whole)] - localRho);
                } else {
                    localRho = fraction * nonZero.front();
                }
            } else if (available > 0 && connectivity > 0.0) {
                localRho = nonZero.back();
            }

            double low = 0.0;
            double high = std::numeric_limits<double>::infinity();
            double mid = 1.0;
            // The sum grows with mid, so a sum above the target lowers the upper bound; until an
            // upper bound exists, mid doubles. Neighbours within rho add 1 each.
            for (int step = 0; step < kBisectionSteps; ++step) {
                double sum = 0.0;
                for (int s = first; s < k; ++s) {
                    if (neighbours[s] < 0)
                        continue;
                    const double excess = row[s] - localRho;
                    sum += excess > 0.0 ? std::exp(-excess / mid) : 1.0;
                }
                // If the tolerance is never met, the last mid after 64 steps is kept.
                if (std::fabs(sum - target) < kTolerance)
                    break;
                if (sum > target) {
                    high = mid;
                    mid = (low + high) / 2.0;
                } else {
                    low = mid;
                    mid = std::isinf(high) ? mid * 2.0 : (low + high) / 2.0;
                }
            }
            const double rowMean = rowCount > 0 ? rowSum / rowCount : 0.0;
            // Example: a row mean of 2.0 with positive rho keeps sigma at least 0.002.
            mid = std::max(mid, kMinimumScale * (localRho > 0.0 ? rowMean : meanAll));
            rho[static_cast<size_t>(i)] = static_cast<float>(localRho);
            sigma[static_cast<size_t>(i)] = static_cast<float>(mid);
        }
    });
    return scales;
}

std::vector<float> CyFuzzySimplicialSet::memberships(const NeighborTable& neighbors,
                                                     const LocalScales& scales,
                                                     const FuzzySetOptions& options)
{
    const std::vector<float>& distances = neighbors.distances;
    const std::vector<int>& indices = neighbors.indices;
    const std::vector<float>& rho = scales.rho;
    const std::vector<float>& sigma = scales.sigma;
    const int rows = neighbors.rows;
    const int k = neighbors.k;
    const bool skipFirst = options.skipFirst;
    // Weights use the table's layout; entries for missing neighbours and for the point itself stay
    // 0.
    std::vector<float> weights(static_cast<size_t>(std::max(rows, 0)) * static_cast<size_t>(std::max(k, 0)),
                               0.0f);
    // Inconsistent inputs give all-zero weights rather than reading past the vectors.
    if (distances.size() < weights.size() || indices.size() < weights.size() ||
        rho.size() < static_cast<size_t>(std::max(rows, 0)) || sigma.size() < rho.size())
        return weights;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            for (int s = 0; s < k; ++s) {
                const size_t at = static_cast<size_t>(i) * static_cast<size_t>(k) + static_cast<size_t>(s);
                const int j = indices[at];
                // With skipFirst, the self entry is skipped wherever it appears in the row, not
                // only in column 0.
                if (j < 0 || (skipFirst && j == i))
                    continue;
                const double excess = distances[at] - rho[static_cast<size_t>(i)];
                const double scale = sigma[static_cast<size_t>(i)];
                // Example: d = 1.2, rho = 0.8 and sigma = 0.4 give exp(−1) ≈ 0.368. Distances
                // within rho, and a non-positive scale, give full membership 1.
                weights[at] =
                    excess <= 0.0 || scale <= 0.0 ? 1.0f : static_cast<float>(std::exp(-excess / scale));
            }
    });
    return weights;
}

} // namespace umap
