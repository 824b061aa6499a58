/*
 * Gates one sample automatically. computeIntern checks the sample, the training folder and the
 * marker panel, fits a mixture seeded from an even sample of the selected events, optionally
 * adapts it to the sample, and returns the group or a reason. compute runs this on the calling
 * thread; computeThreaded runs it on the global pool, and gmmComputed, reached through the
 * watcher's finished signal or through waitForFinished, stores the result. mState guards both
 * paths: Done returns or re-emits the stored group, Running ignores a second start, and Idle or
 * Failed allow a new run.
 */
#include "autogate/CyAutoGate.h"

#include "config/CyConfig.h"
#include "models/CyPriorAdaptation.h"
#include "sample/CyFcsData.h"
#include "services/CyCv.h"
#include "services/CyTimer.h"

#include <QDebug>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>

namespace cyt {

namespace {

// The event count handed to equidistantSample; that sample seeds the mixture and feeds both
// adaptation steps.
constexpr int kSampleEvents = 10000;
// Strength of the merged model as a prior when components are fitted to the sample, in events
// per component as a share of the sample's events (see bench/quality).
constexpr double kBlastPriorShare = 0.005;
// Ten times the blast share: for a 10000-event sample the normal components get a prior of 500
// events each, against 50 for each blast component.
constexpr double kNormalPriorShare = 0.05;

// Whether a group models the blast population, under any of its synonyms.
bool holdsBlasts(const CyGmmGroup& group)
{
    // groupIndex is negative when no group name matches.
    return group.groupIndex(CyConfig::data().blastName) >= 0;
}

} // namespace

CyAutoGate::CyAutoGate(const std::shared_ptr<CyFcsData>& data, const QString& trainPath)
    : mData(data), mTrainPath(trainPath.isEmpty() ? CyConfig::data().trainSetPath : trainPath)
{
    const CyDataSettings& settings = CyConfig::data();
    mConfig.numInitialClusters = settings.numInitialClusters;
    mConfig.topN = settings.topN;
    mConfig.covType = settings.emCovMatrix;
    mConfig.removeInconsistent = settings.removeInconsistent;
    mConfig.adaptShares = settings.adaptShares;
    mConfig.adaptComponents = settings.adaptComponents;
    // The threaded path finishes only through this connection, which needs a running event loop,
    // or through waitForFinished.
    connect(&mWatcher, &QFutureWatcher<CyAutoGateResult>::finished, this, &CyAutoGate::gmmComputed);
}

CyAutoGate::~CyAutoGate()
{
    // Blocks until a pooled run has returned before the watcher is destroyed.
    mWatcher.waitForFinished();
}

std::shared_ptr<CyGmmFitting> CyAutoGate::createFitting()
{
    // Each run gets a new fitting that takes topN and removeInconsistent from mConfig; its
    // progress signal is forwarded as this object's updateGmmSignal.
    auto fitting = std::make_shared<CyKlDivergence>();
    fitting->setTopN(mConfig.topN);
    fitting->setRemoveInconsistent(mConfig.removeInconsistent);
    connect(fitting.get(), &CyGmmFitting::updateGmmSignal, this, &CyAutoGate::updateGmmSignal);
    return fitting;
}

CyAutoGateResult CyAutoGate::computeIntern(const std::shared_ptr<CyGmmFitting>& fitting,
                                           const std::shared_ptr<CyFcsData>& data, const QString& trainPath,
                                           const CyAutoGateConfig& config)
{
    // Every failure returns an empty group with a reason; compute and gmmComputed treat an empty
    // group as Failed.
    const auto failed = [](const QString& reason) { return CyAutoGateResult{CyGmmGroup(), reason}; };
    if (!data || data->isEmpty()) {
        qWarning() << "Cannot AutoGate since the data is empty...";
        return failed(QStringLiteral("the sample has no events"));
    }
    const CyTimer timer;
    const QString patient = data->experiment().patientName();
    if (!QFileInfo(trainPath).isDir()) {
        qWarning() << "Cannot AutoGate since the training set is empty...";
        return failed(QStringLiteral("the training folder %1 does not exist").arg(trainPath));
    }
    auto set = std::make_shared<CyGmmSet>(trainPath);
    set->load(patient);
    if (set->empty()) {
        qWarning() << "Cannot AutoGate since the training set is empty...";
        return failed(QStringLiteral("no training models in %1").arg(trainPath));
    }
    // Explicit dimensions replace the training set's, and filterDims must accept all of them.
    const QStringList dims = config.dimensions.isEmpty() ? set->dimNames() : config.dimensions;
    if (!set->filterDims(dims)) {
        qWarning() << "sorry, I could not adjust the GMM to the antibody panel loaded";
        return failed(
            QStringLiteral("the training models lack dimensions of %1").arg(dims.join(QStringLiteral(", "))));
    }
    // Gating on a column of zeros in place of a missing marker gives a confident wrong answer.
    QStringList missing;
    for (const QString& name : dims)
        if (data->header().bestDimIndex(name) < 0)
            missing << name;
    if (!missing.isEmpty()) {
        qCritical() << "could not find corresponding antibodies for autogating";
        qInfo() << "your sample should contain these antibodies:" << dims;
        return failed(
            QStringLiteral("the sample lacks the markers %1").arg(missing.join(QStringLiteral(", "))));
    }
    // Without a blast population in the models the blast share would read 0 %, which is a finding.
    const std::vector<CyGmmGroup> training = set->gmms();
    if (std::none_of(training.begin(), training.end(), holdsBlasts)) {
        qCritical() << "the training models hold no blast population";
        return failed(QStringLiteral("the training models hold no blast population"));
    }

    CyEventSelection selection;
    selection.cleanThreshold = CyConfig::data().cleanDataPercent2;
    selection.columns = dims;
    // With a gate tree only events of the intact gate are selected, and the gating cache is
    // cleared before the selection.
    if (data->experiment().gate()) {
        selection.gateName = CyConfig::data().intactName;
        data->clearGatingCache();
    }
    const cv::Mat events = data->selectEvents(selection);
    // A selection with no columns or no rows fails here instead of in the fit.
    if (events.cols == 0 || events.empty()) {
        qCritical() << "could not find corresponding antibodies for autogating";
        return failed(QStringLiteral("no events left to gate after cleaning"));
    }
    const cv::Mat sample = CyCv::equidistantSample(events, kSampleEvents);
    // The seed combines the run's seed with the FCS file name without its folder, so the same file
    // draws the same stream from any folder.
    const std::uint64_t seed =
        CyCv::streamSeed(config.seed, QFileInfo(data->experiment().fcsFileName()).fileName());
    // The initial mixture comes from the sample, but the fit below runs on all selected events.
    const std::shared_ptr<CyGmm> mixture = CyGmm::fromData(sample, dims, config.numInitialClusters, 2, seed);
    fitting->compute(set, mixture, events);
    CyGmmGroup result = fitting->gmm();
    if (config.adaptShares > 0 && !result.isEmpty())
        result = CyPriorAdaptation::adapt(result, sample, config.adaptShares);
    if (config.adaptComponents > 0 && !result.isEmpty()) {
        // The blast components follow the sample readily (a leukaemia's own phenotype); the
        // normal populations follow it ten times more reluctantly, so that they keep the normal
        // precursors a blast component would otherwise be drawn onto in a blast-free marrow.
        CyPriorAdaptation::CyComponentAdaptation adaptation;
        adaptation.iterations = config.adaptComponents;
        // Only the blast group moves at kBlastPriorShare; every other group is held at
        // kNormalPriorShare.
        adaptation.moving = {result.groupIndex(CyConfig::data().blastName)};
        adaptation.priorShare = kBlastPriorShare;
        adaptation.steadyPriorShare = kNormalPriorShare;
        result = CyPriorAdaptation::adaptComponents(result, sample, adaptation);
    }
    qInfo() << "autogating" << patient << "takes" << timer;
    if (result.isEmpty())
        return failed(QStringLiteral("the mixture could not be fitted to the sample"));
    // The blast check is repeated on the result, because the training check above does not
    // guarantee that the fitted group keeps a blast population.
    if (!holdsBlasts(result))
        return failed(QStringLiteral("the training models hold no blast population"));
    return CyAutoGateResult{result, QString()};
}

CyGmmGroup CyAutoGate::compute()
{
    // Done returns the stored group at once; Idle or Failed runs again with a new fitting.
    if (mState == Done)
        return mGmm;
    mFitting = createFitting();
    const CyAutoGateResult result = computeIntern(mFitting, mData, mTrainPath, mConfig);
    mGmm = result.group;
    mError = result.error;
    // An empty group is the only sign of failure, and mError keeps the reason.
    mState = mGmm.isEmpty() ? Failed : Done;
    if (mState == Failed)
        qWarning() << "Sorry, I could not AutoGate";
    return mGmm;
}

void CyAutoGate::computeThreaded()
{
    // A finished object answers a threaded request by re-emitting its group, without
    // finishedSignal.
    if (mState == Done) {
        Q_EMIT updateGmmSignal(mGmm);
        return;
    }
    // While a run is in progress a second start is ignored, and the first run's result wins.
    if (mState == Running)
        return;
    mState = Running;
    mFitting = createFitting();
    // The task gets copies of the pointers, the path and the config, so setters called during a
    // run do not affect it and the task touches no member.
    const std::shared_ptr<CyGmmFitting> fitting = mFitting;
    const std::shared_ptr<CyFcsData> data = mData;
    const QString trainPath = mTrainPath;
    const CyAutoGateConfig config = mConfig;
    mWatcher.setFuture(QtConcurrent::run(
        [fitting, data, trainPath, config]() { return computeIntern(fitting, data, trainPath, config); }));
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
    // A finished signal that arrives after waitForFinished has already stored the result is
    // ignored here, so the result is taken only once.
    if (mState != Running)
        return;
    // Without a valid future the run counts as a "canceled" failure, and no result is read.
    const CyAutoGateResult result = mWatcher.future().isValid()
                                        ? mWatcher.result()
                                        : CyAutoGateResult{CyGmmGroup(), QStringLiteral("canceled")};
    mGmm = result.group;
    mError = result.error;
    mState = mGmm.isEmpty() ? Failed : Done;
    if (mState == Failed)
        qCritical() << "AutoGating Error:"
                    << "Sorry, I could not AutoGate";
    else
        Q_EMIT updateGmmSignal(mGmm);
    // Emitted on failure too, with false; on success it follows updateGmmSignal.
    Q_EMIT finishedSignal(mState == Done);
}

} // namespace cyt
