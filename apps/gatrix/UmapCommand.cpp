#include "UmapCommand.h"

#include "CliSupport.h"

#include "sample/CyFcsData.h"
#include "gating/CyGateGroupManager.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"

#include <QColor>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTextStream>

#include <opencv2/core.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace gatrix {

namespace {

constexpr int kPlotSize = 800;
constexpr int kPlotMargin = 20;

// Long work reports its stages only to a person watching.
void progress(const QString& text)
{
    if (isatty(fileno(stderr)))
        printError(QStringLiteral("gatrix umap: ") + text);
}

bool parseCount(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum, int& value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum) {
        printError(QStringLiteral("gatrix umap: --%1 needs a whole number of at least %2, not \"%3\"")
                       .arg(option.names().constFirst())
                       .arg(minimum)
                       .arg(parser.value(option)));
        return false;
    }
    return true;
}

bool writeCsv(QTextStream& out, const cv::Mat& embedding)
{
    out << "x,y\n";
    for (int row = 0; row < embedding.rows; ++row)
        out << QString::number(embedding.at<float>(row, 0), 'g', 7) << ','
            << QString::number(embedding.at<float>(row, 1), 'g', 7) << '\n';
    out.flush();
    return out.status() == QTextStream::Ok;
}

QColor labelColor(int label, const std::shared_ptr<cyt::CyGateGroupManager>& gates)
{
    static const QColor palette[] = {QColor(31, 119, 180),  QColor(255, 127, 14),  QColor(44, 160, 44),
                                     QColor(214, 39, 40),   QColor(148, 103, 189), QColor(140, 86, 75),
                                     QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                     QColor(23, 190, 207)};
    if (label == 255)
        return QColor(200, 200, 200);
    if (gates) {
        const std::shared_ptr<cyt::CyEventGroup> group =
            gates->getEventGroupByIndex(static_cast<uint8_t>(label));
        if (group && group->color().isValid())
            return group->color();
    }
    return palette[label % 10];
}

// A scatter plot of the embedding on white, each event a small dot in the colour of its
// gate (one colour without gates).
QImage plot(const cv::Mat& embedding, const cv::Mat& labels,
            const std::shared_ptr<cyt::CyGateGroupManager>& gates)
{
    QImage image(kPlotSize, kPlotSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(embedding.col(0), &minX, &maxX);
    cv::minMaxLoc(embedding.col(1), &minY, &maxY);
    const double spanX = std::max(maxX - minX, 1e-9);
    const double spanY = std::max(maxY - minY, 1e-9);
    const double inner = kPlotSize - 2 * kPlotMargin - 2;
    for (int row = 0; row < embedding.rows; ++row) {
        const int label = labels.empty() ? 0 : labels.at<uchar>(row);
        const QRgb color = labels.empty() ? qRgb(31, 119, 180) : labelColor(label, gates).rgb();
        const int x = kPlotMargin + static_cast<int>((embedding.at<float>(row, 0) - minX) / spanX * inner);
        const int y = kPlotSize - 1 - kPlotMargin -
                      static_cast<int>((embedding.at<float>(row, 1) - minY) / spanY * inner);
        for (int dy = -1; dy <= 0; ++dy)
            for (int dx = 0; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < kPlotSize && y + dy >= 0 && y + dy < kPlotSize)
                    image.setPixel(x + dx, y + dy, color);
    }
    return image;
}

} // namespace

