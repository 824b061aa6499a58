/*
 * Tests how FCS data sets are loaded into scaled event matrices. Each test builds FCS bytes in
 * memory and parses them with the FCSTools header and data readers. It then passes the header and
 * events to a CyFcsData after its experiment, whose cytometer name and analysis type change how
 * columns are scaled, renamed or extended. Checks cover the 0 to 4.5 display scale for linear,
 * logicle and asinh columns, integer decoding, added log columns and acquisition dates. They also
 * cover correction of exchanged scatter height and width, range cleaning, column lookup by name or
 * synonym, appending rows and columns, and preview images.
 */
#include "sample/CyFcsData.h"

#include "config/CyConfig.h"
#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using cyt::CyExperiment;
using cyt::CyFcsData;

namespace {

// The synonym table is built once per process from the settings; give it the pairs a
// first start installs before any test asks for it.
class LookupEnvironment : public ::testing::Environment
{
public:
    // Runs once before any test, so the synonym pairs are in the settings when the table is first
    // built; matchNamesFrom and matchNamesTo pair up by position.
    void SetUp() override
    {
        cyt::CyConfig::data().matchNamesFrom = {QStringLiteral("FSC-A"), QStringLiteral("SSC-A")};
        cyt::CyConfig::data().matchNamesTo = {QStringLiteral("FS INT"), QStringLiteral("SS INT")};
    }
};
// gtest takes ownership of the environment, and registering it during static initialisation puts
// it in place before the tests run.
const auto* const gLookupEnvironment = ::testing::AddGlobalTestEnvironment(new LookupEnvironment);

// One FCS parameter: name goes to $PnN, a nonempty longName to $PnS, range to $PnR, and log sets
// PnDISPLAY to LOG.
struct Column
{
    std::string name;
    std::string longName;
    std::string range;
    bool log;
};

// A float FCS data set with the given columns; values row-major.
FCSTools::DataSet makeDataSet(const std::vector<Column>& columns, const std::vector<float>& values,
                              const std::vector<std::pair<std::string, std::string>>& extra = {})
{
    // Float data, with values holding one row of columns.size() floats per event.
    gxtest::FcsBytes fcs = gxtest::floatFcs(static_cast<int>(columns.size()), values, false);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        fcs.set("$P" + n + "N", columns[i].name);
        if (!columns[i].longName.empty())
            fcs.set("$P" + n + "S", columns[i].longName);
        fcs.set("$P" + n + "R", columns[i].range);
        if (columns[i].log)
            fcs.set("P" + n + "DISPLAY", "LOG");
    }
    for (const auto& [key, value] : extra)
        fcs.set(key, value);
    // The text segment is read first from the same stream, because readData needs the parsed
    // header.
    std::istringstream in(fcs.build());
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    return dataSet;
}

std::shared_ptr<CyFcsData> load(const FCSTools::DataSet& dataSet, const CyExperiment& experiment = CyExperiment())
{
    auto data = std::make_shared<CyFcsData>();
    // The experiment goes in before the raw header and events, since its cytometer name and
    // analysis type decide how the events are scaled in the tests below.
    data->setExperiment(experiment);
    data->setRawHeader(dataSet.header);
    data->setRawData(dataSet.data);
    return data;
}

TEST(CyFcsData, LinearColumnsSpanTheDisplayRange)
{
    // FSC-A is scaled by its $PnR of 262144, while Time is scaled by its largest value, 40, rather
    // than by 1024, so its 10 becomes 4.5 / 4 = 1.125.
    const FCSTools::DataSet dataSet =
        makeDataSet({{"FSC-A", "", "262144", false}, {"Time", "", "1024", false}},
                    {131072.f, 10.f, 300000.f, 40.f, -5.f, 20.f});
    const auto data = load(dataSet);
    const cv::Mat events = data->data();
    ASSERT_EQ(events.rows, 3);
    EXPECT_FLOAT_EQ(events.at<float>(0, 0), 2.25f);       // 4.5 * 2^17 / 2^18
    EXPECT_FLOAT_EQ(events.at<float>(1, 0), 4.5f);        // clamped to the range first
    EXPECT_FLOAT_EQ(events.at<float>(2, 0), 0.f);         // and below at 0
    EXPECT_FLOAT_EQ(events.at<float>(1, 1), 4.5f);        // Time: scaled by its own maximum
    EXPECT_FLOAT_EQ(events.at<float>(0, 1), 4.5f / 4);
    EXPECT_EQ(data->experiment().totalEventCount(), 3);
    EXPECT_EQ(data->header().param(0).maxData(), 262144.0);
    // The raw events stay as read.
    EXPECT_EQ(data->rawData().at<float>(1, 0), 300000.f);
}

