#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix merge: its synopsis, summary and entry point.
Command mergeCommand();

} // namespace gatrix
