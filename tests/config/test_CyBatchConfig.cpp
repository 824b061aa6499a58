/*
 * Tests how CyBatchConfig reads a JSON file into two parts: the "batch" section into a
 * CyBasicConfig and the "createModel" section into a CyCreateModelConfig. Relative paths are
 * resolved against the file's folder, and the result file name gets a time stamp. The tests also
 * cover writing back to JSON and to a fixed text dump, equality, and defaults taken from the
 * process-wide CyConfig data settings. Mode and covariance strings are checked, as are the
 * problems reported for unknown keys or wrongly typed values. Each test writes its files into a
 * temporary folder and works on data settings that the fixture resets and restores.
 */
#include "config/CyBatchConfig.h"
#include "config/CyConfig.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <vector>

using namespace cyt;

namespace {

// Matches the "yyyy-MM-dd HH-mm-ss-" stamp put in front of the result file name, the same format
// ResultPathGetsATimeStampAndAnInfoPath builds from the clock.
const QString stampPattern = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d-)");

// Every test gets its own user data folder and the built-in data settings, restored afterwards.
class BatchConfigTest : public ::testing::Test
{
protected:
    // Defaults of CyBasicConfig come from the shared data settings, so each test starts from a
    // freshly built CyDataSettings.
    void SetUp() override { CyConfig::data() = CyDataSettings(); }
    // mData was copied when the fixture was constructed, before SetUp replaced the settings, so
    // this puts back what the process had.
    void TearDown() override { CyConfig::data() = mData; }

    // Writes the bytes to a file in the temporary folder and returns its path; a failed open is
    // reported, but the path is still returned.
    QString writeConfig(const QString& name, const QByteArray& json) const
    {
        const QString path = mEnv.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        return path;
    }

    // The folder of the configuration files as resolvePath writes it.
    QString folder() const { return QDir(mEnv.path()).absolutePath() + QDir::separator(); }

    gxtest::TempEnv mEnv;
    // Initialised at construction, which runs before SetUp, so it holds the settings as they were
    // before the test.
    const CyDataSettings mData = CyConfig::data();
};

// Covers several edge cases at once: an empty dimension, a seed of 4294967311 (2^32 + 15), an
// absolute report path, a train path without "./", and gmmConfig entries that lack one key or the
// other.
const QByteArray fullConfig = R"({
    "batch": {
        "resultPath": "./out/result.txt",
        "cachePath": "./cache",
        "reportPath": "/abs/reports",
        "dataPath": "./data",
        "trainPath": "train",
        "day": "d15",
        "tube": "tube1",
        "topN": 4,
        "numInitialClusters": 3,
        "seed": 4294967311,
        "mode": "autogate",
        "covType": "diagonal",
        "dimensions": ["FS INT", "", "SS INT", "CD45"]
    },
    "createModel": {
        "modelPath": "./models",
        "maxEventsPerGroup": 1000,
        "minEventsPerGroup": 10,
        "minFscore": 0.75,
        "gmmConfig": [
            {"gate": "blast", "numGaussians": 3},
            {"gate": "intact"},
            {"numGaussians": 2}
        ]
    }
})";

} // namespace

