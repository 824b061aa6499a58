/*
 * Brings a float event matrix (one row per event) and its parameters into display units in stages
 * that share per-column state through the parameters. compensateClampAndMeasure multiplies by the
 * compensation matrix, clamps linear columns and records each column's observed minimum and
 * maximum. adjustLogicle and transform then read those extremes: the first to adapt default
 * Logicle scales, the second to size lookup tables. transform writes display values in place,
 * after which insideBandsMask, keepRows and their variants select events. The heavy passes work on
 * blocks of rows split over OpenCV's thread pool.
 */
#include "data/CyProcessing.h"

#include "data/logicle/Logicle.h"
#include "fcs/FCSTools.h"
#include "services/CyVectorState.h"

#include <QDebug>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cyt {
namespace CyProcessing {

namespace {

// Rows per block of the fused pass: a block of a dozen columns stays in the first-level cache.
constexpr int blockRows = 512;

// Clamps rows [begin, end) into [low, high] per column and widens the extremes seen so far.
void clampRows(cv::Mat& events, int begin, int end, const float* __restrict bottom,
               const float* __restrict top, float* __restrict least, float* __restrict most,
               std::size_t width)
{
    // least and most only ever widen, so the caller seeds them with max() and lowest().
    for (int r = begin; r < end; ++r) {
        float* __restrict row = events.ptr<float>(r);
        std::size_t c = 0;
#if defined(__SSE2__)
        // Four columns at a time. max_ps(b, a) is a < b ? b : a and min_ps(b, a) is b < a ? b : a,
        // as std::max(a, b) and std::min(a, b): NaN stays in the value and out of the extremes.
        for (; c + 4 <= width; c += 4) {
            const __m128 value = _mm_min_ps(_mm_loadu_ps(top + c),
                                            _mm_max_ps(_mm_loadu_ps(bottom + c), _mm_loadu_ps(row + c)));
            _mm_storeu_ps(row + c, value);
            _mm_storeu_ps(least + c, _mm_min_ps(value, _mm_loadu_ps(least + c)));
            _mm_storeu_ps(most + c, _mm_max_ps(value, _mm_loadu_ps(most + c)));
        }
#endif
        for (; c < width; ++c) {
            const float value = std::min(std::max(row[c], bottom[c]), top[c]);
            row[c] = value;
            least[c] = std::min(least[c], value);
            most[c] = std::max(most[c], value);
        }
    }
}

// The shared pass: per slice of rows, each block is filled (by fill), then clamped and measured;
// the extremes of all slices are recorded in params at the end.
template <typename Fill>
void clampAndMeasureBlocks(cv::Mat& events, std::vector<CyDimParam>& params, bool keepValues, Fill&& fill)
{
    // Columns beyond the parameters get bounds of ±infinity, so they stay unchanged, and they are
    // not recorded; their extremes are still tracked in the slice vectors.
    const int columns = std::min(events.cols, static_cast<int>(params.size()));
    std::vector<float> low(static_cast<std::size_t>(events.cols), -std::numeric_limits<float>::infinity());
    std::vector<float> high(static_cast<std::size_t>(events.cols), std::numeric_limits<float>::infinity());
    // With keepValues no bounds are set, so every column keeps its values and is only measured.
    for (int i = 0; i < columns && !keepValues; ++i) {
        const CyDimParam& param = params[static_cast<std::size_t>(i)];
        // A parameter without a range ($PnR missing in a lenient read) is left as it is.
        if (param.isLogicle() || param.max() <= param.min())
            continue;
        low[static_cast<std::size_t>(i)] = static_cast<float>(param.min());
        high[static_cast<std::size_t>(i)] = static_cast<float>(param.max());
    }
    const std::vector<float> minimaStart(low.size(), std::numeric_limits<float>::max());
    const std::vector<float> maximaStart(low.size(), std::numeric_limits<float>::lowest());
    // Slices of rows on the pool, each with its own extremes, merged afterwards.
    const int slices = std::max(1, std::min(16, events.rows / 4096));
    std::vector<std::vector<float>> sliceMin(static_cast<std::size_t>(slices), minimaStart);
    std::vector<std::vector<float>> sliceMax(static_cast<std::size_t>(slices), maximaStart);
    cv::parallel_for_(cv::Range(0, slices), [&](const cv::Range& range) {
        clearUpperVectorState();
        for (int slice = range.start; slice < range.end; ++slice) {
            // Local copies: the compiler keeps them apart from the rows and vectorises.
            std::vector<float> lowest = minimaStart;
            std::vector<float> highest = maximaStart;
            const std::vector<float> floor = low;
            const std::vector<float> ceiling = high;
            // The product is taken in 64 bits because rows times slice can pass the int range;
            // 10000 rows in 2 slices give [0, 5000) and [5000, 10000).
            const int begin = static_cast<int>(static_cast<long long>(events.rows) * slice / slices);
            const int end = static_cast<int>(static_cast<long long>(events.rows) * (slice + 1) / slices);
            for (int block = begin; block < end; block += blockRows) {
                const int stop = std::min(end, block + blockRows);
                // Filling right before clamping lets the clamp read the block while it is still
                // cached.
                fill(block, stop);
                clampRows(events, block, stop, floor.data(), ceiling.data(), lowest.data(), highest.data(),
                          lowest.size());
            }
            // Each slice writes only its own entry, so the workers need no lock.
            sliceMin[static_cast<std::size_t>(slice)] = lowest;
            sliceMax[static_cast<std::size_t>(slice)] = highest;
        }
    });
    // An empty matrix records nothing and leaves the earlier extremes. A column whose every value
    // is NaN ends with max() as its minimum and lowest() as its maximum.
    for (int i = 0; i < columns && events.rows > 0; ++i) {
        float minimum = std::numeric_limits<float>::max();
        float maximum = std::numeric_limits<float>::lowest();
        for (int slice = 0; slice < slices; ++slice) {
            minimum =
                std::min(minimum, sliceMin[static_cast<std::size_t>(slice)][static_cast<std::size_t>(i)]);
            maximum =
                std::max(maximum, sliceMax[static_cast<std::size_t>(slice)][static_cast<std::size_t>(i)]);
        }
        params[static_cast<std::size_t>(i)].setMinData(minimum);
        params[static_cast<std::size_t>(i)].setMaxData(maximum);
    }
}

// Two scales whose transforms and factors agree give the same table.
bool sameScale(const CyLogicle& one, const CyLogicle& other)
{
    // A scale whose transform was never built compares unequal to everything. M is compared as
    // well as the transform's parameters, because the table is built with it.
    const logicle::Logicle* first = one.transform();
    const logicle::Logicle* second = other.transform();
    return first && second && one.m() == other.m() && first->T() == second->T() &&
           first->W() == second->W() && first->M() == second->M() && first->A() == second->A();
}

} // namespace

cv::Mat compensateClampAndMeasure(const cv::Mat& events, const cv::Mat& inverse,
                                  std::vector<CyDimParam>& params, bool keepValues)
{
    // A continuous matrix is shared, not copied, since the Eigen maps below need rows packed one
    // after another. convertTo gives a new buffer when the type differs, so the caller's events
    // are never written.
    cv::Mat floats = events.isContinuous() ? events : events.clone();
    if (floats.type() != CV_32FC1)
        floats.convertTo(floats, CV_32F);
    cv::Mat result(floats.rows, floats.cols, CV_32F);
    // Filled block by block right away: huge pages spare most of its page faults.
    FCSTools::adviseHugePages(result);
    // An inverse of any other shape is ignored, and the events are copied unchanged.
    const bool compensate = !inverse.empty() && inverse.rows == floats.cols && inverse.cols == floats.cols;
    cv::Mat factors;
    if (compensate)
        inverse.convertTo(factors, CV_32F);
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const int columns = floats.cols;
    clampAndMeasureBlocks(result, params, keepValues, [&](int begin, int end) {
        if (!compensate) {
            floats.rowRange(begin, end).copyTo(result.rowRange(begin, end));
            return;
        }
        const Eigen::Map<const RowMatrix> factorMap(factors.ptr<float>(), columns, columns);
        const Eigen::Map<const RowMatrix> in(floats.ptr<float>(begin), end - begin, columns);
        Eigen::Map<RowMatrix> out(result.ptr<float>(begin), end - begin, columns);
        // Each event row is multiplied on the left of the matrix: row (100, 50) with factors [[1,
        // 0], [−0.1, 1]] gives (100 − 5, 50) = (95, 50). The maps point into separate buffers, so
        // noalias() is valid.
        out.noalias() = in * factorMap;
    });
    return result;
}

void addLogColumns(cv::Mat& events, std::vector<CyDimParam>& params)
{
    // count is fixed before the loop, so the appended log parameters are not visited again.
    const std::size_t count = params.size();
    std::vector<cv::Mat> columns{events};
    for (std::size_t i = 0; i < count && static_cast<int>(i) < events.cols; ++i) {
        if (!params[i].isLogicle())
            continue;
        CyDimParam log = params[i];
        // The scale uses r 0, M 4 and W 0.1 on the source column's T, so w() is W times M, 0.4.
        auto scale = std::make_shared<CyLogicle>(0, 4, params[i].logicle()->t());
        scale->setW(0.1);
        log.setLogicle(scale);
        log.setLog(true);
        // The new parameter's index is the source index shifted by the original parameter count.
        log.setDatasetIndex(static_cast<int>(i + count));
        params.push_back(log);
        // This is an independent single-column copy; hconcat then allocates the wider matrix, and
        // events takes it.
        columns.push_back(events.col(static_cast<int>(i)).clone());
    }
    if (columns.size() > 1)
        cv::hconcat(columns, events);
}

void adjustLogicle(const cv::Mat& events, std::vector<CyDimParam>& params)
{
    try {
        const int columns = std::min(events.cols, static_cast<int>(params.size()));
        for (int i = 0; i < columns && events.rows > 0; ++i) {
            CyDimParam& param = params[static_cast<std::size_t>(i)];
            // Only scales with r exactly 100, the constructor's default, are adapted.
            if (!param.isLogicle() || param.logicle()->r() != 100)
                continue;
            const double minimum = param.minData();
            // A minimum of −250 is passed as it is; one of −5000, or of 1500, becomes −1000.
            param.setBiexpScale(std::abs(minimum) < 1000 ? minimum : -1000);
        }
    } catch (const std::exception&) {
        // A throwing parameter stops the loop, and those before it stay adapted.
        qCritical() << "exception raised while adjusting to logicle...";
    }
}

bool transform(cv::Mat& events, std::vector<CyDimParam>& params, const TransformOptions& options)
{
    const double range = options.logicleRange;
    const bool cytof = options.cytof;
    const int columns = std::min(events.cols, static_cast<int>(params.size()));
    // Per column either a Logicle table or a linear factor; then one pass over the rows.
    std::vector<std::shared_ptr<const logicle::LogicleTable>> tables(static_cast<std::size_t>(columns));
    std::vector<float> factor(static_cast<std::size_t>(columns), 1.0f);
    try {
        clearUpperVectorState();
        for (int i = 0; i < columns; ++i) {
            CyDimParam& param = params[static_cast<std::size_t>(i)];
            const std::shared_ptr<CyLogicle> scale = param.logicle();
            if (param.isLogicle()) {
                // A scale whose parameters are rejected aborts the whole transform through the
                // catch below.
                if (!scale->createLogicle())
                    throw logicle::LogicleError("IllegalParameter: no logicle transform");
                // Columns with the same scale share one table, built for the largest magnitude
                // among them: the pieces of a table do not depend on how far it reaches.
                double largest = 0;
                // Only this and later columns are scanned, because earlier columns of the same
                // scale already counted this one. Columns 2 and 5 on one scale, with data in
                // [−300, 90000] and [−50, 250000], both get 250000.
                for (int j = i; j < columns; ++j) {
                    const CyDimParam& other = params[static_cast<std::size_t>(j)];
                    if (j == i || (other.isLogicle() && other.logicle()->createLogicle() &&
                                   sameScale(*other.logicle(), *scale)))
                        largest = std::max({largest, std::abs(other.minData()), std::abs(other.maxData())});
                }
                std::shared_ptr<const logicle::LogicleTable> table;
                // An earlier table is reused when its covers() accepts this transform, factor and
                // magnitude.
                for (int j = 0; j < i && !table; ++j) {
                    const auto& built = tables[static_cast<std::size_t>(j)];
                    if (built && built->covers(*scale->transform(), scale->m(), largest))
                        table = built;
                }
                tables[static_cast<std::size_t>(i)] = table ? table
                                                            : std::make_shared<const logicle::LogicleTable>(
                                                                  *scale->transform(), scale->m(), largest);
                continue;
            }
            cv::Mat column = events.col(i);
            // asinh is applied before the maximum below is taken, so cytof columns are scaled by
            // their largest asinh value.
            if (cytof)
                for (int r = 0; r < column.rows; ++r)
                    column.at<float>(r) = std::asinh(column.at<float>(r));
            double top = param.max();
            // The declared maximum is replaced by the observed one for cytof data, for a column
            // named TIME in any case, and when no positive maximum is declared.
            if (cytof || param.name().compare(QLatin1String("TIME"), Qt::CaseInsensitive) == 0 || top <= 0) {
                double low = 0;
                cv::minMaxLoc(column, &low, &top);
            }
            // A column that is zero throughout has no scale to speak of.
            if (top > 0)
                factor[static_cast<std::size_t>(i)] = static_cast<float>(range / top);
        }
        // Column by column within blocks of rows: one kind of work per inner loop.
        const int blocks = (events.rows + blockRows - 1) / blockRows;
        // Rows are step1() floats apart, so each column is walked with that stride.
        const std::size_t stride = events.step1();
        cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
            clearUpperVectorState();
            for (int block = range.start; block < range.end; ++block) {
                const int begin = block * blockRows;
                // 1000 rows give two blocks; the second starts at 512 and holds 488 rows.
                const int count = std::min(events.rows, begin + blockRows) - begin;
                float* first = events.ptr<float>(begin);
                for (int i = 0; i < columns; ++i) {
                    float* value = first + i;
                    const logicle::LogicleTable* table = tables[static_cast<std::size_t>(i)].get();
                    const float scale = factor[static_cast<std::size_t>(i)];
                    // A factor of exactly 1 leaves the column as it is.
                    if (table)
                        table->applyInPlace(value, static_cast<std::size_t>(count), stride);
                    else if (scale != 1.0f)
                        for (int r = 0; r < count; ++r, value += stride)
                            *value *= scale;
                }
            }
        });
    } catch (const std::exception&) {
        qCritical() << "exception raised while transforming to logicle...";
        return false;
    }
    return true;
}

