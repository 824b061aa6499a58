/*
 * Implements the "gate" command: it parses the arguments, loads a sample with its operator's gate
 * tree, optionally writes a per-event label CSV and one PNG per gate, then prints the tree as a
 * text table or as one JSON object. runGate drives everything in order: parseGate fills
 * GateOptions, loadSample yields the data, and the root gate's allGates list and the label cache's
 * labels feed writeLabels, writePictures and the two printers. When the sample has no root gate,
 * the gate list and labels stay empty, so every labelled row gets 255 and the printers list no
 * gates.
 */
#include "GateCommand.h"

#include "CliSupport.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyGateGroupManager.h"
#include "autogate/CyReport.h"
#include "sample/CyScatterPlot.h"

#include <QCommandLineParser>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace gatrix {

namespace {

// A negative percent becomes JSON null, matching the "-" the text table prints for it.
QJsonValue percentOrNull(double percent)
{
    return percent < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(percent);
}

// Quotes only when the text holds a comma, quote or newline, doubling inner quotes: a"b,c becomes
// "a""b,c".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// One line per event of the file, in file order: the row, the flattened label and its gate.
// Rows outside the root population get kOutsideRootLabel; events in no gate get 255.
bool writeLabels(const QString& path, const cv::Mat& labels, const std::vector<int>& fileRows, int fileEvents,
                 const QStringList& names)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // The tail of each line is built once for every possible uchar label 0 to 255, so the per-row
    // loop only appends. names.value yields an empty gate name for labels past the end of the
    // list, 255 included.
    std::vector<QByteArray> lines(256);
    for (int label = 0; label < 256; ++label)
        lines[static_cast<std::size_t>(label)] =
            (QStringLiteral(",") + QString::number(label) + QLatin1Char(',') + csvField(names.value(label)) +
             QLatin1Char('\n'))
                .toUtf8();
    const QByteArray outside =
        QByteArray(",") + QByteArray::number(kOutsideRootLabel) + "," + kOutsideRoot + "\n";
    // Label of every file row: outside the root population unless an event stands for it.
    std::vector<const QByteArray*> rowLines(static_cast<std::size_t>(fileEvents), &outside);
    // With no label matrix every fileRows entry is labelled 255. Otherwise only as many rows as
    // the matrix has are labelled, and the remaining fileRows entries stay outside. Each
    // fileRows[i] is the file row of event i and must be below fileEvents.
    const std::size_t labelled =
        labels.empty() ? fileRows.size() : std::min(fileRows.size(), static_cast<std::size_t>(labels.rows));
    for (std::size_t i = 0; i < labelled; ++i)
        // Without a gate tree no event is in a gate: every label is 255.
        rowLines[static_cast<std::size_t>(fileRows[i])] =
            &lines[labels.empty() ? 255 : labels.at<uchar>(static_cast<int>(i), 0)];
    QByteArray text("event,label,gate\n");
    // Roughly 20 bytes per line, so the buffer seldom has to grow.
    text.reserve(static_cast<qsizetype>(fileEvents) * 20);
    for (int row = 0; row < fileEvents; ++row) {
        text.append(QByteArray::number(row));
        text.append(*rowLines[static_cast<std::size_t>(row)]);
    }
    // Succeeds only when every byte of the text was written.
    return file.write(text) == text.size();
}

// The parsed command line of the gate command.
struct GateOptions
{
    QString path;
    int tube = 0;
    QString labels; // empty: no labels file
    QString png;    // empty: no pictures
    bool json = false;
};

