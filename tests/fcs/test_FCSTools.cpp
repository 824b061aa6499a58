/*
 * Tests the FCS reader by building files in memory with the FcsBytes helper, changing keywords,
 * offsets or bytes, and reading them back with a header-then-data parse. Error tests run a table
 * of changes to one valid file and check each exception's dynamic type, its text and, for indexed
 * keyword errors, the parameter index. Decoding tests cover float byte orders, unsigned integers
 * of several widths with $PnR masking, ASCII delimited data, a data set that starts after other
 * bytes, short data segments and HEADER and TEXT offsets that disagree. Keyword splitting and
 * absurd or cut-short input are checked last; the hostile cases must either throw an fcs_error or
 * decode no more than the file holds.
 */
#include "fcs/FCSTools.h"

#include "support/FcsBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using gxtest::FcsBytes;

namespace {

// Reads one data set the way a caller would. Header::readText must run first, because
// DataSet::readData takes the header it filled, and both read the same stream. `strict` goes to
// both steps, and any exception reaches the test.
FCSTools::DataSet parse(const std::string& bytes, bool strict = false, std::size_t start = 0)
{
    std::istringstream in(bytes);
    // Seeking first lets a test put the data set after unrelated bytes;
    // DataSetAtNonZeroStreamPosition expects the reader to record that position as dataSetOffset.
    in.seekg(static_cast<std::streamoff>(start));
    FCSTools::Header header;
    header.readText(in, strict);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header, strict);
    return dataSet;
}

// Every $PnR is the full width of its parameter unless `ranges` gives them.
FcsBytes intFcs(const std::vector<int>& bits, const std::string& byteOrder, const std::string& data,
                const std::vector<std::uint64_t>& ranges = {})
{
    // $TOT is always 1 here, so the cases with many events rely on the reader decoding what the
    // data segment holds rather than stopping at $TOT.
    FcsBytes fcs;
    fcs.set("$BYTEORD", byteOrder);
    fcs.set("$DATATYPE", "I");
    fcs.set("$MODE", "L");
    fcs.set("$PAR", std::to_string(bits.size()));
    fcs.set("$TOT", "1");
    for (std::size_t p = 1; p <= bits.size(); ++p) {
        fcs.set("$P" + std::to_string(p) + "B", std::to_string(bits[p - 1]));
        // The default range is 2^bits, for example 65536 for a 16-bit parameter, so no bit is
        // masked. The 64-bit shift keeps 1 << 32 defined for 32-bit parameters.
        const std::uint64_t range = ranges.empty() ? std::uint64_t(1) << bits[p - 1] : ranges[p - 1];
        fcs.set("$P" + std::to_string(p) + "R", std::to_string(range));
    }
    fcs.data = data;
    return fcs;
}

// ---------------------------------------------------------------- errors

struct ErrorCase
{
    // Also names the generated test instance, through the lambda given to INSTANTIATE_TEST_SUITE_P
    // and through PrintTo.
    const char* name;
    // Applied to a valid file with two float parameters and two events before it is built and
    // parsed.
    std::function<void(FcsBytes&)> mutate;
    bool strict;
    // Compared in full with what(), not as a substring.
    const char* what;
    std::function<bool(const std::exception&)> isType;
    // A value of 0 or more also requires the exception to be a T_no_nkeyword<no_keyword_fatal>;
    // the index is zero-based, so removing $P2B expects 1.
    long index; // -1 when the error carries none
};

