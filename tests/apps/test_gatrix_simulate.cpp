/*
 * Tests the cohort simulator and the gatrix command line. A suite-wide fixture writes one seeded
 * cohort of three patients into a temporary folder. The fixture tests read its manifest, FCS
 * files, truth files and gating templates back through the project's loaders, and they score the
 * operator's gating against the per-event truth. The standalone tests cover the stored-zip writer,
 * the simulate command's JSON and argument errors, and the marrow kind. The gate and info commands
 * run through gxtest::runGatrix and are judged by exit code, standard output and standard error.
 * Fixture tests need SetUpTestSuite to have run first, and they add their own files only under
 * other names beside the shared cohort folder.
 */
#include "CohortSimulator.h"
#include "GatrixRun.h"
#include "StoredZipWriter.h"

#include "support/TestSupport.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"
#include "data/CyStoredZip.h"
#include "fcs/FCSTools.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyBooleanGate.h"
#include "gating/CyGateGroupManager.h"
#include "import/CyXmlLoader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Sorting makes the comparison against a literal, alphabetically written key list independent of
// the order keys() returns.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The populations of truth.csv in file order, after checking its header.
QStringList truthPopulations(const QString& path)
{
    // A file that ends in a newline splits into a final empty element, which is dropped so it is
    // not taken for an event line.
    QList<QByteArray> lines = gxtest::readFile(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // An empty file records a failure and returns an empty list, so the caller's size assertion
    // fails instead of indexing past the end.
    EXPECT_FALSE(lines.isEmpty());
    if (lines.isEmpty())
        return {};
    // takeFirst removes the header, so position i in the remaining lines is event i.
    EXPECT_EQ(lines.takeFirst(), "event,population");
    QStringList populations;
    for (int i = 0; i < lines.size(); ++i) {
        const int comma = static_cast<int>(lines[i].indexOf(','));
        // The event column must count from zero in file order; for example, the third data line
        // must start with 2.
        EXPECT_EQ(lines[i].left(comma).toInt(), i);
        populations << QString::fromUtf8(lines[i].mid(comma + 1));
    }
    return populations;
}

// Gate names in the pre-order that allGates() returns for the template. The tests also use
// positions in this list as gate indices, so blast is 10.
const QStringList kDivaGates = {"All Events",  "intact",       "singlets",     "viable",
                                "lymphocytes", "monocytes",    "granulocytes", "CD19+",
                                "mature B",    "B precursors", "blast"};

// Parent of each gate of kDivaGates, by name.
const QStringList kDivaParents = {"",       "All Events", "intact", "singlets", "viable", "viable",
                                  "viable", "viable",     "CD19+",  "CD19+",    "CD19+"};

// A null root gives an empty list, so the comparison with kDivaGates fails with a readable diff
// rather than crashing.
QStringList gateNames(const std::shared_ptr<cyt::CyAbstractGate>& root)
{
    QStringList names;
    if (root)
        for (const auto& gate : root->allGates())
            names << gate->name();
    return names;
}

// One small cohort, written once for every test of this file.
class SimulatedCohort : public ::testing::Test
{
protected:
    // Runs once before the first fixture test. The options here are repeated in
    // FcsFilesReadBackWithEveryEventAndParameter and must stay equal to them so that simulate(i)
    // reproduces the files. A failed ASSERT only returns from this function, so the manifest stays
    // empty and the later tests fail on it.
    static void SetUpTestSuite()
    {
        sEnv = new gxtest::TempEnv;
        gatrix::CohortOptions options;
        options.patients = 3;
        options.events = 20000;
        options.seed = 7;
        QString error;
        sManifest = gatrix::CohortSimulator(options).write(folder(), &error);
        ASSERT_FALSE(sManifest.isEmpty()) << error.toStdString();
    }
    // Deletes the shared environment after the last fixture test and nulls the pointer.
    static void TearDownTestSuite()
    {
        delete sEnv;
        sEnv = nullptr;
    }

    // All fixture paths resolve under sEnv, so these helpers are only valid between SetUpTestSuite
    // and TearDownTestSuite.
    static QString folder() { return sEnv->filePath(QStringLiteral("cohort")); }
    static QString file(const QString& relative) { return QDir(folder()).filePath(relative); }
    // An index past the end gives an undefined QJsonValue, which converts to an empty object, so
    // lookups on it return empty values.
    static QJsonObject patient(int index) { return sManifest["patients"].toArray().at(index).toObject(); }

    // The sample of a template loaded fully gated over all its events: without the root
    // population (setting rootGate), labels cover every event of the file.
    static std::shared_ptr<cyt::CyFcsData> loadUnrestricted(const QString& path)
    {
        // A null loader means the path's format was not recognised, and this returns null so the
        // caller's ASSERT_TRUE reports it.
        const auto loader = cyt::CyXmlLoader::getXmlLoader(path);
        if (!loader)
            return nullptr;
        loader->load();
        const std::vector<cyt::CyExperiment> experiments = loader->experiments();
        // Only templates with exactly one experiment are accepted, since the sample is built from
        // experiments.front().
        if (experiments.size() != 1)
            return nullptr;
        // The loaders report progress and the Kaluza name rules; not this test's business.
        const gxtest::LogCapture quiet;
        QString& rootGate = cyt::CyConfig::data().rootGate;
        const QString previous = rootGate;
        rootGate.clear();
        cyt::CyFcsLoader fcs(experiments.front());
        fcs.setLoadGmm(false);
        const bool loaded = fcs.load();
        rootGate = previous;
        // A failed load yields null rather than a partly filled sample.
        return loaded ? fcs.data() : nullptr;
    }

    static gxtest::TempEnv* sEnv;
    static QJsonObject sManifest;
};

gxtest::TempEnv* SimulatedCohort::sEnv = nullptr;
QJsonObject SimulatedCohort::sManifest;

TEST_F(SimulatedCohort, WritesEveryPatientsFiles)
{
    // The manifest echoes the options given in SetUpTestSuite.
    const QJsonArray patients = sManifest["patients"].toArray();
    ASSERT_EQ(patients.size(), 3);
    EXPECT_EQ(sManifest["events"].toInt(), 20000);
    EXPECT_EQ(sManifest["seed"].toInt(), 7);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("cohort.json"))));
    for (int i = 0; i < patients.size(); ++i) {
        const QJsonObject entry = patients[i].toObject();
        const QString name = gatrix::CohortSimulator::patientName(i);
        EXPECT_EQ(entry["name"].toString(), name);
        EXPECT_FALSE(name.contains(QLatin1Char('d')));
        // Each patient's fcs, diva and truth entries are paths relative to the cohort folder, and
        // each must exist.
        for (const char* key : {"fcs", "diva", "truth"})
            EXPECT_TRUE(QFile::exists(file(entry[key].toString()))) << key;
        EXPECT_EQ(entry["fcs"].toString(), QStringLiteral("diva/%1/%1.fcs").arg(name));
        EXPECT_EQ(entry["diva"].toString(), QStringLiteral("diva/%1/%1.xml").arg(name));
        EXPECT_EQ(entry["truth"].toString(), QStringLiteral("diva/%1/truth.csv").arg(name));
        // Only patients for which hasKaluzaAnalysis is true get a kaluza entry. Their kaluza
        // truth.csv must be byte-identical to the diva one.
        if (gatrix::CohortSimulator::hasKaluzaAnalysis(i)) {
            EXPECT_EQ(entry["kaluza"].toString(), QStringLiteral("kaluza/%1/%1.analysis").arg(name));
            EXPECT_TRUE(QFile::exists(file(entry["kaluza"].toString())));
            EXPECT_EQ(gxtest::readFile(file(QStringLiteral("kaluza/%1/truth.csv").arg(name))),
                      gxtest::readFile(file(entry["truth"].toString())));
        } else {
            // isNull() is false for a missing key, so this requires the manifest to write an
            // explicit JSON null rather than leave kaluza out.
            EXPECT_TRUE(entry["kaluza"].isNull());
        }
        const double blasts = entry["blastShare"].toDouble();
        // With 20000 events, the lower bound of 0.0001 is 2 blasts and the upper bound of 0.30 is
        // 6000.
        EXPECT_GE(blasts, 0.0001);
        EXPECT_LE(blasts, 0.30);
    }
    // Pins patient 0 to having an analysis and patient 1 to not having one, so both branches above
    // run in this three-patient cohort.
    EXPECT_TRUE(gatrix::CohortSimulator::hasKaluzaAnalysis(0));
    EXPECT_FALSE(gatrix::CohortSimulator::hasKaluzaAnalysis(1));
}

