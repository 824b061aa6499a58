/*
 * Tests the automatic gating pieces: the component count of CyFitGmmGroup, the configuration
 * checks of CyModelCreator, CyAutoGate gating a sample against a folder of saved per-patient GMM
 * models, its threaded runs, and the precision, recall and F-score arithmetic of CyErrorSet.
 * twoPopulations builds samples in memory: it writes float FCS bytes and reads them back through
 * FCSTools into a CyFcsData. config builds a training configuration, and hand-made models come
 * from gxtest::isotropic and are saved with CyGmmGroupLoader as files named after a patient. The
 * CyAutoGate tests expect models of the sample's own patient to be left out of the training set,
 * and they read results through state, errorString, gmmFitting and the log.
 */
#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"
#include "autogate/CyFitGmmGroup.h"
#include "models/CyGmmGroupLoader.h"
#include "autogate/CyModelCreator.h"
#include "autogate/CyStatsSet.h"

#include "support/ModelTestUtils.h"
#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sstream>

using namespace cyt;

namespace {

// A sample of two well separated populations in three linear channels (display units 0..4.5).
std::shared_ptr<CyFcsData> twoPopulations(const QString& patient, int events, double shift = 0)
{
    // Seeding from the event count and the shift makes each sample reproducible, and samples with
    // different shifts differ.
    cv::RNG rng(static_cast<uint64_t>(events) + static_cast<uint64_t>(shift * 1000));
    std::vector<float> values;
    for (int i = 0; i < events; ++i) {
        // Every fourth event belongs to the second population, so 4000 events hold exactly 1000
        // high events, which the stats check below relies on.
        const bool second = i % 4 == 0;
        for (int c = 0; c < 3; ++c) {
            const double centre = (second ? 3.2 : 1.2) + shift;
            // Display units are scaled by 262144 / 4.5 into raw values; e.g. a value of 3.2
            // becomes about 186,414.
            values.push_back(static_cast<float>((centre + rng.gaussian(0.15)) * 262144 / 4.5));
        }
    }
    gxtest::FcsBytes fcs = gxtest::floatFcs(3, values, false);
    fcs.set("$P1N", "A");
    fcs.set("$P2N", "B");
    fcs.set("$P3N", "C");
    // The bytes are read back as a file would be: the text header first, then the data parsed with
    // that header.
    std::istringstream in(fcs.build());
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    auto data = std::make_shared<CyFcsData>();
    CyExperiment experiment;
    experiment.setPatientName(patient);
    experiment.setFcsFileName(patient + QStringLiteral(".fcs"));
    data->setExperiment(experiment);
    data->setRawHeader(dataSet.header);
    data->setRawData(dataSet.data);
    return data;
}

// Builds a training configuration: the batch part names the dimensions, and the model part gives
// the output path and one group of two Gaussians for each gate name.
std::shared_ptr<CyBatchConfig> config(const QString& modelPath, const QStringList& dims,
                                      const QStringList& gates)
{
    CyBasicConfig basic;
    QJsonObject batch{{"mode", "train"}, {"dimensions", QJsonArray::fromStringList(dims)}};
    basic.fromJson(batch);
    QJsonArray groups;
    for (const QString& gate : gates)
        groups.append(QJsonObject{{"gate", gate}, {"numGaussians", 2}});
    CyCreateModelConfig model;
    model.fromJson(QJsonObject{{"modelPath", modelPath}, {"gmmConfig", groups}});
    return std::make_shared<CyBatchConfig>(basic, model);
}

TEST(CyFitGmmGroup, ComponentCountsByPopulationSize)
{
    struct Case
    {
        int events, expected;
    };
    // The cases fix the thresholds: under 100 events one component, 100 to 999 events two, and
    // from 1000 events the given maximum of 5.
    for (const Case& c : {Case{99, 1}, Case{100, 2}, Case{999, 2}, Case{1000, 5}, Case{50000, 5}})
        EXPECT_EQ(CyFitGmmGroup::componentCount(c.events, 5), c.expected) << c.events;
}

TEST(CyModelCreator, DimensionChecksAndEmptyConfigurations)
{
    gxtest::TempEnv env;
    const auto data = twoPopulations(QStringLiteral("P001"), 2000);
    struct Case
    {
        QStringList dims;
        QStringList gates;
        bool modelPath;
        const char* error;
    };
    const QStringList ten = {"A", "B", "C", "A", "B", "C", "A", "X1", "X2", "X3"};
    const QStringList eight = {"A", "B", "C", "A", "B", "C", "A", "B", "X1", "X2"};
    const Case cases[] = {
        {{"A"}, {"all"}, false, "Empty config - nothing todo"},
        {{}, {"all"}, true, "You did not specify any channel (e.g. FSC-A)"},
        {ten, {"all"}, true, "It appears that the marker backbone does not match"}, // 3 / 7 > 0.3
        {{"A", "B"}, {}, true, "Empty gate names - nothing todo"},
        {{"A", "B"}, {"all", "blast"}, true, "Cannot create model without ground truth"},
        // One gate name needs no ground truth, but without gates nothing is found.
        {eight, {"blast"}, true, "Could not create model - GMM is empty..."}, // 2 / 8 passes the check
    };
    for (const Case& c : cases) {
        // When modelPath is false the path is left empty, which the first case expects to report
        // an empty configuration.
        CyModelCreator creator(data, config(c.modelPath ? env.filePath("m") : QString(), c.dims, c.gates));
        EXPECT_FALSE(creator.compute()) << c.error;
        EXPECT_EQ(creator.errorString(), QString::fromLatin1(c.error));
    }
    // A null sample must also make compute fail.
    EXPECT_FALSE(CyModelCreator(nullptr, config(env.filePath("m"), {"A"}, {"all"})).compute());
}

TEST(CyAutoGate, TrainsGatesAndExcludesThePatient)
{
    gxtest::TempEnv env;
    const QString models = env.filePath(QStringLiteral("models"));
    QDir().mkpath(models);
    // Three training models of one population each, by hand: centre 1.2 and 3.2 in A, B, C.
    for (const char* patient : {"P001", "P002", "P003"}) {
        CyGmmGroup group;
        const QStringList dims = {"A", "B", "C"};
        group.append(
            gxtest::isotropic(QStringLiteral("low"), gxtest::mat({{1.2, 1.2, 1.2}}), 0.15, 0.75, dims));
        group.append(
            gxtest::isotropic(QStringLiteral("blast"), gxtest::mat({{3.2, 3.2, 3.2}}), 0.15, 0.25, dims));
        ASSERT_TRUE(
            CyGmmGroupLoader(QDir(models).filePath(QString::fromLatin1(patient) + "-x.fcs.yml"), group)
                .save());
    }

    // The sample belongs to P002, one of the three patients with a saved model.
    const auto data = twoPopulations(QStringLiteral("P002"), 4000);
    CyAutoGate gate(data, models);
    // Two initial clusters, one for each population in the sample.
    gate.setNumInitialClusters(2);
    gate.setTopN(6);
    const CyGmmGroup result = gate.compute();
    ASSERT_FALSE(result.isEmpty());
    EXPECT_EQ(gate.state(), CyAutoGate::Done);
    EXPECT_EQ(result.groupNames(), (QStringList{"low", "blast"}));
    const auto fitting = std::dynamic_pointer_cast<CyKlDivergence>(gate.gmmFitting());
    ASSERT_NE(fitting, nullptr);
    // P002 itself is excluded; identical training samples weigh the same and sum to 1.
    ASSERT_EQ(fitting->weights().cols, 2);
    // Once P002 is left out, two models remain, and being identical they get 0.5 each.
    EXPECT_NEAR(fitting->weights().at<double>(0, 0), 0.5, 1e-12);
    cv::Mat k;
    // Asking for the top 6 returns only the 2 models left, and their weights k sum to 1.
    EXPECT_EQ(fitting->topGmms(6, &k).size(), 2u);
    EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-12);

