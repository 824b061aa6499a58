// The library's central road on a simulated cohort: train one model per patient from the
// operator's gating, gate every patient automatically against the others, score the blasts.
#include "config/CyBatchConfig.h"
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "import/CyXmlLoader.h"
#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"
#include "autogate/CyModelCreator.h"

#include "CohortSupport.h"
#include "GatrixRun.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace cyt;

namespace {

// The ten channels every model is trained on; trainingConfig passes this same list for every
// patient.
const QStringList kDimensions = {"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58",
                                 "CD20",  "CD19",  "CD10",    "CD34", "CD38"};
// Gate names paired by index with the component counts in trainingConfig, so their order must
// match that array.
const QStringList kPopulations = {"lymphocytes", "monocytes",    "granulocytes",
                                  "mature B",    "B precursors", "blast"};

// Runs the tool's simulate command with a fixed seed, so every run of the test gets the same
// cohort. The cohort goes into folder/cohort, the tool's settings into folder itself, and the
// result is true only on exit code 0.
bool simulate(const QString& folder, int patients, int events)
{
    return gxtest::runGatrix({QStringLiteral("simulate"), folder + QStringLiteral("/cohort"),
                              QStringLiteral("--patients"), QString::number(patients),
                              QStringLiteral("--events"), QString::number(events), QStringLiteral("--seed"),
                              QStringLiteral("11")},
                             folder)
               .exitCode == 0;
}

std::shared_ptr<CyBatchConfig> trainingConfig(const QString& modelPath)
{
    // One number of Gaussians per entry of kPopulations, in the same order: lymphocytes 3,
    // monocytes 2, granulocytes 3 and so on. The loop indexes this array by kPopulations' size, so
    // it needs at least that many entries.
    const int components[] = {3, 2, 3, 2, 2, 3};
    std::vector<std::pair<QString, int>> populations;
    for (int i = 0; i < kPopulations.size(); ++i)
        populations.emplace_back(kPopulations[i], components[i]);
    return gxtest::trainingConfig(modelPath, kDimensions, populations);
}

TEST(AutoGateCohort, BlastsAreFoundInEveryPatient)
{
    gxtest::TempEnv env;
    ASSERT_TRUE(simulate(env.path(), 8, 20000));
    const QString models = env.filePath(QStringLiteral("models"));
    const auto config = trainingConfig(models);
    ASSERT_FALSE(config->modelConfig().isEmpty());

    QStringList templates;
    // Each patient folder under cohort/diva holds a template named after the folder, as
    // P001/P001.xml. Listing by name keeps the order of the rows fixed.
    for (const QFileInfo& folder : QDir(env.filePath(QStringLiteral("cohort/diva")))
                                       .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        templates << folder.filePath() + QLatin1Char('/') + folder.fileName() + QStringLiteral(".xml");
    ASSERT_EQ(templates.size(), 8);

    for (const QString& xml : templates) {
        const auto data = gxtest::loadPatient(xml);
        ASSERT_NE(data, nullptr) << xml.toStdString();
        // Training: each patient's model comes from that patient's own gating and is saved into
        // the shared models folder.
        CyModelCreator creator(data, config);
        ASSERT_TRUE(creator.compute()) << creator.errorString().toStdString();
        ASSERT_TRUE(creator.save());
    }
    // One .yml model file per trained patient.
    EXPECT_EQ(QDir(models).entryList({QStringLiteral("*.yml")}, QDir::Files).size(), 8);

    struct Row
    {
        QString patient;
        double trueShare;
        double foundShare;
        CyErrorSet errors;
    };
    std::vector<Row> rows;
    for (const QString& xml : templates) {
        const auto data = gxtest::loadPatient(xml);
        ASSERT_NE(data, nullptr);
        // Gating: every patient is gated with the whole models folder, keeping at most 5 models
        // and starting from 6 clusters.
        CyAutoGate autoGate(data, models);
        autoGate.setTopN(5);
        autoGate.setNumInitialClusters(6);
        const CyGmmGroup group = autoGate.compute();
        ASSERT_FALSE(group.isEmpty()) << xml.toStdString();
        const CyErrorSet errors = CyErrorSet::evaluate(data, group);
        ASSERT_FALSE(errors.isEmpty());
        // trueShare (tp + fn) / total is the share the reference gating calls blast, and
        // foundShare (tp + fp) / total the share the automatic gating calls blast. For tp 180, fn
        // 20, fp 10 and total 10000 that gives 2.0 % true and 1.9 % found.
        rows.push_back({data->experiment().patientName(),
                        static_cast<double>(errors.tp() + errors.fn()) / errors.total(),
                        static_cast<double>(errors.tp() + errors.fp()) / errors.total(), errors});
    }

    std::vector<double> fScores;
    std::printf("patient  true blasts  found blasts  precision  recall  F-score\n");
    for (const Row& row : rows) {
        std::printf("%-7s  %10.3f %%  %11.3f %%  %9.3f  %6.3f  %7.3f\n", qPrintable(row.patient),
                    100 * row.trueShare, 100 * row.foundShare, row.errors.precision(), row.errors.recall(),
                    row.errors.fScore());
        // Patients under 1 % true blasts are printed but left out of the median; a share of 0.005
        // is shown in the table and does not count.
        if (row.trueShare >= 0.01)
            fScores.push_back(row.errors.fScore());
    }
    // At least three of the eight patients must reach the 1 % mark, or the median is not taken.
    ASSERT_GE(fScores.size(), 3u);
    std::sort(fScores.begin(), fScores.end());
    // An odd count takes the middle score; an even count averages the two middle ones. Sorted
    // {0.88, 0.92, 0.95, 0.97} gives 0.5 * (0.92 + 0.95) = 0.935.
    const double median = fScores.size() % 2
                              ? fScores[fScores.size() / 2]
                              : 0.5 * (fScores[fScores.size() / 2 - 1] + fScores[fScores.size() / 2]);
    std::printf("median F-score over patients with at least 1 %% blasts: %.3f\n", median);
    EXPECT_GE(median, 0.9);
}

TEST(GatrixAutogate, PrintsPopulationsMrdAndEvaluation)
{
    gxtest::TempEnv env;
    ASSERT_TRUE(simulate(env.path(), 3, 12000));
    const QString models = env.filePath(QStringLiteral("models"));
    const auto config = trainingConfig(models);
    // Only P002 and P003 are trained, so P001 is gated with models none of which came from its own
    // gating.
    for (const char* patient : {"P002", "P003"}) {
        const auto data =
            gxtest::loadPatient(env.filePath(QStringLiteral("cohort/diva/%1/%1.xml").arg(patient)));
        ASSERT_NE(data, nullptr);
        CyModelCreator creator(data, config);
        ASSERT_TRUE(creator.compute());
        ASSERT_TRUE(creator.save());
    }
    const QString sample = env.filePath(QStringLiteral("cohort/diva/P001/P001.xml"));
    const QString labels = env.filePath(QStringLiteral("labels.csv"));
    // --json puts the result on standard output as one object, and --labels writes one CSV line
    // per event.
    const gxtest::GatrixRun run =
        gxtest::runGatrix({QStringLiteral("autogate"), sample, QStringLiteral("--train"), models,
                           QStringLiteral("--top-n"), QStringLiteral("2"), QStringLiteral("--clusters"),
                           QStringLiteral("6"), QStringLiteral("--labels"), labels, QStringLiteral("--json")},
                          env.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"evaluation", "mrd", "populations"}));
    const QJsonArray populations = object["populations"].toArray();
    // Populations too small to model in both training samples are missing; the blasts are there.
    ASSERT_GE(populations.size(), 4);
    bool blast = false;
    for (const QJsonValue& value : populations)
        blast = blast || value.toObject()["name"].toString() == QLatin1String("blast");
    EXPECT_TRUE(blast);
    QStringList populationKeys = populations[0].toObject().keys();
    populationKeys.sort();
    EXPECT_EQ(populationKeys, (QStringList{"count", "name", "share"}));
    const QJsonObject evaluation = object["evaluation"].toObject();
    QStringList evaluationKeys = evaluation.keys();
    evaluationKeys.sort();
    EXPECT_EQ(evaluationKeys,
              (QStringList{"fn", "fp", "fscore", "precision", "quality", "recall", "tn", "tp"}));
    EXPECT_GT(evaluation["fscore"].toDouble(), 0.9);
    // events is every event the evaluation counted: tp + tn + fp + fn.
    const int events = evaluation["tp"].toInt() + evaluation["tn"].toInt() + evaluation["fp"].toInt() +
                       evaluation["fn"].toInt();
    // mrd must equal the found-blast share of those events. For tp 100, fp 20 and 11000 events
    // that is 120 / 11000, about 0.0109.
    EXPECT_NEAR(object["mrd"].toDouble(),
                static_cast<double>(evaluation["tp"].toInt() + evaluation["fp"].toInt()) / events, 1e-9);
    // A header, then every event of the file in file order; those of the root population
    // are the ones the shares count.
    QFile written(labels);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = written.readAll().split('\n');
    // The file ends with a newline, so the split leaves a last empty element, which is dropped
    // before counting.
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    ASSERT_EQ(lines.size(), 12000 + 1);
    EXPECT_EQ(lines.front(), "event,label,population");
    int inRoot = 0;
    for (int row = 1; row < lines.size(); ++row) {
        // Each row starts with its zero-based event index: row 1 begins with "0,".
        EXPECT_TRUE(lines[row].startsWith(QByteArray::number(row - 1) + ',')) << lines[row].toStdString();
        // Rows ending ",-1,outside root" lie outside the root population. The rest must match the
        // evaluated events and be fewer than all 12000.
        inRoot += lines[row].endsWith(",-1,outside root") ? 0 : 1;
    }
    EXPECT_EQ(inRoot, events);
    EXPECT_LT(inRoot, 12000);

    // A --train folder that was never created makes autogate fail with exit code 2 and a message
    // on standard error.
    const gxtest::GatrixRun failed =
        gxtest::runGatrix({QStringLiteral("autogate"), sample, QStringLiteral("--train"),
                           env.filePath(QStringLiteral("empty"))},
                          env.path());
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_TRUE(failed.err.contains("could not AutoGate"));
}

} // namespace