// The predicate is true when the exception's dynamic type is T or derives from T, since
// dynamic_cast to a base succeeds. LowerCaseParIsNotPar therefore only requires the
// no_keyword_fatal base.
template <typename T>
std::function<bool(const std::exception&)> is()
{
    return [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
}

// Found by gtest through argument-dependent lookup, so a failing case prints its name instead of
// the raw bytes of its std::function members.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class FcsErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

// Only fcs_error is caught. Any other exception leaves the test body and gtest reports it as a
// failure, so a wrong exception family fails as well.
TEST_P(FcsErrorTest, ThrowsItsTypeWithItsText)
{
    const ErrorCase& c = GetParam();
    FcsBytes fcs = gxtest::floatFcs(2, {1.f, 2.f, 3.f, 4.f}, false);
    c.mutate(fcs);
    try {
        parse(fcs.build(), c.strict);
        FAIL() << "no exception";
    } catch (const FCSTools::fcs_error& e) {
        EXPECT_STREQ(e.what(), c.what);
        EXPECT_TRUE(c.isType(e)) << typeid(e).name();
        if (c.index >= 0) {
            // ASSERT_NE stops the test when the cast fails, so index() is never called through a
            // null pointer.
            const auto* indexed = dynamic_cast<const FCSTools::T_no_nkeyword<FCSTools::no_keyword_fatal>*>(&e);
            ASSERT_NE(indexed, nullptr);
            EXPECT_EQ(indexed->index(), static_cast<std::size_t>(c.index));
        }
    }
}

// The cases marked strict are the ones that lenient reading accepts: missing $PnR, $TOT and
// $NEXTDATA, offsets found only in TEXT for FCS2.0, and a short data segment.
const ErrorCase kErrorCases[] = {
    {"UnknownVersion", [](FcsBytes& f) { f.version = "FCS4.0"; }, false, "Unsupported FCS format",
     is<FCSTools::unsupported_fcs_format>(), -1},
    {"NotFcs", [](FcsBytes& f) { f.version = "HELLO"; }, false, "Unsupported FCS format",
     is<FCSTools::unsupported_fcs_format>(), -1},
    {"NoPar", [](FcsBytes& f) { f.remove("$PAR"); }, false, "PAR", is<FCSTools::no_par_keyword>(), -1},
    {"LowerCaseParIsNotPar",
     [](FcsBytes& f) {
         // Keywords are case-sensitive, as the Case/case row of SplitTable shows. After this
         // change the file holds $par but no $PAR.
         f.remove("$PAR");
         f.set("$par", "2");
     },
     false, "PAR", is<FCSTools::no_keyword_fatal>(), -1},
    {"NoByteOrder", [](FcsBytes& f) { f.remove("$BYTEORD"); }, false, "BYTEORDER",
     is<FCSTools::no_byteorder_keyword>(), -1},
    {"NoMode", [](FcsBytes& f) { f.remove("$MODE"); }, false, "MODE", is<FCSTools::no_mode_keyword>(), -1},
    {"NoDatatype", [](FcsBytes& f) { f.remove("$DATATYPE"); }, false, "DATATYPE",
     is<FCSTools::no_datatype_keyword>(), -1},
    {"NoSecondBits", [](FcsBytes& f) { f.remove("$P2B"); }, false, "PNB", is<FCSTools::no_bitsize_keyword>(),
     1},
    {"NoRangeStrict", [](FcsBytes& f) { f.remove("$P1R"); }, true, "PNR", is<FCSTools::no_range_keyword>(),
     0},
    {"NoTotStrict", [](FcsBytes& f) { f.remove("$TOT"); }, true, "TOT", is<FCSTools::no_total_keyword>(), -1},
    {"NoNextDataStrict", [](FcsBytes& f) { f.remove("$NEXTDATA"); }, true, "NEXTDATA",
     is<FCSTools::no_nextdata_keyword>(), -1},
    {"TenBits", [](FcsBytes& f) { f.set("$P1B", "10"); }, false, "Invalid bit length for parameter",
     is<FCSTools::invalid_bit_length>(), -1},
    {"FixedAscii", [](FcsBytes& f) { f.set("$DATATYPE", "A"); }, false, "Fixed ASCII is an invalid datatype",
     is<FCSTools::fixed_ascii_datatype>(), -1},
    {"Double", [](FcsBytes& f) { f.set("$DATATYPE", "D"); }, false, "Double is an invalid datatype",
     is<FCSTools::double_datatype>(), -1},
    {"Uncorrelated", [](FcsBytes& f) { f.set("$MODE", "U"); }, false, "Uncorrelated mode is unsupported",
     is<FCSTools::uncorrelated_mode>(), -1},
    {"Correlated", [](FcsBytes& f) { f.set("$MODE", "C"); }, false, "Correlated mode is unsupported",
     is<FCSTools::correlated_mode>(), -1},
    {"ZeroOffsetsWithoutKeywords",
     [](FcsBytes& f) {
         // The HEADER data offsets are zero and TEXT has no $BEGINDATA or $ENDDATA, so the file
         // gives no place to read the data from.
         f.dataOffsetsInText = true;
         f.omitTextDataOffsets = true;
     },
     false, "Position of data portion of FCS file unknown", is<FCSTools::data_miscalculation_error>(), -1},
    {"ZeroOffsetsStrictFcs2",
     [](FcsBytes& f) {
         // The same layout is read without complaint in lenient mode, as
         // DataOffsetsFromTextWhenHeaderHasZeros shows for FCS2.0; only strict reading refuses it.
         f.version = "FCS2.0";
         f.dataOffsetsInText = true;
     },
     true, "Position of data portion of FCS file unknown", is<FCSTools::data_miscalculation_error>(), -1},
    {"IntegerWiderThan32Bits",
     [](FcsBytes& f) {
         // Integers are limited to 32 bits, so 64 is rejected even though it is a whole number of
         // bytes.
         f.set("$DATATYPE", "I");
         f.set("$P1B", "64");
     },
     false, "Invalid bit length for parameter", is<FCSTools::invalid_bit_length>(), -1},
    {"FloatNarrowerThan4Bytes", [](FcsBytes& f) { f.set("$P1B", "16"); }, false,
     "Invalid bit length for parameter", is<FCSTools::invalid_bit_length>(), -1},
    {"TruncatedStrict", [](FcsBytes& f) { f.data.resize(12); }, true,
     "Data segment holds fewer events than $TOT", is<FCSTools::truncated_data>(), -1},
};

// Each instance is named after its case, so case names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, FcsErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FcsErrors, BaseTypesAndTexts)
{
    // Default-constructed errors give their class's fixed text. The two keyword bases keep the
    // generic "FCS Error".
    EXPECT_STREQ(FCSTools::fcs_error().what(), "FCS Error");
    EXPECT_STREQ(FCSTools::no_keyword().what(), "FCS Error");
    EXPECT_STREQ(FCSTools::no_keyword_fatal().what(), "FCS Error");
    EXPECT_STREQ(FCSTools::invalid_datatype().what(), "Invalid datatype");
    EXPECT_STREQ(FCSTools::text_miscalculation_error().what(), "Position of text portion of FCS file unknown");
    // The tolerated keywords form their own branch, the fatal ones another.
    const FCSTools::no_range_keyword range(3);
    // Reached through the no_keyword base, a no_range_keyword casts to no_keyword_fatal and a
    // no_total_keyword does not. Missing $PnR and missing $TOT therefore sit in different branches
    // of the hierarchy.
    EXPECT_NE(dynamic_cast<const FCSTools::no_keyword_fatal*>(static_cast<const FCSTools::no_keyword*>(&range)),
              nullptr);
    EXPECT_EQ(range.index(), 3u);
    const FCSTools::no_total_keyword tot;
    EXPECT_EQ(dynamic_cast<const FCSTools::no_keyword_fatal*>(static_cast<const FCSTools::no_keyword*>(&tot)),
              nullptr);
}

TEST(FcsErrors, TextEndBeforeTextBegin)
{
    std::string bytes = gxtest::floatFcs(1, {1.f}, false).build();
    // By the FCS header layout, bytes 18 to 25 hold the TEXT end offset. Writing 10 there,
    // right-aligned in 8 characters, puts the end before the TEXT begin.
    bytes.replace(18, 8, "      10");
    EXPECT_THROW(parse(bytes), FCSTools::text_miscalculation_error);
}

TEST(FcsErrors, LenientModeToleratesMissingOptionalKeywords)
{
    FcsBytes fcs = gxtest::floatFcs(2, {1.f, 2.f}, false);
    fcs.remove("$TOT");
    fcs.remove("$NEXTDATA");
    fcs.remove("$P1R");
    // In lenient mode, missing $TOT and $PnR read as 0. The row count still comes from the data:
    // two floats over two parameters make one event.
    const FCSTools::DataSet dataSet = parse(fcs.build(), false);
    EXPECT_EQ(dataSet.header.total, 0u);
    EXPECT_EQ(dataSet.header.parameters[0].range, 0u);
    EXPECT_EQ(dataSet.data.rows, 1);
}

// ---------------------------------------------------------------- decoding

TEST(FcsDecode, FloatByteOrders)
{
    // Six values over three parameters make two rows, read back row-major as (i / 3, i % 3).
    const std::vector<float> values = {1.5f, -2.25f, 1e6f, 0.f, 3.f, 262143.f};
    for (const bool bigEndian : {false, true}) {
        const FCSTools::DataSet dataSet = parse(gxtest::floatFcs(3, values, bigEndian).build());
        ASSERT_EQ(dataSet.data.type(), CV_32F);
        ASSERT_EQ(dataSet.data.rows, 2);
        ASSERT_EQ(dataSet.data.cols, 3);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(dataSet.data.at<float>(i / 3, i % 3), values[i]) << "big endian " << bigEndian;
    }
}

struct IntCase
{
    const char* name;
    std::vector<int> bits;
    const char* byteOrder;
    std::string data;
    std::vector<double> expected;           // row-major
    std::vector<std::uint64_t> ranges = {}; // full width when empty
    // CV_64F is expected where some parameter's value can reach 2^31, which int32 cannot hold.
    int type = CV_32S;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << c.name;
}

class FcsIntTest : public ::testing::TestWithParam<IntCase>
{
};

// Indexes from the first row's pointer, so it reads the matrix in flat row-major order. Whether it
// reads doubles or int32 depends on the matrix depth.
double valueAt(const cv::Mat& data, std::size_t i)
{
    return data.depth() == CV_64F ? data.ptr<double>()[i] : data.ptr<std::int32_t>()[i];
}

TEST_P(FcsIntTest, DecodesValues)
{
    const IntCase& c = GetParam();
    const FCSTools::DataSet dataSet = parse(intFcs(c.bits, c.byteOrder, c.data, c.ranges).build());
    ASSERT_EQ(dataSet.data.type(), c.type);
    ASSERT_EQ(static_cast<std::size_t>(dataSet.data.total()), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(valueAt(dataSet.data, i), c.expected[i]) << i;
}

// Worked masks: in PowerOfTwoRangeMasksFlagBits, the little-endian bytes 10 42 give 0x4210, and a
// $PnR of 1024 keeps the low 10 bits, giving 0x210 = 528. In MaskedInt32StaysInt32, ff 05 a8 1b
// read big-endian and masked to 24 bits give 0x05a81b. The second value, 0x80000007 under 2^31,
// gives 7. Both results fit int32, so the matrix stays CV_32S. A range of 1000 is not a power of
// two, so its value keeps every bit.
const IntCase kIntCases[] = {
    {"Int16LittleEndian", {16, 16}, "1,2,3,4", std::string("\x01\x02\x03\x04", 4), {0x0201, 0x0403}},
    {"Int16BigEndian", {16, 16}, "4,3,2,1", std::string("\x01\x02\x03\x04", 4), {0x0102, 0x0304}},
    {"Int16ShortByteOrder", {16}, "1,2", std::string("\xff\x01", 2), {0x01ff}},
    // Integers are unsigned: a 32-bit parameter without a narrower $PnR can hold 2^31 and
    // more, which only doubles hold.
    {"Int32UnsignedAbove2To31",
     {32},
     "4,3,2,1",
     std::string("\x80\x00\x00\x01", 4),
     {2147483649.0},
     {},
     CV_64F},
    {"Int24BigEndian", {24}, "4,3,2,1", std::string("\x01\x02\x03", 3), {0x010203}},
    {"MixedWidths",
     {8, 16, 32},
     "1,2,3,4",
     std::string("\x07\x01\x02\x01\x00\x00\x01", 7),
     {7, 0x0201, 0x01000001},
     {},
     CV_64F},
    {"TrailingPartialEventIgnored", {16}, "1,2,3,4", std::string("\x01\x00\x02\x00\x03", 5), {1, 2}},
    {"FullRangeKeepsEveryBit", {16}, "1,2,3,4", std::string("\xff\xff", 2), {65535}},
    // Flag bits above a power-of-two $PnR are masked away, as other readers do.
    {"PowerOfTwoRangeMasksFlagBits", {16}, "1,2,3,4", std::string("\x10\x42", 2), {528}, {1024}},
    {"OtherRangeKeepsTheBits", {16}, "1,2,3,4", std::string("\xff\xff", 2), {65535}, {1000}},
    {"MaskedInt32StaysInt32",
     {32, 32},
     "4,3,2,1",
     std::string("\xff\x05\xa8\x1b\x80\x00\x00\x07", 8),
     {0x05a81b, 7},
     {16777216, 2147483648u}},
    {"MaskPerParameter",
     {16, 16},
     "1,2,3,4",
     std::string("\xff\xff\xff\xff", 4),
     {1023, 65535},
     {1024, 65536}},
    {"Int8Only", {8, 8}, "1,2,3,4", std::string("\x01\xff\x02\x03", 4), {1, 255, 2, 3}},
    {"Int32LittleEndian",
     {32, 32},
     "1,2,3,4",
     std::string("\x01\x02\x03\x04\xff\xff\xff\xff", 8),
     {0x04030201, 4294967295.0},
     {},
     CV_64F},
    {"Int16UnusualByteOrder", {16}, "2,2,3,4", std::string("\x01\x02", 2), {0x0300}},
    {"Int32BigEndianRun",
     {32, 32, 32, 32, 32},
     "4,3,2,1",
     std::string("\x00\x00\x00\x01\x00\x00\x01\x00\x00\x01\x00\x00\x01\x00\x00\x00\xff\xff\xff\xfe", 20),
     {1, 0x100, 0x10000, 0x1000000, 4294967294.0},
     {},
     CV_64F},
    {"MixedWidthsBigEndian",
     {16, 24, 8},
     "4,3,2,1",
     std::string("\x01\x02\x01\x02\x03\x09", 6),
     {0x0102, 0x010203, 9}},
};

INSTANTIATE_TEST_SUITE_P(Table, FcsIntTest, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FcsDecode, ByteOrderPerParameterKeepsOnlyItsBytes)
{
    // The header's byte order is stored as zero-based positions {3,2,1,0}. The 2-byte parameter
    // keeps only the entries below its width, leaving {1,0}.
    const FCSTools::DataSet dataSet = parse(intFcs({16, 32}, "4,3,2,1", std::string(6, '\0')).build());
    EXPECT_EQ(dataSet.header.byteOrder, (std::vector<std::int64_t>{3, 2, 1, 0}));
    EXPECT_EQ(dataSet.header.parameters[0].byteOrder, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(dataSet.header.parameters[1].byteOrder, (std::vector<std::int64_t>{3, 2, 1, 0}));
}

// Integer rows are decoded block by block; rows that straddle block ends must come out whole.
TEST(FcsDecode, IntegerRowsAcrossBlocks)
{
    const std::vector<int> bits = {16, 24, 16};
    // Each row is 2 + 3 + 2 = 7 bytes. The 3 extra bytes appended below form a partial event,
    // which must be dropped.
    const std::size_t rowBytes = 7;
    const std::size_t rows = 50000; // 350,000 bytes: several blocks, none ending on a row
    std::string data(rows * rowBytes + 3, '\0');
    // Multiplying by 131 makes neighbouring bytes differ, so a byte taken from the wrong place
    // changes the value.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (const char* order : {"1,2,3,4", "4,3,2,1"}) {
        const bool bigEndian = order[0] == '4';
        const FCSTools::DataSet dataSet = parse(intFcs(bits, order, data).build());
        ASSERT_EQ(dataSet.data.rows, static_cast<int>(rows)) << order;
        // Every 997th row is checked, which samples rows that fall at many different places
        // relative to block ends.
        for (std::size_t r = 0; r < rows; r += 997) {
            const auto* source = reinterpret_cast<const unsigned char*>(data.data() + r * rowBytes);
            // `at` is the byte offset of column c within the row, advanced by each column's width
            // in bytes.
            for (std::size_t c = 0, at = 0; c < bits.size(); at += bits[c] / 8, ++c) {
                const int width = bits[c] / 8;
                std::uint32_t expected = 0;
                for (int b = 0; b < width; ++b)
                    expected |= std::uint32_t(source[at + b]) << (8 * (bigEndian ? width - 1 - b : b));
                EXPECT_EQ(dataSet.data.at<std::int32_t>(static_cast<int>(r), static_cast<int>(c)),
                          static_cast<std::int32_t>(expected))
                    << order << " row " << r << " column " << c;
            }
        }
    }
}

TEST(FcsDecode, AsciiDelimited)
{
    // The values are split on spaces, newlines and tabs: 12, 7, 300, 4, 99 over two parameters.
    // The fifth value starts a third row that is never completed.
    FcsBytes fcs = intFcs({8, 8}, "1,2,3,4", " 12 7\n300\t4 99");
    fcs.set("$DATATYPE", "A");
    fcs.set("$P1B", "*");
    fcs.set("$P2B", "*");
    // $P1R from intFcs is 256, yet 300 is expected, so the test requires that delimited ASCII
    // values are not masked by their range.
    const FCSTools::DataSet dataSet = parse(fcs.build());
    EXPECT_TRUE(dataSet.header.asciiDelimited);
    // The reported data type is the "*" taken from $PnB, not the "A" from $DATATYPE.
    EXPECT_EQ(dataSet.header.dataType, "*");
    ASSERT_EQ(dataSet.data.type(), CV_32S);
    ASSERT_EQ(dataSet.data.rows, 2); // the incomplete third row is dropped
    EXPECT_EQ(dataSet.data.at<std::int32_t>(0, 0), 12);
    EXPECT_EQ(dataSet.data.at<std::int32_t>(1, 0), 300);
    EXPECT_EQ(dataSet.data.at<std::int32_t>(1, 1), 4);
}

TEST(FcsDecode, UnknownDatatypeLetterGivesEmptyMatrix)
{
    FcsBytes fcs = gxtest::floatFcs(1, {1.f}, false);
    fcs.set("$DATATYPE", "X");
    // An unknown letter throws nothing; the data simply decodes to an empty matrix.
    EXPECT_TRUE(parse(fcs.build()).data.empty());
}

TEST(FcsDecode, DataSetAtNonZeroStreamPosition)
{
    const std::string prefix(1234, 'z');
    const std::vector<float> values = {4.f, 5.f};
    // The offsets inside the file count from its own start. The reader must add the 1234 prefix
    // bytes to find the data.
    const FCSTools::DataSet dataSet = parse(prefix + gxtest::floatFcs(2, values, true).build(), false, prefix.size());
    EXPECT_EQ(dataSet.header.dataSetOffset, 1234);
    ASSERT_EQ(dataSet.data.rows, 1);
    EXPECT_EQ(dataSet.data.at<float>(0, 1), 5.f);
}

TEST(FcsDecode, DataOffsetsFromTextWhenHeaderHasZeros)
{
    for (const char* version : {"FCS3.0", "FCS2.0"}) {
        FcsBytes fcs = gxtest::floatFcs(1, {7.f, 8.f}, false);
        fcs.version = version;
        fcs.dataOffsetsInText = true;
        // In lenient mode, both versions take the data position from $BEGINDATA/$ENDDATA when the
        // HEADER holds zeros.
        const FCSTools::DataSet dataSet = parse(fcs.build(), false);
        ASSERT_EQ(dataSet.data.rows, 2) << version;
        EXPECT_EQ(dataSet.data.at<float>(1, 0), 8.f);
    }
}

// A data segment with fewer events than $TOT decodes what is there and says so; strict
// reading refuses it.
TEST(FcsDecode, FewerEventsThanTotAreFlagged)
{
    struct Case
    {
        const char* name;
        // Each event is 2 parameters × 4 bytes. Keeping 61 bytes leaves 61 / 8 = 7 whole events,
        // and 40 bytes leave 5.
        std::size_t keptBytes; // of the 10 events x 8 bytes
        std::string tot;
        int rows;
        bool truncated;
    };
    const Case cases[] = {
        {"Whole", 80, "10", 10, false},
        {"CutInsideAnEvent", 61, "10", 7, true},
        {"CutAtAnEventBoundary", 40, "10", 5, true},
        {"NoData", 0, "10", 0, true},
        {"TotBeyondTheSegment", 80, "11", 10, true},
        {"NoTotNothingToCompare", 61, "", 7, false},
    };
    std::vector<float> values(20);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) + 0.5f;
    const std::string whole = gxtest::floatFcs(2, values, true).build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcsBytes fcs = gxtest::floatFcs(2, values, true);
        if (c.tot.empty())
            fcs.remove("$TOT");
        else
            fcs.set("$TOT", c.tot);
        // The offsets still claim the whole segment, as in a file cut short on disk.
        const std::string complete = fcs.build();
        // Keeps the HEADER, the TEXT and the first keptBytes of data, while the offsets still
        // describe the whole segment.
        const std::string bytes = complete.substr(0, complete.size() - fcs.data.size() + c.keptBytes);
        const FCSTools::DataSet dataSet = parse(bytes);
        ASSERT_EQ(dataSet.data.rows, c.rows);
        EXPECT_EQ(dataSet.header.truncated, c.truncated);
        for (int r = 0; r < dataSet.data.rows; ++r)
            EXPECT_EQ(dataSet.data.at<float>(r, 1), values[2 * r + 1]);
        if (c.truncated) {
            // For CutInsideAnEvent the message reads "holds 7 of its 10 events ($TOT): the data
            // segment is cut short".
            EXPECT_EQ(dataSet.truncationMessage(), "holds " + std::to_string(c.rows) + " of its " + c.tot +
                                                       " events ($TOT): the data segment is cut short");
            EXPECT_THROW(parse(bytes, true), FCSTools::truncated_data);
        } else {
            EXPECT_EQ(dataSet.truncationMessage(), "");
            // Complete cases must also pass strict reading. The exception is the case without
            // $TOT, which strict reading refuses, as NoTotStrict shows.
            EXPECT_EQ(parse(bytes, c.tot.empty() ? false : true).data.rows, c.rows);
        }
    }
}

