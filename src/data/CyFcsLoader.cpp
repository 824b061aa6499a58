/*
 * Loads one cytometry data file, plain or stored inside a ZIP container, into a shared CyFcsData,
 * either on the calling thread (load) or as a QtConcurrent task watched by mWatcher (loadThreaded,
 * ended by dataLoaded or waitForFinished). parse loads each internal file the experiment names
 * through parseSingle and appends later results to the first. parseSingle finds the HEADER, marks
 * parameters for the Logicle scale on FCS 3.x, reads TEXT and DATA, then attaches a GMM group and
 * a UMAP cache when they exist. mLoadState goes from Loading to Loaded or Failed, and the
 * background task writes into mExperiment, so the loader must outlive it.
 */
#include "data/CyFcsLoader.h"

#include "batch/CyConfig.h"
#include "models/CyGmmGroupLoader.h"
#include "services/CyUtils.h"
#include "umap/CyUmapCache.h"
#include "data/CyStoredZip.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>

#include <array>
#include <cstring>
#include <fstream>

namespace cyt {

namespace {

// The version of a data set starting at the stream's position, or Undetermined.
CyFcsLoader::FcsVersion versionAt(std::istream& stream)
{
    // Exactly six bytes must arrive; a short read at the end of the stream gives Undetermined.
    // FCS3.0 and FCS3.1 both map to Fcs30, so later steps treat every 3.x file alike.
    char start[6] = {};
    stream.read(start, sizeof(start));
    if (stream.gcount() != sizeof(start))
        return CyFcsLoader::Undetermined;
    const std::string text(start, sizeof(start));
    if (text == "FCS2.0")
        return CyFcsLoader::Fcs20;
    if (text == "FCS3.0" || text == "FCS3.1")
        return CyFcsLoader::Fcs30;
    return CyFcsLoader::Undetermined;
}

// With an internal name an entry matches by its full path or its file name alone, so "run/a.fcs"
// matches "a.fcs". Without one, any entry whose name contains "fcs" anywhere, in any case, or ends
// in ".lmd" qualifies.
bool wantedEntry(const QString& name, const QString& internalName)
{
    if (!internalName.isEmpty())
        return name == internalName || QFileInfo(name).fileName() == internalName;
    return name.contains(QLatin1String("fcs"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".lmd"), Qt::CaseInsensitive);
}

// Stored entries of a ZIP container are the data set itself: its HEADER starts where the
// entry's data does.
bool findInZip(std::istream& stream, CyFcsLoader::FcsVersion& version, const QString& internalName)
{
    // Entries are tried in container order; the first stored, wanted entry whose data begins with
    // a version tag wins.
    for (const CyStoredZip::Entry& entry : CyStoredZip::entries(stream)) {
        // Only stored entries are usable, since their bytes can be read in place from dataOffset.
        if (!entry.stored ||
            !wantedEntry(QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size())),
                         internalName))
            continue;
        // Earlier reads may have left eof or fail set, which would make seekg do nothing.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
        version = versionAt(stream);
        if (version != CyFcsLoader::Undetermined) {
            // versionAt moved six bytes past the tag, so the stream is put back on the HEADER's
            // first byte for the TEXT reader.
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            return true;
        }
    }
    return false;
}

} // namespace

// The experiment's file name and directory come from path; GMM loading follows the alwaysShowGmm
// setting.
CyFcsLoader::CyFcsLoader(const QString& path) : mFilePath(path), mLoadGmm(CyConfig::data().alwaysShowGmm)
{
    const QFileInfo info(path);
    mExperiment.setFcsFileName(info.fileName());
    mExperiment.setPath(info.absolutePath());
    connect(&mWatcher, &QFutureWatcher<std::shared_ptr<CyFcsData>>::finished, this, &CyFcsLoader::dataLoaded);
}

// The file path is rebuilt from the experiment's directory and file name.
CyFcsLoader::CyFcsLoader(const CyExperiment& experiment)
    : mExperiment(experiment), mFilePath(QDir(experiment.path()).absoluteFilePath(experiment.fcsFileName())),
      mLoadGmm(CyConfig::data().alwaysShowGmm)
{
    connect(&mWatcher, &QFutureWatcher<std::shared_ptr<CyFcsData>>::finished, this, &CyFcsLoader::dataLoaded);
}

CyFcsLoader::~CyFcsLoader()
{
    // The running task writes into mExperiment; it must end before the loader does.
    mWatcher.waitForFinished();
}

