// Real files from other instruments and the facts other parsers' own tests assert about them.
#include "fcs/FCSTools.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

// Reads one data set starting at byte offset start, which lets a later data set be reached through
// its $NEXTDATA. HEADER and TEXT are read in lenient mode, and DATA is then decoded against that
// header. Any FCSTools::fcs_error thrown along the way reaches the caller.
FCSTools::DataSet readFile(const QString& path, std::streamoff start = 0)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    in.seekg(start);
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    return dataSet;
}

// A file that cannot be opened gives an empty object. So does text that is not a JSON object,
// because QJsonDocument::object() is empty for any other document. Callers can therefore test
// isEmpty() instead of handling errors.
QJsonObject readExpected(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Returns each cell as a double, so files stored as floats, doubles or integers can be compared
// against JSON numbers in the same way. Any depth other than CV_32F or CV_64F is read as 32-bit
// signed integers.
double valueAt(const cv::Mat& data, int row, int column)
{
    switch (data.depth()) {
    case CV_32F:
        return data.at<float>(row, column);
    case CV_64F:
        return data.at<double>(row, column);
    default:
        return data.at<std::int32_t>(row, column);
    }
}

// Clearing the lowest set bit with range & (range - 1) leaves zero only when exactly one bit is
// set. For example, 1024 & 1023 is 0, so it passes, while 1000 & 999 is 992, so it fails. The
// value 1 is excluded by the lower bound.
bool isPowerOfTwo(std::uint64_t range)
{
    return range >= 2 && (range & (range - 1)) == 0;
}

// FlowIO also masks a $PnR that is no power of two, to the next power of two above it; we
// keep those bits, so such values agree only under that mask.
std::uint64_t nextPowerOfTwoMask(std::uint64_t range)
{
    // The mask doubles until it reaches the range. For range 1000 it stops at 1024 and 1023 is
    // returned; range 1024 also gives 1023. A range of 0 or 1 gives 0.
    std::uint64_t mask = 1;
    while (mask < range)
        mask <<= 1;
    return mask - 1;
}

// Walks the whole shared folder recursively and decodes every file whose first three bytes are
// "FCS", whatever its extension.
TEST(FcsRealFiles, EveryFileParsesOrFailsCleanly)
{
    GX_REQUIRE_SHARED_DATA(shared);
    int parsed = 0;
    QDirIterator it(shared, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened, or whose data set does not start at byte 0, is skipped,
        // not reported.
        if (!file.open(QIODevice::ReadOnly) || file.read(3) != "FCS")
            continue;
        // Every failure inside this iteration carries the file path.
        SCOPED_TRACE(path.toStdString());
        // Files named corrupted.fcs must be rejected with fcs_error, and they are not counted as
        // parsed.
        if (path.endsWith(QLatin1String("corrupted.fcs"))) {
            EXPECT_THROW(readFile(path), FCSTools::fcs_error);
            continue;
        }
        const FCSTools::DataSet dataSet = readFile(path);
        ++parsed;
        EXPECT_EQ(dataSet.data.cols, static_cast<int>(dataSet.header.parameters.size()));
        // The header-only file aside, the rows are $TOT; that one says it is cut short.
        const bool headerOnly = path.contains(QLatin1String("sample_header"));
        if (headerOnly)
            EXPECT_EQ(dataSet.data.rows, 0);
        else
            EXPECT_EQ(static_cast<std::uint64_t>(dataSet.data.rows), dataSet.header.total);
        EXPECT_EQ(dataSet.header.truncated, headerOnly);
    }
    // The lower bound makes an empty or misplaced data folder fail the test instead of passing
    // with nothing checked.
    EXPECT_GE(parsed, 35);
}

TEST(FcsRealFiles, FcsparserFirstRowsNamesAndKeywords)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const QString dir = shared + QStringLiteral("/fcs/fcsparser/");
    const QJsonObject expected = readExpected(dir + QStringLiteral("expected.json"));
    // Without the expectations nothing below could be compared, so the test stops here.
    ASSERT_FALSE(expected.isEmpty());

    const QJsonObject firstRows = expected["data_first_rows"].toObject();
    int compared = 0;
    for (auto entry = firstRows.begin(); entry != firstRows.end(); ++entry) {
        const QJsonObject item = entry->toObject();
        const QString path = dir + item["file"].toString();
        // Files listed but not present are skipped. The count checked after the loop limits how
        // many may be absent.
        if (!QFile::exists(path))
            continue;
        SCOPED_TRACE(path.toStdString());
        const FCSTools::DataSet dataSet = readFile(path);
        const QJsonArray rows = item["rows"].toArray();
        for (int r = 0; r < rows.size(); ++r) {
            const QJsonArray row = rows[r].toArray();
            // This keeps c inside the matrix and confirms the parser found as many parameters as
            // the reference.
            ASSERT_EQ(row.size(), dataSet.data.cols);
            for (int c = 0; c < row.size(); ++c) {
                const double value = valueAt(dataSet.data, r, c);
                // The expected rows were printed with 4 decimals or 9 significant digits.
                const double tolerance = std::max(1.5e-4, 1e-8 * std::abs(row[c].toDouble()));
                EXPECT_NEAR(value, row[c].toDouble(), tolerance) << "row " << r << " column " << c;
            }
        }
        ++compared;
    }
    EXPECT_GE(compared, 7);

    for (const QJsonValue& value : expected["channel_names"].toArray()) {
        const QJsonObject item = value.toObject();
        const FCSTools::DataSet dataSet = readFile(dir + item["file"].toString());
        const QJsonArray names = item["$PnN"].toArray();
        // Equal counts keep parameters[p] in range and catch a missing or extra parameter.
        ASSERT_EQ(names.size(), static_cast<int>(dataSet.header.parameters.size()));
        for (int p = 0; p < names.size(); ++p)
            EXPECT_EQ(dataSet.header.parameters[p].name, names[p].toString().toStdString());
    }

    for (const QJsonValue& value : expected["keywords"].toArray()) {
        const QJsonObject item = value.toObject();
        const FCSTools::DataSet dataSet = readFile(dir + item["file"].toString());
        const QJsonObject facts = item["expect"].toObject();
        // Each fact maps a keyword to its expected value. A JSON number is compared as the
        // integer's decimal text, so the keyword must hold exactly that text, with no padding or
        // decimals.
        for (auto fact = facts.begin(); fact != facts.end(); ++fact) {
            // fcsparser counts its own "__header__" entry among the keywords.
            if (fact.key() == QLatin1String("n_keywords"))
                EXPECT_EQ(static_cast<int>(dataSet.header.keywords.size()), fact->toInt() - 1);
            else
                EXPECT_EQ(dataSet.header.keywords.at(fact.key().toStdString()),
                          fact->isString() ? fact->toString().toStdString() : std::to_string(fact->toInt()));
        }
    }

    const QJsonObject mixed = expected["mixed_width_integer"].toObject();
    const FCSTools::DataSet cube = readFile(dir + mixed["file"].toString());
    // The shape is a [rows, columns] pair. The first two rows are then compared exactly, which
    // integer data allows.
    EXPECT_EQ(cube.data.rows, mixed["shape"].toArray()[0].toInt());
    EXPECT_EQ(cube.data.cols, mixed["shape"].toArray()[1].toInt());
    const QJsonArray cubeRows = mixed["first_2_rows"].toArray();
    for (int r = 0; r < cubeRows.size(); ++r)
        for (int c = 0; c < cube.data.cols; ++c)
            EXPECT_EQ(valueAt(cube.data, r, c), cubeRows[r].toArray()[c].toDouble());
}