cv::Mat insideBands(const cv::Mat& events, const std::vector<CyDimParam>& params, int checked,
                    double threshold, double logicleRange)
{
    return keepRows(events, insideBandsMask(events, params, checked, threshold, logicleRange));
}

cv::Mat insideBandsMask(const cv::Mat& events, const std::vector<CyDimParam>& params, int checked,
                        double threshold, double logicleRange)
{
    const double range = logicleRange;
    // A negative checked tests no column, so every row counts as inside.
    checked = std::min({checked, events.cols, static_cast<int>(params.size())});
    std::vector<float> low(static_cast<std::size_t>(std::max(checked, 0)));
    std::vector<float> high(low.size());
    for (int i = 0; i < checked; ++i) {
        const CyDimParam& param = params[static_cast<std::size_t>(i)];
        double lo = 0, hi = range;
        // Linear columns were scaled onto [0, range]. Logicle bands come from the recorded data
        // extremes in display units, and constApply throws out of this function if a scale cannot
        // be built.
        if (param.isLogicle()) {
            lo = param.logicle()->constApply(param.minData());
            hi = param.logicle()->constApply(param.maxData());
        }
        // A band of 0 to 4.5 with threshold 0.01 gives a margin of 0.045 and keeps values in
        // [0.045, 4.455], both ends included; a NaN value fails both comparisons.
        const double margin = (hi - lo) * threshold;
        low[static_cast<std::size_t>(i)] = static_cast<float>(lo + margin);
        high[static_cast<std::size_t>(i)] = static_cast<float>(hi - margin);
    }
    cv::Mat inside(events.rows, 1, CV_8U);
    for (int r = 0; r < events.rows; ++r) {
        const float* row = events.ptr<float>(r);
        bool in = true;
        for (int i = 0; i < checked && in; ++i)
            in = row[i] >= low[static_cast<std::size_t>(i)] && row[i] <= high[static_cast<std::size_t>(i)];
        inside.at<uchar>(r) = in ? 1 : 0;
    }
    return inside;
}

