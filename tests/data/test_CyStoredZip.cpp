#include "data/CyStoredZip.h"

#include "support/FcsBytes.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace cyt;

namespace {

void putSize(std::string& zip, std::size_t header, std::uint32_t size)
{
    for (const std::size_t field : {header + 18, header + 22})
        for (int i = 0; i < 4; ++i)
            zip[field + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

} // namespace

// Readers allocate what an entry claims: a claim beyond the container's end must never come out.
TEST(CyStoredZip, StopsAtSizesBeyondTheContainer)
{
    const std::string first = "<?xml version=\"1.0\"?><Analysis/>";
    const std::string whole = gxtest::storedZip({{"a.xml", first}, {"b.fcs", std::string(100, 'x')}});
    const std::size_t second = 30 + 5 + first.size();
    // From the second entry's data to the end of the container (its central directory included).
    const auto rest = static_cast<std::uint32_t>(whole.size() - (second + 30 + 5));
    struct Case
    {
        const char* what;
        std::size_t header;
        std::uint32_t size;
        std::size_t entries;
    };
    const Case cases[] = {
        {"as written", 0, std::uint32_t(first.size()), 2},
        {"first claims 2 GB", 0, 0x80000000u, 0},
        {"first claims 4 GB - 2", 0, 0xFFFFFFFEu, 0},
        {"second claims one byte past the end", second, rest + 1, 1},
        {"second claims exactly the rest", second, rest, 2},
    };
    // An entry whose sizes follow its data ends the walk, but its claim is still checked.
    std::string described = whole;
    described[6] = '\x08';
    putSize(described, 0, 0x80000000u);
    std::istringstream describedStream(described);
    EXPECT_TRUE(CyStoredZip::entries(describedStream).empty());
    putSize(described, 0, 0);
    std::istringstream zeroStream(described);
    EXPECT_EQ(CyStoredZip::entries(zeroStream).size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = whole;
        putSize(zip, c.header, c.size);
        std::istringstream stream(zip);
        const std::vector<CyStoredZip::Entry> entries = CyStoredZip::entries(stream);
        EXPECT_EQ(entries.size(), c.entries);
        for (const CyStoredZip::Entry& entry : entries)
            EXPECT_LE(entry.dataOffset + entry.size, zip.size()) << entry.name;
    }
}
