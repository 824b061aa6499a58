// Real templates with the gate counts their own programs recorded.
#include "sample/CyFcsLoader.h"
#include "gating/CyGateGroupManager.h"
#include "import/CyXmlLoader.h"

#include "config/CyConfig.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace cyt;

namespace {

QJsonObject readExpected(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Loads the experiment's sample with every event (no root population) and labels it; the other
// settings keep their defaults (this Canto II is among the instruments whose FSC-H and FSC-W
// may be exchanged).
std::shared_ptr<CyFcsData> loadAll(const CyExperiment& experiment)
{
    const CyDataSettings saved = CyConfig::data();
    CyConfig::data().rootGate.clear();
    CyFcsLoader loader(experiment);
    loader.setLoadGmm(false);
    const bool loaded = loader.load();
    CyConfig::data() = saved;
    return loaded ? loader.data() : nullptr;
}

// The one experiment of the FACSDiva export at xmlPath (its other tubes' FCS files are absent).
CyExperiment divaExperiment(const QString& xmlPath)
{
    const auto loader = CyXmlLoader::getXmlLoader(xmlPath);
    if (!loader)
        return CyExperiment();
    loader->load();
    return loader->experiments().size() == 1 ? loader->experiments().front() : CyExperiment();
}

// Labels the experiment's sample and compares every gate with the counts FACSDiva recorded.
void expectDivaCounts(const QString& sharedDir, const CyExperiment& experiment)
{
    const QJsonObject expected =
        readExpected(sharedDir + QStringLiteral("/diva/expected.json"))["oracle_tube"].toObject();
    ASSERT_NE(experiment.gate(), nullptr);
    const auto data = loadAll(experiment);
    ASSERT_NE(data, nullptr);
    const auto manager = data->gateManager();
    ASSERT_NE(manager, nullptr);
    const QJsonObject counts = expected["gate_counts_num_events"].toObject();
    ASSERT_EQ(counts.size(), 6);
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QString name = it.key().split(QLatin1Char('\\')).last();
        const auto gate = experiment.gate()->findGate(name);
        ASSERT_NE(gate, nullptr) << name.toStdString();
        const double expectedCount = it->toDouble();
        // FACSDiva counts on the 256 channels of its plots: the rectangles P1 and P2 count exactly
        // so, as does the interval P5 in decades of its log axis; the polygons, on biexponential
        // display axes, within 0.2 %.
        const bool exact =
            name == QLatin1String("P1") || name == QLatin1String("P2") || name == QLatin1String("P5");
        const double tolerance = exact ? 0 : 0.002;
        EXPECT_NEAR(gate->eventCount(), expectedCount, tolerance * expectedCount) << name.toStdString();
    }
}

// A copy of the FACSDiva export in folder, with each of the edits applied to the XML or FCS bytes.
QString divaCopy(const QString& sharedDir, const QString& folder,
                 const std::vector<std::pair<QByteArray, QByteArray>>& xmlEdits,
                 const std::vector<std::pair<QByteArray, QByteArray>>& fcsEdits)
{
    const auto copy = [&](const QString& name, const std::vector<std::pair<QByteArray, QByteArray>>& edits) {
        QFile in(sharedDir + QStringLiteral("/diva/") + name);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes = in.readAll();
        for (const auto& [from, to] : edits) {
            if (!bytes.contains(from))
                return false;
            bytes.replace(from, to);
        }
        QFile out(folder + QLatin1Char('/') + name);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    if (!copy(QStringLiteral("PE_2.xml"), xmlEdits) || !copy(QStringLiteral("124500.fcs"), fcsEdits))
        return QString();
    return folder + QStringLiteral("/PE_2.xml");
}

TEST(RealTemplates, FacsDivaCountsAgree)
{
    GX_REQUIRE_SHARED_DATA(shared);
    gxtest::LogCapture log;
    const CyExperiment experiment = divaExperiment(shared + QStringLiteral("/diva/PE_2.xml"));
    // Only the tube whose FCS file ships with the export is kept.
    EXPECT_EQ(experiment.fcsFileName(), "124500.fcs");
    EXPECT_EQ(experiment.tube(), "_001");
    EXPECT_EQ(experiment.cytometerName(), "FACSCantoII");
    // A Canto II may exchange FSC-H and FSC-W, but this file has them as named: P1 gates on both.
    expectDivaCounts(shared, experiment);
    EXPECT_TRUE(log.contains(QStringLiteral("FSC-H and FSC-W are named as measured")));
    EXPECT_FALSE(log.contains(QStringLiteral("I had to swap FSC-H and FSC-W")));
}

TEST(RealTemplates, FacsDivaFileWithExchangedFscNamesIsSwappedBack)
{
    GX_REQUIRE_SHARED_DATA(shared);
    gxtest::TempEnv env;
    // The same events with the names of the height and width columns exchanged in the FCS text.
    const QString path =
        divaCopy(shared, env.path(), {},
                 {{"\\$P3N\\FSC-H\\", "\\$P3N\\FSC-W\\"}, {"\\$P4N\\FSC-W\\", "\\$P4N\\FSC-H\\"}});
    ASSERT_FALSE(path.isEmpty());
    gxtest::LogCapture log;
    const CyExperiment experiment = divaExperiment(path);
    expectDivaCounts(shared, experiment);
    EXPECT_EQ(log.messages().filter(QStringLiteral("I had to swap FSC-H and FSC-W")).size(), 1);
}

TEST(RealTemplates, FacsDivaEmptyWorksheetKeepsTheTubeGates)
{
    GX_REQUIRE_SHARED_DATA(shared);
    gxtest::TempEnv env;
    // A worksheet named for the tube (day "PE", tube "_001") that holds no gate.
    const QString path = divaCopy(
        shared, env.path(), {{"</experiment>", "<worksheet_template name=\"PE_001\"/></experiment>"}}, {});
    ASSERT_FALSE(path.isEmpty());
    const CyExperiment experiment = divaExperiment(path);
    ASSERT_NE(experiment.gate(), nullptr);
    EXPECT_EQ(experiment.gate()->allGates().size(), 6u);
    expectDivaCounts(shared, experiment);
}

TEST(RealTemplates, KaluzaCountsAgree)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const QString dir = shared + QStringLiteral("/kaluza/");
    const QJsonObject expected = readExpected(dir + QStringLiteral("expected.json"));
    // Every gate of Kaluza's own statistics export, tested on the axes of the plot that shows it
    // (FSC/SSC on Logicle too, Parks' logicle topped at the plot window with the measurement's
    // width). Those not claimed differ still: the hinged quadrant B was drawn on other scatter
    // scales than the plot has now and sits on the densest events, where a shift of the arms by a
    // hair of the display moves a hundred events; the ellipse K's 29 events lie between our two
    // readings of its angle (24 counter-clockwise, 37 clockwise).
    const QStringList unclaimed = {"B--", "B+-", "B-+", "B++", "K"};
    QMap<QString, double> kaluzaCounts;
    // Each file's counts: the boolean variant keeps its hinged quadrants in the plot's window with
    // the arm ends moved onto its edge, and must count the same.
    QMap<QString, int> firstCounts;
    for (const QJsonValue& value : expected["kaluza_counts_ungated_statistics_csv"].toArray())
        kaluzaCounts[value.toObject()["gate"].toString()] = value.toObject()["count"].toDouble();

    for (const char* file : {"analysis___example_fcs-testing_protocols.analysis",
                             "analysis_list_files___example_fcs-testing_protocols.analysis",
                             "boolean___example_fcs-testing_protocols.analysis"}) {
        SCOPED_TRACE(file);
        const auto loader = CyXmlLoader::getXmlLoader(dir + QString::fromLatin1(file));
        ASSERT_NE(loader, nullptr);
        loader->load();
        ASSERT_EQ(loader->experiments().size(), 1u);
        const CyExperiment experiment = loader->experiments().front();
        EXPECT_EQ(experiment.type(), CyExperiment::KaluzaAnalysis);
        EXPECT_EQ(experiment.patientName(), "example_fcs");
        EXPECT_EQ(experiment.internalFcsFileNames().size(), 1);
        ASSERT_NE(experiment.gate(), nullptr);
        const auto data = loadAll(experiment);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data().rows, 5000);
        const auto manager = data->gateManager();
        ASSERT_NE(manager, nullptr);
        int agreeing = 0;
        QStringList summary;
        for (auto it = kaluzaCounts.cbegin(); it != kaluzaCounts.cend(); ++it) {
            const QString& name = it.key();
            if (name == QLatin1String("All"))
                continue;
            const auto gate = experiment.gate()->findGate(name);
            ASSERT_NE(gate, nullptr) << name.toStdString();
            ASSERT_EQ(gate->name(), name);
            // Every gate kind of these analyses is read.
            EXPECT_TRUE(gate->isSupported()) << name.toStdString();
            if (firstCounts.contains(name))
                EXPECT_EQ(gate->eventCount(), firstCounts[name]) << name.toStdString();
            else
                firstCounts[name] = gate->eventCount();
            const double expected = it.value();
            const bool agrees = std::abs(gate->eventCount() - expected) <= 0.005 * expected;
            agreeing += agrees ? 1 : 0;
            summary << QStringLiteral("%1 %2/%3%4")
                           .arg(name)
                           .arg(gate->eventCount())
                           .arg(expected)
                           .arg(agrees ? QString() : QStringLiteral(" *"));
            if (!unclaimed.contains(name))
                EXPECT_TRUE(agrees) << name.toStdString() << " " << gate->eventCount() << " vs " << expected;
            // Unclaimed gates that are close stay as close as they are.
            const QMap<QString, double> known = {{"B++", 0.015}, {"K", 0.2}};
            if (known.contains(name))
                EXPECT_LE(std::abs(gate->eventCount() - expected), known[name] * expected)
                    << name.toStdString();
        }
        std::cout << file << ": " << agreeing << " of " << kaluzaCounts.size() - 1
                  << " gates within 0.5 % of Kaluza (ours/Kaluza, * beyond): "
                  << summary.join(QStringLiteral(", ")).toStdString() << std::endl;
        EXPECT_GE(agreeing, kaluzaCounts.size() - 1 - unclaimed.size());
        // The boolean variant: R = A++ AND (P-- OR E), evaluated over the gates' own columns.
        const auto boolean = experiment.gate()->findGate(QStringLiteral("R"));
        if (QString::fromLatin1(file).startsWith(QLatin1String("boolean"))) {
            ASSERT_NE(boolean, nullptr);
            const auto cache = manager->labelCache();
            const cv::Mat a = cache->getLabels(experiment.gate()->findGate(QStringLiteral("A++")).get());
            const cv::Mat p = cache->getLabels(experiment.gate()->findGate(QStringLiteral("P--")).get());
            const cv::Mat e = cache->getLabels(experiment.gate()->findGate(QStringLiteral("E")).get());
            int both = 0;
            for (int i = 0; i < a.rows; ++i)
                both += a.at<uchar>(i) && (p.at<uchar>(i) || e.at<uchar>(i));
            EXPECT_EQ(boolean->eventCount(), both);
            EXPECT_GT(both, 0);
        }
    }
}

