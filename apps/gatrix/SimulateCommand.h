#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix simulate: its synopsis, summary and entry point.
Command simulateCommand();

} // namespace gatrix
