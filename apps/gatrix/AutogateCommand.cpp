/*
 * Implements the autogate command. parseAutogate must run first, and its step flag picks one of
 * two paths through runAutogate. With --config, the sample goes to runSampleStep as one step of a
 * run configuration. Otherwise the sample is loaded with loadSample and a CyAutoGate is fitted
 * against the training folder. The command then reports per-population counts and shares, the
 * blast share as MRD and, when operator gating exists, a CyErrorSet comparison, optionally writing
 * per-row labels through writeLabels. Results print as one JSON object with --json, else as
 * aligned text lines.
 */
#include "AutogateCommand.h"

#include "CliSupport.h"
#include "StepSupport.h"

#include "config/CyBasicConfig.h"
#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "gating/CyEventGroupManager.h"
#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

namespace gatrix {

namespace {

// Parsed command line. In the direct path, path, train and the numeric fields drive CyAutoGate and
// loadSample. When step is set only stepOptions is filled and every other field keeps its default.
struct AutogateOptions
{
    // The positional FILE, a template or an FCS file, handed to loadSample together with tube.
    QString path;
    // Training folder; parseAutogate requires --train in the direct path only.
    QString train;
    // Stays 0 only until parseAutogate copies the configured topN here, which --top-n (at least 1)
    // then overrides.
    int topN = 0;
    // Taken from the configured numInitialClusters, then --clusters (at least 1) when given.
    int clusters = 0;
    QStringList dims; // empty: the dimensions of the models
    // Index of the template's experiment; loadSample rejects anything but 0 for a plain FCS file
    // and a value past the last experiment.
    int tube = 0;
    QString labels; // empty: no labels file
    // Configured adaptShares, overridden by --adapt-shares (at least 0).
    int adaptShares = 0;
    // Configured adaptComponents, overridden by --adapt-components (at least 0).
    int adaptComponents = 0;
    // Kept unless --seed is given; runAutogate casts it to an unsigned 64-bit value for
    // CyAutoGate.
    qint64 seed = cyt::CyBasicConfig::defaultSeed;
    bool json = false;
    // With a run configuration the sample is one step of that run.
    bool step = false;
    // Filled only with --config: sample, config, train, line, json and seed, all forwarded to
    // runSampleStep.
    StepOptions stepOptions;
};

// True when the command should run. On false, status already holds the exit code: ExitOk after
// --help, ExitUsage after a printed error. With --config, options that the run configuration
// supplies are refused. Without it, --line is refused and exactly one FILE plus --train are
// required.
bool parseAutogate(const Command& command, const QStringList& arguments, AutogateOptions& options,
                   int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gates a sample automatically against a folder of training models and scores the blast population "
        "against the operator's gating when the sample has one. Counts, shares and the MRD cover the events "
        "of the root population (setting rootGate); --labels covers every event of the file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Template (.xml, .analysis) or FCS file."));
    const QCommandLineOption trainOption(QStringLiteral("train"),
                                         QStringLiteral("Folder of training models."), QStringLiteral("DIR"));
    const QCommandLineOption topOption(
        QStringLiteral("top-n"), QStringLiteral("Closest training samples merged."), QStringLiteral("N"));
    const QCommandLineOption clusterOption(QStringLiteral("clusters"),
                                           QStringLiteral("Components of the mixture fitted to the sample."),
                                           QStringLiteral("K"));
    const QCommandLineOption dimsOption(QStringLiteral("dims"),
                                        QStringLiteral("Dimensions to gate on, comma separated."),
                                        QStringLiteral("a,b,c"));
    const QCommandLineOption tubeOption(QStringLiteral("tube"),
                                        QStringLiteral("Experiment of a template (0-based)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption labelsOption(
        QStringLiteral("labels"),
        QStringLiteral("Write a header line, then one line per event of the file in file order: the row, the "
                       "label and its population (-1, \"outside root\" outside the root population)."),
        QStringLiteral("OUT.csv"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Random seed; the same seed repeats the gating (default %1).")
            .arg(cyt::CyBasicConfig::defaultSeed),
        QStringLiteral("S"));
    const QCommandLineOption adaptOption(
        QStringLiteral("adapt-shares"),
        QStringLiteral("Steps of re-estimating the populations' shares on the sample (setting adaptShares; "
                       "0: the merged training shares)."),
        QStringLiteral("N"));
    const QCommandLineOption adaptComponentsOption(
        QStringLiteral("adapt-components"),
        QStringLiteral("Steps of fitting every component of the merged model to the sample, "
                       "drawn towards the merged model (setting adaptComponents; 0: the merged model)."),
        QStringLiteral("N"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    // Supplies the --line option shared with step-running commands; it is registered below with
    // the others.
    const StepParserOptions step;
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Gate the sample as one step of an \"autogate\" run configuration: its topN, "
                       "numInitialClusters, dimensions, day and tube, trainPath (unless --train) and seed "
                       "(unless --seed); with --line, the result line \"gatrix run\" writes for it."),
        QStringLiteral("RUN.json"));
    // Every option must be registered before parsing, because QCommandLineParser::parse fails on
    // an unknown option.
    parser.addOptions({trainOption, topOption, clusterOption, dimsOption, tubeOption, labelsOption,
                       seedOption, adaptOption, adaptComponentsOption, jsonOption, configOption, step.line});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    const QStringList files = parser.positionalArguments();
    if (parser.isSet(configOption)) {
        // Each of these overlaps a field of the run configuration. Giving one with --config prints
        // an error naming the option's first name, e.g. "--top-n: the run configuration gives it",
        // and stops with ExitUsage.
        for (const QCommandLineOption* option :
             {&topOption, &clusterOption, &dimsOption, &tubeOption, &labelsOption})
            if (parser.isSet(*option)) {
                printCommandError(command,
                                  QStringLiteral("--%1: the run configuration gives it; not with --config")
                                      .arg(option->names().constFirst()));
                status = ExitUsage;
                return false;
            }
        if (files.size() != 1) {
            status = usageError(command);
            return false;
        }
        options.step = true;
        options.stepOptions.sample = files.front();
        options.stepOptions.config = parser.value(configOption);
        // Empty when --train is absent, which leaves the configuration's trainPath in force.
        options.stepOptions.train = parser.value(trainOption);
        options.stepOptions.line = parser.value(step.line);
        options.stepOptions.json = parser.isSet(jsonOption);
        // The step seed changes only when --seed is given: readWholeNumber leaves the value
        // untouched for an unset option without a default.
        if (!readWholeNumber(command, parser, seedOption, options.stepOptions.seed, 0)) {
            status = ExitUsage;
            return false;
        }
        return true;
    }
    if (parser.isSet(step.line)) {
        printCommandError(command,
                          QStringLiteral("--line: a result line needs a run configuration (--config)"));
        status = ExitUsage;
        return false;
    }
    // The direct path needs both the sample and the training folder; either missing prints only
    // the usage line.
    if (files.size() != 1 || !parser.isSet(trainOption)) {
        status = usageError(command);
        return false;
    }
    options.path = files.front();
    options.train = parser.value(trainOption);
    // Settings are copied first and options parsed afterwards, so any option given overrides its
    // setting while an absent one leaves it.
    options.topN = cyt::CyConfig::data().topN;
    options.clusters = cyt::CyConfig::data().numInitialClusters;
    options.adaptShares = cyt::CyConfig::data().adaptShares;
    options.adaptComponents = cyt::CyConfig::data().adaptComponents;
    if (parser.isSet(dimsOption))
        options.dims = parser.value(dimsOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.labels = parser.value(labelsOption);
    options.json = parser.isSet(jsonOption);
    // --top-n and --clusters must be at least 1 and the rest at least 0. The upper limit is the
    // field type's maximum: int for most, qint64 for the seed. --tube has the default "0", so it
    // is read even when not given.
    if (!readWholeNumber(command, parser, topOption, options.topN, 1) ||
        !readWholeNumber(command, parser, clusterOption, options.clusters, 1) ||
        !readWholeNumber(command, parser, tubeOption, options.tube, 0) ||
        !readWholeNumber(command, parser, seedOption, options.seed, 0) ||
        !readWholeNumber(command, parser, adaptOption, options.adaptShares, 0) ||
        !readWholeNumber(command, parser, adaptComponentsOption, options.adaptComponents, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

// One line per event of the file, in file order: the row, the label and its population.
bool writeLabels(const QString& path, const cyt::CyFcsData& data, const cv::Mat& labels,
                 const cyt::CyEventGroupManager& groups)
{
    // Truncates any existing file; a file that cannot be opened makes the caller report "cannot
    // write".
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // Rows that no processed event maps to print as "-1,outside root".
    const QString outside =
        QString::number(kOutsideRootLabel) + QLatin1Char(',') + QLatin1String(kOutsideRoot);
    // One "label,name" text per possible byte label, 0 to 255, built once so each row only keeps a
    // pointer. A label with no population gets an empty name, e.g. "7,".
    std::vector<QString> names(256);
    for (int label = 0; label < 256; ++label) {
        const auto population = groups.getEventGroupByIndex(static_cast<uchar>(label));
        names[static_cast<std::size_t>(label)] =
            QString::number(label) + QLatin1Char(',') + (population ? population->name() : QString());
    }
    // Label of every file row: outside the root population unless an event stands for it.
    std::vector<const QString*> rowLabels(static_cast<std::size_t>(data.fileEventCount()), &outside);
    const std::vector<int>& rows = data.fileRows();
    // The labels are read as one flat run of bytes, so a non-continuous matrix is first cloned
    // into a continuous one.
    const cv::Mat flat = labels.isContinuous() ? labels : labels.clone();
    // Event i of the sample lies on file row rows[i], and the loop stops at the shorter of rows
    // and labels. Example: rows {0, 2, 3} with labels {1, 1, 4} leave row 1 outside the root
    // population.
    for (std::size_t i = 0; i < rows.size() && i < flat.total(); ++i)
        rowLabels[static_cast<std::size_t>(rows[i])] = &names[flat.ptr<uchar>()[i]];
    QTextStream out(&file);
    out << "event,label,population\n";
    for (std::size_t row = 0; row < rowLabels.size(); ++row)
        out << row << ',' << *rowLabels[row] << '\n';
    out.flush();
    // A write error after the flush returns false, which the caller reports like an open failure.
    return out.status() == QTextStream::Ok;
}

// Command entry point; returns an ExitCode value for the process.
int runAutogate(const Command& command, const QStringList& arguments)
{
    AutogateOptions options;
    // status is read only when parsing stops early, whether after --help or after an error.
    if (int status = ExitOk; !parseAutogate(command, arguments, options, status))
        return status;
    if (options.step)
        return runSampleStep(command, options.stepOptions, cyt::CyBasicConfig::AutoGate);
    std::shared_ptr<cyt::CyFcsData> data;
    if (const int status = loadSample(command, options.path, options.tube, data); status != ExitOk)
        return status;
    // Labels per file row need every processed event's file row, so this is checked before the fit
    // and fails with ExitInput.
    if (!options.labels.isEmpty() && !fileRowsKnown(command, *data))
        return ExitInput;

    cyt::CyAutoGate autoGate(data, options.train);
    autoGate.setTopN(options.topN);
    autoGate.setNumInitialClusters(options.clusters);
    autoGate.setSeed(static_cast<std::uint64_t>(options.seed));
    autoGate.setAdaptShares(options.adaptShares);
    autoGate.setAdaptComponents(options.adaptComponents);
    if (!options.dims.isEmpty())
        autoGate.setDimensions(options.dims);
    // An empty group means the fit failed; errorString gives the reason and the command exits with
    // ExitInput.
    const cyt::CyGmmGroup group = autoGate.compute();
    if (group.isEmpty()) {
        printCommandError(command, QStringLiteral("Sorry, I could not AutoGate %1 against %2: %3")
                                       .arg(options.path, options.train, autoGate.errorString()));
        return ExitInput;
    }

    // Labels every event of the sample and, with operator gating, counts the blasts both ways.
    const cyt::CyErrorSet evaluation = cyt::CyErrorSet::evaluate(data, group);
    // Without a group manager, labels stay empty, events is 0 and every count and share below is
    // 0.
    const std::shared_ptr<cyt::CyEventGroupManager> groups = data->groupManager();
    const cv::Mat labels = groups ? groups->labels() : cv::Mat();
    // Shares are of the events of the root population, the events the sample holds.
    const int events = static_cast<int>(labels.total());
    // Matched case-insensitively against the fitted population names to pick the MRD.
    const QString blastName = cyt::CyConfig::data().blastName;

    QJsonArray populations;
    double mrd = 0;
    // Each share is count over root events, and mrd takes the share of the population named like
    // blastName. Example: 150 blasts among 60000 events give 0.0025, printed as 0.2500 %. Without
    // such a population mrd stays 0.
    for (const QString& name : group.groupNames()) {
        const int count = groups ? groups->numEvents(name) : 0;
        const double share = events > 0 ? static_cast<double>(count) / events : 0;
        populations.append(QJsonObject{{"name", name}, {"count", count}, {"share", share}});
        if (name.compare(blastName, Qt::CaseInsensitive) == 0)
            mrd = share;
    }

    // Labels are written before any result prints, so a failure here exits with ExitInput and no
    // output.
    if (!options.labels.isEmpty()) {
        if (!groups) {
            printCommandError(command, QStringLiteral("no event of %1 was labelled").arg(options.path));
            return ExitInput;
        }
        if (!writeLabels(options.labels, *data, labels, *groups)) {
            printFileError(command, options.labels, QStringLiteral("cannot write"));
            return ExitInput;
        }
    }
    // JSON null stands for a sample without operator gating; only the JSON carries quality, and
    // the text line omits it.
    QJsonValue evaluationJson = QJsonValue::Null;
    if (!evaluation.isEmpty())
        evaluationJson = QJsonObject{{"tp", evaluation.tp()},
                                     {"tn", evaluation.tn()},
                                     {"fp", evaluation.fp()},
                                     {"fn", evaluation.fn()},
                                     {"precision", evaluation.precision()},
                                     {"recall", evaluation.recall()},
                                     {"fscore", evaluation.fScore()},
                                     {"quality", evaluation.quality()}};
    if (options.json) {
        printJson(QJsonObject{{"populations", populations}, {"mrd", mrd}, {"evaluation", evaluationJson}});
        return ExitOk;
    }
    printOut(QStringLiteral("%1: %2 events gated with %3 populations")
                 .arg(data->experiment().patientName())
                 .arg(events)
                 .arg(group.size()));
    for (const QJsonValue& value : populations) {
        const QJsonObject population = value.toObject();
        // The name is left-aligned in 20 columns (negative width), the count right-aligned in 9,
        // and the share as a percentage with 3 decimals in 8.
        printOut(QStringLiteral("  %1 %2 %3 %")
                     .arg(population["name"].toString(), -20)
                     .arg(population["count"].toInt(), 9)
                     .arg(100 * population["share"].toDouble(), 8, 'f', 3));
    }
    // Same share as the JSON mrd, scaled to percent with 4 decimals.
    printOut(QStringLiteral("MRD (%1 share): %2 %").arg(blastName).arg(100 * mrd, 0, 'f', 4));
    if (!evaluation.isEmpty())
        printOut(QStringLiteral("evaluation: tp %1, tn %2, fp %3, fn %4, precision %5, recall %6, F-score %7")
                     .arg(evaluation.tp())
                     .arg(evaluation.tn())
                     .arg(evaluation.fp())
                     .arg(evaluation.fn())
                     .arg(evaluation.precision(), 0, 'f', 4)
                     .arg(evaluation.recall(), 0, 'f', 4)
                     .arg(evaluation.fScore(), 0, 'f', 4));
    else
        printOut(QStringLiteral("evaluation: none (the sample carries no operator gating)"));
    return ExitOk;
}

} // namespace

// runAutogate gets this Command back on each call, so its errors and usage lines carry the name
// "autogate" and this synopsis.
Command autogateCommand()
{
    return {QStringLiteral("autogate"),
            QStringLiteral("FILE --train DIR [--tube N] [--top-n N] [--clusters K] [--dims a,b,c] "
                           "[--labels OUT.csv] [--seed S] [--json] | FILE --config RUN.json [--train DIR] "
                           "[--seed S] [--line OUT.txt] [--json]"),
            QStringLiteral("gate a sample automatically and score its blasts"), runAutogate};
}

} // namespace gatrix
