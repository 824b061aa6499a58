#pragma once

#include "CliSupport.h"

namespace gatrix {

// gatrix umap: its synopsis, summary and entry point.
Command umapCommand();

} // namespace gatrix
