#pragma once

#include "GatrixExport.h"

#include "batch/CyBatchInfo.h"
#include "data/CyExperiment.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QObject>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <memory>
#include <vector>

namespace cyt {

class CyFcsLoader;

// Runs one run configuration over every sample under its data path, in parallel on the global
// thread pool or one after the other, appending one result line per sample.
class GATRIX_EXPORT CyBatchProcess : public QObject
{
    Q_OBJECT

public:
    explicit CyBatchProcess(const std::shared_ptr<CyBatchConfig>& config);
    ~CyBatchProcess() override;

    // Runs the whole batch; asynchronously (results through signals) when the flag is set.
    void compute(bool async);
    void cancel();
    void waitForFinished();
    std::vector<CyBatchInfo> infos() const { return mInfos; }
    std::shared_ptr<CyBatchConfig> config() const { return mConfig; }
    // What failed for the run as a whole (a result file or report that could not be written);
    // empty when nothing did.
    QString errorString() const { return mErrorString; }
    // Only every count-th sample from the index-th on (0-based), for runs split over machines.
    void setShard(int index, int count);
    // The samples this run processes, in the order the run starts them.
    std::vector<CyBatchInfo> samples();
    // Where spillover mode writes its statistics: the path itself, or "spillover.yml" inside it when
    // it names a folder; empty without a report path.
    static QString spilloverReportPath(const QString& reportPath);

    // The modes, each on one item on a worker thread.
    static void createModel(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void test(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void autoGate(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void pseudonymize(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void cacheUmap(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void copyDiva(CyBatchInfo& info);
    static void extractSpillover(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
    static void createReport(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);

    // The item's loader ready for its mode (not loaded with raw), or null.
    static std::shared_ptr<CyFcsLoader> load(const CyBatchInfo& info, bool raw);
    // The experiment of the item's template its day and tube select (or their fallbacks); an empty
    // one when the template holds none. A plain FCS item's own experiment.
    static CyExperiment chooseExperiment(const CyBatchInfo& info);
    // The item of one sample file as a run over its folder builds it: a template, else an FCS file.
    static CyBatchInfo sampleItem(const std::shared_ptr<CyBatchConfig>& config, const QString& path);
    // The block a result file starts with (except in autogate mode), ending in the column header.
    static void writeHeaderBlock(QTextStream& out, const CyBasicConfig& config);
    // The per-sample step: a processed copy of the item.
    static CyBatchInfo process(const CyBatchInfo& info);
    // Sample files under a folder, at most three folder levels deep.
    static QStringList findFiles(const QString& folder, const QStringList& patterns, int level = 0);

Q_SIGNALS:
    void canceled();
    void experimentSize(int count);
    void finished();
    void infoSignal(const QString& text);
    void progressValueChanged(int value);

protected Q_SLOTS:
    void processResult(int index);
    void processingFinished();

protected:
    void prepareBatch();
    void collectInfo(bool fromFuture);
    bool writeResultFile(const QString& path, const CyBatchInfo& info);

private:
    bool writeHeaderBlock(const QString& path);
    // Ends the run with an error: no further sample starts.
    void failRun(const QString& error);
    void restoreCvThreads();

    std::shared_ptr<CyBatchConfig> mConfig;
    std::vector<CyBatchInfo> mInfos;
    QFutureWatcher<CyBatchInfo> mWatcher;
    // Set by cancel() while a run is going on; the workers read it.
    std::shared_ptr<std::atomic<bool>> mStop;
    // OpenCV's thread count before a run, -1 when it was not changed.
    int mPreviousCvThreads = -1;
    // The order in which a parallel run hands out the samples (largest file first): entry k of
    // the future is sample mOrder[k].
    std::vector<std::size_t> mOrder;
    QString mErrorString;
    int mShardIndex = 0;
    int mShardCount = 1;
};

} // namespace cyt
