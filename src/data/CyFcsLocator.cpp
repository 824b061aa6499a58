/*
 * Locates the start of an FCS data set in a stream. locate takes one of two routes: at offset 0
 * with a ZIP signature it walks stored entries through findInZip, wantedEntry and versionAt;
 * otherwise it reads line by line from the current position for a line beginning with a known
 * version tag. On success the stream's flags are cleared and it rests on the tag's first byte.
 */
#include "data/CyFcsLocator.h"

#include "data/CyStoredZip.h"

#include <algorithm>
#include <cctype>

namespace cyt {

namespace {

std::string lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

CyFcsLocator::Version CyFcsLocator::versionAt(std::istream& stream)
{
    char start[6] = {};
    stream.read(start, sizeof(start));
    if (stream.gcount() != sizeof(start))
        return Undetermined;
    const std::string text(start, sizeof(start));
    if (text == "FCS2.0")
        return Fcs20;
    if (text == "FCS3.0" || text == "FCS3.1")
        return Fcs30;
    return Undetermined;
}

bool CyFcsLocator::wantedEntry(const std::string& name, const std::string& internalName)
{
    if (!internalName.empty()) {
        // Only '/' separates folders, so "run/a.fcs" matches "a.fcs", while "run\a.fcs" does not.
        const std::size_t slash = name.find_last_of('/');
        return name == internalName || (slash != std::string::npos && name.substr(slash + 1) == internalName);
    }
    const std::string lowered = lower(name);
    // Any "fcs" in the lowered name counts, such as "FCS_export/x.bin".
    return lowered.find("fcs") != std::string::npos || endsWith(lowered, ".lmd");
}

// Stored entries of a ZIP container are the data set itself: its HEADER starts where the
// entry's data does.
bool CyFcsLocator::findInZip(std::istream& stream, Version& version, const std::string& internalName)
{
    for (const CyStoredZip::Entry& entry : CyStoredZip::entries(stream)) {
        // Entries come in container order; compressed ones are skipped because their bytes cannot
        // be read in place.
        if (!entry.stored || !wantedEntry(entry.name, internalName))
            continue;
        // Clearing first lets seekg work after an earlier read hit the end.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
        version = versionAt(stream);
        if (version != Undetermined) {
            stream.clear();
            // Seeking back undoes the six bytes versionAt consumed.
            stream.seekg(static_cast<std::streamoff>(entry.dataOffset));
            return true;
        }
    }
    return false;
}

bool CyFcsLocator::locate(std::istream& stream, Version& version, const std::string& internalName)
{
    version = Undetermined;
    const std::istream::pos_type start = stream.tellg();
    if (start == std::istream::pos_type(0) && CyStoredZip::isZip(stream))
        return findInZip(stream, version, internalName);
    stream.clear();
    // isZip may have moved the stream or set flags before the line scan.
    stream.seekg(start);

    // A data set begins at the start of a line: the file's first, or a later one in
    // list-mode files that carry several.
    std::string line;
    std::istream::pos_type lineStart = stream.tellg();
    while (std::getline(stream, line)) {
        if (line.compare(0, 6, "FCS2.0") == 0)
            version = Fcs20;
        else if (line.compare(0, 6, "FCS3.0") == 0 || line.compare(0, 6, "FCS3.1") == 0)
            version = Fcs30;
        if (version != Undetermined) {
            stream.clear();
            // The stream returns to where the matching line began.
            stream.seekg(lineStart);
            return true;
        }
        lineStart = stream.tellg();
    }
    // Flags are cleared but the position is left at the end.
    stream.clear();
    return false;
}

} // namespace cyt
