/*
 * Loads one sample's events and turns them into display units. setRawHeader must come first: it
 * merges the template's parameters into the header's and picks the spillover. setRawData then
 * compensates, clamps, adds Kaluza log columns, tunes Logicle scales and transforms every column,
 * in that order. Gate filters, cleaning and column selection then read from the current matrix,
 * which is the filtered events when a filter is set. The lazily built gate manager is dropped
 * whenever the events change.
 */
#include "data/CyFcsData.h"

#include "batch/CyConfig.h"
#include "gating/CyEventGroupManager.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyLabelCache.h"
#include "gating/CySelectionModel.h"
#include "services/CyTimer.h"
#include "umap/CyUmapCache.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace cyt {

namespace {

// Per column minimum or maximum of a float matrix, in one pass over all columns.
cv::Mat columnReduce(const cv::Mat& data, int operation)
{
    // An empty matrix gives an empty result, so callers must not index it.
    cv::Mat result;
    if (!data.empty())
        cv::reduce(data, result, 0, operation, CV_32F);
    return result;
}

bool listedCytometer(const QString& cytometer, const QString& setting)
{
    // A substring test on the setting text. An empty name is never listed, and "LSR" would count
    // as listed in a setting that names "LSRII".
    return !cytometer.isEmpty() && setting.contains(cytometer);
}

} // namespace

// The event group manager and the selection model exist from the start. The gate manager is
// created only on first use.
CyFcsData::CyFcsData()
    : mEventGroupManager(std::make_shared<CyEventGroupManager>()),
      mSelectionModel(std::make_shared<CySelectionModel>())
{
}

CyFcsData::~CyFcsData() = default;

void CyFcsData::setExperiment(const CyExperiment& experiment)
{
    mExperiment = experiment;
}

void CyFcsData::setRawHeader(const FCSTools::Header& header)
{
    // The name comes from the template, because the header has not been read yet.
    const QString cytometer = mExperiment.cytometerName();
    mHeader.setSwapFscFeatures(listedCytometer(cytometer, CyConfig::data().cytometerWithFSCswapp) ||
                               cytometer == QLatin1String("LSRII"));
    mHeader.setRawHeader(header);
    // Must follow setRawHeader so that the header's parameters exist to be merged.
    mergeParams();
    // A header-supplied name is used only when the template gave none. areaHeightFix() below then
    // sees it.
    if (mExperiment.cytometerName().isEmpty())
        mExperiment.setCytometerName(mHeader.cytometerName());
    // A compensation from the template replaces the file's spillover. An empty result keeps the
    // file's own.
    const CySpillOver fromTemplate = mExperiment.compensation().spillOver(mHeader.params(), areaHeightFix());
    if (!fromTemplate.isEmpty())
        mHeader.setSpillOver(fromTemplate);
}

bool CyFcsData::areaHeightFix() const
{
    return listedCytometer(mExperiment.cytometerName(), CyConfig::data().cytometerWithAreaHeightCompensationFix);
}

void CyFcsData::mergeParams()
{
    std::vector<CyDimParam> params = mHeader.params();
    const std::vector<CyDimParam>& templates = mExperiment.dimParams();
    // The first match fixes the dataset index, and later parameters match only template entries of
    // that same dataset. This keeps one dataset's scales from mixing with another's.
    bool matched = false;
    int datasetIndex = -1;
    for (CyDimParam& param : params) {
        if (param.name().isEmpty())
            param.setName(!param.specification().isEmpty() ? param.specification() : param.referenceName());
        for (const CyDimParam& candidate : templates) {
            if (matched && candidate.datasetIndex() != datasetIndex)
                continue;
            if (!(candidate == param.name()))
                continue;
            if (!matched) {
                matched = true;
                datasetIndex = candidate.datasetIndex();
            }
            param = param.merge(candidate);
            // Each sample owns its scales: the processing adjusts them per sample, and
            // samples of one template may load on different threads.
            param.setLogicle(std::make_shared<CyLogicle>(*candidate.logicle()));
            // Only the first matching template entry is used.
            break;
        }
    }
    mHeader.setParam(params);
}