TEST(FcsRealFiles, FlowCalShapesChannelsAndAmplification)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const QString dir = shared + QStringLiteral("/fcs/flowcal/");
    // If the expectations are missing, this is an empty object, the loop does nothing, and the
    // final count check fails.
    const QJsonObject files = readExpected(dir + QStringLiteral("expected.json"))["files"].toObject();
    int compared = 0;
    for (auto entry = files.begin(); entry != files.end(); ++entry) {
        const QString path = dir + entry.key();
        if (!QFile::exists(path))
            continue;
        SCOPED_TRACE(path.toStdString());
        const QJsonObject facts = entry->toObject();
        const FCSTools::DataSet dataSet = readFile(path);
        EXPECT_EQ(dataSet.data.rows, facts["shape"].toArray()[0].toInt());
        EXPECT_EQ(dataSet.data.cols, facts["shape"].toArray()[1].toInt());
        // data_type is only checked for files whose facts list it.
        if (facts.contains(QLatin1String("data_type")))
            EXPECT_EQ(dataSet.header.dataType, facts["data_type"].toString().toStdString());
        const QJsonArray channels = facts["channels"].toArray();
        // Each amplification entry is an array whose first element is compared with the
        // parameter's decades after truncation to an integer, so [4.0, 1.0] expects 4.
        const QJsonArray amplification = facts["amplification_type_PnE"].toArray();
        const QJsonArray resolution = facts["resolution"].toArray();
        for (int p = 0; p < channels.size(); ++p) {
            const FCSTools::NDatum& parameter = dataSet.header.parameters.at(p);
            EXPECT_EQ(parameter.name, channels[p].toString().toStdString());
            EXPECT_EQ(parameter.decades, static_cast<std::uint64_t>(amplification[p].toArray()[0].toDouble()));
            EXPECT_EQ(parameter.range, static_cast<std::uint64_t>(resolution[p].toInt()));
        }
        ++compared;
    }
    // The count must be exactly four, so every listed file has to be present, unlike the lower
    // bounds used elsewhere.
    EXPECT_EQ(compared, 4);
}

