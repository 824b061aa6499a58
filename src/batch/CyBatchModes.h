#pragma once

#include "config/CyBasicConfig.h"

#include <memory>

namespace cyt {

class CyBatchInfo;
class CyFcsLoader;

// One batch mode: how its samples are loaded and what is done to each of them on a worker thread.
struct CyBatchMode
{
    CyBasicConfig::Mode mode;
    // Only the file is needed, not its processed events.
    bool raw;
    // Keeps the loader for a report (spillover statistics never make one).
    bool reportable;
    void (*run)(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader);
};

// The table entry of a mode, or null for a mode the runner does not know.
const CyBatchMode* findBatchMode(CyBasicConfig::Mode mode);

} // namespace cyt
