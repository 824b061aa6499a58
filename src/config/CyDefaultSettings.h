#pragma once

#include "GatrixExport.h"

#include <QSettings>

namespace cyt {

// The application's settings file (CyConfig::settingsPath()) in INI format.
class GATRIX_EXPORT CyDefaultSettings : public QSettings
{
public:
    CyDefaultSettings();
};

} // namespace cyt
