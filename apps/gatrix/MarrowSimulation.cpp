#include "MarrowSimulation.h"

#include "OperatorGating.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace gatrix {

namespace {

using namespace panel;
using namespace population;

// Marks a marker a stage is negative for: it sits at the channel's zero plus a little.
constexpr double kNeg = -1;
// Degrees of freedom of the cells' spread: Student-t tails, heavier than a Gaussian's.
constexpr int kTailDegrees = 5;

std::size_t at(int channel)
{
    return static_cast<std::size_t>(channel - Syto41);
}

double uniform(cv::RNG& rng, double low, double high)
{
    return low + (high - low) * rng.uniform(0.0, 1.0);
}

// A stage from its scatter and its markers (SYTO 41, CD45, CD58, CD20, 7-AAD, CD19, CD10, CD34,
// CD38); every marker spreads by sd, scatter by the usual amounts.
MarrowStage stage(double fsc, double ssc, std::array<double, kFluorescenceChannels> mean, double sd,
                  double sscSd = 0.05)
{
    MarrowStage s;
    s.fsc = fsc;
    s.ssc = ssc;
    s.sscSd = sscSd;
    s.mean = mean;
    s.sd.fill(sd);
    return s;
}

// The maturation paths of a normal marrow on this panel, in display units (about a decade per
// unit on the fluorescence channels).
// clang-format off
std::array<MarrowPopulation, PopulationCount> normalMarrow()
{
    std::array<MarrowPopulation, PopulationCount> p{};
    // T and NK cells
    p[Lymphocytes].stages = {stage(1.00, 0.28, {3.00, 3.35, 2.30, kNeg, kNeg, kNeg, kNeg, kNeg, 2.20}, 0.17)};
    p[Lymphocytes].stages[0].sd[at(Cd38)] = 0.45;
    p[Lymphocytes].pieces = {{0, 1, 1}};
    // promonocytes to monocytes
    p[Monocytes].stages = {stage(1.55, 0.70, {3.10, 2.80, 2.90, kNeg, kNeg, kNeg, kNeg, kNeg, 2.95}, 0.17, 0.09),
                           stage(1.70, 0.90, {3.10, 3.10, 2.90, kNeg, kNeg, kNeg, kNeg, kNeg, 2.60}, 0.17, 0.10)};
    p[Monocytes].pieces = {{0, 0.5, 0.3}, {0.5, 1, 0.7}};
    // CD34+ myeloblasts, promyelocytes, myelocytes, neutrophils: along SSC and CD45
    p[Granulocytes].stages = {
        stage(1.25, 0.45, {3.15, 2.30, 2.60, kNeg, kNeg, kNeg, kNeg, 3.00, 3.30}, 0.18, 0.08),
        stage(1.80, 2.55, {3.10, 2.50, 2.70, kNeg, kNeg, kNeg, kNeg, kNeg, 3.00}, 0.17, 0.30),
        stage(1.80, 2.30, {3.05, 2.65, 2.60, kNeg, kNeg, kNeg, kNeg, kNeg, 2.30}, 0.17, 0.28),
        stage(1.85, 2.10, {3.05, 2.95, 2.50, kNeg, kNeg, kNeg, 2.90, kNeg, 1.60}, 0.17, 0.28)};
    p[Granulocytes].pieces = {{0, 0.04, 0.015}, {0.04, 0.25, 0.025}, {0.25, 0.5, 0.16},
                              {0.5, 0.75, 0.30}, {0.75, 1, 0.50}};
    // B cells from the CD34+ CD10++ CD38++ precursors to CD20++ mature B cells; the truth
    // calls a cell mature from t = 0.8 on, where CD10 has become dim.
    const std::vector<MarrowStage> bLineage = {
        stage(1.00, 0.26, {3.10, 2.45, 2.50, kNeg, kNeg, 2.85, 3.35, 3.00, 3.60}, 0.19),
        stage(0.97, 0.26, {3.05, 2.70, 2.40, kNeg, kNeg, 2.95, 3.20, 1.60, 3.55}, 0.19),
        stage(0.95, 0.25, {3.05, 2.95, 2.35, 2.00, kNeg, 3.00, 2.90, kNeg, 3.40}, 0.19),
        stage(0.95, 0.26, {3.00, 3.15, 2.30, 2.90, kNeg, 3.05, 2.00, kNeg, 3.00}, 0.19),
        stage(0.98, 0.27, {3.00, 3.30, 2.20, 3.35, kNeg, 3.10, kNeg, kNeg, 2.30}, 0.19)};
    p[BPrecursors].stages = bLineage;
    p[MatureB].stages = bLineage;
    p[MatureB].pieces = {{0.8, 0.9, 0.15}, {0.9, 1, 0.85}};
    for (MarrowStage& s : p[MatureB].stages)
        s.sd[at(Cd38)] = 0.30;
    return p;
}
// clang-format on

// The directions B-ALL blasts differ from the earliest normal precursors in.
struct Aberrancy
{
    int channel;
    double direction;
};
const std::array<Aberrancy, 5> kAberrancies = {{{Cd10, 1}, {Cd20, 1}, {Cd38, -1}, {Cd45, -1}, {Cd34, -1}}};

// Blast shares by band, so that every stretch of four patients holds each band once.
double blastShareOf(int index, cv::RNG& rng)
{
    switch (index % 4) {
    case 0:
        return std::pow(10.0, uniform(rng, -2.0, std::log10(0.3)));
    case 1:
        return std::pow(10.0, uniform(rng, -3.0, -2.0));
    case 2:
        return std::pow(10.0, uniform(rng, -4.0, -3.0));
    default:
        return 0;
    }
}

// A cell at t on a path: centre and spread interpolated between its stages, then a
// multivariate Student-t draw (one scale per cell, so that an outlying cell is outlying on
// every channel) with the stage's spread.
void marrowCell(const MarrowPopulation& population, const DisplayScales& scales, cv::RNG& rng, float* display,
                double* raw)
{
    double total = 0;
    for (const MarrowPopulation::Piece& piece : population.pieces)
        total += piece.weight;
    double u = rng.uniform(0.0, total);
    const MarrowPopulation::Piece* chosen = &population.pieces.back();
    for (const MarrowPopulation::Piece& piece : population.pieces) {
        if (u < piece.weight) {
            chosen = &piece;
            break;
        }
        u -= piece.weight;
    }
    const double t = uniform(rng, chosen->from, chosen->to);
    const std::size_t last = population.stages.size() - 1;
    const double position = t * static_cast<double>(last);
    const std::size_t lower = std::min(static_cast<std::size_t>(position), last);
    const std::size_t upper = std::min(lower + 1, last);
    const double f = position - static_cast<double>(lower);
    const MarrowStage& a = population.stages[lower];
    const MarrowStage& b = population.stages[upper];
    const auto mix = [f](double x, double y) { return x + f * (y - x); };

    double chi = 0;
    for (int i = 0; i < kTailDegrees; ++i) {
        const double z = rng.gaussian(1.0);
        chi += z * z;
    }
    const double tail = std::sqrt((kTailDegrees - 2) / std::max(chi, 1e-3));
    const double scatterScale = kRange / kDisplayTop;
    const double area =
        std::clamp((mix(a.fsc, b.fsc) + rng.gaussian(1.0) * tail * mix(a.fscSd, b.fscSd)) * scatterScale,
                   64.0, kRange - 1);
    const double side =
        std::clamp((mix(a.ssc, b.ssc) + rng.gaussian(1.0) * tail * mix(a.sscSd, b.sscSd)) * scatterScale,
                   64.0, kRange - 1);
    const double ratio = std::clamp(0.86 + rng.gaussian(0.02), 0.5, 1.0);
    raw[FscA] = area;
    raw[FscH] = std::min(area * ratio, kRange - 1);
    raw[FscW] = std::min(65536.0 * area / raw[FscH] * (1 + rng.gaussian(0.01)), kRange - 1);
    raw[SscA] = side;
    for (int c = FscA; c <= SscA; ++c)
        display[c] = static_cast<float>(raw[c] / scatterScale);
    for (int c = Syto41; c < ChannelCount; ++c) {
        const double value =
            mix(a.mean[at(c)], b.mean[at(c)]) + rng.gaussian(1.0) * tail * mix(a.sd[at(c)], b.sd[at(c)]);
        const double clamped = std::clamp(value, 0.0, kDisplayTop - 0.05);
        display[c] = static_cast<float>(clamped);
        raw[c] = scales.toRaw(c, clamped);
    }
}

void marrowDoublet(const MarrowPatientModel& patient, const DisplayScales& scales, cv::RNG& rng,
                   float* display, double* raw)
{
    const auto& shares = patient.base.shares;
    std::array<float, ChannelCount> cellDisplay{};
    std::array<double, ChannelCount> first{}, second{};
    marrowCell(patient.populations[static_cast<std::size_t>(pickDoubletCell(shares, Lymphocytes, rng))],
               scales, rng, cellDisplay.data(), first.data());
    marrowCell(patient.populations[static_cast<std::size_t>(pickDoubletCell(shares, Lymphocytes, rng))],
               scales, rng, cellDisplay.data(), second.data());
    combineDoublet(first.data(), second.data(), scales, rng, display, raw);
}

// ---- the operator's gates

constexpr int kGrid = 90;
constexpr double kCell = kDisplayTop / kGrid;
// An operator looks for blasts at about this share even where there are fewer.
constexpr double kBlastAttention = 0.002;
// She outlines a population down to this fraction of its densest part.
constexpr double kOutlineLevel = 0.05;
constexpr double kSmoothing = 1.5; // cells

// Smoothing as a matrix product: S * H * S^T with a banded Gaussian S.
const cv::Mat& smoother()
{
    static const cv::Mat s = [] {
        cv::Mat m = cv::Mat::zeros(kGrid, kGrid, CV_64F);
        for (int i = 0; i < kGrid; ++i)
            for (int j = std::max(0, i - 5); j <= std::min(kGrid - 1, i + 5); ++j)
                m.at<double>(i, j) = std::exp(-0.5 * (i - j) * (i - j) / (kSmoothing * kSmoothing));
        return m;
    }();
    return s;
}

int cellOf(double value)
{
    return std::clamp(static_cast<int>(value / kCell), 0, kGrid - 1);
}

bool insideAll(const std::vector<const OperatorGate*>& chain, const float* event)
{
    for (const OperatorGate* gate : chain)
        if (!gate->polygon.containsPoint(QPointF(event[gate->x], event[gate->y]), Qt::OddEvenFill))
            return false;
    return true;
}

// Density of a population in the plot (x, y) among the events that pass chain, with the mass
// of its weight: rows are y cells, columns x cells.
cv::Mat plotDensity(const cv::Mat& reference, double weight, int x, int y,
                    const std::vector<const OperatorGate*>& chain)
{
    cv::Mat h = cv::Mat::zeros(kGrid, kGrid, CV_64F);
    if (reference.rows == 0 || weight <= 0)
        return h;
    const double each = weight / reference.rows;
    for (int r = 0; r < reference.rows; ++r) {
        const float* event = reference.ptr<float>(r);
        if (insideAll(chain, event))
            h.at<double>(cellOf(event[y]), cellOf(event[x])) += each;
    }
    return smoother() * h * smoother().t();
}

// The connected part (around the densest cell of members) of the plot where members are
// denser than competitors and not fainter than the outline level, as cell centres.
std::vector<QPointF> dominantCells(const cv::Mat& members, const cv::Mat& competitors)
{
    double peak = 0;
    cv::Point top;
    cv::minMaxLoc(members, nullptr, &peak, nullptr, &top);
    std::vector<QPointF> points;
    if (peak <= 0)
        return points;
    cv::Mat taken = cv::Mat::zeros(kGrid, kGrid, CV_8U);
    const auto ok = [&](int r, int c) {
        return members.at<double>(r, c) >= kOutlineLevel * peak &&
               members.at<double>(r, c) > competitors.at<double>(r, c);
    };
    std::vector<cv::Point> stack;
    if (ok(top.y, top.x)) {
        stack.push_back(top);
        taken.at<uchar>(top.y, top.x) = 1;
    }
    while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        points.emplace_back((p.x + 0.5) * kCell, (p.y + 0.5) * kCell);
        const cv::Point steps[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const cv::Point& step : steps) {
            const cv::Point q = p + step;
            if (q.x < 0 || q.y < 0 || q.x >= kGrid || q.y >= kGrid || taken.at<uchar>(q.y, q.x) ||
                !ok(q.y, q.x))
                continue;
            taken.at<uchar>(q.y, q.x) = 1;
            stack.push_back(q);
        }
    }
    return points;
}

