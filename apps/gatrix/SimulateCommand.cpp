#include "SimulateCommand.h"

#include "CliSupport.h"
#include "CohortSimulator.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>

#include <cstdio>
#include <limits>
#include <unistd.h>

namespace gatrix {

namespace {

// Patient names stay three digits wide, so that none is part of another.
constexpr int kMaxPatients = 999;
constexpr int kMinEvents = 100;
constexpr int kMaxEvents = 10000000;

bool readNumber(const QString& text, long long low, long long high, long long& value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

} // namespace

int runSimulate(const QStringList& arguments)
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
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({patientsOption, eventsOption, seedOption, jsonOption});
    if (int status = ExitOk; !parseArguments(parser, arguments, status))
        return status;
    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 1) {
        printError(
            QStringLiteral("usage: gatrix simulate OUTDIR [--patients N] [--events N] [--seed S] [--json]"));
        return ExitUsage;
    }
    long long patients = 0, events = 0, seed = 0;
    if (!readNumber(parser.value(patientsOption), 1, kMaxPatients, patients)) {
        printError(QStringLiteral("--patients needs a number from 1 to %1, not \"%2\"")
                       .arg(kMaxPatients)
                       .arg(parser.value(patientsOption)));
        return ExitUsage;
    }
    if (!readNumber(parser.value(eventsOption), kMinEvents, kMaxEvents, events)) {
        printError(QStringLiteral("--events needs a number from %1 to %2, not \"%3\"")
                       .arg(kMinEvents)
                       .arg(kMaxEvents)
                       .arg(parser.value(eventsOption)));
        return ExitUsage;
    }
    if (!readNumber(parser.value(seedOption), 0, std::numeric_limits<long long>::max(), seed)) {
        printError(
            QStringLiteral("--seed needs a non-negative number, not \"%1\"").arg(parser.value(seedOption)));
        return ExitUsage;
    }

    CohortOptions options;
    options.patients = static_cast<int>(patients);
    options.events = static_cast<int>(events);
    options.seed = static_cast<std::uint64_t>(seed);
    const CohortSimulator simulator(options);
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
    const QString folder = QDir(folders.front()).absolutePath();
    QJsonObject manifest = simulator.write(folder, &error, progress);
    if (manifest.isEmpty()) {
        printError(error);
        return ExitInput;
    }
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    if (parser.isSet(jsonOption)) {
        manifest["folder"] = folder;
        manifest["seconds"] = seconds;
        printJson(manifest);
        return ExitOk;
    }
    printOut(QStringLiteral("wrote %1 patients x %2 events to %3 in %4 s")
                 .arg(options.patients)
                 .arg(options.events)
                 .arg(folder)
                 .arg(seconds, 0, 'f', 2));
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

} // namespace gatrix