TEST(FcsRealFiles, FlowIoIntegersAndSecondDataSet)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const QString dir = shared + QStringLiteral("/fcs/flowio/");
    const QJsonObject files = readExpected(dir + QStringLiteral("expected.json"))["files"].toObject();

    // Mixed 16/32-bit integers; the 32-bit channel's $PnR is no power of two, and its values
    // lie above it, one with the top bit set: unsigned, so the matrix holds doubles.
    const FCSTools::DataSet variable = readFile(dir + QStringLiteral("fcs_files/variable_int_example.fcs"));
    // The reference lists all events flattened row by row. Index i is therefore row i / cols and
    // column i % cols; with 26 columns, i = 27 would be row 1, column 1.
    const QJsonArray flat = files["fcs_files/variable_int_example.fcs"].toObject()["all_events_flat_row_major"].toArray();
    ASSERT_EQ(variable.data.type(), CV_64F);
    ASSERT_EQ(static_cast<int>(variable.data.total()), flat.size());
    for (int i = 0; i < flat.size(); ++i) {
        const int column = i % variable.data.cols;
        const double value = valueAt(variable.data, i / variable.data.cols, column);
        const std::uint64_t range = variable.header.parameters[column].range;
        // Under a non-power-of-two range only the masked bits are compared. With range 1000 the
        // mask is 1023, so a stored 1500 compares as 476.
        if (isPowerOfTwo(range))
            EXPECT_EQ(value, flat[i].toDouble()) << i;
        else
            EXPECT_EQ(static_cast<std::uint64_t>(value) & nextPowerOfTwoMask(range),
                      static_cast<std::uint64_t>(flat[i].toDouble()))
                << i;
    }
    // Two values of the 32-bit channel are pinned exactly, so the bits above $PnR must really be
    // kept. The second one exceeds 2147483647.
    EXPECT_EQ(valueAt(variable.data, 0, 25), 142482809.0);
    EXPECT_EQ(valueAt(variable.data, 1, 25), 3220139858.0);

    // The same events behind HEADER data offsets that disagree with TEXT: TEXT fits them.
    for (const char* name :
         {"data_start_offset_discrepancy_example.fcs", "data_stop_offset_discrepancy_example.fcs"}) {
        SCOPED_TRACE(name);
        const FCSTools::DataSet moved = readFile(dir + QStringLiteral("fcs_files/") + QLatin1String(name));
        // Matching type and size is required before cv::norm can compare the two matrices element
        // by element.
        ASSERT_EQ(moved.data.type(), variable.data.type());
        ASSERT_EQ(moved.data.rows, variable.data.rows);
        ASSERT_EQ(moved.data.cols, variable.data.cols);
        // A zero largest absolute difference means every value equals its counterpart in the
        // reference file.
        EXPECT_EQ(cv::norm(moved.data, variable.data, cv::NORM_INF), 0.0);
        // Both files must give the same data window, whichever HEADER offset disagrees.
        EXPECT_EQ(moved.header.dataBegin, 6081u);
        EXPECT_EQ(moved.header.dataEnd, 6188u);
    }

    // coulter.lmd: an FCS 2.0 data set followed by an FCS 3.0 one at $NEXTDATA.
    const QString lmd = dir + QStringLiteral("fcs_files/coulter.lmd");
    const QJsonObject lmdFacts = files["fcs_files/coulter.lmd"].toObject();
    const FCSTools::DataSet first = readFile(lmd);
    EXPECT_EQ(first.header.cytometer, lmdFacts["$CYT_dataset0"].toString().toStdString());
    EXPECT_EQ(first.data.rows, 18110);
    // A zero $NEXTDATA would make the next read start at byte 0 and decode the first data set
    // again.
    ASSERT_GT(first.header.nextData, 0u);
    // readFile seeks from the start of the file, so $NEXTDATA is used as an absolute byte offset.
    const FCSTools::DataSet second = readFile(lmd, static_cast<std::streamoff>(first.header.nextData));
    // Only the first six characters are compared, so whatever the version field holds after
    // "FCS3.0" is ignored.
    EXPECT_EQ(second.header.version.substr(0, 6), "FCS3.0");
    EXPECT_EQ(second.data.rows, 18110);
    const QJsonArray raw = lmdFacts["dataset1_first_24_raw_uint32_row_major"].toArray();
    // The top byte holds instrument flags above the power-of-two $PnR, masked away.
    ASSERT_EQ(second.data.type(), CV_32S);
    // Reading from the first element onward in row-major order matches the order of the
    // reference's raw values.
    for (int i = 0; i < raw.size(); ++i)
        EXPECT_EQ(second.data.ptr<std::int32_t>()[i], raw[i].toInt()) << i;

    const FCSTools::DataSet facscan = readFile(dir + QStringLiteral("fcs_files/3FITC_4PE_004.fcs"));
    EXPECT_EQ(facscan.header.cytometer, "FACScan");
    // An instrument of another make must also produce exactly $TOT events.
    EXPECT_EQ(static_cast<std::uint64_t>(facscan.data.rows), facscan.header.total);
}

