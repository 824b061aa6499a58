/*
 * Declares a QObject that owns a shared loader chosen from the path, plus a future and its
 * watcher. loadThreaded starts the parse, xmlLoaded publishes it, and the accessors forward to the
 * loader, giving empty values when the path had no reader.
 */
#pragma once

#include "GatrixExport.h"

#include "import/CyXmlLoader.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <vector>

namespace cyt {

// Reads a template on the global thread pool and hands the experiments back on its own thread.
class GATRIX_EXPORT CyXmlLoaderT : public QObject
{
    Q_OBJECT

public:
    // LoadedEmpty means parsing ended with no experiments; isLoaded is true only for Loaded.
    enum State { NotTried = 0, Loading = 1, Loaded = 2, LoadedEmpty = 3 };

    explicit CyXmlLoaderT(const QString& path);
    ~CyXmlLoaderT() override;

    void loadThreaded();
    void waitForFinished();

    std::vector<CyExperiment> experiments() const;
    QString filePath() const;
    bool isLoaded() const { return mState == Loaded; }
    bool triedLoading() const { return mState != NotTried; }
    std::shared_ptr<CyXmlLoader> loader() const { return mLoader; }

Q_SIGNALS:
    void xmlLoadedSignal(bool loaded);

public Q_SLOTS:
    void xmlLoaded();

private:
    QFutureWatcher<std::vector<CyExperiment>> mWatcher;
    QFuture<std::vector<CyExperiment>> mFuture;
    int mState = NotTried;
    std::shared_ptr<CyXmlLoader> mLoader;
};

} // namespace cyt