TEST_F(BatchConfigTest, ReadsEveryKeyAndResolvesPathsAgainstTheFileFolder)
{
    const QString path = writeConfig("run.json", fullConfig);
    const auto batchConfig = CyBatchConfig::fromJsonFile(path);
    ASSERT_TRUE(batchConfig);
    EXPECT_FALSE(batchConfig->isEmpty());

    const CyBasicConfig config = batchConfig->config();
    EXPECT_EQ(config.configPath(), path);
    // Relative paths are joined to the folder of run.json without normalising, so "./cache" keeps
    // its "./"; the absolute report path below is left as written.
    EXPECT_EQ(config.cachePath(), folder() + "./cache");
    EXPECT_EQ(config.reportPath(), "/abs/reports");
    EXPECT_EQ(config.dataPath(), folder() + "./data");
    EXPECT_EQ(config.trainPath(), folder() + "train");
    EXPECT_EQ(config.day(), "d15");
    EXPECT_EQ(config.tube(), "tube1");
    EXPECT_EQ(config.topN(), 4);
    EXPECT_EQ(config.numInitialClusters(), 3);
    // Wider than 32 bits: the whole seed is kept.
    EXPECT_EQ(config.seed(), Q_INT64_C(4294967311));
    EXPECT_EQ(config.mode(), CyBasicConfig::AutoGate);
    // The text "diagonal" is read as the number 1.
    EXPECT_EQ(config.covType(), 1);
    // The empty entry in the dimension list is dropped, and the order of the rest is kept.
    EXPECT_EQ(config.dimensions(), QStringList({"FS INT", "SS INT", "CD45"}));

    // The folder keeps its "./"; the file name gets the time stamp.
    const QRegularExpression result("^" + QRegularExpression::escape(folder() + "./out/") + stampPattern +
                                    "result\\.txt$");
    EXPECT_TRUE(result.match(config.resultPath()).hasMatch()) << config.resultPath().toStdString();
    // The info path is the result path with "info" appended directly, not a separate extension.
    EXPECT_EQ(config.infoPath(), config.resultPath() + "info");

    const CyCreateModelConfig model = batchConfig->modelConfig();
    EXPECT_EQ(model.configPath(), path);
    EXPECT_EQ(model.modelPath(), folder() + "./models");
    EXPECT_EQ(model.maxEventsPerGroup(), 1000);
    EXPECT_EQ(model.minEventsPerGroup(), 10);
    EXPECT_DOUBLE_EQ(model.minFScore(), 0.75);
    // A gmmConfig entry without "gate" gets an empty name, and one without "numGaussians" gets 1,
    // as numGaussians(1) shows.
    EXPECT_EQ(model.gateNames(), QStringList({"blast", "intact", ""}));
    EXPECT_EQ(model.numGaussians(0), 3);
    EXPECT_EQ(model.numGaussians(1), 1);
    EXPECT_EQ(model.numGaussians(2), 2);
}

TEST_F(BatchConfigTest, WritesJsonAsStoredWithModeAndCovarianceAsStrings)
{
    const auto batchConfig = CyBatchConfig::fromJsonFile(writeConfig("run.json", fullConfig));
    const QString resultPath = batchConfig->config().resultPath();

    // The expected JSON shows what is written: resolved absolute paths, the stamped result path,
    // no empty dimension, and every gmmConfig entry completed with both keys.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "batch": {
            "resultPath": ")" + resultPath.toUtf8() + R"(",
            "cachePath": ")" + folder().toUtf8() + R"(./cache",
            "reportPath": "/abs/reports",
            "dataPath": ")" + folder().toUtf8() + R"(./data",
            "trainPath": ")" + folder().toUtf8() + R"(train",
            "day": "d15",
            "tube": "tube1",
            "topN": 4,
            "numInitialClusters": 3,
            "seed": 4294967311,
            "mode": "autogate",
            "covType": "diagonal",
            "dimensions": ["FS INT", "SS INT", "CD45"]
        },
        "createModel": {
            "modelPath": ")" + folder().toUtf8() + R"(./models",
            "maxEventsPerGroup": 1000,
            "minEventsPerGroup": 10,
            "minFscore": 0.75,
            "gmmConfig": [
                {"gate": "blast", "numGaussians": 3},
                {"gate": "intact", "numGaussians": 1},
                {"gate": "", "numGaussians": 2}
            ]
        }
    })")
                                     .object();
    // An invalid expected text would parse to an empty object, so this check keeps the comparison
    // below meaningful.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(batchConfig->toJson(), expected) << QJsonDocument(batchConfig->toJson()).toJson().toStdString();
}