    // Without gates the evaluation is empty, but every event is labelled.
    const CyErrorSet errors = CyErrorSet::evaluate(data, result);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(errors.toString().isEmpty());
    const CyStatsSet stats(data, result);
    // The header lists the group names in the order the models hold them.
    EXPECT_EQ(stats.header(), "# experiment; low; blast");
    const QStringList counts = stats.toString().split(QStringLiteral("; "), Qt::SkipEmptyParts);
    ASSERT_EQ(counts.size(), 2);
    // 1000 of the 4000 events are high by construction; the margin of 30 allows for events at the
    // edges of the populations.
    EXPECT_NEAR(counts[1].toInt(), 1000, 30);

    // A folder holding only the patient's own model is empty after exclusion.
    gxtest::LogCapture log;
    CyAutoGate own(twoPopulations(QStringLiteral("P001"), 1000), env.filePath(QStringLiteral("none")));
    EXPECT_TRUE(own.compute().isEmpty());
    EXPECT_EQ(own.state(), CyAutoGate::Failed);
    EXPECT_TRUE(log.contains("Cannot AutoGate since the training set is empty..."));
    EXPECT_TRUE(log.contains("Sorry, I could not AutoGate"));

    // A sample with none of the training dimensions.
    log.clear();
    CyAutoGate other(twoPopulations(QStringLiteral("P009"), 1000), models);
    // Dimensions that none of the models use leave nothing to gate on; either log message counts
    // as the failure being reported.
    other.setDimensions({"X", "Y"});
    EXPECT_TRUE(other.compute().isEmpty());
    EXPECT_TRUE(log.contains("could not find corresponding antibodies for autogating") ||
                log.contains("sorry, I could not adjust the GMM to the antibody panel loaded"));
}

