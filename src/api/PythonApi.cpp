/*
 * Adapts the sample facade gx::CyAutoGate to standard-library and OpenCV results for a script
 * binding. Each accessor asks the facade for the current tube's data, experiment or automatic gate
 * afresh and converts Qt strings and lists through the local helpers. The gate accessors share
 * rootGate and drawnPolygons, so gateMarkerInfo and gatePolygons list the same gates in the same
 * order. The constructor writes the global root gate setting before the facade exists, so anything
 * the facade loads afterwards sees it.
 */
#include "api/PythonApi.h"

#include "api/CyAutoGate.h"
#include "autogate/CyAutoGate.h"
#include "config/CyConfig.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyLabelCache.h"
#include "gating/CyPolygonGate.h"
#include "models/CyPdfGroupManager.h"
#include "sample/CyFcsData.h"
#include "services/CyStringLookup.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"

#include <QDebug>

#include <algorithm>

namespace gx {

namespace {

// Keeps the order of the names; an empty list gives an empty list.
std::list<std::string> toList(const QStringList& names)
{
    std::list<std::string> list;
    for (const QString& name : names)
        list.push_back(name.toStdString());
    return list;
}

// Script callers get "unknown" in place of an empty text, the same word cacheName returns without
// data.
std::string orUnknown(const QString& text)
{
    return text.isEmpty() ? std::string("unknown") : text.toStdString();
}

// The root gate of the data's gate manager, or null with the log line the gate operations share.
std::shared_ptr<cyt::CyAbstractGate> rootGate(const std::shared_ptr<cyt::CyFcsData>& data)
{
    const std::shared_ptr<cyt::CyGateGroupManager> manager = data ? data->gateManager() : nullptr;
    std::shared_ptr<cyt::CyAbstractGate> root = manager ? manager->gate() : nullptr;
    // Both a null data pointer and a manager without a gate end here, and callers then return an
    // empty result.
    if (!root)
        qInfo() << "cannot retrieve gates - sorry!";
    return root;
}

// Polygon gates whose two plot dimensions are both bound.
std::vector<std::shared_ptr<cyt::CyPolygonGate>>
drawnPolygons(const std::shared_ptr<cyt::CyAbstractGate>& root)
{
    std::vector<std::shared_ptr<cyt::CyPolygonGate>> polygons;
    for (const std::shared_ptr<cyt::CyAbstractGate>& gate : root->allGates()) {
        auto polygon = std::dynamic_pointer_cast<cyt::CyPolygonGate>(gate);
        // Gates that are not polygons, and polygons with an unbound axis (-1), are dropped, so
        // this can be shorter than gateNames.
        if (polygon && polygon->plotDims().x() != -1 && polygon->plotDims().y() != -1)
            polygons.push_back(polygon);
    }
    return polygons;
}

} // namespace

PythonApi::PythonApi(const std::string& filePath, const std::string& rootGate)
{
    // The setting is global and written before the facade is made, so it also changes the root
    // gate for every other instance in the process.
    cyt::CyConfig::data().rootGate = QString::fromStdString(rootGate);
    mAutoGate = std::make_shared<CyAutoGate>(QString::fromStdString(filePath));
}

bool PythonApi::isEmpty() const
{
    return mAutoGate->isEmpty();
}

std::list<std::string> PythonApi::getTubeNames() const
{
    return mAutoGate->getTubeNames();
}

void PythonApi::setTubeIndex(int index)
{
    mAutoGate->setTubeIndex(index);
}

cv::Mat PythonApi::events() const
{
    // All columns in parameter order as they are: selecting them again by preferred name
    // finds another column for some names (7-AAD, CD19 in the simulated panels).
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    // No data gives an empty matrix, which umapEmbedding turns into an empty embedding.
    return data ? data->data() : cv::Mat();
}

cv::Mat PythonApi::filtered_events(double threshold) const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    // The threshold goes to filteredData unchanged.
    return data ? data->filteredData(threshold) : cv::Mat();
}

std::list<std::string> PythonApi::antibodies() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    if (!data)
        return {};
    // Names follow the header's parameter order and are standardized with the flag true, unlike
    // gate and automatic gate names, which pass false.
    QStringList names;
    for (const cyt::CyDimParam& param : data->header().params())
        names << param.preferredName();
    return toList(cyt::CyStringLookup::def().standardize(names, true));
}

std::string PythonApi::cytometerName() const
{
    return orUnknown(mAutoGate->experiment().cytometerName());
}

