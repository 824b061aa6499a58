#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix run: its synopsis, summary and entry point.
Command runCommand();

} // namespace gatrix
