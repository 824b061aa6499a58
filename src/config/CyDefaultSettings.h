#pragma once

#include <QSettings>

namespace cyt {

// The application's settings file (CyConfig::settingsPath()) in INI format.
class CyDefaultSettings : public QSettings
{
public:
    CyDefaultSettings();
};

} // namespace cyt