void CyFcsData::fixKaluzaEvents(cv::Mat& raw) const
{
    // Only 32-bit integer events carry the flags. Other depths pass through untouched.
    if (raw.depth() != CV_32S) {
        qInfo() << "good news: I don't need to fix Kaluza data...";
        return;
    }
    // Kaluza stores instrument flags in the top byte of its integer events.
    cv::bitwise_and(raw, cv::Scalar::all(0x00FFFFFF), raw);
}

void CyFcsData::setRawData(const cv::Mat& raw)
{
    const CyTimer timer;
    const CyDataSettings& settings = CyConfig::data();
    cv::Mat events = raw;
    if (mExperiment.type() == CyExperiment::KaluzaAnalysis) {
        // A clone, so the masking never writes into the caller's matrix.
        events = raw.clone();
        fixKaluzaEvents(events);
    }
    // Float events are kept as they are; nothing below writes into the raw matrix.
    if (events.type() == CV_32FC1)
        mRawData = events;
    else
        events.convertTo(mRawData, CV_32F);

    std::vector<CyDimParam> params = mHeader.params();
    if (settings.loadRawData) {
        // Raw mode keeps uncompensated, untransformed events. Parameters, experiment and gates are
        // left as they are, and no root restriction happens.
        mData = mRawData.clone();
    } else {
        if (!settings.augmentationStatsPath.isEmpty())
            mHeader.spilloverAugmentation(settings.augmentationStatsPath);
        // The order below matters. Clamping records each column's extremes, the Logicle steps size
        // their scales from those extremes, and the log copies must exist before the transform so
        // they are converted too.
        mData = mHeader.getSpillOver().compensateData(mRawData);
        crop(params);
        if (settings.logKaluza && mExperiment.type() == CyExperiment::KaluzaAnalysis)
            addKaluzaLogColumns(params);
        adjustLogicle(params);
        transform(params);
        mHeader.setParam(params);
        mExperiment.setDimParams(mHeader.params());
        if (mExperiment.gate())
            mExperiment.gate()->addDimParam(mHeader.params());
        // Counted before the root gate restriction, so this is the full number of events in the
        // file.
        mExperiment.setTotalEventCount(mData.rows);
        restrictToRootGate();
    }
    qInfo() << mData.rows << "events converted in" << timer;
}

