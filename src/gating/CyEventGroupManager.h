#pragma once

namespace cyt {

// Groups of events with names and colours; filled in with the gating code.
class CyEventGroupManager
{
public:
    // Forgets every group, e.g. when the events they index change.
    void clear() {}
};

} // namespace cyt
