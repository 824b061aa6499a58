// A test batch over 12 simulated samples on 1 and on 2 pool threads: how well the batch scales.
#include "CohortSimulator.h"

#include "config/CyBatchConfig.h"
#include "batch/CyBatchProcess.h"
#include "config/CyConfig.h"
#include "config/CyJumpStart.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <map>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr int kPatients = 12;
constexpr int kEvents = 30000;

const QStringList kDimensions = {"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58",
                                 "CD20",  "CD19",  "CD10",    "CD34", "CD38"};

// Runs a batch to its end on the pool; the number of samples it processed.
int runBatch(const std::shared_ptr<cyt::CyBatchConfig>& config)
{
    cyt::CyBatchProcess process(config);
    QEventLoop loop;
    QObject::connect(&process, &cyt::CyBatchProcess::finished, &loop, &QEventLoop::quit);
    process.compute(true);
    loop.exec();
    int processed = 0;
    for (const cyt::CyBatchInfo& info : process.infos())
        processed += info.errored() ? 0 : 1;
    return processed;
}

std::shared_ptr<cyt::CyBatchConfig> config(const QJsonObject& batch, const QJsonObject& model)
{
    cyt::CyBasicConfig basic;
    basic.fromJson(batch);
    cyt::CyCreateModelConfig modelConfig;
    if (!model.isEmpty())
        modelConfig.fromJson(model);
    return std::make_shared<cyt::CyBatchConfig>(basic, modelConfig);
}

// The cohort and its models, made once; the test configuration that the benchmark runs.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<cyt::CyBatchConfig> test;

    Fixture()
    {
        gatrix::CohortSimulator(gatrix::CohortOptions{gatrix::CohortKind::Demo, kPatients, kEvents, 21})
            .write(dir.filePath("cohort"), nullptr);
        QJsonArray groups;
        const int components[] = {3, 2, 3, 2, 2, 3};
        int i = 0;
        for (const char* gate :
             {"lymphocytes", "monocytes", "granulocytes", "mature B", "B precursors", "blast"})
            groups.append(QJsonObject{{"gate", gate}, {"numGaussians", components[i++]}});
        QJsonObject batch{{"mode", "train"},
                          {"dataPath", dir.filePath("cohort/diva")},
                          {"resultPath", dir.filePath("train.csv")},
                          {"day", "all"},
                          {"tube", "all"},
                          {"dimensions", QJsonArray::fromStringList(kDimensions)}};
        const int trained =
            runBatch(config(batch, {{"modelPath", dir.filePath("models")}, {"gmmConfig", groups}}));
        if (trained != kPatients)
            std::fprintf(stderr, "only %d of %d models trained\n", trained, kPatients);
        batch["mode"] = "test";
        batch["trainPath"] = dir.filePath("models");
        batch["resultPath"] = dir.filePath("test.csv");
        batch["topN"] = 6;
        batch["numInitialClusters"] = 6;
        test = config(batch, {});
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

// Seconds per run by pool threads and OpenCV threads.
std::map<std::pair<int, int>, double> gSeconds;

// Processor time of the whole process so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Arguments: pool threads, and OpenCV's threads (0: as they come). A batch sets OpenCV's threads
// itself while it runs (the pool's threads that the samples running side by side leave over),
// so both rows with one pool thread now measure the same thing.
void BatchTestMode(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int cvThreads = static_cast<int>(state.range(1));
    const int previous = QThreadPool::globalInstance()->maxThreadCount();
    const int previousCv = cv::getNumThreads();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    if (cvThreads > 0)
        cv::setNumThreads(cvThreads);
    const Fixture& f = fixture();
    int processed = 0;
    double seconds = 0;
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        processed = runBatch(f.test);
        seconds += timer.nsecsElapsed() / 1e9;
    }
    // Cores kept busy on average: above the pool's threads means OpenCV's workers helped; below
    // them on a machine shared with other work, the wall times are not comparable.
    const double cpu = cpuSeconds() - cpuBefore;
    state.counters["cores"] = cpu / seconds;
    // Processor time per run: the work itself, which other processes on the machine barely change.
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    gSeconds[{threads, cvThreads}] = seconds / static_cast<double>(state.iterations());
    QThreadPool::globalInstance()->setMaxThreadCount(previous);
    cv::setNumThreads(previousCv);
    if (processed != kPatients)
        state.SkipWithError("not every sample was processed");
    state.SetItemsProcessed(state.iterations() * processed);
}
BENCHMARK(BatchTestMode)
    ->ArgNames({"threads", "cvThreads"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void printRatio(const char* what, std::pair<int, int> one, std::pair<int, int> two)
{
    if (gSeconds.count(one) && gSeconds.count(two))
        std::printf("%s: 1 thread %.2f s, 2 threads %.2f s, speed-up %.2fx (goal 1.7x)\n", what,
                    gSeconds[one], gSeconds[two], gSeconds[one] / gSeconds[two]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The settings of a first start, as `gatrix run` has them, kept out of the user's folders.
    QTemporaryDir userData;
    cyt::CyJumpStart::inst().setUserDataPath(userData.path());
    cyt::CyConfig::instance().init();
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false\n*.critical=false"));
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    printRatio("batch as it runs", {1, 0}, {2, 0});
    // One pool thread still gets help from OpenCV's workers on the second core.
    printRatio("one core against two", {1, 1}, {2, 0});
    benchmark::Shutdown();
    return 0;
}
