#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix train: its synopsis, summary and entry point.
Command trainCommand();

} // namespace gatrix
