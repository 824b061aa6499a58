/*
 * Tests CyFcsLoader and CyFcsSaver on FCS files that the gxtest helpers build in memory and write
 * to a temporary directory, and on real exports when shared data is available. Loading is checked
 * for finding the header in plain files, in text-prefixed files and in stored zip containers. It
 * is also checked for failures, for truncated files and for threaded runs. Saved files are read
 * back with FCSTools alone, so the written bytes are judged without the loader. Output must be
 * FCS3.0 float data with linear $PnE, the raw events must match byte for byte, and every other
 * keyword must be copied. The last test checks that CyFcsData's one-pass event selection matches
 * the three steps it replaces.
 */
#include "sample/CyFcsLoader.h"
#include "sample/CyFcsSaver.h"

#include "config/CyConfig.h"
#include "import/CyXmlLoader.h"

#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using cyt::CyExperiment;
using cyt::CyFcsLoader;

namespace {

// Names the first two parameters FSC-A and CD19 so tests can look them up by name. The values are
// spread over the given number of columns, so four values in two columns make two events.
std::string floatSample(const std::string& version, const std::vector<float>& values, int columns = 2)
{
    gxtest::FcsBytes fcs = gxtest::floatFcs(columns, values, true);
    fcs.version = version;
    fcs.set("$P1N", "FSC-A");
    fcs.set("$P2N", "CD19");
    return fcs.build();
}

// Returns the path even when the write fails. The failure is still reported through EXPECT_TRUE,
// so a later load failure can be traced back to it.
QString writeSample(const gxtest::TempEnv& env, const QString& name, const std::string& bytes)
{
    const QString path = env.filePath(name);
    EXPECT_TRUE(gxtest::writeFile(path.toStdString(), bytes));
    return path;
}

// Reads the text segment first and then the data it describes, from the same binary stream and in
// that order. The loader plays no part in this read.
FCSTools::DataSet readBack(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    return dataSet;
}

// Each case gives the input stream and the zip entry to look for (empty means the first FCS
// entry). It also gives the expected result, the version found, and where the stream must stand
// afterwards: on the first byte of the FCS header.
TEST(CyFcsLoader, LocatesTheHeader)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string internalName;
        bool found;
        CyFcsLoader::FcsVersion version;
        std::size_t offset;
    };
    const std::string fcs31 = floatSample("FCS3.1", {1.f, 2.f});
    const std::string fcs20 = floatSample("FCS2.0", {1.f, 2.f});
    const std::string zip =
        gxtest::storedZip({{"000088.fcs", fcs31}, {"000094.app", "app"}, {"000093.xml", "<Analysis/>"}});
    const std::string twoEntries = gxtest::storedZip({{"a.fcs", fcs20}, {"b.fcs", fcs31}});
    // Offsets are worked out from the inputs. The two text lines are 17 and 12 bytes, so the
    // header starts at 29. In a stored zip, each entry's data follows a 30-byte local header plus
    // its name. So 000088.fcs starts at 40, and b.fcs starts after a.fcs's 35 bytes and the fcs20
    // bytes, plus its own 35. When two data sets follow each other, the first one's version is
    // reported.
    const Case cases[] = {
        {"PlainFcs31", fcs31, "", true, CyFcsLoader::Fcs30, 0},
        {"Fcs20FirstDataSet", fcs20 + "\n" + fcs31, "", true, CyFcsLoader::Fcs20, 0},
        {"AfterSomeLines", "list-mode export\nsecond line\n" + fcs31, "", true, CyFcsLoader::Fcs30, 29},
        {"ZipFirstFcsEntry", zip, "", true, CyFcsLoader::Fcs30, 30 + 10},
        {"ZipNamedEntry", twoEntries, "b.fcs", true, CyFcsLoader::Fcs30, 30 + 5 + fcs20.size() + 30 + 5},
        {"ZipMissingEntry", twoEntries, "c.fcs", false, CyFcsLoader::Undetermined, 0},
        {"NotFcs", "hello\nworld\n", "", false, CyFcsLoader::Undetermined, 0},
        {"Empty", "", "", false, CyFcsLoader::Undetermined, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        // Starting at Undetermined shows that a failed search leaves the version untouched.
        CyFcsLoader::FcsVersion version = CyFcsLoader::Undetermined;
        EXPECT_EQ(CyFcsLoader::proceedToFcsHeader(in, version, QString::fromStdString(c.internalName)),
                  c.found)
            << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        // The position is only checked after a successful search; failed cases expect offset 0 but
        // are not compared.
        if (c.found)
            EXPECT_EQ(static_cast<std::size_t>(in.tellg()), c.offset) << c.name;
    }
}

