// One automatic gating of a 1,000,000-event sample against 30 training models, split into its
// stages: load, fit, divergence, merge and labelling.
#include "CohortSimulator.h"

#include "config/CyBatchConfig.h"
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "import/CyXmlLoader.h"
#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"
#include "models/CyGmmFitting.h"
#include "models/CyGmmSet.h"
#include "autogate/CyModelCreator.h"
#include "models/CyPdfGroupManager.h"
#include "services/CyCv.h"
#include "config/CyJumpStart.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The same ten dimensions serve for training the models and for gating the sample, so both are
// compared on the same columns.
const QStringList kDimensions = {"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58",
                                 "CD20",  "CD19",  "CD10",    "CD34", "CD38"};

// Loads the XML description, then loads the first experiment it lists as FCS data with GMM loading
// off. The result is nullptr when the FCS load fails; the XML loader's own load result is not
// checked.
std::shared_ptr<cyt::CyFcsData> loadPatient(const QString& xml)
{
    const auto loader = cyt::CyXmlLoader::getXmlLoader(xml);
    loader->load();
    cyt::CyFcsLoader fcs(loader->experiments().front());
    fcs.setLoadGmm(false);
    return fcs.load() ? fcs.data() : nullptr;
}

// dir holds the training cohort, the saved models and the large sample; models and sample are
// paths inside it. QTemporaryDir removes the folder when the static Fixture is destroyed at exit.
struct Fixture
{
    QTemporaryDir dir;
    QString models;
    QString sample;

    Fixture()
    {
        // Demo kind, 31 patients of 20000 events each, seed 17.
        const gatrix::CohortSimulator training({gatrix::CohortKind::Demo, 31, 20000, 17});
        training.write(dir.filePath("training"), nullptr);
        models = dir.filePath("models");
        // Six gate groups, each asked for 3 Gaussians, passed on as the gmmConfig of the model
        // configuration.
        QJsonArray groups;
        for (const char* gate :
             {"lymphocytes", "monocytes", "granulocytes", "mature B", "B precursors", "blast"})
            groups.append(QJsonObject{{"gate", gate}, {"numGaussians", 3}});
        cyt::CyBasicConfig basic;
        basic.fromJson(
            QJsonObject{{"mode", "train"}, {"dimensions", QJsonArray::fromStringList(kDimensions)}});
        cyt::CyCreateModelConfig model;
        model.fromJson(QJsonObject{{"modelPath", models}, {"gmmConfig", groups}});
        const auto config = std::make_shared<cyt::CyBatchConfig>(basic, model);
        // 31 models: the sample's own patient (P001) is excluded, 30 remain.
        for (int i = 0; i < 31; ++i) {
            const QString name = gatrix::CohortSimulator::patientName(i);
            const auto data = loadPatient(dir.filePath("training/diva/" + name + "/" + name + ".xml"));
            cyt::CyModelCreator creator(data, config);
            // A patient whose model fails to compute is skipped without a message, so fewer than
            // 31 models can end up saved.
            if (creator.compute())
                creator.save();
        }
        // A separate one-patient cohort of 1,000,000 events with its own seed 99. Its XML is the
        // path stored in sample.
        const gatrix::CohortSimulator big({gatrix::CohortKind::Demo, 1, 1000000, 99});
        big.write(dir.filePath("sample"), nullptr);
        sample = dir.filePath("sample/diva/P001/P001.xml");
    }
};

// main calls this before RunSpecifiedBenchmarks, so simulating the cohorts and training all models
// stays outside every timed region.
const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

void AutoGateStages(benchmark::State& state)
{
    const Fixture& f = fixture();
    // These are millisecond sums over all iterations, divided by the iteration count after the
    // loop. models keeps only the last group's size.
    double load = 0, fit = 0, label = 0, evaluate = 0, models = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto data = loadPatient(f.sample);
        // nsecsElapsed is in nanoseconds; dividing by 1e6 gives milliseconds.
        load += timer.nsecsElapsed() / 1e6;

        // Fit and divergence with the settings the tool reads (topN, initial clusters).
        timer.restart();
        cyt::CyAutoGate autoGate(data, f.models);
        autoGate.setDimensions(kDimensions);
        const cyt::CyGmmGroup group = autoGate.compute();
        fit += timer.nsecsElapsed() / 1e6;
        // An empty group counts as a failed gating; breaking here leaves the labelling and
        // evaluation of that pass untimed.
        if (group.isEmpty()) {
            state.SkipWithError("automatic gating failed");
            break;
        }
        models = group.size();

        // Labelling of every intact event, as the evaluation of the tool does it.
        timer.restart();
        // First keeps the events of the configured intact population, then reduces them to the
        // group's dimensions. The group manager builds densities and labels from that reduced
        // matrix.
        const cv::Mat events = data->filter(data->data(), cyt::CyConfig::data().intactName, false);
        const cv::Mat reduced = data->reduceData(events, group.dimNames());
        const auto pdf = cyt::CyPdfGroupManager::create(group, reduced, data->umapLabels());
        benchmark::DoNotOptimize(pdf.get());
        label += timer.nsecsElapsed() / 1e6;

        // The whole evaluation step of the tool: labels, operator gating and counts.
        timer.restart();
        const cyt::CyErrorSet result = cyt::CyErrorSet::evaluate(data, group);
        benchmark::DoNotOptimize(&result);
        evaluate += timer.nsecsElapsed() / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["populations"] = models;
    state.counters["load_ms"] = load / n;
    state.counters["fit_ms"] = fit / n;
    state.counters["label_ms"] = label / n;
    state.counters["evaluate_ms"] = evaluate / n;
    // Both ratio terms are sums over the same iterations, so the count cancels. For example, fit
    // 3000 ms plus evaluate 1500 ms over load 1500 ms gives 3. Label time is not part of the
    // ratio.
    state.counters["gating_per_load"] = (fit + evaluate) / load;
}
// Iterations(3) fixes the count, so every stage average above is taken over three full gatings.
BENCHMARK(AutoGateStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Info, warning and critical messages are all suppressed, so only the benchmark output is
    // printed.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false\n*.critical=false"));
    // The settings of a first start, as the tool has them, in a folder of the benchmark's own.
    QTemporaryDir userData;
    // The user data path is set before init is called. userData lives until main returns, which
    // covers every benchmark.
    cyt::CyJumpStart::inst().setUserDataPath(userData.path());
    cyt::CyConfig::instance().init();
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
