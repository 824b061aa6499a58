/*
 * Runs one batch over the samples under the configured data path. prepareBatch gathers the
 * templates, or the FCS files when there are none, and keeps this shard's share. compute then
 * writes the result file's header and processes each item, either on the global pool in
 * largest-file-first order through a future watcher, or one after the other on the calling thread.
 * Each processed item is appended as one line through ResultFile, whose whole-or-nothing appends
 * keep the file made of complete lines. A shared stop flag, set by cancel or a failed write, skips
 * items not yet begun. collectInfo then merges results back into sample order, writes spillover
 * statistics in that mode, restores OpenCV's thread count and emits finished.
 */
#include "batch/CyBatchProcess.h"

#include "batch/CyBatchModes.h"

#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "data/CySpilloverStatistics.h"
#include "import/CyXmlLoader.h"
#include "services/CyUtils.h"
#include "umap/CyUmapCache.h"
#include "sample/CyFcsData.h"

#include <QCollator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>

namespace cyt {

namespace {

// The bytes of events a sample will load: its FCS file, a Kaluza container (which holds its data)
// or the FCS files beside a FACSDiva export.
qint64 sampleBytes(const CyBatchInfo& info)
{
    // A plain FCS item is measured by its experiment's file. A template item is measured by its
    // own file, unless it is an XML export, whose events lie in the data files of its folder.
    if (info.fcsLoader())
        return QFileInfo(info.fcsLoader()->experiment().fcsFilePath()).size();
    if (!info.loader())
        return 0;
    const QFileInfo file(info.loader()->filePath());
    // Any template other than .xml counts only its own size.
    if (file.suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return file.size();
    qint64 bytes = 0;
    // Only FCS and LMD files directly in the template's folder count, not those in subfolders. The
    // sum is used only to order the run.
    for (const QFileInfo& data : file.dir().entryInfoList({QStringLiteral("*.fcs"), QStringLiteral("*.FCS"),
                                                           QStringLiteral("*.lmd"), QStringLiteral("*.LMD")},
                                                          QDir::Files))
        bytes += data.size();
    return bytes;
}

// findFiles recurses only while its level is below this. With a start level of 0, files are taken
// from the data path and from up to three levels of subfolders beneath it (levels 0 to 3).
constexpr int kFolderLevels = 3;

// Pads the label with spaces to 25 columns so the header block's values line up. A longer label is
// kept whole, not cut.
QString fieldLabel(const char* text)
{
    return QString::fromLatin1(text).leftJustified(25, QLatin1Char(' '));
}

// After cancel() the items not yet begun come back as a default item, without any loader.
bool skipped(const CyBatchInfo& info)
{
    // Such items are neither written to the result file nor merged back into the run's items.
    return !info.loader() && !info.fcsLoader();
}

// The result file opened for appending whole pieces: each append is one write that is either in
// the file completely or not at all, so a kill leaves no partial line and a full disk leaves the
// file as it was. An incomplete last line left by an earlier process (killed while its disk was
// full, or an older version) becomes a comment, so that no new line continues it.
class ResultFile
{
public:
    // Opens nothing yet; open() must succeed before isEmpty or append are used.
    explicit ResultFile(const QString& path) : mFile(path) {}

    bool open()
    {
        // An empty path fails with a reason instead of trying to open a file with no name.
        if (mFile.fileName().isEmpty())
            return fail(QCoreApplication::translate("CyBatchProcess", "no result file given"));
        // ReadWrite is needed so closeIncompleteLine can read the tail. Append puts every write at
        // the end, and Unbuffered sends each write to the file at once.
        if (!mFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
            return fail(mFile.errorString());
        return closeIncompleteLine();
    }

    // Size on disk. writeResultFile uses zero to decide that the column header must come first.
    bool isEmpty() const { return mFile.size() == 0; }

    bool append(const QByteArray& text)
    {
        // A comment line left pending by closeIncompleteLine goes out in the same write as the
        // first new text, so it never lands alone. It is cleared only after a full write, so after
        // a failure it still comes first.
        const QByteArray bytes = mPending + text;
        // The size before writing is where resize cuts back to after a short or failed write.
        const qint64 before = mFile.size();
        const qint64 written = mFile.write(bytes);
        if (written == bytes.size()) {
            mPending.clear();
            return true;
        }
        // A negative count is a device error and takes its message from the file; a short count is
        // reported with both byte counts.
        const QString reason =
            written < 0 ? mFile.errorString()
                        : QCoreApplication::translate("CyBatchProcess",
                                                      "only %1 of %2 bytes were written (disk full?)")
                              .arg(written)
                              .arg(bytes.size());
        // Back to the last whole line.
        mFile.resize(before);
        // The file is back at its last whole line, and the reason is kept for errorString.
        return fail(reason);
    }

    QString errorString() const
    {
        // Combines the file name with the reason stored by the last fail().
        return QCoreApplication::translate("CyBatchProcess", "could not write the result file %1: %2")
            .arg(mFile.fileName(), mReason);
    }

private:
    // Stores the reason and returns false, so callers can return fail(...) directly.
    bool fail(const QString& reason)
    {
        mReason = reason;
        return false;
    }

    bool closeIncompleteLine()
    {
        // An empty file has no incomplete line.
        const qint64 size = mFile.size();
        if (size == 0)
            return true;
        // Lines are short: the last 64 KiB hold the start of the last one, else read it all.
        qint64 from = std::max<qint64>(0, size - (qint64(1) << 16));
        QByteArray tail;
        // Reads at most twice: first the tail, then the whole file, but only when the tail holds
        // no newline at all and did not already start at 0.
        for (;;) {
            if (!mFile.seek(from))
                return fail(mFile.errorString());
            tail = mFile.read(size - from);
            if (tail.size() != size - from)
                return fail(mFile.errorString());
            // Stops when the file ends in a newline, the read covered the whole file, or the tail
            // holds a newline, so the last line's start is inside it. Example: size 100000 gives
            // from 34464; a tail without any newline sets from to 0 and reads again.
            if (tail.endsWith('\n') || from == 0 || tail.contains('\n'))
                break;
            from = 0;
        }
        if (tail.endsWith('\n'))
            return true;
        // The index just after the last newline, or 0 when there is none, since lastIndexOf
        // returns -1. Example: tail "a\nbc" gives start 2, so "bc" is the incomplete part.
        const qsizetype start = tail.lastIndexOf('\n') + 1;
        qWarning().noquote() << "the last line of" << mFile.fileName()
                             << "is incomplete (a run was interrupted); it is kept as a comment";
        // The incomplete text is saved as one newline-terminated comment line, to be written ahead
        // of the next append.
        mPending = QByteArrayLiteral("// incomplete line of an interrupted run: ") + tail.mid(start) + '\n';
        // Cuts the file back to the end of its last whole line, at from + start.
        if (!mFile.resize(from + start))
            return fail(mFile.errorString());
        return true;
    }

    QFile mFile;
    QByteArray mPending;
    QString mReason;
};

} // namespace

// A null config becomes a default one, so mConfig is never null.
CyBatchProcess::CyBatchProcess(const std::shared_ptr<CyBatchConfig>& config)
    : mConfig(config ? config : std::make_shared<CyBatchConfig>())
{
    // The watcher drives the asynchronous run. Each ready result goes to processResult and the end
    // goes to processingFinished; progress and cancel are passed on as signals.
    connect(&mWatcher, &QFutureWatcher<CyBatchInfo>::finished, this, &CyBatchProcess::processingFinished);
    connect(&mWatcher, &QFutureWatcher<CyBatchInfo>::progressValueChanged, this,
            &CyBatchProcess::progressValueChanged);
    connect(&mWatcher, &QFutureWatcher<CyBatchInfo>::resultReadyAt, this, &CyBatchProcess::processResult);
    connect(&mWatcher, &QFutureWatcher<CyBatchInfo>::canceled, this, &CyBatchProcess::canceled);
}

CyBatchProcess::~CyBatchProcess()
{
    // Cancels the future and waits, so no worker outlives this object; OpenCV's thread count is
    // then restored.
    mWatcher.cancel();
    mWatcher.waitForFinished();
    restoreCvThreads();
}

QStringList CyBatchProcess::findFiles(const QString& folder, const QStringList& patterns, int level)
{
    QStringList files;
    const QDir dir(folder);
    if (!dir.exists())
        return files;
    // Depth counts folders below the data path; deeper folders are not searched.
    if (level < kFolderLevels)
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            files << findFiles(dir.filePath(sub), patterns, level + 1);
    // A folder's own files come after those of its subfolders. Within one folder they are sorted
    // by QCollator in the locale's collation order.
    QStringList own = dir.entryList(patterns, QDir::Files);
    QCollator collator;
    std::sort(own.begin(), own.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (const QString& name : own)
        files << dir.absoluteFilePath(name);
    return files;
}

// A count below 1 becomes 1, and the index is clamped into 0..count-1. Example: count 3 with index
// 5 gives index 2.
void CyBatchProcess::setShard(int index, int count)
{
    mShardCount = std::max(1, count);
    mShardIndex = std::clamp(index, 0, mShardCount - 1);
}

std::vector<CyBatchInfo> CyBatchProcess::samples()
{
    // Rebuilds the list on every call, so it reflects the current files and shard.
    prepareBatch();
    return mInfos;
}

CyBatchInfo CyBatchProcess::sampleItem(const std::shared_ptr<CyBatchConfig>& config, const QString& path)
{
    CyBatchInfo info(config);
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".analysis"), Qt::CaseInsensitive))
        info.setXMLLoader(CyXmlLoader::getXmlLoader(path));
    else
        info.setFCSLoader(std::make_shared<CyFcsLoader>(path));
    return info;
}

void CyBatchProcess::prepareBatch()
{
    mInfos.clear();
    const QString dataPath = mConfig->config().dataPath();
    QStringList templates;
    // Every file with an open extension that getXmlLoader accepts counts as a template.
    for (const QString& path : findFiles(dataPath, CyUtils::openFileExtensions()))
        if (CyXmlLoader::getXmlLoader(path))
            templates << path;
    // Templates win: their FCS files are found through them.
    const QStringList paths =
        templates.isEmpty() ? findFiles(dataPath, CyUtils::openFcsExtensions()) : templates;
    // Keeps every count-th path from the index on. Example: 5 paths, count 2, index 1 keeps paths
    // 1 and 3.
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (i % mShardCount == mShardIndex)
            mInfos.push_back(sampleItem(mConfig, paths[i]));
}

bool CyBatchProcess::writeHeaderBlock(const QString& path)
{
    // The header is built in memory and appended in one write, so the file never holds part of it.
    ResultFile file(path);
    QString block;
    QTextStream out(&block);
    writeHeaderBlock(out, mConfig->config());
    out.flush();
    // A failure to open or to write both warn and fail the run. The header signal is sent only
    // after success.
    if (!file.open() || !file.append(block.toUtf8())) {
        qWarning() << "could not open" << path << "for writing...";
        Q_EMIT infoSignal(QStringLiteral("[WARNING] I cannot open: ") + path);
        failRun(file.errorString());
        return false;
    }
    Q_EMIT infoSignal(CyErrorSet::header());
    return true;
}

void CyBatchProcess::failRun(const QString& error)
{
    // Stop is set even when an error is already recorded, so items not yet begun still halt. Only
    // the first error is kept and logged.
    if (mStop)
        mStop->store(true);
    if (!mErrorString.isEmpty())
        return;
    mErrorString = error;
    qCritical().noquote() << error;
}

void CyBatchProcess::writeHeaderBlock(QTextStream& out, const CyBasicConfig& config)
{
    // The gating values come from the global data settings, not from the config argument.
    const CyDataSettings& settings = CyConfig::data();
    out << fieldLabel("// data path:") << config.dataPath() << "\n";
    out << fieldLabel("// training set:") << config.trainPath() << "\n";
    out << fieldLabel("// experiment:") << config.day() << ", " << config.tube() << "\n";
    out << fieldLabel("// # topN:") << config.topN() << "\n";
    out << fieldLabel("// # initial clusters:") << config.numInitialClusters() << "\n";
    out << fieldLabel("// auto gating guard:") << (settings.removeInconsistent ? 1 : 0) << "\n";
    out << fieldLabel("// dimensions:") << config.dimensions().join(QLatin1Char(' ')) << "\n";
    out << fieldLabel("// intact name:") << settings.intactName << "\n";
    // A blank line separates the comment block from the column header.
    out << fieldLabel("// blast name:") << settings.blastName << "\n\n";
    out << CyErrorSet::header() << "\n";
}

QString CyBatchProcess::spilloverReportPath(const QString& reportPath)
{
    // An empty report path stays empty, so collectInfo can fail spillover mode with its own
    // message.
    if (reportPath.isEmpty())
        return QString();
    // A folder gets the statistics under a fixed name, as the report folder of other modes.
    if (QFileInfo(reportPath).isDir() || reportPath.endsWith(QLatin1Char('/')))
        return QDir(reportPath).filePath(QStringLiteral("spillover.yml"));
    return reportPath;
}

void CyBatchProcess::compute(bool async)
{
    // Clears the previous run's error before this run starts.
    mErrorString.clear();
    prepareBatch();
    Q_EMIT infoSignal(tr("start processing..."));
    Q_EMIT experimentSize(static_cast<int>(mInfos.size()));
    qInfo() << "processing" << mInfos.size() << "files";

    const QString resultPath = mConfig->config().resultPath();
    const QFileInfo result(resultPath);
    // Creates only the last folder level, and only when its parent exists, since mkdir does not
    // make intermediate folders.
    if (!resultPath.isEmpty() && !result.dir().exists() &&
        QFileInfo(result.dir().absolutePath()).dir().exists())
        QDir().mkdir(result.dir().absolutePath());
    // Each run gets a fresh flag; workers hold their own copy of the shared pointer.
    mStop = std::make_shared<std::atomic<bool>>(false);
    // A result file that cannot be written fails the run before any sample is processed.
    bool writable = true;
    // Autogate mode writes no header block; it only checks that the file opens.
    if (mConfig->config().mode() != CyBasicConfig::AutoGate) {
        writable = writeHeaderBlock(resultPath);
    } else if (ResultFile file(resultPath); !file.open()) {
        failRun(file.errorString());
        writable = false;
    }
    if (!writable) {
        // In an asynchronous run, collectInfo is queued so that finished arrives through the event
        // loop after compute returns, as it does when the run succeeds.
        if (async)
            QMetaObject::invokeMethod(
                this, [this]() { collectInfo(false); }, Qt::QueuedConnection);
        else
            collectInfo(false);
        return;
    }

    // The pool's thread count is the run's whole share of the machine: samples run side by side
    // on its threads, and OpenCV's own threads inside each sample get what is left over, so that
    // one thread means one core (with OpenCV's default, loading and labelling used a second one).
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    // Example: 16 pool threads and 4 samples give 4 side by side and 4 OpenCV threads each; 3
    // samples give 16/3 = 5. A synchronous run gives OpenCV all 16.
    const int sideBySide = async ? std::clamp(static_cast<int>(mInfos.size()), 1, threads) : 1;
    // The count is saved only once, so a second compute before restoring does not save the
    // already-changed value.
    if (mPreviousCvThreads < 0)
        mPreviousCvThreads = cv::getNumThreads();
    cv::setNumThreads(std::max(1, threads / sideBySide));

    if (async) {
        // Largest files first, so that the run does not end with one large sample on one thread
        // while the others idle.
        std::vector<qint64> sizes(mInfos.size());
        // Sizes are read once before sorting, because sampleBytes queries the file system.
        for (std::size_t i = 0; i < mInfos.size(); ++i)
            sizes[i] = sampleBytes(mInfos[i]);
        mOrder.resize(mInfos.size());
        std::iota(mOrder.begin(), mOrder.end(), std::size_t{0});
        // Stable, so samples of equal size keep the order in which they were found.
        std::stable_sort(mOrder.begin(), mOrder.end(),
                         [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
        QList<CyBatchInfo> ordered;
        ordered.reserve(static_cast<qsizetype>(mInfos.size()));
        for (const std::size_t i : mOrder)
            ordered.append(mInfos[i]);
        // Not the future's own cancel: it would drop the results of the samples in progress and
        // those not yet handed to this thread, although their work is done.
        const std::shared_ptr<std::atomic<bool>> stop = mStop;
        // Result k of the future belongs to ordered[k], which is mInfos[mOrder[k]]; processResult
        // and collectInfo map back through mOrder.
        mWatcher.setFuture(QtConcurrent::mapped(ordered, [stop](const CyBatchInfo& info) {
            // Once stop is set, items not yet begun return a default item, which skipped()
            // recognises.
            return stop->load() ? CyBatchInfo() : process(info);
        }));
        return;
    }
    // Each sample is written right after it is processed. The loop ends early when a failed write
    // or cancel sets stop.
    for (CyBatchInfo& info : mInfos) {
        if (mStop->load())
            break;
        info = process(info);
        writeResultFile(resultPath, info);
        Q_EMIT infoSignal(QFileInfo(info.samplePath()).fileName() + QLatin1Char('\t') +
                          info.toString().replace(QStringLiteral(", "), QStringLiteral("\t")));
    }
    // False, so the watcher's stale results from an earlier run are not read.
    collectInfo(false);
}

void CyBatchProcess::restoreCvThreads()
{
    // Restores only a saved count, then resets to -1 so a second call does nothing.
    if (mPreviousCvThreads >= 0)
        cv::setNumThreads(mPreviousCvThreads);
    mPreviousCvThreads = -1;
}

void CyBatchProcess::cancel()
{
    // exchange makes canceled fire once per run, and only while a run holds a stop flag;
    // collectInfo drops the flag at the end.
    if (mStop && !mStop->exchange(true))
        Q_EMIT canceled();
}

void CyBatchProcess::waitForFinished()
{
    mWatcher.waitForFinished();
}

bool CyBatchProcess::writeResultFile(const QString& path, const CyBatchInfo& info)
{
    // The file is opened for every sample, so the incomplete-line check runs before each append.
    ResultFile file(path);
    if (!file.open()) {
        qWarning() << "could not open" << path << "for writing...";
        failRun(file.errorString());
        return false;
    }
    QString text;
    QTextStream out(&text);
    // The column header goes only into an empty file. In practice this is autogate mode, since
    // other modes already wrote the header block.
    const bool first = file.isEmpty();
    if (first)
        out << info.header() << "\n";
    info.write(out);
    out.flush();
    // Header and line go out in one append, so neither lands without the other.
    if (!file.append(text.toUtf8())) {
        failRun(file.errorString());
        return false;
    }
    if (first)
        Q_EMIT infoSignal(info.header());
    return true;
}

void CyBatchProcess::processResult(int index)
{
    // The index counts positions in the future, which follow the largest-first order.
    const CyBatchInfo info = mWatcher.resultAt(index);
    if (skipped(info))
        return;
    // The mapping back is bounds-checked. An index out of range leaves mInfos unchanged, but the
    // result is still written.
    const std::size_t position = static_cast<std::size_t>(std::max(index, 0));
    if (index >= 0 && position < mOrder.size() && mOrder[position] < mInfos.size())
        mInfos[mOrder[position]] = info;
    writeResultFile(mConfig->config().resultPath(), info);
    Q_EMIT infoSignal(QFileInfo(info.samplePath()).fileName() + QLatin1Char('\t') +
                      info.toString().replace(QStringLiteral(", "), QStringLiteral("\t")));
}

void CyBatchProcess::processingFinished()
{
    collectInfo(true);
}

void CyBatchProcess::collectInfo(bool fromFuture)
{
    mStop.reset();
    // Results are not merged after the watcher is cancelled. Otherwise each non-skipped result
    // goes to its sample's slot through mOrder, the same mapping processResult uses.
    if (fromFuture && !mWatcher.isCanceled()) {
        const QList<CyBatchInfo> results = mWatcher.future().results();
        for (int i = 0; i < results.size() && static_cast<std::size_t>(i) < mOrder.size(); ++i)
            if (!skipped(results[i]) && mOrder[static_cast<std::size_t>(i)] < mInfos.size())
                mInfos[mOrder[static_cast<std::size_t>(i)]] = results[i];
    }
    for (const CyBatchInfo& info : mInfos)
        qInfo().noquote() << info.samplePath() << info.toString();
    const CyBasicConfig config = mConfig->config();
    // Only spillover, test and autogate are exempt from this message when a report path is set.
    if (!config.reportPath().isEmpty() && config.mode() != CyBasicConfig::Spillover &&
        config.mode() != CyBasicConfig::Test && config.mode() != CyBasicConfig::AutoGate)
        qCritical() << "Reports cannot be generated in headless mode";
    const QString resultPath = config.resultPath();
    if (QFileInfo::exists(resultPath)) {
        qInfo() << "results written to:" << resultPath;
        Q_EMIT infoSignal(resultPath);
    } else {
        qWarning() << "Oh oh:" << resultPath << "does not exist?!";
    }
    // The statistics are built from the collectors of every item in mInfos.
    if (config.mode() == CyBasicConfig::Spillover) {
        const QString report = spilloverReportPath(config.reportPath());
        CySpilloverStatistics statistics;
        statistics.loadStatistics(CyBatchInfo::extractCollectors(mInfos));
        if (report.isEmpty())
            failRun(tr("spillover mode needs a reportPath: nowhere to write the statistics"));
        else if (!statistics.write(report))
            failRun(tr("could not write the spillover statistics to %1").arg(report));
        else
            Q_EMIT infoSignal(tr("spillover statistics written to %1").arg(report));
    }
    // OpenCV's count is restored before finished, so listeners see the original value.
    restoreCvThreads();
    Q_EMIT finished();
}

std::shared_ptr<CyFcsLoader> CyBatchProcess::load(const CyBatchInfo& info, bool raw)
{
    std::shared_ptr<CyFcsLoader> loader;
    // A fresh loader per run: the item's own would keep every sample's events alive.
    if (info.fcsLoader())
        loader = std::make_shared<CyFcsLoader>(info.fcsLoader()->experiment());
    // A template item gets its loader from the experiment its day and tube choose.
    if (!loader) {
        if (!info.loader()) {
            qWarning() << "empty loader in batch info...";
            return nullptr;
        }
        const CyExperiment experiment = chooseExperiment(info);
        if (experiment.isEmpty())
            return nullptr;
        loader = std::make_shared<CyFcsLoader>(experiment);
    }
    // Raw modes get the loader before any events are loaded.
    if (raw)
        return loader;
    // GMM loading is turned off before the events are loaded.
    loader->setLoadGmm(false);
    loader->load();
    if (loader->loadState() != CyFcsLoader::Loaded) {
        qWarning().noquote() << "could not load FCS: " + loader->experiment().fcsFileName();
        return nullptr;
    }
    // The cached UMAP is the experiment's cacheName plus .png in cachePath. It is used only when
    // cachePath is set and the file exists; a failed load logs the path and the sample goes on
    // without it.
    const QString cache = QDir(info.config()->config().cachePath())
                              .filePath(loader->experiment().cacheName() + QStringLiteral(".png"));
    if (!info.config()->config().cachePath().isEmpty() && QFileInfo::exists(cache)) {
        auto umap = std::make_shared<CyUmapCache>();
        if (umap->load(cache)) {
            loader->data()->setUmap(umap);
            qInfo() << "umap cached";
        } else {
            qInfo() << cache;
        }
    }
    return loader;
}

CyExperiment CyBatchProcess::chooseExperiment(const CyBatchInfo& info)
{
    // A plain FCS item needs no template.
    if (info.fcsLoader())
        return info.fcsLoader()->experiment();
    const std::shared_ptr<CyXmlLoader> xml = info.loader();
    if (!xml)
        return CyExperiment();
    // The template is loaded on every call.
    xml->load();
    if (xml->isEmpty()) {
        qWarning().noquote() << "could not load XML: " + xml->filePath();
        return CyExperiment();
    }
    CyExperiment experiment = xml->experiment(info.day(), info.tube());
    // Only "all" may fall back: a named day and tube that are missing must not become another tube.
    if (experiment.isEmpty() && (info.day() == QLatin1String("all") || info.tube() == QLatin1String("all"))) {
        // Fallback order: day d15 with tube1 first, then the template's first experiment.
        experiment = xml->experiment(QStringLiteral("d15"), QStringLiteral("tube1"));
        if (experiment.isEmpty())
            experiment = xml->experiments().front();
    }
    if (experiment.isEmpty())
        qWarning().noquote() << "empty experiment - aborting: " + xml->filePath();
    return experiment;
}

CyBatchInfo CyBatchProcess::process(const CyBatchInfo& input)
{
    // Works on a copy; the caller's item stays unchanged.
    CyBatchInfo info = input;
    info.setProcessed(true);
    const CyBasicConfig::Mode mode = info.mode();
    const CyBatchMode* entry = findBatchMode(mode);
    // An unknown mode has no entry, so it loads fully.
    const std::shared_ptr<CyFcsLoader> loader = load(info, entry && entry->raw);
    // Copy mode goes on without a loader; every other mode errors here.
    if (!loader && mode != CyBasicConfig::Copy) {
        info.setInfo(tr("could not be loaded"));
        info.setErrored(true);
        return info;
    }
    if (!entry) {
        qWarning().noquote() << "Unknown batch mode: " + QString::number(mode);
        info.setInfo(tr("unknown batch mode"));
        info.setErrored(true);
        return info;
    }
    // Keeping the loader on the item keeps the sample's events in memory until the report is made.
    if (!info.reportPath().isEmpty() && entry->reportable) {
        info.setFCSLoader(loader);
        qWarning() << "create report is on - this might consume a lot of RAM";
    }
    // The note gives the number of rows actually read.
    if (loader && loader->data() && loader->data()->header().rawHeader().truncated)
        info.addNote(tr("truncated FCS file: only the %1 complete events present were read")
                         .arg(loader->data()->data().rows));
    entry->run(info, loader);
    // Results only: the sample's events are not kept once processed.
    if (info.reportPath().isEmpty() || !entry->reportable)
        info.setFCSLoader(input.fcsLoader());
    return info;
}

} // namespace cyt
