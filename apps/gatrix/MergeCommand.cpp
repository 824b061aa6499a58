/*
 * Implements the merge subcommand. It parses the options, loads the run configuration and its
 * sample list, and reads each line file. Each file's one result line is assigned to the sample
 * whose name begins it, and the result file is written only when every sample has exactly one
 * line. The header comes from the configuration's header block, or in autogate mode from the first
 * sample's line file. Problems in the line files are all reported before the exit status is
 * returned, so every bad file shows up in one pass.
 */
#include "MergeCommand.h"

#include "StepSupport.h"

#include "batch/CyBatchProcess.h"
#include "config/CyBatchConfig.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTextStream>

#include <map>
#include <vector>

namespace gatrix {

namespace {

// Filled by parseMerge and used by runMerge: config, out and at least one line file are required,
// while train stays empty when --train is not given.
struct MergeOptions
{
    QString config;
    QString train;
    QStringList lines;
    QString out;
    bool json = false;
};

// On false, status holds the exit status the caller must return; on true, options is complete.
bool parseMerge(const Command& command, const QStringList& arguments, MergeOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Puts the result lines of single-sample steps (gatrix train, test, autogate --line) together into "
        "the result file \"gatrix run\" writes for the configuration: its header block (not in autogate "
        "mode), the column header, then one line per sample in the order of \"gatrix run --list\" (a run "
        "writes them in the order the samples finish). Every sample of the configuration needs exactly "
        "one line, and every line must belong to one of them.\n\n"
        "Exit status: 0 when the result file is written; 1 for wrong usage; 2 when the configuration or a "
        "line file cannot be used, a sample has no line or two, or the result file cannot be written "
        "(nothing is written then)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("LINES"), QStringLiteral("Line files of the samples."),
                                 QStringLiteral("LINES..."));
    // The --config, --train and --json options come from the shared step options, so they are
    // spelled as in the single-sample steps.
    const StepParserOptions step;
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Result file to write."),
                                       QStringLiteral("RESULT.csv"));
    parser.addOptions({step.config, step.train, outOption, step.json});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    // Without a line file, --config or --out there is nothing to merge into, so the command
    // reports wrong usage.
    if (parser.positionalArguments().isEmpty() || !parser.isSet(step.config) || !parser.isSet(outOption)) {
        status = usageError(command);
        return false;
    }
    options.config = parser.value(step.config);
    options.train = parser.value(step.train);
    options.lines = parser.positionalArguments();
    options.out = parser.value(outOption);
    options.json = parser.isSet(step.json);
    return true;
}

// A line file: its result line and, in autogate mode, the column header before it.
struct LineFile
{
    QString path;
    QString header;
    QString line;
};

// Only this prefix tells a column header from a result line; any other non-empty line counts as a
// result line.
bool isColumnHeader(const QString& line)
{
    return line.startsWith(QLatin1String("# experiment"));
}

// Fails with a printed error when the file cannot be opened or does not hold exactly one result
// line. If several header lines occur, the last one is kept.
bool readLineFile(const Command& command, const QString& path, LineFile& file)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printFileError(command, path,
                       QFileInfo::exists(path) ? QStringLiteral("cannot be opened")
                                               : QStringLiteral("cannot open: no such file"));
        return false;
    }
    file.path = path;
    int results = 0;
    // Empty lines are skipped, including the one after a trailing newline, so a file ending in a
    // newline still counts one result line.
    for (const QString& line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (isColumnHeader(line)) {
            file.header = line;
        } else {
            file.line = line;
            ++results;
        }
    }
    // For example, a file with a column header and two result lines gives results == 2 and is
    // rejected.
    if (results != 1) {
        printFileError(
            command, path,
            QStringLiteral("holds %1 result lines; a line file holds one sample's line").arg(results));
        return false;
    }
    return true;
}

