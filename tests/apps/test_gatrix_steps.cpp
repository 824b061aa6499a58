// The single-sample steps of a run (gatrix train, test, autogate --config, merge), run --list and
// --shard, and the Snakemake workflow built on them: each gives what gatrix run gives.
#include "GatrixRun.h"
#include "GatrixRunFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace {

using gxtest::GatrixRun;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a result file before its first sample line: the header block and column header.
QList<QByteArray> headerLines(const QString& path)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : readAll(path).split('\n')) {
        if (!line.isEmpty() && !line.startsWith("//") && !line.startsWith('#'))
            break;
        lines << line;
    }
    return lines;
}

// The one result file a run wrote into folder (its name carries a time stamp).
QString onlyResultFile(const QString& folder, const QString& pattern)
{
    const QStringList files = QDir(folder).entryList({pattern}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.front()) : QString();
}

// Every model file under a folder (removed/ included) by relative path, with its bytes.
std::map<QString, QByteArray> modelTree(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const QString& sub : {QString(), QStringLiteral("removed")})
        for (const QFileInfo& info :
             QDir(QDir(folder).filePath(sub)).entryInfoList({QStringLiteral("*.yml")}, QDir::Files))
            files[sub.isEmpty() ? info.fileName() : sub + QLatin1Char('/') + info.fileName()] =
                readAll(info.filePath());
    return files;
}

