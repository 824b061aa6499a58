/*
 * Tests the shared helpers: clean log streams and the optional log file, and the user data folder.
 * They also cover JSON files written whole or not at all, checks and filters for sample files,
 * cache paths, colour strings and style-sheet colour substitution. Recursive folder copies and the
 * masking of patient names in FCS files are tested as well. Each test runs in the UtilsTest
 * fixture, which gives it a temporary folder and restores the app and data settings afterwards,
 * since several tests change them through CyConfig. Log output is checked by capturing messages,
 * so the tests rely on the exact wording of those messages.
 */
#include "config/CyConfig.h"
#include "config/CyJumpStart.h"
#include "services/CyUtils.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

using namespace cyt;

namespace {

// Every test gets its own folder as user data folder and leaves the settings as it found them.
class UtilsTest : public ::testing::Test
{
protected:
    // Restores the settings copied when the fixture was built, so changes made by one test do not
    // leak into the next.
    void TearDown() override
    {
        CyConfig::app() = mApp;
        CyConfig::data() = mData;
    }

    gxtest::TempEnv mEnv;
    // Member initialisers run when the fixture is constructed, before the test body, so these
    // copies hold the settings as the test found them.
    const CyAppSettings mApp = CyConfig::app();
    const CyDataSettings mData = CyConfig::data();
};

} // namespace

TEST_F(UtilsTest, CleanStreamsNeitherQuoteNorSpace)
{
    gxtest::LogCapture log;
    // The path keeps its blank and gets no quotes, and nothing is put between the string and the
    // 1.
    qInfoClean() << "Settings loaded from: " << QStringLiteral("/a b/settings.ini") << 1;
    qWarningClean() << "x=" << QStringLiteral("y");
    EXPECT_EQ(log.messages(), (QStringList{"Settings loaded from: /a b/settings.ini1", "x=y"}));
}

TEST_F(UtilsTest, LogPathIsOneFilePerProcessInTheTemporaryFolder)
{
    const QString path = CyUtils::logPath();
    // Asking twice gives the same path within one process.
    EXPECT_EQ(path, CyUtils::logPath());
    const QFileInfo info(path);
    EXPECT_TRUE(info.isAbsolute());
    EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Gatrix-\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d-log\\.txt$"))
            .match(info.fileName())
            .hasMatch())
        << info.fileName().toStdString();
}

TEST_F(UtilsTest, LogFileReceivesEveryMessageWhenSwitchedOn)
{
    const QString path = CyUtils::logPath();
    QFile::remove(path);
    // A fresh UUID marks this run's lines, so lines that other runs left in the shared log file
    // cannot match.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);

    {
        // The capture is installed before initializeDebug, so it is the earlier handler that the
        // log-file handler passes messages on to.
        gxtest::LogCapture log;
        CyConfig::app().useLogFile = true;
        CyUtils::initializeDebug();
        // A second set-up must not chain the handler to itself.
        CyUtils::initializeDebug();
        // noquote keeps the tag unquoted, so the file lines can be compared as plain text.
        qInfo().noquote() << "info" << tag;
        qWarning().noquote() << "warning" << tag;
        qCritical().noquote() << "critical" << tag;
        qDebug().noquote() << "debug" << tag;
        // The handler that was active before still sees every message, once.
        EXPECT_EQ(log.messages().size(), 4);

        // With the setting off, the handler stays installed but stops writing to the file; the
        // message still reaches the earlier handler.
        CyConfig::app().useLogFile = false;
        qInfo().noquote() << "not in the file" << tag;
        EXPECT_EQ(log.messages().size(), 5);
    }

    const QStringList lines =
        QString::fromUtf8(gxtest::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Info, warning and critical lines get a bracketed level, while debug lines are written bare.
    // The message sent after switching off is absent.
    EXPECT_EQ(lines, (QStringList{"[Info] info " + tag, "[Warning] warning " + tag,
                                  "[Critical] critical " + tag, "debug " + tag}));
    QFile::remove(path);
}

TEST_F(UtilsTest, AppDataPathFollowsTheJumpStartFolder)
{
    // The fixture's temporary folder is the user data folder until the test changes it.
    EXPECT_EQ(CyUtils::getAppDataPath(), mEnv.path());

    // A folder that is not there yet is made, not replaced by another one.
    const QString missing = mEnv.filePath("gone/deeper");
    CyJumpStart::inst().setUserDataPath(missing);
    EXPECT_EQ(CyUtils::getAppDataPath(), missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    // One that cannot be made is reported and still not replaced: writes there fail loudly.
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("plain"), "a file"));
    // plain is a file, so no folder can be made below it.
    const QString impossible = mEnv.filePath("plain/sub");
    CyJumpStart::inst().setUserDataPath(impossible);
    gxtest::LogCapture log;
    EXPECT_EQ(CyUtils::getAppDataPath(), impossible);
    EXPECT_TRUE(log.contains("I cannot locate the userDataPath:"));
    // Puts the user data folder back to the temporary folder.
    CyJumpStart::inst().setUserDataPath(mEnv.path());
}

