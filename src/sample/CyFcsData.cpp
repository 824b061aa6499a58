/*
 * Holds one sample's events and header and turns the raw file events into analysis data.
 * setRawHeader comes first: it merges the file's parameters with the experiment's template and
 * applies the template spillover. setRawData then converts the events to float and, unless raw
 * data is to be kept, compensates, clamps, transforms and restricts them to the configured root
 * gate; mFileRows keeps each remaining row's index in the file. Later readers use data(), which is
 * the gate-filtered matrix once filter has set one, else the full one. Gate managers and event
 * groups are cleared or rebuilt whenever the rows change.
 */
#include "sample/CyFcsData.h"

#include "config/CyConfig.h"
#include "gating/CyEventGroupManager.h"
#include "gating/CyGateGroupManager.h"
#include "data/CyProcessing.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyGateFilter.h"
#include "gating/CyLabelCache.h"
#include "services/CyCv.h"
#include "services/CyPreview.h"
#include "gating/CySelectionModel.h"
#include "services/CyTimer.h"
#include "umap/CyUmapCache.h"

#include <QDebug>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <numeric>

namespace cyt {

namespace {

bool listedCytometer(const QString& cytometer, const QString& setting)
{
    // A substring test, so a setting holding several names in one string matches any of them; an
    // empty name never matches.
    return !cytometer.isEmpty() && setting.contains(cytometer);
}

} // namespace

// Both managers exist from the start; setEventGroupManager may later replace the event group
// manager.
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
    const QString cytometer = mExperiment.cytometerName();
    mHeader.setSwapFscFeatures(listedCytometer(cytometer, CyConfig::data().cytometerWithFSCswapp) ||
                               cytometer == QLatin1String("LSRII"));
    mHeader.setRawHeader(header);
    // mergeParams needs the file's parameters that setRawHeader has just set, and the spillover is
    // chosen last because it is keyed on the merged parameters.
    mergeParams();
    // The file's cytometer name only fills an empty experiment name; the swap and area/height
    // decisions above still used the experiment's own name.
    if (mExperiment.cytometerName().isEmpty())
        mExperiment.setCytometerName(mHeader.cytometerName());
    applyTemplateSpillOver();
}

void CyFcsData::applyTemplateSpillOver()
{
    const CySpillOver fromTemplate = mExperiment.compensation().spillOver(mHeader.params(), areaHeightFix());
    // An empty template spillover leaves the header's own spillover in place.
    if (!fromTemplate.isEmpty())
        mHeader.setSpillOver(fromTemplate);
}

bool CyFcsData::areaHeightFix() const
{
    return listedCytometer(mExperiment.cytometerName(),
                           CyConfig::data().cytometerWithAreaHeightCompensationFix);
}

void CyFcsData::mergeParams()
{
    std::vector<CyDimParam> params = mHeader.params();
    const std::vector<CyDimParam>& templates = mExperiment.dimParams();
    bool matched = false;
    int datasetIndex = -1;
    for (CyDimParam& param : params) {
        // An unnamed parameter takes its long name, else its reference name, before it is matched.
        if (param.name().isEmpty())
            param.setName(!param.longName().isEmpty() ? param.longName() : param.referenceName());
        for (const CyDimParam& candidate : templates) {
            // The first match fixes a dataset index; every later parameter only matches templates
            // of that same dataset. A parameter with no match stays as it came from the file.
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
            break;
        }
    }
    mHeader.setParam(params);
}

void CyFcsData::fixKaluzaEvents(cv::Mat& raw) const
{
    // Kaluza stores instrument flags in the top byte of its integer events. Unsigned 32-bit
    // integers with the top bit in use arrive as doubles of whole numbers.
    if (raw.depth() == CV_32S) {
        cv::bitwise_and(raw, cv::Scalar::all(0x00FFFFFF), raw);
    } else if (raw.depth() == CV_64F) {
        for (int r = 0; r < raw.rows; ++r) {
            auto* values = raw.ptr<double>(r);
            for (int c = 0; c < raw.cols * raw.channels(); ++c)
                values[c] = std::fmod(values[c], 16777216.0);
        }
    } else {
        qInfo() << "good news: I don't need to fix Kaluza data...";
    }
}