// Every way automatic gating cannot give a sound answer says so, instead of a 0 % blast share.
TEST(CyAutoGate, FailuresSayWhy)
{
    gxtest::TempEnv env;
    // Writes models for P001 and P003 only, so a P002 sample uses both, with the given dimensions
    // and name for the second population.
    const auto writeModels = [&](const QString& folder, const QStringList& dims, const QString& second) {
        QDir().mkpath(folder);
        cv::Mat low(1, dims.size(), CV_64F, cv::Scalar(1.2)), high(1, dims.size(), CV_64F, cv::Scalar(3.2));
        for (const char* patient : {"P001", "P003"}) {
            CyGmmGroup group;
            group.append(gxtest::isotropic(QStringLiteral("low"), low, 0.15, 0.75, dims));
            group.append(gxtest::isotropic(second, high, 0.15, 0.25, dims));
            ASSERT_TRUE(
                CyGmmGroupLoader(QDir(folder).filePath(QString::fromLatin1(patient) + "-x.fcs.yml"), group)
                    .save());
        }
    };
    // The sample has only A, B and C, so D and E are missing; noblast names its second population
    // high, so no blast is present.
    writeModels(env.filePath("abcd"), {"A", "B", "C", "D", "E"}, QStringLiteral("blast"));
    writeModels(env.filePath("noblast"), {"A", "B", "C"}, QStringLiteral("high"));
    writeModels(env.filePath("good"), {"A", "B", "C"}, QStringLiteral("blast"));
    struct Case
    {
        const char* folder;
        const char* error;
    };
    const Case cases[] = {
        {"missing", "the training folder %1 does not exist"},
        {"abcd", "the sample lacks the markers D, E"},
        {"noblast", "the training models hold no blast population"},
        {"good", ""},
    };
    for (const Case& c : cases) {
        const QString folder = env.filePath(QString::fromLatin1(c.folder));
        CyAutoGate gate(twoPopulations(QStringLiteral("P002"), 2000), folder);
        gate.setNumInitialClusters(2);
        const CyGmmGroup group = gate.compute();
        // arg fills %1 with the folder path; the other messages have no placeholder.
        const QString expected = QString::fromLatin1(c.error).arg(folder);
        EXPECT_EQ(gate.errorString(), expected) << c.folder;
        // The group must be empty exactly when there is an error message, and the state must be
        // Failed exactly then.
        EXPECT_EQ(group.isEmpty(), !expected.isEmpty()) << c.folder;
        EXPECT_EQ(gate.state(), expected.isEmpty() ? CyAutoGate::Done : CyAutoGate::Failed) << c.folder;
    }
}

