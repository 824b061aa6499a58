// The batch runner on small folders: which files become samples, how a template's experiment is
// chosen, the result file, the modes' rules, broken inputs and cancellation.
#include "batch/CyBatchProcess.h"
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "import/CyXmlLoader.h"
#include "services/CyUtils.h"

#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#ifdef GATRIX_HAVE_SIMULATOR
#include "CohortSimulator.h"
#endif

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

using namespace cyt;

namespace {

// The ten channel names passed as "dimensions" in every run configuration of these tests; the
// result-file test expects the header block to list them in this order, joined by single spaces.
const QStringList kDimensions = {"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58",
                                 "CD20",  "CD19",  "CD10",    "CD34", "CD38"};

// Splits the UTF-8 text of the file at each newline. The single empty piece that a final newline
// leaves is dropped, so a file of N whole lines gives exactly N entries: "a\nb\n" gives ["a",
// "b"], while "a\nb" also gives ["a", "b"].
QStringList readLines(const QString& path)
{
    QStringList lines = QString::fromUtf8(gxtest::readFile(path)).split(QLatin1Char('\n'));
    // Only the last empty piece is dropped; an empty line in the middle, like the one that ends
    // the header block, stays so that block comparisons can match it.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Lines of samples: neither the header block, its empty line, nor a column header.
QStringList sampleLines(const QString& path)
{
    QStringList lines;
    // The "//" test also drops the note a rerun writes in front of an incomplete line, so that
    // note never counts as a sample.
    for (const QString& line : readLines(path))
        if (!line.isEmpty() && !line.startsWith(QLatin1String("//")) && !line.startsWith(QLatin1Char('#')))
            lines << line;
    return lines;
}

// Counts lines by prefix; the tests use it to count column headers ("#" or "# ") and header-block
// lines ("//") in a result file.
int countStartingWith(const QStringList& lines, const QString& prefix)
{
    int count = 0;
    for (const QString& line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// A run configuration read from a file, as `gatrix run` reads it.
std::shared_ptr<CyBatchConfig> runConfig(const QString& folder, const QJsonObject& batch,
                                         const QJsonObject& model = QJsonObject())
{
    // The counter lives for the whole test program, so each call writes a new run-1.json,
    // run-2.json and so on, and two configurations read into the same folder never share a file.
    static int counter = 0;
    QJsonObject root{{"batch", batch}};
    // The createModel section is written only when a model is given, so a configuration built
    // without one has an empty model configuration, which the empty-model test relies on.
    if (!model.isEmpty())
        root["createModel"] = model;
    const QString path = QDir(folder).filePath(QStringLiteral("run-%1.json").arg(++counter));
    // EXPECT rather than ASSERT because this helper returns a value, and gtest's ASSERT macros
    // work only in functions returning void; a failed write is recorded and the file is still
    // read.
    EXPECT_TRUE(gxtest::writeFile(path, QJsonDocument(root).toJson()));
    return CyBatchConfig::fromJsonFile(path);
}

// The batch section every test starts from, with day and tube set to "all"; tests then overwrite
// single keys such as "day", "tube", "trainPath", "reportPath", "cachePath" or "dataPath".
QJsonObject batchSection(const QString& mode, const QString& dataPath, const QString& resultPath)
{
    return QJsonObject{{"mode", mode},
                       {"dataPath", dataPath},
                       {"resultPath", resultPath},
                       {"day", "all"},
                       {"tube", "all"},
                       // Enough neighbours that merged models hold blasts: 2000-event patients with few
                       // blasts train no blast population, and gating without one is an error.
                       {"topN", 8},
                       {"numInitialClusters", 6},
                       {"dimensions", QJsonArray::fromStringList(kDimensions)}};
}

QJsonObject modelSection(const QString& modelPath, bool withBlast, double minFScore)
{
    QJsonArray groups;
    groups.append(QJsonObject{{"gate", "lymphocytes"}, {"numGaussians", 3}});
    groups.append(QJsonObject{{"gate", "monocytes"}, {"numGaussians", 2}});
    groups.append(QJsonObject{{"gate", "granulocytes"}, {"numGaussians", 3}});
    groups.append(QJsonObject{{"gate", "mature B"}, {"numGaussians", 2}});
    groups.append(QJsonObject{{"gate", "B precursors"}, {"numGaussians", 2}});
    if (withBlast)
        groups.append(QJsonObject{{"gate", "blast"}, {"numGaussians", 3}});
    return QJsonObject{{"modelPath", modelPath}, {"minFscore", minFScore}, {"gmmConfig", groups}};
}

// Exposes the sample collection without running anything.
class BatchProbe : public CyBatchProcess
{
public:
    using CyBatchProcess::CyBatchProcess;
    using CyBatchProcess::prepareBatch;
};

// Runs a batch to its end: with an event loop when asynchronous.
std::vector<CyBatchInfo> runToEnd(CyBatchProcess& process, bool async)
{
    // Run in order: compute(false) returns only after the last sample, so the items can be read at
    // once.
    if (!async) {
        process.compute(false);
        return process.infos();
    }
    // Run in parallel: the local loop runs until the finished signal or the timeout quits it.
    QEventLoop loop;
    bool finished = false;
    // The connection is made before compute starts, so any finished signal emitted during the run
    // reaches the lambda.
    QObject::connect(&process, &CyBatchProcess::finished, &loop, [&]() {
        finished = true;
        loop.quit();
    });
    // Sets a limit of 120000 ms against a hang. When it expires, finished stays false and the
    // EXPECT below records the failure, but the run is still waited for.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.compute(true);
    loop.exec();
    EXPECT_TRUE(finished) << "the batch did not finish in time";
    // Waits for the worker threads even after finished, so no sample is still running when the
    // items are read or the process object is destroyed.
    process.waitForFinished();
    return process.infos();
}

// A minimal FACSDiva export: one specimen per (specimen name, tube name, FCS file).
struct DivaTube
{
    // The specimen name carries the day as a suffix: "P1d15" makes an experiment whose day the
    // load test expects to read as "d15".
    QString specimen;
    // A tube name with a blank, such as "tube 1". The load test compares it with blanks removed.
    QString tube;
    // The FCS file name, relative to the template's folder, written as the tube's data_filename.
    QString fcs;
};

// Wraps one specimen element per tube in a single experiment "E". Names are pasted in as given, so
// they must hold no XML markup characters. An empty list gives an experiment without specimens,
// which the TemplateWithoutExperiments case uses.
QByteArray divaXml(const std::vector<DivaTube>& tubes)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<bdfacs><experiment name=\"E\">\n";
    for (const DivaTube& tube : tubes)
        xml += "<specimen name=\"" + tube.specimen.toUtf8() + "\"><tube name=\"" + tube.tube.toUtf8() +
               "\"><data_filename>" + tube.fcs.toUtf8() + "</data_filename></tube></specimen>\n";
    return xml + "</experiment></bdfacs>\n";
}

// A small float FCS file with form-feed delimiters, as acquisition software writes them.
QByteArray smallFcs(const std::vector<std::pair<std::string, std::string>>& keywords)
{
    // Forty values of 100*i modulo 7000. For i up to 39 the largest is 3900, so the modulo never
    // wraps and the values run 0, 100, ..., 3900.
    std::vector<float> values;
    for (int i = 0; i < 40; ++i)
        values.push_back(static_cast<float>(100 * i % 7000));
    gxtest::FcsBytes fcs = gxtest::floatFcs(2, values, false);
    // Replaces the default delimiter with a form feed, so the loader is exercised on this
    // delimiter.
    fcs.delimiter = '\f';
    // Extra keywords such as $SRC or EXPERIMENT NAME go into the TEXT segment before the bytes are
    // built.
    for (const auto& keyword : keywords)
        fcs.set(keyword.first, keyword.second);
    const std::string bytes = fcs.build();
    // Copies the built bytes, casting the size to Qt's signed qsizetype.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Every test starts from the built-in data settings; the previous settings and pool size come back after.
class BatchTest : public ::testing::Test
{
protected:
    // Resets the global data settings to their defaults, so whatever one test changes in
    // CyConfig::data() cannot reach the next.
    void SetUp() override { CyConfig::data() = CyDataSettings(); }
    void TearDown() override
    {
        CyConfig::data() = mSettings;
        QThreadPool::globalInstance()->setMaxThreadCount(mThreads);
    }

    // Member initialisers run when the fixture is constructed, before SetUp, so this copy holds
    // the settings from before the reset.
    const CyDataSettings mSettings = CyConfig::data();
    // The pool size is captured the same way; the cancel and thread tests change it, and TearDown
    // puts it back.
    const int mThreads = QThreadPool::globalInstance()->maxThreadCount();
    // Gives each test its own folder; the tests place their data, result and configuration files
    // in it through path() and filePath().
    gxtest::TempEnv mEnv;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Collecting the samples

struct CollectCase
{
    // The case's name, shown in listings through PrintTo and used by the name generator below;
    // gtest needs it to be unique in the suite and made only of letters, digits and underscores.
    const char* name;
    QStringList files;    // relative to the data folder; created empty
    QStringList expected; // "template:" or "fcs:" and the path relative to the data folder
};

// The case's name in test listings.
void PrintTo(const CollectCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchCollectTest : public BatchTest, public ::testing::WithParamInterface<CollectCase>
{
};

// Creates every listed file empty; a template's contents are not needed to decide which files
// become samples.
TEST_P(BatchCollectTest, FindsTheSamplesOfTheDataFolder)
{
    const CollectCase& param = GetParam();
    const QDir data(mEnv.filePath(QStringLiteral("data")));
    for (const QString& file : param.files)
        ASSERT_TRUE(gxtest::writeFile(data.filePath(file), QByteArray()));
    QJsonObject batch =
        batchSection(QStringLiteral("test"), data.absolutePath(), mEnv.filePath("result.txt"));
    // With no files, nothing under "data" was written, and dataPath is moved to a "missing" path
    // that nothing creates, so the walk runs over a folder that does not exist.
    if (param.files.isEmpty())
        batch["dataPath"] = mEnv.filePath(QStringLiteral("missing"));
    // BatchProbe's using-declaration makes the protected prepareBatch callable, so the items are
    // collected without any sample being computed.
    BatchProbe probe(runConfig(mEnv.path(), batch));
    probe.prepareBatch();

    QStringList found;
    // Labels each item by its kind: the template's path when it has a template loader, otherwise
    // the path of its FCS file. The EXPECT checks that no item holds both.
    for (const CyBatchInfo& info : probe.infos()) {
        if (info.loader())
            found << QStringLiteral("template:") + data.relativeFilePath(info.loader()->filePath());
        else if (info.fcsLoader())
            found << QStringLiteral("fcs:") +
                         data.relativeFilePath(info.fcsLoader()->experiment().fcsFilePath());
        EXPECT_FALSE(info.loader() && info.fcsLoader());
    }
    // Compares ordered lists, so the cases pin down the walk order as well as the set of samples.
    EXPECT_EQ(found, param.expected);
}

// Parts of a run for many machines: each sample of the folder in exactly one shard, every
// count-th from the index-th on in the run's order; and the item built from one sample's path is
// the one the folder walk builds, so a single-sample step writes the same line.
TEST_F(BatchTest, ShardsSplitTheSamplesAndOneSampleIsItsFolderItem)
{
    // Five templates across subfolders and the root, plus two FCS-type files in "fcs". From the
    // root, templates win, giving 5 samples; the "fcs" folder alone gives the 2 FCS samples.
    const QDir data(mEnv.filePath(QStringLiteral("data")));
    for (const char* name :
         {"a/P1.xml", "b/P2.xml", "P3.analysis", "P4.xml", "P5.xml", "fcs/F1.fcs", "fcs/F2.lmd"})
        ASSERT_TRUE(gxtest::writeFile(data.filePath(QString::fromLatin1(name)), QByteArray()));
    for (const QString& folder : {data.absolutePath(), data.filePath(QStringLiteral("fcs"))}) {
        SCOPED_TRACE(folder.toStdString());
        const std::shared_ptr<CyBatchConfig> config =
            runConfig(mEnv.path(), batchSection(QStringLiteral("test"), folder,
                                                mEnv.filePath(QStringLiteral("result.txt"))));
        QStringList all;
        // For each item of the full walk, sampleItem is built from that item's path alone and must
        // give the same name and the same kind of loader.
        for (const CyBatchInfo& info : CyBatchProcess(config).samples()) {
            all << info.name();
            const QString path =
                info.loader() ? info.loader()->filePath() : info.fcsLoader()->experiment().fcsFilePath();
            const CyBatchInfo one = CyBatchProcess::sampleItem(config, path);
            EXPECT_EQ(one.name(), info.name());
            EXPECT_EQ(one.loader() != nullptr, info.loader() != nullptr);
        }
        ASSERT_EQ(all.size(), folder == data.absolutePath() ? 5 : 2);
        // A count of 7 exceeds both sample counts, so some shards must come out empty.
        for (const int count : {1, 2, 3, 7}) {
            QStringList joined;
            for (int index = 0; index < count; ++index) {
                CyBatchProcess process(config);
                process.setShard(index, count);
                const std::vector<CyBatchInfo> part = process.samples();
                // Shard index holds the items index, index+count, ..., so its size is
                // (n-index-1)/count+1 when index < n, and 0 otherwise. For n=5 and count=2: index
                // 0 gets 4/2+1=3 items (0, 2, 4) and index 1 gets 3/2+1=2 items (1, 3). With count
                // 7, indices 5 and 6 get 0.
                const qsizetype expected = index < all.size() ? (all.size() - index - 1) / count + 1 : 0;
                ASSERT_EQ(static_cast<qsizetype>(part.size()), expected) << index << "/" << count;
                for (std::size_t k = 0; k < part.size(); ++k)
                    EXPECT_EQ(part[k].name(), all[index + static_cast<qsizetype>(k) * count]);
                for (const CyBatchInfo& info : part)
                    joined << info.name();
            }
            // The sorted union of all shards must equal the sorted full list. With equal sizes
            // this means every sample appears in exactly one shard, with no duplicates and none
            // missing.
            joined.sort();
            QStringList sorted = all;
            sorted.sort();
            EXPECT_EQ(joined, sorted) << count;
        }
    }
}

// The cases trace the walk rules. A template anywhere hides every FCS file, even one in a folder
// above it. Without templates, .fcs and .lmd files are taken sorted by name. Subfolders come
// before the folder's own files. A file four levels down, 1/2/3/4/deeper.fcs, is not collected
// while one three levels down is. notes.txt is never taken.
INSTANTIATE_TEST_SUITE_P(Folders, BatchCollectTest,
                         ::testing::Values(CollectCase{"TemplatesWinOverFcsFiles",
                                                       {"a.fcs", "b.xml", "c.lmd", "d.analysis", "notes.txt"},
                                                       {"template:b.xml", "template:d.analysis"}},
                                           CollectCase{"FcsFilesWhenThereIsNoTemplate",
                                                       {"b.fcs", "a.fcs", "c.lmd", "notes.txt"},
                                                       {"fcs:a.fcs", "fcs:b.fcs", "fcs:c.lmd"}},
                                           CollectCase{"TemplateInASubfolderWinsOverFcsFilesAbove",
                                                       {"top.fcs", "p1/p1.fcs", "p1/p1.xml"},
                                                       {"template:p1/p1.xml"}},
                                           CollectCase{"SubfoldersFirstThenOwnFilesByName",
                                                       {"z.xml", "b/c.analysis", "a/b.xml", "a/a.xml"},
                                                       {"template:a/a.xml", "template:a/b.xml",
                                                        "template:b/c.analysis", "template:z.xml"}},
                                           CollectCase{"ThreeFolderLevelsDeep",
                                                       {"1/2/3/deep.fcs", "1/2/3/4/deeper.fcs", "1/two.fcs"},
                                                       {"fcs:1/2/3/deep.fcs", "fcs:1/two.fcs"}},
                                           CollectCase{"MissingDataFolder", {}, {}}),
                         [](const ::testing::TestParamInfo<CollectCase>& info) {
                             // Uses the case's own name as the test's name suffix.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Choosing a template's experiment

struct LoadCase
{
    const char* name;
    std::vector<DivaTube> tubes;
    // Either "all" or a specific day such as "d0", as the batch section's "day" key takes it.
    QString day;
    // Either "all" or a tube name; the exact case uses the blank-free "tube2" even though the
    // template spells it "tube 2".
    QString tube;
    QString expected; // day and tube (blanks removed) of the chosen experiment; empty for none
    QString log;      // a message that must have been logged
};

void PrintTo(const LoadCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchLoadTest : public BatchTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(BatchLoadTest, ChoosesTheExperiment)
{
    const LoadCase& param = GetParam();
    const QDir data(mEnv.filePath(QStringLiteral("data")));
    // The FCS files hold only a few dummy bytes. The test expects the chosen loader never to have
    // tried loading, so these bytes are never parsed.
    for (const DivaTube& tube : param.tubes)
        ASSERT_TRUE(gxtest::writeFile(data.filePath(tube.fcs), QByteArray("not read")));
    ASSERT_TRUE(gxtest::writeFile(data.filePath(QStringLiteral("sample.xml")), divaXml(param.tubes)));
    QJsonObject batch =
        batchSection(QStringLiteral("pseudonymize"), data.absolutePath(), mEnv.filePath("r.txt"));
    batch["day"] = param.day;
    batch["tube"] = param.tube;
    const auto config = runConfig(mEnv.path(), batch);

    // Builds the item directly from the configuration and the template's loader, skipping the
    // folder walk, so only the choice of experiment is under test.
    CyBatchInfo info(config);
    info.setXMLLoader(CyXmlLoader::getXmlLoader(data.filePath(QStringLiteral("sample.xml"))));
    // The capture is created before load runs, so it collects the messages that load logs.
    gxtest::LogCapture log;
    const std::shared_ptr<CyFcsLoader> loader = CyBatchProcess::load(info, true);
    if (param.expected.isEmpty()) {
        EXPECT_EQ(loader, nullptr);
    } else {
        ASSERT_NE(loader, nullptr);
        const CyExperiment experiment = loader->experiment();
        // Joins day and tube with blanks removed: day "d15" and tube "tube 1" give "d15/tube1",
        // the form of the expected strings.
        EXPECT_EQ((experiment.day() + QLatin1Char('/') + QString(experiment.tube()).remove(QLatin1Char(' ')))
                      .toStdString(),
                  param.expected.toStdString());
        // Not loaded: raw is for the modes that work on the file itself.
        EXPECT_FALSE(loader->triedLoading());
    }
    // The log is checked only when the case names a message.
    if (!param.log.isEmpty())
        EXPECT_TRUE(log.contains(param.log)) << log.messages().join(QLatin1Char('\n')).toStdString();
}

// Traced cases. "all"/"all" over d0 tube 2, d15 tube 1 and d33 tube 1 picks d15/tube1. Day "all"
// with tube "tube 2" still picks d15/tube1, not the d0 tube 2. Without any d15, the first
// experiment, d0/tube2, is picked. A day and tube matching nothing gives no loader and logs "empty
// experiment - aborting: ". A template without specimens logs "could not load XML: ".
INSTANTIATE_TEST_SUITE_P(
    Templates, BatchLoadTest,
    ::testing::Values(
        LoadCase{"AllFallsBackToD15Tube1",
                 {{"P1d0", "tube 2", "a.fcs"}, {"P1d15", "tube 1", "b.fcs"}, {"P1d33", "tube 1", "c.fcs"}},
                 "all",
                 "all",
                 "d15/tube1",
                 ""},
        LoadCase{"AllDayFallsBackToD15Tube1",
                 {{"P1d0", "tube 2", "a.fcs"}, {"P1d15", "tube 1", "b.fcs"}},
                 "all",
                 "tube 2",
                 "d15/tube1",
                 ""},
        LoadCase{"AllWithoutD15FallsBackToTheFirstExperiment",
                 {{"P1d0", "tube 2", "a.fcs"}, {"P1d33", "tube 3", "b.fcs"}},
                 "all",
                 "all",
                 "d0/tube2",
                 ""},
        LoadCase{"ExactDayAndTube",
                 {{"P1d0", "tube 2", "a.fcs"}, {"P1d15", "tube 1", "b.fcs"}},
                 "d0",
                 "tube2",
                 "d0/tube2",
                 ""},
        LoadCase{"NoMatchWithoutAllIsNotReplaced",
                 {{"P1d0", "tube 2", "a.fcs"}, {"P1d15", "tube 1", "b.fcs"}},
                 "d33",
                 "tube3",
                 "",
                 "empty experiment - aborting: "},
        LoadCase{"TemplateWithoutExperiments", {}, "all", "all", "", "could not load XML: "}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A default item has no loader: load returns null and logs, and process returns the item errored
// with "could not be loaded", the same text a broken FCS file gets in the fault test.
TEST_F(BatchTest, ItemWithoutLoaderIsNotLoaded)
{
    gxtest::LogCapture log;
    EXPECT_EQ(CyBatchProcess::load(CyBatchInfo(), false), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("empty loader in batch info...")));
    const CyBatchInfo processed = CyBatchProcess::process(CyBatchInfo());
    EXPECT_TRUE(processed.errored());
    EXPECT_EQ(processed.info().toStdString(), "could not be loaded");
}

// ---------------------------------------------------------------------------------------------
// Pseudonymisation

struct PseudonymCase
{
    const char* name;
    // When true, one template lists every file, so the folder is one sample; otherwise each FCS
    // file is its own sample.
    bool asTemplate;
    // Per FCS file: its extra keywords.
    std::vector<std::vector<std::pair<std::string, std::string>>> files;
    // The text each item's info must equal after the run.
    QString expected;
    std::vector<bool> changed; // per file
};

void PrintTo(const PseudonymCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchPseudonymizeTest : public BatchTest, public ::testing::WithParamInterface<PseudonymCase>
{
};

TEST_P(BatchPseudonymizeTest, MasksNamesOnce)
{
    const PseudonymCase& param = GetParam();
    const QDir data(mEnv.filePath(QStringLiteral("data")));
    std::vector<DivaTube> tubes;
    std::vector<QByteArray> before;
    for (std::size_t i = 0; i < param.files.size(); ++i) {
        // The files are named s0.fcs, s1.fcs and so on, in the data folder itself.
        const QString name = QStringLiteral("s%1.fcs").arg(i);
        before.push_back(smallFcs(param.files[i]));
        ASSERT_TRUE(gxtest::writeFile(data.filePath(name), before.back()));
        // Every specimen name ends in "d15" and each file gets its own tube, "tube 1", "tube 2",
        // ..., so the template holds one experiment per file.
        tubes.push_back({QStringLiteral("Doe%1d15").arg(i), QStringLiteral("tube %1").arg(i + 1), name});
    }
    // The template is written only in the template cases; otherwise the folder holds FCS files
    // alone, and by the collection rules each becomes a sample.
    if (param.asTemplate)
        ASSERT_TRUE(gxtest::writeFile(data.filePath(QStringLiteral("sample.xml")), divaXml(tubes)));
    const auto config =
        runConfig(mEnv.path(), batchSection(QStringLiteral("pseudonymize"), data.absolutePath(),
                                            mEnv.filePath(QStringLiteral("out/result.txt"))));
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, false);

    // One item for the template, or one per FCS file.
    ASSERT_EQ(infos.size(), param.asTemplate ? 1u : param.files.size());
    for (const CyBatchInfo& info : infos) {
        EXPECT_FALSE(info.errored());
        EXPECT_EQ(info.info().toStdString(), param.expected.toStdString());
    }
    for (std::size_t i = 0; i < param.files.size(); ++i) {
        const QByteArray after = gxtest::readFile(data.filePath(QStringLiteral("s%1.fcs").arg(i)));
        // Masking must keep each file's length byte for byte; only the content may differ.
        EXPECT_EQ(after.size(), before[i].size());
        // A file changes only when it held a name keyword; $CYT alone leaves it untouched.
        EXPECT_EQ(after != before[i], param.changed[i]) << "file " << i;
        // Neither name may remain in any file afterwards, including files that never held one.
        EXPECT_FALSE(after.contains("Jane Doe"));
        EXPECT_FALSE(after.contains("Trial 7"));
    }
    // Each item leaves exactly one sample line in the result file.
    EXPECT_EQ(sampleLines(config->config().resultPath()).size(), static_cast<int>(infos.size()));
}

// In TemplateWithOneNamedTube, two tubes are listed but only the first holds $SRC, so the info
// reports 1 experiment and the second file stays byte-identical. A sample without $SRC or
// EXPERIMENT NAME reports "is already pseudonymized".
INSTANTIATE_TEST_SUITE_P(
    Files, BatchPseudonymizeTest,
    ::testing::Values(
        PseudonymCase{
            "TemplateWithSource", true, {{{"$SRC", "Jane Doe"}}}, "I pseudonymized 1 experiments", {true}},
        PseudonymCase{
            "TemplateWithBothKeywordsInTwoTubes",
            true,
            {{{"$SRC", "Jane Doe"}, {"EXPERIMENT NAME", "Trial 7"}}, {{"EXPERIMENT NAME", "Trial 7"}}},
            "I pseudonymized 2 experiments",
            {true, true}},
        PseudonymCase{"TemplateWithOneNamedTube",
                      true,
                      {{{"$SRC", "Jane Doe"}}, {{"$CYT", "LSRII"}}},
                      "I pseudonymized 1 experiments",
                      {true, false}},
        PseudonymCase{
            "TemplateWithoutNames", true, {{{"$CYT", "LSRII"}}}, "is already pseudonymized", {false}},
        PseudonymCase{
            "FcsWithExperimentName", false, {{{"EXPERIMENT NAME", "Trial 7"}}}, "pseudonymized", {true}},
        PseudonymCase{"FcsWithoutNames", false, {{{"$CYT", "LSRII"}}}, "is already pseudonymized", {false}}),
    [](const ::testing::TestParamInfo<PseudonymCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// On a simulated cohort: 12 patients of 2000 events with models trained by a train batch.

#ifdef GATRIX_HAVE_SIMULATOR

namespace {

// The number of patients simulated; training must produce exactly this many samples and models.
constexpr int kPatients = 12;

// Simulates the cohort into folder and trains one model per patient; empty, or why it failed.
QString makeCohort(const QString& folder)
{
    gxtest::TempEnv env;
    gatrix::CohortOptions options;
    options.patients = kPatients;
    options.events = 2000;
    // The seed is fixed, so every build makes its cohort from the same option values.
    options.seed = 7;
    QString error;
    // write returns an empty string on failure, leaving the reason in error.
    if (gatrix::CohortSimulator(options)
            .write(QDir(folder).filePath(QStringLiteral("cohort")), &error)
            .isEmpty())
        return QStringLiteral("simulation failed: ") + error;
    // A train run over the simulated FACSDiva folders, with a blast group and threshold 0.0, so
    // the test below expects no model moved to "removed". Models go to "models" beside the cohort.
    const auto config =
        runConfig(folder,
                  batchSection(QStringLiteral("train"), QDir(folder).filePath(QStringLiteral("cohort/diva")),
                               QDir(folder).filePath(QStringLiteral("train.csv"))),
                  modelSection(QDir(folder).filePath(QStringLiteral("models")), true, 0.0));
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, true);
    // Any count other than kPatients is reported as a failure, with the count found.
    if (infos.size() != static_cast<std::size_t>(kPatients))
        return QStringLiteral("training found %1 samples").arg(infos.size());
    // Every item must have succeeded with an info starting "model saved to "; the first one that
    // did not is reported with its path and result line.
    for (const CyBatchInfo& info : infos)
        if (info.errored() || !info.info().startsWith(QStringLiteral("model saved to ")))
            return QStringLiteral("training failed: ") + info.samplePath() + QLatin1Char(' ') +
                   info.toString();
    // An empty string means the cohort and its models were made.
    return QString();
}

// The cohort and its models, made once per build of this program beside it and shared by its
// processes: ctest runs every test in a process of its own.
QString sharedCohort(QString* error)
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QDir folder(program.absolutePath());
    const QString prefix = program.fileName() + QStringLiteral("-cohort-");
    // The folder name holds the program's modification time in seconds, so a rebuilt program makes
    // a new cohort, while processes of one build share the same folder.
    const QString root = folder.filePath(prefix + QString::number(program.lastModified().toSecsSinceEpoch()));
    // An existing folder is used as is; it only ever appears through the rename of a finished
    // scratch folder below.
    if (QFileInfo::exists(root))
        return root;
    // Made aside and renamed whole, so a process beside this one never sees half of it.
    QTemporaryDir scratch(folder.filePath(program.fileName() + QStringLiteral("-making-XXXXXX")));
    // This runs from SetUpTestSuite, outside any fixture SetUp, so the settings are reset to their
    // defaults by hand around the making and restored after.
    const CyDataSettings settings = CyConfig::data();
    CyConfig::data() = CyDataSettings();
    *error =
        scratch.isValid() ? makeCohort(scratch.path()) : QStringLiteral("cannot write into ") + folder.path();
    CyConfig::data() = settings;
    if (!error->isEmpty())
        return QString();
    // On a successful rename the folder now is root and must not be deleted with scratch. If the
    // rename fails but root exists, another process got there first: its cohort is used and
    // scratch is removed when it goes out of scope.
    if (QDir().rename(scratch.path(), root))
        scratch.setAutoRemove(false);
    else if (!QFileInfo::exists(root))
        *error = QStringLiteral("cannot create ") + root;
    // Cohorts of earlier builds.
    for (const QString& stale : folder.entryList({prefix + QLatin1Char('*')}, QDir::Dirs))
        if (folder.filePath(stale) != root)
            QDir(folder.filePath(stale)).removeRecursively();
    return error->isEmpty() ? root : QString();
}

class BatchCohortTest : public BatchTest
{
public:
    // gtest runs this once per suite before its first test, including for each derived suite. The
    // cohort is made only by the first suite; the others find root and reuse it.
    static void SetUpTestSuite()
    {
        sError.clear();
        sRoot = sharedCohort(&sError);
        // sModels is set even when sRoot is empty, but no test gets past SetUp then.
        sModels = QDir(sRoot).filePath(QStringLiteral("models"));
    }

protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        // When the cohort could not be made, every test fails at its start with the reason.
        if (!sError.isEmpty())
            GTEST_FAIL() << sError.toStdString();
    }

    // The simulated FACSDiva data, one subfolder per patient such as P001.
    static QString diva() { return QDir(sRoot).filePath(QStringLiteral("cohort/diva")); }

    // A data folder of this test holding the patients' FACSDiva folders.
    QString dataFolder(const QStringList& patients, const QString& name = QStringLiteral("data")) const
    {
        // Copies the chosen patients into this test's own folder, so tests may cut or overwrite
        // files without touching the shared cohort.
        const QString folder = mEnv.filePath(name);
        for (const QString& patient : patients)
            EXPECT_TRUE(CyUtils::copyFolder(QDir(diva()).filePath(patient), QDir(folder).filePath(patient)));
        return folder;
    }

    // Names are padded to three digits in base 10: 7 gives "P007" and 12 gives "P012".
    static QStringList patients(int count)
    {
        QStringList names;
        for (int i = 1; i <= count; ++i)
            names << QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0'));
        return names;
    }

    static QString sRoot;
    static QString sError;
    static QString sModels;
};

QString BatchCohortTest::sRoot;
QString BatchCohortTest::sError;
QString BatchCohortTest::sModels;

} // namespace

TEST_F(BatchCohortTest, TrainingWritesOneModelPerPatient)
{
    // The result file is searched with a pattern because, by default, the result is written under
    // a time-stamped name beside the configured path.
    const QStringList results = QDir(sRoot).entryList({QStringLiteral("*train.csv")}, QDir::Files);
    ASSERT_EQ(results.size(), 1);
    const QStringList lines = sampleLines(QDir(sRoot).filePath(results.front()));
    EXPECT_EQ(lines.size(), kPatients);
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral(".xml_all_all,unknown, "))) << line.toStdString();
    EXPECT_EQ(QDir(sModels).entryList({QStringLiteral("*.yml")}, QDir::Files).size(), kPatients);
    // With threshold 0.0 no model is moved, so no "removed" folder is created.
    EXPECT_FALSE(QDir(sModels).exists(QStringLiteral("removed")));
}

struct ThresholdCase
{
    const char* name;
    // Whether the model configuration has a blast group.
    bool withBlast;
    double minFScore;
    // Whether both models are expected in "removed" rather than in the model folder.
    bool removed;
};

void PrintTo(const ThresholdCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchTrainTest : public BatchCohortTest, public ::testing::WithParamInterface<ThresholdCase>
{
};

TEST_P(BatchTrainTest, ModelsBelowTheThresholdWithBlastsGoToRemoved)
{
    const ThresholdCase& param = GetParam();
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P004")});
    const QString models = mEnv.filePath(QStringLiteral("models"));
    const auto config = runConfig(
        mEnv.path(), batchSection(QStringLiteral("train"), data, mEnv.filePath(QStringLiteral("t.csv"))),
        modelSection(models, param.withBlast, param.minFScore));
    gxtest::LogCapture log;
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, true);

    ASSERT_EQ(infos.size(), 2u);
    const QString removed = QDir(models).filePath(QStringLiteral("removed"));
    // Model files are named after the patient and its FCS file, such as "P001-P001.fcs.yml".
    for (const QString& name : {QStringLiteral("P001-P001.fcs.yml"), QStringLiteral("P004-P004.fcs.yml")}) {
        EXPECT_EQ(QFileInfo::exists(QDir(removed).filePath(name)), param.removed) << name.toStdString();
        EXPECT_EQ(QFileInfo::exists(QDir(models).filePath(name)), !param.removed) << name.toStdString();
    }
    for (const CyBatchInfo& info : infos) {
        EXPECT_FALSE(info.errored());
        EXPECT_TRUE(info.info().startsWith(QStringLiteral("model saved to P00")))
            << info.info().toStdString();
        // The item records the model's fate, and the info text names the removal and the F-score.
        EXPECT_EQ(info.modelFate(), param.removed ? CyBatchInfo::Removed : CyBatchInfo::Kept);
        EXPECT_EQ(info.info().contains(QStringLiteral("in removed/: F-score")), param.removed)
            << info.info().toStdString();
        // A removed model must have had a blast population; without a blast group none does.
        if (param.removed)
            EXPECT_TRUE(info.modelHasBlast());
        if (!param.withBlast)
            EXPECT_FALSE(info.modelHasBlast());
    }
    // The log explains a removal only when one happened.
    EXPECT_EQ(log.contains(QStringLiteral("so I will not add it to the training set")), param.removed);
    EXPECT_EQ(sampleLines(config->config().resultPath()).size(), 2);
}

// At 1.01 every F-score is below the threshold, but models move to "removed" only when they hold a
// blast population: without the blast group, both models stay. At 0.0 both stay as well.
INSTANTIATE_TEST_SUITE_P(Thresholds, BatchTrainTest,
                         ::testing::Values(ThresholdCase{"BlastGroupBelowThreshold", true, 1.01, true},
                                           ThresholdCase{"NoBlastGroupBelowThreshold", false, 1.01, false},
                                           ThresholdCase{"BlastGroupAboveThreshold", true, 0.0, false}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BatchCohortTest, EmptyModelConfigMarksEveryItemErrored)
{
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P002"), QStringLiteral("P003")});
    const auto config = runConfig(
        mEnv.path(), batchSection(QStringLiteral("train"), data, mEnv.filePath(QStringLiteral("t.csv"))));
    // No createModel section was written, so the model configuration is empty.
    ASSERT_TRUE(config->modelConfig().isEmpty());
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, true);
    ASSERT_EQ(infos.size(), 3u);
    // Every item errors the same way, and its result line still ends in a tab and "errored".
    for (const CyBatchInfo& info : infos) {
        EXPECT_TRUE(info.errored());
        EXPECT_EQ(info.info().toStdString(), "empty model config");
        EXPECT_TRUE(info.toString().endsWith(QStringLiteral("\terrored")));
    }
    // The errored items still write their lines, one per sample.
    EXPECT_EQ(sampleLines(config->config().resultPath()).size(), 3);
}

struct MissingPopulationCase
{
    const char* name;
    // Each gate listed gets a group of 2 Gaussians.
    std::vector<const char*> gates;
    const char* note; // the start of the note on every sample
};

void PrintTo(const MissingPopulationCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchMissingPopulationTest : public BatchCohortTest,
                                   public ::testing::WithParamInterface<MissingPopulationCase>
{
};

TEST_P(BatchMissingPopulationTest, ResultNamesThePopulationAndWhy)
{
    const MissingPopulationCase& param = GetParam();
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P002")});
    QJsonArray groups;
    for (const char* gate : param.gates)
        groups.append(QJsonObject{{"gate", gate}, {"numGaussians", 2}});
    const auto config = runConfig(
        mEnv.path(), batchSection(QStringLiteral("train"), data, mEnv.filePath(QStringLiteral("t.csv"))),
        QJsonObject{{"modelPath", mEnv.filePath(QStringLiteral("models"))},
                    {"minFscore", 0.0},
                    {"gmmConfig", groups}});
    CyBatchProcess process(config);
    // A sequential run.
    const std::vector<CyBatchInfo> infos = runToEnd(process, false);
    ASSERT_EQ(infos.size(), 2u);
    for (const CyBatchInfo& info : infos) {
        EXPECT_FALSE(info.errored()) << info.toString().toStdString();
        const QStringList notes = info.notes();
        // The note naming the missing population must appear exactly once on each sample, and the
        // sample still does not count as errored.
        const auto named = std::count_if(notes.begin(), notes.end(), [&](const QString& note) {
            return note.startsWith(QString::fromUtf8(param.note));
        });
        EXPECT_EQ(named, 1) << notes.join(QLatin1Char('|')).toStdString();
        // The result line carries it too.
        EXPECT_TRUE(info.toString().contains(QString::fromUtf8(param.note))) << info.toString().toStdString();
    }
}

// One gate name does not exist in the gate tree. In the other case, mature B is listed beside
// lymphocytes and granulocytes, and the note starts "no model for mature B: all ".
INSTANTIATE_TEST_SUITE_P(
    Gates, BatchMissingPopulationTest,
    ::testing::Values(MissingPopulationCase{"NotInTheTree",
                                            {"lymphocytes", "no such gate"},
                                            "no model for no such gate: not in the gate tree"},
                      MissingPopulationCase{"TakenByAnOverlappingGate",
                                            {"lymphocytes", "mature B", "granulocytes"},
                                            "no model for mature B: all "}),
    [](const ::testing::TestParamInfo<MissingPopulationCase>& info) { return std::string(info.param.name); });

struct SpilloverReportCase
{
    // The case's name, also its test name.
    const char* name;
    const char* reportPath; // below the test's folder; null: none
    bool makeFolder;        // the report path is an existing folder
    const char* written;    // the statistics file below the test's folder, null when none is written
    const char* error;      // the start of the run's error, empty when none
};

void PrintTo(const SpilloverReportCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchSpilloverReportTest : public BatchCohortTest,
                                 public ::testing::WithParamInterface<SpilloverReportCase>
{
};

TEST_P(BatchSpilloverReportTest, WritesTheStatisticsWhereTheReportPathSays)
{
    const SpilloverReportCase& param = GetParam();
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P002")});
    QJsonObject batch =
        batchSection(QStringLiteral("spillover"), data, mEnv.filePath(QStringLiteral("spill.csv")));
    // The reportPath key is set only when the case gives one.
    if (param.reportPath)
        batch["reportPath"] = mEnv.filePath(QString::fromUtf8(param.reportPath));
    // For the folder case, the folder exists before the run.
    if (param.makeFolder)
        ASSERT_TRUE(QDir().mkpath(mEnv.filePath(QString::fromUtf8(param.reportPath))));
    CyBatchProcess process(runConfig(mEnv.path(), batch));
    runToEnd(process, false);
    // An empty error string means the run must end without error.
    if (QByteArray(param.error).isEmpty())
        EXPECT_TRUE(process.errorString().isEmpty()) << process.errorString().toStdString();
    else
        EXPECT_TRUE(process.errorString().startsWith(QString::fromUtf8(param.error)))
            << process.errorString().toStdString();
    if (param.written) {
        const QByteArray yaml = gxtest::readFile(mEnv.filePath(QString::fromUtf8(param.written)));
        // The written statistics must hold the text "len: 1".
        EXPECT_TRUE(yaml.contains("len: 1")) << yaml.toStdString();
    }
}

// A file path is written as given; an existing folder receives "spillover.yml" inside it; a path
// whose parent folders do not exist fails the run; no reportPath at all fails it too.
INSTANTIATE_TEST_SUITE_P(
    ReportPaths, BatchSpilloverReportTest,
    ::testing::Values(SpilloverReportCase{"File", "stats.yml", false, "stats.yml", ""},
                      SpilloverReportCase{"Folder", "reports", true, "reports/spillover.yml", ""},
                      SpilloverReportCase{"MissingFolder", "none/deeper/stats.yml", false, nullptr,
                                          "could not write the spillover statistics to "},
                      SpilloverReportCase{"NoReportPath", nullptr, false, nullptr,
                                          "spillover mode needs a reportPath"}),
    [](const ::testing::TestParamInfo<SpilloverReportCase>& info) { return std::string(info.param.name); });

struct ResultFileCase
{
    const char* name;
    const char* mode;
    bool async;
};

void PrintTo(const ResultFileCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchResultFileTest : public BatchCohortTest, public ::testing::WithParamInterface<ResultFileCase>
{
};

TEST_P(BatchResultFileTest, SecondRunAppends)
{
    const ResultFileCase& param = GetParam();
    // autogate is the only mode here whose result file has no header block.
    const bool autogate = QLatin1String(param.mode) == QLatin1String("autogate");
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P004")});
    QJsonObject batch = batchSection(QString::fromLatin1(param.mode), data,
                                     mEnv.filePath(QStringLiteral("results/result.txt")));
    // Uses the shared cohort's models as the training set.
    batch["trainPath"] = sModels;
    const auto config = runConfig(mEnv.path(), batch);
    // Read once; both runs of the one process object below must write to this same path.
    const QString path = config->config().resultPath();

    CyBatchProcess process(config);
    QStringList signalled;
    // Collects every text the process signals across both runs, so the column headers can be
    // counted.
    QObject::connect(&process, &CyBatchProcess::infoSignal, [&](const QString& text) { signalled << text; });
    // The same object computes twice; the second run must append, not replace.
    for (int run = 0; run < 2; ++run) {
        const std::vector<CyBatchInfo> infos = runToEnd(process, param.async);
        ASSERT_EQ(infos.size(), 2u);
        for (const CyBatchInfo& info : infos)
            EXPECT_FALSE(info.errored()) << info.toString().toStdString();
    }

    const QStringList lines = readLines(path);
    ASSERT_FALSE(lines.isEmpty());
    const QStringList samples = sampleLines(path);
    // Two runs of two samples each give 4 sample lines.
    ASSERT_EQ(samples.size(), 4);
    // After the sample name, autogate puts ';' where the other modes put ','.
    for (const QString& line : samples)
        EXPECT_TRUE(
            line.contains(QStringLiteral(".xml_all_all") + (autogate ? QLatin1Char(';') : QLatin1Char(','))))
            << line.toStdString();
    if (autogate) {
        // The first result line wrote the only column header: the statistics header.
        EXPECT_TRUE(lines.front().startsWith(QStringLiteral("# experiment; ")))
            << lines.front().toStdString();
        EXPECT_EQ(countStartingWith(lines, QStringLiteral("#")), 1);
        EXPECT_EQ(countStartingWith(lines, QStringLiteral("//")), 0);
        // One statistics header plus the 4 sample lines gives 5 lines.
        EXPECT_EQ(lines.size(), 5);
        return;
    }
    // The header block has 11 entries: nine "//" settings lines, an empty line, and the column
    // header.
    const QStringList block = {QStringLiteral("// data path:            ") + data,
                               QStringLiteral("// training set:         ") + sModels,
                               QStringLiteral("// experiment:           all, all"),
                               QStringLiteral("// # topN:               8"),
                               QStringLiteral("// # initial clusters:   6"),
                               QStringLiteral("// auto gating guard:    0"),
                               QStringLiteral("// dimensions:           ") +
                                   kDimensions.join(QLatin1Char(' ')),
                               QStringLiteral("// intact name:          intact"),
                               QStringLiteral("// blast name:           blast"),
                               QString(),
                               CyErrorSet::header()};
    // Each run writes its 11-line block and 2 sample lines, so 2*(11+2) = 26 lines.
    ASSERT_EQ(lines.size(), 2 * (block.size() + 2));
    // Each run: its header block, ending with the column header, then its two result lines; the
    // result lines add no column header since the file is not empty.
    EXPECT_EQ(lines.mid(0, block.size()), block);
    // The second run's block starts right after the first run's 13 lines.
    EXPECT_EQ(lines.mid(block.size() + 2, block.size()), block);
    // The column header begins with "# " and appears once per run.
    EXPECT_EQ(countStartingWith(lines, QStringLiteral("# ")), 2);
    // It is also signalled once per run, not once per sample line.
    EXPECT_EQ(signalled.count(CyErrorSet::header()), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchResultFileTest,
                         ::testing::Values(ResultFileCase{"AutogateHasNoHeaderBlock", "autogate", true},
                                           ResultFileCase{"TestWritesAHeaderBlockPerRun", "test", true},
                                           ResultFileCase{"TestSequential", "test", false}),
                         [](const ::testing::TestParamInfo<ResultFileCase>& info) {
                             return std::string(info.param.name);
                         });

// A configuration whose result file is the given path itself, not a time-stamped name beside it.
std::shared_ptr<CyBatchConfig> fixedResultFile(const std::shared_ptr<CyBatchConfig>& read,
                                               const QString& path)
{
    // Copies the configuration read from file, turns off the time stamp and fixes the path,
    // keeping the model configuration as it was.
    CyBasicConfig basic = read->config();
    basic.setTimestampResultPath(false);
    basic.setResultPath(path);
    return std::make_shared<CyBatchConfig>(basic, read->modelConfig());
}

struct UnwritableCase
{
    const char* name;
    const char* resultPath; // relative to the test's folder unless absolute
    bool async;
};

void PrintTo(const UnwritableCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchUnwritableTest : public BatchCohortTest, public ::testing::WithParamInterface<UnwritableCase>
{
};

// A result file that cannot be written fails the run, naming the file, before any sample is
// processed: the work would be lost.
TEST_P(BatchUnwritableTest, FailsTheRunBeforeAnySample)
{
    const UnwritableCase& param = GetParam();
    // A plain file named "blocker", so that "blocker/result.csv" cannot be created.
    ASSERT_TRUE(gxtest::writeFile(mEnv.filePath(QStringLiteral("blocker")), "a file, not a folder\n"));
    const QString locked = mEnv.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // The owner may read and enter "locked", but not write into it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const QString path = QDir(mEnv.path()).absoluteFilePath(QString::fromLatin1(param.resultPath));
    // Some users, such as root, write anyway; a probe file that gets written shows this, and the
    // case is skipped.
    if (path.startsWith(locked) && gxtest::writeFile(QDir(locked).filePath(QStringLiteral("probe")), "x"))
        GTEST_SKIP() << "this user writes into folders without write permission";

    QJsonObject batch = batchSection(QStringLiteral("test"), dataFolder({QStringLiteral("P001")}), path);
    batch["trainPath"] = sModels;
    // A fixed path, so the error message must name exactly this path.
    const auto config = fixedResultFile(runConfig(mEnv.path(), batch), path);
    gxtest::LogCapture log;
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, param.async);

    const QString expected = QStringLiteral("could not write the result file %1: ").arg(path);
    EXPECT_TRUE(process.errorString().startsWith(expected)) << process.errorString().toStdString();
    // The message must go on past the prefix with the reason the write failed.
    EXPECT_GT(process.errorString().size(), expected.size()) << "no reason given";
    EXPECT_TRUE(log.contains(expected));
    ASSERT_EQ(infos.size(), 1u);
    // The single item's error set stays empty: no sample was evaluated.
    EXPECT_TRUE(infos.front().errorSet().isEmpty()) << "a sample was processed";
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// /dev/full is the Linux device whose writes always fail for lack of space; it is tried both in
// parallel and in sequence.
INSTANTIATE_TEST_SUITE_P(
    Places, BatchUnwritableTest,
    ::testing::Values(UnwritableCase{"FolderIsAFile", "blocker/result.csv", true},
                      UnwritableCase{"FolderWithoutWritePermission", "locked/result.csv", true},
                      UnwritableCase{"DiskFull", "/dev/full", true},
                      UnwritableCase{"DiskFullSequential", "/dev/full", false}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

class BatchDiskFillsTest : public BatchCohortTest, public ::testing::WithParamInterface<bool>
{
};

// A disk that fills up in the middle of a line: the line is taken back, the run stops with the
// file's name, and a later run appends after the last whole line.
TEST_P(BatchDiskFillsTest, OnlyWholeLinesStayAndTheRunStops)
{
    const bool async = GetParam();
    const QString path = mEnv.filePath(QStringLiteral("results/result.csv"));
    // Three patients, with the result file at a fixed path.
    QJsonObject batch = batchSection(QStringLiteral("test"), dataFolder(patients(3)), path);
    batch["trainPath"] = sModels;
    const auto config = fixedResultFile(runConfig(mEnv.path(), batch), path);

    // A run with room tells the sizes: the header block, then the sample lines.
    {
        CyBatchProcess process(config);
        // A first run without a size limit learns the byte sizes of the header block and of each
        // sample line.
        runToEnd(process, false);
        ASSERT_TRUE(process.errorString().isEmpty()) << process.errorString().toStdString();
    }
    const QByteArray roomy = gxtest::readFile(path);
    // The block ends after the column header and its newline. If the header were at offset 400
    // with length 120, header would be 521.
    const qsizetype header = roomy.indexOf(CyErrorSet::header().toUtf8()) + CyErrorSet::header().size() + 1;
    // If indexOf returned -1, header would equal the column header's length exactly, so this check
    // rules out a header that was not found.
    ASSERT_GT(header, CyErrorSet::header().size());
    // The shortest sample line is measured, so the cut falls inside the first line whichever
    // sample writes it.
    qsizetype shortest = roomy.size();
    for (const QByteArray& line : roomy.mid(header).split('\n'))
        if (!line.isEmpty())
            shortest = std::min(shortest, line.size());
    // The file is removed, so the limited run starts from an empty file.
    ASSERT_TRUE(QFile::remove(path));

    std::vector<CyBatchInfo> infos;
    QString error;
    {
        // The header block fits; the first sample line is cut in its middle.
        const gxtest::FileSizeLimit limit(header + shortest / 2);
        CyBatchProcess process(config);
        infos = runToEnd(process, async);
        error = process.errorString();
    }
    // What remains is exactly the header block: the partial line was taken back.
    EXPECT_EQ(gxtest::readFile(path), roomy.left(header));
    EXPECT_TRUE(error.startsWith(QStringLiteral("could not write the result file %1: ").arg(path)))
        << error.toStdString();
    ASSERT_EQ(infos.size(), 3u);
    // In sequence, only the first sample was evaluated before the failed write stopped the run.
    if (!async) {
        // One after the other: nothing runs after the failed line.
        EXPECT_FALSE(infos[0].errorSet().isEmpty());
        EXPECT_TRUE(infos[1].errorSet().isEmpty());
        EXPECT_TRUE(infos[2].errorSet().isEmpty());
    }

    // A second run without a limit appends to the existing file.
    CyBatchProcess again(config);
    runToEnd(again, async);
    EXPECT_TRUE(again.errorString().isEmpty()) << again.errorString().toStdString();
    const QByteArray after = gxtest::readFile(path);
    // The file now holds the first run's block directly followed by the new one, with no line
    // between, and then the three sample lines.
    EXPECT_TRUE(after.startsWith(roomy.left(header) + roomy.left(header))) << after.toStdString();
    EXPECT_EQ(sampleLines(path).size(), 3);
    EXPECT_TRUE(after.endsWith('\n'));
}

INSTANTIATE_TEST_SUITE_P(Runs, BatchDiskFillsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Async" : "Sequential");
                         });

// A last line left incomplete by an earlier process is not continued: it becomes a comment, and
// the lines before it stay as they were.
TEST_F(BatchCohortTest, RerunAfterAnIncompleteLineAppendsWholeLines)
{
    const QString path = mEnv.filePath(QStringLiteral("result.csv"));
    // An earlier file holding the column header and one whole sample line for P009.
    const QByteArray earlier = CyErrorSet::header().toUtf8() + "\n/data/P009.xml_all_all,unknown, 1, 2\n";
    // A last line with no newline, as a process stopped mid-write would leave it.
    const QByteArray incomplete = "/data/P010.xml_all_all,unknown, 3";
    ASSERT_TRUE(gxtest::writeFile(path, earlier + incomplete));
    QJsonObject batch = batchSection(QStringLiteral("test"),
                                     dataFolder({QStringLiteral("P001"), QStringLiteral("P002")}), path);
    batch["trainPath"] = sModels;
    const auto config = fixedResultFile(runConfig(mEnv.path(), batch), path);
    gxtest::LogCapture log;
    CyBatchProcess process(config);
    runToEnd(process, true);
    EXPECT_TRUE(process.errorString().isEmpty()) << process.errorString().toStdString();

    const QByteArray after = gxtest::readFile(path);
    // The earlier content stays byte-identical. The incomplete line follows behind a "//" note and
    // gets its newline, and then the new header block begins.
    EXPECT_TRUE(after.startsWith(earlier + "// incomplete line of an interrupted run: " + incomplete +
                                 "\n// data path:"))
        << after.toStdString();
    EXPECT_TRUE(after.endsWith('\n'));
    const QStringList lines = sampleLines(path);
    // P009's line plus the two new samples; the commented incomplete line is not counted.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("/data/P009.xml_all_all,unknown, 1, 2"));
    for (const QString& line : lines.mid(1)) {
        EXPECT_EQ(line.count(QStringLiteral(".xml_all_all,")), 1) << line.toStdString();
        // A new line must have as many ", " separators as the column header, so no new line was
        // joined onto the incomplete one.
        EXPECT_EQ(line.count(QStringLiteral(", ")), CyErrorSet::header().count(QStringLiteral(", ")))
            << line.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("is incomplete (a run was interrupted)")));
}

TEST_F(BatchCohortTest, CopyIntoAnExistingPatientFolderIsRefused)
{
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P002")});
    const QDir copies(mEnv.filePath(QStringLiteral("copies")));
    // P001 already has a folder among the copies, holding a file of its own.
    ASSERT_TRUE(gxtest::writeFile(copies.filePath(QStringLiteral("P001/keep.txt")), "mine"));
    QJsonObject batch =
        batchSection(QStringLiteral("copy"), data, copies.filePath(QStringLiteral("copy.txt")));
    // Choosing day d15 and tube1 selects the experiment of each template to copy.
    batch["day"] = QStringLiteral("d15");
    batch["tube"] = QStringLiteral("tube1");
    const auto config = runConfig(mEnv.path(), batch);
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, true);

    struct Expected
    {
        QString patient;
        bool copied;
    };
    ASSERT_EQ(infos.size(), 2u);
    for (const Expected& expected :
         {Expected{QStringLiteral("P001"), false}, Expected{QStringLiteral("P002"), true}}) {
        const QString source = QDir(data).filePath(expected.patient);
        const QString target = copies.filePath(expected.patient);
        const CyBatchInfo* item = nullptr;
        // Finds each patient's item by its template path.
        for (const CyBatchInfo& info : infos)
            if (info.samplePath().contains(expected.patient + QStringLiteral(".xml")))
                item = &info;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->errored(), !expected.copied);
        // A refused copy gives "NOT copied" and an errored item; a copy gives the target folder in
        // its info.
        EXPECT_EQ(item->info().toStdString(), (expected.copied ? QStringLiteral("copied to %1").arg(target)
                                                               : QStringLiteral("NOT copied"))
                                                  .toStdString());
        for (const QString& file :
             {expected.patient + QStringLiteral(".fcs"), expected.patient + QStringLiteral(".xml")}) {
            // A copied patient's FCS and template files arrive byte-identical; a refused one gets
            // neither.
            EXPECT_EQ(QFileInfo::exists(QDir(target).filePath(file)), expected.copied) << file.toStdString();
            if (expected.copied)
                EXPECT_EQ(gxtest::readFile(QDir(target).filePath(file)),
                          gxtest::readFile(QDir(source).filePath(file)));
        }
    }
    // The existing folder is left holding only the file that was there before.
    EXPECT_EQ(QDir(copies.filePath(QStringLiteral("P001"))).entryList(QDir::Files), QStringList{"keep.txt"});
}

struct FaultCase
{
    const char* name;
    bool templates; // FACSDiva folders, else their bare FCS files in one folder
    bool async;
};

void PrintTo(const FaultCase& value, std::ostream* os)
{
    *os << value.name;
}

class BatchFaultTest : public BatchCohortTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(BatchFaultTest, BrokenFilesAreErroredAndNothingIsLost)
{
    const FaultCase& param = GetParam();
    const QStringList names = patients(6);
    QString data = dataFolder(names);
    QStringList fcsFiles;
    for (const QString& patient : names)
        fcsFiles << QDir(data).filePath(patient + QLatin1Char('/') + patient + QStringLiteral(".fcs"));
    // For the bare-file case, each patient's FCS file is copied into one flat folder, and that
    // folder becomes the data folder, with no templates in it.
    if (!param.templates) {
        const QString flat = mEnv.filePath(QStringLiteral("flat"));
        QDir().mkpath(flat);
        for (QString& file : fcsFiles) {
            const QString copy = QDir(flat).filePath(QFileInfo(file).fileName());
            ASSERT_TRUE(QFile::copy(file, copy));
            file = copy;
        }
        data = flat;
    }
    // A third broken: one cut off inside its TEXT segment, one not FCS at all. A file cut off in
    // its DATA segment is still read, with the events it holds.
    const QByteArray whole = gxtest::readFile(fcsFiles[1]);
    // Only the first 300 bytes of P002's file are kept.
    ASSERT_TRUE(gxtest::writeFile(fcsFiles[1], whole.left(300)));
    ASSERT_TRUE(gxtest::writeFile(fcsFiles[4], "these are not the events you are looking for\n"));
    const QByteArray third = gxtest::readFile(fcsFiles[2]);
    // P003 keeps three fifths of its bytes, which still loads, with fewer events.
    ASSERT_TRUE(gxtest::writeFile(fcsFiles[2], third.left(third.size() * 3 / 5)));
    // P002 and P005, at indices 1 and 4 of the list, are the files that must fail to load.
    const QSet<QString> broken = {QStringLiteral("P002"), QStringLiteral("P005")};

    QJsonObject batch =
        batchSection(QStringLiteral("test"), data, mEnv.filePath(QStringLiteral("faults.csv")));
    batch["trainPath"] = sModels;
    const auto config = runConfig(mEnv.path(), batch);
    gxtest::LogCapture log;
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, param.async);

    ASSERT_EQ(infos.size(), 6u);
    for (const CyBatchInfo& info : infos) {
        // baseName gives the patient for both "P002.xml" and "P002.fcs" paths.
        const QString patient = QFileInfo(info.samplePath()).baseName();
        if (broken.contains(patient)) {
            EXPECT_TRUE(info.errored()) << patient.toStdString();
            EXPECT_EQ(info.info().toStdString(), "could not be loaded");
            EXPECT_TRUE(
                log.contains(QStringLiteral("could not load FCS: ") + patient + QStringLiteral(".fcs")))
                << patient.toStdString();
        } else {
            EXPECT_FALSE(info.errored()) << patient.toStdString() << " " << info.toString().toStdString();
            // With templates, every sample that loaded was evaluated.
            if (param.templates)
                EXPECT_FALSE(info.errorSet().isEmpty()) << patient.toStdString();
            // The truncated DATA segment holds fewer than the 2000 events written, and says so.
            if (param.templates && patient == QLatin1String("P003"))
                EXPECT_LT(info.errorSet().total(), 2000 * 3 / 5);
            const bool truncated = patient == QLatin1String("P003");
            // Only P003 carries the truncation note, once, and its result line repeats it.
            EXPECT_EQ(info.notes().filter(QStringLiteral("truncated FCS file")).size(), truncated ? 1 : 0)
                << patient.toStdString();
            EXPECT_EQ(info.toString().contains(QStringLiteral("truncated FCS file")), truncated)
                << patient.toStdString();
        }
    }
    // One line per sample, each sample once.
    QStringList lines = sampleLines(config->config().resultPath());
    ASSERT_EQ(lines.size(), 6);
    QSet<QString> seen;
    for (const QString& line : lines)
        seen.insert(QFileInfo(line.left(line.lastIndexOf(QStringLiteral("_all_all")))).baseName());
    EXPECT_EQ(seen.size(), 6);
    for (const QString& patient : names)
        EXPECT_TRUE(seen.contains(patient)) << patient.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, BatchFaultTest,
                         ::testing::Values(FaultCase{"TemplatesAsync", true, true},
                                           FaultCase{"TemplatesSequential", true, false},
                                           FaultCase{"FcsFilesAsync", false, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// The pool's thread count is the run's whole share of the cores: OpenCV's threads inside each
// sample get what the samples running side by side leave, and come back afterwards. A parallel
// run starts the largest samples first and still gives its items in the folder's order.
TEST_F(BatchCohortTest, ThreadsBoundOpenCvAndLargestSamplesStartFirst)
{
    struct Case
    {
        int pool;
        int samples;
        bool async;
        int cvThreads; // during the run
    };
    // Traced cases. Pool 2 running three samples in parallel leaves each sample 1 OpenCV thread.
    // Pool 2 with a single sample, or pool 2 in sequence, gives that sample 2. Pool 1 always gives
    // 1.
    const Case cases[] = {
        {1, 3, true, 1}, {2, 3, true, 1}, {2, 1, true, 2}, {2, 3, false, 2}, {1, 1, false, 1}};
    const QStringList names = patients(3);
    // Cut to different sizes: P002 whole, P003 four fifths, P001 three fifths of its file.
    const QString flat = mEnv.filePath(QStringLiteral("flat"));
    QDir().mkpath(flat);
    // Shares of 0.6, 1.0 and 0.8 make P002 the largest, then P003, then P001.
    const double share[] = {0.6, 1.0, 0.8};
    for (int i = 0; i < 3; ++i) {
        const QString name = names[i] + QStringLiteral(".fcs");
        const QByteArray whole = gxtest::readFile(QDir(diva()).filePath(names[i] + QLatin1Char('/') + name));
        ASSERT_TRUE(gxtest::writeFile(QDir(flat).filePath(name),
                                      whole.left(static_cast<qsizetype>(whole.size() * share[i]))));
    }
    // Saved, and restored after the last case.
    const int previousCv = cv::getNumThreads();
    for (const Case& c : cases) {
        SCOPED_TRACE("pool " + std::to_string(c.pool) + ", samples " + std::to_string(c.samples) +
                     (c.async ? ", parallel" : ", sequential"));
        // Each case gets its own data folder named after its pool, sample count and mode, so no
        // case sees another case's files.
        const QString data =
            mEnv.filePath(QStringLiteral("data%1%2%3").arg(c.pool).arg(c.samples).arg(c.async));
        QDir().mkpath(data);
        for (int i = 0; i < c.samples; ++i)
            ASSERT_TRUE(QFile::copy(QDir(flat).filePath(names[i] + QStringLiteral(".fcs")),
                                    QDir(data).filePath(names[i] + QStringLiteral(".fcs"))));
        QThreadPool::globalInstance()->setMaxThreadCount(c.pool);
        // Set to 5 before each run, so that afterwards one can check the run put it back.
        cv::setNumThreads(5);
        QJsonObject batch =
            batchSection(QStringLiteral("test"), data, mEnv.filePath(QStringLiteral("t.csv")));
        batch["trainPath"] = sModels;
        CyBatchProcess process(runConfig(mEnv.path(), batch));
        QStringList started;
        std::vector<int> cvDuring;
        // Each result line records its sample's name and the OpenCV thread count at the moment the
        // line is signalled.
        QObject::connect(&process, &CyBatchProcess::infoSignal, [&](const QString& text) {
            // Result lines carry a tab between the sample and its outcome.
            if (!text.contains(QLatin1Char('\t')))
                return;
            started << text.section(QLatin1Char('\t'), 0, 0);
            cvDuring.push_back(cv::getNumThreads());
        });
        const std::vector<CyBatchInfo> infos = runToEnd(process, c.async);
        EXPECT_EQ(cv::getNumThreads(), 5) << "OpenCV's thread count was not put back";
        ASSERT_EQ(infos.size(), static_cast<std::size_t>(c.samples));
        // The items come in the folder's order, whatever order the samples started in.
        for (int i = 0; i < c.samples; ++i)
            EXPECT_EQ(QFileInfo(infos[static_cast<std::size_t>(i)].samplePath()).baseName(), names[i]);
        ASSERT_EQ(cvDuring.size(), static_cast<std::size_t>(c.samples));
        for (const int threads : cvDuring)
            EXPECT_EQ(threads, c.cvThreads);
        // One thread finishes the samples in the order it starts them.
        if (c.pool == 1 && c.async && c.samples == 3)
            EXPECT_EQ(started, (QStringList{QStringLiteral("P002.fcs"), QStringLiteral("P003.fcs"),
                                            QStringLiteral("P001.fcs")}));
    }
    cv::setNumThreads(previousCv);
}

TEST_F(BatchCohortTest, BrokenTemplateIsErrored)
{
    const QString data = dataFolder({QStringLiteral("P001"), QStringLiteral("P002")});
    // P002's template is replaced by unclosed XML.
    ASSERT_TRUE(gxtest::writeFile(QDir(data).filePath(QStringLiteral("P002/P002.xml")), "<bdfacs><specimen"));
    QJsonObject batch = batchSection(QStringLiteral("test"), data, mEnv.filePath(QStringLiteral("t.csv")));
    batch["trainPath"] = sModels;
    const auto config = runConfig(mEnv.path(), batch);
    gxtest::LogCapture log;
    CyBatchProcess process(config);
    const std::vector<CyBatchInfo> infos = runToEnd(process, true);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_FALSE(infos[0].errored());
    EXPECT_TRUE(infos[1].errored());
    EXPECT_EQ(infos[1].info().toStdString(), "could not be loaded");
    EXPECT_TRUE(log.contains(QStringLiteral("could not load XML: ")));
    // The broken template still writes its line, beside P001's.
    EXPECT_EQ(sampleLines(config->config().resultPath()).size(), 2);
}

TEST_F(BatchCohortTest, CancelKeepsTheLineOfEveryFinishedSample)
{
    // Two threads, so more samples are in flight when the cancel arrives.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    const QString data = dataFolder(patients(kPatients));
    const QString cache = mEnv.filePath(QStringLiteral("cache"));
    QJsonObject batch =
        batchSection(QStringLiteral("test"), data, mEnv.filePath(QStringLiteral("cancel.csv")));
    batch["trainPath"] = sModels;
    // Every sample that ran leaves its mixture here.
    batch["cachePath"] = cache;
    const auto config = runConfig(mEnv.path(), batch);

    CyBatchProcess process(config);
    bool canceled = false;
    bool finished = false;
    int results = 0;
    QEventLoop loop;
    QObject::connect(&process, &CyBatchProcess::infoSignal, [&](const QString& text) {
        // Result lines carry a tab between the sample and its outcome.
        if (text.contains(QLatin1Char('\t')) && ++results == 1)
            process.cancel();
    });
    QObject::connect(&process, &CyBatchProcess::canceled, [&]() { canceled = true; });
    QObject::connect(&process, &CyBatchProcess::finished, &loop, [&]() {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.compute(true);
    loop.exec();
    process.waitForFinished();
    // Delivers events still pending, so the signal lambdas have run before the checks.
    QCoreApplication::processEvents();

    EXPECT_TRUE(canceled);
    EXPECT_TRUE(finished);
    const QStringList ran = QDir(cache).entryList({QStringLiteral("*.yml")}, QDir::Files);
    const QStringList lines = sampleLines(config->config().resultPath());
    EXPECT_GE(lines.size(), 1);
    // Every result signalled became a line in the file, and at least one was written.
    EXPECT_EQ(lines.size(), results);
    // Every sample that ran has its line.
    EXPECT_EQ(lines.size(), ran.size());
    for (const QString& name : ran) {
        // The patient is the part of the cache file's name before its first '-'.
        const QString patient = name.section(QLatin1Char('-'), 0, 0);
        // Each sample that ran has exactly one line.
        EXPECT_EQ(lines.filter(QLatin1Char('/') + patient + QStringLiteral(".xml_")).size(), 1)
            << name.toStdString();
    }
    // The items hold what ran; the others are untouched.
    int evaluated = 0;
    // Items with a non-empty error set were evaluated; their number must match the lines written.
    for (const CyBatchInfo& info : process.infos())
        evaluated += info.errorSet().isEmpty() ? 0 : 1;
    EXPECT_EQ(evaluated, lines.size());
    // On a busy machine the workers may finish everything before this thread gets to cancel.
    if (lines.size() == kPatients)
        GTEST_SKIP() << "every sample was done before the cancel took effect";
}

#endif // GATRIX_HAVE_SIMULATOR