TEST_F(SimulatedCohort, FcsFilesReadBackWithEveryEventAndParameter)
{
    const std::vector<gatrix::SimulatedChannel>& channels = gatrix::CohortSimulator::channels();
    for (int i = 0; i < 3; ++i) {
        const QString path = file(patient(i)["fcs"].toString());
        std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
        FCSTools::Header header;
        // readData takes the parsed header, so readText must run first on the same stream.
        header.readText(in, true);
        FCSTools::DataSet dataSet;
        dataSet.readData(in, header);
        EXPECT_EQ(header.version.substr(0, 6), "FCS3.0");
        // The FCS data type F means the events are stored as 32-bit floats.
        EXPECT_EQ(dataSet.header.dataType, "F");
        EXPECT_EQ(header.total, 20000u);
        ASSERT_EQ(header.parameters.size(), channels.size());
        for (std::size_t c = 0; c < channels.size(); ++c) {
            EXPECT_EQ(QString::fromStdString(header.parameters[c].name), channels[c].name);
            EXPECT_EQ(QString::fromStdString(header.parameters[c].longName), channels[c].marker);
            // Every channel's range is 262144, which is 2^18.
            EXPECT_EQ(header.parameters[c].range, 262144u);
        }
        EXPECT_EQ(header.keywords["$CYT"], "LSRFortessa");
        // rfind with position 0 can only match at the start, so comparing the result with 0 is a
        // starts-with test on the spillover keyword.
        EXPECT_EQ(header.keywords["$SPILLOVER"].rfind("9,BV421-A,BV510-A,FITC-A,", 0), 0u);
        ASSERT_EQ(dataSet.data.rows, 20000);
        ASSERT_EQ(dataSet.data.cols, static_cast<int>(channels.size()));

        // The file holds exactly the simulated (spilled) events.
        gatrix::CohortOptions options;
        // These must match SetUpTestSuite, or simulate(i) would produce a different patient than
        // the one written.
        options.patients = 3;
        options.events = 20000;
        options.seed = 7;
        const gatrix::SimulatedPatient simulated = gatrix::CohortSimulator(options).simulate(i);
        // A zero infinity norm of the difference means every value is equal. cv::norm requires
        // both matrices to have the same size and type.
        EXPECT_EQ(cv::norm(dataSet.data, simulated.raw, cv::NORM_INF), 0.0);

        // Reads the same file a second time through the project's loader, which must also parse
        // the spillover matrix with one row per channel.
        cyt::CyFcsLoader loader(path);
        loader.setLoadGmm(false);
        ASSERT_TRUE(loader.load());
        EXPECT_EQ(loader.data()->rawData().rows, 20000);
        EXPECT_EQ(loader.data()->data().cols, static_cast<int>(channels.size()));
        EXPECT_EQ(loader.data()->header().getSpillOver().spillover().rows, static_cast<int>(channels.size()));
    }
}

