/*
 * Loads one FCS sample into a CyFcsData, either on the calling thread through load or on the
 * global thread pool through loadThreaded. In the threaded case the watcher hands the result to
 * dataLoaded, which sets the state and emits dataLoadedSignal. parse joins the experiment's
 * internal data sets into one sample. parseSingle finds the HEADER, reads TEXT and DATA, runs the
 * processing and writes the processed experiment back. The background task writes into mExperiment
 * through a pointer, so the loader must outlive it.
 */
#include "sample/CyFcsLoader.h"

#include "config/CyConfig.h"
#include "config/CyLogging.h"
#include "data/CyFcsLocator.h"
#include "models/CyGmmGroupLoader.h"
#include "services/CyUtils.h"
#include "umap/CyUmapCache.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>

#include <array>
#include <cstring>
#include <fstream>

namespace cyt {


// Naming the experiment after the file here means parseSingle finds its file name already set.
CyFcsLoader::CyFcsLoader(const QString& path) : mFilePath(path), mLoadGmm(CyConfig::data().alwaysShowGmm)
{
    const QFileInfo info(path);
    mExperiment.setFcsFileName(info.fileName());
    mExperiment.setPath(info.absolutePath());
    // finished reaches dataLoaded only through the event loop of the loader's thread.
    connect(&mWatcher, &QFutureWatcher<std::shared_ptr<CyFcsData>>::finished, this, &CyFcsLoader::dataLoaded);
}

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

// Success needs processed events: a missing file, an unfound header (null) and a read error (empty
// sample) all give Failed.
bool CyFcsLoader::load()
{
    if (isValid(mFilePath))
        mData = parse(mFilePath, mExperiment, mLoadGmm);
    mLoadState = mData && !mData->data().empty() ? Loaded : Failed;
    return mLoadState == Loaded;
}

bool CyFcsLoader::loadThreaded()
{
    // A second call while a task runs starts nothing and reports success.
    if (mLoadState == Loading)
        return true;
    if (!isValid(mFilePath))
        return false;
    mLoadState = Loading;
    // Path and flag are copied, but the experiment goes by pointer because parseSingle writes the
    // processed experiment back into it from the worker thread.
    const QString path = mFilePath;
    CyExperiment* experiment = &mExperiment;
    const bool loadGmm = mLoadGmm;
    mWatcher.setFuture(QtConcurrent::run([path, experiment, loadGmm]() { return parse(path, *experiment, loadGmm); }));
    return true;
}

void CyFcsLoader::waitForFinished()
{
    // The check on Loading in dataLoaded makes the later finished notification a no-op, so the
    // result is taken once.
    mWatcher.waitForFinished();
    // Without an event loop the finished notification would never arrive.
    if (mLoadState == Loading)
        dataLoaded();
}

void CyFcsLoader::dataLoaded()
{
    if (mLoadState != Loading)
        return;
    // Here success is judged by whether the header was read, not by the number of events as in
    // load.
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

// Each named data set is read in list order into the same experiment. The first non-null one
// becomes the sample and later ones are appended to it. Unfound ones are skipped, and null is
// returned when none is found.
std::shared_ptr<CyFcsData> CyFcsLoader::parse(const QString& path, CyExperiment& experiment, bool loadGmm)
{
    const QStringList internalNames = experiment.internalFcsFileNames();
    if (internalNames.isEmpty())
        return parseSingle(path, experiment, loadGmm, QString());
    std::shared_ptr<CyFcsData> result;
    for (const QString& name : internalNames) {
        const std::shared_ptr<CyFcsData> single = parseSingle(path, experiment, loadGmm, name);
        if (!single)
            qWarning() << "could not load FCS from internal file:" << name;
        else if (!result)
            result = single;
        else
            result->append(*single);
    }
    return result;
}

std::shared_ptr<CyFcsData> CyFcsLoader::parseSingle(const QString& path, CyExperiment& experiment, bool loadGmm,
                                                    const QString& internalName)
{
    auto data = std::make_shared<CyFcsData>();
    std::ifstream stream(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!stream) {
        qCritical() << "exception while loading" << QFileInfo(path).absoluteFilePath();
        return data;
    }
    // The first 16 bytes are cut at the first NUL or at the bytes actually read, then at the first
    // space: "FCS3.1    58" gives "FCS3.1".
    char candidateBytes[16] = {};
    stream.read(candidateBytes, sizeof(candidateBytes));
    const std::string candidate(candidateBytes, strnlen(candidateBytes, static_cast<std::size_t>(stream.gcount())));
    const std::string versionCandidate = candidate.substr(0, candidate.find(' '));
    // Without clear, a file shorter than 16 bytes leaves the stream failed and seekg would not
    // move it.
    stream.clear();
    stream.seekg(0);

    FcsVersion version = Undetermined;
    const bool found = proceedToFcsHeader(stream, version, internalName);
    const bool plainFcs = versionCandidate == "FCS2.0" || versionCandidate == "FCS3.0" || versionCandidate == "FCS3.1";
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

    // Names containing FS, SS or TIME in any case keep their scale: FSC-A is left as it was while
    // CD4 FITC becomes Logicle.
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
    if (experiment.fcsFileName().isEmpty()) {
        const QFileInfo info(path);
        experiment.setFcsFileName(info.fileName());
        experiment.setPath(info.absolutePath());
    }

    // The experiment and header are set before setRawData, whose processing works with them.
    try {
        data->setExperiment(experiment);
        FCSTools::Header header;
        header.readText(stream, false);
        FCSTools::DataSet dataSet;
        dataSet.readData(stream, header);
        // A truncated data set is only logged; the events that were read are kept.
        if (dataSet.header.truncated)
            qCWarning(lcInput).noquote()
                << QFileInfo(path).absoluteFilePath() << QString::fromStdString(dataSet.truncationMessage());
        data->setRawHeader(dataSet.header);
        if (loadGmm) {
            const CyGmmGroup gmm =
                CyGmmGroupLoader::loadFromExperimentPath(path, data->experiment().patientName(), QString());
            if (!gmm.isEmpty())
                data->setGmm(gmm);
        }
        data->setRawData(dataSet.data);
        experiment = data->experiment();
        const QString umapPath =
            CyUtils::experimentCachePath(path, experiment.patientName(), QStringLiteral(".png"), QString());
        if (QFileInfo::exists(umapPath)) {
            auto umap = std::make_shared<CyUmapCache>();
            if (umap->load(umapPath))
                data->setUmap(umap);
        }
    } catch (const std::exception& error) {
        // Errors give an empty sample, which load reports as Failed.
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
    CyFcsLocator::Version found = CyFcsLocator::Undetermined;
    const bool located = CyFcsLocator::locate(stream, found, internalName.toStdString());
    // The cast relies on CyFcsLocator::Version using FcsVersion's values.
    version = static_cast<FcsVersion>(found);
    return located;
}

} // namespace cyt