void CyFcsData::crop(std::vector<CyDimParam>& params)
{
    // With the area/height fix no column is clamped, but extremes are still recorded.
    const bool fix = areaHeightFix();
    const int columns = std::min(mData.cols, static_cast<int>(params.size()));
    // One pass over the rows: clamp linear columns into their range and note every
    // column's extremes on the way.
    std::vector<float> low(static_cast<std::size_t>(columns), -std::numeric_limits<float>::infinity());
    std::vector<float> high(static_cast<std::size_t>(columns), std::numeric_limits<float>::infinity());
    for (int i = 0; i < columns && !fix; ++i) {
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
    const int slices = std::max(1, std::min(16, mData.rows / 4096));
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
            // Slice bounds are computed in 64 bits so that rows times slice cannot overflow.
            // Consecutive slices share their bounds, so each row is visited exactly once.
            const int end = static_cast<int>(static_cast<long long>(mData.rows) * (slice + 1) / slices);
            for (int r = static_cast<int>(static_cast<long long>(mData.rows) * slice / slices); r < end; ++r) {
                float* __restrict row = mData.ptr<float>(r);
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
    // Each slice wrote only its own vectors, so merging after the parallel loop needs no locking.
    for (int slice = 0; slice < slices; ++slice)
        for (std::size_t c = 0; c < minima.size(); ++c) {
            minima[c] = std::min(minima[c], sliceMin[static_cast<std::size_t>(slice)][c]);
            maxima[c] = std::max(maxima[c], sliceMax[static_cast<std::size_t>(slice)][c]);
        }
    // With no rows the extremes would stay at the float limits, so they are not stored.
    for (int i = 0; i < columns && mData.rows > 0; ++i) {
        params[static_cast<std::size_t>(i)].setMinData(minima[static_cast<std::size_t>(i)]);
        params[static_cast<std::size_t>(i)].setMaxData(maxima[static_cast<std::size_t>(i)]);
    }
    mHeader.setParam(params);
    // Re-read from the header so that both the caller's list and the experiment hold what the
    // header kept.
    params = mHeader.params();
    mExperiment.setDimParams(params);
}

void CyFcsData::addKaluzaLogColumns(std::vector<CyDimParam>& params)
{
    const std::size_t count = params.size();
    // The first entry is the current matrix; each log copy is appended as one more column.
    std::vector<cv::Mat> columns{mData};
    for (std::size_t i = 0; i < count && static_cast<int>(i) < mData.cols; ++i) {
        if (!params[i].isLogicle())
            continue;
        CyDimParam log = params[i];
        // The log copy keeps the original top of scale but gets its own scale with fixed width.
        // Neither scale then changes the other.
        auto scale = std::make_shared<CyLogicle>(0, 4, params[i].logicle()->t());
        scale->setW(0.1);
        log.setLogicle(scale);
        log.setLog(true);
        // Placed after all original parameters: with ten of them, a copy of column 3 gets dataset
        // index 13 and lands in column 10.
        log.setDatasetIndex(static_cast<int>(i + count));
        params.push_back(log);
        columns.push_back(mData.col(static_cast<int>(i)).clone());
    }
    // The matrix is rebuilt only when at least one copy was made.
    if (columns.size() > 1)
        cv::hconcat(columns, mData);
}

void CyFcsData::adjustLogicle(std::vector<CyDimParam>& params)
{
    try {
        const cv::Mat minima = columnReduce(mData, cv::REDUCE_MIN);
        const int columns = std::min(mData.cols, static_cast<int>(params.size()));
        for (int i = 0; i < columns; ++i) {
            CyDimParam& param = params[static_cast<std::size_t>(i)];
            // Only Logicle scales with r() equal to 100 are retuned from the data.
            if (!param.isLogicle() || param.logicle()->r() != 100)
                continue;
            const double minimum = minima.at<float>(0, i);
            // A minimum within ±1000 is used as it is; anything beyond gives -1000. So -250 stays
            // -250, while -5000 and 2000 both give -1000.
            param.setBiexpScale(std::abs(minimum) < 1000 ? minimum : -1000);
        }
    } catch (const std::exception&) {
        // A failure leaves the earlier columns adjusted and the rest as they were.
        qCritical() << "exception raised while adjusting to logicle...";
    }
}

void CyFcsData::transform(std::vector<CyDimParam>& params)
{
    const double range = CyConfig::data().logicleRange;
    const bool cytof = mExperiment.isCyTof();
    const int columns = std::min(mData.cols, static_cast<int>(params.size()));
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
                // Each table covers the larger magnitude of the column's recorded extremes.
                const double largest = std::max(std::abs(param.minData()), std::abs(param.maxData()));
                tables[static_cast<std::size_t>(i)] =
                    std::make_unique<logicle::LogicleTable>(*scale->transform(), scale->m(), largest);
                continue;
            }
            cv::Mat column = mData.col(i);
            // CyTOF counts go through asinh in place before the column's top is taken.
            if (cytof)
                for (int r = 0; r < column.rows; ++r)
                    column.at<float>(r) = std::asinh(column.at<float>(r));
            double top = param.max();
            // Time columns, CyTOF columns and columns without a positive range are scaled by their
            // observed maximum rather than by the declared one.
            if (cytof || param.name().compare(QLatin1String("TIME"), Qt::CaseInsensitive) == 0 || top <= 0) {
                double low = 0;
                cv::minMaxLoc(column, &low, &top);
            }
            // A column that is zero throughout has no scale to speak of.
            if (top > 0)
                factor[static_cast<std::size_t>(i)] = static_cast<float>(range / top);
        }
        // Runs only after every column's table or factor is ready. An exception while preparing
        // leaves the events untransformed, except any CyTOF columns already passed through asinh.
        cv::parallel_for_(cv::Range(0, mData.rows), [&](const cv::Range& rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                float* row = mData.ptr<float>(r);
                for (int i = 0; i < columns; ++i) {
                    const logicle::LogicleTable* table = tables[static_cast<std::size_t>(i)].get();
                    row[i] = table ? table->apply(row[i]) : row[i] * factor[static_cast<std::size_t>(i)];
                }
            }
        });
    } catch (const std::exception&) {
        qCritical() << "exception raised while transforming to logicle...";
    }
}

