#pragma once

#include "GatrixExport.h"

#include "config/CyBatchConfig.h"
#include "data/CySpillCollector.h"
#include "data/CySpillData.h"
#include "autogate/CyErrorSet.h"
#include "autogate/CyStatsSet.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>

#include <memory>
#include <vector>

namespace cyt {

class CyFcsLoader;
class CyXmlLoader;

// One sample of a batch run: the shared configuration, the sample's loader, and what
// processing produced. Copied into and out of worker threads.
class GATRIX_EXPORT CyBatchInfo
{
    Q_DECLARE_TR_FUNCTIONS(CyBatchInfo)

public:
    // What training did with the sample's model.
    enum ModelFate { NoModel, Kept, Removed };

    explicit CyBatchInfo(const std::shared_ptr<CyBatchConfig>& config = nullptr);

    QString day() const { return mConfig->config().day(); }
    QString tube() const { return mConfig->config().tube(); }
    QStringList dimensions() const { return mConfig->config().dimensions(); }
    int topN() const { return mConfig->config().topN(); }
    int adaptShares() const { return mConfig->config().adaptShares(); }
    int adaptComponents() const { return mConfig->config().adaptComponents(); }
    int numInitialClusters() const { return mConfig->config().numInitialClusters(); }
    CyBasicConfig::Mode mode() const { return mConfig->config().mode(); }
    QString trainSetPath() const { return mConfig->config().trainPath(); }
    QString reportPath() const { return mConfig->config().reportPath(); }
    std::shared_ptr<CyBatchConfig> config() const { return mConfig; }

    QString samplePath() const;
    // How the result line names the sample: its path, day and tube.
    QString name() const;
    // Where training writes the model (empty: into the configuration's model folder, under the
    // name of the sample's cache files); once saved, where it was written.
    QString modelPath() const { return mModelPath; }
    void setModelPath(const QString& path) { mModelPath = path; }
    // The model's file name in a training folder, once training made one.
    QString modelName() const { return mModelName; }
    void setModelName(const QString& name) { mModelName = name; }
    QString id() const;
    QString label() const;
    QString separator() const;
    QString header() const;
    bool spilloverLoaded() const { return !mSpillData.matrix().empty(); }

    std::shared_ptr<CyFcsLoader> fcsLoader() const { return mFcsLoader; }
    std::shared_ptr<CyXmlLoader> loader() const { return mLoader; }
    const CyErrorSet& errorSet() const { return mErrorSet; }
    const CyStatsSet& stats() const { return mStats; }
    bool errored() const { return mErrored; }
    // False for an item the run never reached (canceled, or stopped by a result file it could not write).
    bool processed() const { return mProcessed; }
    QString info() const { return mInfo; }
    QString infoMatches() const { return mInfoMatches; }
    // What a reader of the result must know besides the outcome (populations without a model,
    // a truncated file); part of the result line.
    QStringList notes() const { return mNotes; }
    ModelFate modelFate() const { return mModelFate; }
    bool modelHasBlast() const { return mModelHasBlast; }
    const CySpillData& spillData() const { return mSpillData; }

    void setFCSLoader(const std::shared_ptr<CyFcsLoader>& loader) { mFcsLoader = loader; }
    void setXMLLoader(const std::shared_ptr<CyXmlLoader>& loader) { mLoader = loader; }
    void setErrorSet(const CyErrorSet& errorSet, bool errored);
    void setStats(const CyStatsSet& stats, bool errored);
    void setErrored(bool errored) { mErrored = errored; }
    void setProcessed(bool processed) { mProcessed = processed; }
    void setInfo(const QString& info) { mInfo = info; }
    void setInfoMatches(const QString& info) { mInfoMatches = info; }
    void addNote(const QString& note) { mNotes << note; }
    void setModelFate(ModelFate fate, bool hasBlast)
    {
        mModelFate = fate;
        mModelHasBlast = hasBlast;
    }
    void setSpillover(const cv::Mat& matrix, const std::vector<CyDimParam>& params);

    // The result line of this sample.
    void write(QTextStream& stream) const;
    void writeInfo(QTextStream& stream) const;
    QString toString() const;

    // The spillover matrices of all items, grouped by parameter set.
    static QList<std::shared_ptr<CySpillCollector>> extractCollectors(const std::vector<CyBatchInfo>& infos);

private:
    std::shared_ptr<CyBatchConfig> mConfig;
    std::shared_ptr<CyFcsLoader> mFcsLoader;
    std::shared_ptr<CyXmlLoader> mLoader;
    CyStatsSet mStats;
    CyErrorSet mErrorSet;
    bool mErrored = false;
    bool mProcessed = false;
    QString mInfo;
    QString mInfoMatches;
    QStringList mNotes;
    ModelFate mModelFate = NoModel;
    bool mModelHasBlast = false;
    CySpillData mSpillData;
    QString mModelPath;
    QString mModelName;
};

} // namespace cyt