TEST(FcsRealFiles, EscapedAndEmptyValuesInText)
{
    GX_REQUIRE_SHARED_DATA(shared);
    // A standard writer escapes the delimiter inside values ...
    const FCSTools::DataSet attune = readFile(shared + QStringLiteral("/fcs/flowio/fcs_files/G11.fcs"));
    EXPECT_EQ(attune.header.keywords.at("$P3F"), "488/10");
    // A doubled or escaped delimiter misread as a separator would leave an entry with an empty
    // name, so none may exist.
    EXPECT_EQ(attune.header.keywords.count(""), 0u);
    // ... while an old one writes empty values as a doubled delimiter.
    const FCSTools::DataSet calibur = readFile(shared + QStringLiteral("/fcs/flowcore/0877408774.B08"));
    // An empty value must not shift the pairs that follow it. The sixth parameter's name, at index
    // 5, shows the keywords after it still line up.
    EXPECT_EQ(calibur.header.keywords.at("$P3S"), "");
    EXPECT_EQ(calibur.header.parameters.at(5).name, "FL1-A");
}

TEST(FcsRealFiles, NaviosFlagBitsAboveRangeAreMasked)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const FCSTools::DataSet navios = readFile(
        shared + QStringLiteral("/fcs/fcsparser/FlowCytometers/fake_bitmask_error/fcs1_cleaned.lmd"));
    ASSERT_EQ(navios.data.rows, 50000);
    // The integer type is asserted before the range is read, so the values are checked exactly as
    // decoded.
    ASSERT_EQ(navios.data.type(), CV_32S);
    // Every stored value is 16912: flag bit 2^14 above $PnR 1024, and 528 below it.
    double lowest = 0, highest = 0;
    // With the minimum and maximum both equal to 528, every cell of the matrix holds 528, meaning
    // no event kept the flag bit.
    cv::minMaxLoc(navios.data, &lowest, &highest);
    EXPECT_EQ(lowest, 528.0);
    EXPECT_EQ(highest, 528.0);
}

TEST(FcsRealFiles, AccuriValuesAsStored)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const FCSTools::DataSet accuri = readFile(shared + QStringLiteral("/fcs/fcsexamples/Accuri - C6.fcs"));
    ASSERT_EQ(accuri.data.rows, 63273);
    // The last parameter named SSC-A wins. The index stays -1 if none is found, and the following
    // assertion stops the test.
    int ssc = -1;
    for (std::size_t p = 0; p < accuri.header.parameters.size(); ++p)
        if (accuri.header.parameters[p].name == "SSC-A")
            ssc = static_cast<int>(p);
    ASSERT_GE(ssc, 0);
    // The cell is read directly as int32, which assumes an integer matrix. Row 1 is the second
    // event, compared with its stored value.
    EXPECT_EQ(accuri.data.at<std::int32_t>(1, ssc), 370971);
}

} // namespace