std::string PythonApi::cacheName() const
{
    // Unlike cytometerName and medLabel, this checks for event data first, and an empty cache name
    // is returned as it is, not as "unknown".
    if (!mAutoGate->fcsData())
        return "unknown";
    return mAutoGate->experiment().cacheName().toStdString();
}

std::string PythonApi::medLabel() const
{
    return orUnknown(mAutoGate->experiment().label());
}

bool PythonApi::hasGates() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    const std::shared_ptr<cyt::CyGateGroupManager> manager = data ? data->gateManager() : nullptr;
    // Same chain as rootGate but without its log line, so a script can probe quietly.
    return manager && manager->gate();
}

std::list<std::string> PythonApi::gateNames() const
{
    const std::shared_ptr<cyt::CyAbstractGate> root = rootGate(mAutoGate->fcsData());
    if (!root)
        return {};
    // Names come from allNames and not from drawnPolygons, so gates without a drawn polygon are
    // included.
    return toList(cyt::CyStringLookup::def().standardize(root->allNames(), false));
}

cv::Mat PythonApi::labelsOf(const cv::Mat& events) const
{
    const std::shared_ptr<cyt::CyAbstractGate> root = rootGate(mAutoGate->fcsData());
    if (!root)
        return cv::Mat();
    // A cache of its own: the data's cache keeps the labels of the current events, and would take
    // filtered events of the same count for them.
    cyt::CyLabelCache cache(root);
    // The labels are computed for exactly the rows passed in, so the result has one row per input
    // event.
    cache.update(events);
    // The clone gives the caller a buffer of its own, which setTo then rewrites.
    cv::Mat labels = cache.matrix().clone();
    // Columns hold label indices; a script wants membership.
    labels.setTo(1, labels > 0);
    return labels;
}

cv::Mat PythonApi::gateLabels() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    // One row per row of events().
    return labelsOf(data ? data->data() : cv::Mat());
}

cv::Mat PythonApi::filtered_gates(double threshold) const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    // Rows line up with filtered_events called with the same threshold.
    return labelsOf(data ? data->filteredData(threshold) : cv::Mat());
}

std::list<std::list<std::string>> PythonApi::gateMarkerInfo() const
{
    const std::shared_ptr<cyt::CyAbstractGate> root = rootGate(mAutoGate->fcsData());
    if (!root)
        return {};
    std::list<std::list<std::string>> info;
    // One four-string entry per drawn polygon, in the order gatePolygons uses.
    for (const auto& gate : drawnPolygons(root))
        info.push_back({gate->name().toStdString(), gate->parentName().toStdString(),
                        gate->xParam().preferredName().toStdString(),
                        gate->yParam().preferredName().toStdString()});
    return info;
}

std::list<std::list<std::list<double>>> PythonApi::gatePolygons() const
{
    const std::shared_ptr<cyt::CyAbstractGate> root = rootGate(mAutoGate->fcsData());
    if (!root)
        return {};
    std::list<std::list<std::list<double>>> polygons;
    for (const auto& gate : drawnPolygons(root)) {
        std::list<std::list<double>> vertices;
        // Each vertex becomes a two-element list, so a triangle yields three pairs.
        for (const QPointF& point : gate->polyForScreen(false))
            vertices.push_back({point.x(), point.y()});
        polygons.push_back(std::move(vertices));
    }
    return polygons;
}

bool PythonApi::autoGate(const std::string& trainPath, int numInitialClusters, int topN)
{
    // Success needs both a gate object and a non-empty model group; the facade's failure reason is
    // not passed on.
    const std::shared_ptr<cyt::CyAutoGate> gate = mAutoGate->autoGate(trainPath, numInitialClusters, topN);
    if (!gate) {
        qInfo() << "cannot autogate - sorry!";
        return false;
    }
    return !gate->gmm().isEmpty();
}

std::list<std::string> PythonApi::autoGateNames() const
{
    // An empty path and -1 counts ask for the existing gate or a run with defaults; names are
    // standardized with the flag false, like gateNames.
    const std::shared_ptr<cyt::CyAutoGate> gate = mAutoGate->autoGate(std::string(), -1, -1);
    if (!gate) {
        qInfo() << "cannot autogate - sorry!";
        return {};
    }
    return toList(cyt::CyStringLookup::def().standardize(gate->gmm().groupNames(), false));
}