struct MarrowGateSpec
{
    const char* name;
    int parent;
    int x;
    int y;
    bool rectangle;
    bool cores; // outline the members' cores, not where they dominate
    std::vector<int> members;
    std::vector<int> competitors;
    QRgb color;
};

} // namespace

MarrowPatientModel marrowPatientModel(std::uint64_t seed, int index, const DisplayScales& scales)
{
    cv::RNG rng = simulationStream(seed, index, SimulationStream::Marrow);
    MarrowPatientModel model;
    // Debris, dead cells and the spill as in the demo, from their own stream.
    model.base = simulatedPatientModel(seed, index, scales);
    model.populations = normalMarrow();

    // A young, regenerating marrow is rich in precursors; the earliest ones vary most.
    const bool regenerating = rng.uniform(0.0, 1.0) < 0.3;
    const double earliest = uniform(rng, 0.08, 0.35);
    model.populations[BPrecursors].pieces = {
        {0, 0.2, earliest}, {0.2, 0.5, 0.5 * (1 - earliest)}, {0.5, 0.8, 0.5 * (1 - earliest)}};

    // The leukaemia: the earliest precursors with 2 or 3 markers shifted by 0.2 to 1 decade.
    std::array<int, kAberrancies.size()> order{0, 1, 2, 3, 4};
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(i)))]);
    const int shifted = rng.uniform(0.0, 1.0) < 0.5 ? 2 : 3;
    MarrowStage blast = model.populations[BPrecursors].stages.front();
    blast.fsc *= uniform(rng, 1.0, 1.15);
    const double spread = uniform(rng, 1.0, 1.4);
    for (double& sd : blast.sd)
        sd *= spread;
    for (int i = 0; i < shifted; ++i) {
        const Aberrancy& aberrancy =
            kAberrancies[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
        const double shift = uniform(rng, 0.2, 1.0);
        double& mean = blast.mean[at(aberrancy.channel)];
        if (mean == kNeg)
            mean = scales.zero(aberrancy.channel) + 0.25;
        mean += aberrancy.direction * shift;
        model.aberrantChannels.push_back(aberrancy.channel);
        model.aberrantShifts.push_back(aberrancy.direction * shift);
    }
    model.populations[Blast].stages = {blast};
    model.populations[Blast].pieces = {{0, 1, 1}};
    // The operator looks at the aberrant markers against each other, then the last of them
    // against a marker the blasts share with the precursors.
    const std::vector<int>& aberrant = model.aberrantChannels;
    model.blastPlots[0] = {aberrant[0], aberrant[1]};
    int other = Cd10;
    for (const int candidate : {Cd10, Cd34, Cd38, Cd45, Cd20})
        if (std::find(aberrant.begin(), aberrant.end(), candidate) == aberrant.end()) {
            other = candidate;
            break;
        }
    model.blastPlots[1] = {aberrant.back(), aberrant.size() > 2 ? aberrant[0] : other};

    // Instrument settings move every population alike, biology each on its own.
    std::array<double, ChannelCount> instrument{};
    for (double& shift : instrument)
        shift = rng.gaussian(0.10);
    const double fscGain = 1 + rng.gaussian(0.04);
    const double sscGain = 1 + rng.gaussian(0.04);
    const double spreadGain = 1 + 0.1 * std::abs(rng.gaussian(1.0));
    for (int p = Lymphocytes; p < PopulationCount; ++p) {
        MarrowPopulation& population = model.populations[static_cast<std::size_t>(p)];
        std::array<double, ChannelCount> biology{};
        for (double& shift : biology)
            shift = rng.gaussian(0.07);
        const double fscShift = rng.gaussian(0.04);
        const double sscShift = rng.gaussian(0.02);
        for (MarrowStage& s : population.stages) {
            s.fsc = s.fsc * fscGain + fscShift;
            s.ssc = s.ssc * sscGain + sscShift;
            for (int c = Syto41; c < ChannelCount; ++c) {
                double& mean = s.mean[at(c)];
                if (mean == kNeg)
                    mean = scales.zero(c) + 0.25;
                mean += instrument[static_cast<std::size_t>(c)] + biology[static_cast<std::size_t>(c)];
                s.sd[at(c)] *= spreadGain;
            }
        }
    }
    // Mature and precursor B cells are one path: the same drift for both.
    model.populations[MatureB].stages = model.populations[BPrecursors].stages;
    for (MarrowStage& s : model.populations[MatureB].stages)
        s.sd[at(Cd38)] = std::max(s.sd[at(Cd38)], 0.30);

    const double blastShare = blastShareOf(index, rng);
    auto& shares = model.base.shares;
    shares[Blast] = blastShare;
    model.base.blastShare = blastShare;
    const std::array<std::pair<double, double>, Blast - Lymphocytes> normal = {
        {{0.12, 0.25}, {0.04, 0.09}, {0.50, 0.68}, {0.01, 0.05}, {0.002, 0.03}}};
    double weights = 0;
    for (int p = Lymphocytes; p < Blast; ++p) {
        const auto& range = normal[static_cast<std::size_t>(p - Lymphocytes)];
        shares[static_cast<std::size_t>(p)] = uniform(rng, range.first, range.second);
        weights += shares[static_cast<std::size_t>(p)];
    }
    if (regenerating) {
        const double rich = uniform(rng, 0.05, 0.15);
        weights += rich - shares[BPrecursors];
        shares[BPrecursors] = rich;
    }
    const double rest = 1 - shares[Debris] - shares[Dead] - shares[Doublets] - blastShare;
    for (int p = Lymphocytes; p < Blast; ++p)
        shares[static_cast<std::size_t>(p)] *= rest / weights;
    return model;
}

