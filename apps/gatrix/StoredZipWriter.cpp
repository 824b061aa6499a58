/*
 * Builds a ZIP archive in memory whose entries are kept uncompressed. addEntry appends each
 * entry's local header, name and raw bytes to mData and remembers the header's offset, CRC, size
 * and timestamp in mEntries. bytes() appends the central directory and end record to a copy of
 * mData, so it may be called at any time and entries may still be added afterwards.
 */
#include "StoredZipWriter.h"

#include <array>

namespace gatrix {

namespace {

// Little-endian and keeps only the low 16 bits of value.
void put16(QByteArray& out, std::uint32_t value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x12345678 is written as the bytes 78 56 34 12.
void put32(QByteArray& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::uint32_t kVersionMadeBy = 30; // 3.0, MS-DOS
constexpr std::uint32_t kVersionNeeded = 10; // 1.0: stored entries
constexpr std::uint32_t kArchiveAttribute = 0x20;

} // namespace

std::uint32_t StoredZipWriter::crc32(const QByteArray& bytes)
{
    // Built once on the first call and shared by every later one.
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void StoredZipWriter::addEntry(const QString& name, const QByteArray& bytes, const QDateTime& modified)
{
    Entry entry;
    entry.name = name.toUtf8();
    entry.crc = crc32(bytes);
    entry.size = static_cast<std::uint32_t>(bytes.size());
    const QDate day = modified.date();
    const QTime time = modified.time();
    // DOS time stores seconds in two-second steps: 10:20:31 packs second field 15 and reads back
    // as 10:20:30.
    entry.time = static_cast<std::uint16_t>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    // The year counts from 1980 in the top seven bits, above four bits of month and five of day.
    entry.date = static_cast<std::uint16_t>(((day.year() - 1980) << 9) | (day.month() << 5) | day.day());
    // The offset is taken before the header is appended, so the central directory points at the
    // header's first byte.
    entry.offset = static_cast<std::uint32_t>(mData.size());

    put32(mData, 0x04034B50);
    put16(mData, kVersionNeeded);
    put16(mData, 0); // flags
    put16(mData, 0); // stored
    put16(mData, entry.time);
    put16(mData, entry.date);
    put32(mData, entry.crc);
    // The entry is stored, so its compressed and uncompressed sizes are both the byte count.
    put32(mData, entry.size);
    put32(mData, entry.size);
    put16(mData, static_cast<std::uint32_t>(entry.name.size()));
    put16(mData, 0); // extra field
    mData.append(entry.name);
    mData.append(bytes);
    mEntries.push_back(entry);
}

QByteArray StoredZipWriter::bytes() const
{
    QByteArray out = mData;
    const std::uint32_t directoryStart = static_cast<std::uint32_t>(out.size());
    for (const Entry& entry : mEntries) {
        put32(out, 0x02014B50);
        put16(out, kVersionMadeBy);
        put16(out, kVersionNeeded);
        put16(out, 0);
        put16(out, 0);
        put16(out, entry.time);
        put16(out, entry.date);
        put32(out, entry.crc);
        put32(out, entry.size);
        put32(out, entry.size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0); // extra field
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        put32(out, kArchiveAttribute);
        put32(out, entry.offset);
        out.append(entry.name);
    }
    const std::uint32_t directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // The entry count appears twice, for this disk and for the whole archive, since the archive
    // has one disk.
    put16(out, static_cast<std::uint32_t>(mEntries.size()));
    put16(out, static_cast<std::uint32_t>(mEntries.size()));
    put32(out, directorySize);
    put32(out, directoryStart);
    put16(out, 0);
    return out;
}

} // namespace gatrix