TEST_F(UtilsTest, JsonRoundTrip)
{
    const QString path = mEnv.filePath("config.json");
    // Nested objects, a mixed array and a non-ASCII value must all survive the round trip.
    QJsonObject object{{"batch", QJsonObject{{"mode", 2}, {"dataPath", "/data/ä"}}},
                       {"list", QJsonArray{1, 2.5, "three"}}};

    const qint64 written = CyUtils::writeJson(path, object);
    // The returned count is the number of bytes on disk.
    EXPECT_EQ(written, QFileInfo(path).size());
    EXPECT_GT(written, 0);
    EXPECT_EQ(CyUtils::readJson(path), object);
}

// Files are written whole or not at all: a write cut short (full disk, or a kill) keeps the old file
// and leaves nothing beside it.
TEST_F(UtilsTest, WriteCutShortKeepsTheOldFile)
{
    const QString folder = mEnv.filePath("out");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/config.json";
    // This small first file is the old content that must survive.
    ASSERT_GT(CyUtils::writeJson(path, QJsonObject{{"a", 1}}), 0);
    const QByteArray before = gxtest::readFile(path);
    QJsonObject large;
    for (int i = 0; i < 200; ++i)
        large[QString::number(i)] = QStringLiteral("a value long enough");
    {
        // The limit is 16 bytes above the old file's size. The 200-entry object far exceeds it, so
        // its write is cut short.
        const gxtest::FileSizeLimit limit(before.size() + 16);
        gxtest::LogCapture log;
        // A write cut short returns -1, unlike the 0 returned for an empty path or a file that
        // cannot be opened.
        EXPECT_EQ(CyUtils::writeJson(path, large), -1);
        EXPECT_TRUE(log.contains("could not write data to"));
        QString error;
        EXPECT_EQ(CyUtils::writeWholeFile(path, QByteArray(4096, 'x'), &error), -1);
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(gxtest::readFile(path), before);
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    // Once the limit is gone, the same call writes all 4096 bytes and returns their count.
    EXPECT_EQ(CyUtils::writeWholeFile(path, QByteArray(4096, 'x')), 4096);
    EXPECT_EQ(gxtest::readFile(path), QByteArray(4096, 'x'));
}

TEST_F(UtilsTest, WriteJsonFailures)
{
    gxtest::LogCapture log;
    EXPECT_EQ(CyUtils::writeJson(QString(), QJsonObject{{"a", 1}}), 0);
    EXPECT_TRUE(log.contains("cannot write Json, file path is empty..."));
    // An empty path creates nothing in the folder.
    EXPECT_TRUE(QDir(mEnv.path()).isEmpty());

    // The parent folder is missing and is not made, so opening fails.
    EXPECT_EQ(CyUtils::writeJson(mEnv.filePath("missing/folder.json"), QJsonObject{{"a", 1}}), 0);
    EXPECT_TRUE(log.contains("cannot open or write to"));
}

TEST_F(UtilsTest, ReadJsonFailuresReturnAnEmptyObjectWithTheirMessages)
{
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("garbage.json"), "this is { not json"));
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("empty.json"), "{}"));
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("blank.json"), ""));

    // Every case must give an empty object; the messages listed must appear in the log, and the
    // absent ones must not.
    const struct
    {
        QString path;
        QStringList messages;
        QStringList absent;
    } cases[] = {
        {QString(), {"cannot read Json, file path is empty..."}, {"cannot read Json from"}},
        {mEnv.filePath("nothing.json"),
         {"cannot read from non-existing file:", "cannot read Json from"},
         {"cannot parse NULL document: "}},
        {mEnv.filePath("garbage.json"), {"cannot parse NULL document: "}, {"cannot read Json from"}},
        // An empty object is valid JSON, not a failure.
        {mEnv.filePath("empty.json"), {}, {"cannot parse NULL document: ", "cannot read Json from"}},
        {mEnv.filePath("blank.json"), {"cannot parse NULL document: "}, {}},
        // Downloads are switched off: a URL fails without being taken for a local file.
        {"https://example.org/config.json",
         {"cannot read Json from"},
         {"cannot read from non-existing file:"}},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps the messages of earlier cases out of the checks.
        gxtest::LogCapture log;
        EXPECT_TRUE(CyUtils::readJson(c.path).isEmpty()) << c.path.toStdString();
        for (const QString& message : c.messages)
            EXPECT_TRUE(log.contains(message)) << c.path.toStdString() << ": " << message.toStdString();
        for (const QString& message : c.absent)
            EXPECT_FALSE(log.contains(message)) << c.path.toStdString() << ": " << message.toStdString();
    }
}