// The samples "gatrix run --list" prints: the path of each line.
QStringList listedSamples(const GatrixRun& list)
{
    QStringList samples;
    for (const QString& line : QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        samples << line.section(QLatin1Char('\t'), 0, 0);
    return samples;
}

class GatrixStepsTest : public GatrixRunTest
{
protected:
    QStringList samples(const QString& config)
    {
        const GatrixRun list = run({QStringLiteral("run"), file(config), QStringLiteral("--list")});
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        return listedSamples(list);
    }
};

// One step per sample writes the run's model files and result lines; merged in sample order they
// make the run's result file, header block included.
TEST_F(GatrixStepsTest, StepsWriteTheModelsAndLinesOfTheRun)
{
    simulate(3, 4000);
    // The run and every step below get this same seed, so each step has to draw the same model the
    // run drew for that sample, byte for byte.
    const QString seed = QStringLiteral("7");
    const GatrixRun train = run({QStringLiteral("run"), file(QStringLiteral("train.json")),
                                 QStringLiteral("--seed"), seed, QStringLiteral("--json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    // A snapshot of the run's models, taken before any step writes, so each step's model can be
    // looked up by the place the run filed it.
    const std::map<QString, QByteArray> runModels = modelTree(file(QStringLiteral("models")));
    const QStringList trainSamples = samples(QStringLiteral("train.json"));
    ASSERT_EQ(trainSamples.size(), 3);
    // Each step writes its model to steps/i.yml and its result line to steps/train-i.txt in this
    // folder.
    QDir().mkpath(file(QStringLiteral("steps")));
    // The line file paths in listed sample order; merge gets them in this order.
    QStringList trainLines;
    for (int i = 0; i < trainSamples.size(); ++i) {
        const QString model = file(QStringLiteral("steps/%1.yml").arg(i));
        trainLines << file(QStringLiteral("steps/train-%1.txt").arg(i));
        const GatrixRun step =
            run({QStringLiteral("train"), trainSamples[i], QStringLiteral("--config"),
                 file(QStringLiteral("train.json")), QStringLiteral("--seed"), seed, QStringLiteral("--out"),
                 model, QStringLiteral("--line"), trainLines.back(), QStringLiteral("--json")});
        ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();
        // The step's JSON report echoes the --out path and says whether the model was kept or
        // removed; a removed model is looked for under removed/ in the run's tree, so a report of
        // modelName "X.yml" with removed true must match the run's "removed/X.yml".
        const QJsonObject report = QJsonDocument::fromJson(step.out).object();
        EXPECT_EQ(report["model"].toString(), model);
        const QString name = report["modelName"].toString();
        const QString where = report["removed"].toBool() ? QStringLiteral("removed/") + name : name;
        EXPECT_EQ(report["fate"].toString(),
                  report["removed"].toBool() ? QStringLiteral("removed") : QStringLiteral("kept"));
        ASSERT_EQ(runModels.count(where), 1u) << where.toStdString() << " is not where the run put it";
        EXPECT_TRUE(readAll(model) == runModels.at(where)) << name.toStdString();
    }
    // The seed reaches the step: another one draws another model.
    const GatrixRun other =
        run({QStringLiteral("train"), trainSamples.front(), QStringLiteral("--config"),
             file(QStringLiteral("train.json")), QStringLiteral("--seed"), QStringLiteral("8"),
             QStringLiteral("--out"), file(QStringLiteral("steps/other.yml"))});
    ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_FALSE(readAll(file(QStringLiteral("steps/other.yml"))) ==
                 readAll(file(QStringLiteral("steps/0.yml"))));
    // The run at the top of the test wrote this file; its name carries a time stamp, so it is
    // found by pattern.
    const QString trainResult = onlyResultFile(file(QStringLiteral("results")), QStringLiteral("*train.csv"));
    ASSERT_FALSE(trainResult.isEmpty());
    // merge takes the configuration, then the line files, then --out for the merged result file.
    const GatrixRun trainMerge = run(
        QStringList{QStringLiteral("merge"), QStringLiteral("--config"), file(QStringLiteral("train.json"))} +
        trainLines + QStringList{QStringLiteral("--out"), file(QStringLiteral("train.csv"))});
    ASSERT_EQ(trainMerge.exitCode, 0) << trainMerge.err.toStdString();
    // Header blocks must match line for line, while the sample lines are compared through
    // sortedSampleLines.
    EXPECT_EQ(headerLines(file(QStringLiteral("train.csv"))), headerLines(trainResult));
    EXPECT_EQ(sortedSampleLines(file(QStringLiteral("train.csv"))), sortedSampleLines(trainResult));

    const GatrixRun test = run({QStringLiteral("run"), file(QStringLiteral("test.json")),
                                QStringLiteral("--seed"), seed, QStringLiteral("--json")});
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();
    const QString testResult = onlyResultFile(file(QStringLiteral("results")), QStringLiteral("*test.csv"));
    ASSERT_FALSE(testResult.isEmpty());
    const QStringList testSamples = samples(QStringLiteral("test.json"));
    // Listed in reverse, the lines still come out in sample order.
    QStringList lines;
    // Walks the samples from last to first, so the line paths reach merge in reverse sample order.
    for (int i = static_cast<int>(testSamples.size()) - 1; i >= 0; --i) {
        lines << file(QStringLiteral("steps/test-%1.txt").arg(i));
        const GatrixRun step = run({QStringLiteral("test"), testSamples[i], QStringLiteral("--config"),
                                    file(QStringLiteral("test.json")), QStringLiteral("--seed"), seed,
                                    QStringLiteral("--line"), lines.back()});
        ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();
    }
    const GatrixRun merge = run(
        QStringList{QStringLiteral("merge"), QStringLiteral("--config"), file(QStringLiteral("test.json"))} +
        lines + QStringList{QStringLiteral("--out"), file(QStringLiteral("test.csv"))});
    ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
    const QString merged = file(QStringLiteral("test.csv"));
    EXPECT_EQ(headerLines(merged), headerLines(testResult));
    EXPECT_EQ(sortedSampleLines(merged), sortedSampleLines(testResult));
    // Collects the merged file's sample lines in file order, skipping empty, "//" and "#" lines as
    // headerLines does.
    QList<QByteArray> inOrder;
    for (const QByteArray& line : readAll(merged).split('\n'))
        if (!line.isEmpty() && !line.startsWith("//") && !line.startsWith('#'))
            inOrder << line;
    ASSERT_EQ(inOrder.size(), testSamples.size());
    // The i-th line must begin with the i-th listed sample; for a sample "/c/P1.xml" that is
    // "/c/P1.xml_all_all,".
    for (int i = 0; i < testSamples.size(); ++i)
        EXPECT_TRUE(inOrder[i].startsWith(testSamples[i].toUtf8() + "_all_all,")) << inOrder[i].toStdString();

    // autogate: the same step with its own column header before the line.
    QString autogate = QString::fromUtf8(readAll(file(QStringLiteral("test.json"))));
    // A copy of test.json with only its mode changed; if the text does not hold exactly "mode":
    // "test", nothing is replaced and the step meets a test configuration, which autogate refuses
    // with exit 2.
    autogate.replace(QStringLiteral("\"mode\": \"test\""), QStringLiteral("\"mode\": \"autogate\""));
    ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("autogate.json")), autogate.toUtf8()));
    const GatrixRun gate =
        run({QStringLiteral("autogate"), testSamples.front(), QStringLiteral("--config"),
             file(QStringLiteral("autogate.json")), QStringLiteral("--seed"), seed, QStringLiteral("--line"),
             file(QStringLiteral("autogate.txt")), QStringLiteral("--json")});
    ASSERT_EQ(gate.exitCode, 0) << gate.err.toStdString();
    // "header\nline\n" splits into three pieces, the last one empty; the autogate line separates
    // with ';' where a test line uses ','.
    const QList<QByteArray> gateLines = readAll(file(QStringLiteral("autogate.txt"))).split('\n');
    ASSERT_EQ(gateLines.size(), 3); // header, line, and the end of the last line
    EXPECT_TRUE(gateLines[0].startsWith("# experiment; ")) << gateLines[0].toStdString();
    EXPECT_TRUE(gateLines[1].startsWith(testSamples.front().toUtf8() + "_all_all;"))
        << gateLines[1].toStdString();
}

// Every sample is in exactly one shard, and the shards' result lines and models are the whole run's.
TEST_F(GatrixStepsTest, ShardsTogetherAreTheWholeRun)
{
    simulate(5, 2000);
    // The samples of the whole run, compared below with the union of the shards' lists.
    const QStringList all = samples(QStringLiteral("train.json"));
    ASSERT_EQ(all.size(), 5);
    // Neither this run nor the shard runs pass --seed, so their models can only match if a run
    // without --seed draws the same way each time.
    ASSERT_EQ(
        run({QStringLiteral("run"), file(QStringLiteral("train.json")), QStringLiteral("--json")}).exitCode,
        0);
    const QString whole = onlyResultFile(file(QStringLiteral("results")), QStringLiteral("*train.csv"));
    ASSERT_FALSE(whole.isEmpty());
    const QList<QByteArray> wholeLines = sortedSampleLines(whole);
    const std::map<QString, QByteArray> wholeModels = modelTree(file(QStringLiteral("models")));
    // Both folders are emptied so that what the shard runs write is all that is there when the
    // models are compared at the end.
    ASSERT_TRUE(QDir(file(QStringLiteral("results"))).removeRecursively());
    ASSERT_TRUE(QDir(file(QStringLiteral("models"))).removeRecursively());

    QStringList listed;
    QList<QByteArray> shardLines;
    // Shards 1/3, 2/3 and 3/3; five samples split into 2, 2 and 1, as the sample count check below
    // expects.
    for (int i = 1; i <= 3; ++i) {
        const QString shard = QStringLiteral("%1/3").arg(i);
        // The --list of a shard must name the samples that the shard run of the same spec then
        // works on.
        const GatrixRun list = run({QStringLiteral("run"), file(QStringLiteral("train.json")),
                                    QStringLiteral("--list"), QStringLiteral("--shard"), shard});
        ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
        listed << listedSamples(list);
        const GatrixRun part = run({QStringLiteral("run"), file(QStringLiteral("train.json")),
                                    QStringLiteral("--shard"), shard, QStringLiteral("--json")});
        ASSERT_EQ(part.exitCode, 0) << part.err.toStdString();
        const QJsonObject summary = QJsonDocument::fromJson(part.out).object();
        EXPECT_EQ(summary["samples"].toInt(), i == 3 ? 1 : 2);
        // Each shard writes its own result file, named with its place among the shards, e.g.
        // "train-shard-2-of-3.csv".
        const QString result = summary["resultFile"].toString();
        EXPECT_TRUE(result.endsWith(QStringLiteral("train-shard-%1-of-3.csv").arg(i)))
            << result.toStdString();
        shardLines << sortedSampleLines(result);
    }
    // Equal sorted lists show every sample was listed and none twice, since a duplicate would make
    // listed longer than all.
    listed.sort();
    QStringList sortedAll = all;
    sortedAll.sort();
    EXPECT_EQ(listed, sortedAll);
    // Sorted so the order in which the shards ran does not matter.
    std::sort(shardLines.begin(), shardLines.end());
    EXPECT_EQ(shardLines, wholeLines);
    // All three shard runs wrote into the same models folder; together it must equal the whole
    // run's tree, file names and bytes.
    EXPECT_TRUE(modelTree(file(QStringLiteral("models"))) == wholeModels);
}

// One failing command: its arguments, the exit code it must give, and a piece of text its error
// output must hold.
struct StepError
{
    // Also the suffix of the test's name, so it may only hold characters gtest accepts in test
    // names.
    const char* name;
    // The single argument "@sample" stands instead for the first sample the test configuration
    // lists.
    QStringList arguments; // "@" starts a path in the test's folder
    int exitCode;
    // Matched as a substring of stderr, so it may be just the telling end of the message.
    const char* message;
};

// gtest finds this by argument-dependent lookup and prints a failing case by its name instead of
// its raw bytes.
void PrintTo(const StepError& value, std::ostream* os)
{
    *os << value.name;
}

// Every case starts with a fresh copy of the GatrixStepsTest folder and its helpers.
class GatrixStepErrorTest : public GatrixStepsTest, public ::testing::WithParamInterface<StepError>
{
};

// Wrong usage exits with 1, inputs that cannot be used with 2; each names what is wrong and
// writes nothing.
TEST_P(GatrixStepErrorTest, SaysWhatIsWrong)
{
    simulate(2, 1000);
    // An existing models folder, so that "@models" names a folder that is there, unlike
    // "@nomodels" in TestMissingModels.
    QDir().mkpath(file(QStringLiteral("models")));
    const QStringList samplesListed = samples(QStringLiteral("test.json"));
    ASSERT_EQ(samplesListed.size(), 2);
    // Line files as a test step writes them, and one of a sample no configuration selects.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("line%1.txt").arg(i)),
                                      samplesListed[i].toUtf8() + "_all_all,x, 1, 2\n"));
    // A well-formed line whose sample path is not in the configuration's cohort.
    ASSERT_TRUE(gxtest::writeFile(file(QStringLiteral("foreign.txt")), "/elsewhere/P9.xml_all_all,x\n"));
    // Both samples' lines in one file; merge takes one line per file.
    ASSERT_TRUE(
        gxtest::writeFile(file(QStringLiteral("two.txt")), samplesListed[0].toUtf8() + "_all_all,x\n" +
                                                               samplesListed[1].toUtf8() + "_all_all,x\n"));
    QStringList arguments;
    // Turns "@sample" into the first listed sample and "@name" into that name inside the test's
    // folder, e.g. "@out.csv" into file("out.csv"); other arguments pass as they are.
    for (const QString& argument : GetParam().arguments)
        arguments << (argument == QLatin1String("@sample")    ? samplesListed.front()
                      : argument.startsWith(QLatin1Char('@')) ? file(argument.mid(1))
                                                              : argument);
    const GatrixRun result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(GetParam().message)) << result.err.toStdString();
    // The cases that name an output point it at out.csv, out.txt or out.yml, so none of these may
    // exist after the failure.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("out.csv"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("out.txt"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("out.yml"))));
}

