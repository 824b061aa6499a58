#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace gatrix {

// Writes a ZIP container whose entries are stored uncompressed, laid out the way Kaluza writes
// its analysis files: readers find the documents by scanning the raw bytes, so the headers
// carry exactly the version fields Kaluza uses (made by 3.0 on MS-DOS, needed 1.0).
class StoredZipWriter
{
public:
    void addEntry(const QString& name, const QByteArray& bytes, const QDateTime& modified);
    QByteArray bytes() const;

    static std::uint32_t crc32(const QByteArray& bytes);

private:
    struct Entry
    {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint16_t time = 0;
        std::uint16_t date = 0;
        std::uint32_t offset = 0;
    };

    std::vector<Entry> mEntries;
    QByteArray mData;
};

} // namespace gatrix
