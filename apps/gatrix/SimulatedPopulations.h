#pragma once

#include "CohortSimulator.h"

#include "data/CyLogicle.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace gatrix {

constexpr int kFluorescenceChannels = panel::ChannelCount - panel::Syto41;

// Independent random streams per patient and purpose, so that a patient does not depend on how
// many patients the cohort has, nor its events on how many reference events are drawn.
enum class SimulationStream { Model, Events, Reference, Order, Marrow };
cv::RNG simulationStream(std::uint64_t seed, int patient, SimulationStream purpose);

// The display scales the library builds for the panel's channels when it loads the templates:
// Logicle with the channel's biexponential scale for fluorescence (scatter stays linear).
class DisplayScales
{
public:
    DisplayScales();
    // Display value of a zero signal.
    double zero(int channel) const;
    double toRaw(int channel, double display) const;
    double toDisplay(int channel, double raw) const;

private:
    std::vector<cyt::CyLogicle> mScales;
};

// One population on the panel, in display units.
struct PopulationModel
{
    struct Spread
    {
        double mean;
        double sd;
    };
    Spread fsc;
    Spread ssc;
    Spread heightRatio;                             // FSC-H / FSC-A
    std::array<double, kFluorescenceChannels> mean; // in channel order from SYTO 41
    std::array<double, kFluorescenceChannels> sd;
    double autofluorescence; // above zero on the channels the population is negative for
    // Some populations are two-sided on one channel (the youngest B precursors are CD34+).
    int modeChannel = -1;
    double modeShare = 0;
    double modeMean = 0;
};

// One patient: every population's phenotype, its share of the events, and the spill of this
// sample's measurement.
struct PatientModel
{
    std::array<PopulationModel, population::PopulationCount> populations{};
    std::array<double, population::PopulationCount> shares{};
    double blastShare = 0;
    cv::Mat spillover; // fluorescence channels, 64-bit; row spills into column
};

PatientModel simulatedPatientModel(std::uint64_t seed, int index, const DisplayScales& scales);

// The shares as whole events (largest remainders), summing to events.
std::vector<int> populationCounts(const std::array<double, population::PopulationCount>& shares, int events);

// One event of a population: display units on every channel, and its raw values before spill.
void generateEvent(int population, const PatientModel& patient, const DisplayScales& scales, cv::RNG& rng,
                   float* display, double* raw);

// One cell's population for a doublet, drawn by share from populations first.. (doublets left out).
int pickDoubletCell(const std::array<double, population::PopulationCount>& shares, int first, cv::RNG& rng);

// Two cells measured as one event, from their raw values before spill: areas and signals add,
// the height is the taller one's, so the pulse grows longer than high.
void combineDoublet(const double* first, const double* second, const DisplayScales& scales, cv::RNG& rng,
                    float* display, double* raw);

} // namespace gatrix
