#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gxtest {

// Builds the bytes of a small FCS data set for tests: HEADER, TEXT and DATA, with the
// offsets filled in. Keywords are written in the order given.
struct FcsBytes
{
    std::string version = "FCS3.0";
    char delimiter = '/';
    std::vector<std::pair<std::string, std::string>> keywords;
    std::string data;
    // Write zeros into the HEADER data offsets and put them into $BEGINDATA/$ENDDATA.
    bool dataOffsetsInText = false;
    // Leave $BEGINDATA/$ENDDATA out even when the HEADER offsets are zero.
    bool omitTextDataOffsets = false;
    // Write the data offsets into HEADER and into $BEGINDATA/$ENDDATA both.
    bool dataOffsetsInBoth = false;
    // Added to the true data offsets where they are written, to build files whose HEADER and
    // TEXT disagree.
    long long headerBeginShift = 0;
    long long headerEndShift = 0;
    long long textBeginShift = 0;
    long long textEndShift = 0;

    void set(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    std::string build() const;
};

// A float list-mode data set of `columns` parameters with the given values (row-major).
FcsBytes floatFcs(int columns, const std::vector<float>& values, bool bigEndian);

// Raw bytes of 32-bit floats, little- or big-endian.
std::string packFloats(const std::vector<float>& values, bool bigEndian);

// A ZIP container whose entries are stored uncompressed, as Kaluza writes its analyses.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries);

// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

} // namespace gxtest
