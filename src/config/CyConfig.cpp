/*
 * Holds the process-wide settings singleton and moves its values between INI files. load runs
 * applyDefault first, which copies the bundled profiles and, on the first start only, fills the
 * settings file from the built-in defaults. Each of the three groups is then loaded and copied as
 * the reference that save compares against, so that only changed keys are written. importSettings
 * loads another file and then force-saves every key into the regular settings file.
 */
#include "config/CyConfig.h"

#include "config/CyDefaultSettings.h"
#include "config/CyFiles.h"
#include "config/CyLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>


namespace cyt {

namespace {

const QString& settingsFileName()
{
    static const QString name = QStringLiteral("settings.ini");
    return name;
}

QString portableSettingsPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(settingsFileName());
}

} // namespace

CyConfig::CyConfig() = default;

CyConfig& CyConfig::instance()
{
    // A function-local static is built on the first call, and C++11 makes that initialisation
    // thread-safe.
    static CyConfig config;
    return config;
}

CyAppSettings& CyConfig::app()
{
    return instance().mApp;
}

CyAllPlotSettings& CyConfig::plot()
{
    return instance().mPlot;
}

CyDataSettings& CyConfig::data()
{
    return instance().mData;
}

bool CyConfig::init()
{
    const QString path = settingsPath();
    CyDefaultSettings settings;
    const bool firstStart = load(settings);

    if (isPortable())
        qInfoClean() << "settings loaded from [portable]: " << path;
    else
        qInfoClean() << "Settings loaded from: " << path;

    CyUtils::initializeDebug();
    return firstStart;
}

bool CyConfig::load(QSettings& settings)
{
    const bool firstStart = applyDefault();
    // applyDefault wrote the file through a handle of its own.
    settings.sync();

    mApp.load(settings);
    // save compares against this copy, so only keys changed after this load are written unless
    // force is set.
    mAppReference = mApp;
    // The thread-count setting takes effect on every load, including an import.
    QThreadPool::globalInstance()->setMaxThreadCount(mApp.numThreads);

    mPlot.load(settings);
    mPlotReference = mPlot;

    mData.load(settings);
    mDataReference = mData;
    return firstStart;
}

void CyConfig::save(QSettings& settings, bool force) const
{
    mApp.save(settings, mAppReference, force);
    mPlot.save(settings, mPlotReference, force);
    mData.save(settings, mDataReference, force);
}

void CyConfig::importSettings(const QString& path)
{
    // QSettings would read a missing file as empty and the forced save below would
    // then overwrite the settings file with whatever is in memory.
    if (!QFileInfo(path).isFile()) {
        qWarning() << "I cannot import settings from a missing file:" << path;
        return;
    }

    CyConfig& config = instance();
    QSettings imported(path, QSettings::IniFormat);
    // Loading resets the references to the imported values, so a non-forced save would write
    // nothing; the force below writes them all.
    config.load(imported);

    CyDefaultSettings settings;
    config.save(settings, true);
}

QString CyConfig::settingsPath() const
{
    if (!mSettingsPath.isEmpty())
        return mSettingsPath;

    const QString portable = portableSettingsPath();
    // The portable file wins only when it already exists; this method never creates it.
    if (QFileInfo::exists(portable))
        return portable;
    return QDir(CyUtils::getAppDataPath()).absoluteFilePath(settingsFileName());
}

bool CyConfig::isPortable() const
{
    return settingsPath() == portableSettingsPath();
}

void CyConfig::setSettingsPath(const QString& path)
{
    mSettingsPath = path;
}

bool CyConfig::applyDefault()
{
    const QDir applicationFolder(QCoreApplication::applicationDirPath());
    // Profiles are copied on every load, not only on the first start.
    CyUtils::copyFolder(applicationFolder.filePath(QStringLiteral("profiles")),
                        QDir(CyUtils::getAppDataPath()).filePath(QStringLiteral("profiles")));

    CyDefaultSettings settings;
    // A missing firstTime key counts as true, so a new settings file gets the defaults.
    if (!settings.value("firstTime", true).toBool())
        return false;

    const QSettings defaults(getDefaultSettingsFile(), QSettings::IniFormat);
    // Every key of the built-in defaults overwrites the settings file before firstTime is cleared.
    copySettings(defaults, settings);
    settings.setValue("firstTime", false);

    const QDir samples(applicationFolder.filePath(QStringLiteral("samples")));
    // Since addRecentFile puts the newest entry first, FacsDiva.xml ends up ahead of
    // Kaluza.analysis.
    mApp.addRecentFile(samples.absoluteFilePath(QStringLiteral("Kaluza.analysis")));
    mApp.addRecentFile(samples.absoluteFilePath(QStringLiteral("FacsDiva.xml")));

    save(settings, false);
    settings.sync();
    return true;
}

void CyConfig::copySettings(const QSettings& from, QSettings& to) const
{
    const QStringList keys = from.allKeys();
    for (const QString& key : keys)
        to.setValue(key, from.value(key));
}

QString CyConfig::getDefaultSettingsFile() const
{
    return QStringLiteral(":/Gatrix/data/default.ini");
}

} // namespace cyt