TEST(RealTemplates, KaluzaBooleanPopulationKeepsItsEvents)
{
    GX_REQUIRE_SHARED_DATA(shared);
    const auto loader = CyXmlLoader::getXmlLoader(
        shared + QStringLiteral("/kaluza/boolean___example_fcs-testing_protocols.analysis"));
    ASSERT_NE(loader, nullptr);
    loader->load();
    ASSERT_EQ(loader->experiments().size(), 1u);
    const CyExperiment experiment = loader->experiments().front();
    const auto data = loadAll(experiment);
    ASSERT_NE(data, nullptr);
    const auto manager = data->gateManager();
    ASSERT_NE(manager, nullptr);
    const auto boolean = experiment.gate()->findGate(QStringLiteral("R"));
    ASSERT_NE(boolean, nullptr);
    ASSERT_EQ(boolean->eventCount(), 1076);

    // Every one of R's events carries its label.
    const cv::Mat flat = manager->labelCache()->labels();
    EXPECT_EQ(cv::countNonZero(flat == boolean->index()), 1076);
    EXPECT_EQ(manager->numEvents(QStringLiteral("R")), 1076);
    EXPECT_EQ(data->filter(data->data(), boolean.get(), false).rows, 1076);
    EXPECT_EQ(data->filter(data->data(), experiment.gate().get(), false).rows, 5000);
    data->filter(QStringLiteral("R"));
    EXPECT_EQ(data->data().rows, 1076);
}

} // namespace
