/*
 * Wraps one template path and loads it lazily along a chain: xmlLoader, then getAllExperiments,
 * then fcsLoader, then fcsData, which experiment, isEmpty, autoGate and evaluate build on. Each
 * stage is computed on first demand and cached. A tube change through setTubeIndex rebuilds only
 * the FCS loader, on its next use. The automatic gating is computed once and reused afterwards.
 */
#include "api/CyAutoGate.h"

#include "api/CyNet.h"
#include "autogate/CyAutoGate.h"
#include "import/CyXmlLoader.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace gx {

CyAutoGate::CyAutoGate(const QString& path) : mFilePath(path) {}

std::shared_ptr<cyt::CyXmlLoader> CyAutoGate::xmlLoader()
{
    // The tried flag caches failure too: a null loader is returned again without another attempt.
    if (mXmlLoaderTried)
        return mXmlLoader;
    mXmlLoaderTried = true;
    const QUrl url(mFilePath, QUrl::StrictMode);
    // An http(s) address is downloaded into the temporary folder under the address's file name. If
    // the download fails, the address itself is passed on to getXmlLoader.
    if (url.isValid() && mFilePath.left(4) == QLatin1String("http")) {
        const QString localPath = QDir::temp().filePath(QFileInfo(url.path()).fileName());
        if (cyt::net::downloadAndSave(mFilePath, localPath))
            mFilePath = localPath;
    }
    mXmlLoader = cyt::CyXmlLoader::getXmlLoader(mFilePath);
    if (mXmlLoader)
        mXmlLoader->load();
    return mXmlLoader;
}

std::shared_ptr<std::vector<cyt::CyExperiment>> CyAutoGate::getAllExperiments()
{
    if (mExperiments)
        return mExperiments;
    const std::shared_ptr<cyt::CyXmlLoader> loader = xmlLoader();
    // A null result is not cached, but the retry returns the loader that xmlLoader cached, so it
    // fails the same way.
    if (!loader || loader->isEmpty())
        return nullptr;
    mExperiments = std::make_shared<std::vector<cyt::CyExperiment>>(loader->experiments());
    return mExperiments;
}

std::list<std::string> CyAutoGate::getTubeNames()
{
    std::list<std::string> names;
    if (const auto experiments = getAllExperiments())
        for (const cyt::CyExperiment& experiment : *experiments)
            names.push_back(experiment.tube().toStdString());
    return names;
}

void CyAutoGate::setTubeIndex(int index)
{
    // Setting the same index keeps the loaded tube and its data.
    if (index == mTubeIndex)
        return;
    mTubeIndex = index;
    mTubeChanged = true;
}

std::shared_ptr<cyt::CyFcsLoader> CyAutoGate::fcsLoader()
{
    if (mFcsLoader && !mTubeChanged)
        return mFcsLoader;
    mTubeChanged = false;
    mFcsLoader.reset();
    const auto experiments = getAllExperiments();
    if (!experiments)
        return nullptr;
    // An out-of-range index yields null and an info log. mFcsLoader stays reset, so the next call
    // tries again.
    if (mTubeIndex < 0 || mTubeIndex >= static_cast<int>(experiments->size())) {
        qInfo() << "tube index" << mTubeIndex << "is out of bounds (size=" << experiments->size() << ")";
        return nullptr;
    }
    auto loader = std::make_shared<cyt::CyFcsLoader>((*experiments)[static_cast<std::size_t>(mTubeIndex)]);
    loader->load();
    mFcsLoader = loader;
    return mFcsLoader;
}

std::shared_ptr<cyt::CyFcsData> CyAutoGate::fcsData()
{
    const std::shared_ptr<cyt::CyFcsLoader> loader = fcsLoader();
    return loader ? loader->data() : nullptr;
}

cyt::CyExperiment CyAutoGate::experiment()
{
    const std::shared_ptr<cyt::CyFcsData> data = fcsData();
    return data ? data->experiment() : cyt::CyExperiment();
}

bool CyAutoGate::isEmpty()
{
    const std::shared_ptr<cyt::CyFcsData> data = fcsData();
    return !data || data->isEmpty();
}

std::shared_ptr<cyt::CyAutoGate> CyAutoGate::autoGate(const std::string& trainPath, int numInitialClusters,
                                                      int topN)
{
    const std::shared_ptr<cyt::CyFcsData> data = fcsData();
    if (!data)
        return nullptr;
    // The cached gating survives tube changes, and later calls ignore their arguments. The value
    // -1 keeps the gate's own default for clusters and top N.
    if (!mAutoGate) {
        auto gate = std::make_shared<cyt::CyAutoGate>(data, QString::fromStdString(trainPath));
        if (numInitialClusters != -1)
            gate->setNumInitialClusters(numInitialClusters);
        if (topN != -1)
            gate->setTopN(topN);
        gate->compute();
        mAutoGate = gate;
    }
    return mAutoGate;
}

cyt::CyErrorSet CyAutoGate::evaluate()
{
    // If autoGate has not run yet, this computes a gating with an empty training path and
    // defaults; otherwise it reuses the cached one.
    const std::shared_ptr<cyt::CyAutoGate> gate = autoGate(std::string(), -1, -1);
    if (!gate)
        return cyt::CyErrorSet(QStringLiteral("unknown"));
    return cyt::CyErrorSet::evaluate(fcsData(), gate->gmm());
}

} // namespace gx
