#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix autogate: its synopsis, summary and entry point.
Command autogateCommand();

} // namespace gatrix