TEST(CyFcsData, AreaHeightFixCytometersAreNotClamped)
{
    const FCSTools::DataSet dataSet = makeDataSet({{"FSC-A", "", "262144", false}}, {524288.f, 0.f});
    CyExperiment experiment;
    experiment.setCytometerName(QStringLiteral("DxFLEX"));
    // 524288 is twice the range; for this cytometer name it maps to 2 × 4.5 = 9 instead of being
    // clamped to 4.5.
    EXPECT_FLOAT_EQ(load(dataSet, experiment)->data().at<float>(0, 0), 9.f);
}

TEST(CyFcsData, LogicleColumnsAndAdjustedWidth)
{
    const std::vector<float> values = {-300.f, 1000.f, 262144.f};
    // A log-display column with long name CD34 becomes logicle; its values run from -300 up to the
    // range top.
    const FCSTools::DataSet dataSet = makeDataSet({{"PE-A", "CD34", "262144", true}}, values);
    const auto data = load(dataSet);
    const cyt::CyDimParam param = data->header().param(0);
    EXPECT_TRUE(param.isLogicle());
    // The column minimum became the reference of the negative range.
    EXPECT_DOUBLE_EQ(param.logicle()->r(), -300);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(data->data().at<float>(r, 0), param.logicle()->constApply(values[r]), 1e-5);
    // The range top of 262144 maps to the top of the display scale, 4.5.
    EXPECT_NEAR(data->data().at<float>(2, 0), 4.5, 1e-5);
}

TEST(CyFcsData, CytofColumnsUseAsinhAndTheirMaximum)
{
    // For this cytometer name the column is asinh scaled against its largest value, 100, not its
    // range of 1024, so 10 maps to 4.5·asinh(10)/asinh(100), about 2.55.
    const FCSTools::DataSet dataSet = makeDataSet({{"Yb171Di", "", "1024", false}}, {0.f, 10.f, 100.f});
    CyExperiment experiment;
    experiment.setCytometerName(QStringLiteral("Helios CyTOF"));
    const cv::Mat events = load(dataSet, experiment)->data();
    EXPECT_FLOAT_EQ(events.at<float>(2, 0), 4.5f);
    EXPECT_NEAR(events.at<float>(1, 0), 4.5 * std::asinh(10.0) / std::asinh(100.0), 1e-5);
}

TEST(CyFcsData, KaluzaIntegerEventsLoseTheirTopByte)
{
    // A power-of-two range leaves 32-bit integers; any other range keeps every unsigned bit,
    // which arrives as doubles.
    for (const char* range : {"1073741824", "4294967295"}) {
        SCOPED_TRACE(range);
        // The float data set supplies a one-column, three-event header; its datatype, range and
        // data bytes are then replaced to make three four-byte integer events.
        gxtest::FcsBytes fcs = gxtest::floatFcs(1, {0.f, 0.f, 0.f}, false);
        fcs.set("$DATATYPE", "I");
        fcs.set("$P1R", range);
        fcs.data = std::string("\x05\x00\x00\x01\x07\x00\x00\x00\x09\x00\x00\x81", 12);
        std::istringstream in(fcs.build());
        FCSTools::Header header;
        header.readText(in, false);
        FCSTools::DataSet dataSet;
        dataSet.readData(in, header);
        ASSERT_EQ(dataSet.data.type(), std::string(range) == "1073741824" ? CV_32S : CV_64F);
        CyExperiment experiment;
        experiment.setType(CyExperiment::KaluzaAnalysis);
        const auto data = load(dataSet, experiment);
        EXPECT_EQ(data->rawData().at<float>(0, 0), 5.f); // 2^24 + 5 wraps into the low 24 bits
        EXPECT_EQ(data->rawData().at<float>(1, 0), 7.f);
        EXPECT_EQ(data->rawData().at<float>(2, 0), 9.f); // the top bit too
    }
}