TEST_F(SimulatedCohort, TruthHasOneLinePerEventInFileOrder)
{
    // If each name's count matches the manifest and the counts sum to 20000, then, with distinct
    // names, every truth line belongs to a listed population.
    const QStringList names = gatrix::CohortSimulator::populationNames();
    for (int i = 0; i < 3; ++i) {
        const QStringList populations = truthPopulations(file(patient(i)["truth"].toString()));
        ASSERT_EQ(populations.size(), 20000);
        const QJsonObject counts = patient(i)["populations"].toObject();
        int total = 0;
        for (const QString& name : names) {
            EXPECT_EQ(populations.count(name), counts[name].toInt()) << name.toStdString();
            total += counts[name].toInt();
        }
        EXPECT_EQ(total, 20000);
        // The blast count is the rounded share times the events; for example, a share of 0.05
        // gives 1000.
        EXPECT_EQ(counts["blast"].toInt(), qRound(patient(i)["blastShare"].toDouble() * 20000));
    }
}

TEST_F(SimulatedCohort, SameSeedGivesTheSameFilesAndAnotherSeedOthers)
{
    // Writes a small cohort. A failure records an error but lets the byte comparisons run.
    const auto writeCohort = [](const QString& folder, std::uint64_t seed) {
        gatrix::CohortOptions options;
        options.patients = 2;
        options.events = 3000;
        options.seed = seed;
        QString error;
        EXPECT_FALSE(gatrix::CohortSimulator(options).write(folder, &error).isEmpty()) << error.toStdString();
    };
    const QString first = sEnv->filePath(QStringLiteral("first"));
    const QString second = sEnv->filePath(QStringLiteral("second"));
    const QString other = sEnv->filePath(QStringLiteral("other"));
    writeCohort(first, 11);
    writeCohort(second, 11);
    writeCohort(other, 12);
    // The kaluza path assumes patient 0 has an analysis, as WritesEveryPatientsFiles pins down.
    for (const QString& name : {QStringLiteral("cohort.json"), QStringLiteral("diva/P001/P001.fcs"),
                                QStringLiteral("diva/P001/P001.xml"), QStringLiteral("diva/P002/truth.csv"),
                                QStringLiteral("kaluza/P001/P001.analysis")}) {
        const QByteArray bytes = gxtest::readFile(QDir(first).filePath(name));
        EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
        EXPECT_EQ(bytes, gxtest::readFile(QDir(second).filePath(name))) << name.toStdString();
    }
    // A different seed must change the FCS bytes, so the seed actually feeds the data.
    EXPECT_NE(gxtest::readFile(QDir(first).filePath(QStringLiteral("diva/P001/P001.fcs"))),
              gxtest::readFile(QDir(other).filePath(QStringLiteral("diva/P001/P001.fcs"))));

    // A patient does not depend on the size of its cohort.
    gatrix::CohortOptions small;
    // small keeps the default seed, and large copies it, changing only the patient count. Equal
    // output for patient 1 shows a patient depends on its index and the seed, not on the cohort
    // size.
    small.patients = 2;
    small.events = 1000;
    gatrix::CohortOptions large = small;
    large.patients = 5;
    EXPECT_EQ(cv::norm(gatrix::CohortSimulator(small).simulate(1).raw,
                       gatrix::CohortSimulator(large).simulate(1).raw, cv::NORM_INF),
              0.0);
}

