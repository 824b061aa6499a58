#include "models/CyGroupLabeller.h"

#include <QDebug>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace cyt {

// The vectors never cross a library boundary: the ABI note on wide vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Eight events at a time; the compiler maps the vectors onto whatever SIMD registers it has.
constexpr int lanes = 8;
using Vec = float __attribute__((vector_size(lanes * sizeof(float))));
using IVec = int32_t __attribute__((vector_size(lanes * sizeof(int32_t))));

// Rows per task: big enough to pay for the scheduling, small enough to share the work.
constexpr int rowsPerStripe = 8192;
// Dimensions with an unrolled kernel; wider models take the generic one.
constexpr int maxUnrolledDims = 16;
constexpr double twoPi = 6.283185307179586;
constexpr uint8_t noLabel = 255;

Vec broadcast(float value)
{
    return Vec{} + value;
}

Vec select(IVec mask, Vec whenTrue, Vec whenFalse)
{
    return reinterpret_cast<Vec>((reinterpret_cast<IVec>(whenTrue) & mask) |
                                 (reinterpret_cast<IVec>(whenFalse) & ~mask));
}

// exp for arguments <= 0 (Cephes' single-precision polynomial, about 1 ulp); below -87 the
// smallest normal float, which no score comparison can tell from 0.
Vec expNonPositive(Vec x)
{
    x = select(x < -87.0f, broadcast(-87.0f), x);
    const Vec fx = x * 1.44269504088896341f + 0.5f;
    IVec n = __builtin_convertvector(fx, IVec);
    // Truncation rounds negative values up: make it a floor.
    n += (__builtin_convertvector(n, Vec) > fx);
    const Vec nf = __builtin_convertvector(n, Vec);
    x = x - nf * 0.693359375f - nf * -2.12194440e-4f;
    const Vec z = x * x;
    Vec y = broadcast(1.9875691500e-4f);
    y = y * x + 1.3981999507e-3f;
    y = y * x + 8.3334519073e-3f;
    y = y * x + 4.1665795894e-2f;
    y = y * x + 1.6666665459e-1f;
    y = y * x + 5.0000001201e-1f;
    y = y * z + x + 1.0f;
    const IVec bits = (n + 127) << 23;
    return y * reinterpret_cast<Vec>(bits);
}

struct Model
{
    int dims;
    int numComponents;
    const float* means;
    const float* factors;
    const float* logCoefficients;
};

// log(weight * density) of every component at eight events x (one vector per dimension).
template <int Dims> void componentScores(const Model& model, const Vec* x, Vec* diff, Vec* scores)
{
    const int d = Dims > 0 ? Dims : model.dims;
    const int packed = d * (d + 1) / 2;
    for (int c = 0; c < model.numComponents; ++c) {
        const float* mean = model.means + size_t(c) * size_t(d);
        const float* factor = model.factors + size_t(c) * size_t(packed);
        for (int j = 0; j < d; ++j)
            diff[j] = x[j] - mean[j];
        // q = |L^-1 (x - m)|^2 row by row of the triangular factor.
        Vec q{};
        for (int r = 0, at = 0; r < d; ++r) {
            Vec y = factor[at++] * diff[0];
            for (int j = 1; j <= r; ++j)
                y += factor[at++] * diff[j];
            q += y * y;
        }
        scores[c] = model.logCoefficients[c] - 0.5f * q;
    }
}

using ScoreKernel = void (*)(const Model&, const Vec*, Vec*, Vec*);

template <int... Dims> ScoreKernel kernelFor(int dims, std::integer_sequence<int, Dims...>)
{
    ScoreKernel kernel = &componentScores<0>;
    ((dims == Dims + 1 ? (kernel = &componentScores<Dims + 1>, true) : false) || ...);
    return kernel;
}

} // namespace

