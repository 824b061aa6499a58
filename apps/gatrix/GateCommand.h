#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix gate: its synopsis, summary and entry point.
Command gateCommand();

} // namespace gatrix
