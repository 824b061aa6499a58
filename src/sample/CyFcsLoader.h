#pragma once

#include "GatrixExport.h"

#include "data/CyExperiment.h"
#include "sample/CyFcsData.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <istream>
#include <memory>

namespace cyt {

// Loads one sample into a CyFcsData, synchronously or on the global thread pool. Finds
// the FCS data set in plain files, in files that start with an FCS 2.0 data set, and in
// ZIP containers that store their entries uncompressed.
class GATRIX_EXPORT CyFcsLoader : public QObject
{
    Q_OBJECT

public:
    enum LoadState { NotTried = 0, Loading = 1, Loaded = 2, Failed = 3 };
    enum FcsVersion { Fcs20 = 0, Fcs30 = 1, Undetermined = 2 };

    explicit CyFcsLoader(const QString& path);
    explicit CyFcsLoader(const CyExperiment& experiment);
    ~CyFcsLoader() override;

    bool load();
    // False only when the file does not exist.
    bool loadThreaded();
    void waitForFinished();

    std::shared_ptr<CyFcsData> data() const { return mData; }
    CyExperiment experiment() const { return mExperiment; }
    LoadState loadState() const { return mLoadState; }
    bool triedLoading() const { return mLoadState != NotTried; }
    void setLoadGmm(bool load) { mLoadGmm = load; }

    bool exportGatingResults(const QString& path, const QString& target);
    bool exportAutoGatingResults(const QString& path, const QString& target);

    // Positions the stream at the HEADER of the wanted data set; version tells which.
    static bool proceedToFcsHeader(std::istream& stream, FcsVersion& version, const QString& internalName);

Q_SIGNALS:
    void dataLoadedSignal(bool loaded);

public Q_SLOTS:
    void dataLoaded();

protected:
    static bool isValid(const QString& path);
    static std::shared_ptr<CyFcsData> parse(const QString& path, CyExperiment& experiment, bool loadGmm);
    static std::shared_ptr<CyFcsData> parseSingle(const QString& path, CyExperiment& experiment, bool loadGmm,
                                                  const QString& internalName);

private:
    CyExperiment mExperiment;
    std::shared_ptr<CyFcsData> mData;
    QString mFilePath;
    LoadState mLoadState = NotTried;
    bool mLoadGmm;
    QFutureWatcher<std::shared_ptr<CyFcsData>> mWatcher;
};

} // namespace cyt