void CyFcsData::setRawData(const cv::Mat& raw)
{
    const CyTimer timer;
    const CyDataSettings& settings = CyConfig::data();
    cv::Mat events = raw;
    if (mExperiment.type() == CyExperiment::KaluzaAnalysis) {
        // Cloned so the fix does not write into the caller's matrix.
        events = raw.clone();
        fixKaluzaEvents(events);
    }
    // Float events are kept as they are; nothing below writes into the raw matrix.
    if (events.type() == CV_32FC1)
        mRawData = events;
    else
        events.convertTo(mRawData, CV_32F);
    // The names of FSC-H and FSC-W can only be checked against the events; the spillover follows
    // the names.
    if (mHeader.swapFscFeatures(mRawData))
        applyTemplateSpillOver();

    std::vector<CyDimParam> params = mHeader.params();
    mFileEventCount = mRawData.rows;
    mFileRows.resize(static_cast<std::size_t>(mRawData.rows));
    // mFileRows starts as 0..n−1; restrictToRootGate narrows it and append clears it.
    std::iota(mFileRows.begin(), mFileRows.end(), 0);
    // With loadRawData, mData is an uncompensated, untransformed copy, and neither the parameters
    // nor the root gate are applied.
    if (settings.loadRawData) {
        mData = mRawData.clone();
    } else {
        if (!settings.augmentationStatsPath.isEmpty())
            mHeader.spilloverAugmentation(
                settings.augmentationStatsPath,
                CyCv::streamSeed(CyCv::defaultSeed, QFileInfo(mExperiment.fcsFileName()).fileName()));
        cv::Mat inverse = mHeader.getSpillOver().inverse();
        // A spillover of the wrong size is dropped, and the events are then not compensated.
        if (!inverse.empty() && (inverse.rows != mRawData.cols || inverse.cols != mRawData.cols)) {
            qWarning() << "I cannot compensate" << mRawData.cols << "columns with a spillover of"
                       << inverse.rows << "parameters";
            inverse = cv::Mat();
        }
        // Compensation, clamping and the extremes in one pass over the events.
        mData = CyProcessing::compensateClampAndMeasure(mRawData, inverse, params, areaHeightFix());
        // The measured extremes go back into the header and the experiment before the log columns,
        // logicle adjustment and transform use them.
        mHeader.setParam(params);
        params = mHeader.params();
        mExperiment.setDimParams(params);
        if (settings.logKaluza && mExperiment.type() == CyExperiment::KaluzaAnalysis)
            addKaluzaLogColumns(params);
        adjustLogicle(params);
        transform(params);
        mHeader.setParam(params);
        mExperiment.setDimParams(mHeader.params());
        if (mExperiment.gate())
            mExperiment.gate()->addDimParam(mHeader.params());
        // The total is counted before the root gate removes rows.
        mExperiment.setTotalEventCount(mData.rows);
        restrictToRootGate();
    }
    qInfo() << mData.rows << "events converted in" << timer;
}

void CyFcsData::addKaluzaLogColumns(std::vector<CyDimParam>& params)
{
    CyProcessing::addLogColumns(mData, params);
}

void CyFcsData::adjustLogicle(std::vector<CyDimParam>& params)
{
    CyProcessing::adjustLogicle(mData, params);
}

void CyFcsData::transform(std::vector<CyDimParam>& params)
{
    CyProcessing::TransformOptions options;
    options.logicleRange = CyConfig::data().logicleRange;
    options.cytof = mExperiment.isCyTof();
    CyProcessing::transform(mData, params, options);
}

