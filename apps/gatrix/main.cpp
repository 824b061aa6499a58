#include "CliSupport.h"
#include "InfoCommand.h"

#include <QCoreApplication>

#include <functional>
#include <map>

namespace {

const char* const kUsage =
    "usage: gatrix <command> [options] ARGS\n"
    "\n"
    "commands:\n"
    "  info FILE [--json] [--rows N]   describe an FCS file\n"
    "\n"
    "Run 'gatrix <command> --help' for the options of a command.";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gatrix"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h")) {
        gatrix::printOut(QString::fromLatin1(kUsage));
        return arguments.size() < 2 ? gatrix::ExitUsage : gatrix::ExitOk;
    }
    const std::map<QString, std::function<int(const QStringList&)>> commands = {
        {QStringLiteral("info"), gatrix::runInfo},
    };
    const auto command = commands.find(arguments[1]);
    if (command == commands.end()) {
        gatrix::printError(QStringLiteral("gatrix: unknown command \"%1\"").arg(arguments[1]));
        gatrix::printError(QString::fromLatin1(kUsage));
        return gatrix::ExitUsage;
    }
    // Each command parses its own options; it sees "gatrix <command> ..." as its argv.
    QStringList rest = arguments;
    rest.removeAt(1);
    rest[0] = QStringLiteral("gatrix ") + arguments[1];
    return command->second(rest);
}