TEST_F(BatchConfigTest, WrittenJsonReadsBackToAnEqualConfiguration)
{
    const auto original = CyBatchConfig::fromJsonFile(writeConfig("run.json", fullConfig));
    const QString copyPath = mEnv.filePath("copy.json");
    {
        QFile file(copyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The written file holds paths that are already resolved and stamped; reading it again
        // must give a configuration equal under operator==.
        file.write(QJsonDocument(original->toJson()).toJson());
    }
    const auto copy = CyBatchConfig::fromJsonFile(copyPath);
    EXPECT_TRUE(*copy == *original);
    EXPECT_EQ(copy->config().numInitialClusters(), 3);
    EXPECT_EQ(copy->config().seed(), Q_INT64_C(4294967311));
    EXPECT_EQ(copy->modelConfig().gateNames(), original->modelConfig().gateNames());
}

TEST_F(BatchConfigTest, TextDumpHasTheFixedLayout)
{
    const auto batchConfig = CyBatchConfig::fromJsonFile(writeConfig("run.json", fullConfig));
    // Labels are followed by one or two tabs depending on their length. The event counts show the
    // minimum before the maximum. The unnamed third gate prints as a tab, a colon and its count.
    const QString expected = "General ---------------------------------------------"
                             "\nmode:\t\tautogate"
                             "\npath:\t\t" +
                             folder() + "./data" + "\ntraining:\t" + folder() +
                             "train"
                             "\nresult:\t\t" +
                             batchConfig->config().resultPath() + "\ncache:\t" + folder() + "./cache" +
                             "\nreports:\t/abs/reports"
                             "\nday:\t\td15"
                             "\ntube:\t\ttube1"
                             "\ntopN:\t\t4"
                             "\ninitial clusters:\t3"
                             "\nseed:\t\t4294967311"
                             "\ncov type:\tdiagonal"
                             "\ndimensions:\tFS INT SS INT CD45"
                             "\nGeneral ---------------------------------------------\n"
                             "Create Model --------------------------------------\n"
                             "model path:\t" +
                             folder() + "./models\n" +
                             "num events:\t[10 1000]\n"
                             "\tblast:\t3\n"
                             "\tintact:\t1\n"
                             "\t:\t2\n"
                             "Create Model --------------------------------------\n";
    EXPECT_EQ(batchConfig->toString(), expected);
}

TEST_F(BatchConfigTest, TextDumpShowsStoredPathsNotTheirFallBacks)
{
    // Paths set in the data settings serve as fall-backs for cachePath and trainPath when the file
    // gives none.
    CyConfig::data().ymlPath = "/settings/yml";
    CyConfig::data().trainSetPath = "/settings/cloud";
    const auto batchConfig = CyBatchConfig::fromJsonFile(
        writeConfig("run.json", R"({"batch": {"mode": "test", "covType": "generic"}})"));
    const CyBasicConfig config = batchConfig->config();
    EXPECT_EQ(config.cachePath(), "/settings/yml");
    EXPECT_EQ(config.trainPath(), "/settings/cloud");
    // The text dump and the JSON show the empty stored values rather than the fall-backs, so
    // writing the file back keeps those keys empty.
    EXPECT_TRUE(config.toString().contains("\ntraining:\t\n"));
    EXPECT_TRUE(config.toString().contains("\ncache:\t\n"));
    EXPECT_EQ(config.toJson().value("cachePath").toString(), "");
    EXPECT_EQ(config.toJson().value("trainPath").toString(), "");
    // No model section: the dump ends with the general part.
    EXPECT_TRUE(batchConfig->toString().endsWith(
        "\ndimensions:\t\nGeneral ---------------------------------------------\n"));
}

TEST_F(BatchConfigTest, OnlyAModelSectionGivesAnEmptyBasicPart)
{
    gxtest::LogCapture log;
    const auto batchConfig = CyBatchConfig::fromJsonFile(writeConfig(
        "model.json", R"({"createModel": {"modelPath": "/models", "gmmConfig": [{"gate": "blast"}]}})"));
    // A file with only createModel leaves the basic part at its defaults: no mode, no config path,
    // and isEmpty true. The batch config as a whole is still non-empty because of the model part.
    EXPECT_TRUE(batchConfig->config().isEmpty());
    EXPECT_EQ(batchConfig->config().mode(), CyBasicConfig::NoMode);
    EXPECT_TRUE(batchConfig->config().configPath().isEmpty());
    EXPECT_FALSE(batchConfig->modelConfig().isEmpty());
    EXPECT_FALSE(batchConfig->isEmpty());
    // The single group without numGaussians gets 1.
    EXPECT_EQ(batchConfig->modelConfig().numGaussians(0), 1);

    const QJsonObject json = batchConfig->toJson();
    // Only non-empty parts are written, so the JSON has no "batch" key.
    EXPECT_EQ(json.keys(), QStringList({"createModel"}));
    // Nothing was read into the basic part, so no mode warning.
    EXPECT_FALSE(log.contains("unknown batch mode:"));
}

TEST_F(BatchConfigTest, MissingOrSectionlessFilesGiveEmptyConfigurations)
{
    gxtest::LogCapture log;
    // A missing file still yields a non-null object, empty and with a log message.
    const auto missing = CyBatchConfig::fromJsonFile(mEnv.filePath("nothing.json"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isEmpty());
    EXPECT_TRUE(log.contains("cannot read from non-existing file:"));
    EXPECT_TRUE(missing->toJson().isEmpty());

    // An empty batch object plus an unknown top-level key give an empty configuration. Day and
    // tube keep their "all" defaults here, unlike in MissingStringsOverwriteTheDefaults, where a
    // section with a mode replaces them.
    const auto other = CyBatchConfig::fromJsonFile(writeConfig("other.json", R"({"batch": {}, "else": 1})"));
    EXPECT_TRUE(other->isEmpty());
    EXPECT_EQ(other->config().day(), "all");
    EXPECT_EQ(other->config().tube(), "all");
    EXPECT_TRUE(other->toJson().isEmpty());

    // Unparsable JSON is treated like a file without sections.
    const auto broken = CyBatchConfig::fromJsonFile(writeConfig("broken.json", "{ not json"));
    EXPECT_TRUE(broken->isEmpty());
}

TEST_F(BatchConfigTest, DefaultsComeFromTheSettings)
{
    // The settings are changed before construction, showing that topN and numInitialClusters are
    // taken from them when a CyBasicConfig is built.
    CyConfig::data().topN = 9;
    CyConfig::data().numInitialClusters = 5;
    const CyBasicConfig config;
    EXPECT_EQ(config.topN(), 9);
    EXPECT_EQ(config.numInitialClusters(), 5);
    // Without any input the covariance type is 2, the value written as "generic".
    EXPECT_EQ(config.covType(), 2);
    EXPECT_EQ(config.seed(), CyBasicConfig::defaultSeed);
    EXPECT_EQ(config.mode(), CyBasicConfig::NoMode);
    EXPECT_EQ(config.day(), "all");
    EXPECT_EQ(config.tube(), "all");
    // Time stamping of the result path is on by default.
    EXPECT_TRUE(config.timestampResultPath());
    EXPECT_TRUE(config.isEmpty());

    const CyCreateModelConfig model;
    EXPECT_TRUE(model.isEmpty());
    // Model defaults are at most 50000 and at least 40 events per group, and a minimum F-score of
    // 0.9.
    EXPECT_EQ(model.maxEventsPerGroup(), 50000);
    EXPECT_EQ(model.minEventsPerGroup(), 40);
    EXPECT_DOUBLE_EQ(model.minFScore(), 0.9);
}

TEST_F(BatchConfigTest, AdaptationsAreOffUnlessSetAndWrittenOnlyWhenOn)
{
    // Pairs each JSON key with its data-settings field and its getter through member pointers, so
    // one loop tests both adaptations.
    struct Setting
    {
        QString key;
        int CyDataSettings::*setting;
        int (CyBasicConfig::*value)() const;
    };
    const Setting settings[] = {
        {"adaptShares", &CyDataSettings::adaptShares, &CyBasicConfig::adaptShares},
        {"adaptComponents", &CyDataSettings::adaptComponents, &CyBasicConfig::adaptComponents},
    };
    struct Case
    {
        QString value; // empty: the key left out
        int expected;
        bool written;
    };
    // A left-out key gives 0 and is not written; 3 is read and written; -4 is read as 0, meaning
    // off, and is not written.
    const Case cases[] = {{"", 0, false}, {"3", 3, true}, {"-4", 0, false}};
    for (const Setting& s : settings) {
        // A default-built config takes the setting at construction: 0 before the setting is
        // changed, 2 after it is set.
        EXPECT_EQ((CyBasicConfig().*s.value)(), 0) << s.key.toStdString();
        CyConfig::data().*s.setting = 2;
        EXPECT_EQ((CyBasicConfig().*s.value)(), 2) << s.key.toStdString();
        // Reset to 0 so the cases below, read into fresh configs, expect 0 when the key is missing
        // or negative.
        CyConfig::data().*s.setting = 0;
        for (const Case& c : cases) {
            const QString batch = c.value.isEmpty()
                                      ? QStringLiteral(R"({"mode": "test"})")
                                      : QStringLiteral(R"({"mode": "test", "%1": %2})").arg(s.key, c.value);
            CyBasicConfig config;
            // fromJson is given the batch section object itself, without the outer "batch" key.
            config.fromJson(QJsonDocument::fromJson(batch.toUtf8()).object());
            EXPECT_EQ((config.*s.value)(), c.expected) << batch.toStdString();
            // Configurations written before the key existed read back unchanged.
            EXPECT_EQ(config.toJson().contains(s.key), c.written) << batch.toStdString();
            // Reading the written JSON into a fresh config must give an equal config in each of
            // the three cases.
            CyBasicConfig again;
            again.fromJson(config.toJson());
            EXPECT_EQ(again, config) << batch.toStdString();
        }
        // Gatings with and without it are different runs.
        CyBasicConfig on, off;
        on.fromJson(
            QJsonDocument::fromJson(QStringLiteral(R"({"mode": "test", "%1": 3})").arg(s.key).toUtf8())
                .object());
        off.fromJson(QJsonDocument::fromJson(R"({"mode": "test"})").object());
        // The adaptation counts in equality, so a config with it set differs from one without it.
        EXPECT_NE(on, off) << s.key.toStdString();
    }
}

TEST_F(BatchConfigTest, NumbersKeepTheirValueWhenMissingOrNotNumbers)
{
    // topN "many" is not a number, so topN keeps 7 from the settings; numInitialClusters is
    // missing and keeps the built-in default.
    CyConfig::data().topN = 7;
    const auto config = CyBatchConfig::fromJsonFile(writeConfig(
        "run.json", R"({"batch": {"mode": "train", "topN": "many"}, "createModel": {"modelPath": "m"}})"));
    EXPECT_EQ(config->config().topN(), 7);
    EXPECT_EQ(config->config().numInitialClusters(), CyDataSettings().numInitialClusters);
    // The model section has only modelPath, so its counts, F-score and gate list stay at their
    // defaults.
    EXPECT_EQ(config->modelConfig().maxEventsPerGroup(), 50000);
    EXPECT_EQ(config->modelConfig().minEventsPerGroup(), 40);
    EXPECT_DOUBLE_EQ(config->modelConfig().minFScore(), 0.9);
    EXPECT_TRUE(config->modelConfig().gateNames().isEmpty());
}

TEST_F(BatchConfigTest, MissingStringsOverwriteTheDefaults)
{
    // Unlike numbers, a string key missing from a read section becomes empty, so day and tube lose
    // their "all" default and dataPath stays empty.
    const auto config =
        CyBatchConfig::fromJsonFile(writeConfig("run.json", R"({"batch": {"mode": "copy"}})"));
    EXPECT_EQ(config->config().day(), "");
    EXPECT_EQ(config->config().tube(), "");
    EXPECT_EQ(config->config().dataPath(), "");
    EXPECT_EQ(config->config().mode(), CyBasicConfig::Copy);
}

TEST_F(BatchConfigTest, ModeStrings)
{
    struct Case
    {
        const char* text;
        CyBasicConfig::Mode mode;
    };
    // Each mode must read from and write to its string in both directions without logging
    // anything.
    const std::vector<Case> cases = {
        {"train", CyBasicConfig::Train},          {"test", CyBasicConfig::Test},
        {"autogate", CyBasicConfig::AutoGate},    {"pseudonymize", CyBasicConfig::Pseudonymize},
        {"cache_umap", CyBasicConfig::CacheUmap}, {"copy", CyBasicConfig::Copy},
        {"spillover", CyBasicConfig::Spillover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gxtest::LogCapture log;
        EXPECT_EQ(CyBasicConfig::modeFromString(c.text), c.mode);
        EXPECT_EQ(CyBasicConfig::modeToString(c.mode), c.text);
        EXPECT_TRUE(log.messages().isEmpty());
    }
    // Pins the numbers of the first and last modes: Train at 0 and Spillover at 6.
    EXPECT_EQ(int(CyBasicConfig::Train), 0);
    EXPECT_EQ(int(CyBasicConfig::Spillover), 6);
}

TEST_F(BatchConfigTest, UnknownModesWarnAndLeaveTheConfigurationEmpty)
{
    // Matching is exact and case sensitive: "Train", the spaced "auto gate" and the empty text all
    // give NoMode, each with a warning that quotes the text.
    for (const char* text : {"Train", "auto gate", ""}) {
        SCOPED_TRACE(text);
        gxtest::LogCapture log;
        EXPECT_EQ(CyBasicConfig::modeFromString(text), CyBasicConfig::NoMode);
        EXPECT_TRUE(log.contains(QString("unknown batch mode: \"%1\"").arg(text)))
            << log.messages().join('\n').toStdString();
    }

    gxtest::LogCapture log;
    const auto config =
        CyBatchConfig::fromJsonFile(writeConfig("run.json", R"({"batch": {"mode": "Train"}})"));
    EXPECT_TRUE(log.contains("unknown batch mode: \"Train\""));
    EXPECT_TRUE(config->config().isEmpty());
    EXPECT_TRUE(config->isEmpty());

    // 7 is one past Spillover, so it prints as "unknown" just like the negative and the large
    // value, each with its number in the warning.
    for (int value : {-1, 7, 100}) {
        gxtest::LogCapture illegal;
        EXPECT_EQ(CyBasicConfig::modeToString(value), "unknown");
        EXPECT_TRUE(illegal.contains(QString("illegal batch mode value: %1").arg(value)));
    }
}

TEST_F(BatchConfigTest, CovarianceTypeStrings)
{
    // Set to 1 so that the empty text below is expected to give that same 1.
    CyConfig::data().emCovMatrix = 1;
    struct Case
    {
        const char* text;
        int value;
        bool warns;
    };
    // "spherical" is not accepted and "Generic" fails on case; both give 0 and a warning with the
    // text quoted.
    const std::vector<Case> cases = {
        {"", 1, false},         {"diagonal", 1, false}, {"generic", 2, false},
        {"spherical", 0, true}, {"Generic", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gxtest::LogCapture log;
        EXPECT_EQ(CyBasicConfig::covTypeFromString(c.text), c.value);
        EXPECT_EQ(log.contains(QString("unknown covariance type: \"%1\"").arg(c.text)), c.warns);
    }

    EXPECT_EQ(CyBasicConfig::covTypeToString(1), "diagonal");
    EXPECT_EQ(CyBasicConfig::covTypeToString(2), "generic");
    // 0 has no name here, so it prints as "unknown" like 3 and -1, and its number appears unquoted
    // in the warning.
    for (int value : {0, 3, -1}) {
        gxtest::LogCapture log;
        EXPECT_EQ(CyBasicConfig::covTypeToString(value), "unknown");
        EXPECT_TRUE(log.contains(QString("unknown covariance type: %1").arg(value)));
    }
}

TEST_F(BatchConfigTest, ResultPathGetsATimeStampAndAnInfoPath)
{
    CyBasicConfig config;
    // The stamp is taken both before and after the call, so the test still passes when the second
    // changes in between.
    const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss-");
    config.setResultPath("/data/./out/result.txt");
    const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss-");
    // The stamp starts right after "/data/./out/" and has the pattern's length, 20 characters.
    const QString stamp = config.resultPath().mid(QString("/data/./out/").size(), before.size());
    EXPECT_TRUE(stamp == before || stamp == after) << config.resultPath().toStdString();
    // The folder part is kept as written, "./" included, and the stamp goes directly before the
    // file name.
    EXPECT_EQ(config.resultPath(), "/data/./out/" + stamp + "result.txt");
    EXPECT_EQ(config.infoPath(), config.resultPath() + "info");

    // An empty path leaves a file named by the stamp alone in the working folder.
    config.setResultPath(QString());
    const QRegularExpression alone("^" + QRegularExpression::escape(QDir::currentPath() + "/") +
                                   stampPattern + "$");
    EXPECT_TRUE(alone.match(config.resultPath()).hasMatch()) << config.resultPath().toStdString();

    // With stamping off, the path is stored as given, even when relative, and the info path is
    // still the path plus "info".
    config.setTimestampResultPath(false);
    config.setResultPath("relative/result.txt");
    EXPECT_EQ(config.resultPath(), "relative/result.txt");
    EXPECT_EQ(config.infoPath(), "relative/result.txtinfo");
}

TEST_F(BatchConfigTest, RelativePathsResolveAgainstTheConfigFolder)
{
    // Without a config path nothing is resolved.
    CyCreateModelConfig model;
    model.fromJson(QJsonObject{{"modelPath", "./models"}});
    EXPECT_EQ(model.modelPath(), "./models");

    model.setConfigPath("/data/run.json");
    // Each form is joined to the config file's folder with the native separator and left
    // unnormalised, for example "/data", a separator, then "../models".
    for (const char* path : {"./models", "../models", "models"}) {
        model.fromJson(QJsonObject{{"modelPath", path}});
        EXPECT_EQ(model.modelPath(), "/data" + QString(QDir::separator()) + path) << path;
    }
    // Absolute paths are left unchanged.
    model.fromJson(QJsonObject{{"modelPath", "/abs/models"}});
    EXPECT_EQ(model.modelPath(), "/abs/models");

    // A configuration written when only "./" paths were resolved: a folder that exists from the
    // working folder alone is still found there, with a warning.
    ASSERT_TRUE(QDir().mkpath(mEnv.filePath("work/old")));
    ASSERT_TRUE(QDir().mkpath(mEnv.filePath("configs")));
    // The working folder is process-wide, so it is saved and then restored right after the read,
    // before the checks run.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(mEnv.filePath("work")));
    gxtest::LogCapture log;
    model.setConfigPath(mEnv.filePath("configs/run.json"));
    model.fromJson(QJsonObject{{"modelPath", "old"}});
    QDir::setCurrent(previous);
    // Canonical paths are compared because the resolved path may be spelled relative to the
    // working folder.
    EXPECT_EQ(QFileInfo(model.modelPath()).canonicalFilePath(),
              QFileInfo(mEnv.filePath("work/old")).canonicalFilePath());
    EXPECT_TRUE(log.contains("taking it from the working folder"));
}

// A typo or a value of the wrong type is reported by name instead of silently ignored.
TEST_F(BatchConfigTest, UnknownKeysAndWrongTypesAreProblems)
{
    struct Case
    {
        const char* json;
        QStringList problems;
    };
    // The key that differs from "dataPath" only in case gets a hint, a nested key is named with a
    // dotted section path, and the last case is valid and gives no problems.
    const Case cases[] = {
        {R"({"batch": {"mode": "test", "datapath": "x"}})",
         {R"(batch: unknown key "datapath" (did you mean "dataPath"?))"}},
        {R"({"batch": {"mode": "test", "topN": "six"}})", {R"(batch: "topN" must be a whole number)"}},
        {R"({"batch": {"mode": "test", "seed": 1.5}})", {R"(batch: "seed" must be a whole number)"}},
        {R"({"batch": {"mode": "test", "seed": "7"}})", {R"(batch: "seed" must be a whole number)"}},
        {R"({"batch": {"mode": "test", "topN": 2.5, "dimensions": ["a", 3]}})",
         {R"(batch: "dimensions" must be a list of texts)", R"(batch: "topN" must be a whole number)"}},
        {R"({"batch": {"mode": "train"}, "createModel": {"gmmConfig": [{"gate": "b", "numGausians": 2}]}})",
         {R"(createModel.gmmConfig: unknown key "numGausians")"}},
        {R"({"batch": {"mode": "train"}, "createmodel": {}})", {R"(unknown section "createmodel")"}},
        {R"({"batch": {"mode": "test", "topN": 4, "dimensions": ["a"], "dataPath": "d"}})", {}},
    };
    for (const Case& c : cases) {
        const auto config = CyBatchConfig::fromJsonFile(writeConfig("run.json", c.json));
        // Both lists are sorted, so the check does not depend on the order in which problems are
        // reported.
        QStringList problems = config->problems();
        problems.sort();
        QStringList expected = c.problems;
        expected.sort();
        EXPECT_EQ(problems, expected) << c.json;
    }
}

TEST_F(BatchConfigTest, ReadingIntoAFilledModelConfigAccumulatesGroups)
{
    const QJsonObject json{{"modelPath", "/m"},
                           {"gmmConfig", QJsonArray{QJsonObject{{"gate", "blast"}, {"numGaussians", 2}}}}};
    CyCreateModelConfig model;
    // Reading twice appends the group again instead of replacing the list, giving two "blast"
    // groups.
    model.fromJson(json);
    model.fromJson(json);
    EXPECT_EQ(model.gateNames(), QStringList({"blast", "blast"}));
    EXPECT_EQ(model.numGaussians(1), 2);

    gxtest::LogCapture log;
    // An index past the end or a negative one gives 0 and logs a message.
    EXPECT_EQ(model.numGaussians(2), 0);
    EXPECT_EQ(model.numGaussians(-1), 0);
    EXPECT_TRUE(log.contains("there is no gate group"));
}

TEST_F(BatchConfigTest, EqualityComparesTheDescribedFieldsOnly)
{
    // The samples folder exists, and dataPath equality treats "samples/../samples" as the same
    // folder.
    QDir(mEnv.path()).mkpath("samples");
    const QString samples = mEnv.filePath("samples");
    const QString otherSpelling = mEnv.filePath("samples/../samples");

    // Each read rewrites eq.json and returns a copy, so earlier results are unaffected by later
    // writes.
    auto read = [this](const QByteArray& json) {
        return *CyBatchConfig::fromJsonFile(writeConfig("eq.json", json));
    };
    const CyBatchConfig base = read(R"({"batch": {"mode": "test", "dataPath": ")" + samples.toUtf8() +
                                    R"(", "resultPath": "/a/r.txt", "numInitialClusters": 2}})");

    // The same folder spelled differently, and fields that are not compared.
    EXPECT_TRUE(base == read(R"({"batch": {"mode": "test", "dataPath": ")" + otherSpelling.toUtf8() +
                             R"(", "resultPath": "/b/x.txt", "cachePath": "/c", "reportPath": "/r",
                                  "numInitialClusters": 9}})"));
    // The previous case also varied resultPath, cachePath, reportPath and numInitialClusters and
    // still compared equal. These cases show that topN, mode, seed and dimensions are compared.
    EXPECT_FALSE(
        base == read(R"({"batch": {"mode": "test", "dataPath": ")" + samples.toUtf8() + R"(", "topN": 1}})"));
    EXPECT_FALSE(base == read(R"({"batch": {"mode": "train", "dataPath": ")" + samples.toUtf8() + R"("}})"));
    // Another seed gives other models and results.
    EXPECT_FALSE(base == read(R"({"batch": {"mode": "test", "dataPath": ")" + samples.toUtf8() +
                              R"(", "resultPath": "/a/r.txt", "numInitialClusters": 2, "seed": 2}})"));
    EXPECT_FALSE(base == read(R"({"batch": {"mode": "test", "dataPath": ")" + samples.toUtf8() +
                              R"(", "dimensions": ["CD45"]}})"));

    CyBasicConfig stamped = base.config();
    CyBasicConfig plain = stamped;
    // Whether the result path is stamped is compared, even though nothing else differs.
    plain.setTimestampResultPath(false);
    EXPECT_TRUE(stamped == base.config());
    EXPECT_FALSE(plain == stamped);

    CyCreateModelConfig a;
    a.fromJson(
        QJsonObject{{"modelPath", samples}, {"gmmConfig", QJsonArray{QJsonObject{{"gate", "blast"}}}}});
    CyCreateModelConfig b;
    b.fromJson(
        QJsonObject{{"modelPath", otherSpelling}, {"gmmConfig", QJsonArray{QJsonObject{{"gate", "blast"}}}}});
    EXPECT_TRUE(a == b);
    // This second read keeps the blast group, since groups accumulate, so only the minimum F-score
    // of 0.5 makes b differ from a.
    b.fromJson(QJsonObject{{"modelPath", samples}, {"minFscore", 0.5}});
    EXPECT_FALSE(a == b);
    // The combined configuration is equal only when both of its parts are equal.
    EXPECT_TRUE(CyBatchConfig(base.config(), a) == CyBatchConfig(base.config(), a));
    EXPECT_FALSE(CyBatchConfig(base.config(), a) == CyBatchConfig(base.config(), b));
}

TEST_F(BatchConfigTest, ConfigurationsAreValues)
{
    const auto shared = CyBatchConfig::fromJsonFile(writeConfig("run.json", fullConfig));
    // The copies are independent values: changing the extracted basic part's result path leaves
    // both batch configs unchanged and equal.
    CyBatchConfig copy = *shared;
    CyBasicConfig basic = copy.config();
    basic.setResultPath("/elsewhere.txt");
    EXPECT_NE(copy.config().resultPath(), basic.resultPath());
    EXPECT_TRUE(copy == *shared);
}