TEST(CyFcsData, KaluzaAddsLogColumnsAfterTheFileColumns)
{
    const FCSTools::DataSet dataSet =
        makeDataSet({{"FS INT", "", "1024", false}, {"FL1 INT", "CD45", "262144", true}}, {10.f, 100.f, 20.f, 2000.f});
    CyExperiment experiment;
    experiment.setType(CyExperiment::KaluzaAnalysis);
    const auto data = load(dataSet, experiment);
    ASSERT_EQ(data->data().cols, 3);
    // The two file columns gain a third, a log copy of the LOG-display column named with a LOG
    // suffix; its datasetIndex of 3 follows the file columns, while rawDataSize keeps counting
    // only those two.
    const cyt::CyDimParam log = data->header().param(2);
    EXPECT_TRUE(log.isLog());
    EXPECT_EQ(log.name(), "FL1 INT LOG");
    EXPECT_EQ(log.datasetIndex(), 3);
    EXPECT_DOUBLE_EQ(log.logicle()->m(), 4);
    EXPECT_NEAR(log.logicle()->w(), 0.4, 1e-12);
    EXPECT_EQ(data->experiment().rawDataSize(), 2);
}

TEST(CyFcsData, DateParsing)
{
    struct Case
    {
        const char* date;
        const char* time;
        const char* expected; // ISO text, empty for a null date
    };
    // Accepted forms are day, month name in any case and year, or compact yyyymmdd; the dashed
    // form and an impossible day give a null date, and a $BTIM with a fraction after a colon or a
    // dot keeps only hours, minutes and seconds.
    const Case cases[] = {
        {"01-Jan-2020", "", "2020-01-01T00:00:00"},
        {"18-JUL-2014", "09:44:26", "2014-07-18T09:44:26"},
        {"20200131", "", "2020-01-31T00:00:00"},
        {"2020-01-31", "", ""},
        {"31-Feb-2020", "", ""},
        {"05-May-2021", "20:15:43:20", "2021-05-05T20:15:43"},
        {"05-May-2021", "20:15:43.27", "2021-05-05T20:15:43"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> extra = {{"$DATE", c.date}};
        // $BTIM is written only when a time is given, so a date alone yields midnight.
        if (*c.time)
            extra.emplace_back("$BTIM", c.time);
        const auto data = load(makeDataSet({{"FSC-A", "", "1024", false}}, {1.f}, extra));
        const QDateTime date = data->acquisitionDate();
        if (*c.expected == '\0')
            EXPECT_FALSE(date.isValid()) << c.date;
        else
            EXPECT_EQ(date.toString(Qt::ISODate), QString::fromLatin1(c.expected)) << c.date;
    }
}

// Scatter pulses of particles of varied size: the height grows with the area, the width hardly.
// With exchanged, the file writes the width under the name FSC-H and the height under FSC-W.
std::vector<float> scatterEvents(int events, bool exchanged)
{
    // A fixed seed gives the same events on every call with the same arguments.
    cv::RNG rng(7);
    std::vector<float> values;
    for (int i = 0; i < events; ++i) {
        // Heights are log-normal around e^11, about 60000, and widths stay near 80000 ± 6000; the
        // area is height × width / 80000 with 3% noise, so it follows the height closely.
        const double height = std::exp(rng.gaussian(0.4) + 11.0);
        const double width = 80000 + rng.gaussian(6000);
        const double area = height * width / 80000 * (1 + rng.gaussian(0.03));
        const double side = height * (0.5 + rng.uniform(0.0, 1.0));
        // Five floats per event, in the column order FSC-A, SSC-A, FSC-H, SSC-H, FSC-W; with
        // exchanged, the third and fifth values trade places.
        values.insert(values.end(), {static_cast<float>(area), static_cast<float>(side),
                                     static_cast<float>(exchanged ? width : height), static_cast<float>(side),
                                     static_cast<float>(exchanged ? height : width)});
    }
    return values;
}

TEST(CyFcsData, FscHeightAndWidthAreSwappedOnlyWhenTheEventsShowIt)
{
    const std::vector<Column> columns = {{"FSC-A", "", "262144", false}, {"SSC-A", "", "262144", false},
                                         {"FSC-H", "", "262144", false}, {"SSC-H", "", "262144", false},
                                         {"FSC-W", "", "262144", false}};
    struct Case
    {
        const char* cytometer;
        int events;
        bool exchanged;
        bool swapped;
        const char* log;
    };
    // The first two names are checked against the events in both directions, the third is never
    // checked, and 5 events are too few to decide.
    const Case cases[] = {
        {"LSRII", 2000, true, true, "FSC-H and FSC-W are exchanged in the file"},
        {"FACSCantoII", 2000, true, true, "FSC-H and FSC-W are exchanged in the file"},
        {"FACSCantoII", 2000, false, false, "FSC-H and FSC-W are named as measured"},
        {"LSRII", 2000, false, false, "FSC-H and FSC-W are named as measured"},
        // Not an instrument that exchanges them: the names are trusted without a look.
        {"Navios", 2000, true, false, nullptr},
        // Too few events to tell: the names stay as written, and the log says why.
        {"LSRII", 5, true, false, "I cannot tell from the events whether FSC-H and FSC-W are exchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cytometer) + (c.exchanged ? " exchanged" : " as measured") + " " +
                     std::to_string(c.events));
        const FCSTools::DataSet dataSet = makeDataSet(columns, scatterEvents(c.events, c.exchanged));
        // Captures the log messages written while this case loads.
        gxtest::LogCapture log;
        CyExperiment experiment;
        experiment.setCytometerName(QString::fromLatin1(c.cytometer));
        const auto data = load(dataSet, experiment);
        EXPECT_EQ(data->header().param(2).name(), c.swapped ? "FSC-W" : "FSC-H");
        EXPECT_EQ(data->header().param(4).name(), c.swapped ? "FSC-H" : "FSC-W");
        // Only the names trade places: the parameter keeps index 2.
        EXPECT_EQ(data->header().param(2).index(), 2);
        EXPECT_EQ(log.messages().filter(QStringLiteral("I had to swap FSC-H and FSC-W")).size(),
                  c.swapped ? 1 : 0);
        if (c.log)
            EXPECT_EQ(log.messages().filter(QString::fromLatin1(c.log)).size(), 1);
        else
            EXPECT_TRUE(log.messages().filter(QStringLiteral("FSC-H and FSC-W")).isEmpty());
    }
}

TEST(CyFcsData, CleaningBands)
{
    const FCSTools::DataSet dataSet =
        makeDataSet({{"FSC-A", "", "1000", false}}, {0.f, 40.f, 60.f, 500.f, 940.f, 960.f, 1000.f});
    const auto data = load(dataSet);
    const cv::Mat kept = data->filteredData(0.05);
    // A linear column keeps [0.225, 4.275] in display units: raw 50 .. 950.
    ASSERT_EQ(kept.rows, 3);
    EXPECT_FLOAT_EQ(kept.at<float>(0, 0), 0.27f);
    EXPECT_FLOAT_EQ(kept.at<float>(2, 0), 4.23f);
    // A threshold of 0 keeps all seven events, as does the rejected threshold of 1, which also
    // logs the refusal.
    EXPECT_EQ(data->filteredData(0).rows, 7);
    gxtest::LogCapture log;
    EXPECT_EQ(data->filteredData(1).rows, 7);
    EXPECT_TRUE(log.contains("cannot clean data, illegal threshold:"));
}

TEST(CyFcsData, ReduceDataByNameAliasOrNothing)
{
    const FCSTools::DataSet dataSet = makeDataSet(
        {{"FS INT", "", "1024", false}, {"SS INT", "", "1024", false}, {"FL1-A", "CD45", "1024", false}},
        {1024.f, 512.f, 256.f});
    const auto data = load(dataSet);
    gxtest::LogCapture log;
    bool ok = true;
    // Three names: one matching a long name, one reached through the synonym pairs set in
    // LookupEnvironment, and one that matches nothing.
    const cv::Mat reduced =
        data->reduceData(data->data(), {QStringLiteral("cd 45"), QStringLiteral("SSC-A"), QStringLiteral("CD99")}, &ok);
    ASSERT_EQ(reduced.cols, 3);
    EXPECT_FLOAT_EQ(reduced.at<float>(0, 0), 1.125f); // by long name, ignoring case and blanks
    EXPECT_FLOAT_EQ(reduced.at<float>(0, 1), 2.25f);  // through the synonym table
    // The unmatched name yields a zero column and clears ok, so the result still has one column
    // per requested name.
    EXPECT_FLOAT_EQ(reduced.at<float>(0, 2), 0.f);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("CD99 is not a valid extension"));
    bool emptyOk = true;
    // An empty matrix yields an empty result and also clears ok.
    EXPECT_TRUE(data->reduceData(cv::Mat(), {QStringLiteral("FS INT")}, &emptyOk).empty());
    EXPECT_FALSE(emptyOk);
}

