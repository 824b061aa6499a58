#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix info: its synopsis, summary and entry point.
Command infoCommand();

} // namespace gatrix
