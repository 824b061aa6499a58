// gatrix run: configurations it refuses, the JSON summary, progress lines, Ctrl-C and SIGKILL.
#include "CohortSimulator.h"
#include "GatrixRun.h"
#include "GatrixRunFixture.h"

#include "autogate/CyErrorSet.h"
#include "models/CyGmmGroupLoader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <ostream>
#include <string>

namespace {

using gxtest::GatrixRun;

// Returns the object's keys in sorted order so key sets can be compared whatever order they come
// in.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Result lines of a result file: no header block, no column header.
int sampleLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        count += !line.isEmpty() && !line.startsWith("//") && !line.startsWith('#') ? 1 : 0;
    return count;
}

} // namespace

// One configuration that run must refuse: the text written to run.json and the piece of standard
// error expected; most cases expect the default message.
struct RefusedCase
{
    const char* name;
    const char* content; // null: no file at all
    const char* message = "is not a readable run configuration";
};

// gtest calls this to print a parameter in failure messages, showing the case name instead of the
// struct's bytes.
void PrintTo(const RefusedCase& value, std::ostream* os)
{
    *os << value.name;
}

class GatrixRunRefusedTest : public GatrixRunTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(GatrixRunRefusedTest, ExitsWithAnErrorAndRunsNothing)
{
    const QString path = file(QStringLiteral("run.json"));
    // A null content leaves run.json unwritten, so the MissingFile case runs on a path with no
    // file.
    if (GetParam().content)
        ASSERT_TRUE(gxtest::writeFile(path, GetParam().content));
    const GatrixRun result = run({QStringLiteral("run"), path, QStringLiteral("--json")});
    // A refused configuration exits 2; exit 1 is kept for bad command lines, as UsageErrors shows.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains(GetParam().message)) << result.err.toStdString();
    // A missing folder is named as the configuration resolved it.
    if (QByteArray(GetParam().message).contains("no such folder"))
        EXPECT_TRUE(result.err.contains(QDir(mEnv.path()).absolutePath().toUtf8()))
            << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    // No results folder may appear, so a configuration is refused before anything is written.
    EXPECT_FALSE(QDir(file(QStringLiteral("results"))).exists());
}

