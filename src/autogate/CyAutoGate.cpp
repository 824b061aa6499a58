#include "autogate/CyAutoGate.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "services/CyCv.h"
#include "services/CyTimer.h"

#include <QDebug>
#include <QtConcurrent>

namespace cyt {

namespace {

constexpr int kSampleEvents = 10000;

} // namespace

CyAutoGate::CyAutoGate(const std::shared_ptr<CyFcsData>& data, const QString& trainPath)
    : mData(data), mTrainPath(trainPath.isEmpty() ? CyConfig::data().trainSetPath : trainPath)
{
    const CyDataSettings& settings = CyConfig::data();
    mConfig.numInitialClusters = settings.numInitialClusters;
    mConfig.topN = settings.topN;
    mConfig.covType = settings.emCovMatrix;
    mConfig.removeInconsistent = settings.removeInconsistent;
    connect(&mWatcher, &QFutureWatcher<CyGmmGroup>::finished, this, &CyAutoGate::gmmComputed);
}

CyAutoGate::~CyAutoGate()
{
    mWatcher.waitForFinished();
}

std::shared_ptr<CyGmmFitting> CyAutoGate::createFitting()
{
    auto fitting = std::make_shared<CyKlDivergence>();
    fitting->setTopN(mConfig.topN);
    fitting->setRemoveInconsistent(mConfig.removeInconsistent);
    connect(fitting.get(), &CyGmmFitting::updateGmmSignal, this, &CyAutoGate::updateGmmSignal);
    return fitting;
}

CyGmmGroup CyAutoGate::computeIntern(const std::shared_ptr<CyGmmFitting>& fitting,
                                     const std::shared_ptr<CyFcsData>& data, const QString& trainPath,
                                     const CyAutoGateConfig& config)
{
    if (!data || data->isEmpty()) {
        qWarning() << "Cannot AutoGate since the data is empty...";
        return CyGmmGroup();
    }
    const CyTimer timer;
    const QString patient = data->experiment().patientName();
    auto set = std::make_shared<CyGmmSet>(trainPath);
    set->load(patient);
    if (set->empty()) {
        qWarning() << "Cannot AutoGate since the training set is empty...";
        return CyGmmGroup();
    }
    const QStringList dims = config.dimensions.isEmpty() ? set->dimNames() : config.dimensions;
    if (!set->filterDims(dims)) {
        qWarning() << "sorry, I could not adjust the GMM to the antibody panel loaded";
        return CyGmmGroup();
    }

    cv::Mat events = data->filteredData(CyConfig::data().cleanDataPercent2);
    if (data->experiment().gate()) {
        events = data->filter(events, CyConfig::data().intactName, false);
        data->clearGatingCache();
    }
    int matched = 0;
    for (const QString& name : dims)
        matched += data->header().bestDimIndex(name) >= 0 ? 1 : 0;
    events = data->reduceData(events, dims);
    // A sample sharing none of the training dimensions has nothing to gate on.
    if (events.cols == 0 || events.empty() || matched == 0) {
        qCritical() << "could not find corresponding antibodies for autogating";
        qInfo() << "your sample should contain these antibodies:" << dims;
        return CyGmmGroup();
    }
    const cv::Mat sample = CyCv::equidistantSample(events, kSampleEvents);
    const std::shared_ptr<CyGmm> mixture = CyGmm::fromData(sample, dims, config.numInitialClusters, 2);
    fitting->compute(set, mixture, events);
    const CyGmmGroup result = fitting->gmm();
    qInfo() << "autogating" << patient << "takes" << timer;
    return result;
}

CyGmmGroup CyAutoGate::compute()
{
    if (mState == Done)
        return mGmm;
    mFitting = createFitting();
    mGmm = computeIntern(mFitting, mData, mTrainPath, mConfig);
    mState = mGmm.isEmpty() ? Failed : Done;
    if (mState == Failed)
        qWarning() << "Sorry, I could not AutoGate";
    return mGmm;
}

void CyAutoGate::computeThreaded()
{
    if (mState == Done) {
        Q_EMIT updateGmmSignal(mGmm);
        return;
    }
    if (mState == Running)
        return;
    mState = Running;
    mFitting = createFitting();
    const std::shared_ptr<CyGmmFitting> fitting = mFitting;
    const std::shared_ptr<CyFcsData> data = mData;
    const QString trainPath = mTrainPath;
    const CyAutoGateConfig config = mConfig;
    mWatcher.setFuture(QtConcurrent::run([fitting, data, trainPath, config]() {
        return computeIntern(fitting, data, trainPath, config);
    }));
}

void CyAutoGate::waitForFinished()
{
    mWatcher.waitForFinished();
    // Without an event loop the finished notification would never arrive.
    if (mState == Running)
        gmmComputed();
}

void CyAutoGate::gmmComputed()
{
    if (mState != Running)
        return;
    mGmm = mWatcher.future().isValid() ? mWatcher.result() : CyGmmGroup();
    mState = mGmm.isEmpty() ? Failed : Done;
    if (mState == Failed)
        qCritical() << "AutoGating Error:" << "Sorry, I could not AutoGate";
    else
        Q_EMIT updateGmmSignal(mGmm);
    Q_EMIT finishedSignal(mState == Done);
}

} // namespace cyt