TEST_F(UtilsTest, IsValidFileMatchesSampleExtensionsIgnoringCase)
{
    QDir(mEnv.path()).mkpath("folder.fcs");
    // f.txt and the .bak file exist but have the wrong final extension, and folder.fcs is a
    // folder.
    for (const char* name : {"a.fcs", "B.FCS", "c.Lmd", "d.xml", "e.analysis", "f.txt", "g.fcs.bak"})
        ASSERT_TRUE(gxtest::writeFile(mEnv.filePath(name), "x"));
    // link-to-fcs has no extension but points at a sample file, while link.fcs has one but points
    // at a text file. The cases below show that the target decides.
    QFile::link(mEnv.filePath("a.fcs"), mEnv.filePath("link-to-fcs"));
    QFile::link(mEnv.filePath("f.txt"), mEnv.filePath("link.fcs"));

    const struct
    {
        const char* name;
        bool valid;
    } cases[] = {
        {"a.fcs", true},       {"B.FCS", true},       {"c.Lmd", true},      {"d.xml", true},
        {"e.analysis", true},  {"f.txt", false},      {"g.fcs.bak", false}, {"missing.fcs", false},
        {"folder.fcs", false}, {"link-to-fcs", true}, {"link.fcs", false},
    };
    // Extensions match regardless of case, and only the final suffix counts.
    for (const auto& c : cases)
        EXPECT_EQ(CyUtils::isValidFile(mEnv.filePath(c.name)), c.valid) << c.name;
}

TEST_F(UtilsTest, ExtensionListsAndFilters)
{
    EXPECT_EQ(CyUtils::openFileExtensions(), (QStringList{"*.xml", "*.analysis"}));
    EXPECT_EQ(CyUtils::openFcsExtensions(), (QStringList{"*.xml", "*.fcs", "*.analysis", "*.lmd"}));
    EXPECT_EQ(CyUtils::openFileFilters(),
              (QStringList{"Experiments (*.analysis *.xml)", "Kaluza Files (*.analysis)",
                           "FACSDiva XMLs (*.xml)"}));
    EXPECT_EQ(CyUtils::openFcsFilters(),
              (QStringList{"Flow Cytometry Standard (*.fcs)", "List Mode Data (*.lmd)"}));
}

TEST_F(UtilsTest, ExperimentCachePath)
{
    // The sample's folder is never created; only the path is computed.
    const QString sample = mEnv.filePath("day15/P001d15.analysis");
    const QString cache = mEnv.filePath("cache");
    const QString yml = mEnv.filePath("yml");
    // An explicit cache folder wins over ymlPath, and ymlPath is used next. With neither, the
    // suffix is appended to the sample path itself. Inside a folder, the file name is the id, a
    // dash and the sample file name.
    const struct
    {
        QString ymlPath;
        QString cacheFolder;
        QString expected;
    } cases[] = {
        {QString(), QString(), sample + ".png"},
        {QString(), cache, cache + "/P001-P001d15.analysis.png"},
        {yml, QString(), yml + "/P001-P001d15.analysis.png"},
        {yml, cache, cache + "/P001-P001d15.analysis.png"},
    };
    for (const auto& c : cases) {
        // ymlPath is read from the data settings, and the fixture restores it afterwards.
        CyConfig::data().ymlPath = c.ymlPath;
        EXPECT_EQ(CyUtils::experimentCachePath(sample, "P001", ".png", c.cacheFolder), c.expected);
    }
}