TEST(CyFcsLoader, LoadsPlainFileAndContainers)
{
    gxtest::TempEnv env;
    const std::string first = floatSample("FCS3.0", {1.f, 2.f, 3.f, 4.f});
    const std::string second = floatSample("FCS3.0", {5.f, 6.f});
    const QString plain = writeSample(env, QStringLiteral("plain.fcs"), first);
    const QString container = writeSample(env, QStringLiteral("sample.analysis"),
                                          gxtest::storedZip({{"1.fcs", first}, {"2.fcs", second}}));

    CyFcsLoader loader(plain);
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(loader.loadState(), CyFcsLoader::Loaded);
    // Four values over two columns give two events, and totalEventCount agrees. fcsFileName holds
    // the bare name without the directory.
    EXPECT_EQ(loader.data()->data().rows, 2);
    EXPECT_EQ(loader.experiment().fcsFileName(), "plain.fcs");
    EXPECT_EQ(loader.experiment().totalEventCount(), 2);

    struct Case
    {
        QStringList internal;
        int rows;
        float firstRaw;
    };
    // With no internal names, the first entry is loaded (two rows starting at 1). Naming 2.fcs
    // loads its single event, whose first value is 5. Naming both appends them in the given order:
    // three rows, the first file's first.
    const Case cases[] = {{{}, 2, 1.f}, {{"2.fcs"}, 1, 5.f}, {{"1.fcs", "2.fcs"}, 3, 1.f}};
    for (const Case& c : cases) {
        CyExperiment experiment;
        experiment.setPath(env.path());
        experiment.setFcsFileName(QStringLiteral("sample.analysis"));
        for (const QString& name : c.internal)
            experiment.addInternalFcsFileName(name);
        CyFcsLoader fromContainer(experiment);
        ASSERT_TRUE(fromContainer.load()) << c.internal.join(',').toStdString();
        EXPECT_EQ(fromContainer.data()->rawData().rows, c.rows);
        EXPECT_EQ(fromContainer.data()->rawData().at<float>(0, 0), c.firstRaw);
    }
}

TEST(CyFcsLoader, Fcs3MarksFluorescenceTemplateParametersLogicle)
{
    gxtest::TempEnv env;
    const QString path = writeSample(env, QStringLiteral("s.fcs"), floatSample("FCS3.0", {1000.f, 1000.f}));
    CyExperiment experiment;
    experiment.setPath(env.path());
    experiment.setFcsFileName(QStringLiteral("s.fcs"));
    // The template lists SSC-A, which the file lacks, and CD19, which it holds as its second
    // parameter. Only the parameter present in the FCS3 file is expected to become logicle.
    experiment.setDimParams(
        {cyt::CyDimParam(QStringLiteral("SSC-A")), cyt::CyDimParam(QStringLiteral("CD19"))});
    CyFcsLoader loader(experiment);
    ASSERT_TRUE(loader.load());
    EXPECT_FALSE(loader.experiment().dimParam(QStringLiteral("SSC-A")).isLogicle());
    EXPECT_TRUE(loader.data()->header().param(1).isLogicle());
}

