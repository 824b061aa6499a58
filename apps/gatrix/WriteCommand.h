#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix write: its synopsis, summary and entry point.
Command writeCommand();

} // namespace gatrix