TEST_F(UtilsTest, ColorToString)
{
    // Alpha is printed as a whole percentage of 255: 100 / 255 = 39.2 %, shown as 39%.
    const struct
    {
        QColor color;
        const char* expected;
    } cases[] = {
        {QColor(0, 102, 153, 255), "rgba(0,102,153,100%)"},
        {QColor(255, 150, 0, 100), "rgba(255,150,0,39%)"},
        {QColor(1, 2, 3, 0), "rgba(1,2,3,0%)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CyUtils::colorToString(c.color), QString::fromLatin1(c.expected));
}

TEST_F(UtilsTest, StyleSheetGetsTheSettingsColours)
{
    // A QApplication is needed because the style sheet is also applied to it.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    const QString previousStyle = application->styleSheet();

    const QString path = mEnv.filePath("style.css");
    ASSERT_TRUE(gxtest::writeFile(path,
                                  "a{color:INFO_COLOR;b:HIGHLIGHT_LIGHT;c:HIGHLIGHT_COLOR;d:SELECTION_LIGHT;"
                                  "e:SELECTION_COLOR;f:BACKGROUND_COLOR;g:FOREGROUND_COLOR}"));
    // Only the background is set here; the other placeholders take the colours already in the
    // settings. The LIGHT variants are the same colours at 39% alpha.
    CyConfig::app().backgroundColor = QColor(10, 20, 30, 255);

    const QString style = CyUtils::loadStyleSheet(path);
    EXPECT_EQ(style, "a{color:rgba(100,100,100,100%);b:rgba(0,102,153,39%);c:rgba(0,102,153,100%);"
                     "d:rgba(255,150,0,39%);e:rgba(255,150,0,100%);f:rgba(10,20,30,100%);"
                     "g:rgba(100,100,100,100%)}");
    // Loading also installs the result on the application, so the earlier style is put back next.
    EXPECT_EQ(application->styleSheet(), style);
    application->setStyleSheet(previousStyle);

    gxtest::LogCapture log;
    EXPECT_TRUE(CyUtils::loadStyleSheet("no-such-style.css").isEmpty());
    EXPECT_TRUE(log.contains("I could not load the style sheet"));
}

TEST_F(UtilsTest, BuiltInResourcesAreReachable)
{
    EXPECT_TRUE(QFile::exists(":/Gatrix/stylesheet.css"));
    // Compared byte for byte, so the CRLF line ends and the spacing in the lists are part of what
    // is checked.
    EXPECT_EQ(gxtest::readFile(":/Gatrix/data/default.ini"),
              QByteArray("[DataSettings]\r\n"
                         "numInitialClusters=2\r\n"
                         "matchNamesFrom=FSC-A, SSC-A, SYTO 41,  FSC-W, viable, blasts, SYTO41\r\n"
                         "matchNamesTo=FS INT, SS INT, SY41, FS TOF, intact, blast, SY41\r\n"));
}

TEST_F(UtilsTest, CopyFolderKeepsExistingFiles)
{
    const QDir root(mEnv.path());
    root.mkpath("from/sub/deeper");
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("from/a.json"), "new a"));
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("from/sub/deeper/b.json"), "new b"));
    root.mkpath("to");
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath("to/a.json"), "user a"));

    // to/a.json already exists, so it keeps the user's content, while the nested b.json is created
    // together with its folders.
    EXPECT_TRUE(CyUtils::copyFolder(mEnv.filePath("from"), mEnv.filePath("to")));
    EXPECT_EQ(gxtest::readFile(mEnv.filePath("to/a.json")), "user a");
    EXPECT_EQ(gxtest::readFile(mEnv.filePath("to/sub/deeper/b.json")), "new b");
    // A folder that is not there is nothing to copy.
    EXPECT_TRUE(CyUtils::copyFolder(mEnv.filePath("none"), mEnv.filePath("to2")));
    EXPECT_FALSE(QFileInfo::exists(mEnv.filePath("to2")));
}

