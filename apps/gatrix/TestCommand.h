#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix test: its synopsis, summary and entry point.
Command testCommand();

} // namespace gatrix
