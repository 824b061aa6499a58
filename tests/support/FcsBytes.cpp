/*
 * Assembles FCS-like byte images and stored zip archives for tests. An FcsBytes holds the version,
 * delimiter, ordered keywords and data. It also holds switches that choose where data offsets are
 * printed and shifts that move the printed offsets away from the real ones. build() lays out the
 * header, TEXT and data from these. floatFcs fills in the keywords for a list-mode float file,
 * storedZip packs named contents without compression, and writeFile puts either on disk.
 */
#include "support/FcsBytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace gxtest {

// Replaces the value of an existing key in place, so the keyword order stays as first set; new
// keys go to the end.
void FcsBytes::set(const std::string& key, const std::string& value)
{
    for (auto& entry : keywords)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    keywords.emplace_back(key, value);
}

// Removes only the first entry with the key; a missing key is ignored.
void FcsBytes::remove(const std::string& key)
{
    for (auto it = keywords.begin(); it != keywords.end(); ++it)
        if (it->first == key) {
            keywords.erase(it);
            return;
        }
}

namespace {

// Right-aligns the number in eight characters; a number longer than eight digits is cut to its
// first eight.
std::string field(std::uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%8llu", static_cast<unsigned long long>(value));
    return std::string(text).substr(0, 8);
}

std::string textSegment(const FcsBytes& fcs, const std::string& begin, const std::string& end)
{
    // The segment opens with the delimiter and every key and value is followed by one, so the last
    // character is the delimiter too.
    std::string text(1, fcs.delimiter);
    for (const auto& [key, value] : fcs.keywords)
        text += key + fcs.delimiter + value + fcs.delimiter;
    // An empty begin leaves the data offset keywords out.
    if (!begin.empty())
        text += std::string("$BEGINDATA") + fcs.delimiter + begin + fcs.delimiter + "$ENDDATA" + fcs.delimiter + end
                + fcs.delimiter;
    return text;
}

} // namespace

std::string FcsBytes::build() const
{
    // The header is 10 characters of version plus six 8-character fields, 58 bytes in all, so TEXT
    // starts right after it.
    const std::uint64_t textBegin = 58;
    const bool inText = (dataOffsetsInText || dataOffsetsInBoth) && !omitTextDataOffsets;
    // The TEXT length depends on the printed offsets; widen them to a fixed width.
    std::string text = textSegment(*this, inText ? "0000000000" : "", inText ? "0000000000" : "");
    // Offsets are byte positions in the file, and dataEnd is the last data byte. For example, a
    // 100-byte TEXT gives dataBegin 158, and 8 data bytes give dataEnd 165.
    const std::uint64_t dataBegin = textBegin + text.size();
    // With no data, begin and end are the same byte.
    const std::uint64_t dataEnd = data.empty() ? dataBegin : dataBegin + data.size() - 1;
    if (inText) {
        char begin[16], end[16];
        std::snprintf(begin, sizeof(begin), "%010llu",
                      static_cast<unsigned long long>(dataBegin + textBeginShift));
        std::snprintf(end, sizeof(end), "%010llu", static_cast<unsigned long long>(dataEnd + textEndShift));
        // The real offsets have the same ten-digit width as the zeros, so the rebuilt TEXT keeps
        // its length and dataBegin stays correct.
        text = textSegment(*this, begin, end);
    }
    std::string header = version;
    header.resize(10, ' ');
    header += field(textBegin) + field(textBegin + text.size() - 1);
    // When offsets are meant to live only in TEXT, the header data fields are zero; otherwise the
    // header carries them, shifted if asked.
    if (dataOffsetsInText)
        header += field(0) + field(0);
    else
        header += field(dataBegin + headerBeginShift) + field(dataEnd + headerEndShift);
    // The last two fields, the analysis segment offsets of the FCS header, are left zero.
    header += field(0) + field(0);
    return header + text + data;
}

std::string packFloats(const std::vector<float>& values, bool bigEndian)
{
    // Each float takes four bytes as laid out in memory, reversed when bigEndian is set.
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        unsigned char raw[4];
        std::memcpy(raw, &values[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<char>(bigEndian ? raw[3 - b] : raw[b]);
    }
    return bytes;
}

FcsBytes floatFcs(int columns, const std::vector<float>& values, bool bigEndian)
{
    FcsBytes fcs;
    fcs.set("$BYTEORD", bigEndian ? "4,3,2,1" : "1,2,3,4");
    fcs.set("$DATATYPE", "F");
    fcs.set("$MODE", "L");
    fcs.set("$NEXTDATA", "0");
    fcs.set("$PAR", std::to_string(columns));
    // Integer division: values that do not fill a whole row are packed into the data but not
    // counted in $TOT.
    fcs.set("$TOT", std::to_string(values.size() / static_cast<std::size_t>(columns)));
    for (int p = 1; p <= columns; ++p) {
        fcs.set("$P" + std::to_string(p) + "B", "32");
        fcs.set("$P" + std::to_string(p) + "E", "0,0");
        fcs.set("$P" + std::to_string(p) + "N", "P" + std::to_string(p));
        fcs.set("$P" + std::to_string(p) + "R", "262144");
    }
    fcs.data = packFloats(values, bigEndian);
    return fcs;
}

namespace {

std::uint32_t crc32(const std::string& bytes)
{
    // Bitwise CRC-32 over each byte, low bit first. 0u - (crc & 1u) is all ones when the low bit
    // is set, so the polynomial is XORed in without a branch.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the given number of lowest bytes of value, low byte first, as zip fields expect.
void put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string zip;
    std::string central;
    for (const auto& [name, content] : entries) {
        // Each local header's offset is recorded for its central directory entry.
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = crc32(content);
        const auto size = static_cast<std::uint32_t>(content.size());
        zip += "PK\x03\x04";
        put(zip, 10, 2); // version needed
        put(zip, 0, 2);  // flags
        put(zip, 0, 2);  // stored
        put(zip, 0, 4);  // time and date
        put(zip, crc, 4);
        // Compressed and uncompressed sizes are equal because nothing is compressed.
        put(zip, size, 4);
        put(zip, size, 4);
        put(zip, static_cast<std::uint32_t>(name.size()), 2);
        put(zip, 0, 2);
        zip += name + content;

        // The central directory entry repeats the CRC, sizes and name and points back at the local
        // header.
        central += "PK\x01\x02";
        put(central, 20, 2);
        put(central, 10, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 4);
        put(central, crc, 4);
        put(central, size, 4);
        put(central, size, 4);
        put(central, static_cast<std::uint32_t>(name.size()), 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 4);
        put(central, offset, 4);
        central += name;
    }
    // The central directory follows all entries, and the end record gives its entry count, size
    // and start offset.
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    zip += "PK\x05\x06";
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, static_cast<std::uint32_t>(entries.size()), 2);
    put(zip, static_cast<std::uint32_t>(entries.size()), 2);
    put(zip, static_cast<std::uint32_t>(central.size()), 4);
    put(zip, centralOffset, 4);
    put(zip, 0, 2);
    return zip;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    // Opens in binary mode and truncates, so the bytes go out unchanged and any older content is
    // dropped.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state turns false if opening or writing failed.
    return static_cast<bool>(out);
}

} // namespace gxtest