// HEADER and TEXT both give the data offsets and one of them is wrong: the pair that fits
// $TOT events inside the file is read; with neither or both fitting, nothing is guessed.
TEST(FcsDecode, DisagreeingDataOffsets)
{
    struct Case
    {
        const char* name;
        // Byte shifts applied to the HEADER and TEXT begin and end offsets. 8 bytes are one event
        // of two floats.
        long long headerBegin, headerEnd, textBegin, textEnd;
        bool readable;
    };
    const Case cases[] = {
        {"Agree", 0, 0, 0, 0, true},
        {"TextBeginInsideText", 0, 0, -20, 0, true},
        {"HeaderBeginInsideText", -20, 0, 0, 0, true},
        {"HeaderEndBeyondTheFile", 0, 400, 0, 0, true},
        {"TextEndBeyondTheFile", 0, 0, 0, 400, true},
        {"TextOneEventShort", 0, 0, 0, -8, true},
        {"EndsOneByteApartSameEvents", 0, 1, 0, 0, true},
        {"NeitherFits", -20, 0, 0, 400, false},
        {"BothFitOneEventApart", 8, 8, 0, 0, false},
    };
    // Eight floats over two parameters make four events, 32 bytes of data.
    const std::vector<float> values = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcsBytes fcs = gxtest::floatFcs(2, values, false);
        fcs.dataOffsetsInBoth = true;
        fcs.headerBeginShift = c.headerBegin;
        fcs.headerEndShift = c.headerEnd;
        fcs.textBeginShift = c.textBegin;
        fcs.textEndShift = c.textEnd;
        // Bytes after the data segment, so that a shifted pair can lie inside the file.
        const std::string bytes = fcs.build() + std::string(8, '\x7f');
        if (!c.readable) {
            try {
                parse(bytes);
                FAIL() << "no exception";
            } catch (const FCSTools::data_offsets_disagree& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find("HEADER data offsets"), std::string::npos) << what;
                EXPECT_NE(what.find("TEXT $BEGINDATA/$ENDDATA"), std::string::npos) << what;
                // The first letter of the case name picks the expected phrase: 'N' is NeitherFits,
                // and any other name expects "both fit".
                EXPECT_NE(what.find(c.name[0] == 'N' ? "neither fits" : "both fit"), std::string::npos)
                    << what;
            }
            continue;
        }
        // Readable cases are parsed in strict mode and must give the original four events,
        // unflagged.
        const FCSTools::DataSet dataSet = parse(bytes, true);
        ASSERT_EQ(dataSet.data.rows, 4);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(dataSet.data.at<float>(i / 2, i % 2), values[i]);
        EXPECT_FALSE(dataSet.header.truncated);
    }
}