void CyFcsData::setUmap(const std::shared_ptr<CyUmapCache>& cache)
{
    mUmap = cache;
    if (!cache)
        return;
    const cv::Mat embedding = cache->embedding();
    // The embedding is appended only when it has one row per current event.
    if (embedding.rows == mData.rows)
        appendColumns(cache->columnNames(), embedding);
    else
        qWarning() << "could not load umap because the # of events changed...";
}

cv::Mat CyFcsData::umapLabels() const
{
    return mUmap ? mUmap->labels() : cv::Mat();
}

cv::Mat CyFcsData::data(const QList<QString>& names) const
{
    // A set filter takes precedence. An empty name list returns every column.
    const cv::Mat& current = mFilteredData.empty() ? mData : mFilteredData;
    return names.isEmpty() ? current : reduceData(current, names);
}

cv::Mat CyFcsData::events(const QList<QByteArray>& names) const
{
    QList<QString> converted;
    for (const QByteArray& name : names)
        converted << QString::fromUtf8(name);
    return data(converted);
}

cv::Mat CyFcsData::reduceData(const cv::Mat& events, const QList<QString>& names, bool* ok) const
{
    if (ok)
        *ok = !events.empty();
    if (events.empty())
        return cv::Mat();
    // Columns whose name cannot be resolved stay zero, and ok is set to false.
    cv::Mat reduced = cv::Mat::zeros(events.rows, static_cast<int>(names.size()), CV_32F);
    for (int i = 0; i < names.size(); ++i) {
        const int index = mHeader.bestDimIndex(names[i]);
        if (index < 0 || index >= events.cols) {
            qWarning().noquote() << names[i] + QStringLiteral(" is not a valid extension");
            if (ok)
                *ok = false;
            continue;
        }
        events.col(index).convertTo(reduced.col(i), CV_32F);
    }
    return reduced;
}

cv::Mat CyFcsData::filteredData(double threshold) const
{
    // A threshold of 0 means no cleaning.
    if (threshold == 0)
        return data();
    if (threshold == 1) {
        // At 1 the lower bound becomes the top and the upper bound the bottom, so no event could
        // pass.
        qWarning() << "cannot clean data, illegal threshold:" << threshold;
        return data();
    }
    return cleaned(data(), mHeader.params(), threshold);
}

cv::Mat CyFcsData::cleaned(const cv::Mat& events, const std::vector<CyDimParam>& params, double threshold) const
{
    if (events.cols != static_cast<int>(params.size()))
        qWarning() << events.cols << "!=" << params.size() << "data.cols != param.size() in cleaned()...";
    const double range = CyConfig::data().logicleRange;
    // Only the file's own columns are checked; appended columns never remove an event.
    const int checked = std::min({mExperiment.rawDataSize(), events.cols, static_cast<int>(params.size())});
    std::vector<float> low(static_cast<std::size_t>(std::max(checked, 0)));
    std::vector<float> high(low.size());
    for (int i = 0; i < checked; ++i) {
        const CyDimParam& param = params[static_cast<std::size_t>(i)];
        // Linear columns are taken to span 0 to the configured range. Logicle columns use their
        // recorded extremes converted to display units.
        double lo = 0, hi = range;
        if (param.isLogicle()) {
            lo = param.logicle()->constApply(param.minData());
            hi = param.logicle()->constApply(param.maxData());
        }
        // Trims the same share from both ends. With a range of 1 and a threshold of 0.05, events
        // must lie within [0.05, 0.95] in every checked column.
        const double margin = (hi - lo) * threshold;
        low[static_cast<std::size_t>(i)] = static_cast<float>(lo + margin);
        high[static_cast<std::size_t>(i)] = static_cast<float>(hi - margin);
    }
    cv::Mat kept(0, events.cols, events.type());
    std::vector<int> rows;
    for (int r = 0; r < events.rows; ++r) {
        // Reads events as floats, so only the converted float matrix fits here.
        const float* row = events.ptr<float>(r);
        bool inside = true;
        for (int i = 0; i < checked && inside; ++i)
            inside = row[i] >= low[static_cast<std::size_t>(i)] && row[i] <= high[static_cast<std::size_t>(i)];
        if (inside)
            rows.push_back(r);
    }
    // When no event passes, the result is an empty matrix rather than one with zero rows.
    if (rows.empty())
        return cv::Mat();
    kept.create(static_cast<int>(rows.size()), events.cols, events.type());
    for (std::size_t k = 0; k < rows.size(); ++k)
        events.row(rows[k]).copyTo(kept.row(static_cast<int>(k)));
    return kept;
}

