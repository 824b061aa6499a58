#include "AutogateCommand.h"
#include "CliSupport.h"
#include "GateCommand.h"
#include "InfoCommand.h"
#include "MergeCommand.h"
#include "ReportCommand.h"
#include "RunCommand.h"
#include "SimulateCommand.h"
#include "TestCommand.h"
#include "TrainCommand.h"
#include "UmapCommand.h"
#include "WriteCommand.h"

#include "config/CyConfig.h"
#include "config/CyJumpStart.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The commands in the order "gatrix --help" lists them.
std::vector<gatrix::Command> allCommands()
{
    return {gatrix::infoCommand(),     gatrix::writeCommand(), gatrix::gateCommand(),
            gatrix::simulateCommand(), gatrix::umapCommand(),  gatrix::autogateCommand(),
            gatrix::runCommand(),      gatrix::trainCommand(), gatrix::testCommand(),
            gatrix::mergeCommand(),    gatrix::reportCommand()};
}

QString usage(const std::vector<gatrix::Command>& commands)
{
    // Summaries line up in one column; a longer synopsis puts its summary on the next line.
    constexpr int kSummaryColumn = 50;
    QString text =
        QStringLiteral("usage: gatrix <command> [options] ARGS\n       gatrix --version\n\ncommands:\n");
    for (const gatrix::Command& command : commands) {
        const QString synopsis = QStringLiteral("  ") + command.name + QLatin1Char(' ') + command.synopsis;
        if (synopsis.size() < kSummaryColumn - 1)
            text += synopsis.leftJustified(kSummaryColumn) + command.summary + QLatin1Char('\n');
        else
            text += synopsis + QLatin1Char('\n') + QString(kSummaryColumn, QLatin1Char(' ')) +
                    command.summary + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "options for every command:\n"
        "  --verbose   also show the library's log (progress, warnings, errors)\n"
        "\n"
        "environment:\n"
        "  GATRIX_USER_DATA   folder for settings, profiles and logs instead of the user's data folder\n"
        "\n"
        "Run 'gatrix <command> --help' for the options of a command.");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Reports and pictures paint text, which needs a GUI application; without a display the
    // offscreen platform serves.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The GUI application wants a private runtime folder and warns on standard error without one.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gatrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GATRIX_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    const bool verbose = arguments.removeAll(QStringLiteral("--verbose")) > 0;
    const std::vector<gatrix::Command> commands = allCommands();
    if (arguments.size() < 2 || arguments[1] == QLatin1String("--help") ||
        arguments[1] == QLatin1String("-h")) {
        gatrix::printOut(usage(commands));
        return arguments.size() < 2 ? gatrix::ExitUsage : gatrix::ExitOk;
    }
    if (arguments[1] == QLatin1String("--version")) {
        gatrix::printOut(QStringLiteral("gatrix ") + QCoreApplication::applicationVersion());
        return gatrix::ExitOk;
    }
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const gatrix::Command& c) { return c.name == arguments[1]; });
    if (command == commands.end()) {
        gatrix::printError(QStringLiteral("gatrix: unknown command \"%1\"").arg(arguments[1]));
        gatrix::printError(usage(commands));
        return gatrix::ExitUsage;
    }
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
    QStringList rest = arguments;
    rest.removeAt(1);
    rest[0] = QStringLiteral("gatrix ") + command->name;
    return command->run(*command, rest);
}