TEST(CyAutoGate, ThreadedRunsAgreeWithSequentialOnes)
{
    gxtest::TempEnv env;
    const QString models = env.filePath(QStringLiteral("models"));
    QDir().mkpath(models);
    CyGmmGroup group;
    const QStringList dims = {"A", "B", "C"};
    group.append(gxtest::isotropic(QStringLiteral("low"), gxtest::mat({{1.2, 1.2, 1.2}}), 0.15, 0.75, dims));
    group.append(
        gxtest::isotropic(QStringLiteral("blast"), gxtest::mat({{3.2, 3.2, 3.2}}), 0.15, 0.25, dims));
    ASSERT_TRUE(CyGmmGroupLoader(QDir(models).filePath("P001-a.fcs.yml"), group).save());

    const auto first = twoPopulations(QStringLiteral("P002"), 3000);
    const auto second = twoPopulations(QStringLiteral("P003"), 3000, 0.1);
    CyAutoGate a(first, models), b(second, models);
    a.setNumInitialClusters(2);
    b.setNumInitialClusters(2);
    int finished = 0;
    // Counts only the successful finishes of a, to show that its second call starts nothing.
    QObject::connect(&a, &CyAutoGate::finishedSignal, [&](bool ok) { finished += ok; });
    a.computeThreaded();
    a.computeThreaded(); // a run is in progress: nothing happens
    b.computeThreaded();
    a.waitForFinished();
    b.waitForFinished();
    // A single success from a confirms that its second computeThreaded call was ignored while a
    // run was in progress.
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(a.state(), CyAutoGate::Done);
    ASSERT_EQ(b.state(), CyAutoGate::Done);

    // With one training model the merged group is that model, whatever the sample's own fit.
    CyAutoGate sequential(twoPopulations(QStringLiteral("P002"), 3000), models);
    sequential.setNumInitialClusters(2);
    EXPECT_EQ(sequential.compute(), a.gmm());
    // The per-population counts on the first sample must also match between the threaded and the
    // sequential result.
    EXPECT_EQ(CyStatsSet(first, a.gmm()).toString(), CyStatsSet(first, sequential.gmm()).toString());
}

TEST(CyErrorSet, MeasuresAndTextLines)
{
    // Arguments are tp, tn, fp, fn: total 10, precision 3 / (3 + 1) = 0.75, recall 3 / (3 + 2) =
    // 0.6, and F = 2 · 0.75 · 0.6 / 1.35 ≈ 0.6667.
    const CyErrorSet worked(3, 4, 1, 2);
    EXPECT_EQ(worked.total(), 10);
    EXPECT_DOUBLE_EQ(worked.precision(), 0.75);
    EXPECT_DOUBLE_EQ(worked.recall(), 0.6);
    EXPECT_NEAR(worked.fScore(), 0.6667, 1e-4);
    EXPECT_EQ(worked.checkSum(), 0);
    CyErrorSet labelled = worked;
    labelled.setLabel(QStringLiteral("L"));
    // The text line repeats the counts, total, precision and recall, then prints -1 in the quality
    // column.
    EXPECT_EQ(labelled.toString(), "L, 3, 4, 1, 2, 10, 0.75, 0.6, -1, ");
    EXPECT_EQ(CyErrorSet::header(), "# experiment, label, tp, tn, fp, fn, total, precision, recall, quality");

    struct Case
    {
        int tp, tn, fp, fn;
        double precision, recall, fScore;
    };
    const Case cases[] = {
        {0, 100, 0, 0, 1, 1, 1}, // no blasts on either side
        {0, 90, 0, 10, 1, 0, 0}, // blasts missed
        {0, 90, 10, 0, 0, 1, 0}, // blasts invented
        {5, 90, 0, 5, 1, 0.5, 2.0 / 3},
    };
    for (const Case& c : cases) {
        const CyErrorSet set(c.tp, c.tn, c.fp, c.fn);
        EXPECT_DOUBLE_EQ(set.precision(), c.precision);
        EXPECT_DOUBLE_EQ(set.recall(), c.recall);
        EXPECT_NEAR(set.fScore(), c.fScore, 1e-12);
    }
    EXPECT_TRUE(CyErrorSet().isEmpty());
    EXPECT_EQ(CyErrorSet(1, 2, 3, 4), CyErrorSet(1, 2, 3, 4));
}

} // namespace