void CyFcsData::append(const CyFcsData& other)
{
    // Only the raw column counts are compared. A processed matrix with a different width is
    // skipped silently by the stack helper.
    if (other.mRawData.cols != mRawData.cols) {
        qWarning() << "I cannot append" << other.mExperiment.fcsFileName() << "to" << mExperiment.fcsFileName()
                   << "for the dimensions disagree...";
        return;
    }
    const auto stack = [](cv::Mat& target, const cv::Mat& more) {
        if (more.empty())
            return;
        // An empty target takes a copy of the other sample's events.
        if (target.empty())
            target = more.clone();
        else if (target.cols == more.cols)
            cv::vconcat(target, more, target);
    };
    stack(mRawData, other.mRawData);
    stack(mData, other.mData);
    stack(mFilteredData, other.mFilteredData);
}

void CyFcsData::appendColumns(const QList<QString>& names, const cv::Mat& columns)
{
    if (columns.empty() || columns.rows != mData.rows || columns.cols != names.size())
        return;
    cv::Mat scaled;
    columns.convertTo(scaled, CV_32F);
    double low = 0, high = 0;
    // A single minimum and maximum across all new columns keeps their relative proportions. For
    // example, low -5 and high 15 with a range of 1 map x to (x + 5) / 20.
    cv::minMaxLoc(scaled, &low, &high);
    const double range = CyConfig::data().logicleRange;
    scaled = high > low ? (scaled - low) * (range / (high - low)) : cv::Mat::zeros(scaled.size(), CV_32F);
    cv::hconcat(mData, scaled, mData);
    std::vector<CyDimParam> params = mHeader.params();
    // Embedding coordinates are already in display units; their parameters need no range or scale.
    for (const QString& name : names)
        params.push_back(CyDimParam(name));
    mHeader.setParam(params);
}