TEST_F(SimulatedCohort, ImportersReadEveryTemplateBack)
{
    for (int i = 0; i < 3; ++i) {
        const QString name = gatrix::CohortSimulator::patientName(i);
        SCOPED_TRACE(name.toStdString());
        const auto diva = cyt::CyXmlLoader::getXmlLoader(file(patient(i)["diva"].toString()));
        ASSERT_TRUE(diva);
        diva->load();
        ASSERT_EQ(diva->experiments().size(), 1u);
        const cyt::CyExperiment experiment = diva->experiments().front();
        EXPECT_EQ(experiment.patientName(), name);
        EXPECT_EQ(experiment.day(), "d15");
        EXPECT_EQ(experiment.tube(), "tube1");
        EXPECT_EQ(experiment.fcsFileName(), name + QStringLiteral(".fcs"));
        EXPECT_EQ(experiment.cytometerName(), "LSRFortessa");
        EXPECT_EQ(experiment.dimParams().size(), 13u);
        // The experiment must also be found by its day and tube.
        EXPECT_FALSE(diva->experiment(QStringLiteral("d15"), QStringLiteral("tube1")).isEmpty());
        const std::shared_ptr<cyt::CyAbstractGate> root = experiment.gate();
        ASSERT_TRUE(root);
        EXPECT_EQ(gateNames(root), kDivaGates);
        const auto gates = root->allGates();
        for (std::size_t g = 0; g < gates.size(); ++g) {
            // A gate's index is its position in the pre-order list.
            EXPECT_EQ(gates[g]->index(), g);
            const auto parent = gates[g]->parent();
            // The root has no parent, which matches the empty first entry of kDivaParents.
            EXPECT_EQ(parent ? parent->name() : QString(), kDivaParents[static_cast<int>(g)]);
        }

        if (!gatrix::CohortSimulator::hasKaluzaAnalysis(i))
            continue;
        const auto kaluza = cyt::CyXmlLoader::getXmlLoader(file(patient(i)["kaluza"].toString()));
        ASSERT_TRUE(kaluza);
        kaluza->load();
        ASSERT_EQ(kaluza->experiments().size(), 1u);
        const cyt::CyExperiment analysis = kaluza->experiments().front();
        EXPECT_EQ(analysis.patientName(), name);
        EXPECT_EQ(analysis.day(), "d15");
        // The analysis refers to its sample by an internal archive name, not by the patient's FCS
        // name.
        EXPECT_EQ(analysis.internalFcsFileNames(), QStringList{"000001.fcs"});
        EXPECT_EQ(analysis.dimParams().size(), 13u);
        EXPECT_FALSE(analysis.compensation().isEmpty());
        // Kaluza's tree: its own root, the boolean gate first, then the operator's gates.
        QStringList expected = kDivaGates;
        // The boolean gate sits at position 1 and shifts the operator's gates back by one, which
        // is why allGates().at(1) is cast below.
        expected.insert(1, QStringLiteral("B cells"));
        EXPECT_EQ(gateNames(analysis.gate()), expected);
        // dynamic_pointer_cast gives null when the gate is not a boolean gate, and the ASSERT
        // stops the test there.
        const auto booleanGate =
            std::dynamic_pointer_cast<cyt::CyBooleanGate>(analysis.gate()->allGates().at(1));
        ASSERT_TRUE(booleanGate);
        // Multi-word gate names appear quoted in the description, while the single word blast does
        // not.
        EXPECT_EQ(booleanGate->description(), "\"mature B\" OR \"B precursors\" OR blast");
        // Inserting the boolean gate leaves blast under CD19+.
        EXPECT_EQ(analysis.gate()->findGate(QStringLiteral("blast"))->parent()->name(), "CD19+");
    }
}

// The check: the operator's gating finds the true blasts. Labels are compared over all
// events of the file, so the samples load without the root population restriction.
TEST_F(SimulatedCohort, OperatorGatingRecoversTheTrueBlasts)
{
    // Counts the templates that were scored. At least two must be, see the end of the test.
    int checked = 0;
    for (int i = 0; i < 3; ++i) {
        const QStringList truth = truthPopulations(file(patient(i)["truth"].toString()));
        const int blasts = static_cast<int>(truth.count(QStringLiteral("blast")));
        QStringList templates{patient(i)["diva"].toString()};
        // isString() is false for the null kaluza entry, so patients without an analysis test only
        // their diva template.
        if (patient(i)["kaluza"].isString())
            templates << patient(i)["kaluza"].toString();
        for (const QString& relative : templates) {
            SCOPED_TRACE(relative.toStdString());
            const std::shared_ptr<cyt::CyFcsData> data = loadUnrestricted(file(relative));
            ASSERT_TRUE(data);
            const std::shared_ptr<cyt::CyAbstractGate> root = data->experiment().gate();
            ASSERT_TRUE(root);
            // One label row per event, whose first column holds the index of the event's gate.
            const cv::Mat labels = data->gateManager()->labelCache()->labels();
            // The rows match the truth lines only because loadUnrestricted cleared the root
            // population.
            ASSERT_EQ(labels.rows, truth.size());
            bool found = false;
            const uint8_t blast = root->blastIndex(&found);
            ASSERT_TRUE(found);
            int truePositives = 0, falsePositives = 0, falseNegatives = 0;
            for (int e = 0; e < labels.rows; ++e) {
                // An event is called a blast when its label equals the blast gate's index.
                const bool called = labels.at<uchar>(e, 0) == blast;
                const bool isBlast = truth[e] == QLatin1String("blast");
                truePositives += called && isBlast;
                falsePositives += called && !isBlast;
                falseNegatives += !called && isBlast;
            }
            // F = 2TP / (2TP + FP + FN). The max with 1 turns the case with no blasts and no calls
            // into 0 instead of a division by zero. For example, TP 90, FP 5 and FN 5 give 180 /
            // 190 ≈ 0.947, which falls just under 0.95.
            const double fScore =
                2.0 * truePositives / std::max(1, 2 * truePositives + falsePositives + falseNegatives);
            std::cout << "[ F-score  ] " << relative.toStdString() << ": " << fScore << " (" << blasts
                      << " blasts, " << falsePositives << " FP, " << falseNegatives << " FN)" << std::endl;
            // Only patients whose blasts are at least 1 % of events are judged, 200 of 20000. The
            // others are printed but not scored.
            if (blasts >= truth.size() / 100) {
                EXPECT_GT(fScore, 0.95);
                ++checked;
            }
            // The library counts what the acquisition software recorded for every gate.
            const QJsonObject recorded = patient(i)["operatorCounts"].toObject();
            // The tolerance is 0.2 % of the recorded count plus one; for example, a recorded 5000
            // allows ±11.
            for (const auto& gate : root->allGates())
                if (recorded.contains(gate->name()))
                    EXPECT_NEAR(gate->eventCount(), recorded[gate->name()].toInt(),
                                0.002 * recorded[gate->name()].toInt() + 1)
                        << gate->name().toStdString();
        }
    }
    EXPECT_GE(checked, 2);
}