TEST(CyFcsData, AppendAndAppendColumns)
{
    const auto first = load(makeDataSet({{"FSC-A", "", "1024", false}}, {1.f, 2.f}));
    const auto second = load(makeDataSet({{"FSC-A", "", "1024", false}}, {3.f}));
    // Same single dimension, so the rows join to 3 in both raw and scaled form.
    first->append(*second);
    EXPECT_EQ(first->rawData().rows, 3);
    EXPECT_EQ(first->data().rows, 3);

    const auto wide = load(makeDataSet({{"FSC-A", "", "1024", false}, {"SSC-A", "", "1024", false}}, {1.f, 2.f}));
    gxtest::LogCapture log;
    // Two columns against one: the append is refused and logged, and the rows stay at 3.
    first->append(*wide);
    EXPECT_EQ(first->rawData().rows, 3);
    EXPECT_TRUE(log.contains("for the dimensions disagree..."));

    // The expected values fit a scale over the block's overall minimum of -1 and maximum of 3: x
    // values -1 and 3 become 0 and 4.5, and y value 0 becomes (0 + 1) / 4 × 4.5 = 1.125.
    first->appendColumns({QStringLiteral("umap x"), QStringLiteral("umap y")},
                         (cv::Mat_<float>(3, 2) << -1, 0, 1, 2, 3, 1));
    ASSERT_EQ(first->data().cols, 3);
    EXPECT_FLOAT_EQ(first->data().at<float>(0, 1), 0.f);
    EXPECT_FLOAT_EQ(first->data().at<float>(2, 1), 4.5f);
    EXPECT_FLOAT_EQ(first->data().at<float>(0, 2), 1.125f);
    EXPECT_EQ(first->header().param(2).name(), "umap y");
    // New columns take the parameter indices that follow the existing column.
    EXPECT_EQ(first->header().param(2).index(), 2);
}