TEST(CyFcsLoader, Failures)
{
    gxtest::TempEnv env;
    const std::string whole = floatSample("FCS3.0", {1.f, 2.f});
    const QString truncated = writeSample(env, QStringLiteral("cut.fcs"), whole.substr(0, 70));
    const QString notFcs = writeSample(env, QStringLiteral("notes.fcs"), "just some text\n");
    struct Case
    {
        QString path;
        const char* message;
        bool nullData;
    };
    // The missing file and the non-FCS file leave no data object at all. The 70-byte prefix gets
    // far enough to throw while parsing, so it leaves a data object that must be empty.
    const Case cases[] = {
        {env.filePath(QStringLiteral("missing.fcs")), "does not exist...", true},
        {truncated, "parse exception:", false},
        {notFcs, "could not find valid FCS header", true},
    };
    for (const Case& c : cases) {
        gxtest::LogCapture log;
        CyFcsLoader loader(c.path);
        EXPECT_FALSE(loader.load());
        EXPECT_EQ(loader.loadState(), CyFcsLoader::Failed);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_EQ(loader.data() == nullptr, c.nullData) << c.message;
        if (loader.data())
            EXPECT_TRUE(loader.data()->isEmpty());
    }
    // loadThreaded on a missing file returns false and leaves the state NotTried. The existence
    // check therefore runs before any load starts and never reaches Failed.
    gxtest::LogCapture log;
    CyFcsLoader missing(env.filePath(QStringLiteral("missing.fcs")));
    EXPECT_FALSE(missing.loadThreaded());
    EXPECT_EQ(missing.loadState(), CyFcsLoader::NotTried);
}

