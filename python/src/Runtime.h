#pragma once

namespace gatrix::python {

// Makes the Qt application object and reads the settings once per process, before the library
// is first used: offscreen unless the caller chose a platform, in GATRIX_USER_DATA when set.
void ensureRuntime();

} // namespace gatrix::python