TEST(StoredZipWriter, WritesStoredEntriesWithTheVersionFieldsKaluzaUses)
{
    // "123456789" and 0xCBF43926 are the standard CRC-32 check input and value.
    EXPECT_EQ(gatrix::StoredZipWriter::crc32("123456789"), 0xCBF43926u);
    gatrix::StoredZipWriter zip;
    // A fixed time keeps the written bytes independent of the clock.
    const QDateTime when(QDate(2024, 1, 8), QTime(9, 30, 10));
    zip.addEntry(QStringLiteral("000001.fcs"), QByteArray("FCS3.0    data"), when);
    zip.addEntry(QStringLiteral("000002.xml"), QByteArray("<?xml version=\"1.0\"?><Analysis/>"), when);
    const QByteArray bytes = zip.bytes();
    // The length is given explicitly because the literal contains NUL bytes, which would end a
    // plain char-pointer conversion early.
    EXPECT_TRUE(bytes.startsWith(QByteArray("PK\x03\x04\x0a\x00\x00\x00\x00\x00", 10)));
    // The document's bytes end where the central directory starts: made by 3.0 (MS-DOS), needs 1.0.
    EXPECT_TRUE(bytes.contains(QByteArray("<Analysis/>PK\x01\x02\x1e\x00\x0a\x00", 19)));

    std::istringstream stream(bytes.toStdString());
    EXPECT_TRUE(cyt::CyStoredZip::isZip(stream));
    // clear() drops the flags that isZip may have left on the stream, so seekg(0) can rewind it
    // for entries().
    stream.clear();
    stream.seekg(0);
    const std::vector<cyt::CyStoredZip::Entry> entries = cyt::CyStoredZip::entries(stream);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "000001.fcs");
    EXPECT_TRUE(entries[0].stored);
    // 14 is the length of "FCS3.0    data": 6 characters, 4 spaces and 4 more characters.
    EXPECT_EQ(entries[0].size, 14u);
    // dataOffset indexes into the whole archive and points at the second entry's payload.
    EXPECT_EQ(bytes.mid(static_cast<qsizetype>(entries[1].dataOffset), 5), "<?xml");
}

TEST(GatrixSimulate, WritesACohortAndDescribesItInJson)
{
    gxtest::TempEnv env;
    const QString folder = env.filePath(QStringLiteral("cohort"));
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("simulate"), folder, QStringLiteral("--patients"),
                           QStringLiteral("2"), QStringLiteral("--events"), QStringLiteral("2000"),
                           QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
    // Standard output must parse in full as one JSON object, so any extra printed text fails here.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << "standard output must be one JSON object";
    EXPECT_EQ(sortedKeys(object),
              (QStringList{"channels", "events", "folder", "patients", "seconds", "seed"}));
    EXPECT_EQ(object["seed"].toInt(), 5);
    const QJsonArray patients = object["patients"].toArray();
    ASSERT_EQ(patients.size(), 2);
    EXPECT_EQ(sortedKeys(patients[0].toObject()),
              (QStringList{"blastShare", "day", "diva", "events", "fcs", "kaluza", "name", "operatorCounts",
                           "populations", "truth", "tube"}));
    // A two-patient cohort still writes P002's FCS and P001's analysis archive.
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("diva/P002/P002.fcs"))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("kaluza/P001/P001.analysis"))));

    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Argument errors: a missing folder, too many patients, non-numeric events and a negative
    // seed. Each must exit with 1, name the fault on standard error and print nothing on standard
    // output.
    const Case cases[] = {
        {{QStringLiteral("simulate")}, 1, "usage: gatrix simulate"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--patients"), QStringLiteral("1000")},
         1,
         "--patients"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--events"), QStringLiteral("ten")},
         1,
         "--events"},
        {{QStringLiteral("simulate"), folder, QStringLiteral("--seed"), QStringLiteral("-3")}, 1, "--seed"},
    };
    for (const Case& c : cases) {
        const gxtest::GatrixRun failed = gxtest::runGatrix(c.arguments);
        EXPECT_EQ(failed.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(failed.err.contains(c.message)) << failed.err.toStdString();
        EXPECT_TRUE(failed.out.isEmpty());
    }
}

