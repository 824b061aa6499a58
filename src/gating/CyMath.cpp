/*
 * Small numeric helpers for gating: a logarithm that maps zero to zero, a quantile taken from a
 * regular subsample of a float matrix, and an edit distance in which a substitution costs as much
 * as a deletion plus an insertion.
 */
#include "gating/CyMath.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cyt {
namespace CyMath {

double saveLog(double x)
{
    return x == 0 ? 0 : std::log(x);
}

double statMomentMat(const cv::Mat& mat, double moment, int maxSamples)
{
    if (mat.type() != CV_32FC1) {
        qWarning() << "Mat must be CV_32FC1";
        return 0;
    }
    if (!(moment > 0 && moment <= 1)) {
        qWarning() << "the moment must lie in (0, 1], not" << moment;
        return 0;
    }
    if (mat.empty())
        return 0;

    // Without a sample limit every value counts.
    const double perSample = maxSamples > 0 ? double(mat.total()) / maxSamples : 1.0;
    // For example, 1000 × 10 values with maxSamples 2500 give a step of 4: every 4th row and every
    // 4th column, so 250 × 3 = 750 values.
    const int step = std::max(1, int(std::lround(perSample)));

    std::vector<float> values;
    values.reserve((mat.rows / step + 1) * (mat.cols / step + 1));
    for (int r = 0; r < mat.rows; r += step) {
        const float* row = mat.ptr<float>(r);
        for (int c = 0; c < mat.cols; c += step)
            values.push_back(row[c]);
    }
    std::sort(values.begin(), values.end());

    const size_t n = values.size();
    // The 1-based rank ceil(n · moment) made 0-based. For n = 10 and moment 0.5, k is 4 and the
    // even count averages values[4] and values[5]. For n = 9, k is 4, the middle value.
    const size_t k = size_t(std::max(0.0, std::ceil(n * moment) - 1));
    if (n % 2 == 0 && k + 1 < n)
        return (double(values[k]) + values[k + 1]) / 2;
    return values[k];
}

int editDistance(const QString& a, const QString& b)
{
    // One row of the dynamic programme at a time.
    std::vector<int> previous(static_cast<std::size_t>(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // A substitution costs 2, the same as a deletion plus an insertion: "abc" to "abd"
            // costs 2.
            const int substitution = previous[j - 1] + (a.at(i - 1) == b.at(j - 1) ? 0 : 2);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // After the last swap, previous holds the final row, whose last entry compares all of a with
    // all of b.
    return previous.back();
}

} // namespace CyMath
} // namespace cyt