cv::Mat PythonApi::autoGateLabels() const
{
    const std::shared_ptr<cyt::CyAutoGate> gate = mAutoGate->autoGate(std::string(), -1, -1);
    if (!gate) {
        qInfo() << "cannot autogate - sorry!";
        return cv::Mat();
    }
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    // Only events of the intact population are labelled, so the rows match that filter and not
    // events().
    const cv::Mat intact = data->filter(data->data(), cyt::CyConfig::data().intactName, false);
    const cyt::CyGmmGroup group = gate->gmm();
    if (group.isEmpty()) {
        qInfo() << "could not autogate...";
        return cv::Mat();
    }
    // The intact events are reduced to the model's dimensions before the densities are built, and
    // the data's UMAP labels go along.
    const cv::Mat events = data->reduceData(intact, group.dimNames());
    const auto manager = cyt::CyPdfGroupManager::create(group, events, data->umapLabels());
    // A failed create gives an empty matrix.
    return manager ? manager->binaryLabels() : cv::Mat();
}

std::vector<double> PythonApi::logicleParameters(int dimIndex) const
{
    const cyt::CyExperiment experiment = mAutoGate->experiment();
    const std::vector<cyt::CyDimParam>& params = experiment.dimParams();
    const int size = static_cast<int>(params.size());
    // Valid indices run from 0 to size - 1: with 5 parameters, index 5 logs the warning and
    // returns an empty vector.
    if (dimIndex < 0 || dimIndex >= size) {
        qWarning().noquote() << QString::asprintf("logicleParameters: dimIndex %d is out of bounds (size=%d)",
                                                  dimIndex, size);
        return {};
    }
    const std::shared_ptr<cyt::CyLogicle> logicle = params[static_cast<std::size_t>(dimIndex)].logicle();
    if (!logicle) {
        qWarning().noquote() << QString::asprintf(
            "logicleParameters: logicle object is missing for dimIndex %d", dimIndex);
        return {};
    }
    // Always four values, in the order r, m, t, w.
    return {logicle->r(), logicle->m(), logicle->t(), logicle->w()};
}

cv::Mat PythonApi::spilloverMatrix() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    if (!data) {
        qWarning() << "spilloverMatrix: fcsData is null";
        return cv::Mat();
    }
    // The matrix comes from the FCS header; an empty one is logged but still returned.
    const cv::Mat spillover = data->header().getSpillOver().spillover();
    if (spillover.empty())
        qWarning() << "spilloverMatrix: FCS header present but matrix is empty";
    return spillover;
}

cv::Mat PythonApi::umapEmbedding(int numComponents, int numTrain, int numMore) const
{
    umap::CyUmap embedder(numComponents);
    const cv::Mat all = events();
    // numTrain is clamped to the event count: with 1000 events and numTrain 5000 the fit uses all
    // 1000 rows, while numTrain 0 or no events give an empty matrix.
    const int n = std::max(0, std::min(numTrain, all.rows));
    if (n == 0)
        return cv::Mat();
    // -1 means no extra rows, and any other negative numMore counts as 0; otherwise the end is
    // capped, so with 1000 events, numTrain 800 and numMore 500, end is 1000 and 200 rows are
    // placed.
    const int end = numMore == -1 ? n : std::min(all.rows, n + std::max(0, numMore));
    cv::Mat embedding = embedder.fit_transform(all.rowRange(0, n));
    // Extra rows are placed only after a successful fit, and a failed transform empties the whole
    // result rather than returning part of it.
    if (end > n && !embedding.empty()) {
        const cv::Mat more = embedder.transform(all.rowRange(n, end));
        if (more.empty())
            return cv::Mat();
        // Fitted rows come first and the transformed ones follow, matching event order from 0 to
        // end.
        cv::vconcat(embedding, more, embedding);
    }
    return embedding;
}

cv::Mat PythonApi::umapEmbeddingCache() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    const std::shared_ptr<cyt::CyUmapCache> cache = data ? data->umap() : nullptr;
    // Reads the UMAP stored with the data and computes nothing; no data or no cache gives an empty
    // matrix.
    return cache ? cache->embedding() : cv::Mat();
}

cv::Mat PythonApi::umapClusterLabels() const
{
    const std::shared_ptr<cyt::CyFcsData> data = mAutoGate->fcsData();
    const std::shared_ptr<cyt::CyUmapCache> cache = data ? data->umap() : nullptr;
    return cache ? cache->labels() : cv::Mat();
}

void PythonApi::disableOptimizations()
{
    // These switches are process-wide and affect every OpenCV call, not only this object.
    cv::setUseOptimized(false);
    cv::setNumThreads(1);
}

} // namespace gx