TEST_F(SimulatedCohort, GateCommandPrintsTheTreeInPreOrderAndWritesLabels)
{
    const QString labelsPath = sEnv->filePath(QStringLiteral("labels.csv"));
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("gate"), file(patient(0)["diva"].toString()),
                           QStringLiteral("--json"), QStringLiteral("--labels"), labelsPath});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(run.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << "standard output must be one JSON object";
    EXPECT_EQ(sortedKeys(object), (QStringList{"experiment", "gates"}));
    const QJsonObject experiment = object["experiment"].toObject();
    EXPECT_EQ(sortedKeys(experiment), (QStringList{"cytometer", "day", "events", "patient", "tube"}));
    EXPECT_EQ(experiment["patient"].toString(), "P001");
    EXPECT_EQ(experiment["day"].toString(), "d15");
    EXPECT_EQ(experiment["tube"].toString(), "tube1");
    EXPECT_EQ(experiment["cytometer"].toString(), "LSRFortessa");
    // The count of the root population, which leaves out events outside the viable gate.
    const int events = experiment["events"].toInt();
    // The root population leaves out at least the debris.
    EXPECT_GT(events, 15000);
    EXPECT_LT(events, 20000);

    const QJsonArray gates = object["gates"].toArray();
    ASSERT_EQ(gates.size(), kDivaGates.size());
    QStringList seen;
    // Gates come in pre-order, and each one's index field equals its position.
    for (int g = 0; g < gates.size(); ++g) {
        const QJsonObject gate = gates[g].toObject();
        EXPECT_EQ(sortedKeys(gate),
                  (QStringList{"count", "index", "name", "parent", "percentParent", "percentTotal"}));
        EXPECT_EQ(gate["name"].toString(), kDivaGates[g]);
        EXPECT_EQ(gate["index"].toInt(), g);
        // Here All Events counts only root-population events, so its count equals the experiment's
        // events and its percentTotal is 100.
        if (g == 0) {
            EXPECT_TRUE(gate["parent"].isNull());
            EXPECT_TRUE(gate["percentParent"].isNull());
            EXPECT_EQ(gate["count"].toInt(), events);
            EXPECT_DOUBLE_EQ(gate["percentTotal"].toDouble(), 100.0);
        } else {
            // Pre-order: a parent comes before its children.
            EXPECT_TRUE(seen.contains(gate["parent"].toString())) << gate["name"].toString().toStdString();
            EXPECT_LE(gate["percentParent"].toDouble(), 100.0);
            // percentTotal is 100 × count / events; for example, 500 of 18000 gives about 2.78.
            EXPECT_NEAR(gate["percentTotal"].toDouble(), 100.0 * gate["count"].toInt() / events, 1e-9);
        }
        seen << gate["name"].toString();
    }
    // The root population is the gate named viable, not its synonym intact that comes first.
    const int viable = static_cast<int>(kDivaGates.indexOf(QStringLiteral("viable")));
    EXPECT_EQ(gates[viable].toObject()["count"].toInt(), events);

    // A header, then one line per event of the file in file order, joinable with truth.csv.
    QList<QByteArray> lines = gxtest::readFile(labelsPath).split('\n');
    QList<QByteArray> truth = gxtest::readFile(file(patient(0)["truth"].toString())).split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // The labels file ends with a newline, leaving an empty last element.
    EXPECT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    // This assumes truth.csv also ends with a newline, so both lists keep header-plus-events
    // lines.
    truth.removeLast();
    ASSERT_EQ(lines.size(), patient(0)["events"].toInt() + 1);
    ASSERT_EQ(lines.size(), truth.size());
    EXPECT_EQ(lines.front(), "event,label,gate");
    int rootLines = 0, blastLines = 0, blastsTrue = 0, outsideViable = 0;
    for (int row = 1; row < lines.size(); ++row) {
        const QList<QByteArray> fields = lines[row].split(',');
        ASSERT_EQ(fields.size(), 3) << lines[row].toStdString();
        EXPECT_EQ(fields[0].toInt(), row - 1);
        // value(1) gives an empty array for a line without a comma, so a malformed line counts as
        // no population rather than indexing out of range.
        const QByteArray population = truth[row].split(',').value(1);
        // Label -1, with the gate text "outside root", marks events the root population excludes.
        if (fields[1] == "-1") {
            EXPECT_EQ(fields[2], "outside root");
            // Debris, doublets and dead cells are what the root population ("viable") leaves out.
            outsideViable += population == "debris" || population == "doublets" || population == "dead";
            continue;
        }
        ++rootLines;
        // Label 10 is blast's position in kDivaGates.
        if (lines[row].endsWith(",10,blast")) {
            ++blastLines;
            blastsTrue += population == "blast";
        }
    }
    EXPECT_EQ(rootLines, events);
    EXPECT_EQ(blastLines, gates[10].toObject()["count"].toInt());
    // Lines minus the header minus root events gives the events outside the root.
    const int outside = lines.size() - 1 - events;
    EXPECT_GT(outside, 0);
    // At least 90 % of excluded events must be debris, doublets or dead cells; for example, 900 of
    // 1000.
    EXPECT_GE(outsideViable, outside * 9 / 10);
    // The operator's blast gate holds true blasts when its lines sit on their file rows.
    EXPECT_GE(blastsTrue, blastLines * 9 / 10);

    // Without --json, the command prints a readable tree of the kaluza template.
    const gxtest::GatrixRun human =
        gxtest::runGatrix({QStringLiteral("gate"), file(patient(0)["kaluza"].toString())});
    ASSERT_EQ(human.exitCode, 0) << human.err.toStdString();
    EXPECT_TRUE(human.out.contains("B cells"));
    // The leading spaces expect blast to be printed indented under its ancestors.
    EXPECT_TRUE(human.out.contains("          blast"));
}