// Returns false when parsing stops (help, a bad file argument, or a tube rejected by
// readWholeNumber), and leaves the exit code in status. A bad tube gives ExitUsage.
bool parseGate(const Command& command, const QStringList& arguments, GateOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads a sample with its operator's gating and prints the gate tree with every gate's event\n"
        "count and its share of the parent and of all events. The counts cover the events of the\n"
        "root population (setting rootGate); --labels covers every event of the file."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("TEMPLATE_OR_FCS"),
        QStringLiteral("FACSDiva export (.xml), Kaluza analysis (.analysis) or FCS file."));
    const QCommandLineOption tubeOption(QStringLiteral("tube"),
                                        QStringLiteral("Experiment of the template (0)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption labelsOption(
        QStringLiteral("labels"),
        QStringLiteral("Write a header line, then one line per event of the file in file order: the row, the "
                       "flattened label and its gate (-1, \"outside root\" outside the root population)."),
        QStringLiteral("OUT.csv"));
    const QCommandLineOption pngOption(
        QStringLiteral("png"),
        QStringLiteral("Write one picture per gate into DIR: the parent's events in the gate's two channels, "
                       "the gate's outline, count and share."),
        QStringLiteral("DIR"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({tubeOption, labelsOption, pngOption, jsonOption});
    if (!parseFileArgument(parser, command, arguments, status, options.path))
        return false;
    options.labels = parser.value(labelsOption);
    options.png = parser.value(pngOption);
    options.json = parser.isSet(jsonOption);
    if (!readWholeNumber(command, parser, tubeOption, options.tube, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

// One object with the experiment's description and one entry per gate, in the order given. Each
// entry names its parent gate, or null for the root.
void printGateJson(const cyt::CyExperiment& experiment, int events,
                   const std::vector<std::shared_ptr<cyt::CyAbstractGate>>& gates)
{
    QJsonObject description;
    description["patient"] = experiment.patientName();
    description["day"] = experiment.day();
    description["tube"] = experiment.tube();
    description["cytometer"] = experiment.cytometerName();
    description["events"] = events;
    QJsonArray list;
    for (const std::shared_ptr<cyt::CyAbstractGate>& gate : gates) {
        const std::shared_ptr<cyt::CyAbstractGate> parent = gate->parent();
        QJsonObject entry;
        entry["name"] = gate->name();
        entry["parent"] = parent ? QJsonValue(parent->name()) : QJsonValue(QJsonValue::Null);
        entry["index"] = gate->index();
        // A gate that cannot be evaluated has no count, never an empty one.
        entry["count"] = gate->isValid() && gate->isSupported() ? QJsonValue(gate->eventCount())
                                                                : QJsonValue(QJsonValue::Null);
        entry["percentParent"] = percentOrNull(gate->percent());
        entry["percentTotal"] = percentOrNull(gate->percentTotal());
        list.append(entry);
    }
    QJsonObject object;
    object["experiment"] = description;
    object["gates"] = list;
    printJson(object);
}

void printGateTree(const cyt::CyExperiment& experiment, int events,
                   const std::vector<std::shared_ptr<cyt::CyAbstractGate>>& gates)
{
    // The root-population line is printed only when the tree exists, the rootGate setting is
    // non-empty, and a gate of that name is found.
    const std::shared_ptr<cyt::CyAbstractGate> root = experiment.gate();
    const QString rootGate = cyt::CyConfig::data().rootGate;
    const std::shared_ptr<cyt::CyAbstractGate> population =
        root && !rootGate.isEmpty() ? root->findGate(rootGate) : nullptr;
    printOut(
        QStringLiteral("%1 %2 %3 (%4): %5 events")
            .arg(experiment.patientName(), experiment.day(), experiment.tube(), experiment.cytometerName())
            .arg(events));
    if (population)
        printOut(QStringLiteral("restricted to \"%1\" (root population \"%2\") of %3 events in the file")
                     .arg(population->name(), rootGate)
                     .arg(experiment.totalEventCount()));
    // Without a tree only the header lines are printed, with no column table.
    if (!root) {
        printOut(QStringLiteral("no gates"));
        return;
    }
    printOut(QString());
    printOut(QStringLiteral("%1  %2  %3  %4  %5")
                 .arg(QStringLiteral("gate"), -36)
                 .arg(QStringLiteral("index"), 5)
                 .arg(QStringLiteral("events"), 9)
                 .arg(QStringLiteral("% parent"), 8)
                 .arg(QStringLiteral("% total"), 8));
    for (const std::shared_ptr<cyt::CyAbstractGate>& gate : gates) {
        // Two spaces per ancestor: the root starts at column 0, its children at column 2, and
        // their children at column 4.
        const QString indent(2 * static_cast<int>(gate->allParents().size()), QLatin1Char(' '));
        const auto percent = [](double value) {
            return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 2);
        };
        // An unsupported gate is reported as such even when it is also invalid.
        const QString count = !gate->isSupported() ? QStringLiteral("(unsupported)")
                              : !gate->isValid()   ? QStringLiteral("(invalid)")
                                                   : QString::number(gate->eventCount());
        // A negative width left-aligns the indented name in 36 columns. The numbers are
        // right-aligned.
        printOut(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(indent + gate->name(), -36)
                     .arg(gate->index(), 5)
                     .arg(count, 9)
                     .arg(percent(gate->percent()), 8)
                     .arg(percent(gate->percentTotal()), 8));
    }
}

// One picture per gate with two channels, named by its place in the tree and its name.
bool writePictures(const Command& command, const QString& folder, cyt::CyFcsData& data,
                   const std::vector<std::shared_ptr<cyt::CyAbstractGate>>& gates, int& written)
{
    constexpr int kPictureSize = 800;
    if (!QDir().mkpath(folder)) {
        printFileError(command, folder, QStringLiteral("cannot create the folder"));
        return false;
    }
    for (std::size_t i = 0; i < gates.size(); ++i) {
        cyt::CyScatterPlot plot;
        // Gates that gatePlot cannot draw are skipped and not counted in written.
        if (!cyt::CyReport::gatePlot(data, gates[i], plot))
            continue;
        QString name = gates[i]->name();
        // Each run of characters outside the set becomes one underscore. With the zero-padded tree
        // position as prefix, gate 3 named "CD19+ / CD10" is saved as 03_CD19+_CD10.png. The
        // prefix keeps the files in tree order and apart even when gate names are the same.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.+-]+")), QStringLiteral("_"));
        const QString path =
            QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(i, 2, 10, QLatin1Char('0')).arg(name));
        // Stops at the first picture that cannot be saved. Pictures written before it stay in
        // place and are counted in written.
        if (!plot.image(kPictureSize).save(path, "PNG")) {
            printFileError(command, path, QStringLiteral("cannot write"));
            return false;
        }
        ++written;
    }
    return true;
}

int runGate(const Command& command, const QStringList& arguments)
{
    GateOptions options;
    // parseGate sets status only when it stops, for example to the help or usage exit code.
    if (int status = ExitOk; !parseGate(command, arguments, options, status))
        return status;
    std::shared_ptr<cyt::CyFcsData> data;
    if (const int status = loadSample(command, options.path, options.tube, data); status != ExitOk)
        return status;
    const cyt::CyExperiment& experiment = data->experiment();
    const std::shared_ptr<cyt::CyAbstractGate> root = experiment.gate();
    // This is the loaded matrix's row count, which covers only the root population's events.
    // fileEventCount covers the whole file.
    const int events = data->data().rows;
    cv::Mat labels;
    std::vector<std::shared_ptr<cyt::CyAbstractGate>> gates;
    if (root) {
        labels = data->gateManager()->labelCache()->labels();
        gates = root->allGates();
    }

    if (!options.labels.isEmpty()) {
        // File rows must be known to map events back to the file. Without them the command fails
        // with ExitInput before writing the CSV.
        if (!fileRowsKnown(command, *data))
            return ExitInput;
        if (!writeLabels(options.labels, labels, data->fileRows(), data->fileEventCount(),
                         root ? root->allNames() : QStringList())) {
            printFileError(command, options.labels, QStringLiteral("cannot write"));
            return ExitInput;
        }
    }
    int pictures = 0;
    // Pictures are written before anything is printed, so a failed picture returns ExitInput with
    // no tree output.
    if (!options.png.isEmpty() && !writePictures(command, options.png, *data, gates, pictures))
        return ExitInput;
    if (options.json)
        printGateJson(experiment, events, gates);
    else
        printGateTree(experiment, events, gates);
    // The picture summary is printed only in text mode, so JSON output stays a single object.
    if (!options.png.isEmpty() && !options.json)
        printOut(QStringLiteral("wrote %1 pictures into %2").arg(pictures).arg(options.png));
    return ExitOk;
}

} // namespace

// The command's name, usage line, one-line summary and handler, as the command-line front end
// lists and dispatches them.
Command gateCommand()
{
    return {QStringLiteral("gate"),
            QStringLiteral("TEMPLATE_OR_FCS [--tube N] [--labels OUT.csv] [--png DIR] [--json]"),
            QStringLiteral("load a sample with its gating; print the gate tree"), runGate};
}

} // namespace gatrix
