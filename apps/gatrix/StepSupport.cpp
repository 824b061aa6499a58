/*
 * Runs one sample of a batch run as a command of its own. parseSampleStep fills StepOptions from
 * the command line. runSampleStep then reads the run configuration through readRunConfig, applies
 * the training-folder and seed overrides, and checks the mode and, through missingFolder, the
 * folders. It then builds and processes the same batch item "gatrix run" would for that file. The
 * result text goes to the --line file, followed by either one JSON summary or plain lines.
 * Relative paths on the command line are resolved against the working folder.
 */
#include "StepSupport.h"

#include "batch/CyBatchProcess.h"
#include "config/CyBatchConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

namespace gatrix {

namespace {

// Paths of a command line are taken from the working folder, whichever machine runs the step.
QString fromWorkingFolder(const QString& path)
{
    // An empty path stays empty so callers can still treat it as "not given", and an absolute one
    // is unchanged; "models" run from /work becomes /work/models.
    return path.isEmpty() || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

QString fateName(cyt::CyBatchInfo::ModelFate fate)
{
    switch (fate) {
    case cyt::CyBatchInfo::Kept:
        return QStringLiteral("kept");
    case cyt::CyBatchInfo::Removed:
        return QStringLiteral("removed");
    default:
        // NoModel, and any other fate, prints as "none".
        return QStringLiteral("none");
    }
}

// What the result file of a run holds for this sample; in autogate mode its own column header
// first, since each sample's populations name the columns.
QString resultText(const cyt::CyBatchInfo& info, cyt::CyBasicConfig::Mode mode)
{
    QString text;
    QTextStream out(&text);
    // Only autogate output carries the header line; in other modes the text is just what
    // info.write produces.
    if (mode == cyt::CyBasicConfig::AutoGate)
        out << info.header() << "\n";
    info.write(out);
    // QTextStream buffers, so without this flush the returned text could be short or empty.
    out.flush();
    return text;
}

bool writeText(const QString& path, const QString& text)
{
    // Creates the parent folder so a workflow may name a line file in a folder that does not exist
    // yet; if that fails, the open below fails instead.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    // False on a short write or a failed flush as well as on a failed open; the caller reports all
    // of them as "cannot write".
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

std::optional<int> parseSampleStep(const Command& command, QCommandLineParser& parser,
                                   const QStringList& arguments, const StepParserOptions& names,
                                   StepOptions& options)
{
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("SAMPLE"),
        QStringLiteral("Template (.xml, .analysis) or FCS file, as \"gatrix run --list\" prints it."));
    // When parseArguments returns false the command ends with status, which starts as ExitOk and
    // which parseArguments may change (help, usage error).
    if (int status = ExitOk; !parseArguments(parser, command, arguments, status))
        return status;
    // Exactly one SAMPLE and a --config are required; anything else is a usage error.
    if (parser.positionalArguments().size() != 1 || !parser.isSet(names.config))
        return usageError(command);
    options.sample = parser.positionalArguments().front();
    options.config = parser.value(names.config);
    // optionNames lists the options found on the command line, so --train is read only when it was
    // given, which also means this command's parser offers it.
    if (parser.optionNames().contains(names.train.names().constFirst()))
        options.train = parser.value(names.train);
    options.json = parser.isSet(names.json);
    if (parser.isSet(names.line))
        options.line = parser.value(names.line);
    // A --seed that readWholeNumber rejects ends the command with ExitUsage.
    if (!readWholeNumber(command, parser, names.seed, options.seed, 0))
        return int(ExitUsage);
    // No value means parsing succeeded and the caller goes on to run the step.
    return std::nullopt;
}

std::shared_ptr<cyt::CyBatchConfig> readRunConfig(const Command& command, const QString& path,
                                                  const QString& train, qint64 seed)
{
    const std::shared_ptr<cyt::CyBatchConfig> config = cyt::CyBatchConfig::fromJsonFile(path);
    // A missing file and a configuration without a usable batch section end with the same message.
    if (!QFileInfo(path).isFile() || config->config().isEmpty()) {
        printFileError(
            command, path,
            QStringLiteral("is not a readable run configuration with a \"batch\" section and a mode"));
        return nullptr;
    }
    // Every problem is printed against the file before one summary; three problems give three
    // lines and "refusing a run configuration with 3 problem(s)".
    if (const QStringList problems = config->problems(); !problems.isEmpty()) {
        for (const QString& problem : problems)
            printFileError(command, path, problem);
        printCommandError(
            command, QStringLiteral("refusing a run configuration with %1 problem(s)").arg(problems.size()));
        return nullptr;
    }
    // Only a negative seed keeps the configuration's; 0 is a valid override.
    if (seed >= 0)
        config->setSeed(seed);
    if (!train.isEmpty()) {
        // The batch settings are edited on a local copy and set back, since only setConfig changes
        // the configuration.
        cyt::CyBasicConfig batch = config->config();
        batch.setTrainPath(fromWorkingFolder(train));
        config->setConfig(batch);
    }
    return config;
}

QString missingFolder(const cyt::CyBasicConfig& config, bool dataPath, bool trainPath)
{
    const auto missing = [](const char* key, const QString& path) {
        // An unset path is reported as "(none given)", otherwise by its absolute form, e.g.
        // "trainPath: no such folder: /work/models".
        return QFileInfo(path).isDir()
                   ? QString()
                   : QStringLiteral("%1: no such folder: %2")
                         .arg(QLatin1String(key), path.isEmpty() ? QStringLiteral("(none given)")
                                                                 : QFileInfo(path).absoluteFilePath());
    };
    if (dataPath)
        if (QString problem = missing("dataPath", config.dataPath()); !problem.isEmpty())
            return problem;
    const cyt::CyBasicConfig::Mode mode = config.mode();
    // Only Test, AutoGate and CacheUmap have trainPath checked; in other modes, Train among them,
    // a missing models folder is not reported.
    if (trainPath && (mode == cyt::CyBasicConfig::Test || mode == cyt::CyBasicConfig::AutoGate ||
                      mode == cyt::CyBasicConfig::CacheUmap))
        return missing("trainPath", config.trainPath());
    return QString();
}

int runSampleStep(const Command& command, const StepOptions& options, cyt::CyBasicConfig::Mode mode)
{
    const std::shared_ptr<cyt::CyBatchConfig> config =
        readRunConfig(command, options.config, options.train, options.seed);
    if (!config)
        return ExitInput;
    // A configuration for another mode is refused before any sample is read.
    if (config->config().mode() != mode) {
        printFileError(command, options.config,
                       QStringLiteral("mode is \"%1\"; gatrix %2 takes a \"%3\" configuration")
                           .arg(cyt::CyBasicConfig::modeToString(config->config().mode()), command.name,
                                cyt::CyBasicConfig::modeToString(mode)));
        return ExitInput;
    }
    // The sample's own folder need not be the configuration's dataPath: a step gets its file.
    if (const QString missing = missingFolder(config->config(), false); !missing.isEmpty()) {
        printFileError(command, options.config, missing);
        return ExitInput;
    }
    const QString sample = fromWorkingFolder(options.sample);
    // Tells a folder apart from a path that does not exist, so the message names the actual
    // problem.
    if (!QFileInfo(sample).isFile()) {
        printFileError(command, options.sample,
                       QFileInfo::exists(sample) ? QStringLiteral("is a folder")
                                                 : QStringLiteral("cannot open: no such file"));
        return ExitInput;
    }

    cyt::CyBatchInfo item = cyt::CyBatchProcess::sampleItem(config, sample);
    if (!options.out.isEmpty()) {
        // --out replaces the model path of the item, and its folder is created so the step can
        // save the model there.
        item.setModelPath(fromWorkingFolder(options.out));
        QDir().mkpath(QFileInfo(item.modelPath()).absolutePath());
    }
    const cyt::CyBatchInfo result = cyt::CyBatchProcess::process(item);

    const QString text = resultText(result, mode);
    // The line is written before anything is printed and even when the sample errored; a failed
    // write ends the step with ExitInput before any output.
    if (!options.line.isEmpty() && !writeText(options.line, text)) {
        printFileError(command, options.line, QStringLiteral("cannot write"));
        return ExitInput;
    }
    // Info and notes are joined with empty strings dropped; an empty info and notes ["low events"]
    // print as " (low events)".
    QStringList reason{result.info()};
    reason << result.notes();
    reason.removeAll(QString());
    const bool removed = result.modelFate() == cyt::CyBatchInfo::Removed;
    if (options.json) {
        QJsonObject summary{{"sample", sample},
                            {"mode", cyt::CyBasicConfig::modeToString(mode)},
                            {"errored", result.errored()},
                            {"info", result.info()},
                            {"notes", QJsonArray::fromStringList(result.notes())},
                            {"resultLine", text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).constLast()},
                            {"lineFile", options.line.isEmpty() ? QJsonValue() : QJsonValue(options.line)}};
        const cyt::CyErrorSet& errors = result.errorSet();
        // Evaluation counts appear only when the error set holds any.
        if (!errors.isEmpty() && errors.total() > 0)
            summary["evaluation"] = QJsonObject{{"tp", errors.tp()},
                                                {"tn", errors.tn()},
                                                {"fp", errors.fp()},
                                                {"fn", errors.fn()},
                                                {"precision", errors.precision()},
                                                {"recall", errors.recall()},
                                                {"fscore", errors.fScore()}};
        if (mode == cyt::CyBasicConfig::Train) {
            // In train mode the model fields are always present, null when no model was saved.
            const bool saved = result.modelFate() != cyt::CyBatchInfo::NoModel;
            summary["model"] = saved ? QJsonValue(result.modelPath()) : QJsonValue();
            summary["modelName"] = saved ? QJsonValue(result.modelName()) : QJsonValue();
            summary["fate"] = fateName(result.modelFate());
            summary["removed"] = removed;
            summary["hasBlast"] = result.modelHasBlast();
        }
        printJson(summary);
    } else {
        // Prints e.g. "s1.fcs: ok" or "s1.fcs: errored (reason; note)".
        printOut(QStringLiteral("%1: %2%3")
                     .arg(QFileInfo(sample).fileName(),
                          result.errored() ? QStringLiteral("errored") : QStringLiteral("ok"),
                          reason.isEmpty()
                              ? QString()
                              : QStringLiteral(" (") + reason.join(QStringLiteral("; ")) + QLatin1Char(')')));
        if (mode == cyt::CyBasicConfig::Train && result.modelFate() != cyt::CyBatchInfo::NoModel)
            printOut(QStringLiteral("model: %1 (%2 as %3)")
                         .arg(result.modelPath(),
                              removed ? QStringLiteral("for removed/") : QStringLiteral("kept"),
                              result.modelName()));
        printOut(text.trimmed());
    }
    // An errored sample still had its line written and its summary printed; only the exit status
    // and this message mark the failure.
    if (result.errored()) {
        printFileError(command, options.sample,
                       QStringLiteral("errored: ") + reason.join(QStringLiteral("; ")));
        return ExitInput;
    }
    return ExitOk;
}

} // namespace gatrix