TEST(FcsDecode, OtherDelimitersAndHeaderFields)
{
    // Covers a form feed and a backslash as delimiters, besides the usual slash.
    for (const char delimiter : {'|', '\x0c', '\\'}) {
        FcsBytes fcs = gxtest::floatFcs(1, {2.f}, false);
        fcs.delimiter = delimiter;
        fcs.set("$SYS", "Linux");
        fcs.set("$DATE", "01-JAN-2020");
        fcs.set("@Y2KDATE", "01-JAN-2021");
        fcs.set("$CYT", "LSRII");
        fcs.set("$FIL", "a.fcs");
        fcs.set("$P1E", "4.0,1.0");
        fcs.set("$P1S", "CD45");
        fcs.set("P1DISPLAY", "LOG");
        const FCSTools::DataSet dataSet = parse(fcs.build());
        EXPECT_EQ(dataSet.header.system, "Linux");
        // @Y2KDATE wins over $DATE, so the expected date is the one from 2021.
        EXPECT_EQ(dataSet.header.date, "01-JAN-2021");
        EXPECT_EQ(dataSet.header.cytometer, "LSRII");
        EXPECT_EQ(dataSet.header.fileName, "a.fcs");
        // The version keeps the HEADER's padding to ten characters.
        EXPECT_EQ(dataSet.header.version, "FCS3.0    ");
        const FCSTools::NDatum& p = dataSet.header.parameters.at(0);
        // $P1E "4.0,1.0" gives 4 decades and an offset of 1.
        EXPECT_EQ(p.decades, 4u);
        EXPECT_EQ(p.offset, 1u);
        EXPECT_EQ(p.longName, "CD45");
        EXPECT_EQ(p.display, "LOG");
        EXPECT_EQ(dataSet.data.at<float>(0, 0), 2.f);
    }
}