// The lambda names each test by its case, e.g.
// Commands/GatrixStepErrorTest.SaysWhatIsWrong/MergeTwice.
INSTANTIATE_TEST_SUITE_P(
    Commands, GatrixStepErrorTest,
    ::testing::Values(
        StepError{"ShardPastTheEnd",
                  {"run", "@train.json", "--shard", "3/2"},
                  1,
                  R"(--shard: expected i/n with whole numbers 1 <= i <= n, got "3/2")"},
        StepError{"ShardOfNone", {"run", "@train.json", "--shard", "0/0"}, 1, R"(got "0/0")"},
        StepError{"ShardZero", {"run", "@train.json", "--shard", "0/2"}, 1, R"(got "0/2")"},
        StepError{"ShardNoCount", {"run", "@train.json", "--shard", "2"}, 1, R"(got "2")"},
        StepError{"ShardNotNumbers", {"run", "@train.json", "--shard", "a/b"}, 1, R"(got "a/b")"},
        StepError{"ShardNegative", {"run", "@train.json", "--shard", "-1/2"}, 1, R"(got "-1/2")"},
        StepError{
            "ListMissingConfig", {"run", "@none.json", "--list"}, 2, "is not a readable run configuration"},
        StepError{"ListTable", {"run", "@test.json", "--list", "--table", "@out.csv"}, 1, "--table: --list"},
        StepError{
            "TrainWithoutConfig", {"train", "@sample", "--out", "@out.yml"}, 1, "usage: gatrix train SAMPLE"},
        StepError{"TrainMissingConfig",
                  {"train", "@sample", "--config", "@none.json", "--out", "@out.yml"},
                  2,
                  "none.json: is not a readable run configuration"},
        StepError{"TrainTestConfig",
                  {"train", "@sample", "--config", "@test.json", "--out", "@out.yml"},
                  2,
                  R"(mode is "test"; gatrix train takes a "train" configuration)"},
        StepError{"TrainBadSeed",
                  {"train", "@sample", "--config", "@train.json", "--seed", "-3"},
                  1,
                  R"(--seed: expected a whole number >= 0, got "-3")"},
        StepError{"TestMissingSample",
                  {"test", "@P404.xml", "--config", "@test.json", "--line", "@out.txt"},
                  2,
                  "P404.xml: cannot open: no such file"},
        StepError{"TestMissingModels",
                  {"test", "@sample", "--config", "@test.json", "--train", "@nomodels", "--line", "@out.txt"},
                  2,
                  "trainPath: no such folder"},
        StepError{"AutogateTestConfig",
                  {"autogate", "@sample", "--config", "@test.json", "--line", "@out.txt"},
                  2,
                  R"(mode is "test"; gatrix autogate takes a "autogate" configuration)"},
        StepError{"AutogateConfigAndTopN",
                  {"autogate", "@sample", "--config", "@test.json", "--top-n", "3"},
                  1,
                  "--top-n: the run configuration gives it; not with --config"},
        StepError{"AutogateLineWithoutConfig",
                  {"autogate", "@sample", "--train", "@models", "--line", "@out.txt"},
                  1,
                  "--line: a result line needs a run configuration (--config)"},
        StepError{"MergeNoLines",
                  {"merge", "--config", "@test.json", "--out", "@out.csv"},
                  1,
                  "usage: gatrix merge"},
        StepError{"MergeMissingLineFile",
                  {"merge", "--config", "@test.json", "@line0.txt", "@gone.txt", "--out", "@out.csv"},
                  2,
                  "gone.txt: cannot open: no such file"},
        StepError{"MergeMissingSample",
                  {"merge", "--config", "@test.json", "@line0.txt", "--out", "@out.csv"},
                  2,
                  "no line for 1 of the 2 samples"},
        StepError{"MergeTwice",
                  {"merge", "--config", "@test.json", "@line0.txt", "@line1.txt", "@line0.txt", "--out",
                   "@out.csv"},
                  2,
                  "a second line for"},
        StepError{"MergeForeignLine",
                  {"merge", "--config", "@test.json", "@line0.txt", "@line1.txt", "@foreign.txt", "--out",
                   "@out.csv"},
                  2,
                  "its line belongs to no sample of"},
        StepError{"MergeTwoLinesInAFile",
                  {"merge", "--config", "@test.json", "@two.txt", "--out", "@out.csv"},
                  2,
                  "holds 2 result lines"}),
    [](const ::testing::TestParamInfo<StepError>& info) { return std::string(info.param.name); });

