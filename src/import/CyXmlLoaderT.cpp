/*
 * Runs the loader's parse on the global thread pool, then stores the experiments in the loader and
 * emits xmlLoadedSignal when the watcher reports finished on this object's thread. The state moves
 * from NotTried to Loading, then to Loaded or LoadedEmpty. xmlLoaded acts only while Loading, so
 * waitForFinished and the watcher's later notification together emit the signal once per load.
 */
#include "import/CyXmlLoaderT.h"

#include <QtConcurrent>

namespace cyt {

CyXmlLoaderT::CyXmlLoaderT(const QString& path) : mLoader(CyXmlLoader::getXmlLoader(path))
{
    connect(&mWatcher, &QFutureWatcher<std::vector<CyExperiment>>::finished, this, &CyXmlLoaderT::xmlLoaded);
}

CyXmlLoaderT::~CyXmlLoaderT()
{
    // The task reads through the loader; let it end first.
    mWatcher.waitForFinished();
}

void CyXmlLoaderT::loadThreaded()
{
    if (mState == Loading || !mLoader)
        return;
    mState = Loading;
    // The task captures its own shared reference to the loader rather than this object.
    const std::shared_ptr<CyXmlLoader> loader = mLoader;
    mFuture = QtConcurrent::run([loader]() { return loader->parse(loader->filePath(), loader->tags()); });
    mWatcher.setFuture(mFuture);
}

void CyXmlLoaderT::waitForFinished()
{
    mWatcher.waitForFinished();
    // Without an event loop the finished notification would never arrive.
    if (mState == Loading)
        xmlLoaded();
}

void CyXmlLoaderT::xmlLoaded()
{
    if (mState != Loading || !mLoader)
        return;
    // A future that was never set yields an empty list, which ends as LoadedEmpty and emits false.
    const std::vector<CyExperiment> result = mFuture.isValid() ? mFuture.result() : std::vector<CyExperiment>();
    mLoader->setExperiments(result);
    mState = result.empty() ? LoadedEmpty : Loaded;
    Q_EMIT xmlLoadedSignal(!result.empty());
}

std::vector<CyExperiment> CyXmlLoaderT::experiments() const
{
    return mLoader ? mLoader->experiments() : std::vector<CyExperiment>();
}

QString CyXmlLoaderT::filePath() const
{
    return mLoader ? mLoader->filePath() : QString();
}

} // namespace cyt
