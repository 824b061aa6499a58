#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix report: its synopsis, summary and entry point.
Command reportCommand();

} // namespace gatrix