// The README's workflow commands as printed there, from the project folder after the demo: a
// folder laid out like the project (the tool in build/, the workflow, a demo with its cohort,
// configurations and models). The workflow's result holds the lines of "gatrix run".
TEST_F(GatrixRunTest, ReadmeWorkflowCommandsRunAsWritten)
{
    // Empty when snakemake is not on the PATH; then the commands up to the snakemake line still
    // run and the test is skipped afterwards.
    const QString snakemake = QStandardPaths::findExecutable(QStringLiteral("snakemake"));
    QFile readme(QStringLiteral(GATRIX_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    // The first sh block after the section heading holds the commands; 6 is the length of the
    // opening fence line "```sh\n".
    const qsizetype section = text.indexOf(QStringLiteral("## Many samples, many machines"));
    ASSERT_GE(section, 0);
    const qsizetype blockStart = text.indexOf(QStringLiteral("```sh\n"), section);
    const qsizetype blockEnd = text.indexOf(QStringLiteral("```\n"), blockStart + 6);
    ASSERT_GT(blockEnd, blockStart);
    QString block = text.mid(blockStart + 6, blockEnd - blockStart - 6);
    // Checked before any cut, so the README must always keep its snakemake line.
    ASSERT_TRUE(block.contains(QStringLiteral("\nsnakemake ")));
    // Keeps the block up to and including the newline before "snakemake", dropping that line and
    // every command after it.
    if (snakemake.isEmpty())
        block = block.left(block.indexOf(QStringLiteral("\nsnakemake ")) + 1);

    // The demo's layout: its configurations are the README's, its models trained by a run.
    const QString root = file(QStringLiteral("project"));
    // Symbolic links put the built tool and the folder holding the workflow file where the
    // README's commands expect them from the project folder.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/build/apps/gatrix")));
    ASSERT_TRUE(QFile::link(QStringLiteral(GATRIX_EXE), root + QStringLiteral("/build/apps/gatrix/gatrix")));
    ASSERT_TRUE(QFile::link(QFileInfo(QStringLiteral(GATRIX_WORKFLOW)).absolutePath(),
                            root + QStringLiteral("/workflow")));
    simulate(6, 4000);
    const QString demo = root + QStringLiteral("/demo");
    ASSERT_TRUE(QDir().mkpath(demo));
    // The samples that simulate wrote are moved, not copied, into the demo's cohort folder.
    ASSERT_TRUE(QDir().rename(file(QStringLiteral("cohort")), demo + QStringLiteral("/cohort")));
    ASSERT_TRUE(QDir().mkpath(demo + QStringLiteral("/userdata")));
    // The first two json blocks after this heading; each is saved as demo/<batch.mode>.json, so
    // they must give train.json and test.json, which the runs below name. 8 is the length of
    // "```json\n".
    const qsizetype configs = text.indexOf(QStringLiteral("## Run configurations"));
    int written = 0;
    for (qsizetype at = text.indexOf(QStringLiteral("```json\n"), configs); at >= 0 && written < 2;
         at = text.indexOf(QStringLiteral("```json\n"), at + 1), ++written) {
        const qsizetype end = text.indexOf(QStringLiteral("```"), at + 8);
        const QByteArray json = text.mid(at + 8, end - at - 8).toUtf8();
        const QString mode = QJsonDocument::fromJson(json).object()["batch"].toObject()["mode"].toString();
        ASSERT_TRUE(gxtest::writeFile(demo + QLatin1Char('/') + mode + QStringLiteral(".json"), json));
    }
    // Runs a program in the given folder with GATRIX_USER_DATA set to the demo's userdata folder,
    // waiting up to 900000 ms; the exit code and both outputs come back as a GatrixRun.
    const auto inDemo = [&](const QString& program, const QStringList& arguments, const QString& folder) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GATRIX_USER_DATA"), demo + QStringLiteral("/userdata"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.start(program, arguments);
        process.waitForFinished(900000);
        return GatrixRun{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    };
    // A run without --seed fills demo/models, the trained models the README's commands start from.
    const GatrixRun train =
        inDemo(QStringLiteral(GATRIX_EXE), {QStringLiteral("run"), QStringLiteral("train.json")}, demo);
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString() << train.out.toStdString();

    // With -e, -u and pipefail, any failing command, unset variable or failing pipe stage stops
    // the block with a nonzero exit code.
    const GatrixRun commands =
        inDemo(QStringLiteral("bash"),
               {QStringLiteral("-euo"), QStringLiteral("pipefail"), QStringLiteral("-c"), block}, root);
    ASSERT_EQ(commands.exitCode, 0) << block.toStdString() << "\n" << commands.err.toStdString();
    // The skip comes only after the commands ran, so without snakemake the other commands are
    // still checked.
    if (snakemake.isEmpty())
        GTEST_SKIP()
            << "snakemake is not installed (scripts/setup.sh --tests installs it); the workflow did not run";

    // The workflow trained its own models from the same samples with its seed: a run's models with
    // that seed, file by file.
    const QRegularExpressionMatch seed =
        QRegularExpression(QStringLiteral("\\nsnakemake .* seed=(\\d+)")).match(block);
    ASSERT_TRUE(seed.hasMatch());
    // The models trained without a seed are replaced by a run with the workflow's seed before the
    // trees are compared.
    ASSERT_TRUE(QDir(demo + QStringLiteral("/models")).removeRecursively());
    inDemo(QStringLiteral(GATRIX_EXE),
           {QStringLiteral("run"), QStringLiteral("train.json"), QStringLiteral("--seed"), seed.captured(1)},
           demo);
    EXPECT_TRUE(modelTree(demo + QStringLiteral("/workflow/models")) ==
                modelTree(demo + QStringLiteral("/models")));
    // The --json summary names the result file this run wrote, read below as resultFile.
    const GatrixRun test = inDemo(QStringLiteral(GATRIX_EXE),
                                  {QStringLiteral("run"), QStringLiteral("test.json"),
                                   QStringLiteral("--seed"), seed.captured(1), QStringLiteral("--json")},
                                  demo);
    ASSERT_EQ(test.exitCode, 0) << test.err.toStdString();
    const QString runResult = QJsonDocument::fromJson(test.out).object()["resultFile"].toString();
    const QString workflowResult = demo + QStringLiteral("/workflow/result.csv");
    EXPECT_EQ(sortedSampleLines(workflowResult), sortedSampleLines(runResult));
    // One result line for each of the six simulated samples.
    EXPECT_EQ(sortedSampleLines(workflowResult).size(), 6);
    // The README merges the workflow's lines once more, in any order: the same file.
    EXPECT_EQ(readAll(demo + QStringLiteral("/merged.csv")), readAll(workflowResult));
    // The header blocks differ only in the training folder they name.
    QList<QByteArray> runHeader = headerLines(runResult);
    QList<QByteArray> workflowHeader = headerLines(workflowResult);
    // Same number of header lines, then equal line for line, except the "// training set:" line,
    // which must name the workflow's own models folder.
    ASSERT_EQ(runHeader.size(), workflowHeader.size());
    for (int i = 0; i < runHeader.size(); ++i)
        if (!runHeader[i].startsWith("// training set:"))
            EXPECT_EQ(workflowHeader[i], runHeader[i]);
        else
            EXPECT_TRUE(workflowHeader[i].endsWith("/workflow/models")) << workflowHeader[i].toStdString();
}

} // namespace