namespace {

// A small FCS-like file: header, a TEXT segment with the given keywords, and binary data.
QByteArray fcsFixture(const QByteArray& text)
{
    // The binary tail repeats $SRC after non-text bytes. Masking must leave it alone, since the
    // expected files use the same tail.
    return QByteArray("FCS3.0          58     ") + text + QByteArray("\x00\x01\xff$SRC", 7);
}

} // namespace

TEST_F(UtilsTest, PseudonymizeMasksPatientNamesInPlace)
{
    // Values of $SRC and EXPERIMENT NAME are masked byte for byte. Letters, digits and blanks
    // become x, while punctuation such as commas and dots and the two bytes of ü stay, so the file
    // keeps its length. For example, P001 d15, Müller becomes eight x, a comma, xx, ü and xxxx.
    const struct
    {
        const char* label;
        QByteArray text;
        bool changed;
        QByteArray masked;
    } cases[] = {
        {"form feed delimiter",
         "\f$SRC\fMax Mustermann 1970\f$DATE\f01-JAN-2024\fEXPERIMENT NAME\fP001 d15, "
         "M\xc3\xbcller\f$FIL\fa.fcs\f",
         true,
         "\f$SRC\f" + QByteArray(19, 'x') + "\f$DATE\f01-JAN-2024\fEXPERIMENT NAME\f" + QByteArray(8, 'x') +
             ",xx\xc3\xbcxxxx\f$FIL\fa.fcs\f"},
        {"backslash delimiter", "\\$SRC\\Anna.B\\$DATE\\01-JAN-2024\\", true,
         "\\$SRC\\xxxx.x\\$DATE\\01-JAN-2024\\"},
        {"only an experiment name", "|EXPERIMENT NAME|Study 7\f", true, "|EXPERIMENT NAME|xxxxxxx\f"},
        {"no name keywords", "\f$DATE\f01-JAN-2024\f$FIL\fa.fcs\f", false, {}},
        {"empty value", "\f$SRC\f\f$DATE\f01-JAN-2024\f", false, {}},
        {"value too long to be a name", "\f$SRC\f" + QByteArray(420, 'N') + "\f", false, {}},
    };

    for (const auto& c : cases) {
        // The same file is rewritten for each case.
        const QString path = mEnv.filePath("sample.fcs");
        const QByteArray original = fcsFixture(c.text);
        ASSERT_TRUE(gxtest::writeFile(path, original));

        gxtest::LogCapture log;
        EXPECT_EQ(CyUtils::pseudonymize(path), c.changed) << c.label;
        if (c.changed) {
            EXPECT_EQ(gxtest::readFile(path), fcsFixture(c.masked)) << c.label;
            EXPECT_TRUE(log.contains("replacing at")) << c.label;
        } else {
            EXPECT_EQ(gxtest::readFile(path), original) << c.label;
            // When nothing is masked, the log names the path that had no name in it.
            EXPECT_TRUE(log.contains("no patient name found in " + path)) << c.label;
        }
    }
}

TEST_F(UtilsTest, PseudonymizeTwiceGivesTheSameBytes)
{
    const QString path = mEnv.filePath("sample.fcs");
    ASSERT_TRUE(gxtest::writeFile(path, fcsFixture("\f$SRC\fJane Roe\f$DATE\f01-JAN-2024\f")));

    ASSERT_TRUE(CyUtils::pseudonymize(path));
    const QByteArray once = gxtest::readFile(path);
    // The masked value is still a value: it counts as a change again.
    EXPECT_TRUE(CyUtils::pseudonymize(path));
    EXPECT_EQ(gxtest::readFile(path), once);
}

TEST_F(UtilsTest, PseudonymizeMissingFile)
{
    gxtest::LogCapture log;
    EXPECT_FALSE(CyUtils::pseudonymize(mEnv.filePath("missing.fcs")));
    // The attempt does not create the missing file.
    EXPECT_FALSE(QFileInfo::exists(mEnv.filePath("missing.fcs")));
}
