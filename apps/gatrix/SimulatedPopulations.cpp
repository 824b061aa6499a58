#include "SimulatedPopulations.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace gatrix {

namespace {

using namespace panel;
using namespace population;

// Marks a fluorescence channel on which a population is negative: it then sits at the
// channel's zero plus its autofluorescence.
constexpr double kNeg = -1;

// Centres and spreads of a typical follow-up bone marrow on this panel, in display units.
// Columns: FSC-A, SSC-A and FSC-H/FSC-A as (mean, sd); then means and sds on SYTO 41, CD45,
// CD58, CD20, 7-AAD, CD19, CD10, CD34, CD38; then the autofluorescence.
// clang-format off
const std::array<PopulationModel, PopulationCount>& baseModels()
{
    static const std::array<PopulationModel, PopulationCount> models = {{
        // debris: small, without a nucleus, taking up some of the viability dye
        {{0.30, 0.12}, {0.20, 0.10}, {0.90, 0.08},
         {0.70, 1.00, kNeg, kNeg, 1.50, kNeg, kNeg, kNeg, kNeg},
         {0.30, 0.40, 0.30, 0.30, 0.60, 0.30, 0.30, 0.30, 0.30}, 0.10},
        // dead cells: shrunk, 7-AAD bright, markers dim
        {{0.75, 0.15}, {0.50, 0.15}, {0.86, 0.03},
         {2.80, 2.40, 1.60, kNeg, 3.20, kNeg, kNeg, kNeg, 1.50},
         {0.22, 0.40, 0.40, 0.35, 0.30, 0.35, 0.35, 0.35, 0.40}, 0.30},
        // doublets are made of two cells of the other populations
        {{0, 0}, {0, 0}, {0, 0}, {}, {}, 0},
        // lymphocytes (T and NK cells)
        {{1.00, 0.08}, {0.28, 0.05}, {0.86, 0.02},
         {3.00, 3.35, 2.30, kNeg, kNeg, kNeg, kNeg, kNeg, 2.20},
         {0.15, 0.15, 0.30, 0.16, 0.16, 0.16, 0.16, 0.16, 0.45}, 0.00},
        // monocytes
        {{1.70, 0.12}, {0.85, 0.10}, {0.86, 0.02},
         {3.10, 3.05, 2.90, kNeg, kNeg, kNeg, kNeg, kNeg, 2.70},
         {0.15, 0.15, 0.20, 0.16, 0.16, 0.16, 0.16, 0.16, 0.25}, 0.15},
        // granulocytes: mature neutrophils carry CD10
        {{1.85, 0.14}, {2.10, 0.30}, {0.86, 0.02},
         {3.05, 2.55, 2.50, kNeg, kNeg, kNeg, 2.90, kNeg, 1.60},
         {0.15, 0.15, 0.25, 0.16, 0.16, 0.16, 0.25, 0.16, 0.30}, 0.25},
        // mature B cells
        {{0.98, 0.08}, {0.27, 0.05}, {0.86, 0.02},
         {3.00, 3.30, 2.20, 3.30, kNeg, 3.10, kNeg, kNeg, 2.30},
         {0.15, 0.12, 0.25, 0.20, 0.16, 0.18, 0.16, 0.16, 0.30}, 0.00},
        // normal B precursors (hematogones): CD10+, CD38 bright, CD20 partial, CD34 on the youngest
        {{0.95, 0.09}, {0.25, 0.05}, {0.86, 0.02},
         {3.05, 2.60, 2.30, 1.40, kNeg, 3.00, 2.90, kNeg, 3.60},
         {0.15, 0.25, 0.20, 0.50, 0.16, 0.18, 0.25, 0.16, 0.15}, 0.00, Cd34, 0.35, 3.00},
        // blasts: CD10 bright, CD38 dim, CD58 bright, CD45 dim; each leukaemia decides the rest
        {{1.25, 0.12}, {0.32, 0.06}, {0.86, 0.02},
         {3.20, 1.90, 3.40, kNeg, kNeg, 2.90, 3.70, 3.10, 1.70},
         {0.15, 0.25, 0.20, 0.20, 0.16, 0.18, 0.18, 0.25, 0.22}, 0.00},
    }};
    return models;
}

// Spill of each fluorochrome into the neighbouring detectors.
struct Spill
{
    int from;
    int to;
    double value;
};

const std::vector<Spill>& neighbourSpill()
{
    static const std::vector<Spill> spill = {
        {Syto41, Cd45, 0.14}, {Cd45, Syto41, 0.01}, {Cd45, Cd58, 0.03},  {Cd58, Cd20, 0.20},
        {Cd58, Aad7, 0.03},   {Cd20, Cd58, 0.01},   {Cd20, Aad7, 0.08},  {Cd20, Cd19, 0.03},
        {Aad7, Cd19, 0.09},   {Aad7, Cd34, 0.05},   {Cd19, Aad7, 0.005}, {Cd19, Cd38, 0.04},
        {Cd10, Cd34, 0.12},   {Cd10, Cd38, 0.03},   {Cd34, Cd10, 0.02},  {Cd34, Cd38, 0.16},
        {Cd38, Cd34, 0.05},
    };
    return spill;
}
// clang-format on

// Shares of the normal leukocytes among themselves, as ranges: lymphocytes, monocytes,
// granulocytes, mature B cells, B precursors.
const std::array<std::pair<double, double>, Blast - Lymphocytes> kNormalShares = {
    {{0.18, 0.30}, {0.04, 0.09}, {0.45, 0.62}, {0.02, 0.06}, {0.003, 0.04}}};

// The first patients span the whole range of blast shares; later ones draw at random.
const std::array<double, 6> kBlastLevels = {0.12, 0.0005, 0.025, 0.30, 0.0001, 0.004};
constexpr double kLowestBlastShare = 0.0001;
constexpr double kHighestBlastShare = 0.30;

std::uint64_t splitMix(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

double uniform(cv::RNG& rng, double low, double high)
{
    return low + (high - low) * rng.uniform(0.0, 1.0);
}

double& fluorescence(std::array<double, kFluorescenceChannels>& values, int channel)
{
    return values[static_cast<std::size_t>(channel - Syto41)];
}

// One cell: display units on every channel, and its unspilled raw values.
void generateCell(const PopulationModel& model, const DisplayScales& scales, cv::RNG& rng, float* display,
                  double* raw)
{
    const double scatterScale = kRange / kDisplayTop;
    const double area =
        std::clamp((model.fsc.mean + rng.gaussian(model.fsc.sd)) * scatterScale, 64.0, kRange - 1);
    const double side =
        std::clamp((model.ssc.mean + rng.gaussian(model.ssc.sd)) * scatterScale, 64.0, kRange - 1);
    const double ratio = std::clamp(model.heightRatio.mean + rng.gaussian(model.heightRatio.sd), 0.5, 1.0);
    raw[FscA] = area;
    raw[FscH] = std::min(area * ratio, kRange - 1);
    // The instrument's width: area over height, scaled to its 16-bit pulse window.
    raw[FscW] = std::min(65536.0 * area / raw[FscH] * (1 + rng.gaussian(0.01)), kRange - 1);
    raw[SscA] = side;
    for (int c = FscA; c <= SscA; ++c)
        display[c] = static_cast<float>(raw[c] / scatterScale);
    for (int f = 0; f < kFluorescenceChannels; ++f) {
        double mean = model.mean[static_cast<std::size_t>(f)];
        if (Syto41 + f == model.modeChannel && rng.uniform(0.0, 1.0) < model.modeShare)
            mean = model.modeMean;
        const double value = mean + rng.gaussian(model.sd[static_cast<std::size_t>(f)]);
        display[Syto41 + f] = static_cast<float>(value);
        raw[Syto41 + f] = scales.toRaw(Syto41 + f, value);
    }
}

// Two cells stuck together: their areas and signals add, the pulse grows longer than high.
void generateDoublet(const PatientModel& patient, const DisplayScales& scales, cv::RNG& rng, float* display,
                     double* raw)
{
    std::array<float, ChannelCount> cellDisplay{};
    std::array<double, ChannelCount> first{}, second{};
    generateCell(patient.populations[static_cast<std::size_t>(pickDoubletCell(patient.shares, Dead, rng))],
                 scales, rng, cellDisplay.data(), first.data());
    generateCell(patient.populations[static_cast<std::size_t>(pickDoubletCell(patient.shares, Dead, rng))],
                 scales, rng, cellDisplay.data(), second.data());
    combineDoublet(first.data(), second.data(), scales, rng, display, raw);
}

} // namespace

int pickDoubletCell(const std::array<double, PopulationCount>& shares, int first, cv::RNG& rng)
{
    double cellShares = 0;
    for (int p = first; p < PopulationCount; ++p)
        if (p != Doublets)
            cellShares += shares[static_cast<std::size_t>(p)];
    double u = rng.uniform(0.0, cellShares);
    for (int p = first; p < PopulationCount; ++p) {
        if (p == Doublets)
            continue;
        u -= shares[static_cast<std::size_t>(p)];
        if (u <= 0)
            return p;
    }
    return Granulocytes;
}

void combineDoublet(const double* first, const double* second, const DisplayScales& scales, cv::RNG& rng,
                    float* display, double* raw)
{
    raw[FscA] = std::min(first[FscA] + second[FscA], kRange - 1);
    raw[SscA] = std::min(first[SscA] + second[SscA], kRange - 1);
    raw[FscH] = std::min(std::max(first[FscH], second[FscH]) * uniform(rng, 1.0, 1.15), kRange - 1);
    raw[FscW] = std::min(65536.0 * raw[FscA] / raw[FscH], kRange - 1);
    for (int c = FscA; c <= SscA; ++c)
        display[c] = static_cast<float>(raw[c] * kDisplayTop / kRange);
    for (int c = Syto41; c < ChannelCount; ++c) {
        raw[c] = first[c] + second[c];
        display[c] = static_cast<float>(scales.toDisplay(c, raw[c]));
    }
}

cv::RNG simulationStream(std::uint64_t seed, int patient, SimulationStream purpose)
{
    std::uint64_t state = splitMix(seed);
    state = splitMix(state ^ static_cast<std::uint64_t>(patient + 1));
    state = splitMix(state ^ ((static_cast<std::uint64_t>(purpose) + 1) << 32));
    return cv::RNG(state == 0 ? 1 : state);
}

DisplayScales::DisplayScales()
{
    for (const SimulatedChannel& channel : CohortSimulator::channels()) {
        mScales.emplace_back(channel.fluorescence ? channel.biexpScale : 100, kDisplayTop, kRange);
        mScales.back().createLogicle();
    }
}

double DisplayScales::zero(int channel) const
{
    return mScales[static_cast<std::size_t>(channel)].transform()->zero() * kDisplayTop;
}

double DisplayScales::toRaw(int channel, double display) const
{
    return mScales[static_cast<std::size_t>(channel)].transform()->inverse(display / kDisplayTop);
}

double DisplayScales::toDisplay(int channel, double raw) const
{
    return mScales[static_cast<std::size_t>(channel)].transform()->scale(raw) * kDisplayTop;
}

PatientModel simulatedPatientModel(std::uint64_t seed, int index, const DisplayScales& scales)
{
    cv::RNG rng = simulationStream(seed, index, SimulationStream::Model);
    PatientModel model;
    model.populations = baseModels();

    // Each leukaemia has its own phenotype around the common blast aberrancies.
    PopulationModel& blast = model.populations[Blast];
    fluorescence(blast.mean, Cd34) = rng.uniform(0.0, 1.0) < 0.7 ? uniform(rng, 2.8, 3.4) : kNeg;
    if (rng.uniform(0.0, 1.0) < 0.35) {
        fluorescence(blast.mean, Cd20) = uniform(rng, 1.6, 2.2);
        fluorescence(blast.sd, Cd20) = 0.45;
    }
    fluorescence(blast.mean, Cd45) =
        rng.uniform(0.0, 1.0) < 0.5 ? uniform(rng, 1.7, 2.1) : uniform(rng, 1.2, 1.5);
    fluorescence(blast.mean, Cd38) = uniform(rng, 1.5, 1.9);
    fluorescence(blast.mean, Cd10) = uniform(rng, 3.4, 3.8);
    fluorescence(blast.mean, Cd58) = uniform(rng, 3.2, 3.6);

    // Instrument settings move every population alike; biology moves each on its own.
    std::array<double, ChannelCount> instrument{};
    for (double& shift : instrument)
        shift = rng.gaussian(0.06);
    const double fscGain = 1 + rng.gaussian(0.03);
    const double sscGain = 1 + rng.gaussian(0.03);
    for (PopulationModel& population : model.populations) {
        population.fsc.mean = population.fsc.mean * fscGain + rng.gaussian(0.04);
        population.ssc.mean = population.ssc.mean * sscGain + rng.gaussian(0.02);
        for (int c = Syto41; c < ChannelCount; ++c) {
            double& mean = fluorescence(population.mean, c);
            if (mean == kNeg)
                mean = scales.zero(c) + 0.25 + population.autofluorescence;
            mean += instrument[static_cast<std::size_t>(c)] + rng.gaussian(0.06);
        }
    }

    const double level =
        index < static_cast<int>(kBlastLevels.size())
            ? kBlastLevels[static_cast<std::size_t>(index)]
            : std::pow(10.0, uniform(rng, std::log10(kLowestBlastShare), std::log10(kHighestBlastShare)));
    model.blastShare = std::clamp(level * uniform(rng, 0.85, 1.15), kLowestBlastShare, kHighestBlastShare);

    model.shares[Debris] = uniform(rng, 0.03, 0.08);
    model.shares[Dead] = uniform(rng, 0.02, 0.07);
    model.shares[Doublets] = uniform(rng, 0.02, 0.04);
    model.shares[Blast] = model.blastShare;
    double weights = 0;
    for (int p = Lymphocytes; p < Blast; ++p) {
        const auto& range = kNormalShares[static_cast<std::size_t>(p - Lymphocytes)];
        model.shares[static_cast<std::size_t>(p)] = uniform(rng, range.first, range.second);
        weights += model.shares[static_cast<std::size_t>(p)];
    }
    const double rest =
        1 - model.shares[Debris] - model.shares[Dead] - model.shares[Doublets] - model.blastShare;
    for (int p = Lymphocytes; p < Blast; ++p)
        model.shares[static_cast<std::size_t>(p)] *= rest / weights;

    // The same instrument every day, its spill measured anew for every sample.
    model.spillover = cv::Mat::eye(kFluorescenceChannels, kFluorescenceChannels, CV_64F);
    for (const Spill& spill : neighbourSpill())
        model.spillover.at<double>(spill.from - Syto41, spill.to - Syto41) =
            spill.value * (1 + rng.gaussian(0.03));
    return model;
}

std::vector<int> populationCounts(const std::array<double, PopulationCount>& shares, int events)
{
    std::vector<int> counts(PopulationCount);
    std::vector<std::pair<double, int>> remainders;
    int total = 0;
    for (int p = 0; p < PopulationCount; ++p) {
        const double exact = shares[static_cast<std::size_t>(p)] * events;
        counts[static_cast<std::size_t>(p)] = static_cast<int>(std::floor(exact));
        total += counts[static_cast<std::size_t>(p)];
        remainders.emplace_back(exact - std::floor(exact), p);
    }
    std::sort(remainders.begin(), remainders.end(), std::greater<>());
    for (std::size_t i = 0; total < events; ++i, ++total)
        ++counts[static_cast<std::size_t>(remainders[i % remainders.size()].second)];
    return counts;
}

void generateEvent(int population, const PatientModel& patient, const DisplayScales& scales, cv::RNG& rng,
                   float* display, double* raw)
{
    if (population == Doublets)
        generateDoublet(patient, scales, rng, display, raw);
    else
        generateCell(patient.populations[static_cast<std::size_t>(population)], scales, rng, display, raw);
}

} // namespace gatrix