// ---------------------------------------------------------------- TEXT splitting

struct SplitCase
{
    const char* text; // without the leading delimiter
    std::map<std::string, std::string> expected;
};

TEST(FcsKeywords, SplitTable)
{
    // Per the expected maps, a doubled delimiter inside a value stands for one delimiter. A
    // doubled delimiter right after a keyword gives an empty value.
    const SplitCase cases[] = {
        {"k1/v1/k2/v2/", {{"k1", "v1"}, {"k2", "v2"}}},
        {"k1/v1/k2/v2", {{"k1", "v1"}, {"k2", "v2"}}},     // no final delimiter
        {"k1/v1/     ", {{"k1", "v1"}}},                    // padding after the last delimiter
        {"k1/v1/k1/v2/", {{"k1", "v2"}}},                   // a later duplicate wins
        {"key1/value//1/k2/v2/", {{"key1", "value/1"}, {"k2", "v2"}}},
        {"flow_speed/3 m//s/x/a///y/b/////", {{"flow_speed", "3 m/s"}, {"x", "a/"}, {"y", "b//"}}},
        {"$P4F/561////10 nm/$P4L/561nm/", {{"$P4F", "561//10 nm"}, {"$P4L", "561nm"}}},
        // Writers that store empty values as a doubled delimiter.
        {"$P3S//$P4S//$P6N/FL1-A/", {{"$P3S", ""}, {"$P4S", ""}, {"$P6N", "FL1-A"}}},
        {"Case/1/case/2/", {{"Case", "1"}, {"case", "2"}}},
    };
    // The text is passed without its leading delimiter, which is given separately as the second
    // argument.
    for (const SplitCase& c : cases)
        EXPECT_EQ(FCSTools::splitKeywords(c.text, '/'), c.expected) << c.text;
}

