// Writes a few small valid FCS data sets, one per file, as the fuzzer's seed corpus.
// Each file starts with the fuzzer's control byte (0: lenient, offset 0).
#include "support/FcsBytes.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using gxtest::FcsBytes;

namespace {

// Builds a list-mode integer data set of two events ($TOT 2), with one parameter per entry in
// bits. Each parameter gets range 1024 and the name FL1, FL2 and so on. The caller supplies the
// DATA bytes, so {16, 16} needs 2 events × 2 parameters × 2 bytes = 8 bytes.
FcsBytes integerFcs(const std::vector<int>& bits, const std::string& byteOrder, const std::string& data)
{
    FcsBytes fcs;
    fcs.set("$BYTEORD", byteOrder);
    fcs.set("$DATATYPE", "I");
    fcs.set("$MODE", "L");
    fcs.set("$NEXTDATA", "0");
    fcs.set("$PAR", std::to_string(bits.size()));
    fcs.set("$TOT", "2");
    // Parameter keywords are numbered from 1, so bits[p - 1] belongs to $PpB.
    for (std::size_t p = 1; p <= bits.size(); ++p) {
        fcs.set("$P" + std::to_string(p) + "B", std::to_string(bits[p - 1]));
        fcs.set("$P" + std::to_string(p) + "R", "1024");
        fcs.set("$P" + std::to_string(p) + "N", "FL" + std::to_string(p));
    }
    fcs.data = data;
    return fcs;
}

// Prefixes the bytes with the fuzzer's control byte. Returns false if the file could not be opened
// or written.
bool write(const std::string& folder, const std::string& name, char control, const std::string& bytes)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(control);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, and a failed write exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Combining results with &= still writes every later file after one fails.
    bool ok = true;

    ok &= write(folder, "float_le.fcs", 0,
                gxtest::floatFcs(3, {1.5f, -2.f, 1e6f, 0.f, 3.f, 7.f}, false).build());
    // Control byte 1 sets bit 0, so this seed is read in strict mode.
    ok &= write(folder, "float_be_strict.fcs", 1, gxtest::floatFcs(2, {4.f, 5.f, 6.f, 7.f}, true).build());

    // An FCS 2.0 variant with a different delimiter and extra keywords exercises TEXT parsing
    // beyond the defaults.
    FcsBytes fcs2 = gxtest::floatFcs(1, {7.f, 8.f}, false);
    fcs2.version = "FCS2.0";
    fcs2.dataOffsetsInText = true;
    fcs2.delimiter = '|';
    fcs2.set("$SYS", "Linux");
    fcs2.set("@Y2KDATE", "01-JAN-2021");
    fcs2.set("$P1E", "4.0,1.0");
    fcs2.set("P1DISPLAY", "LOG");
    ok &= write(folder, "float_fcs2_text_offsets.fcs", 0, fcs2.build());

    ok &= write(folder, "int16_le.fcs", 0,
                integerFcs({16, 16}, "1,2,3,4", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)).build());
    ok &= write(
        folder, "int_mixed_be.fcs", 0,
        integerFcs({8, 16, 24, 32}, "4,3,2,1", std::string("\x07\x01\x02\x01\x02\x03\x80\x00\x00\x01", 10))
            .build());

    FcsBytes ascii = integerFcs({8, 8}, "1,2,3,4", " 12 7\n300\t4 99");
    ascii.set("$DATATYPE", "A");
    // A $PnB of "*" marks delimited ASCII values, so the data is free text split by whitespace.
    ascii.set("$P1B", "*");
    ascii.set("$P2B", "*");
    ok &= write(folder, "ascii_delimited.fcs", 0, ascii.build());

    // A data set behind four bytes of something else.
    ok &= write(folder, "float_at_offset4.fcs", 8, "ZZZZ" + gxtest::floatFcs(2, {1.f, 2.f}, true).build());
    // Found as the loader finds data sets: in a container, and after an FCS 2.0 data set.
    const std::string inner = gxtest::floatFcs(2, {1.f, 2.f}, true).build();
    // Control 16 | 32 = 48 makes the fuzzer search the container and ask for the entry named
    // 1.fcs.
    ok &= write(folder, "container.analysis", 16 | 32,
                gxtest::storedZip({{"0.fcs", inner}, {"1.fcs", inner}, {"2.xml", "<?xml version=\"1.0\"?><A/>"}}));
    // With control 16 the locator must step past a leading newline and an FCS 2.0 data set to find
    // the later one.
    FcsBytes first = gxtest::floatFcs(1, {3.f}, false);
    first.version = "FCS2.0";
    ok &= write(folder, "two_data_sets.lmd", 16, "\n" + first.build() + "\n" + inner);

    return ok ? 0 : 1;
}