void CyFcsData::setUmap(const std::shared_ptr<CyUmapCache>& cache)
{
    mUmap = cache;
    // A null cache clears the embedding link; the old columns already appended stay in mData.
    if (!cache)
        return;
    const cv::Mat embedding = cache->embedding();
    // The embedding is appended only when its rows match mData; the cache is kept either way, so
    // umapLabels still answers.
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
    // The result always has one column per name; an unknown name leaves its column at zero and
    // sets ok to false.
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
    // A threshold of 0 means no cleaning; 1 is refused with a warning, and the uncleaned data is
    // returned.
    if (threshold == 0)
        return data();
    if (threshold == 1) {
        qWarning() << "cannot clean data, illegal threshold:" << threshold;
        return data();
    }
    return cleaned(data(), mHeader.params(), threshold);
}

cv::Mat CyFcsData::selectEvents(const CyEventSelection& selection) const
{
    const cv::Mat events = data();
    if (events.empty())
        return cv::Mat();
    cv::Mat mask;
    const double threshold = selection.cleanThreshold;
    // With a threshold of 0 or 1, mask stays empty here and no cleaning applies.
    if (threshold == 1)
        qWarning() << "cannot clean data, illegal threshold:" << threshold;
    else if (threshold != 0)
        mask = CyProcessing::insideBandsMask(events, mHeader.params(), mExperiment.rawDataSize(), threshold,
                                             CyConfig::data().logicleRange);
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    const std::shared_ptr<CyAbstractGate> gate =
        root && !selection.gateName.isEmpty() ? root->findGate(selection.gateName) : nullptr;
    if (gate) {
        // Gates decide per event, so labelling every row and then crossing the masks keeps the
        // same rows as labelling the cleaned ones.
        const cv::Mat inside = CyGateFilter::maskOfGate(events, root, gate.get(), false);
        // An empty gate mask yields no events, rather than ignoring the gate.
        if (inside.empty())
            return cv::Mat();
        if (mask.empty())
            mask = inside;
        else
            cv::bitwise_and(mask, inside, mask);
    }
    // With neither cleaning nor a gate, every row is kept.
    if (mask.empty())
        mask = cv::Mat::ones(events.rows, 1, CV_8U);
    std::vector<int> columns;
    for (const QString& name : selection.columns) {
        const int index = mHeader.bestDimIndex(name);
        if (index < 0 || index >= events.cols)
            qWarning().noquote() << name + QStringLiteral(" is not a valid extension");
        // An unknown name becomes −1, so the column list keeps one entry per requested name.
        columns.push_back(index < events.cols ? index : -1);
    }
    return CyProcessing::keepRowsAndColumns(events, mask, columns);
}

cv::Mat CyFcsData::cleaned(const cv::Mat& events, const std::vector<CyDimParam>& params,
                           double threshold) const
{
    // A mismatch is only warned about; the banding still runs.
    if (events.cols != static_cast<int>(params.size()))
        qWarning() << events.cols << "!=" << params.size() << "data.cols != param.size() in cleaned()...";
    return CyProcessing::insideBands(events, params, mExperiment.rawDataSize(), threshold,
                                     CyConfig::data().logicleRange);
}

void CyFcsData::append(const CyFcsData& other)
{
    // Only the raw column counts are checked; each matrix is then stacked when both columns agree,
    // or copied when its own is empty.
    if (other.mRawData.cols != mRawData.cols) {
        qWarning() << "I cannot append" << other.mExperiment.fcsFileName() << "to"
                   << mExperiment.fcsFileName() << "for the dimensions disagree...";
        return;
    }
    const auto stack = [](cv::Mat& target, const cv::Mat& more) {
        if (more.empty())
            return;
        if (target.empty())
            target = more.clone();
        else if (target.cols == more.cols)
            cv::vconcat(target, more, target);
    };
    // Rows of two files have no single file order.
    mFileRows.clear();
    // The file event count adds up both files, even though the per-row file indices are dropped.
    mFileEventCount += other.mFileEventCount;
    stack(mRawData, other.mRawData);
    stack(mData, other.mData);
    stack(mFilteredData, other.mFilteredData);
}

