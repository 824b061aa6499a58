/*
 * Settings stored in the INI file at the configured settings path.
 */
#include "batch/CyDefaultSettings.h"

#include "batch/CyConfig.h"

namespace cyt {

CyDefaultSettings::CyDefaultSettings() : QSettings(CyConfig::instance().settingsPath(), QSettings::IniFormat)
{
}

} // namespace cyt
