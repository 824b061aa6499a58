#pragma once

#include "GatrixExport.h"

#include <istream>
#include <string>

namespace cyt {

// Finds the HEADER of an FCS data set in a file: at the start of the file or of a later line
// (list-mode files that begin with an FCS 2.0 data set), or in a stored entry of a ZIP
// container, the one named internalName when given. Standard library only, so that it can be
// fuzzed on its own.
class GATRIX_EXPORT CyFcsLocator
{
public:
    enum Version { Fcs20 = 0, Fcs30 = 1, Undetermined = 2 };

    // Leaves the stream at the HEADER's first byte and reports the version; false when none.
    static bool locate(std::istream& stream, Version& version, const std::string& internalName);

private:
    static Version versionAt(std::istream& stream);
    static bool wantedEntry(const std::string& name, const std::string& internalName);
    static bool findInZip(std::istream& stream, Version& version, const std::string& internalName);
};

} // namespace cyt
