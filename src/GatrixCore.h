#pragma once

// Umbrella header: every public header of the library.
#include "fcs/FCSTools.h"

#include "batch/CyJumpStart.h"
