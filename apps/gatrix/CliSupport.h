#pragma once

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace FCSTools {
struct DataSet;
} // namespace FCSTools

namespace cyt {
class CyExperiment;
class CyFcsData;
} // namespace cyt

namespace gatrix {

// Exit status of a command: 0 success, 1 wrong usage, 2 the input could not be read.
enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitInput = 2 };

// A command of the tool. Its synopsis is written once: "gatrix --help", the command's own
// --help and its usage errors all show it.
struct Command
{
    QString name;     // "info"
    QString synopsis; // the arguments after the name: "FILE [--json] [--rows N] [--processed]"
    QString summary;  // one line for "gatrix --help"
    int (*run)(const Command& command, const QStringList& arguments) = nullptr;

    // "gatrix info FILE [--json] ..."
    QString usage() const { return QStringLiteral("gatrix ") + name + QLatin1Char(' ') + synopsis; }
};

// Raw FCS bytes as text: UTF-8 when they are valid UTF-8, else Latin-1, so nothing is lost.
QString bytesToText(const std::string& bytes);

void printJson(const QJsonObject& object);
void printOut(const QString& text);
void printError(const QString& text);
// "gatrix NAME: text" on standard error.
void printCommandError(const Command& command, const QString& text);
// "gatrix NAME: PATH: what (reason)" on standard error; the reason in brackets only when given.
void printFileError(const Command& command, const QString& path, const QString& what,
                    const QString& reason = QString());

// Parses a command's arguments; false when the command is done already (a usage error was
// printed, or the help text), with the exit status in status.
bool parseArguments(QCommandLineParser& parser, const Command& command, const QStringList& arguments,
                    int& status);
// parseArguments for a command of one file: false as there, or (after the usage line) when not
// exactly one positional argument is given; else the argument in path.
bool parseFileArgument(QCommandLineParser& parser, const Command& command, const QStringList& arguments,
                       int& status, QString& path);
// Prints "usage: gatrix NAME SYNOPSIS" on standard error; returns ExitUsage.
int usageError(const Command& command);

// Reads a whole-number option into value when it is set or has a default; a value that is not
// a whole number within [minimum, maximum] prints one error in one wording
// ("--rows: expected a whole number >= 0, got \"x\"") and returns false. Without a maximum
// (kNoMaximum) the limit is the value type's own and the wording names the minimum only.
constexpr qint64 kNoMaximum = -1;
bool readWholeNumber(const Command& command, const QCommandLineParser& parser,
                     const QCommandLineOption& option, qint64& value, qint64 minimum, qint64 maximum,
                     qint64 limit);
template <typename T>
bool readWholeNumber(const Command& command, const QCommandLineParser& parser,
                     const QCommandLineOption& option, T& value, qint64 minimum, qint64 maximum = kNoMaximum)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(qint64));
    qint64 wide = static_cast<qint64>(value);
    const qint64 limit = maximum == kNoMaximum ? static_cast<qint64>(std::numeric_limits<T>::max()) : maximum;
    if (!readWholeNumber(command, parser, option, wide, minimum, maximum, limit))
        return false;
    value = static_cast<T>(wide);
    return true;
}

// A gating template (FACSDiva ".xml", Kaluza ".analysis") rather than an FCS file.
bool isTemplatePath(const QString& path);
// The template's experiments, one per sample whose FCS data was found; false with the reason
// in error when the file cannot be read as a template.
bool readTemplate(const QString& path, std::vector<cyt::CyExperiment>& experiments, QString& error);

// What the tool sees wrong at path before any parsing, in a few words:
// "cannot open: no such file", "is a folder", "empty file (0 bytes)", "not an FCS file (starts with \"hello
// wo\")", "TEXT segment cut short (file has N bytes, TEXT ends at byte M)", ...; empty when the file looks
// like FCS data.
QString fcsFileProblem(const QString& path);
// Reads the first FCS data set of path (inside a container, or after an FCS 2.0 one, when so);
// the library's reason (its exception's text) when it cannot, else an empty string.
QString readFcsDataSet(const QString& path, FCSTools::DataSet& dataSet);

// Loads experiment number tube of a template, or an FCS file, as a processed sample. Errors
// are printed, naming the file and what was found; the result is an exit status (ExitOk when
// data holds the sample).
int loadSample(const Command& command, const QString& path, int tube, std::shared_ptr<cyt::CyFcsData>& data);
// Prints why the FCS file at path could not be loaded as a sample; returns ExitInput.
int sampleLoadError(const Command& command, const QString& path);

// Label files have one line per event of the FCS file, in file order; rows outside the root
// population (setting rootGate) get this label and name.
constexpr int kOutsideRootLabel = -1;
constexpr const char* kOutsideRoot = "outside root";
// True when each processed event of data knows its file row; else prints why labels per file
// row cannot be written.
bool fileRowsKnown(const Command& command, const cyt::CyFcsData& data);

} // namespace gatrix
