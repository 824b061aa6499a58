/*
 * Embeds one sample's events in two dimensions for the gatrix umap command. parseUmap fills a
 * UmapOptions, and runUmap loads the sample and drops appended cached-embedding columns. It fits a
 * CyUmap on the first events and places further ones with the fitted model. It then writes the
 * coordinates as CSV, optionally renders a PNG through plot, and ends with either one JSON object
 * or a short report. Every failure after loading returns ExitInput; a loading failure returns
 * whatever loadSample gave.
 */
#include "UmapCommand.h"

#include "CliSupport.h"

#include "sample/CyFcsData.h"
#include "gating/CyGateGroupManager.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"
#include "sample/CyScatterPlot.h"

#include <QColor>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QTextStream>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace gatrix {

namespace {

// Size handed to CyScatterPlot::image for the PNG.
constexpr int kPlotSize = 800;

// Long work reports its stages only to a person watching.
void progress(const QString& text)
{
    // Only when standard error is a terminal; redirected or piped runs stay quiet, so logs and
    // scripts see no stage lines.
    if (isatty(fileno(stderr)))
        printError(QStringLiteral("gatrix umap: ") + text);
}

// Reads columns 0 and 1 as float, so the embedding must be CV_32F with at least two columns. The
// result is whether the stream still had no error after flushing, which is how a failed file write
// shows up.
bool writeCsv(QTextStream& out, const cv::Mat& embedding)
{
    out << "x,y\n";
    for (int row = 0; row < embedding.rows; ++row)
        out << QString::number(embedding.at<float>(row, 0), 'g', 7) << ','
            << QString::number(embedding.at<float>(row, 1), 'g', 7) << '\n';
    out.flush();
    return out.status() == QTextStream::Ok;
}

// The embedding on white with axes, coloured by the operator's populations (with a legend)
// when the sample has gates, by density otherwise.
QImage plot(const cv::Mat& embedding, const cv::Mat& labels,
            const std::shared_ptr<cyt::CyGateGroupManager>& gates, const QString& title)
{
    cyt::CyScatterPlot plot;
    plot.title = title;
    // The axes span each column's own range, so the plot fits the points whatever scale the
    // embedding has.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(embedding.col(0), &minX, &maxX);
    cv::minMaxLoc(embedding.col(1), &minY, &maxY);
    plot.x = cyt::CyScatterPlot::Axis::linear(QStringLiteral("UMAP 1"), minX, maxX);
    plot.y = cyt::CyScatterPlot::Axis::linear(QStringLiteral("UMAP 2"), minY, maxY);
    embedding.colRange(0, 2).convertTo(plot.points, CV_32F);
    // Population colouring needs both per-event labels and the gate tree they refer to. runUmap
    // passes empty labels when the sample has no gates or too few label rows.
    if (!labels.empty() && gates) {
        plot.subtitle = QStringLiteral("coloured by the operator's populations");
        // Cloned so the plot holds its own copy rather than sharing the row range taken from the
        // gate manager.
        plot.labels = labels.clone();
        plot.colourByPopulation(*gates);
    } else {
        plot.subtitle = QStringLiteral("coloured by density");
    }
    return plot.image(kPlotSize);
}

// Parsed command line for umap; the defaults match the help texts in parseUmap.
struct UmapOptions
{
    QString path;
    int tube = 0;
    int train = 10000;
    int more = 0;
    uint seed = 1;
    int threads = 0; // 0: every core
    QString out;     // empty: coordinates on standard output (unless json)
    QString png;     // empty: no plot
    bool json = false;
};

// Returns true with options filled. On false, status holds the exit code to return: either what
// parseFileArgument set, or ExitUsage when a number is invalid.
bool parseUmap(const Command& command, const QStringList& arguments, UmapOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Embeds a sample's events (processed, in display units) in two dimensions with UMAP: the first N "
        "events are fitted, the next ones placed into that embedding. Without --out (and without --json) the "
        "coordinates go to standard output as CSV."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral(
            "FCS file, or a FACSDiva export (.xml) or Kaluza analysis (.analysis) with its gating."));
    const QCommandLineOption tubeOption(QStringLiteral("tube"),
                                        QStringLiteral("Experiment of a template (0)."), QStringLiteral("N"),
                                        QStringLiteral("0"));
    const QCommandLineOption trainOption(QStringLiteral("train"),
                                         QStringLiteral("Events fitted, from the first on (default 10000)."),
                                         QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption moreOption(
        QStringLiteral("more"), QStringLiteral("Further events placed into the embedding (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Random seed; the same seed repeats the embedding (default 1)."), QStringLiteral("S"),
        QStringLiteral("1"));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"),
        QStringLiteral("Threads used (default: every core); the embedding is the same for any count."),
        QStringLiteral("N"));
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("CSV file for the coordinates: a line x,y, then one line per event."),
        QStringLiteral("EMB.csv"));
    const QCommandLineOption pngOption(
        QStringLiteral("png"),
        QStringLiteral("Scatter plot, coloured by the operator's gates when the sample has them."),
        QStringLiteral("PLOT.png"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions(
        {tubeOption, trainOption, moreOption, seedOption, threadsOption, outOption, pngOption, jsonOption});
    if (!parseFileArgument(parser, command, arguments, status, options.path))
        return false;
    options.out = parser.value(outOption);
    options.png = parser.value(pngOption);
    options.json = parser.isSet(jsonOption);
    // Lower bounds: train needs at least 2 events, matching the check in runUmap, and threads at
    // least 1. The seed may take the full unsigned range.
    if (!readWholeNumber(command, parser, tubeOption, options.tube, 0) ||
        !readWholeNumber(command, parser, trainOption, options.train, 2) ||
        !readWholeNumber(command, parser, moreOption, options.more, 0) ||
        !readWholeNumber(command, parser, threadsOption, options.threads, 1) ||
        !readWholeNumber(command, parser, seedOption, options.seed, 0, std::numeric_limits<uint>::max())) {
        status = ExitUsage;
        return false;
    }
    return true;
}

int runUmap(const Command& command, const QStringList& arguments)
{
    UmapOptions options;
    // status exists only within this statement; parseUmap sets it whenever it returns false.
    if (int status = ExitOk; !parseUmap(command, arguments, options, status))
        return status;
    int train = options.train;
    int more = options.more;
    const uint seed = options.seed;
    const QString& path = options.path;

    QElapsedTimer timer;
    timer.start();
    progress(QStringLiteral("loading %1").arg(path));
    std::shared_ptr<cyt::CyFcsData> data;
    // loadSample prints its own message, and its status is passed through unchanged.
    if (const int status = loadSample(command, path, options.tube, data); status != ExitOk)
        return status;
    cv::Mat events = data->data();
    // Coordinates of a cached embedding were appended as columns; they are not measurements.
    const std::shared_ptr<cyt::CyUmapCache> cache = data->umap();
    // Example: 12 measured parameters plus a cached 2-column embedding make 14 columns. The rows
    // match and 2 < 14, so events keeps columns 0 to 11. A cache with a different row count is
    // left alone.
    if (cache && cache->embedding().rows == events.rows && cache->embedding().cols < events.cols)
        events = events.colRange(0, events.cols - cache->embedding().cols);
    if (events.rows < 2) {
        printFileError(command, path, QStringLiteral("%1 events, too few to embed").arg(events.rows));
        return ExitInput;
    }
    // Clamping keeps both row ranges inside the sample. With 50,000 events, --train 10000 and
    // --more 60000 give train 10000 and more 40000. With 5,000 events, train becomes 5000 and more
    // 0.
    train = std::min(train, events.rows);
    more = std::min(more, events.rows - train);

    // Without --threads, OpenCV keeps its own count; the setting is process-wide and is what the
    // JSON reports.
    if (options.threads > 0)
        cv::setNumThreads(options.threads);
    umap::CyUmap embedder;
    embedder.setRandomSeed(seed);
    progress(QStringLiteral("fitting %1 events").arg(train));
    // Fitting uses rows 0 to train-1 only; an empty result is treated as failure.
    cv::Mat embedding = embedder.fit_transform(events.rowRange(0, train));
    if (embedding.empty()) {
        printFileError(command, path, QStringLiteral("could not embed the events"));
        return ExitInput;
    }
    if (more > 0) {
        progress(QStringLiteral("placing %1 further events").arg(more));
        // Placed events go through the fitted model and are appended below the fitted ones, so
        // output row i is event i.
        const cv::Mat placed = embedder.transform(events.rowRange(train, train + more));
        if (placed.empty()) {
            printFileError(command, path, QStringLiteral("could not place further events"));
            return ExitInput;
        }
        cv::vconcat(embedding, placed, embedding);
    }
    // The time covers loading, fitting and placing, but not writing or plotting.
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;

    if (!options.out.isEmpty()) {
        QFile file(options.out);
        QTextStream stream(&file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
            !writeCsv(stream, embedding)) {
            printFileError(command, options.out, QStringLiteral("could not write"));
            return ExitInput;
        }
    } else if (!options.json) {
        QTextStream stream(stdout);
        writeCsv(stream, embedding);
    }

    bool gated = false;
    if (!options.png.isEmpty()) {
        cv::Mat labels;
        std::shared_ptr<cyt::CyGateGroupManager> gates;
        if (data->experiment().gate()) {
            // Labels are computed over the full event matrix, then cut to the embedded rows. The
            // first rows line up because the embedding takes events from row 0 on.
            gates = cyt::CyGateGroupManager::create(data->experiment().gate(), data->data());
            // Too few label rows leaves gated false, so the plot falls back to density colouring.
            if (gates && gates->labels().rows >= embedding.rows) {
                labels = gates->labels().rowRange(0, embedding.rows);
                gated = true;
            }
        }
        const QString title =
            QStringLiteral("UMAP of %1: %2 events")
                .arg(data->experiment().patientName().isEmpty() ? QFileInfo(path).completeBaseName()
                                                                : data->experiment().patientName())
                .arg(embedding.rows);
        if (!plot(embedding, labels, gates, title).save(options.png, "PNG")) {
            printFileError(command, options.png, QStringLiteral("could not write"));
            return ExitInput;
        }
    }

    if (options.json) {
        QJsonObject object;
        object["input"] = path;
        object["events"] = embedding.rows;
        object["train"] = train;
        object["more"] = more;
        // Widened to qint64 so seeds above the int range keep their value in JSON.
        object["seed"] = static_cast<qint64>(seed);
        // The thread count actually in effect, which is OpenCV's default when --threads was not
        // given.
        object["threads"] = cv::getNumThreads();
        object["parameters"] = events.cols;
        object["out"] = options.out;
        object["png"] = options.png;
        object["colouredByGates"] = gated;
        object["seconds"] = seconds;
        printJson(object);
        return ExitOk;
    }
    // With the coordinates on standard output, the report goes beside them.
    const bool csvOnStandardOutput = !!options.out.isEmpty();
    const auto report = [csvOnStandardOutput](const QString& text) {
        if (csvOnStandardOutput)
            printError(text);
        else
            printOut(text);
    };
    report(QStringLiteral("embedded %1 events of %2 parameters (%3 fitted, %4 placed) in %5 s")
               .arg(embedding.rows)
               .arg(events.cols)
               .arg(train)
               .arg(more)
               .arg(seconds, 0, 'f', 2));
    if (!options.out.isEmpty())
        report(QStringLiteral("wrote %1").arg(options.out));
    if (!options.png.isEmpty())
        report(QStringLiteral("wrote %1%2")
                   .arg(options.png, gated ? QStringLiteral(" (coloured by gates)") : QString()));
    return ExitOk;
}

} // namespace

Command umapCommand()
{
    return {QStringLiteral("umap"),
            QStringLiteral("FILE [--tube N] [--train N] [--more N] [--seed S] [--threads N] [--out EMB.csv] "
                           "[--png PLOT.png] [--json]"),
            QStringLiteral("embed a sample's events in two dimensions"), runUmap};
}

} // namespace gatrix
