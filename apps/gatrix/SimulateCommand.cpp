/*
 * Implements the simulate subcommand: it parses the output folder, patient count, events per
 * patient, seed and kind into CohortOptions, then lets CohortSimulator write the cohort. The
 * manifest the simulator returns is printed either as JSON, with the folder and seconds added, or
 * as a summary line and one line per patient. Progress goes to standard error only on a terminal.
 */
#include "SimulateCommand.h"

#include "CliSupport.h"
#include "CohortSimulator.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>

#include <cstdio>
#include <unistd.h>

namespace gatrix {

namespace {

// Patient names stay three digits wide, so that none is part of another.
constexpr int kMaxPatients = 999;
// Allowed range of events per patient, checked when the options are read.
constexpr int kMinEvents = 100;
constexpr int kMaxEvents = 10000000;

// The folder and the CohortOptions handed to the simulator, plus the output form.
struct SimulateOptions
{
    QString folder;
    CohortOptions cohort;
    bool json = false;
};

// Same contract as the other parsers: on false, status holds the exit code. The option defaults
// are given as strings, so an option left out passes the same range checks.
bool parseSimulate(const Command& command, const QStringList& arguments, SimulateOptions& options,
                   int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a simulated cohort with known truth: per patient an FCS file, the operator's FACSDiva\n"
        "export and truth.csv (diva/PATIENT/), for every other patient a Kaluza analysis\n"
        "(kaluza/PATIENT/), and cohort.json describing all of it."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUTDIR"),
                                 QStringLiteral("Folder to write the cohort into."));
    const QCommandLineOption patientsOption(QStringLiteral("patients"),
                                            QStringLiteral("Number of patients (6)."), QStringLiteral("N"),
                                            QStringLiteral("6"));
    const QCommandLineOption eventsOption(QStringLiteral("events"),
                                          QStringLiteral("Events per patient (100000)."), QStringLiteral("N"),
                                          QStringLiteral("100000"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed (1)."),
                                        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption kindOption(
        QStringLiteral("kind"),
        QStringLiteral("demo: well-separated populations (the default); marrow: maturation continua, "
                       "per-patient blast phenotypes and drift, heavy tails, blasts in four bands "
                       "(>= 1 %, 0.1-1 %, < 0.1 %, none) and gates drawn where populations dominate."),
        QStringLiteral("KIND"), QStringLiteral("demo"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({patientsOption, eventsOption, seedOption, kindOption, jsonOption});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 1) {
        status = usageError(command);
        return false;
    }
    // Made absolute so that the printed lines and the JSON name the folder whatever the working
    // directory is.
    options.folder = QDir(folders.front()).absolutePath();
    options.json = parser.isSet(jsonOption);
    // Read as a signed 64-bit value with 0 as the lowest allowed, so a negative seed is refused
    // before the cast to unsigned.
    qint64 seed = 0;
    if (!readWholeNumber(command, parser, patientsOption, options.cohort.patients, 1, kMaxPatients) ||
        !readWholeNumber(command, parser, eventsOption, options.cohort.events, kMinEvents, kMaxEvents) ||
        !readWholeNumber(command, parser, seedOption, seed, 0)) {
        status = ExitUsage;
        return false;
    }
    options.cohort.seed = static_cast<std::uint64_t>(seed);
    // "demo" leaves cohort.kind as CohortOptions set it. Any name other than the two kinds is a
    // usage error.
    const QString kind = parser.value(kindOption);
    if (kind == CohortSimulator::kindName(CohortKind::Marrow)) {
        options.cohort.kind = CohortKind::Marrow;
    } else if (kind != CohortSimulator::kindName(CohortKind::Demo)) {
        printCommandError(command, QStringLiteral("--kind: expected demo or marrow, got \"%1\"").arg(kind));
        status = ExitUsage;
        return false;
    }
    return true;
}

int runSimulate(const Command& command, const QStringList& arguments)
{
    SimulateOptions options;
    if (int status = ExitOk; !parseSimulate(command, arguments, options, status))
        return status;
    const CohortSimulator simulator(options.cohort);
    // Redrawn in place only on a terminal, with a newline once done reaches total.
    const bool showProgress = isatty(fileno(stderr)) != 0;
    const auto progress = [showProgress](int done, int total) {
        if (!showProgress)
            return;
        std::fprintf(stderr, "\rsimulated %d of %d patients", done, total);
        if (done == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    QElapsedTimer timer;
    timer.start();
    QString error;
    const QString& folder = options.folder;
    // An empty manifest means the write failed, and error then holds the message printed below.
    QJsonObject manifest = simulator.write(folder, &error, progress);
    if (manifest.isEmpty()) {
        printCommandError(command, error);
        return ExitInput;
    }
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    if (options.json) {
        manifest["folder"] = folder;
        manifest["seconds"] = seconds;
        printJson(manifest);
        return ExitOk;
    }
    printOut(QStringLiteral("wrote %1 patients x %2 events to %3 in %4 s")
                 .arg(options.cohort.patients)
                 .arg(options.cohort.events)
                 .arg(folder)
                 .arg(seconds, 0, 'f', 2));
    // One line per patient: name, blast share as a percentage, the FACSDiva export and the Kaluza
    // analysis when the manifest gives it as a string.
    for (const QJsonValue& value : manifest["patients"].toArray()) {
        const QJsonObject patient = value.toObject();
        printOut(QStringLiteral("  %1  blasts %2 %  %3%4")
                     .arg(patient["name"].toString())
                     .arg(patient["blastShare"].toDouble() * 100, 7, 'f', 3)
                     .arg(patient["diva"].toString())
                     .arg(patient["kaluza"].isString() ? QStringLiteral("  ") + patient["kaluza"].toString()
                                                       : QString()));
    }
    return ExitOk;
}

} // namespace

// Bundles the command's name, synopsis, one-line summary and runSimulate as its entry point.
Command simulateCommand()
{
    return {QStringLiteral("simulate"),
            QStringLiteral("OUTDIR [--patients N] [--events N] [--seed S] [--kind demo|marrow] [--json]"),
            QStringLiteral("write a simulated cohort with known truth"), runSimulate};
}

} // namespace gatrix
