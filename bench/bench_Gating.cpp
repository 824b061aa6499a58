// Labelling 1,000,000 events through a tree of 20 gates: 18 polygons of 8 to 30 vertices and
// two boolean gates.
#include "data/CyDimParam.h"
#include "gating/CyBooleanGate.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyLabelCache.h"
#include "gating/CyPolygonGate.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Shape of the shared event matrix, rows by columns.
constexpr int kEvents = 1000000;
constexpr int kDims = 8;

// Names D0 to D7 match the dimension names the polygons use, and each name's index is its column.
std::vector<cyt::CyDimParam> params()
{
    std::vector<cyt::CyDimParam> list;
    for (int d = 0; d < kDims; ++d) {
        cyt::CyDimParam param(QStringLiteral("D%1").arg(d));
        param.setIndex(d);
        param.setMax(262144);
        list.push_back(param);
    }
    return list;
}

// Builds a roughly round polygon of the given vertex count around a random centre, with one random
// radius per vertex, on a random pair of distinct dimensions.
std::shared_ptr<cyt::CyPolygonGate> polygon(std::mt19937& random, uint8_t index, int vertices)
{
    std::uniform_real_distribution<double> centre(60000, 200000);
    std::uniform_real_distribution<double> radius(20000, 90000);
    std::uniform_int_distribution<int> dim(0, kDims - 1);
    auto gate = std::make_shared<cyt::CyPolygonGate>(index);
    gate->setName(QStringLiteral("G%1").arg(index));
    const int x = dim(random);
    // dim % 7 is 0 to 6, so the offset from x is 1 to 7 and y never equals x. For example, x 7
    // with a draw of 6 gives (7 + 1 + 6) % 8 = 6.
    const int y = (x + 1 + dim(random) % (kDims - 1)) % kDims;
    gate->setDimNames(QStringLiteral("D%1").arg(x), QStringLiteral("D%1").arg(y));
    const double cx = centre(random), cy = centre(random);
    QPolygonF points;
    for (int v = 0; v < vertices; ++v) {
        const double angle = 2 * M_PI * v / vertices;
        const double r = radius(random);
        points << QPointF(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    gate->setPoly(points);
    return gate;
}

// Gate tree and events are built once per process by fixture(); the benchmarks only read them.
struct Fixture
{
    std::shared_ptr<cyt::CyPolygonGate> root;
    cv::Mat events;

    Fixture()
    {
        std::mt19937 random(5);
        root = std::make_shared<cyt::CyPolygonGate>(0);
        root->setName(QStringLiteral("All Events"));
        std::vector<std::shared_ptr<cyt::CyAbstractGate>> gates{root};
        std::uniform_int_distribution<int> vertices(8, 30);
        // Indices 1 to 18 are the polygons; 0 is the root, and 19 and 20 are the boolean gates.
        for (uint8_t index = 1; index <= 18; ++index) {
            auto gate = polygon(random, index, vertices(random));
            // A few levels deep: each gate hangs below one of the earlier ones.
            const std::shared_ptr<cyt::CyAbstractGate>& parent = gates[random() % gates.size() / 2];
            parent->addChild(gate);
            gate->setParent(parent);
            gates.push_back(gate);
        }
        for (uint8_t index = 19; index <= 20; ++index) {
            auto gate = std::make_shared<cyt::CyBooleanGate>(index, 200);
            gate->setName(QStringLiteral("B%1").arg(index));
            // The expressions name polygons by the G names set in polygon(); addGates then hands
            // over every gate built so far.
            gate->buildFromExpression(index == 19 ? QStringLiteral("G3 AND NOT G5") : QStringLiteral("G7 OR G12"));
            gate->addGates(gates);
            root->addChild(gate);
            gate->setParent(root);
        }
        root->addDimParam(params());
        events.create(kEvents, kDims, CV_32F);
        std::uniform_real_distribution<float> value(0.0f, 4.5f);
        // Values follow on from the fixed seed 5, so every run labels the same matrix.
        for (int r = 0; r < kEvents; ++r)
            for (int d = 0; d < kDims; ++d)
                events.at<float>(r, d) = value(random);
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

void LabelTree(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        // A new cache each iteration, so every pass labels all events from scratch.
        cyt::CyLabelCache cache(f.root);
        cache.update(f.events);
        benchmark::DoNotOptimize(cache.matrix().data);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(LabelTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void LabelTreeAndGroups(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto manager = cyt::CyGateGroupManager::create(f.root, f.events);
        benchmark::DoNotOptimize(manager.get());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(LabelTreeAndGroups)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));
    benchmark::Initialize(&argc, argv);
    // Builds the fixture before any timing, so its one-time cost is not counted in either
    // benchmark.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