cv::Mat keepRows(const cv::Mat& events, const cv::Mat& mask)
{
    // Unlike keepRowsInPlace, a mismatched mask leaves the input alone and returns an empty
    // matrix.
    if (events.empty() || mask.rows != events.rows)
        return cv::Mat();
    const int count = cv::countNonZero(mask);
    if (count == 0)
        return cv::Mat();
    // Every row kept: the rows are shared, as data() shares them, instead of copied.
    if (count == events.rows)
        return events;
    cv::Mat kept(count, events.cols, events.type());
    // Rows are copied one by one through ptr(), so the source need not be continuous.
    const std::size_t rowBytes = events.cols * events.elemSize();
    int k = 0;
    for (int r = 0; r < mask.rows; ++r)
        if (mask.at<uchar>(r, 0) != 0)
            std::memcpy(kept.ptr(k++), events.ptr(r), rowBytes);
    return kept;
}

void keepRowsInPlace(cv::Mat& events, const cv::Mat& mask)
{
    // A mask of another length empties the events.
    if (events.empty() || mask.rows != events.rows) {
        events = cv::Mat();
        return;
    }
    const std::size_t rowBytes = events.cols * events.elemSize();
    int k = 0;
    for (int r = 0; r < mask.rows; ++r) {
        if (mask.at<uchar>(r, 0) == 0)
            continue;
        // Rows only ever move up, so a row is read before anything overwrites it.
        if (k != r)
            std::memcpy(events.ptr(k), events.ptr(r), rowBytes);
        ++k;
    }
    // The result is a view on the old buffer: its memory is not released, and any other matrix
    // sharing it sees the moved rows.
    events = k > 0 ? events.rowRange(0, k) : cv::Mat();
}

cv::Mat keepRowsAndColumns(const cv::Mat& events, const cv::Mat& mask, const std::vector<int>& columns)
{
    // Only single-channel float events are accepted.
    if (events.empty() || events.type() != CV_32F || mask.rows != events.rows || columns.empty())
        return cv::Mat();
    const int count = cv::countNonZero(mask);
    if (count == 0)
        return cv::Mat();
    cv::Mat kept(count, static_cast<int>(columns.size()), CV_32F);
    int k = 0;
    for (int r = 0; r < mask.rows; ++r) {
        if (mask.at<uchar>(r, 0) == 0)
            continue;
        const float* source = events.ptr<float>(r);
        float* target = kept.ptr<float>(k++);
        for (std::size_t c = 0; c < columns.size(); ++c)
            target[c] = columns[c] >= 0 && columns[c] < events.cols ? source[columns[c]] : 0.0f;
    }
    return kept;
}

} // namespace CyProcessing
} // namespace cyt
