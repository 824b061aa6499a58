/*
 * Walks the local entry headers of a ZIP stream from offset 0, one after another, without reading
 * a central directory. Each 30-byte header gives the flags, compression method, compressed size
 * and the name and extra-field lengths in little-endian order. An entry's data starts right after
 * its name and extra field, and the next header starts right after the data. isZip clears the
 * stream's error state and rewinds to the start afterwards, so callers can go on reading from
 * offset 0.
 */
#include "data/CyStoredZip.h"

#include <array>
#include <cstring>

namespace cyt {

namespace {

constexpr char kLocalEntry[] = "PK\x03\x04";

// Assembles count bytes, least significant first; e.g. the bytes 0x1E 0x00 with count 2 give 30.
std::uint32_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

bool CyStoredZip::isZip(std::istream& stream)
{
    stream.clear();
    stream.seekg(0);
    char signature[4] = {};
    stream.read(signature, sizeof(signature));
    // Fewer than four readable bytes, as in an empty stream, mean the stream is not a ZIP.
    const bool zip = stream.gcount() == 4 && std::memcmp(signature, kLocalEntry, 4) == 0;
    stream.clear();
    stream.seekg(0);
    return zip;
}

std::vector<CyStoredZip::Entry> CyStoredZip::entries(std::istream& stream)
{
    std::vector<Entry> result;
    // Claimed sizes are checked against the container: a few bytes must not claim gigabytes.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    // tellg gives -1 on failure; that case and an empty stream both make length 0, so no entry can
    // pass the bounds check below.
    const std::uint64_t length = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::uint64_t position = 0;
    while (true) {
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(position));
        std::array<unsigned char, 30> local{};
        stream.read(reinterpret_cast<char*>(local.data()), local.size());
        // The walk ends at the end of the stream or at the first header that does not start with
        // the local entry signature.
        if (stream.gcount() != static_cast<std::streamsize>(local.size()) ||
            std::memcmp(local.data(), kLocalEntry, 4) != 0)
            break;
        const std::uint32_t flags = littleEndian(&local[6], 2);
        const std::uint32_t method = littleEndian(&local[8], 2);
        const std::uint32_t compressedSize = littleEndian(&local[18], 4);
        const std::uint32_t nameLength = littleEndian(&local[26], 2);
        const std::uint32_t extraLength = littleEndian(&local[28], 2);
        Entry entry;
        entry.name.resize(nameLength);
        stream.read(entry.name.data(), nameLength);
        if (stream.gcount() != static_cast<std::streamsize>(nameLength))
            break;
        // Method 0 means the bytes are kept uncompressed; entries with other methods are listed
        // too, with stored set to false.
        entry.stored = method == 0;
        // E.g. an entry at offset 0 with a 9-byte name and no extra field has its data at 39.
        entry.dataOffset = position + 30 + nameLength + extraLength;
        entry.size = compressedSize;
        // Also for entries whose size follows their data: readers still take the claim.
        if (entry.dataOffset > length || entry.size > length - entry.dataOffset)
            break;
        result.push_back(entry);
        // Sizes kept in a trailing descriptor (or ZIP64) cannot be skipped reliably.
        if ((flags & 0x08) != 0 || compressedSize == 0xFFFFFFFFu)
            break;
        position = entry.dataOffset + compressedSize;
    }
    stream.clear();
    return result;
}

} // namespace cyt
