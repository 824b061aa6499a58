#pragma once

#include "SimulatedPopulations.h"

#include <QStringList>

#include <opencv2/core.hpp>

#include <array>
#include <utility>
#include <vector>

namespace gatrix {

// One stage of a maturation path: centre and spread of every channel, in display units.
struct MarrowStage
{
    double fsc = 1;
    double ssc = 0.3;
    double fscSd = 0.08;
    double sscSd = 0.05;
    std::array<double, kFluorescenceChannels> mean{}; // in channel order from SYTO 41
    std::array<double, kFluorescenceChannels> sd{};
};

// A population of a bone marrow as a path through evenly spaced stages: a cell lies at t in
// [0, 1] between them, t drawn piecewise uniformly; a population of one stage is a cloud.
struct MarrowPopulation
{
    struct Piece
    {
        double from;
        double to;
        double weight;
    };
    std::vector<MarrowStage> stages;
    std::vector<Piece> pieces;
};

// One patient's marrow: the populations with this patient's drift, the blasts' own phenotype,
// the shares, and the plots the operator finds the blasts in.
struct MarrowPatientModel
{
    PatientModel base; // shares, blast share, spill; debris and dead cells as in the demo
    std::array<MarrowPopulation, population::PopulationCount> populations{};
    std::vector<int> aberrantChannels; // where the blasts differ from the earliest precursors
    std::vector<double> aberrantShifts;
    std::array<std::pair<int, int>, 2> blastPlots{}; // (x, y) channels of the two blast plots
};

MarrowPatientModel marrowPatientModel(std::uint64_t seed, int index, const DisplayScales& scales);

// One event of a population: display units on every channel, and its raw values before spill.
void generateMarrowEvent(int population, const MarrowPatientModel& patient, const DisplayScales& scales,
                         cv::RNG& rng, float* display, double* raw);

// The operator's gate tree of a marrow: All Events → intact → singlets → viable → lymphocytes,
// monocytes, granulocytes and CD19+ → mature B, B precursors, LAIP → blast. The scatter and
// viability gates surround the populations' cores; every other gate surrounds the part of its
// plot where its population is denser than the others the operator sees there (references
// weighted by the sample's shares, the blasts by at least the share an operator looks for),
// so that overlapping populations are cut where an operator would cut them. The blast gate is
// drawn in two plots of the leukaemia's aberrant markers, the second showing only what passes
// the first.
std::vector<OperatorGate> drawMarrowGates(const MarrowPatientModel& patient,
                                          const std::vector<cv::Mat>& references);

// The marker names of channels, as the panel labels them.
QStringList markerNames(const std::vector<int>& channels);

} // namespace gatrix