TEST_F(SimulatedCohort, GateCommandFailuresExitNonZero)
{
    const QString diva = file(patient(0)["diva"].toString());
    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Bad arguments exit with 1, and input that cannot be opened exits with 2. An out-of-range
    // tube echoes "--tube 3" in its message.
    const Case cases[] = {
        {{QStringLiteral("gate")}, 1, "usage: gatrix gate"},
        {{QStringLiteral("gate"), diva, QStringLiteral("--tube"), QStringLiteral("3")}, 1, "--tube 3"},
        {{QStringLiteral("gate"), diva, QStringLiteral("--tube"), QStringLiteral("x")}, 1, "--tube"},
        {{QStringLiteral("gate"), file(QStringLiteral("missing.xml"))}, 2, "cannot open"},
        {{QStringLiteral("gate"), file(QStringLiteral("missing.fcs"))}, 2, "cannot open"},
    };
    for (const Case& c : cases) {
        const gxtest::GatrixRun run = gxtest::runGatrix(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }

    // A bare FCS file has no gates: every event is labelled 255.
    const QString labelsPath = sEnv->filePath(QStringLiteral("fcs-labels.csv"));
    const gxtest::GatrixRun fcs =
        gxtest::runGatrix({QStringLiteral("gate"), file(patient(1)["fcs"].toString()),
                           QStringLiteral("--json"), QStringLiteral("--labels"), labelsPath});
    ASSERT_EQ(fcs.exitCode, 0) << fcs.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(fcs.out).object();
    EXPECT_TRUE(object["gates"].toArray().isEmpty());
    // With no template, there is no root restriction, so all 20000 events count.
    EXPECT_EQ(object["experiment"].toObject()["events"].toInt(), 20000);
    // Each event line ends with label 255 and an empty gate column, giving 20000 matches.
    EXPECT_EQ(gxtest::readFile(labelsPath).count("255,\n"), 20000);
}

TEST_F(SimulatedCohort, InfoListsTheExperimentsOfATemplate)
{
    const gxtest::GatrixRun diva = gxtest::runGatrix(
        {QStringLiteral("info"), file(patient(1)["diva"].toString()), QStringLiteral("--json")});
    ASSERT_EQ(diva.exitCode, 0) << diva.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(diva.out).object();
    EXPECT_EQ(sortedKeys(object), (QStringList{"experiments", "file", "format"}));
    EXPECT_EQ(object["format"].toString(), "FACSDiva");
    const QJsonArray experiments = object["experiments"].toArray();
    ASSERT_EQ(experiments.size(), 1);
    const QJsonObject experiment = experiments[0].toObject();
    EXPECT_EQ(sortedKeys(experiment), (QStringList{"day", "fcs", "gates", "parameters", "patient", "tube"}));
    EXPECT_EQ(experiment["patient"].toString(), "P002");
    EXPECT_EQ(experiment["day"].toString(), "d15");
    EXPECT_EQ(experiment["tube"].toString(), "tube1");
    EXPECT_EQ(experiment["fcs"].toString(), "P002.fcs");
    EXPECT_EQ(experiment["parameters"].toInt(), 13);
    // Eleven gates, matching kDivaGates.
    EXPECT_EQ(experiment["gates"].toInt(), 11);

    const gxtest::GatrixRun kaluza =
        gxtest::runGatrix({QStringLiteral("info"), file(patient(0)["kaluza"].toString())});
    ASSERT_EQ(kaluza.exitCode, 0) << kaluza.err.toStdString();
    EXPECT_TRUE(kaluza.out.contains("Kaluza template, 1 experiment(s)"));
    EXPECT_TRUE(kaluza.out.contains("000001.fcs"));
}

} // namespace

