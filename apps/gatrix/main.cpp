#include "AutogateCommand.h"
#include "CliSupport.h"
#include "GateCommand.h"
#include "InfoCommand.h"
#include "RunCommand.h"
#include "SimulateCommand.h"
#include "UmapCommand.h"
#include "WriteCommand.h"

#include "config/CyConfig.h"
#include "config/CyJumpStart.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <functional>
#include <map>

namespace {

const char* const kUsage =
    "usage: gatrix <command> [options] ARGS\n"
    "\n"
    "commands:\n"
    "  info FILE [--json] [--rows N] [--processed]   describe an FCS file, or list a template's experiments\n"
    "  write IN.fcs OUT.fcs [--json]                 write a sample back as FCS 3.0 float data\n"
    "  gate TEMPLATE_OR_FCS [--tube N] [--labels OUT.csv] [--json]\n"
    "                                                load a sample with its gating; print the gate tree\n"
    "  simulate OUTDIR [--patients N] [--events N] [--seed S] [--json]\n"
    "                                                write a simulated cohort with known truth\n"
    "  umap FILE [--tube N] [--train N] [--more N] [--seed S] [--out EMB.csv] [--png PLOT.png] [--json]\n"
    "                                                embed a sample's events in two dimensions\n"
    "  autogate FILE --train DIR [--top-n N] [--clusters K] [--dims a,b,c] [--labels OUT.csv] [--json]\n"
    "                                                gate a sample automatically and score its blasts\n"
    "  run RUN.json [--threads N] [--sequential] [--json]\n"
    "                                                run a batch over a folder of samples\n"
    "\n"
    "options for every command:\n"
    "  --verbose   also show the library's log (progress, warnings, errors)\n"
    "\n"
    "environment:\n"
    "  GATRIX_USER_DATA   folder for settings, profiles and logs instead of the user's data folder\n"
    "\n"
    "Run 'gatrix <command> --help' for the options of a command.";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gatrix"));
    QStringList arguments = QCoreApplication::arguments();
    const bool verbose = arguments.removeAll(QStringLiteral("--verbose")) > 0;
    if (arguments.size() < 2 || arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h")) {
        gatrix::printOut(QString::fromLatin1(kUsage));
        return arguments.size() < 2 ? gatrix::ExitUsage : gatrix::ExitOk;
    }
    const std::map<QString, std::function<int(const QStringList&)>> commands = {
        {QStringLiteral("autogate"), gatrix::runAutogate},
        {QStringLiteral("info"), gatrix::runInfo},
        {QStringLiteral("run"), gatrix::runBatch},
        {QStringLiteral("write"), gatrix::runWrite},
        {QStringLiteral("gate"), gatrix::runGate},
        {QStringLiteral("simulate"), gatrix::runSimulate},
        {QStringLiteral("umap"), gatrix::runUmap},
    };
    const auto command = commands.find(arguments[1]);
    if (command == commands.end()) {
        gatrix::printError(QStringLiteral("gatrix: unknown command \"%1\"").arg(arguments[1]));
        gatrix::printError(QString::fromLatin1(kUsage));
        return gatrix::ExitUsage;
    }
    QStringList rest = arguments;
    // The library's log is for people who ask for it; commands report what went wrong themselves.
    // Warnings that an input file changes what results mean stay visible.
    if (!verbose)
        QLoggingCategory::setFilterRules(
            QStringLiteral("*.info=false\n*.debug=false\n*.warning=false\n*.critical=false\n"
                           "gatrix.input.warning=true"));
    const QByteArray userData = qgetenv("GATRIX_USER_DATA");
    if (!userData.isEmpty())
        cyt::CyJumpStart::inst().setUserDataPath(QString::fromLocal8Bit(userData));
    cyt::CyConfig::instance().init();

    // Each command parses its own options; it sees "gatrix <command> ..." as its argv.
    rest.removeAt(1);
    rest[0] = QStringLiteral("gatrix ") + arguments[1];
    return command->second(rest);
}