int runMerge(const Command& command, const QStringList& arguments)
{
    MergeOptions options;
    if (int status = ExitOk; !parseMerge(command, arguments, options, status))
        return status;
    const std::shared_ptr<cyt::CyBatchConfig> config = readRunConfig(command, options.config, options.train);
    if (!config)
        return ExitInput;
    // The data folder is checked before the samples are listed, so a missing folder is reported as
    // such and not as "no samples found".
    const QString dataPath = config->config().dataPath();
    if (!QFileInfo(dataPath).isDir()) {
        printFileError(
            command, options.config,
            QStringLiteral("dataPath: no such folder: %1").arg(QFileInfo(dataPath).absoluteFilePath()));
        return ExitInput;
    }
    const std::vector<cyt::CyBatchInfo> samples = cyt::CyBatchProcess(config).samples();
    if (samples.empty()) {
        printFileError(
            command, options.config,
            QStringLiteral("no samples found under %1").arg(QFileInfo(dataPath).absoluteFilePath()));
        return ExitInput;
    }

    // Each line starts with its sample's name and the separator; the longest name that fits wins,
    // so that a sample whose path begins another's is not mistaken for it.
    std::vector<QString> names;
    for (const cyt::CyBatchInfo& sample : samples)
        names.push_back(sample.name());
    // bySample[s] points at the file holding sample s's line. The files vector is sized before the
    // loop and never grows, so these pointers stay valid.
    std::vector<const LineFile*> bySample(samples.size(), nullptr);
    std::vector<LineFile> files(static_cast<std::size_t>(options.lines.size()));
    bool failed = false;
    // A failed file does not stop the loop, so every unreadable, unmatched or duplicate file is
    // reported.
    for (qsizetype i = 0; i < options.lines.size(); ++i) {
        LineFile& file = files[static_cast<std::size_t>(i)];
        if (!readLineFile(command, options.lines[i], file)) {
            failed = true;
            continue;
        }
        // names.size() stands for "no sample matched yet".
        std::size_t match = names.size();
        // The name must be followed by ',' or ';'. With samples "A1" and "A10", the line "A10;…"
        // matches only "A10", because after "A1" comes '0', not a separator.
        for (std::size_t s = 0; s < names.size(); ++s)
            if (file.line.startsWith(names[s]) &&
                (file.line.mid(names[s].size(), 1) == QLatin1String(",") ||
                 file.line.mid(names[s].size(), 1) == QLatin1String(";")) &&
                (match == names.size() || names[s].size() > names[match].size()))
                match = s;
        if (match == names.size()) {
            printFileError(command, file.path,
                           QStringLiteral("its line belongs to no sample of %1 (day %2, tube %3): %4")
                               .arg(options.config, config->config().day(), config->config().tube(),
                                    file.line.left(120)));
            failed = true;
        } else if (bySample[match]) {
            printFileError(command, file.path,
                           QStringLiteral("a second line for %1 (the first is in %2)")
                               .arg(samples[match].samplePath(), bySample[match]->path));
            failed = true;
        } else {
            bySample[match] = &file;
        }
    }
    QStringList missing;
    for (std::size_t s = 0; s < samples.size(); ++s)
        if (!bySample[s])
            missing << samples[s].samplePath();
    // The missing samples are listed only when no file failed, because a failed file may hold the
    // missing line. At most five paths are shown.
    if (!missing.isEmpty() && !failed)
        printCommandError(command, QStringLiteral("no line for %1 of the %2 samples of %3: %4")
                                       .arg(missing.size())
                                       .arg(samples.size())
                                       .arg(options.config,
                                            missing.mid(0, 5).join(QStringLiteral(", ")) +
                                                (missing.size() > 5 ? QStringLiteral(", ...") : QString())));
    if (failed || !missing.isEmpty())
        return ExitInput;

    // The whole result is built in memory first, so the output file is not opened unless every
    // check above passed.
    QString text;
    QTextStream out(&text);
    // As a run writes it: the block with the column header, or in autogate mode the column
    // header of the first sample's line.
    if (config->config().mode() == cyt::CyBasicConfig::AutoGate)
        out << (bySample.front()->header.isEmpty() ? cyt::CyErrorSet::header() : bySample.front()->header)
            << "\n";
    else
        cyt::CyBatchProcess::writeHeaderBlock(out, config->config());
    // Lines follow the order of samples, not the order the line files were given in.
    for (const LineFile* file : bySample)
        out << file->line << "\n";
    out.flush();
    QFile result(options.out);
    const QByteArray bytes = text.toUtf8();
    // Opening, a short write or a failed flush all count as "cannot write". Truncate replaces any
    // existing file.
    if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        result.write(bytes) != bytes.size() || !result.flush()) {
        printFileError(command, options.out, QStringLiteral("cannot write"));
        return ExitInput;
    }
    if (options.json)
        printJson(QJsonObject{{"resultFile", options.out},
                              {"samples", static_cast<int>(samples.size())},
                              {"mode", cyt::CyBasicConfig::modeToString(config->config().mode())}});
    else
        printOut(QStringLiteral("%1: %2 samples").arg(options.out).arg(samples.size()));
    return ExitOk;
}

} // namespace

// Registers the subcommand's name, synopsis and summary with runMerge as its entry point.
Command mergeCommand()
{
    return {QStringLiteral("merge"),
            QStringLiteral("--config RUN.json LINES... --out RESULT.csv [--train DIR] [--json]"),
            QStringLiteral("put single-sample result lines together as a run's result file"), runMerge};
}

} // namespace gatrix