int runUmap(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Embeds a sample's events (processed, in display units) in two dimensions with UMAP: the first N "
        "events "
        "are fitted, the next ones placed into that embedding. Without --out (and without --json) the "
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
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("CSV file for the coordinates: a line x,y, then one line per event."),
        QStringLiteral("EMB.csv"));
    const QCommandLineOption pngOption(
        QStringLiteral("png"),
        QStringLiteral("Scatter plot, coloured by the operator's gates when the sample has them."),
        QStringLiteral("PLOT.png"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({tubeOption, trainOption, moreOption, seedOption, outOption, pngOption, jsonOption});
    if (int status = ExitOk; !parseArguments(parser, arguments, status))
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        printError(QStringLiteral("usage: gatrix umap FILE [--tube N] [--train N] [--more N] [--seed S] "
                                  "[--out EMB.csv] [--png PLOT.png] [--json]"));
        return ExitUsage;
    }
    int train = 10000;
    int more = 0;
    int tube = 0;
    if (!parseCount(parser, tubeOption, 0, tube) || !parseCount(parser, trainOption, 2, train) ||
        !parseCount(parser, moreOption, 0, more))
        return ExitUsage;
    bool seedOk = false;
    const uint seed = parser.value(seedOption).toUInt(&seedOk);
    if (!seedOk) {
        printError(QStringLiteral("gatrix umap: --seed needs a whole number of at least 0, not \"%1\"")
                       .arg(parser.value(seedOption)));
        return ExitUsage;
    }

    QElapsedTimer timer;
    timer.start();
    progress(QStringLiteral("loading %1").arg(files[0]));
    std::shared_ptr<cyt::CyFcsData> data;
    if (const int status = loadSample(files[0], tube, data); status != ExitOk)
        return status;
    cv::Mat events = data->data();
    // Coordinates of a cached embedding were appended as columns; they are not measurements.
    const std::shared_ptr<cyt::CyUmapCache> cache = data->umap();
    if (cache && cache->embedding().rows == events.rows && cache->embedding().cols < events.cols)
        events = events.colRange(0, events.cols - cache->embedding().cols);
    if (events.rows < 2) {
        printError(QStringLiteral("%1 has %2 events, too few to embed").arg(files[0]).arg(events.rows));
        return ExitInput;
    }
    train = std::min(train, events.rows);
    more = std::min(more, events.rows - train);

    umap::CyUmap embedder;
    embedder.setRandomSeed(seed);
    progress(QStringLiteral("fitting %1 events").arg(train));
    cv::Mat embedding = embedder.fit_transform(events.rowRange(0, train));
    if (embedding.empty()) {
        printError(QStringLiteral("could not embed the events of %1").arg(files[0]));
        return ExitInput;
    }
    if (more > 0) {
        progress(QStringLiteral("placing %1 further events").arg(more));
        const cv::Mat placed = embedder.transform(events.rowRange(train, train + more));
        if (placed.empty()) {
            printError(QStringLiteral("could not place further events of %1").arg(files[0]));
            return ExitInput;
        }
        cv::vconcat(embedding, placed, embedding);
    }
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;

    if (parser.isSet(outOption)) {
        QFile file(parser.value(outOption));
        QTextStream stream(&file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
            !writeCsv(stream, embedding)) {
            printError(QStringLiteral("could not write %1").arg(parser.value(outOption)));
            return ExitInput;
        }
    } else if (!parser.isSet(jsonOption)) {
        QTextStream stream(stdout);
        writeCsv(stream, embedding);
    }

    bool gated = false;
    if (parser.isSet(pngOption)) {
        cv::Mat labels;
        std::shared_ptr<cyt::CyGateGroupManager> gates;
        if (data->experiment().gate()) {
            gates = cyt::CyGateGroupManager::create(data->experiment().gate(), data->data());
            if (gates && gates->labels().rows >= embedding.rows) {
                labels = gates->labels().rowRange(0, embedding.rows);
                gated = true;
            }
        }
        if (!plot(embedding, labels, gates).save(parser.value(pngOption), "PNG")) {
            printError(QStringLiteral("could not write %1").arg(parser.value(pngOption)));
            return ExitInput;
        }
    }

    if (parser.isSet(jsonOption)) {
        QJsonObject object;
        object["input"] = files[0];
        object["events"] = embedding.rows;
        object["train"] = train;
        object["more"] = more;
        object["seed"] = static_cast<qint64>(seed);
        object["parameters"] = events.cols;
        object["out"] = parser.value(outOption);
        object["png"] = parser.value(pngOption);
        object["colouredByGates"] = gated;
        object["seconds"] = seconds;
        printJson(object);
        return ExitOk;
    }
    // With the coordinates on standard output, the report goes beside them.
    const bool csvOnStandardOutput = !parser.isSet(outOption);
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
    if (parser.isSet(outOption))
        report(QStringLiteral("wrote %1").arg(parser.value(outOption)));
    if (parser.isSet(pngOption))
        report(QStringLiteral("wrote %1%2")
                   .arg(parser.value(pngOption), gated ? QStringLiteral(" (coloured by gates)") : QString()));
    return ExitOk;
}

} // namespace gatrix