// The lambda names each instance after its case, so every name must be unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Configurations, GatrixRunRefusedTest,
    ::testing::Values(
        RefusedCase{"MissingFile", nullptr}, RefusedCase{"EmptyFile", ""},
        RefusedCase{"NotJson", "mode: train"}, RefusedCase{"EmptyObject", "{}"},
        RefusedCase{"EmptyBatch", R"({"batch": {}})"},
        RefusedCase{"OnlyCreateModel", R"({"createModel": {"modelPath": "./models"}})"},
        RefusedCase{"UnknownMode", R"({"batch": {"mode": "Train", "dataPath": "."}})"},
        RefusedCase{"UnknownKey", R"({"batch": {"mode": "copy", "dataPath": ".", "dataPth": "x"}})",
                    "dataPth"},
        RefusedCase{"WrongType", R"({"batch": {"mode": "copy", "dataPath": ".", "topN": "five"}})", "topN"},
        RefusedCase{"MissingDataPath", R"({"batch": {"mode": "copy", "dataPath": "./none"}})",
                    "dataPath: no such folder: "},
        RefusedCase{"MissingTrainPath",
                    R"({"batch": {"mode": "test", "dataPath": ".", "trainPath": "./no-models"}})",
                    "trainPath: no such folder: "}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Without a configuration path, run exits 1.
TEST_F(GatrixRunTest, UsageErrors)
{
    EXPECT_EQ(run({QStringLiteral("run")}).exitCode, 1);
    const QString path = file(QStringLiteral("run.json"));
    // The configuration's dataPath "./none" does not exist, which a refused case shows to give
    // exit 2; exit 1 here shows the --threads value is checked before the configuration's folders.
    ASSERT_TRUE(gxtest::writeFile(path, R"({"batch": {"mode": "pseudonymize", "dataPath": "./none"}})"));
    const GatrixRun threads =
        run({QStringLiteral("run"), path, QStringLiteral("--threads"), QStringLiteral("0")});
    EXPECT_EQ(threads.exitCode, 1);
    EXPECT_TRUE(threads.err.contains(R"(--threads: expected a whole number >= 1, got "0")"))
        << threads.err.toStdString();
}

TEST_F(GatrixRunTest, JsonSummary)
{
    // Three samples are simulated, as summary.samples confirms below.
    simulate(3, 4000);
    const GatrixRun train =
        run({QStringLiteral("run"), file(QStringLiteral("train.json")), QStringLiteral("--json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    QJsonParseError error;
    const QJsonObject summary = QJsonDocument::fromJson(train.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << train.out.toStdString();
    EXPECT_EQ(sortedKeys(summary), (QStringList{"canceled", "errored", "medianFScore", "problems",
                                                "processed", "resultFile", "results", "samples", "seconds"}));
    EXPECT_EQ(summary["samples"].toInt(), 3);
    EXPECT_EQ(summary["processed"].toInt(), 3);
    EXPECT_EQ(summary["errored"].toInt(), 0);
    EXPECT_FALSE(summary["canceled"].toBool());
    EXPECT_GE(summary["seconds"].toDouble(), 0.0);
    // The result file holds one line per sample, and training saves one .yml model per sample in
    // the models folder.
    EXPECT_EQ(sampleLines(summary["resultFile"].toString()), 3);
    EXPECT_EQ(QDir(file(QStringLiteral("models"))).entryList({QStringLiteral("*.yml")}, QDir::Files).size(),
              3);
    const QJsonArray results = summary["results"].toArray();
    ASSERT_EQ(results.size(), 3);
    for (const QJsonValue& value : results) {
        const QJsonObject result = value.toObject();
        EXPECT_EQ(sortedKeys(result),
                  (QStringList{"blastShare", "errored", "events", "foundShare", "fscore", "info", "precision",
                               "reason", "recall", "sample", "status"}));
        EXPECT_EQ(result["status"].toString(), QStringLiteral("ok"));
        EXPECT_TRUE(result["sample"].toString().endsWith(QStringLiteral(".xml")));
        // In a train run each sample's info says where its model was saved.
        EXPECT_TRUE(result["info"].toString().startsWith(QStringLiteral("model saved to ")));
    }

    const GatrixRun test = run({QStringLiteral("run"), file(QStringLiteral("test.json")),
                                QStringLiteral("--json"), QStringLiteral("--threads"), QStringLiteral("2")});
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();
    const QJsonObject tested = QJsonDocument::fromJson(test.out).object();
    // A test run evaluates against the operator's gates, so the median F-score is a number between
    // 0 and 1.
    ASSERT_TRUE(tested["medianFScore"].isDouble()) << test.out.toStdString();
    EXPECT_GE(tested["medianFScore"].toDouble(), 0.0);
    EXPECT_LE(tested["medianFScore"].toDouble(), 1.0);

    // Without evaluation there is no median and no scores.
    ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("copy.json")),
                                  R"({"batch": {"mode": "copy", "dataPath": "./cohort/diva",
        "resultPath": "./copies/copy.txt", "day": "d15", "tube": "tube1"}})"));
    const GatrixRun copy =
        run({QStringLiteral("run"), file(QStringLiteral("copy.json")), QStringLiteral("--json")});
    ASSERT_EQ(copy.exitCode, 0) << copy.err.toStdString();
    const QJsonObject copied = QJsonDocument::fromJson(copy.out).object();
    EXPECT_TRUE(copied["medianFScore"].isNull());
    for (const QJsonValue& value : copied["results"].toArray())
        EXPECT_EQ(sortedKeys(value.toObject()),
                  (QStringList{"errored", "info", "reason", "sample", "status"}));
}

TEST_F(GatrixRunTest, PlainProgressLinesWhenNotOnATerminal)
{
    simulate(3, 4000);
    // Training first gives the test configuration its models.
    ASSERT_EQ(run({QStringLiteral("run"), file(QStringLiteral("train.json"))}).exitCode, 0);
    const GatrixRun test =
        run({QStringLiteral("run"), file(QStringLiteral("test.json")), QStringLiteral("--sequential")});
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();

    // When standard error is not a terminal, as with these pipes, progress is written as whole
    // lines with no carriage returns.
    EXPECT_FALSE(test.err.contains('\r'));
    const QRegularExpression progress(
        QStringLiteral(R"(^\[[#.]{30}\] (\d)/3 samples  elapsed \d\d:\d\d  remaining ~\d\d:\d\d$)"));
    QStringList done;
    for (const QString& line : QString::fromUtf8(test.err).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = progress.match(line);
        if (match.hasMatch())
            done << match.captured(1);
    }
    EXPECT_EQ(done, (QStringList{"1", "2", "3"}));

    // Standard output starts with the mode and sample count, then has a column header, one
    // tab-separated row per P00n.xml sample, a summary line with a three-decimal median F-score,
    // and the result file path ending in test.csv.
    const QStringList out = QString::fromUtf8(test.out).split(QLatin1Char('\n'));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.front(), QStringLiteral("test: 3 samples"));
    EXPECT_EQ(out.filter(QRegularExpression(QStringLiteral(R"(^P00\d\.xml\t)"))).size(), 3);
    EXPECT_EQ(
        out.filter(QRegularExpression(QStringLiteral(R"(^sample +status +blasts +found +precision)"))).size(),
        1);
    EXPECT_EQ(
        out.filter(QRegularExpression(QStringLiteral(R"(^samples 3, errored 0, median F-score \d\.\d{3})")))
            .size(),
        1);
    EXPECT_EQ(out.filter(QRegularExpression(QStringLiteral(R"(^results: .*test\.csv$)"))).size(), 1);
}