bool CyFcsLoader::isValid(const QString& path)
{
    if (QFileInfo::exists(path))
        return true;
    qCritical() << path << "does not exist...";
    return false;
}

bool CyFcsLoader::load()
{
    // When the file is missing, mData is not reassigned.
    if (isValid(mFilePath))
        mData = parse(mFilePath, mExperiment, mLoadGmm);
    // Loaded needs a result with events: the empty CyFcsData that parseSingle returns on open or
    // parse failure counts as Failed here.
    mLoadState = mData && !mData->data().empty() ? Loaded : Failed;
    return mLoadState == Loaded;
}

bool CyFcsLoader::loadThreaded()
{
    // A second call while a task runs starts nothing and still reports success.
    if (mLoadState == Loading)
        return true;
    if (!isValid(mFilePath))
        return false;
    mLoadState = Loading;
    const QString path = mFilePath;
    // path and loadGmm are copied into the task, but the experiment is passed by pointer, so parse
    // updates mExperiment from the worker thread.
    CyExperiment* experiment = &mExperiment;
    const bool loadGmm = mLoadGmm;
    mWatcher.setFuture(QtConcurrent::run([path, experiment, loadGmm]() { return parse(path, *experiment, loadGmm); }));
    return true;
}

void CyFcsLoader::waitForFinished()
{
    mWatcher.waitForFinished();
    // Without an event loop the finished notification would never arrive.
    if (mLoadState == Loading)
        dataLoaded();
}

void CyFcsLoader::dataLoaded()
{
    // The guard makes the result handled once even when both the finished signal and
    // waitForFinished reach here.
    if (mLoadState != Loading)
        return;
    // A null result or a header never set means failure; unlike load, an empty event table alone
    // is not checked here.
    const std::shared_ptr<CyFcsData> result = mWatcher.future().isValid() ? mWatcher.result() : nullptr;
    if (!result || !result->header().isLoaded()) {
        mLoadState = Failed;
        Q_EMIT dataLoadedSignal(false);
        return;
    }
    mData = result;
    mLoadState = Loaded;
    Q_EMIT dataLoadedSignal(true);
}

bool CyFcsLoader::exportGatingResults(const QString&, const QString&)
{
    qWarning() << "export gating is not implemented yet...";
    return false;
}

bool CyFcsLoader::exportAutoGatingResults(const QString&, const QString&)
{
    qWarning() << "export auto gating is not implemented yet...";
    return false;
}

std::shared_ptr<CyFcsData> CyFcsLoader::parse(const QString& path, CyExperiment& experiment, bool loadGmm)
{
    // With no internal names, one parseSingle with an empty name takes the first wanted entry or
    // the plain file.
    const QStringList internalNames = experiment.internalFcsFileNames();
    if (internalNames.isEmpty())
        return parseSingle(path, experiment, loadGmm, QString());
    std::shared_ptr<CyFcsData> result;
    for (const QString& name : internalNames) {
        const std::shared_ptr<CyFcsData> single = parseSingle(path, experiment, loadGmm, name);
        // A name that yields null is skipped with a warning; the result is null only when every
        // name did.
        if (!single)
            qWarning() << "could not load FCS from internal file:" << name;
        else if (!result)
            result = single;
        else
            result->append(*single);
    }
    return result;
}