void CyFcsData::appendColumns(const QList<QString>& names, const cv::Mat& columns)
{
    // The columns must match mData's rows and give one column per name, or nothing is appended.
    if (columns.empty() || columns.rows != mData.rows || columns.cols != names.size())
        return;
    cv::Mat scaled;
    columns.convertTo(scaled, CV_32F);
    double low = 0, high = 0;
    cv::minMaxLoc(scaled, &low, &high);
    const double range = CyConfig::data().logicleRange;
    // One min and max over all the new columns maps them linearly onto 0..logicleRange; e.g.
    // values −2..6 with a range of 4.5 map 2 to 2.25. A constant embedding becomes zeros.
    scaled = high > low ? (scaled - low) * (range / (high - low)) : cv::Mat::zeros(scaled.size(), CV_32F);
    cv::hconcat(mData, scaled, mData);
    std::vector<CyDimParam> params = mHeader.params();
    // Embedding coordinates are already in display units; their parameters need no range or scale.
    for (const QString& name : names)
        params.push_back(CyDimParam(name));
    mHeader.setParam(params);
}

QImage CyFcsData::getPreview(const cv::Mat& events, const QPoint& axes, const QSize& size,
                             int maxElements) const
{
    return renderPreview(events, axes, size, maxElements, CyConfig::app().foregroundColor);
}

std::shared_ptr<CyGateGroupManager> CyFcsData::gateManager()
{
    // Built lazily on the current data(); clearGatingCache and filter drop or replace it.
    if (!mGateManager)
        mGateManager = CyGateGroupManager::create(mExperiment.gate(), data());
    return mGateManager;
}

void CyFcsData::restrictToRootGate()
{
    const QString rootName = CyConfig::data().rootGate;
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    if (rootName.isEmpty() || !root)
        return;
    const std::shared_ptr<CyAbstractGate> population = root->findGate(rootName);
    if (!population)
        return;
    // Labels the events with the whole gate tree, then keeps only the rows inside the configured
    // root population.
    CyLabelCache cache(root);
    cache.update(mData);
    const cv::Mat inside = cache.getLabels(population.get());
    // mFileRows is narrowed with the same mask, so each remaining row still names its row in the
    // file.
    CyProcessing::keepRowsInPlace(mData, inside);
    // The same rows as keepRows keeps: none when the mask does not fit.
    std::vector<int> kept;
    if (!mData.empty()) {
        kept.reserve(static_cast<std::size_t>(mData.rows));
        for (int r = 0; r < inside.rows; ++r)
            if (inside.at<uchar>(r, 0) != 0)
                kept.push_back(mFileRows[static_cast<std::size_t>(r)]);
    }
    mFileRows = std::move(kept);
    // The gate manager was built on the old rows.
    clearGatingCache();
}

void CyFcsData::filter(const QString& gateName)
{
    // An empty name removes filtering and drops the event groups and the gate manager.
    if (gateName.isEmpty()) {
        mFilteredData = cv::Mat();
        clearEventGroup();
        clearGatingCache();
        return;
    }
    const std::shared_ptr<CyAbstractGate> root = mExperiment.gate();
    const std::shared_ptr<CyAbstractGate> gate = root ? root->findGate(gateName) : nullptr;
    // An unknown gate name changes nothing.
    if (!gate)
        return;
    // Filters data(), which is the previously filtered matrix when one is set, so successive
    // filters narrow further.
    mFilteredData = filter(data(), gate.get(), false);
    clearEventGroup();
    // Rebuilt on the new filtered rows before listeners are told that the gates changed.
    mGateManager = CyGateGroupManager::create(root, data());
    Q_EMIT updateGatesSignal();
}

cv::Mat CyFcsData::filter(const cv::Mat& events, const CyAbstractGate* gate, bool full) const
{
    // Its own labels: these events need not be the sample's current ones.
    return CyGateFilter::rowsOfGate(events, mExperiment.gate(), gate, full);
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
    // A null manager may have been set through setEventGroupManager.
    if (mEventGroupManager)
        mEventGroupManager->clear();
}

void CyFcsData::clearGatingCache()
{
    mGateManager.reset();
}

QString CyFcsData::toString() const
{
    return QStringLiteral("[CyFcsData] %1 events: %2 parameters: %3")
        .arg(mExperiment.toString())
        .arg(mData.rows)
        .arg(mData.cols);
}

} // namespace cyt
