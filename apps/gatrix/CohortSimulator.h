#pragma once

#include <QColor>
#include <QDateTime>
#include <QJsonObject>
#include <QPolygonF>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace gatrix {

// The detectors of the simulated B-cell precursor panel, in file order.
namespace panel {
enum Channel { FscA, FscH, FscW, SscA, Syto41, Cd45, Cd58, Cd20, Aad7, Cd19, Cd10, Cd34, Cd38, ChannelCount };
// Top of every channel's range ($PnR) and of the display scales.
constexpr double kRange = 262144;
// Display units span 0 to this value, linear for scatter, Logicle for fluorescence.
constexpr double kDisplayTop = 4.5;
} // namespace panel

// The true populations of a simulated sample; their names are the gate names that label them.
namespace population {
enum Population : std::uint8_t {
    Debris,
    Dead,
    Doublets,
    Lymphocytes,
    Monocytes,
    Granulocytes,
    MatureB,
    BPrecursors,
    Blast,
    PopulationCount
};
} // namespace population

struct SimulatedChannel
{
    QString name;     // $PnN
    QString marker;   // $PnS; empty for scatter
    QString detector; // fluorochrome or scatter detector, as the instrument names it
    bool fluorescence = false;
    // Reference value r of the channel's Logicle display scale (the instrument's biexponential
    // scale); 0 for linear scatter.
    double biexpScale = 0;
    int voltage = 0;
};

// A gate as the operator drew it, in display units.
struct OperatorGate
{
    QString name;
    int parent = -1; // index into the gate list; -1 for the root, "All Events"
    int x = -1;      // channels; -1 for the root
    int y = -1;
    bool rectangle = false;
    QPolygonF polygon;
    QColor color;
    int count = 0; // events inside, as the acquisition software recorded them
};

struct SimulatedPatient
{
    int index = 0;
    QString name; // P001, P002, ...: no name is part of another, and none holds a lowercase d
    QString day;
    QString tube;
    QDateTime acquired;
    double blastShare = 0;
    // Marrow kind: the markers on which this leukaemia differs from the earliest precursors.
    QStringList aberrantMarkers;
    cv::Mat raw;                       // events in file order as written: spilled, float
    cv::Mat display;                   // the same events compensated, in display units
    std::vector<std::uint8_t> truth;   // population of every event
    std::vector<int> populationCounts; // events per population
    cv::Mat spillover;                 // fluorescence channels; row spills into column (64-bit)
    std::vector<OperatorGate> gates;   // pre-order, the root "All Events" first
};

// What the cohort looks like: well-separated populations (the demo), or a bone marrow whose
// cells mature along continua, with per-patient blast phenotypes and drift.
enum class CohortKind { Demo, Marrow };

struct CohortOptions
{
    CohortKind kind = CohortKind::Demo;
    int patients = 6;
    int events = 100000;
    std::uint64_t seed = 1;
};

// A cohort of simulated B-cell precursor leukaemia follow-up samples with known truth: per
// patient an FCS file, the operator's FACSDiva export, for some patients the same as a Kaluza
// analysis, and the true population of every event. Everything follows from the seed.
class CohortSimulator
{
public:
    explicit CohortSimulator(const CohortOptions& options);

    static const std::vector<SimulatedChannel>& channels();
    static const QStringList& populationNames();
    static QString patientName(int index);
    // Every other patient, starting with the first, also comes as a Kaluza analysis.
    static bool hasKaluzaAnalysis(int index);
    static QString kindName(CohortKind kind);

    const CohortOptions& options() const { return mOptions; }
    SimulatedPatient simulate(int index) const;

    // Writes the cohort into folder and returns its manifest (also written as cohort.json);
    // an empty object and the reason in error when a file cannot be written.
    QJsonObject write(const QString& folder, QString* error,
                      const std::function<void(int done, int total)>& progress = {}) const;

private:
    // Writes one patient's files; its manifest entry, or empty with the reason in error.
    QJsonObject writePatient(int index, const QString& folder, QString* error) const;

    CohortOptions mOptions;
};

} // namespace gatrix
