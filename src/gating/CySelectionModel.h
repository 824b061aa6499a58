#pragma once

namespace cyt {

// The events a user selected; filled in with the gating code.
class CySelectionModel
{
};

} // namespace cyt