// One run that starts but cannot give a sound result, with the text it must print on standard
// error.
struct FailedRunCase
{
    const char* name;
    // Inserted as raw JSON text, so it must be valid key-value pairs without outer braces.
    const char* batch;       // the "batch" keys after mode, dataPath and resultPath
    const char* createModel; // null: none
    const char* message;     // on standard error
    // When set, a plain file named results is written first so the result folder cannot be made.
    bool resultsFolderIsAFile = false;
};

void PrintTo(const FailedRunCase& value, std::ostream* os)
{
    *os << value.name;
}

class GatrixRunFailedTest : public GatrixRunTest, public ::testing::WithParamInterface<FailedRunCase>
{
};

// Runs that start but cannot give a sound result: non-zero status, the summary still printed.
TEST_P(GatrixRunFailedTest, ExitsNonZeroWithTheSummary)
{
    const FailedRunCase& param = GetParam();
    simulate(3, 4000);
    // The empty folder is the dataPath of the NoSamples case.
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("empty"))));
    if (param.resultsFolderIsAFile)
        ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("results")), "not a folder\n"));
    // For NoSamples the finished text is {"batch": {"resultPath": "./results/run.csv", "day":
    // "all", "tube": "all", "mode": "copy", "dataPath": "./empty"}}; a createModel object, when
    // given, is added after the batch object's closing brace.
    QByteArray text =
        QByteArray(R"({"batch": {"resultPath": "./results/run.csv", "day": "all", "tube": "all", )") +
        param.batch + "}";
    if (param.createModel)
        text += QByteArray(R"(, "createModel": {"modelPath": "./models", )") + param.createModel + "}";
    text += "}";
    ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("run.json")), text));
    const GatrixRun result =
        run({QStringLiteral("run"), file(QStringLiteral("run.json")), QStringLiteral("--json")});
    // Such runs exit 2, yet standard output still holds a summary that parses.
    EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(param.message)) << result.err.toStdString();
    QJsonParseError error;
    const QJsonObject summary = QJsonDocument::fromJson(result.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();
    // Either some sample errored or the summary lists a problem; a run may fail with no errored
    // sample, as when models are removed.
    EXPECT_TRUE(summary["errored"].toInt() > 0 || !summary["problems"].toArray().isEmpty())
        << result.out.toStdString();
    // Nothing ran where its result could not be kept, and no row says otherwise.
    if (param.resultsFolderIsAFile)
        for (const QJsonValue& row : summary["results"].toArray())
            EXPECT_EQ(row.toObject()["status"].toString().toStdString(), "not run");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GatrixRunFailedTest,
    ::testing::Values(
        FailedRunCase{"NoSamples", R"("mode": "copy", "dataPath": "./empty")", nullptr,
                      "no samples found under "},
        FailedRunCase{
            "ErroredSamples",
            R"("mode": "train", "dataPath": "./cohort/diva", "dimensions": ["no", "such", "markers"])",
            R"("gmmConfig": [{"gate": "lymphocytes", "numGaussians": 2}])", "3 of 3 samples errored"},
        FailedRunCase{
            "NoBlastModelKept",
            R"("mode": "train", "dataPath": "./cohort/diva", "dimensions": ["FSC-A", "SSC-A", "CD45", "CD19"])",
            R"("minFscore": 0.0, "gmmConfig": [{"gate": "lymphocytes", "numGaussians": 2},
                          {"gate": "granulocytes", "numGaussians": 2}])",
            "TRAINING FAILED: none of the 3 models kept holds a \"blast\" population"},
        FailedRunCase{
            "MostModelsRemoved",
            R"("mode": "train", "dataPath": "./cohort/diva", "dimensions": ["FSC-A", "SSC-A", "CD45", "CD19", "CD10", "CD34"])",
            R"("minFscore": 1.01, "gmmConfig": [{"gate": "lymphocytes", "numGaussians": 2},
                          {"gate": "granulocytes", "numGaussians": 2}, {"gate": "blast", "numGaussians": 2}])",
            "models went to removed/"},
        FailedRunCase{"ResultFileCannotBeWritten", R"("mode": "copy", "dataPath": "./cohort/diva")", nullptr,
                      "could not write the result file /", true}),
    [](const ::testing::TestParamInfo<FailedRunCase>& info) { return std::string(info.param.name); });

