#pragma once

#include "GatrixExport.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace cyt {

// The local entries of a ZIP container, read from their headers without unpacking anything.
// Analysis containers store their FCS data and documents uncompressed, so a stored entry's
// bytes are the file itself.
class GATRIX_EXPORT CyStoredZip
{
public:
    struct Entry
    {
        std::string name;
        bool stored = false;
        std::uint64_t dataOffset = 0;
        std::uint64_t size = 0;
    };

    // True when the stream (from its start) holds a ZIP local entry.
    static bool isZip(std::istream& stream);
    // Entries in file order; the walk stops at the first entry whose size cannot be known, and
    // before one whose claimed size runs past the end of the stream.
    static std::vector<Entry> entries(std::istream& stream);
};

} // namespace cyt