void generateMarrowEvent(int population, const MarrowPatientModel& patient, const DisplayScales& scales,
                         cv::RNG& rng, float* display, double* raw)
{
    if (population == Debris || population == Dead)
        generateEvent(population, patient.base, scales, rng, display, raw);
    else if (population == Doublets)
        marrowDoublet(patient, scales, rng, display, raw);
    else
        marrowCell(patient.populations[static_cast<std::size_t>(population)], scales, rng, display, raw);
}

std::vector<OperatorGate> drawMarrowGates(const MarrowPatientModel& patient,
                                          const std::vector<cv::Mat>& references)
{
    const std::vector<int> viable = {Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast};
    const auto& [ax, ay] = patient.blastPlots[0];
    const auto& [bx, by] = patient.blastPlots[1];
    // clang-format off
    const std::vector<MarrowGateSpec> specs = {
        {"All Events", -1, -1, -1, false, true, {}, {}, 0x000000},
        {"intact", 0, FscA, Syto41, false, true,
         {Dead, Doublets, Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast}, {}, 0x808080},
        {"singlets", 1, FscA, FscH, false, true,
         {Dead, Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast}, {}, 0x0000ff},
        {"viable", 2, Aad7, SscA, true, true, viable, {}, 0x00aa00},
        {"lymphocytes", 3, Cd45, SscA, false, false, {Lymphocytes, MatureB}, {Monocytes, Granulocytes, Blast}, 0x00aaff},
        {"monocytes", 3, Cd45, SscA, false, false, {Monocytes},
         {Lymphocytes, Granulocytes, MatureB, BPrecursors, Blast}, 0xff9900},
        {"granulocytes", 3, Cd45, SscA, false, false, {Granulocytes},
         {Lymphocytes, Monocytes, MatureB, BPrecursors, Blast}, 0xcc00cc},
        {"CD19+", 3, Cd19, SscA, false, false, {MatureB, BPrecursors, Blast},
         {Lymphocytes, Monocytes, Granulocytes}, 0x0066cc},
        {"mature B", 7, Cd10, Cd20, false, false, {MatureB}, {BPrecursors, Blast}, 0x3399ff},
        {"B precursors", 7, Cd38, Cd10, false, false, {BPrecursors}, {MatureB, Blast}, 0x55aa7f},
        {"LAIP", 7, ax, ay, false, false, {Blast}, {MatureB, BPrecursors}, 0xff8800},
        {"blast", 10, bx, by, false, false, {Blast}, {MatureB, BPrecursors}, 0xff3200},
    };
    // clang-format on
    std::array<double, PopulationCount> weights = patient.base.shares;
    weights[Blast] = std::max(weights[Blast], kBlastAttention);

    std::vector<OperatorGate> gates;
    for (const MarrowGateSpec& spec : specs) {
        OperatorGate gate = undrawnGate(spec);
        if (spec.parent >= 0) {
            std::vector<QPointF> points;
            const auto cores = [&]() {
                for (const int member : spec.members) {
                    const std::vector<QPointF> core =
                        corePoints(references[static_cast<std::size_t>(member)], spec.x, spec.y);
                    points.insert(points.end(), core.begin(), core.end());
                }
            };
            if (spec.cores) {
                cores();
            } else {
                // The plot shows the events of the parent gates below viable.
                std::vector<const OperatorGate*> chain;
                for (int g = spec.parent; g > 3; g = gates[static_cast<std::size_t>(g)].parent)
                    chain.push_back(&gates[static_cast<std::size_t>(g)]);
                const auto density = [&](const std::vector<int>& list) {
                    cv::Mat sum = cv::Mat::zeros(kGrid, kGrid, CV_64F);
                    for (const int p : list)
                        sum += plotDensity(references[static_cast<std::size_t>(p)],
                                           weights[static_cast<std::size_t>(p)], spec.x, spec.y, chain);
                    return sum;
                };
                points = dominantCells(density(spec.members), density(spec.competitors));
                // Where others outnumber a population everywhere, she still outlines its core.
                if (points.size() < 3)
                    cores();
            }
            gate.polygon = outline(points, spec.rectangle);
        }
        gates.push_back(gate);
    }
    return gates;
}

QStringList markerNames(const std::vector<int>& channels)
{
    QStringList names;
    for (const int channel : channels)
        names << CohortSimulator::channels()[static_cast<std::size_t>(channel)].marker;
    return names;
}

} // namespace gatrix
