/*
 * Opens the settings file at CyConfig's settings path in INI format.
 */
#include "config/CyDefaultSettings.h"

#include "config/CyConfig.h"

namespace cyt {

CyDefaultSettings::CyDefaultSettings() : QSettings(CyConfig::instance().settingsPath(), QSettings::IniFormat)
{
}

} // namespace cyt