// CSV rows split at commas outside double quotes.
QStringList csvFields(const QString& line)
{
    // Starts with one empty field, so an empty line gives one field and a line with n commas
    // outside quotes gives n + 1. Inside quotes a doubled quote adds one quote and skips the
    // second; for example a,"b,""c""" gives a and b,"c".
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('"') && quoted && i + 1 < line.size() && line[i + 1] == QLatin1Char('"'))
            fields.back() += line[++i];
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            fields << QString();
        else
            fields.back() += c;
    }
    return fields;
}

TEST_F(GatrixRunTest, TableHoldsTheRowsOfTheJsonSummary)
{
    simulate(3, 4000);
    const QString table = file(QStringLiteral("train-table.csv"));
    // --table writes a CSV next to the JSON summary, and its rows must match the JSON results in
    // the same order.
    const GatrixRun train = run({QStringLiteral("run"), file(QStringLiteral("train.json")),
                                 QStringLiteral("--json"), QStringLiteral("--table"), table});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    const QJsonArray results = QJsonDocument::fromJson(train.out).object()["results"].toArray();
    QFile csv(table);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
    // The file ends with a newline, which leaves an empty last element after the split.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    // One header line plus one line per result.
    ASSERT_EQ(lines.size(), results.size() + 1);
    EXPECT_EQ(lines.front(), QStringLiteral("sample,status,reason,events,blast share (operator),"
                                            "blast share (found),precision,recall,F-score"));
    for (int i = 0; i < results.size(); ++i) {
        const QStringList fields = csvFields(lines[i + 1]);
        const QJsonObject row = results[i].toObject();
        ASSERT_EQ(fields.size(), 9) << lines[i + 1].toStdString();
        EXPECT_EQ(fields[0], row["sample"].toString());
        EXPECT_EQ(fields[1], row["status"].toString());
        EXPECT_EQ(fields[2], row["reason"].toString());
        EXPECT_EQ(fields[3].toInt(), row["events"].toInt());
        EXPECT_GT(fields[3].toInt(), 0);
        // The CSV holds rounded text, so numbers are compared within 1e-5.
        EXPECT_NEAR(fields[4].toDouble(), row["blastShare"].toDouble(), 1e-5);
        EXPECT_NEAR(fields[5].toDouble(), row["foundShare"].toDouble(), 1e-5);
        EXPECT_NEAR(fields[6].toDouble(), row["precision"].toDouble(), 1e-5);
        EXPECT_NEAR(fields[7].toDouble(), row["recall"].toDouble(), 1e-5);
        EXPECT_NEAR(fields[8].toDouble(), row["fscore"].toDouble(), 1e-5);
        // The demo's gates: mature B has no events of its own, and the row says so.
        EXPECT_TRUE(fields[2].contains(QStringLiteral("no model for mature B: "))) << fields[2].toStdString();
    }
}

