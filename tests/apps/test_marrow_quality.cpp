// Quality of the automatic blast gating on a small simulated marrow cohort (maturation continua,
// per-patient blast phenotypes and drift): every patient is gated against the other patients'
// models and scored against the operator's blast gate. The floors are what the recommended
// settings reach on this cohort, minus a margin; a drop below them is a loss of quality.
#include "CohortSimulator.h"

#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"
#include "autogate/CyModelCreator.h"
#include "config/CyBatchConfig.h"
#include "import/CyXmlLoader.h"
#include "sample/CyFcsLoader.h"

#include "CohortSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace cyt;

namespace {

const QStringList kDimensions = {"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58",
                                 "CD20",  "CD19",  "CD10",    "CD34", "CD38"};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Quality
{
    double medianF = -1;       // patients with at least 1 % blasts
    double medianFLow = -1;    // patients with 0.1 to 1 % blasts
    double blastFreeShare = 1; // largest share found in a patient without blasts
};

struct Setting
{
    int topN;
    int clusters;
    int adaptShares;
    int adaptComponents = 0;
};

class MarrowQuality : public ::testing::Test
{
protected:
    static constexpr int kPatients = 10;
    static constexpr int kEvents = 6000;

    void SetUp() override
    {
        mEnv = std::make_unique<gxtest::TempEnv>();
        gatrix::CohortOptions options;
        options.kind = gatrix::CohortKind::Marrow;
        options.patients = kPatients;
        options.events = kEvents;
        options.seed = 5;
        QString error;
        mManifest = gatrix::CohortSimulator(options).write(mEnv->filePath(QStringLiteral("cohort")), &error);
        ASSERT_FALSE(mManifest.isEmpty()) << error.toStdString();
    }

    QString cohortFile(const QString& relative) const
    {
        return mEnv->filePath(QStringLiteral("cohort/") + relative);
    }

    // Trains every patient; false when a patient cannot be read.
    bool train(const std::vector<std::pair<QString, int>>& populations)
    {
        QDir(models()).removeRecursively();
        const auto config = gxtest::trainingConfig(models(), kDimensions, populations);
        for (const QJsonValue& value : mManifest["patients"].toArray()) {
            const auto data = gxtest::loadPatient(cohortFile(value.toObject()["diva"].toString()));
            EXPECT_NE(data, nullptr);
            if (!data)
                return false;
            CyModelCreator creator(data, config);
            if (creator.compute())
                EXPECT_TRUE(creator.save());
        }
        return true;
    }

    QString models() const { return mEnv->filePath(QStringLiteral("models")); }

    // Gates every patient against the others' models (train first).
    Quality measure(const Setting& setting)
    {
        const QString models = this->models();
        const QJsonArray patients = mManifest["patients"].toArray();
        std::vector<double> high, low;
        Quality quality;
        quality.blastFreeShare = 0;
        std::printf("patient  blasts %%  operator %%  found %%  F vs operator\n");
        for (const QJsonValue& value : patients) {
            const QJsonObject patient = value.toObject();
            const auto data = gxtest::loadPatient(cohortFile(patient["diva"].toString()));
            EXPECT_NE(data, nullptr);
            if (!data)
                return {};
            CyAutoGate autoGate(data, models);
            autoGate.setTopN(setting.topN);
            autoGate.setNumInitialClusters(setting.clusters);
            autoGate.setAdaptShares(setting.adaptShares);
            autoGate.setAdaptComponents(setting.adaptComponents);
            const CyGmmGroup group = autoGate.compute();
            EXPECT_FALSE(group.isEmpty()) << autoGate.errorString().toStdString();
            const CyErrorSet errors = CyErrorSet::evaluate(data, group);
            const double share = patient["blastShare"].toDouble();
            const double found = static_cast<double>(errors.tp() + errors.fp()) / std::max(errors.total(), 1);
            std::printf("%-7s  %8.3f  %10.3f  %7.3f  %13.3f\n", qPrintable(patient["name"].toString()),
                        100 * share, 100.0 * (errors.tp() + errors.fn()) / std::max(errors.total(), 1),
                        100 * found, errors.fScore());
            if (share >= 0.01)
                high.push_back(errors.fScore());
            else if (share >= 0.001)
                low.push_back(errors.fScore());
            else if (share == 0)
                quality.blastFreeShare = std::max(quality.blastFreeShare, found);
        }
        quality.medianF = median(high);
        quality.medianFLow = median(low);
        std::printf("median F >= 1 %%: %.3f, 0.1-1 %%: %.3f; largest share found without blasts: %.4f %%\n",
                    quality.medianF, quality.medianFLow, 100 * quality.blastFreeShare);
        return quality;
    }

    std::unique_ptr<gxtest::TempEnv> mEnv;
    QJsonObject mManifest;
};

// The recommended settings, each with what it reached on this cohort minus a margin (three
// patients per band, so the margins are wide): every other patient merged, the shares
// re-estimated on the sample, then also the blast components and all weights fitted to it.
TEST_F(MarrowQuality, RecommendedSettingsKeepTheirBlastScores)
{
    ASSERT_TRUE(train({{"lymphocytes", 3},
                       {"monocytes", 2},
                       {"granulocytes", 3},
                       {"mature B", 2},
                       {"B precursors", 2},
                       {"blast", 3}}));
    struct Case
    {
        Setting setting;
        double medianF;
        double medianFLow;
        double blastFreeShare;
    };
    const Case cases[] = {
        // Reached: 0.636, 0.722 and 0 %.
        {{kPatients - 1, 6, 3}, 0.55, 0.62, 0.0005},
        // Reached: 0.945, 0.723 and 0 %.
        {{kPatients - 1, 6, 3, 10}, 0.85, 0.62, 0.0005},
    };
    for (const Case& c : cases) {
        const Quality quality = measure(c.setting);
        EXPECT_GE(quality.medianF, c.medianF) << c.setting.adaptComponents;
        EXPECT_GE(quality.medianFLow, c.medianFLow) << c.setting.adaptComponents;
        EXPECT_LE(quality.blastFreeShare, c.blastFreeShare) << c.setting.adaptComponents;
    }
}

} // namespace