CyGroupLabeller::CyGroupLabeller(const CyGmmGroup& group)
{
    using Matrix = Eigen::MatrixXd;
    const auto models = group.groups();
    mDims = models.empty() ? 0 : -1;
    for (const auto& model : models) {
        const cv::Mat means = model->means();
        const std::vector<cv::Mat> covs = model->covs();
        const int count = std::min(int(covs.size()), means.rows);
        const int d = means.cols;
        if (model->isEmpty() || count <= 0 || int(model->weights().total()) != count)
            continue;
        if (mDims < 0)
            mDims = d;
        // Models of other dimensions explain no event, as their densities cannot be computed.
        if (d != mDims)
            continue;

        cv::Mat weights;
        model->weights().convertTo(weights, CV_64F);
        weights = weights.reshape(1, 1);
        const double total = cv::sum(weights)[0];
        const double scale = model->sumWeights() / total;
        cv::Mat means64;
        means.convertTo(means64, CV_64F);

        Population population;
        population.labelIndex = model->labelIndex();
        population.first = int(mLogCoefficients.size());
        const auto dropPopulation = [this, &population, d]() {
            mLogCoefficients.resize(size_t(population.first));
            mMeans.resize(size_t(population.first) * size_t(d));
            mFactors.resize(size_t(population.first) * size_t(d * (d + 1) / 2));
        };
        // As with the densities: a model with a covariance of the wrong size explains no event.
        const bool sized = std::all_of(covs.begin(), covs.begin() + count,
                                       [d](const cv::Mat& cov) { return cov.rows == d && cov.cols == d; });
        for (int k = 0; sized && k < count; ++k) {
            const double coefficient = weights.at<double>(k) * scale;
            // A component of no weight adds nothing.
            if (!(coefficient > 0) || !std::isfinite(coefficient))
                continue;
            cv::Mat cov;
            covs[size_t(k)].convertTo(cov, CV_64F);
            const Matrix S =
                Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
                    cov.ptr<double>(), d, d);
            const Eigen::LLT<Matrix> llt(S);
            if (llt.info() != Eigen::Success) {
                qWarning() << "[GMM] covariance of component" << k << "of" << model->name()
                           << "is not positive definite: it explains no event";
                continue;
            }
            const Matrix L = llt.matrixL();
            const Matrix inverse = L.triangularView<Eigen::Lower>().solve(Matrix::Identity(d, d));
            double logDet = 0;
            for (int j = 0; j < d; ++j)
                logDet += 2 * std::log(L(j, j));
            const double logCoefficient = std::log(coefficient) - 0.5 * (d * std::log(twoPi) + logDet);
            if (!std::isfinite(logCoefficient))
                continue;
            for (int j = 0; j < d; ++j)
                mMeans.push_back(float(means64.at<double>(k, j)));
            for (int r = 0; r < d; ++r)
                for (int j = 0; j <= r; ++j)
                    mFactors.push_back(float(inverse(r, j)));
            mLogCoefficients.push_back(float(logCoefficient));
            ++population.count;
        }
        if (sized && population.count > 0 && model->sumWeights() > 0)
            mPopulations.push_back(population);
        else
            dropPopulation();
    }
}

cv::Mat CyGroupLabeller::labels(const cv::Mat& X) const
{
    if (mDims <= 0 || X.cols != mDims || X.channels() != 1 || X.empty())
        return mDims > 0 && X.rows == 0 && X.cols == mDims ? cv::Mat(0, 1, CV_8U) : cv::Mat();

    cv::Mat events;
    if (X.type() == CV_32F)
        events = X;
    else
        X.convertTo(events, CV_32F);

    const int d = mDims;
    const int n = events.rows;
    cv::Mat result(n, 1, CV_8U, cv::Scalar(noLabel));
    if (mPopulations.empty())
        return result;

    const Model model{d, numComponents(), mMeans.data(), mFactors.data(), mLogCoefficients.data()};
    const ScoreKernel kernel = kernelFor(d, std::make_integer_sequence<int, maxUnrolledDims>());
    // An event whose every weighted density is at most DBL_MIN is explained by no population.
    const float floor = float(std::log(DBL_MIN));
    const int chunks = (n + lanes - 1) / lanes;
    const int stripes = std::max(1, n / rowsPerStripe);

    cv::parallel_for_(
        cv::Range(0, chunks),
        [&](const cv::Range& range) {
            // Buffers of one task, reused for all its chunks.
            std::vector<Vec> x(static_cast<std::size_t>(d));
            std::vector<Vec> diff(static_cast<std::size_t>(d));
            std::vector<Vec> scores(static_cast<std::size_t>(model.numComponents));
            float values[lanes];
            for (int chunk = range.start; chunk < range.end; ++chunk) {
                const int first = chunk * lanes;
                const int valid = std::min(lanes, n - first);
                for (int l = 0; l < lanes; ++l) {
                    // The last chunk repeats its last event in the unused lanes.
                    const float* row = events.ptr<float>(first + std::min(l, valid - 1));
                    for (int j = 0; j < d; ++j)
                        x[size_t(j)][l] = row[j];
                }
                kernel(model, x.data(), diff.data(), scores.data());

                Vec best = broadcast(floor);
                IVec label = IVec{} + int(noLabel);
                for (const Population& population : mPopulations) {
                    const Vec* own = scores.data() + population.first;
                    Vec top = own[0];
                    for (int c = 1; c < population.count; ++c)
                        top = select(own[c] > top, own[c], top);
                    Vec sum{};
                    for (int c = 0; c < population.count; ++c)
                        sum += expNonPositive(own[c] - top);
                    std::memcpy(values, &sum, sizeof(values));
                    for (int l = 0; l < lanes; ++l)
                        values[l] = std::log(values[l]);
                    Vec score;
                    std::memcpy(&score, values, sizeof(values));
                    score += top;
                    const IVec better = score > best;
                    best = select(better, score, best);
                    label = (label & ~better) | ((IVec{} + int(population.labelIndex)) & better);
                }
                uint8_t* out = result.ptr<uint8_t>(first);
                for (int l = 0; l < valid; ++l)
                    out[l] = uint8_t(label[l]);
            }
        },
        stripes);
    return result;
}

} // namespace cyt