// Automatic gating has no operator gating to score against: the table still gives each sample's
// events and found share, the same as a test run with the same models and settings finds.
TEST_F(GatrixRunTest, AutogateTableGivesEventsAndFoundShare)
{
    simulate(3, 4000);
    ASSERT_EQ(run({QStringLiteral("run"), file(QStringLiteral("train.json"))}).exitCode, 0);
    QByteArray config = gxtest::readFile(file(QStringLiteral("test.json")));
    // The replacements rely on test.json spelling the mode exactly as "mode": "test" with one
    // space, and they send autogate's output to autogate.csv so the two runs do not share a result
    // file.
    config.replace("\"mode\": \"test\"", "\"mode\": \"autogate\"");
    config.replace("test.csv", "autogate.csv");
    ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("autogate.json")), config));

    // The test run with the same models gives the reference events and found share for each
    // sample.
    const GatrixRun test =
        run({QStringLiteral("run"), file(QStringLiteral("test.json")), QStringLiteral("--json")});
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();
    const QString table = file(QStringLiteral("autogate-table.csv"));
    const GatrixRun gate = run({QStringLiteral("run"), file(QStringLiteral("autogate.json")),
                                QStringLiteral("--json"), QStringLiteral("--table"), table});
    ASSERT_EQ(gate.exitCode, 0) << gate.err.toStdString();

    // Results are looked up by sample name, since the two runs need not list samples in the same
    // order.
    std::map<QString, QJsonObject> tested;
    for (const QJsonValue& value : QJsonDocument::fromJson(test.out).object()["results"].toArray())
        tested[value.toObject()["sample"].toString()] = value.toObject();
    const QJsonArray results = QJsonDocument::fromJson(gate.out).object()["results"].toArray();
    ASSERT_EQ(results.size(), 3);
    QFile csv(table);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    // Skipping empty parts drops the trailing newline, leaving a header and three rows.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < results.size(); ++i) {
        const QJsonObject row = results[i].toObject();
        // operator[] inserts an empty object for a sample that the test run never listed, and the
        // next assertion catches that.
        const QJsonObject& expected = tested[row["sample"].toString()];
        ASSERT_FALSE(expected.isEmpty()) << row["sample"].toString().toStdString();
        EXPECT_EQ(row["events"].toInt(), expected["events"].toInt());
        EXPECT_NEAR(row["foundShare"].toDouble(), expected["foundShare"].toDouble(), 1e-9);
        EXPECT_FALSE(row.contains(QStringLiteral("fscore")));
        const QStringList fields = csvFields(lines[i + 1]);
        ASSERT_EQ(fields.size(), 9) << lines[i + 1].toStdString();
        EXPECT_EQ(fields[3].toInt(), expected["events"].toInt());
        // Autogate's CSV keeps all 9 columns but leaves the operator blast share and the three
        // scores empty.
        EXPECT_TRUE(fields[4].isEmpty());
        EXPECT_NEAR(fields[5].toDouble(), expected["foundShare"].toDouble(), 1e-5);
        EXPECT_TRUE(fields[6].isEmpty() && fields[7].isEmpty() && fields[8].isEmpty());
    }
}

