// Logicle throughput and the whole load of a sample (parse, compensation, display units)
// beside the raw parse alone.
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "data/logicle/Logicle.h"
#include "fcs/FCSTools.h"
#include "support/FcsBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace {

// kEvents sets both the value count of the column benchmark and the rows of the sample file.
// kParameters sets its columns: two linear scatter columns, then ten marker columns that get
// Logicle display and spillover.
constexpr int kEvents = 1000000;
constexpr int kParameters = 12;

// Seed 7 makes every run transform the same values. The normal spread of 150 around a lognormal
// body pushes some values below zero, so negative inputs are timed too. The min caps values at
// 262143, just under the 262144 the transforms are built with.
std::vector<float> logicleInput(std::size_t count)
{
    std::mt19937 random(7);
    std::lognormal_distribution<float> positive(6.0f, 2.0f);
    std::normal_distribution<float> spread(0.0f, 150.0f);
    std::vector<float> values(count);
    for (float& value : values)
        value = std::min(positive(random) + spread(random), 262143.0f);
    return values;
}

// Each of the 4096 values goes through its own call to scale. sum accumulates over all iterations
// and is passed to DoNotOptimize, so the calls cannot be dropped. Items are counted per value,
// which makes the rate comparable with LogicleScaleColumn.
void LogicleScaleExact(benchmark::State& state)
{
    const logicle::Logicle transform(262144, 0.54, 4.5, 0);
    const std::vector<float> values = logicleInput(4096);
    double sum = 0;
    for (auto _ : state) {
        for (const float value : values)
            sum += transform.scale(value);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(LogicleScaleExact);

// scaleInPlace overwrites its buffer, so the untouched input is copied back with timing paused.
// Without that copy, later iterations would transform already-transformed numbers. The single
// argument kEvents gives 1,000,000 values per iteration.
void LogicleScaleColumn(benchmark::State& state)
{
    const logicle::Logicle transform(262144, 0.54, 4.5, 0);
    const std::vector<float> input = logicleInput(static_cast<std::size_t>(state.range(0)));
    std::vector<float> values;
    for (auto _ : state) {
        state.PauseTiming();
        values = input;
        state.ResumeTiming();
        transform.scaleInPlace(values.data(), values.size(), 1, 4.5);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LogicleScaleColumn)->Arg(kEvents)->Unit(benchmark::kMillisecond);

// A float sample of 1,000,000 events x 12 parameters on disk: scatter linear, markers
// Logicle (FCS 3.x), with a spillover matrix.
class SampleFile
{
public:
    // Seed 11 fixes the events. Values are laid out row by row, so i % kParameters is the column.
    // Columns 0 and 1 (FSC-A, SSC-A) take uniform scatter values, and columns 2 to 11 take
    // lognormal marker values.
    SampleFile()
    {
        std::mt19937 random(11);
        std::lognormal_distribution<float> marker(6.0f, 1.5f);
        std::uniform_real_distribution<float> scatter(0.0f, 262143.0f);
        std::vector<float> values(static_cast<std::size_t>(kEvents) * kParameters);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = (i % kParameters) < 2 ? scatter(random) : marker(random);
        gxtest::FcsBytes fcs = gxtest::floatFcs(kParameters, values, true);
        fcs.set("$P1N", "FSC-A");
        fcs.set("$P2N", "SSC-A");
        // The markers on the Logicle scale, as a cytometer exports them.
        for (int p = 3; p <= kParameters; ++p)
            fcs.set("P" + std::to_string(p) + "DISPLAY", "LOG");
        // The keyword value is the matrix size (10), then the names P3 to P12, then 100 entries
        // row by row. The diagonal is 1, the entry just right of it is 0.1, and every other entry
        // is 0.01, so row 0 reads 1,0.1,0.01,…
        std::string spill = std::to_string(kParameters - 2);
        for (int p = 3; p <= kParameters; ++p)
            spill += ",P" + std::to_string(p);
        for (int r = 0; r < kParameters - 2; ++r)
            for (int c = 0; c < kParameters - 2; ++c)
                spill += r == c ? ",1" : (c == r + 1 ? ",0.1" : ",0.01");
        fcs.set("$SPILLOVER", spill);
        mPath = mDir.filePath(QStringLiteral("sample.fcs"));
        gxtest::writeFile(mPath.toStdString(), fcs.build());
    }
    QString path() const { return mPath; }

private:
    QTemporaryDir mDir;
    QString mPath;
};

// The function-local static builds the file on the first call, and every later call shares it. The
// first caller therefore pays for generating and writing the million events.
const SampleFile& sample()
{
    static const SampleFile file;
    return file;
}

// A fresh stream opens each iteration so every pass reads from the start of the file. readText
// must come before readData, which takes the parsed header. Only the file's bytes become a matrix
// here, with none of the loader's later steps.
void RawParse(benchmark::State& state)
{
    const std::string path = sample().path().toStdString();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        FCSTools::Header header;
        header.readText(in, false);
        FCSTools::DataSet dataSet;
        dataSet.readData(in, header);
        benchmark::DoNotOptimize(dataSet.data.data);
    }
}
BENCHMARK(RawParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration builds a new loader from the path with GMM loading off, and a failed load ends
// the loop with an error. logicleColumns is reset and recounted every pass, so after the loop it
// holds the last pass's count of dimParams that report isLogicle.
void WholeLoad(benchmark::State& state)
{
    int logicleColumns = 0;
    for (auto _ : state) {
        cyt::CyFcsLoader loader(sample().path());
        loader.setLoadGmm(false);
        if (!loader.load()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loader.data()->data().data);
        logicleColumns = 0;
        for (const cyt::CyDimParam& param : loader.data()->experiment().dimParams())
            logicleColumns += param.isLogicle() ? 1 : 0;
    }
    // The figure measures the Logicle tables only if the markers really are Logicle columns.
    if (logicleColumns != kParameters - 2)
        state.SkipWithError(("the markers were not loaded as Logicle columns: " +
                             std::to_string(logicleColumns) + " of " + std::to_string(kParameters - 2))
                                .c_str());
    // The counter is set even when the run was skipped, so the report still shows how many of the
    // expected 10 columns came out as Logicle.
    state.counters["logicle_columns"] = logicleColumns;
}
BENCHMARK(WholeLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Qt's core application must exist before loaders run. Info-level logging is filtered so loader
// messages do not mix into the benchmark table.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    benchmark::Initialize(&argc, argv);
    // Written once, before anything is timed.
    sample();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