// ---------------------------------------------------------------- hostile input

TEST(FcsHostile, AbsurdKeywordsNeverSizeAllocations)
{
    struct Case
    {
        const char* name;
        std::function<void(FcsBytes&)> mutate;
    };
    // Each case writes a keyword value far beyond what the small file can back, such as a
    // parameter count, bit width, byte order or data offset.
    const Case cases[] = {
        {"HugePar", [](FcsBytes& f) { f.set("$PAR", "1000000000"); }},
        {"HugeParOverflow", [](FcsBytes& f) { f.set("$PAR", "99999999999999999999999"); }},
        {"Bits4096", [](FcsBytes& f) { f.set("$P1B", "4096"); }},
        {"Bits4096Int", [](FcsBytes& f) {
             f.set("$P1B", "4096");
             f.set("$DATATYPE", "I");
         }},
        {"DataEndFarBeyondFile", [](FcsBytes& f) {
             f.dataOffsetsInText = true;
             f.omitTextDataOffsets = true;
             f.set("$BEGINDATA", "100");
             // 18446744073709551615 is the largest 64-bit unsigned value, so any end computed from
             // it can overflow.
             f.set("$ENDDATA", "18446744073709551615");
         }},
        {"DataBeginBeyondFile", [](FcsBytes& f) {
             f.dataOffsetsInText = true;
             f.omitTextDataOffsets = true;
             f.set("$BEGINDATA", "900000000000");
             f.set("$ENDDATA", "900000000100");
         }},
        {"EndBeforeBegin", [](FcsBytes& f) {
             f.dataOffsetsInText = true;
             f.omitTextDataOffsets = true;
             f.set("$BEGINDATA", "500");
             f.set("$ENDDATA", "100");
         }},
        {"ZeroBitsInt", [](FcsBytes& f) {
             f.set("$DATATYPE", "I");
             f.set("$P1B", "0");
             f.set("$P2B", "0");
         }},
        {"ByteOrderZeroAndHuge", [](FcsBytes& f) {
             f.set("$DATATYPE", "I");
             f.set("$BYTEORD", "0,99999999999,7,1");
         }},
        {"AsciiWithoutDigits", [](FcsBytes& f) {
             f.set("$DATATYPE", "A");
             f.set("$P1B", "*");
             f.set("$P2B", "*");
         }},
        // Every parameter used to copy all entries below its width: 300 x 20000 here.
        {"ByteOrderOfManyEmptyEntries", [](FcsBytes& f) {
             f.set("$DATATYPE", "I");
             // 20000 commas make 20001 empty byte-order entries, shared by 300 parameters.
             f.set("$BYTEORD", std::string(20000, ','));
             f.set("$PAR", "300");
             for (int p = 3; p <= 300; ++p)
                 f.set("$P" + std::to_string(p) + "B", "8");
         }},
        {"ByteOrderOfManyZerosWideParameters", [](FcsBytes& f) {
             // A zero position followed by 20000 empty entries, with 300 parameters that each
             // claim 8000000 bits.
             f.set("$BYTEORD", "0" + std::string(20000, ',') + "1,2,3,4");
             f.set("$PAR", "300");
             for (int p = 1; p <= 300; ++p)
                 f.set("$P" + std::to_string(p) + "B", "8000000");
         }},
    };
    for (const Case& c : cases) {
        FcsBytes fcs = gxtest::floatFcs(2, {1.f, 2.f, 3.f, 4.f}, false);
        c.mutate(fcs);
        try {
            const FCSTools::DataSet dataSet = parse(fcs.build());
            // Whatever decodes must fit in what the file holds.
            EXPECT_LE(dataSet.data.total() * dataSet.data.elemSize(), 4 * fcs.build().size()) << c.name;
            for (const FCSTools::NDatum& parameter : dataSet.header.parameters)
                EXPECT_LE(parameter.byteOrder.size(), 8u) << c.name;
        } catch (const FCSTools::fcs_error&) {
            SUCCEED() << c.name;
        }
    }
}

TEST(FcsHostile, TruncatedFilesGiveShortMatrixOrError)
{
    // 200 floats over two parameters make 100 events, the most any prefix can decode.
    const std::string whole = gxtest::floatFcs(2, std::vector<float>(200, 1.f), true).build();
    // Prefix lengths go up in steps of 7 from zero to the whole file, cutting the HEADER, the TEXT
    // and the data at many offsets.
    for (std::size_t length = 0; length <= whole.size(); length += 7) {
        try {
            // Each prefix must either throw an fcs_error or decode at most 100 rows. Any other
            // exception fails the test.
            const FCSTools::DataSet dataSet = parse(whole.substr(0, length));
            EXPECT_LE(dataSet.data.rows, 100);
        } catch (const FCSTools::fcs_error&) {
        }
    }
}

} // namespace