// The README's run configurations, as printed there, on a small simulated cohort.
TEST_F(GatrixRunTest, ReadmeRunConfigurationsWork)
{
    // GATRIX_README holds the README's path; the configurations are taken from the file as
    // printed.
    QFile readme(QStringLiteral(GATRIX_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("## Run configurations"));
    ASSERT_GE(section, 0);
    QStringList blocks;
    // Blocks are taken from each "```json" fence after the "## Run configurations" heading and
    // before the next "## " heading; without a later heading indexOf gives -1 and no block is
    // taken.
    for (qsizetype at = text.indexOf(QStringLiteral("```json\n"), section);
         at >= 0 && at < text.indexOf(QStringLiteral("\n## "), section + 1);
         at = text.indexOf(QStringLiteral("```json\n"), at + 1)) {
        const qsizetype end = text.indexOf(QStringLiteral("```"), at + 8);
        // at + 8 skips the eight characters of the opening fence, and the block ends at the next
        // fence.
        blocks << text.mid(at + 8, end - at - 8);
    }
    ASSERT_EQ(blocks.size(), 2);
    simulate(8, 6000);
    QStringList modes;
    for (const QString& block : blocks) {
        QJsonParseError error;
        const QJsonObject config = QJsonDocument::fromJson(block.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << block.toStdString();
        // Each block is saved under its mode's name, giving train-readme.json and
        // test-readme.json.
        modes << config["batch"].toObject()["mode"].toString();
        ASSERT_TRUE(gxtest::writeFile(file(modes.back() + QStringLiteral("-readme.json")), block.toUtf8()));
    }
    // The README must hold exactly a train configuration followed by a test one.
    ASSERT_EQ(modes, (QStringList{"train", "test"}));
    const GatrixRun train =
        run({QStringLiteral("run"), file(QStringLiteral("train-readme.json")), QStringLiteral("--json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString() << train.out.toStdString();
    const GatrixRun test =
        run({QStringLiteral("run"), file(QStringLiteral("test-readme.json")), QStringLiteral("--json")});
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString() << test.out.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(test.out).object();
    EXPECT_EQ(summary["samples"].toInt(), 8);
    // With the README's settings the test run must reach a median F-score of at least 0.5 on eight
    // samples.
    EXPECT_GE(summary["medianFScore"].toDouble(), 0.5) << test.out.toStdString();
}

namespace {

// Every model file of a folder by name, with its bytes.
std::map<QString, QByteArray> modelFiles(const QString& folder)
{
    std::map<QString, QByteArray> files;
    // Files that cannot be opened are left out; the map keys files by name so two folders compare
    // by name and bytes.
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.yml")}, QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files[info.fileName()] = file.readAll();
    }
    return files;
}

// The per-sample results of a JSON summary, by sample.
std::map<QString, QJsonObject> resultsBySample(const QJsonObject& summary)
{
    std::map<QString, QJsonObject> results;
    // A sample listed twice keeps only its last result.
    for (const QJsonValue& value : summary["results"].toArray())
        results[value.toObject()["sample"].toString()] = value.toObject();
    return results;
}

} // namespace

// Training twice gives the same model files, and testing gives the same result lines with one
// thread and with two; another seed gives other models.
TEST_F(GatrixRunTest, SameSeedGivesTheSameModelsAndResultsWithAnyThreadCount)
{
    simulate(3, 4000);
    const QString models = file(QStringLiteral("models"));
    // Runs training with the extra arguments appended to the fixed command.
    const auto train = [this](const QStringList& extra) {
        return run(
            QStringList{QStringLiteral("run"), file(QStringLiteral("train.json")), QStringLiteral("--json")} +
            extra);
    };
    ASSERT_EQ(train({QStringLiteral("--threads"), QStringLiteral("2")}).exitCode, 0);
    const std::map<QString, QByteArray> first = modelFiles(models);
    ASSERT_EQ(first.size(), 3u);
    // Moving the first models aside makes the second training write a fresh folder instead of
    // finding the old files.
    ASSERT_TRUE(QDir().rename(models, file(QStringLiteral("models-first"))));
    ASSERT_EQ(train({QStringLiteral("--threads"), QStringLiteral("1")}).exitCode, 0);
    // Two threads and then one must give byte-identical model files.
    EXPECT_TRUE(modelFiles(models) == first) << "a second training wrote other models";

    QJsonObject summaries[2];
    QList<QByteArray> resultLines[2];
    for (const int threads : {1, 2}) {
        const GatrixRun test =
            run({QStringLiteral("run"), file(QStringLiteral("test.json")), QStringLiteral("--json"),
                 QStringLiteral("--threads"), QString::number(threads)});
        ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();
        // threads 1 and 2 fill slots 0 and 1.
        summaries[threads - 1] = QJsonDocument::fromJson(test.out).object();
        // Runs within one second share a time-stamped result file: read it, then start afresh.
        const QString resultFile = summaries[threads - 1]["resultFile"].toString();
        resultLines[threads - 1] = sortedSampleLines(resultFile);
        ASSERT_TRUE(QFile::remove(resultFile));
    }
    const std::map<QString, QJsonObject> one = resultsBySample(summaries[0]);
    ASSERT_EQ(one.size(), 3u);
    // Per-sample results, F-scores included, must match exactly between one and two threads.
    EXPECT_TRUE(one == resultsBySample(summaries[1]));
    for (const auto& [sample, result] : one)
        EXPECT_TRUE(result["fscore"].isDouble()) << sample.toStdString();
    EXPECT_EQ(summaries[0]["medianFScore"], summaries[1]["medianFScore"]);
    EXPECT_EQ(resultLines[0].size(), 3);
    EXPECT_EQ(resultLines[0], resultLines[1]);

    // The seed is what makes the draws: another one changes the models.
    ASSERT_TRUE(QDir(models).removeRecursively());
    ASSERT_EQ(train({QStringLiteral("--seed"), QStringLiteral("2")}).exitCode, 0);
    const std::map<QString, QByteArray> reseeded = modelFiles(models);
    ASSERT_EQ(reseeded.size(), 3u);
    EXPECT_FALSE(reseeded == first);

    // A negative seed is a command-line error, exit 1, and the message names the option.
    const GatrixRun negative = train({QStringLiteral("--seed"), QStringLiteral("-1")});
    EXPECT_EQ(negative.exitCode, 1);
    EXPECT_TRUE(negative.err.contains("--seed")) << negative.err.toStdString();
}

// Whether the interrupted run uses --sequential or a pool of one thread.
struct InterruptCase
{
    const char* name;
    bool sequential;
};

void PrintTo(const InterruptCase& value, std::ostream* os)
{
    *os << value.name;
}

class GatrixRunInterruptTest : public GatrixRunTest, public ::testing::WithParamInterface<InterruptCase>
{
};

TEST_P(GatrixRunInterruptTest, CtrlCKeepsTheLinesOfTheSamplesThatRan)
{
    simulate(8, 5000);
    ASSERT_EQ(run({QStringLiteral("run"), file(QStringLiteral("train.json"))}).exitCode, 0);
    // One sample at a time leaves the interrupt time to arrive before the end.
    QStringList arguments{QStringLiteral("run"), file(QStringLiteral("test.json")), QStringLiteral("--json")};
    arguments << (GetParam().sequential ? QStringList{QStringLiteral("--sequential")}
                                        : QStringList{QStringLiteral("--threads"), QStringLiteral("1")});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The process is started directly, not through runGatrix, so its standard error can be read
    // while it runs and it can be signalled; GATRIX_USER_DATA is set to the test folder.
    environment.insert(QStringLiteral("GATRIX_USER_DATA"), mEnv.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GATRIX_EXE), arguments);
    ASSERT_TRUE(process.waitForStarted());
    // Interrupt as soon as the first sample is done.
    QByteArray err;
    // Standard error is read every 100 ms until the progress shows one of eight samples done or
    // the process stops.
    while (!err.contains(" 1/8 samples") && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    // Never signal a process id of 0: that would be this test's own process group.
    if (process.state() != QProcess::Running || process.processId() <= 0 || err.contains(" 8/8 samples"))
        GTEST_SKIP() << "the run ended before it could be interrupted";
    // SIGINT is sent with POSIX kill; the run gets up to 120 seconds to finish the samples in
    // progress and print its summary.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();

    const QJsonObject summary = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // Killed by the signal: it came after the run had put its handler back.
    if (process.exitStatus() == QProcess::CrashExit)
        GTEST_SKIP() << "the run ended before the interrupt arrived";
    // A canceled run exits 2 and says it is finishing the samples in progress.
    ASSERT_TRUE(summary["canceled"].toBool()) << "Ctrl-C was ignored";
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(err.contains("interrupted: finishing the samples in progress, then stopping"));
    const int processed = summary["processed"].toInt();
    EXPECT_GE(processed, 1);
    EXPECT_LT(processed, 8);
    EXPECT_EQ(summary["samples"].toInt(), 8);
    // Between one and seven samples were processed, and the result file holds exactly one line for
    // each, so no finished sample is lost.
    EXPECT_EQ(sampleLines(summary["resultFile"].toString()), processed);
}

INSTANTIATE_TEST_SUITE_P(Runs, GatrixRunInterruptTest,
                         ::testing::Values(InterruptCase{"OnThePool", false},
                                           InterruptCase{"Sequential", true}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

// One killed run, named by the configuration file it runs.
struct KillCase
{
    const char* name;
    const char* configuration;
};

void PrintTo(const KillCase& value, std::ostream* os)
{
    *os << value.name;
}

class GatrixRunKillTest : public GatrixRunTest, public ::testing::WithParamInterface<KillCase>
{
};

// Killed outright in the middle: the result file holds whole lines only, and every model file
// there is one that reads.
TEST_P(GatrixRunKillTest, LeavesOnlyWholeLinesAndModels)
{
    const KillCase& param = GetParam();
    simulate(8, 5000);
    // A test run needs models, so train.json is run to the end first.
    const bool training = QLatin1String(param.configuration) == QLatin1String("train.json");
    if (!training)
        ASSERT_EQ(run({QStringLiteral("run"), file(QStringLiteral("train.json"))}).exitCode, 0);
    const QDir results(file(QStringLiteral("results")));
    // For test.json the pattern is *test.csv; old result files of the same mode are removed so the
    // loop below can only find this run's file.
    const QString pattern =
        QLatin1Char('*') + QFileInfo(QLatin1String(param.configuration)).baseName() + QStringLiteral(".csv");
    for (const QString& old : results.entryList({pattern}, QDir::Files))
        ASSERT_TRUE(QFile::remove(results.filePath(old)));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GATRIX_USER_DATA"), mEnv.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GATRIX_EXE),
                  {QStringLiteral("run"), file(QLatin1String(param.configuration)),
                   QStringLiteral("--threads"), QStringLiteral("2")});
    ASSERT_TRUE(process.waitForStarted());
    // Kill as soon as the first sample's line is in the file.
    QString resultFile;
    // The folder is checked every 10 ms until the result file holds a sample line or the process
    // stops.
    while (process.state() == QProcess::Running) {
        const QStringList found = results.entryList({pattern}, QDir::Files);
        if (!found.isEmpty() && sampleLines(results.filePath(found.front())) >= 1) {
            resultFile = results.filePath(found.front());
            break;
        }
        QThread::msleep(10);
    }
    if (process.state() != QProcess::Running || process.processId() <= 0)
        GTEST_SKIP() << "the run ended before it could be killed";
    // SIGKILL cannot be caught, so the process gets no chance to tidy up and must end with a crash
    // exit.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

    const QByteArray text = gxtest::readFile(resultFile);
    // A file that ends with a newline has no partly written last line.
    EXPECT_TRUE(text.endsWith('\n')) << "a partial last line";
    // Every sample line must have as many ", " separators as the CyErrorSet header and must name
    // its sample once with the .xml_all_all suffix.
    const qsizetype fields = cyt::CyErrorSet::header().count(QStringLiteral(", "));
    int samples = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith("//") || line.startsWith('#'))
            continue;
        ++samples;
        EXPECT_EQ(line.count(".xml_all_all,"), 1) << line.toStdString();
        EXPECT_EQ(line.count(", "), fields) << line.toStdString();
    }
    EXPECT_GE(samples, 1);
    // When all eight samples finished before the kill, nothing was cut short and the case proves
    // nothing.
    if (samples == 8)
        GTEST_SKIP() << "every sample was done before the kill";
    if (!training)
        return;
    const QDir models(file(QStringLiteral("models")));
    const QStringList written = models.entryList({QStringLiteral("*.yml")}, QDir::Files);
    // There is at least one model file per sample line, and each must load and hold at least one
    // group, so no half-written model is left behind.
    EXPECT_GE(written.size(), samples);
    for (const QString& name : written) {
        cyt::CyGmmGroupLoader loader(models.filePath(name));
        EXPECT_TRUE(loader.load()) << name.toStdString();
        EXPECT_FALSE(loader.gmm().groups().empty()) << name.toStdString();
    }
}

// Both a test run and a training run are killed, named Test and Train.
INSTANTIATE_TEST_SUITE_P(Runs, GatrixRunKillTest,
                         ::testing::Values(KillCase{"Test", "test.json"}, KillCase{"Train", "train.json"}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });
