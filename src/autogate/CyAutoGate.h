#pragma once

#include "GatrixExport.h"

#include "models/CyGmmFitting.h"
#include "models/CyGmmGroup.h"
#include "services/CyCv.h"

#include <QFutureWatcher>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace cyt {

class CyFcsData;

struct CyAutoGateConfig
{
    int numInitialClusters = 6;
    int topN = 6;
    int covType = 2;
    bool removeInconsistent = false;
    // Empty: the dimensions of the training set.
    QStringList dimensions;
    // Steps of re-estimating the populations' shares on the sample (0: the merged training
    // shares as they are).
    int adaptShares = 0;
    // Steps of fitting every component (mean, covariance and weight) of the merged model to the
    // sample, drawn back towards the merged model (0: the merged model as it is).
    int adaptComponents = 0;
    // The run's seed; each sample draws from the stream of this seed and its file name.
    std::uint64_t seed = CyCv::defaultSeed;
};

// What one automatic gating produced: the merged model group, or why there is none.
struct CyAutoGateResult
{
    CyGmmGroup group;
    QString error;
};

// Gates a new sample automatically against a folder of training models, synchronously or on
// the global thread pool.
class GATRIX_EXPORT CyAutoGate : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, Running = 1, Done = 2, Failed = 3 };

    CyAutoGate(const std::shared_ptr<CyFcsData>& data, const QString& trainPath = QString());
    ~CyAutoGate() override;

    void setNumInitialClusters(int count) { mConfig.numInitialClusters = count; }
    void setTopN(int topN) { mConfig.topN = topN; }
    void setCovType(int type) { mConfig.covType = type; }
    void setRemoveInconsistent(bool remove) { mConfig.removeInconsistent = remove; }
    void setDimensions(const QStringList& dimensions) { mConfig.dimensions = dimensions; }
    void setSeed(std::uint64_t seed) { mConfig.seed = seed; }
    void setAdaptShares(int steps) { mConfig.adaptShares = steps; }
    void setAdaptComponents(int steps) { mConfig.adaptComponents = steps; }

    CyGmmGroup compute();
    void computeThreaded();
    void waitForFinished();

    CyGmmGroup gmm() const { return mGmm; }
    std::shared_ptr<CyGmmFitting> gmmFitting() const { return mFitting; }
    State state() const { return mState; }
    // Why the last gating failed, for people and result lines; empty after a success.
    QString errorString() const { return mError; }
    const CyAutoGateConfig& config() const { return mConfig; }
    QString trainPath() const { return mTrainPath; }

Q_SIGNALS:
    void finishedSignal(bool success);
    void updateGmmSignal(const cyt::CyGmmGroup& group);

public Q_SLOTS:
    void gmmComputed();

protected:
    std::shared_ptr<CyGmmFitting> createFitting();
    static CyAutoGateResult computeIntern(const std::shared_ptr<CyGmmFitting>& fitting,
                                          const std::shared_ptr<CyFcsData>& data, const QString& trainPath,
                                          const CyAutoGateConfig& config);

private:
    QFutureWatcher<CyAutoGateResult> mWatcher;
    CyGmmGroup mGmm;
    QString mError;
    CyAutoGateConfig mConfig;
    State mState = Idle;
    std::shared_ptr<CyFcsData> mData;
    QString mTrainPath;
    std::shared_ptr<CyGmmFitting> mFitting;
};

} // namespace cyt
