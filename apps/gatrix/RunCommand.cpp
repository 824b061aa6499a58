#include "RunCommand.h"

#include "CliSupport.h"

#include "batch/CyBatchProcess.h"
#include "sample/CyFcsLoader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace gatrix {

namespace {

std::atomic<bool> gInterrupted{false};

void onInterrupt(int)
{
    gInterrupted = true;
}

QString clock(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Progress on standard error: a bar redrawn in place on a terminal, plain lines otherwise.
class Progress
{
public:
    explicit Progress(bool quiet) : mTerminal(isatty(STDERR_FILENO) != 0), mQuiet(quiet) { mTimer.start(); }

    void setTotal(int total) { mTotal = total; }
    void step()
    {
        ++mDone;
        if (mQuiet)
            return;
        const qint64 elapsed = mTimer.elapsed();
        const qint64 remaining = mDone > 0 ? elapsed * (mTotal - mDone) / mDone : 0;
        const int width = 30;
        const int filled = mTotal > 0 ? width * mDone / mTotal : width;
        const QString text =
            QStringLiteral("[%1%2] %3/%4 samples  elapsed %5  remaining ~%6")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                .arg(mDone)
                .arg(mTotal)
                .arg(clock(elapsed), clock(remaining));
        std::fprintf(stderr, mTerminal ? "\r%s" : "%s\n", qPrintable(text));
        if (mTerminal && mDone == mTotal)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    qint64 elapsed() const { return mTimer.elapsed(); }

private:
    QElapsedTimer mTimer;
    bool mTerminal;
    bool mQuiet;
    int mTotal = 0;
    int mDone = 0;
};

struct RunOptions
{
    QString path;
    int threads = 0; // 0: the pool's own count
    bool sequential = false;
    bool json = false;
    // Below 0: the configuration's own seed.
    qint64 seed = -1;
};

bool parseRun(const Command& command, const QStringList& arguments, RunOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs a batch (train, test, autogate, pseudonymize, cache_umap, copy, spillover) over every sample "
        "of a run configuration's data path, writing one result line per sample."));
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
    parser.addOptions({threadsOption, sequentialOption, seedOption, jsonOption});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    if (parser.positionalArguments().size() != 1) {
        status = usageError(command);
        return false;
    }
    options.path = parser.positionalArguments().front();
    options.sequential = parser.isSet(sequentialOption);
    options.json = parser.isSet(jsonOption);
    if (!readWholeNumber(command, parser, threadsOption, options.threads, 1) ||
        !readWholeNumber(command, parser, seedOption, options.seed, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

int runBatch(const Command& command, const QStringList& arguments)
{
    RunOptions options;
    if (int status = ExitOk; !parseRun(command, arguments, options, status))
        return status;
    const QString& path = options.path;
    if (options.threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(options.threads);
    const std::shared_ptr<cyt::CyBatchConfig> config = cyt::CyBatchConfig::fromJsonFile(path);
    if (!QFileInfo(path).isFile() || config->config().isEmpty()) {
        printFileError(
            command, path,
            QStringLiteral("is not a readable run configuration with a \"batch\" section and a mode"));
        return ExitInput;
    }
    if (options.seed >= 0)
        config->setSeed(options.seed);

    const bool json = options.json;
    cyt::CyBatchProcess process(config);
    Progress progress(false);
    QObject::connect(&process, &cyt::CyBatchProcess::experimentSize, [&](int count) {
        progress.setTotal(count);
        if (!json)
            printOut(QStringLiteral("%1: %2 samples")
                         .arg(cyt::CyBasicConfig::modeToString(config->config().mode()))
                         .arg(count));
    });
    const auto stopWhenInterrupted = [&]() {
        if (gInterrupted.exchange(false)) {
            printError(QStringLiteral("\ninterrupted: finishing the samples in progress, then stopping"));
            process.cancel();
        }
    };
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

    gInterrupted = false;
    std::signal(SIGINT, onInterrupt);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, stopWhenInterrupted);
    interruptWatch.start(100);

    bool canceled = false;
    QObject::connect(&process, &cyt::CyBatchProcess::canceled, [&]() { canceled = true; });
    if (options.sequential) {
        process.compute(false);
    } else {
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
    QJsonArray results;
    if (!json)
        printOut(QStringLiteral("\n%1  %2  %3  %4  %5  %6  %7")
                     .arg(QStringLiteral("sample"), -28)
                     .arg(QStringLiteral("status"), -9)
                     .arg(QStringLiteral("blasts"), 8)
                     .arg(QStringLiteral("found"), 8)
                     .arg(QStringLiteral("precision"), 9)
                     .arg(QStringLiteral("recall"), 7)
                     .arg(QStringLiteral("F-score"), 7));
    for (const cyt::CyBatchInfo& info : infos) {
        errored += info.errored() ? 1 : 0;
        const cyt::CyErrorSet& errors = info.errorSet();
        const bool evaluated = !errors.isEmpty();
        if (evaluated)
            fScores.push_back(errors.fScore());
        const QString sample = QFileInfo(info.samplePath()).fileName();
        QJsonObject result{{"sample", sample}, {"errored", info.errored()}, {"info", info.info()}};
        if (evaluated) {
            result["precision"] = errors.precision();
            result["recall"] = errors.recall();
            result["fscore"] = errors.fScore();
            result["blastShare"] = static_cast<double>(errors.tp() + errors.fn()) / errors.total();
            result["foundShare"] = static_cast<double>(errors.tp() + errors.fp()) / errors.total();
        }
        results.append(result);
        if (json)
            continue;
        const QString status = info.errored() ? QStringLiteral("errored") : QStringLiteral("ok");
        if (evaluated)
            printOut(
                QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                    .arg(sample, -28)
                    .arg(status, -9)
                    .arg(QString::number(100 * result["blastShare"].toDouble(), 'f', 3) + QLatin1Char('%'), 8)
                    .arg(QString::number(100 * result["foundShare"].toDouble(), 'f', 3) + QLatin1Char('%'), 8)
                    .arg(errors.precision(), 9, 'f', 3)
                    .arg(errors.recall(), 7, 'f', 3)
                    .arg(errors.fScore(), 7, 'f', 3));
        else
            printOut(QStringLiteral("%1  %2  %3").arg(sample, -28).arg(status, -9).arg(info.info()));
    }
    double median = -1;
    if (!fScores.empty()) {
        std::sort(fScores.begin(), fScores.end());
        const std::size_t n = fScores.size();
        median = n % 2 ? fScores[n / 2] : 0.5 * (fScores[n / 2 - 1] + fScores[n / 2]);
    }
    const QString resultPath = config->config().resultPath();
    if (json) {
        QJsonObject summary{{"samples", static_cast<int>(infos.size())},
                            {"processed", processed},
                            {"errored", errored},
                            {"canceled", canceled},
                            {"resultFile", resultPath},
                            {"seconds", progress.elapsed() / 1000.0},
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
    }
    return canceled ? ExitInput : ExitOk;
}

} // namespace

Command runCommand()
{
    return {QStringLiteral("run"),
            QStringLiteral("RUN.json [--threads N] [--sequential] [--seed S] [--json]"),
            QStringLiteral("run a batch over a folder of samples"), runBatch};
}

} // namespace gatrix
