#pragma once

#include "GatrixExport.h"

#include "data/CyExperiment.h"
#include "data/CyFcsHeader.h"
#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

namespace cyt {

class CyAbstractGate;
class CyEventGroupManager;
class CyGateGroupManager;
class CySelectionModel;
class CyUmapCache;

// One sample's events: as read (raw), processed into display units (data), and
// optionally restricted to a gate (filtered). Always held by shared pointer.
// Which of a sample's events a computation reads: the rows inside the display bands shrunk by
// cleanThreshold (0: every row), of the named gate (empty: every row), with the named columns.
struct CyEventSelection
{
    double cleanThreshold = 0;
    QString gateName;
    QList<QString> columns;
};

class GATRIX_EXPORT CyFcsData : public QObject
{
    Q_OBJECT

public:
    CyFcsData();
    ~CyFcsData() override;

    void setExperiment(const CyExperiment& experiment);
    const CyExperiment& experiment() const { return mExperiment; }
    CyExperiment& experiment() { return mExperiment; }
    void setRawHeader(const FCSTools::Header& header);
    // Runs the processing road: float copy, compensation, clamping, display units.
    void setRawData(const cv::Mat& raw);

    const cv::Mat& rawData() const { return mRawData; }
    // Rows of the file's data, also once the raw events are released.
    int fileEventCount() const { return mFileEventCount; }
    // Gating needs only the processed events; the raw ones are the largest matrix beside them.
    void releaseRawData() { mRawData = cv::Mat(); }
    const CyFcsHeader& header() const { return mHeader; }
    CyFcsHeader& header() { return mHeader; }
    const CyGmmGroup& gmm() const { return mGmm; }
    void setGmm(const CyGmmGroup& gmm) { mGmm = gmm; }
    std::shared_ptr<CyUmapCache> umap() const { return mUmap; }
    // Keeps the cache; its embedding columns join the events when it has one row per event.
    void setUmap(const std::shared_ptr<CyUmapCache>& cache);
    cv::Mat umapLabels() const;
    QDateTime acquisitionDate() const { return mHeader.acqusitionDate(); }

    // The current events (filtered when a filter is active), reduced to the named columns.
    cv::Mat data(const QList<QString>& names = {}) const;
    cv::Mat events(const QList<QByteArray>& names = {}) const;
    cv::Mat reduceData(const cv::Mat& events, const QList<QString>& names, bool* ok = nullptr) const;
    bool isEmpty() const { return mData.empty(); }
    // The file row (0-based, in file order) of each processed event, so that results per event
    // can be joined with the file: every row, or those inside the root population. Empty when
    // the events are not one file's rows (appended samples).
    const std::vector<int>& fileRows() const { return mFileRows; }

    // Restricts the current events to a gate of the tree; an empty name removes the filter.
    void filter(const QString& gateName);
    // The rows of events inside gate (labelled along its path, or by the whole tree when full).
    cv::Mat filter(const cv::Mat& events, const CyAbstractGate* gate, bool full) const;
    cv::Mat filter(const cv::Mat& events, const QString& gateName, bool full) const;

    // Current events with every raw column inside its band shrunk by threshold at both ends.
    cv::Mat filteredData(double threshold) const;
    // The selected rows and columns in one copy, without the intermediate matrices of
    // filteredData, filter and reduceData; empty when the gate's events cannot be labelled.
    cv::Mat selectEvents(const CyEventSelection& selection) const;
    void append(const CyFcsData& other);
    // Appends columns, scaled together onto [0, logicleRange], as new linear parameters.
    void appendColumns(const QList<QString>& names, const cv::Mat& columns);

    QImage getPreview(const cv::Mat& events, const QPoint& axes, const QSize& size, int maxElements) const;

    std::shared_ptr<CyGateGroupManager> gateManager();
    std::shared_ptr<CyEventGroupManager> groupManager() const { return mEventGroupManager; }
    void setEventGroupManager(const std::shared_ptr<CyEventGroupManager>& manager);
    std::shared_ptr<CySelectionModel> selectionModel() const { return mSelectionModel; }
    void clearEventGroup();
    void clearGatingCache();

    QString toString() const;

Q_SIGNALS:
    void updateGatesSignal();

private:
    // Gives every file parameter the scale settings of the matching template parameter.
    void mergeParams();
    bool areaHeightFix() const;
    // The experiment's own compensation, when it has one, replaces the file's spillover.
    void applyTemplateSpillOver();
    void fixKaluzaEvents(cv::Mat& raw) const;
    void addKaluzaLogColumns(std::vector<CyDimParam>& params);
    void adjustLogicle(std::vector<CyDimParam>& params);
    void transform(std::vector<CyDimParam>& params);
    // Keeps the events inside the root population, when the tree has one.
    void restrictToRootGate();
    cv::Mat cleaned(const cv::Mat& events, const std::vector<CyDimParam>& params, double threshold) const;

    CyExperiment mExperiment;
    CyFcsHeader mHeader;
    cv::Mat mFilteredData;
    cv::Mat mData;
    cv::Mat mRawData;
    std::vector<int> mFileRows;
    int mFileEventCount = 0;
    CyGmmGroup mGmm;
    std::shared_ptr<CyUmapCache> mUmap;
    std::shared_ptr<CyEventGroupManager> mEventGroupManager;
    std::shared_ptr<CyGateGroupManager> mGateManager;
    std::shared_ptr<CySelectionModel> mSelectionModel;
};

} // namespace cyt
