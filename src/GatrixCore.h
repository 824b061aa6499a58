#pragma once

// Umbrella header: every public header of the library.
#include "fcs/FCSTools.h"

#include "batch/CyJumpStart.h"
#include "batch/CyGenericSettings.h"
#include "batch/CyAppSettings.h"
#include "batch/CyAllPlotSettings.h"
#include "batch/CyDataSettings.h"
#include "batch/CyDefaultSettings.h"
#include "batch/CyConfig.h"

#include "services/CyCv.h"
#include "services/CyStringLookup.h"
#include "services/CyStrings.h"
#include "services/CyTimer.h"
#include "services/CyUtils.h"
