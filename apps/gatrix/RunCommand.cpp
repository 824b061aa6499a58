/*
 * Implements the run subcommand: it parses the options, reads the run configuration, gives each
 * shard its own result file, then either lists the selected samples or drives a CyBatchProcess one
 * sample at a time or on the thread pool. Signals from the process set the progress total, count
 * result lines and step the bar. The SIGINT handler only sets an atomic flag, which a timer or the
 * next result line turns into a cancel. Afterwards each CyBatchInfo becomes a SummaryRow that
 * feeds the printed table, the JSON results and the optional CSV. The median F-score, the training
 * checks and the process errors then decide the exit status.
 */
#include "RunCommand.h"

#include "CliSupport.h"
#include "StepSupport.h"

#include "batch/CyBatchProcess.h"
#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace gatrix {

namespace {

// Written by the signal handler and read by stopWhenInterrupted. Being atomic lets the handler
// store a flag and leave the actual cancel to ordinary code outside the signal context.
std::atomic<bool> gInterrupted{false};

// Installed for SIGINT only while a batch runs, and it does nothing beyond raising the flag.
void onInterrupt(int)
{
    gInterrupted = true;
}

// Turns milliseconds into minutes:seconds, each zero-padded to two digits. For example, 125000 ms
// is 125 s, which gives "02:05". Minutes are not capped at 59, so 6000 s shows as "100:00".
QString clock(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Progress on standard error: a bar redrawn in place on a terminal, plain lines otherwise.
class Progress
{
public:
    // Whether standard error is a terminal decides between redrawing one line and printing a line
    // per step. The timer starts here, so elapsed covers the whole run.
    explicit Progress(bool quiet) : mTerminal(isatty(STDERR_FILENO) != 0), mQuiet(quiet) { mTimer.start(); }

    // Fed by the experimentSize signal. Until it arrives mTotal is 0, and step draws the bar full.
    void setTotal(int total) { mTotal = total; }
    // Counts a finished sample even when quiet, so the count stays right whether or not anything
    // is drawn.
    void step()
    {
        ++mDone;
        if (mQuiet)
            return;
        const qint64 elapsed = mTimer.elapsed();
        // Extrapolates linearly from the mean time per sample so far. For example, 3 of 10 done
        // after 30000 ms gives 30000*7/3 = 70000 ms, shown as "01:10".
        const qint64 remaining = mDone > 0 ? elapsed * (mTotal - mDone) / mDone : 0;
        const int width = 30;
        // Integer division rounds down, so 3 of 10 fills 9 of the 30 cells.
        const int filled = mTotal > 0 ? width * mDone / mTotal : width;
        const QString text =
            QStringLiteral("[%1%2] %3/%4 samples  elapsed %5  remaining ~%6")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                .arg(mDone)
                .arg(mTotal)
                .arg(clock(elapsed), clock(remaining));
        // On a terminal the carriage return overwrites the previous bar; otherwise each step is a
        // line of its own.
        std::fprintf(stderr, mTerminal ? "\r%s" : "%s\n", qPrintable(text));
        // Ends the redrawn line after the last sample so that later output starts on a fresh line.
        if (mTerminal && mDone == mTotal)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // Read by the summary for the run's total seconds.
    qint64 elapsed() const { return mTimer.elapsed(); }

private:
    QElapsedTimer mTimer;
    bool mTerminal;
    bool mQuiet;
    int mTotal = 0;
    int mDone = 0;
};

// The parsed command line of one run. The defaults apply when an option is not given.
struct RunOptions
{
    QString path;
    int threads = 0; // 0: the pool's own count
    bool sequential = false;
    bool json = false;
    QString table; // tidy CSV of the summary rows, when set
    // Below 0: the configuration's own seed.
    qint64 seed = -1;
    // Only print the selected samples; no batch is computed.
    bool list = false;
    // This run's part of the samples: every shardCount-th from shardIndex on (0-based).
    int shardIndex = 0;
    int shardCount = 1;
};

// "i/n" with 1 <= i <= n: the i-th of n parts.
bool readShard(const Command& command, const QString& text, RunOptions& options)
{
    // Anything other than exactly one slash leaves both flags false and is rejected. "2/5" gives
    // shardIndex 1 and shardCount 5, while "0/3", "4/3" and "a/b" are usage errors.
    const QStringList parts = text.split(QLatin1Char('/'));
    bool indexOk = false;
    bool countOk = false;
    const int index = parts.size() == 2 ? parts[0].toInt(&indexOk) : 0;
    const int count = parts.size() == 2 ? parts[1].toInt(&countOk) : 0;
    if (!indexOk || !countOk || count < 1 || index < 1 || index > count) {
        printCommandError(
            command,
            QStringLiteral("--shard: expected i/n with whole numbers 1 <= i <= n, got \"%1\"").arg(text));
        return false;
    }
    // Stored 0-based, the form setShard takes.
    options.shardIndex = index - 1;
    options.shardCount = count;
    return true;
}

// Fills options from the arguments. On false, status holds the exit code: parseArguments sets it
// for its own cases, and ExitUsage or usageError covers the checks here. On true, status is left
// as the caller set it.
bool parseRun(const Command& command, const QStringList& arguments, RunOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs a batch (train, test, autogate, pseudonymize, cache_umap, copy, spillover) over every sample "
        "of a run configuration's data path, writing one result line per sample.\n\n"
        "Exit status: 0 when every sample is ok; 1 for wrong usage; 2 when the configuration is "
        "unreadable or invalid, its dataPath or trainPath folder does not exist, no sample is found, "
        "a sample errored, training kept no model with a blast population or removed most models, "
        "a report cannot be written, or the run was interrupted. The summary is printed in every "
        "case where the run started."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("RUN.json"), QStringLiteral("Run configuration."));
    const QCommandLineOption threadsOption(QStringLiteral("threads"),
                                           QStringLiteral("Samples processed at once."), QStringLiteral("N"));
    const QCommandLineOption sequentialOption(QStringLiteral("sequential"),
                                              QStringLiteral("Process one sample after the other."));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral(
            "Random seed in place of the configuration's \"seed\" (default %1); the same seed gives "
            "the same models and result lines with any thread count.")
            .arg(cyt::CyBasicConfig::defaultSeed),
        QStringLiteral("S"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Print one JSON object at the end."));
    const QCommandLineOption tableOption(
        QStringLiteral("table"),
        QStringLiteral("Also write the summary as a CSV table: one row per sample with sample, status, "
                       "reason, events, blast share (operator), blast share (found) (fractions of the "
                       "events), precision, recall, F-score."),
        QStringLiteral("FILE.csv"));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral(
            "Only print the samples the configuration selects, in the order a run starts them, one a "
            "line: its path, a tab, and the day and tube taken from it (\"-\" when its template holds "
            "no such experiment); with --json as \"samples\". Exit status 2 when there are none."));
    const QCommandLineOption shardOption(
        QStringLiteral("shard"),
        QStringLiteral(
            "Process only part i of n: every n-th sample from the i-th on (1 <= i <= n), for job "
            "arrays; the result file's name gets \"-shard-i-of-n\" before its extension. A part of a "
            "training does not judge the training as a whole."),
        QStringLiteral("i/n"));
    parser.addOptions(
        {threadsOption, sequentialOption, seedOption, jsonOption, tableOption, listOption, shardOption});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    // Exactly one run configuration is accepted.
    if (parser.positionalArguments().size() != 1) {
        status = usageError(command);
        return false;
    }
    options.path = parser.positionalArguments().front();
    options.sequential = parser.isSet(sequentialOption);
    options.json = parser.isSet(jsonOption);
    options.table = parser.value(tableOption);
    options.list = parser.isSet(listOption);
    // A listing processes no sample, so asking for a table with it is refused instead of leaving
    // an empty file.
    if (options.list && !options.table.isEmpty()) {
        printCommandError(command, QStringLiteral("--table: --list runs nothing to tabulate"));
        status = ExitUsage;
        return false;
    }
    if (parser.isSet(shardOption) && !readShard(command, parser.value(shardOption), options)) {
        status = ExitUsage;
        return false;
    }
    // The last argument is the lowest value accepted: at least one thread and a seed of 0 or more.
    // Below 0 the seed keeps meaning "use the configuration's own".
    if (!readWholeNumber(command, parser, threadsOption, options.threads, 1) ||
        !readWholeNumber(command, parser, seedOption, options.seed, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

// One sample of the summary, as the table, the JSON rows and the printed rows show it.
struct SummaryRow
{
    QString sample;
    QString status;
    QString reason;
    // Set when the operator's gating was there to score against, i.e. the error set holds events.
    bool evaluated = false;
    // Gated without the operator's gating to score against: events and found share only.
    bool gatedOnly = false;
    int events = 0;
    double blastShare = 0;
    double foundShare = 0;
    double precision = 0;
    double recall = 0;
    double fScore = 0;
};

// Builds one row from a sample's batch info. An unprocessed sample is "not run" even if it is
// flagged errored. The reason joins info and notes with "; ", after dropping empty strings, so a
// missing info leaves no leading separator.
SummaryRow summaryRow(const cyt::CyBatchInfo& info)
{
    SummaryRow row;
    row.sample = QFileInfo(info.samplePath()).fileName();
    row.status = !info.processed() ? QStringLiteral("not run")
                 : info.errored()  ? QStringLiteral("errored")
                                   : QStringLiteral("ok");
    QStringList reason{info.info()};
    reason << info.notes();
    reason.removeAll(QString());
    row.reason = reason.join(QStringLiteral("; "));
    const cyt::CyErrorSet& errors = info.errorSet();
    // Requiring total() > 0 also keeps the divisions below from dividing by zero.
    row.evaluated = !errors.isEmpty() && errors.total() > 0;
    if (row.evaluated) {
        row.events = errors.total();
        // The operator's share counts true blasts (tp+fn), and the found share counts what the
        // gating called blast (tp+fp). With tp 40, fn 10 and fp 5 out of 10000 events, these are
        // 0.005 and 0.0045.
        row.blastShare = static_cast<double>(errors.tp() + errors.fn()) / errors.total();
        row.foundShare = static_cast<double>(errors.tp() + errors.fp()) / errors.total();
        row.precision = errors.precision();
        row.recall = errors.recall();
        row.fScore = errors.fScore();
    } else if (!info.errored() && info.stats().blastShare() >= 0) {
        row.gatedOnly = true;
        row.events = info.stats().events();
        row.foundShare = info.stats().blastShare();
    }
    return row;
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside.
// So a,"b becomes "a,""b".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Returns false if the file cannot be opened or a write fails. Every row must keep the nine
// columns of the header.
bool writeTable(const QString& path, const std::vector<SummaryRow>& rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "sample,status,reason,events,blast share (operator),blast share "
           "(found),precision,recall,F-score\n";
    for (const SummaryRow& row : rows) {
        // status is written unquoted because summaryRow only produces three fixed words without
        // commas.
        out << csvField(row.sample) << ',' << row.status << ',' << csvField(row.reason);
        if (row.evaluated)
            out << ',' << row.events << ',' << QString::number(row.blastShare, 'g', 6) << ','
                << QString::number(row.foundShare, 'g', 6) << ',' << QString::number(row.precision, 'g', 6)
                << ',' << QString::number(row.recall, 'g', 6) << ',' << QString::number(row.fScore, 'g', 6);
        else if (row.gatedOnly)
            out << ',' << row.events << ",," << QString::number(row.foundShare, 'g', 6) << ",,,";
        else
            out << ",,,,,,";
        out << '\n';
    }
    out.flush();
    // Checked after the flush, so errors from buffered writes are caught too.
    return file.error() == QFileDevice::NoError;
}

// Training that cannot work: what a test with the models kept would get wrong.
QStringList trainingProblems(const std::vector<cyt::CyBatchInfo>& infos, const cyt::CyBatchConfig& config)
{
    int kept = 0;
    int removed = 0;
    int keptWithBlast = 0;
    for (const cyt::CyBatchInfo& info : infos) {
        kept += info.modelFate() == cyt::CyBatchInfo::Kept ? 1 : 0;
        removed += info.modelFate() == cyt::CyBatchInfo::Removed ? 1 : 0;
        keptWithBlast += info.modelFate() == cyt::CyBatchInfo::Kept && info.modelHasBlast() ? 1 : 0;
    }
    QStringList problems;
    if (kept + removed == 0)
        return problems;
    const QString blast = cyt::CyConfig::data().blastName;
    if (keptWithBlast == 0)
        problems << QStringLiteral("TRAINING FAILED: none of the %1 models kept holds a \"%2\" population "
                                   "(%3 went to removed/); testing with them would find no blasts")
                        .arg(kept)
                        .arg(blast)
                        .arg(removed);
    if (removed > kept)
        problems << QStringLiteral("TRAINING FAILED: %1 of %2 models went to removed/, their own %3 F-score "
                                   "below minFscore %4")
                        .arg(removed)
                        .arg(kept + removed)
                        .arg(blast)
                        .arg(config.modelConfig().minFScore());
    return problems;
}

// The samples of the configuration (of this shard), with the experiment a run takes from each.
int listSamples(const Command& command, const std::shared_ptr<cyt::CyBatchConfig>& config,
                const RunOptions& options)
{
    // A separate process built only to enumerate samples. Nothing is computed here.
    cyt::CyBatchProcess process(config);
    process.setShard(options.shardIndex, options.shardCount);
    const std::vector<cyt::CyBatchInfo> samples = process.samples();
    QJsonArray list;
    for (const cyt::CyBatchInfo& sample : samples) {
        // A plain FCS sample's own path: the result line names its file only.
        const cyt::CyExperiment experiment = cyt::CyBatchProcess::chooseExperiment(sample);
        // For samples read through the FCS loader, the path is rebuilt from the experiment's
        // folder and FCS file name. Other samples show their own sample path.
        const QString path = sample.fcsLoader()
                                 ? QDir(experiment.path()).absoluteFilePath(experiment.fcsFileName())
                                 : sample.samplePath();
        // No experiment chosen means "-" in text and null day and tube in JSON.
        const bool found = !experiment.isEmpty();
        if (options.json)
            list.append(QJsonObject{{"sample", path},
                                    {"day", found ? QJsonValue(experiment.day()) : QJsonValue()},
                                    {"tube", found ? QJsonValue(experiment.tube()) : QJsonValue()}});
        else
            printOut(path + QLatin1Char('\t') +
                     (found ? experiment.day() + QLatin1Char(' ') + experiment.tube() : QStringLiteral("-")));
    }
    // The JSON object is printed even when empty, before the error, so JSON readers always get
    // output.
    if (options.json)
        printJson(QJsonObject{{"samples", list}});
    if (samples.empty()) {
        printCommandError(command, QStringLiteral("no samples found under %1")
                                       .arg(QFileInfo(config->config().dataPath()).absoluteFilePath()));
        return ExitInput;
    }
    return ExitOk;
}

// The entry point of run. It parses, configures the pool and the configuration, and lists or
// computes. It then summarizes and maps the outcome to ExitOk or ExitInput.
int runBatch(const Command& command, const QStringList& arguments)
{
    RunOptions options;
    if (int status = ExitOk; !parseRun(command, arguments, options, status))
        return status;
    const QString& path = options.path;
    // With 0, the global pool keeps its own thread count.
    if (options.threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(options.threads);
    const std::shared_ptr<cyt::CyBatchConfig> config = readRunConfig(command, path, QString(), options.seed);
    // A null configuration means readRunConfig could not provide one, and the run stops with
    // ExitInput.
    if (!config)
        return ExitInput;
    // A list is wanted before the training folder exists.
    if (const QString missing = missingFolder(config->config(), true, !options.list); !missing.isEmpty()) {
        printFileError(command, path, missing);
        return ExitInput;
    }
    // Only a sharded run that has a result path is renamed. "out/results.txt" with --shard 2/4
    // becomes "out/results-shard-2-of-4.txt". Timestamping is switched off so the name stays
    // exactly this.
    if (options.shardCount > 1 && !config->config().resultPath().isEmpty()) {
        // Parts running at once must not append to one file.
        cyt::CyBasicConfig batch = config->config();
        const QFileInfo result(batch.resultPath());
        // The suffix includes its dot, or is empty when the file has none, so the shard tag lands
        // before the extension.
        const QString suffix = result.suffix().isEmpty() ? QString() : QLatin1Char('.') + result.suffix();
        batch.setTimestampResultPath(false);
        batch.setResultPath(
            batch.resultPath().left(batch.resultPath().size() - suffix.size()) +
            QStringLiteral("-shard-%1-of-%2").arg(options.shardIndex + 1).arg(options.shardCount) + suffix);
        config->setConfig(batch);
    }
    if (options.list)
        return listSamples(command, config, options);

    const bool json = options.json;
    // Signals are connected before compute so that neither the total nor the first result line is
    // missed.
    cyt::CyBatchProcess process(config);
    process.setShard(options.shardIndex, options.shardCount);
    // Never quiet: the bar goes to standard error, so it also shows in JSON mode without mixing
    // into the JSON on standard output.
    Progress progress(false);
    QObject::connect(&process, &cyt::CyBatchProcess::experimentSize, [&](int count) {
        progress.setTotal(count);
        if (!json)
            printOut(QStringLiteral("%1: %2 samples")
                         .arg(cyt::CyBasicConfig::modeToString(config->config().mode()))
                         .arg(count));
    });
    // The exchange clears the flag, so each Ctrl-C leads to exactly one cancel call.
    const auto stopWhenInterrupted = [&]() {
        if (gInterrupted.exchange(false)) {
            printError(QStringLiteral("\ninterrupted: finishing the samples in progress, then stopping"));
            process.cancel();
        }
    };
    // Counts result lines actually delivered. After a cancel this can be below the number of
    // infos.
    int processed = 0;
    QObject::connect(&process, &cyt::CyBatchProcess::infoSignal, [&](const QString& text) {
        // Result lines carry a tab between the sample and its outcome.
        if (text.contains(QLatin1Char('\t'))) {
            ++processed;
            if (!json)
                printOut(text);
            progress.step();
            // A sequential run has no event loop for the timer below.
            stopWhenInterrupted();
        }
    });

    // Clears any earlier interrupt before the handler is installed. The default is restored right
    // after the computation, so a Ctrl-C during the summary ends the program.
    gInterrupted = false;
    std::signal(SIGINT, onInterrupt);
    // Polls the flag every 100 ms, but only while an event loop runs, which is the parallel case.
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, stopWhenInterrupted);
    interruptWatch.start(100);

    bool canceled = false;
    // Recorded for the summary text, the JSON and the exit status.
    QObject::connect(&process, &cyt::CyBatchProcess::canceled, [&]() { canceled = true; });
    if (options.sequential) {
        // Runs in this thread and returns when done. The timer never fires here, so interrupts are
        // seen only after each result line.
        process.compute(false);
    } else {
        // Parallel case: the local loop delivers the process's signals until it finishes or is
        // canceled. waitForFinished then lets the samples in progress end, and processEvents
        // delivers the signals they queued.
        QEventLoop loop;
        QObject::connect(&process, &cyt::CyBatchProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &cyt::CyBatchProcess::canceled, &loop, &QEventLoop::quit);
        process.compute(true);
        loop.exec();
        process.waitForFinished();
        QCoreApplication::processEvents();
    }
    std::signal(SIGINT, SIG_DFL);

    // Summary: one row per sample, then the totals.
    const std::vector<cyt::CyBatchInfo> infos = process.infos();
    int errored = 0;
    std::vector<double> fScores;
    std::vector<SummaryRow> rows;
    QJsonArray results;
    // Column widths match the rows below, and a negative width left-aligns.
    if (!json)
        printOut(QStringLiteral("\n%1  %2  %3  %4  %5  %6  %7")
                     .arg(QStringLiteral("sample"), -28)
                     .arg(QStringLiteral("status"), -9)
                     .arg(QStringLiteral("blasts"), 8)
                     .arg(QStringLiteral("found"), 8)
                     .arg(QStringLiteral("precision"), 9)
                     .arg(QStringLiteral("recall"), 7)
                     .arg(QStringLiteral("F-score"), 7));
    // Every sample gives one row for the table, the JSON and the text. Only scored rows add to the
    // F-scores for the median.
    for (const cyt::CyBatchInfo& info : infos) {
        errored += info.errored() ? 1 : 0;
        const SummaryRow row = summaryRow(info);
        rows.push_back(row);
        if (row.evaluated)
            fScores.push_back(row.fScore);
        // The JSON keeps the raw info next to the joined reason.
        QJsonObject result{{"sample", row.sample},
                           {"errored", info.errored()},
                           {"info", info.info()},
                           {"status", row.status},
                           {"reason", row.reason}};
        if (row.evaluated) {
            result["events"] = row.events;
            result["precision"] = row.precision;
            result["recall"] = row.recall;
            result["fscore"] = row.fScore;
            result["blastShare"] = row.blastShare;
            result["foundShare"] = row.foundShare;
        } else if (row.gatedOnly) {
            result["events"] = row.events;
            result["foundShare"] = row.foundShare;
        }
        results.append(result);
        if (json)
            continue;
        if (row.evaluated)
            printOut(
                QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                    .arg(row.sample, -28)
                    .arg(row.status, -9)
                    .arg(QString::number(100 * row.blastShare, 'f', 3) + QLatin1Char('%'), 8)
                    .arg(QString::number(100 * row.foundShare, 'f', 3) + QLatin1Char('%'), 8)
                    // Nothing found: the precision of no prediction is no finding.
                    .arg(row.foundShare > 0 ? QString::number(row.precision, 'f', 3) : QStringLiteral("-"), 9)
                    .arg(row.recall, 7, 'f', 3)
                    .arg(row.fScore, 7, 'f', 3));
        else if (row.gatedOnly)
            printOut(QStringLiteral("%1  %2  %3  %4")
                         .arg(row.sample, -28)
                         .arg(row.status, -9)
                         .arg(QStringLiteral("-"), 8)
                         .arg(QString::number(100 * row.foundShare, 'f', 3) + QLatin1Char('%'), 8));
        else
            printOut(QStringLiteral("%1  %2  %3").arg(row.sample, -28).arg(row.status, -9).arg(info.info()));
        for (const QString& note : info.notes())
            printOut(QStringLiteral("    %1").arg(note));
    }
    // -1 marks that no sample was scored, shown as "-" or null. An odd count takes the middle
    // score; an even count averages the two middle ones, so 0.6, 0.8, 0.9, 0.95 gives 0.85.
    double median = -1;
    if (!fScores.empty()) {
        std::sort(fScores.begin(), fScores.end());
        const std::size_t n = fScores.size();
        median = n % 2 ? fScores[n / 2] : 0.5 * (fScores[n / 2 - 1] + fScores[n / 2]);
    }

    // What makes the run as a whole fail, besides errored samples.
    QStringList problems;
    // Finding no sample at all fails the run even though nothing errored.
    if (infos.empty())
        problems << QStringLiteral("no samples found under %1")
                        .arg(QFileInfo(config->config().dataPath()).absoluteFilePath());
    // A part's models are only part of the training folder: training is judged as a whole.
    if (config->config().mode() == cyt::CyBasicConfig::Train && !canceled && options.shardCount == 1)
        problems << trainingProblems(infos, *config);
    if (!process.errorString().isEmpty())
        problems << process.errorString();
    // The table is written whatever the outcome, and failing to write it is one more problem.
    if (!options.table.isEmpty() && !writeTable(options.table, rows))
        problems << QStringLiteral("%1: could not write the table").arg(options.table);

    const QString resultPath = config->config().resultPath();
    // JSON mode prints a single object with totals, problems and per-sample results.
    if (json) {
        QJsonObject summary{{"samples", static_cast<int>(infos.size())},
                            {"processed", processed},
                            {"errored", errored},
                            {"canceled", canceled},
                            {"resultFile", resultPath},
                            {"seconds", progress.elapsed() / 1000.0},
                            {"problems", QJsonArray::fromStringList(problems)},
                            {"results", results}};
        summary["medianFScore"] = median >= 0 ? QJsonValue(median) : QJsonValue(QJsonValue::Null);
        printJson(summary);
    } else {
        printOut(QStringLiteral("\nsamples %1, errored %2%3, median F-score %4, %5 s")
                     .arg(infos.size())
                     .arg(errored)
                     .arg(canceled ? QStringLiteral(" (canceled: %1 processed)").arg(processed) : QString())
                     .arg(median >= 0 ? QString::number(median, 'f', 3) : QStringLiteral("-"))
                     .arg(progress.elapsed() / 1000.0, 0, 'f', 1));
        printOut(QStringLiteral("results: %1").arg(resultPath));
        if (!options.table.isEmpty())
            printOut(QStringLiteral("table: %1").arg(options.table));
        for (const QString& problem : problems)
            printOut(QStringLiteral("FAILED: %1").arg(problem));
    }
    // Problems also go to standard error in both modes, alongside their FAILED lines in the text
    // summary.
    for (const QString& problem : problems)
        printCommandError(command, problem);
    if (errored > 0)
        printCommandError(command, QStringLiteral("%1 of %2 samples errored").arg(errored).arg(infos.size()));
    // A cancel, any errored sample or any problem gives ExitInput; only a clean run gives ExitOk.
    const bool failed = canceled || errored > 0 || !problems.isEmpty();
    return failed ? ExitInput : ExitOk;
}

} // namespace

// Bundles the command's name, synopsis, one-line summary and runBatch as its entry point.
Command runCommand()
{
    return {QStringLiteral("run"),
            QStringLiteral("RUN.json [--threads N] [--sequential] [--seed S] [--shard i/n] [--list] [--json] "
                           "[--table FILE.csv]"),
            QStringLiteral("run a batch over a folder of samples"), runBatch};
}

} // namespace gatrix