TEST(CyFcsData, FileRowsFollowTheEventsOfOneFile)
{
    // Without a gate tree nothing is restricted: every row, in file order.
    const auto first = load(makeDataSet({{"FSC-A", "", "1024", false}}, {1.f, 2.f, 3.f}));
    EXPECT_EQ(first->fileRows(), (std::vector<int>{0, 1, 2}));
    // Events of two files have no single file order.
    first->append(*load(makeDataSet({{"FSC-A", "", "1024", false}}, {4.f})));
    EXPECT_EQ(first->data().rows, 4);
    EXPECT_TRUE(first->fileRows().empty());
}

TEST(CyFcsData, TemplateParametersGiveTheirScales)
{
    const FCSTools::DataSet dataSet =
        makeDataSet({{"FL1-A", "", "262144", false}, {"FSC-A", "", "262144", false}}, {1000.f, 1000.f});
    CyExperiment experiment;
    cyt::CyDimParam fromTemplate(QStringLiteral("FL1-A"));
    fromTemplate.setLogicle(true);
    // The template parameter is bound to dataset column 0, FL1-A, and marks it logicle; FSC-A has
    // no template entry and stays linear.
    fromTemplate.setDatasetIndex(0);
    experiment.setDimParams({fromTemplate});
    const auto data = load(dataSet, experiment);
    EXPECT_TRUE(data->header().param(0).isLogicle());
    EXPECT_FALSE(data->header().param(1).isLogicle());
    // The sample's scale is its own: adjusting it left the template's untouched.
    EXPECT_DOUBLE_EQ(fromTemplate.logicle()->r(), 100);
}

TEST(CyFcsData, PreviewImage)
{
    const auto data = load(makeDataSet({{"A", "", "1", false}, {"B", "", "1", false}}, {0.f, 0.f, 1.f, 1.f}));
    // Two points at opposite corners of the unit square, with column 0 as x and column 1 as y.
    const cv::Mat points = (cv::Mat_<float>(2, 2) << 0, 0, 1, 1);
    // As the checks below show, the size's first value becomes the image height and its second the
    // width.
    const QImage image = data->getPreview(points, QPoint(0, 1), QSize(10, 20), 2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.height(), 10);
    EXPECT_EQ(image.width(), 20);
    // Pixel rows count from the top, so point (0, 0) lands bottom-left at (0, 9) and point (1, 1)
    // top-right at (19, 0), while the middle stays transparent.
    EXPECT_EQ(image.pixelColor(0, 9).alpha(), 255);
    EXPECT_EQ(image.pixelColor(19, 0).alpha(), 255);
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    // A negative dimension index gives a null image.
    EXPECT_TRUE(data->getPreview(points, QPoint(-1, 1), QSize(10, 10), 2).isNull());
}

} // namespace