TEST(CyFcsLoader, ThreadedLoadsRunSideBySide)
{
    gxtest::TempEnv env;
    // 2000 values over two columns make 1000 events, against the single event of b.fcs.
    std::vector<float> values(2000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    const QString a = writeSample(env, QStringLiteral("a.fcs"), floatSample("FCS3.0", values));
    const QString b = writeSample(env, QStringLiteral("b.fcs"), floatSample("FCS3.0", {1.f, 2.f}));
    CyFcsLoader first(a), second(b);
    int signalled = 0;
    // A success adds 1 and a failure adds 100. A total of exactly 1 means one successful signal,
    // even though loadThreaded was called twice on first.
    QObject::connect(&first, &CyFcsLoader::dataLoadedSignal, [&](bool ok) { signalled += ok ? 1 : 100; });
    ASSERT_TRUE(first.loadThreaded());
    // A call made while a load is already running still returns true.
    ASSERT_TRUE(first.loadThreaded()); // already loading
    ASSERT_TRUE(second.loadThreaded());
    first.waitForFinished();
    second.waitForFinished();
    EXPECT_EQ(first.loadState(), CyFcsLoader::Loaded);
    EXPECT_EQ(second.loadState(), CyFcsLoader::Loaded);
    EXPECT_EQ(first.data()->data().rows, 1000);
    EXPECT_EQ(second.data()->data().rows, 1);
    EXPECT_EQ(signalled, 1);
}

// A file cut inside its data segment loads the events it holds, never silently.
TEST(CyFcsLoader, TruncatedFileLoadsWithAWarningNamingIt)
{
    gxtest::TempEnv env;
    // Eight floats in two columns are 4 events of 8 bytes. Dropping the last 13 bytes must still
    // yield 2 whole events. The warning must also name the absolute path and both counts.
    const std::string whole = floatSample("FCS3.0", {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f});
    const QString path = writeSample(env, QStringLiteral("cut.fcs"), whole.substr(0, whole.size() - 13));
    gxtest::LogCapture log;
    CyFcsLoader loader(path);
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(loader.data()->rawData().rows, 2);
    EXPECT_TRUE(loader.data()->header().rawHeader().truncated);
    const QString expected = QFileInfo(path).absoluteFilePath() +
                             QStringLiteral(" holds 2 of its 4 events ($TOT): the data segment is cut short");
    EXPECT_TRUE(log.contains(expected)) << log.messages().join('\n').toStdString();

    // Clearing the log lets the whole-file check see only its own messages.
    log.clear();
    CyFcsLoader whole2(writeSample(env, QStringLiteral("whole.fcs"), whole));
    ASSERT_TRUE(whole2.load());
    EXPECT_FALSE(whole2.data()->header().rawHeader().truncated);
    EXPECT_FALSE(log.contains(QStringLiteral("the data segment is cut short")));
}

// $PnB, $PnE and $PnG are rewritten for float values; every other keyword is copied.
bool isRewrittenParameterKey(const std::string& key)
{
    // Keys shorter than "$P1B" or not starting with "$P" are rejected at once.
    if (key.size() < 4 || key.rfind("$P", 0) != 0)
        return false;
    // digits is the position of the first non-digit after "$P". It must be the last character,
    // with at least one digit before it. "$P12G" passes (4 equals size 5 minus 1). "$PAR" fails
    // because digits is 2. "$P1DISPLAYE" fails because digits is 3, not 10.
    const std::size_t digits = key.find_first_not_of("0123456789", 2);
    return digits == key.size() - 1 && digits > 2 &&
           (key.back() == 'B' || key.back() == 'E' || key.back() == 'G');
}

// Float values are linear: $PnE 0,0 for every parameter, whatever the source said; the gain
// of a linear source parameter stays, a log-amplified one keeps its channel numbers at gain 1.
void expectLinearFloatParameters(const FCSTools::Header& source, const FCSTools::Header& written)
{
    // Keywords number parameters from 1, while the parameters vector is indexed from 0.
    for (std::size_t n = 1; n <= source.parameters.size(); ++n) {
        const std::string prefix = "$P" + std::to_string(n);
        SCOPED_TRACE(prefix);
        EXPECT_EQ(written.keywords.at(prefix + "B"), "32");
        EXPECT_EQ(written.keywords.at(prefix + "E"), "0,0");
        EXPECT_EQ(written.parameters[n - 1].decades, 0u);
        const auto amplification = source.keywords.find(prefix + "E");
        // Only the first field of the source $PnE decides this: "4,0" and "0.5,1" count as
        // log-amplified, while "0,0" or a missing $PnE count as linear.
        const bool logAmplified =
            amplification != source.keywords.end() &&
            QByteArray::fromStdString(amplification->second).split(',').first().toDouble() > 0;
        const auto gain = source.keywords.find(prefix + "G");
        // The gain is written only for a linear source parameter that had one. A log-amplified
        // parameter or one without $PnG must have no $PnG at all.
        if (logAmplified || gain == source.keywords.end())
            EXPECT_EQ(written.keywords.count(prefix + "G"), 0u);
        else
            EXPECT_EQ(written.keywords.at(prefix + "G"), gain->second);
    }
}

TEST(CyFcsSaver, FloatOutputDeclaresLinearValues)
{
    gxtest::TempEnv env;
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> keywords; // set on a 2-parameter integer source
    };
    // In LogAmplifiedWithGain, $P1G is dropped but $P2G 2.5 stays. In NoAmplificationGiven, $P1G 8
    // stays, because a missing $PnE counts as linear.
    const Case cases[] = {
        {"LogAmplifiedWithGain", {{"$P1E", "4,0"}, {"$P1G", "2"}, {"$P2E", "0,0"}, {"$P2G", "2.5"}}},
        {"LogWithBlanksAndDecimals", {{"$P1E", " 4.0,0.1024"}, {"$P2E", "0.5,1"}}},
        {"NoAmplificationGiven", {{"$P1G", "8"}}},
        {"LinearOnly", {{"$P1E", "0,0"}, {"$P2E", "0,0"}, {"$P2G", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gxtest::FcsBytes fcs = gxtest::floatFcs(2, {0.f, 0.f}, false);
        fcs.version = "FCS2.0";
        // These steps turn the float template into an FCS2.0 source of 16-bit integers with range
        // 1024 and no $PnE. Only then are the case's keywords applied, so a case can add $PnE
        // back.
        fcs.set("$DATATYPE", "I");
        fcs.set("$P1B", "16");
        fcs.set("$P2B", "16");
        fcs.set("$P1R", "1024");
        fcs.set("$P2R", "1024");
        fcs.remove("$P1E");
        fcs.remove("$P2E");
        for (const auto& [key, value] : c.keywords)
            fcs.set(key, value);
        // Eight bytes hold two events of two 16-bit channels.
        fcs.data = std::string("\x01\x02\x03\x01\xff\x03\x00\x00", 8);
        const QString source = writeSample(env, QString::fromLatin1(c.name) + ".fcs", fcs.build());
        CyFcsLoader loader(source);
        ASSERT_TRUE(loader.load());
        const QString target = env.filePath(QString::fromLatin1(c.name) + "-out.fcs");
        ASSERT_TRUE(cyt::CyFcsSaver(loader.data(), target).save());
        const FCSTools::DataSet written = readBack(target);
        // The expectations are checked against the keywords the loader actually read, not against
        // the case's map.
        expectLinearFloatParameters(loader.data()->header().rawHeader(), written.header);
        // The channel numbers themselves are written unchanged.
        ASSERT_EQ(written.data.rows, 2);
        EXPECT_EQ(written.data.at<float>(0, 0), 513.f);
        EXPECT_EQ(written.data.at<float>(0, 1), 259.f);
        EXPECT_EQ(written.data.at<float>(1, 0), 1023.f);
    }
    EXPECT_EQ(isRewrittenParameterKey("$P12G"), true);
    EXPECT_EQ(isRewrittenParameterKey("$PAR"), false);
    EXPECT_EQ(isRewrittenParameterKey("$P1DISPLAYE"), false);
}

TEST(CyFcsSaver, RealLogAmplifiedFileReadsBackLinear)
{
    GX_REQUIRE_SHARED_DATA(shared);
    gxtest::TempEnv env;
    CyFcsLoader loader(shared + QStringLiteral("/fcs/flowcal/Data001.fcs"));
    ASSERT_TRUE(loader.load());
    const FCSTools::Header& source = loader.data()->header().rawHeader();
    // Asserting "4,0" ensures the file still has a log-amplified parameter to exercise.
    ASSERT_EQ(source.keywords.at("$P3E"), "4,0");
    const QString target = env.filePath(QStringLiteral("Data001-out.fcs"));
    ASSERT_TRUE(cyt::CyFcsSaver(loader.data(), target).save());
    const FCSTools::DataSet written = readBack(target);
    expectLinearFloatParameters(source, written.header);
    const cv::Mat& raw = loader.data()->rawData();
    ASSERT_EQ(written.data.rows, raw.rows);
    // An infinity-norm of 0 means every written value equals the loaded raw value exactly.
    EXPECT_EQ(cv::norm(written.data, raw, cv::NORM_INF), 0.0);
}

TEST(CyFcsSaver, RoundTripKeepsRawEventsAndKeywords)
{
    gxtest::TempEnv env;
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    gxtest::FcsBytes integers = gxtest::floatFcs(2, {0.f, 0.f}, false);
    integers.version = "FCS2.0";
    integers.set("$DATATYPE", "I");
    integers.set("$P1B", "16");
    integers.set("$P2B", "16");
    // "1,2" declares little-endian order for the 16-bit source, against the float sample's own
    // order.
    integers.set("$BYTEORD", "1,2");
    integers.set("$P2F", "488//10"); // an escaped delimiter, as a standard writer stores it
    integers.data = std::string("\x01\x02\x03\x04\xff\xff\x00\x00", 8);
    const Case cases[] = {
        {"FloatBigEndian", floatSample("FCS3.1", {1.5f, -2.f, 1e-30f, 262143.f})},
        {"Integer16Fcs2", integers.build()},
    };
    for (const Case& c : cases) {
        const QString source = writeSample(env, QString::fromLatin1(c.name) + ".fcs", c.bytes);
        CyFcsLoader loader(source);
        ASSERT_TRUE(loader.load()) << c.name;
        const QString target = env.filePath(QString::fromLatin1(c.name) + "-out.fcs");
        ASSERT_TRUE(cyt::CyFcsSaver(loader.data(), target).save());

        const FCSTools::DataSet written = readBack(target);
        // Whatever the source version, the written header is FCS3.0, with its version field padded
        // with spaces to ten characters.
        EXPECT_EQ(written.header.version, "FCS3.0    ");
        EXPECT_EQ(written.header.keywords.at("$DATATYPE"), "F");
        EXPECT_EQ(written.header.keywords.at("$TOT"), std::to_string(loader.data()->rawData().rows));
        const cv::Mat& raw = loader.data()->rawData();
        ASSERT_EQ(written.data.rows, raw.rows) << c.name;
        ASSERT_EQ(written.data.cols, raw.cols);
        // Comparing total times 4 bytes checks the four-byte raw values bit for bit, including -2,
        // 1e-30 and 262143.
        EXPECT_EQ(std::memcmp(written.data.data, raw.data, raw.total() * 4), 0) << c.name;
        // Every loaded keyword must appear once with the same value, except those the saver
        // recomputes: type, count, data offsets and $PnB/$PnE/$PnG. $P2F, with its escaped
        // delimiter, checks that the escaping survives.
        for (const auto& [key, value] : loader.data()->header().rawHeader().keywords) {
            if (key == "$DATATYPE" || key == "$TOT" || key == "$BEGINDATA" || key == "$ENDDATA" ||
                isRewrittenParameterKey(key))
                continue;
            ASSERT_EQ(written.header.keywords.count(key), 1u) << c.name << " " << key;
            EXPECT_EQ(written.header.keywords.at(key), value) << c.name << " " << key;
        }
    }
    // A null data object makes save() return false.
    EXPECT_FALSE(cyt::CyFcsSaver(nullptr, env.filePath(QStringLiteral("x.fcs"))).save());
}

TEST(CyFcsSaver, LayoutOffsets)
{
    gxtest::TempEnv env;
    const QString source = writeSample(env, QStringLiteral("s.fcs"), floatSample("FCS3.0", {1.f, 2.f}));
    CyFcsLoader loader(source);
    ASSERT_TRUE(loader.load());
    const QString target = env.filePath(QStringLiteral("out.fcs"));
    ASSERT_TRUE(cyt::CyFcsSaver(loader.data(), target).save());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // In the FCS header, bytes 10–17, 18–25, 26–33 and 34–41 hold the text and data begin and end
    // offsets as space-padded numbers.
    const long long textBegin = bytes.mid(10, 8).trimmed().toLongLong();
    const long long textEnd = bytes.mid(18, 8).trimmed().toLongLong();
    const long long dataBegin = bytes.mid(26, 8).trimmed().toLongLong();
    const long long dataEnd = bytes.mid(34, 8).trimmed().toLongLong();
    // The analysis fields at 42–57 are zero. 198 spaces follow them (58 + 198 = 256) up to the
    // text segment. Then 25 spaces separate the text from the data. The two floats take 8 bytes,
    // so the data ends at begin + 7 and the file ends there.
    EXPECT_EQ(textBegin, 256);
    EXPECT_EQ(dataBegin, textEnd + 1 + 25);
    EXPECT_EQ(dataEnd, dataBegin + 8 - 1);
    EXPECT_EQ(bytes.size(), dataEnd + 1);
    EXPECT_EQ(bytes.mid(42, 16), QByteArray("       0       0"));
    EXPECT_EQ(bytes.mid(58, 198), QByteArray(198, ' '));
    EXPECT_EQ(bytes.mid(static_cast<int>(textEnd) + 1, 25), QByteArray(25, ' '));
    // A target in a directory that does not exist makes save() return false.
    EXPECT_FALSE(cyt::CyFcsSaver(loader.data(), env.filePath(QStringLiteral("no/such/dir/x.fcs"))).save());
}

TEST(CyFcsLoader, RealFilesLoadAndRoundTrip)
{
    GX_REQUIRE_SHARED_DATA(shared);
    gxtest::TempEnv env;
    int loaded = 0;
    QDirIterator it(shared, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Sidecar files are skipped, and any file the loader rejects is passed over. Only the
        // files that load are counted and round-tripped.
        if (path.endsWith(QLatin1String(".json")) || path.endsWith(QLatin1String(".md")) ||
            path.endsWith(QLatin1String(".txt")) || path.endsWith(QLatin1String(".npy")) ||
            path.endsWith(QLatin1String(".csv")))
            continue;
        SCOPED_TRACE(path.toStdString());
        CyFcsLoader loader(path);
        if (!loader.load())
            continue;
        ++loaded;
        const auto data = loader.data();
        const QString target = env.filePath(QStringLiteral("roundtrip.fcs"));
        ASSERT_TRUE(cyt::CyFcsSaver(data, target).save());
        const FCSTools::DataSet written = readBack(target);
        const cv::Mat& raw = data->rawData();
        ASSERT_EQ(written.data.rows, raw.rows);
        // The written column count is checked against the experiment's raw data size, not against
        // raw.cols.
        ASSERT_EQ(written.data.cols, data->experiment().rawDataSize());
        EXPECT_EQ(std::memcmp(written.data.data, raw.data, raw.total() * 4), 0);
        EXPECT_EQ(written.header.keywords.at("$DATATYPE"), "F");
        EXPECT_EQ(written.header.keywords.at("$TOT"), std::to_string(raw.rows));
        expectLinearFloatParameters(data->header().rawHeader(), written.header);
        for (const auto& [key, value] : data->header().rawHeader().keywords) {
            // On top of the recomputed keys, empty keys or values, CREATOR and $NEXTDATA are not
            // required to match.
            if (key.empty() || value.empty() || key == "$DATATYPE" || key == "$TOT" || key == "$BEGINDATA" ||
                key == "$ENDDATA" || key == "CREATOR" || key == "$NEXTDATA" || isRewrittenParameterKey(key))
                continue;
            EXPECT_EQ(written.header.keywords.count(key), 1u) << key;
            // EXPECT rather than ASSERT lets one missing keyword report without stopping the rest.
            // The guard keeps at() from throwing on it.
            if (written.header.keywords.count(key))
                EXPECT_EQ(written.header.keywords.at(key), value) << key;
        }
    }
    // Every FCS file of the collection but the corrupted and the header-only one, plus
    // the Kaluza containers and the FACSDiva sample.
    EXPECT_GE(loaded, 38);
}

} // namespace

// Automatic gating reads its events in one copy; the rows and values must be those of the
// three steps it replaces (clean, restrict to a gate, reduce to columns), here on a real export
// with FACSDiva's gates.
TEST(CyFcsData, SelectedEventsEqualCleanedGatedAndReduced)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const auto xml = cyt::CyXmlLoader::getXmlLoader(shared + QStringLiteral("/diva/PE_2.xml"));
    ASSERT_NE(xml, nullptr);
    xml->load();
    ASSERT_EQ(xml->experiments().size(), 1u);
    CyFcsLoader loader(xml->experiments().front());
    // This has to be set before load() to take effect for the run below.
    loader.setLoadGmm(false);
    ASSERT_TRUE(loader.load());
    const auto data = loader.data();
    const QList<QString> columns = {QStringLiteral("SSC-A"), QStringLiteral("FSC-A"), QStringLiteral("CD99")};
    struct Case
    {
        double threshold;
        const char* gate;
    };
    // The cases cover no cleaning, cleaning alone, gates with and without cleaning at several
    // thresholds, and a gate name the file lacks. Each must give the pipeline's rows, at least one
    // row, and exactly the three requested columns.
    for (const Case c : {Case{0, ""}, Case{0.05, ""}, Case{0, "P1"}, Case{0.05, "P3"}, Case{0.2, "P4"},
                         Case{0.05, "no such gate"}}) {
        SCOPED_TRACE(std::string(c.gate) + " " + std::to_string(c.threshold));
        cyt::CyEventSelection selection;
        selection.cleanThreshold = c.threshold;
        selection.gateName = QString::fromLatin1(c.gate);
        selection.columns = columns;
        const cv::Mat selected = data->selectEvents(selection);
        cv::Mat expected = data->filteredData(c.threshold);
        // As in the pipeline, the gate step runs only when a gate name is given.
        if (!selection.gateName.isEmpty())
            expected = data->filter(expected, selection.gateName, false);
        expected = data->reduceData(expected, columns);
        ASSERT_EQ(selected.rows, expected.rows);
        ASSERT_GT(selected.rows, 0);
        ASSERT_EQ(selected.cols, 3);
        EXPECT_EQ(cv::norm(selected, expected, cv::NORM_INF), 0.0);
    }
}