namespace {

// The events of a label or truth file whose column (after the row) is value, in file order.
std::vector<bool> eventsNamed(const QString& path, const QByteArray& value)
{
    // Skips the header at index 0 and empty lines. The trailing ',' + value matches the last
    // column of both truth lines (event,population) and label lines (event,label,gate); for
    // example, "blast" matches "12,10,blast" and "12,blast".
    QList<QByteArray> lines = gxtest::readFile(path).split('\n');
    std::vector<bool> named;
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            named.push_back(lines[i].endsWith(',' + value));
    return named;
}

} // namespace

TEST(GatrixSimulate, MarrowKindHasBandsOwnPhenotypesAndAnOperatorWhoIsNotTheTruth)
{
    gxtest::TempEnv env;
    // Writes an eight-patient marrow cohort with seed 3 into the named subfolder of env.
    const auto simulate = [&env](const QString& name) {
        return gxtest::runGatrix({QStringLiteral("simulate"), env.filePath(name), QStringLiteral("--kind"),
                                  QStringLiteral("marrow"), QStringLiteral("--patients"), QStringLiteral("8"),
                                  QStringLiteral("--events"), QStringLiteral("8000"),
                                  QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--json")},
                                 env.path());
    };
    const gxtest::GatrixRun run = simulate(QStringLiteral("a"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject manifest = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(manifest["kind"].toString(), QStringLiteral("marrow"));
    const QJsonArray patients = manifest["patients"].toArray();
    ASSERT_EQ(patients.size(), 8);
    int compared = 0;
    for (int i = 0; i < patients.size(); ++i) {
        const QJsonObject patient = patients[i].toObject();
        const double share = patient["blastShare"].toDouble();
        SCOPED_TRACE(patient["name"].toString().toStdString());
        // Every four patients cover the bands >= 1 %, 0.1-1 %, < 0.1 % and none.
        switch (i % 4) {
        case 0:
            EXPECT_GE(share, 0.01);
            break;
        case 1:
            EXPECT_TRUE(share >= 0.001 && share < 0.01) << share;
            break;
        case 2:
            EXPECT_TRUE(share > 0 && share < 0.001) << share;
            break;
        default:
            EXPECT_EQ(share, 0);
        }
        const int aberrant = static_cast<int>(patient["aberrantMarkers"].toArray().size());
        EXPECT_TRUE(aberrant == 2 || aberrant == 3) << aberrant;

        // Both templates load; the blast gate lies under the LAIP gate of another plot.
        QStringList templates{patient["diva"].toString()};
        if (patient["kaluza"].isString())
            templates << patient["kaluza"].toString();
        for (const QString& relative : templates) {
            // One labels file is reused and overwritten by each gate run.
            const QString labels = env.filePath(QStringLiteral("labels.csv"));
            const gxtest::GatrixRun gate =
                gxtest::runGatrix({QStringLiteral("gate"), env.filePath(QStringLiteral("a/") + relative),
                                   QStringLiteral("--labels"), labels},
                                  env.path());
            ASSERT_EQ(gate.exitCode, 0) << gate.err.toStdString();
            EXPECT_TRUE(gate.out.contains("LAIP")) << gate.out.toStdString();
            // Only patients with at least 1 % blasts are scored, since smaller shares give too few
            // events for a stable F-score.
            if (share < 0.01)
                continue;
            const std::vector<bool> truth =
                eventsNamed(env.filePath(QStringLiteral("a/") + patient["truth"].toString()), "blast");
            const std::vector<bool> called = eventsNamed(labels, "blast");
            ASSERT_EQ(truth.size(), called.size());
            int tp = 0, wrong = 0;
            for (std::size_t e = 0; e < truth.size(); ++e) {
                tp += truth[e] && called[e];
                // wrong counts false positives and false negatives together, so 2tp / (2tp +
                // wrong) is the same F-score as above.
                wrong += truth[e] != called[e];
            }
            const double fScore = 2.0 * tp / std::max(1, 2 * tp + wrong);
            // Drawn from what the plots show, the operator's gate is close to the truth, not equal.
            EXPECT_GT(fScore, 0.6);
            EXPECT_LT(fScore, 0.999);
            ++compared;
        }
    }
    // Patients 0 and 4 fall in the 1 % band, so at least two templates must have been scored.
    EXPECT_GE(compared, 2);

    // Seeded: the same seed writes the same files.
    ASSERT_EQ(simulate(QStringLiteral("b")).exitCode, 0);
    for (const char* name : {"diva/P001/P001.xml", "diva/P002/truth.csv", "diva/P005/P005.fcs"})
        EXPECT_EQ(gxtest::readFile(env.filePath(QStringLiteral("a/") + name)),
                  gxtest::readFile(env.filePath(QStringLiteral("b/") + name)))
            << name;

    const gxtest::GatrixRun bad =
        gxtest::runGatrix({QStringLiteral("simulate"), env.filePath(QStringLiteral("c")),
                           QStringLiteral("--kind"), QStringLiteral("blobs")},
                          env.path());
    // An unknown kind is an argument error, exiting with 1 and naming --kind.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("--kind")) << bad.err.toStdString();
}