// Returns nullptr when no HEADER can be found, an empty CyFcsData when the file cannot be opened
// or parsing throws, or the filled data.
std::shared_ptr<CyFcsData> CyFcsLoader::parseSingle(const QString& path, CyExperiment& experiment, bool loadGmm,
                                                    const QString& internalName)
{
    auto data = std::make_shared<CyFcsData>();
    std::ifstream stream(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!stream) {
        qCritical() << "exception while loading" << QFileInfo(path).absoluteFilePath();
        return data;
    }
    // Up to 16 bytes are peeked; strnlen stops at the first NUL, and the part before the first
    // blank is the candidate, e.g. "FCS3.1    58" gives "FCS3.1".
    char candidateBytes[16] = {};
    stream.read(candidateBytes, sizeof(candidateBytes));
    const std::string candidate(candidateBytes, strnlen(candidateBytes, static_cast<std::size_t>(stream.gcount())));
    const std::string versionCandidate = candidate.substr(0, candidate.find(' '));
    stream.clear();
    stream.seekg(0);

    FcsVersion version = Undetermined;
    const bool found = proceedToFcsHeader(stream, version, internalName);
    const bool plainFcs = versionCandidate == "FCS2.0" || versionCandidate == "FCS3.0" || versionCandidate == "FCS3.1";
    // A file whose first bytes name a known version is read from offset 0 even when
    // proceedToFcsHeader found nothing; version then stays Undetermined, so no Logicle marking
    // happens.
    if (!found && !plainFcs) {
        if (internalName.isEmpty())
            qWarning() << "could not find valid FCS header";
        else
            qWarning() << "could not find valid FCS header" << QStringLiteral("for ") + internalName;
        return nullptr;
    }
    if (!found) {
        stream.clear();
        stream.seekg(0);
    }

    // The match is a substring test, so "FL1-A" gets Logicle while "FSC-A", "SSC-H" and "Time" do
    // not; the change is made on the experiment's parameter list before the file is read.
    if (version == Fcs30) {
        // FCS 3.x stores fluorescence linearly; it is shown on the Logicle scale.
        static const QRegularExpression scatterOrTime(QStringLiteral("FS|SS|TIME"),
                                                      QRegularExpression::CaseInsensitiveOption);
        std::vector<CyDimParam> params = experiment.dimParams();
        for (CyDimParam& param : params)
            if (!scatterOrTime.match(param.name()).hasMatch())
                param.setLogicle(true);
        experiment.setDimParams(params);
    }
    // An experiment that already names its file keeps its name and path.
    if (experiment.fcsFileName().isEmpty()) {
        const QFileInfo info(path);
        experiment.setFcsFileName(info.fileName());
        experiment.setPath(info.absolutePath());
    }

    try {
        data->setExperiment(experiment);
        FCSTools::Header header;
        header.readText(stream, false);
        FCSTools::DataSet dataSet;
        dataSet.readData(stream, header);
        data->setRawHeader(dataSet.header);
        if (loadGmm) {
            const CyGmmGroup gmm =
                CyGmmGroupLoader::loadFromExperimentPath(path, data->experiment().patientName(), QString());
            if (!gmm.isEmpty())
                data->setGmm(gmm);
        }
        data->setRawData(dataSet.data);
        // The caller's experiment is replaced by the one data holds, which is how mExperiment
        // receives it in the threaded path.
        experiment = data->experiment();
        // The cache path derives from the file path and patient name with a ".png" suffix; it is
        // attached only when the file exists and loads.
        const QString umapPath =
            CyUtils::experimentCachePath(path, experiment.patientName(), QStringLiteral(".png"), QString());
        if (QFileInfo::exists(umapPath)) {
            auto umap = std::make_shared<CyUmapCache>();
            if (umap->load(umapPath))
                data->setUmap(umap);
        }
    } catch (const std::exception& error) {
        // The returned object is empty, not null, so parse keeps it and load reports Failed
        // through its empty data.
        qCritical() << "parse exception:" << error.what();
        return std::make_shared<CyFcsData>();
    } catch (...) {
        qCritical() << "exception while loading" << QFileInfo(path).absoluteFilePath();
        return std::make_shared<CyFcsData>();
    }
    return data;
}

bool CyFcsLoader::proceedToFcsHeader(std::istream& stream, FcsVersion& version, const QString& internalName)
{
    version = Undetermined;
    const std::istream::pos_type start = stream.tellg();
    // A ZIP signature is looked for only when the stream sits at offset 0.
    if (start == std::istream::pos_type(0) && CyStoredZip::isZip(stream))
        return findInZip(stream, version, internalName);
    // isZip may have read bytes and set flags; the scan must restart at start.
    stream.clear();
    stream.seekg(start);

    // A data set begins at the start of a line: the file's first, or a later one in
    // list-mode files that carry several.
    std::string line;
    // Each line's start is remembered so that the stream can be put back on the tag's first byte.
    std::istream::pos_type lineStart = stream.tellg();
    while (std::getline(stream, line)) {
        // On a line shorter than six characters compare sees the shorter text and never matches.
        if (line.compare(0, 6, "FCS2.0") == 0)
            version = Fcs20;
        else if (line.compare(0, 6, "FCS3.0") == 0 || line.compare(0, 6, "FCS3.1") == 0)
            version = Fcs30;
        if (version != Undetermined) {
            stream.clear();
            stream.seekg(lineStart);
            return true;
        }
        lineStart = stream.tellg();
    }
    // On failure the flags are cleared but the position stays at the end; parseSingle seeks back
    // itself.
    stream.clear();
    return false;
}

} // namespace cyt
