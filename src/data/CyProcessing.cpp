#include "data/CyProcessing.h"

#include "data/logicle/Logicle.h"

#include <QDebug>

#include <cmath>
#include <limits>
#include <memory>

namespace cyt {
namespace CyProcessing {

namespace {

// Per column minimum or maximum of a float matrix, in one pass over all columns.
cv::Mat columnReduce(const cv::Mat& data, int operation)
{
    cv::Mat result;
    if (!data.empty())
        cv::reduce(data, result, 0, operation, CV_32F);
    return result;
}

} // namespace

void clampAndMeasure(cv::Mat& events, std::vector<CyDimParam>& params, bool keepValues)
{
    const int columns = std::min(events.cols, static_cast<int>(params.size()));
    // One pass over the rows: clamp linear columns into their range and note every
    // column's extremes on the way.
    std::vector<float> low(static_cast<std::size_t>(columns), -std::numeric_limits<float>::infinity());
    std::vector<float> high(static_cast<std::size_t>(columns), std::numeric_limits<float>::infinity());
    for (int i = 0; i < columns && !keepValues; ++i) {
        const CyDimParam& param = params[static_cast<std::size_t>(i)];
        // A parameter without a range ($PnR missing in a lenient read) is left as it is.
        if (param.isLogicle() || param.max() <= param.min())
            continue;
        low[static_cast<std::size_t>(i)] = static_cast<float>(param.min());
        high[static_cast<std::size_t>(i)] = static_cast<float>(param.max());
    }
    std::vector<float> minima(static_cast<std::size_t>(columns), std::numeric_limits<float>::max());
    std::vector<float> maxima(static_cast<std::size_t>(columns), std::numeric_limits<float>::lowest());
    // Slices of rows on the pool, each with its own extremes, merged afterwards.
    const int slices = std::max(1, std::min(16, events.rows / 4096));
    std::vector<std::vector<float>> sliceMin(static_cast<std::size_t>(slices), minima);
    std::vector<std::vector<float>> sliceMax(static_cast<std::size_t>(slices), maxima);
    cv::parallel_for_(cv::Range(0, slices), [&](const cv::Range& range) {
        for (int slice = range.start; slice < range.end; ++slice) {
            // Local copies: the compiler keeps them apart from the rows and vectorises.
            std::vector<float> lowest = sliceMin[static_cast<std::size_t>(slice)];
            std::vector<float> highest = sliceMax[static_cast<std::size_t>(slice)];
            const std::vector<float> floor = low;
            const std::vector<float> ceiling = high;
            float* __restrict least = lowest.data();
            float* __restrict most = highest.data();
            const float* __restrict bottom = floor.data();
            const float* __restrict top = ceiling.data();
            const std::size_t width = lowest.size();
            const int end = static_cast<int>(static_cast<long long>(events.rows) * (slice + 1) / slices);
            for (int r = static_cast<int>(static_cast<long long>(events.rows) * slice / slices); r < end;
                 ++r) {
                float* __restrict row = events.ptr<float>(r);
                for (std::size_t c = 0; c < width; ++c) {
                    const float value = std::min(std::max(row[c], bottom[c]), top[c]);
                    row[c] = value;
                    least[c] = std::min(least[c], value);
                    most[c] = std::max(most[c], value);
                }
            }
            sliceMin[static_cast<std::size_t>(slice)] = lowest;
            sliceMax[static_cast<std::size_t>(slice)] = highest;
        }
    });
    for (int slice = 0; slice < slices; ++slice)
        for (std::size_t c = 0; c < minima.size(); ++c) {
            minima[c] = std::min(minima[c], sliceMin[static_cast<std::size_t>(slice)][c]);
            maxima[c] = std::max(maxima[c], sliceMax[static_cast<std::size_t>(slice)][c]);
        }
    for (int i = 0; i < columns && events.rows > 0; ++i) {
        params[static_cast<std::size_t>(i)].setMinData(minima[static_cast<std::size_t>(i)]);
        params[static_cast<std::size_t>(i)].setMaxData(maxima[static_cast<std::size_t>(i)]);
    }
}

void addLogColumns(cv::Mat& events, std::vector<CyDimParam>& params)
{
    const std::size_t count = params.size();
    std::vector<cv::Mat> columns{events};
    for (std::size_t i = 0; i < count && static_cast<int>(i) < events.cols; ++i) {
        if (!params[i].isLogicle())
            continue;
        CyDimParam log = params[i];
        auto scale = std::make_shared<CyLogicle>(0, 4, params[i].logicle()->t());
        scale->setW(0.1);
        log.setLogicle(scale);
        log.setLog(true);
        log.setDatasetIndex(static_cast<int>(i + count));
        params.push_back(log);
        columns.push_back(events.col(static_cast<int>(i)).clone());
    }
    if (columns.size() > 1)
        cv::hconcat(columns, events);
}

void adjustLogicle(const cv::Mat& events, std::vector<CyDimParam>& params)
{
    try {
        const cv::Mat minima = columnReduce(events, cv::REDUCE_MIN);
        const int columns = std::min(events.cols, static_cast<int>(params.size()));
        for (int i = 0; i < columns; ++i) {
            CyDimParam& param = params[static_cast<std::size_t>(i)];
            if (!param.isLogicle() || param.logicle()->r() != 100)
                continue;
            const double minimum = minima.at<float>(0, i);
            param.setBiexpScale(std::abs(minimum) < 1000 ? minimum : -1000);
        }
    } catch (const std::exception&) {
        qCritical() << "exception raised while adjusting to logicle...";
    }
}

bool transform(cv::Mat& events, std::vector<CyDimParam>& params, const TransformOptions& options)
{
    const double range = options.logicleRange;
    const bool cytof = options.cytof;
    const int columns = std::min(events.cols, static_cast<int>(params.size()));
    // Per column either a Logicle table or a linear factor; then one pass over the rows.
    std::vector<std::unique_ptr<logicle::LogicleTable>> tables(static_cast<std::size_t>(columns));
    std::vector<float> factor(static_cast<std::size_t>(columns), 1.0f);
    try {
        for (int i = 0; i < columns; ++i) {
            CyDimParam& param = params[static_cast<std::size_t>(i)];
            const std::shared_ptr<CyLogicle> scale = param.logicle();
            if (param.isLogicle()) {
                if (!scale->createLogicle())
                    throw logicle::LogicleError("IllegalParameter: no logicle transform");
                const double largest = std::max(std::abs(param.minData()), std::abs(param.maxData()));
                tables[static_cast<std::size_t>(i)] =
                    std::make_unique<logicle::LogicleTable>(*scale->transform(), scale->m(), largest);
                continue;
            }
            cv::Mat column = events.col(i);
            if (cytof)
                for (int r = 0; r < column.rows; ++r)
                    column.at<float>(r) = std::asinh(column.at<float>(r));
            double top = param.max();
            if (cytof || param.name().compare(QLatin1String("TIME"), Qt::CaseInsensitive) == 0 || top <= 0) {
                double low = 0;
                cv::minMaxLoc(column, &low, &top);
            }
            // A column that is zero throughout has no scale to speak of.
            if (top > 0)
                factor[static_cast<std::size_t>(i)] = static_cast<float>(range / top);
        }
        cv::parallel_for_(cv::Range(0, events.rows), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                float* row = events.ptr<float>(r);
                for (int i = 0; i < columns; ++i) {
                    const logicle::LogicleTable* table = tables[static_cast<std::size_t>(i)].get();
                    row[i] = table ? table->apply(row[i]) : row[i] * factor[static_cast<std::size_t>(i)];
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
    const double range = logicleRange;
    checked = std::min({checked, events.cols, static_cast<int>(params.size())});
    std::vector<float> low(static_cast<std::size_t>(std::max(checked, 0)));
    std::vector<float> high(low.size());
    for (int i = 0; i < checked; ++i) {
        const CyDimParam& param = params[static_cast<std::size_t>(i)];
        double lo = 0, hi = range;
        if (param.isLogicle()) {
            lo = param.logicle()->constApply(param.minData());
            hi = param.logicle()->constApply(param.maxData());
        }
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
    return keepRows(events, inside);
}

cv::Mat keepRows(const cv::Mat& events, const cv::Mat& mask)
{
    if (events.empty() || mask.rows != events.rows)
        return cv::Mat();
    const int count = cv::countNonZero(mask);
    if (count == 0)
        return cv::Mat();
    cv::Mat kept(count, events.cols, events.type());
    int k = 0;
    for (int r = 0; r < mask.rows; ++r)
        if (mask.at<uchar>(r, 0) != 0)
            events.row(r).copyTo(kept.row(k++));
    return kept;
}

} // namespace CyProcessing
} // namespace cyt
