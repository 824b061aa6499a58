#pragma once

#include "GatrixExport.h"

#include "config/CyAllPlotSettings.h"
#include "config/CyAppSettings.h"
#include "config/CyDataSettings.h"

#include <QSettings>
#include <QString>

namespace cyt {

// Process-wide settings: three groups loaded from one INI file, seeded from the
// built-in defaults on the first start. Written on the main thread only; workers
// read them without locks once init() has run.
class GATRIX_EXPORT CyConfig
{
public:
    static CyConfig& instance();

    static CyAppSettings& app();
    static CyAllPlotSettings& plot();
    static CyDataSettings& data();

    // Loads the settings file and sets up logging; true only on the first start.
    bool init();
    // Loads the three groups from settings and keeps them as the reference for save.
    bool load(QSettings& settings);
    // Writes the keys changed since the last load, or every key with force.
    void save(QSettings& settings, bool force) const;
    // Takes over every setting of another INI file into the settings file.
    static void importSettings(const QString& path);

    // The override when set, else the portable file beside the executable when it
    // exists, else "settings.ini" in the user data folder.
    QString settingsPath() const;
    bool isPortable() const;
    // Points the settings file elsewhere (command line, tests); empty restores the search.
    void setSettingsPath(const QString& path);

    CyConfig(const CyConfig&) = delete;
    CyConfig& operator=(const CyConfig&) = delete;

private:
    CyConfig();

    bool applyDefault();
    void copySettings(const QSettings& from, QSettings& to) const;
    QString getDefaultSettingsFile() const;

    QString mSettingsPath;
    CyAppSettings mApp;
    CyAllPlotSettings mPlot;
    CyDataSettings mData;
    CyAppSettings mAppReference;
    CyAllPlotSettings mPlotReference;
    CyDataSettings mDataReference;
};

} // namespace cyt