QImage CyFcsData::getPreview(const cv::Mat& events, const QPoint& axes, const QSize& size, int maxElements) const
{
    if (axes.x() < 0 || axes.y() < 0 || axes.x() >= events.cols || axes.y() >= events.cols || size.isEmpty())
        return QImage();
    const int rows = size.width();
    const int columns = size.height();
    QImage image(columns, rows, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    // Draws at most about maxElements events by taking every step-th row; maxElements below 1
    // draws every event.
    int step = maxElements >= 1 ? events.rows / maxElements : 1;
    // More requested elements than events gives a step of 0, which is raised to 1.
    if (step == 0) {
        qWarning() << "illegal step size: " << 0 << " display percent: " << events.rows
                   << " nElements: " << maxElements;
        step = 1;
    }
    QColor color = CyConfig::app().foregroundColor;
    color.setAlpha(255);
    for (int r = 0; r < events.rows; r += step) {
        const double x = events.at<float>(r, axes.x());
        const double y = events.at<float>(r, axes.y());
        // Coordinates are expected in [0, 1]; y is flipped so that 0 is at the bottom. Events
        // outside the image are dropped.
        const int column = static_cast<int>(std::floor((columns - 1) * x));
        const int row = rows - 1 - static_cast<int>(std::floor((rows - 1) * y));
        if (column >= 0 && column < columns && row >= 0 && row < rows)
            image.setPixelColor(column, row, color);
    }
    return image;
}

std::shared_ptr<CyGateGroupManager> CyFcsData::gateManager()
{
    // Built on the events current at first use; clearGatingCache() forces a rebuild.
    if (!mGateManager)
        mGateManager = CyGateGroupManager::create(mExperiment.gate(), data());
    return mGateManager;
}

namespace {

cv::Mat rowsWhere(const cv::Mat& events, const cv::Mat& labels, uchar value, bool nonZero)
{
    // Labels hold one byte per event row. A row count mismatch gives an empty result.
    if (events.empty() || labels.rows != events.rows)
        return cv::Mat();
    std::vector<int> rows;
    for (int r = 0; r < labels.rows; ++r) {
        const uchar label = labels.at<uchar>(r, 0);
        // In non-zero mode any labelled row is kept; otherwise only rows whose label equals value
        // are kept.
        if (nonZero ? label != 0 : label == value)
            rows.push_back(r);
    }
    cv::Mat kept(static_cast<int>(rows.size()), events.cols, events.type());
    for (std::size_t k = 0; k < rows.size(); ++k)
        events.row(rows[k]).copyTo(kept.row(static_cast<int>(k)));
    return kept;
}

} // namespace

void CyFcsData::restrictToRootGate()
{
    // The population named in the configuration becomes the whole sample. Without a name, a gate
    // tree or that gate, the events stay as they are.
    const QString rootName = CyConfig::data().rootGate;
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    if (rootName.isEmpty() || !root)
        return;
    const std::shared_ptr<CyAbstractGate> population = root->findGate(rootName);
    if (!population)
        return;
    CyLabelCache cache(root);
    cache.update(mData);
    mData = rowsWhere(mData, cache.getLabels(population.get()), 0, true);
    // The events changed, so a gate manager built on the old ones is dropped.
    clearGatingCache();
}

void CyFcsData::filter(const QString& gateName)
{
    // An empty name lifts the filter and resets event groups and the gate manager.
    if (gateName.isEmpty()) {
        mFilteredData = cv::Mat();
        clearEventGroup();
        clearGatingCache();
        return;
    }
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    const std::shared_ptr<CyAbstractGate> gate = root ? root->findGate(gateName) : nullptr;
    // An unknown gate leaves the current filter in place.
    if (!gate)
        return;
    // data() still returns the previous filter's result here, so a new gate filters within it.
    mFilteredData = filter(data(), gate.get(), false);
    clearEventGroup();
    // Rebuilt on the newly filtered events before listeners are told.
    mGateManager = CyGateGroupManager::create(root, data());
    Q_EMIT updateGatesSignal();
}

cv::Mat CyFcsData::filter(const cv::Mat& events, const CyAbstractGate* gate, bool full) const
{
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    // Without a tree or gate the result is a copy of all events.
    if (!root || !gate)
        return events.clone();
    // Its own cache: these events need not be the sample's current ones.
    CyGateGroupManager manager(root);
    const cv::Mat labels = manager.label(events, full ? nullptr : gate);
    // Keeps only rows whose label equals the gate's index.
    return rowsWhere(events, labels, gate->index(), false);
}

cv::Mat CyFcsData::filter(const cv::Mat& events, const QString& gateName, bool full) const
{
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    const std::shared_ptr<CyAbstractGate> gate = root ? root->findGate(gateName) : nullptr;
    return filter(events, gate.get(), full);
}

void CyFcsData::setEventGroupManager(const std::shared_ptr<CyEventGroupManager>& manager)
{
    mEventGroupManager = manager;
}

void CyFcsData::clearEventGroup()
{
    // Clearing is skipped when the manager was replaced by null.
    if (mEventGroupManager)
        mEventGroupManager->clear();
}

void CyFcsData::clearGatingCache()
{
    mGateManager.reset();
}

QString CyFcsData::toString() const
{
    // Rows and columns come from the processed events, not from the filtered ones.
    return QStringLiteral("[CyFcsData] %1 events: %2 parameters: %3")
        .arg(mExperiment.toString())
        .arg(mData.rows)
        .arg(mData.cols);
}

} // namespace cyt
