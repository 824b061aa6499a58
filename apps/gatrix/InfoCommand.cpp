/*
 * Implements the info subcommand: it parses FILE and its options, then either lists a gating
 * template's experiments or reads an FCS file's first data set and describes its header,
 * parameters, keywords and optional leading rows. Each description is built once as a QJsonObject.
 * JSON mode prints that object whole, while human mode formats tables from it and also reads byte
 * order, counts and keywords straight from the data set. With --processed the sample is loaded a
 * second time through the library loader, and "processed" and "spillover" keys are added for
 * printProcessed to read.
 */
#include "InfoCommand.h"

#include "CliSupport.h"

#include "config/CyLogging.h"
#include "data/CyExperiment.h"
#include "sample/CyFcsLoader.h"
#include "fcs/FCSTools.h"
#include "gating/CyAbstractGate.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QFileInfo>
#include <QJsonObject>

namespace gatrix {

namespace {

// Casts each value to qint64 so that QJsonArray stores it as a JSON number; describe uses this for
// the header's byte order.
QJsonArray toJson(const std::vector<std::int64_t>& values)
{
    QJsonArray array;
    for (const std::int64_t value : values)
        array.append(static_cast<qint64>(value));
    return array;
}

// Handles three depths: CV_64F and CV_32F are read as their own type, and every other depth is
// read as int32, so a matrix of any other element type would be read wrongly.
double valueAt(const cv::Mat& data, int row, int column)
{
    if (data.depth() == CV_64F)
        return data.at<double>(row, column);
    return data.depth() == CV_32F ? static_cast<double>(data.at<float>(row, column))
                                  : static_cast<double>(data.at<std::int32_t>(row, column));
}

// Gives the byte order as a comma list for the human view, e.g. {0,1,2,3} becomes "0,1,2,3".
QString joinByteOrder(const std::vector<std::int64_t>& order)
{
    QStringList parts;
    for (const std::int64_t value : order)
        parts << QString::number(value);
    return parts.join(QLatin1Char(','));
}

// "par" counts the parameters the header lists, while "events" counts the rows actually decoded,
// so the two views can show a truncated file. At most min(rows, decoded rows) rows are copied;
// rows = 0 leaves "rows" empty, which printHuman takes as the signal to skip that section.
QJsonObject describe(const FCSTools::DataSet& dataSet, int rows)
{
    const FCSTools::Header& header = dataSet.header;
    QJsonObject object;
    // Only the version is trimmed; the other header texts are copied as they convert.
    object["version"] = bytesToText(header.version).trimmed();
    object["datatype"] = bytesToText(header.dataType);
    object["mode"] = bytesToText(header.mode);
    object["byteorder"] = toJson(header.byteOrder);
    object["par"] = static_cast<qint64>(header.parameters.size());
    object["tot"] = static_cast<qint64>(header.total);
    object["events"] = dataSet.data.rows;
    object["truncated"] = header.truncated;
    QJsonArray parameters;
    for (const FCSTools::NDatum& parameter : header.parameters) {
        QJsonObject entry;
        entry["name"] = bytesToText(parameter.name);
        entry["longName"] = bytesToText(parameter.longName);
        entry["bits"] = static_cast<qint64>(parameter.bits);
        entry["range"] = static_cast<qint64>(parameter.range);
        entry["decades"] = static_cast<qint64>(parameter.decades);
        entry["offset"] = static_cast<qint64>(parameter.offset);
        entry["display"] = bytesToText(parameter.display);
        parameters.append(entry);
    }
    object["parameters"] = parameters;
    QJsonObject keywords;
    // Keys become JSON object keys, so two byte keys with the same text keep only the later value
    // in the JSON, though printHuman still lists both from the header.
    for (const auto& [key, value] : header.keywords)
        keywords[bytesToText(key)] = bytesToText(value);
    object["keywords"] = keywords;
    QJsonArray rowArray;
    for (int r = 0; r < std::min(rows, dataSet.data.rows); ++r) {
        QJsonArray row;
        for (int c = 0; c < dataSet.data.cols; ++c)
            row.append(valueAt(dataSet.data, r, c));
        rowArray.append(row);
    }
    object["rows"] = rowArray;
    return object;
}

// Fixed-width columns come from QString::arg field widths: a positive width right-aligns and a
// negative one left-aligns, so the header and data rows line up only while both use the same
// widths.
void printHuman(const FCSTools::DataSet& dataSet, const QJsonObject& object)
{
    const FCSTools::Header& header = dataSet.header;
    printOut(QStringLiteral("version     %1").arg(object["version"].toString()));
    printOut(QStringLiteral("data type   %1").arg(object["datatype"].toString()));
    printOut(QStringLiteral("mode        %1").arg(object["mode"].toString()));
    printOut(QStringLiteral("byte order  %1 (0-based)").arg(joinByteOrder(header.byteOrder)));
    printOut(QStringLiteral("$PAR        %1").arg(header.parameters.size()));
    printOut(QStringLiteral("$TOT        %1").arg(header.total));
    printOut(QStringLiteral("events      %1 decoded").arg(dataSet.data.rows));
    printOut(QString());
    printOut(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                 .arg(QStringLiteral("#"), 3)
                 .arg(QStringLiteral("name"), -16)
                 .arg(QStringLiteral("long name"), -20)
                 .arg(QStringLiteral("bits"), 4)
                 .arg(QStringLiteral("range"), 10)
                 .arg(QStringLiteral("decades,offset"), -14)
                 .arg(QStringLiteral("display")));
    // Parameters are numbered from 1 here, while printTemplate numbers experiments from 0.
    int index = 1;
    for (const QJsonValue& value : object["parameters"].toArray()) {
        const QJsonObject parameter = value.toObject();
        printOut(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                     .arg(index++, 3)
                     .arg(parameter["name"].toString(), -16)
                     .arg(parameter["longName"].toString(), -20)
                     .arg(parameter["bits"].toInteger(), 4)
                     .arg(parameter["range"].toInteger(), 10)
                     .arg(QStringLiteral("%1,%2")
                              .arg(parameter["decades"].toInteger())
                              .arg(parameter["offset"].toInteger()),
                          -14)
                     .arg(parameter["display"].toString()));
    }
    printOut(QString());
    printOut(QStringLiteral("keywords (%1)").arg(header.keywords.size()));
    for (const auto& [key, value] : header.keywords)
        printOut(QStringLiteral("  %1 = %2").arg(bytesToText(key), bytesToText(value)));
    // The rows section appears only when --rows was given a value above zero and the file has
    // decoded events.
    const QJsonArray rows = object["rows"].toArray();
    if (rows.isEmpty())
        return;
    printOut(QString());
    printOut(QStringLiteral("first %1 rows").arg(rows.size()));
    for (const QJsonValue& row : rows) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << QString::number(cell.toDouble(), 'g', 9);
        printOut(QStringLiteral("  ") + cells.join(QLatin1Char('\t')));
    }
}

// Median of one continuous row of values; scratch is reused between calls.
double median(const cv::Mat& row, std::vector<float>& scratch)
{
    // Reads the row as contiguous floats, so the caller must pass a continuous CV_32F row, as the
    // transposed matrix in describeProcessed provides.
    const float* values = row.ptr<float>();
    scratch.assign(values, values + row.total());
    // A row with no values has a median of 0.
    if (scratch.empty())
        return 0;
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    // nth_element only partly orders the copy. For an even count this returns the upper middle
    // value without averaging, e.g. {4, 1, 3, 2} gives 3.
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

// Reports "template" when the experiment's compensation yields a non-empty spillover for these
// parameters, otherwise "file" when the header carries one, otherwise "none". describeProcessed
// prints the header's matrix whatever the source.
QString spilloverSource(const cyt::CyFcsData& data)
{
    if (!data.experiment().compensation().isEmpty() &&
        !data.experiment().compensation().spillOver(data.header().params(), false).isEmpty())
        return QStringLiteral("template");
    return data.header().getSpillOver().isEmpty() ? QStringLiteral("none") : QStringLiteral("file");
}

// Adds "processed" and "spillover": the sample as the library loads it, in display units.
bool describeProcessed(const QString& path, QJsonObject& object)
{
    // The GMM setting is made before load() so it applies to this load; a failed load makes
    // runInfo report a sample load error.
    cyt::CyFcsLoader loader(path);
    loader.setLoadGmm(false);
    if (!loader.load())
        return false;
    const std::shared_ptr<cyt::CyFcsData> data = loader.data();
    // One continuous row per parameter: reading a column of the event matrix in place walks it
    // element by element, which took most of the time on large files.
    const cv::Mat events = data->data();
    cv::Mat byParameter;
    // For a sample without events byParameter stays empty, and every parameter then reports 0 for
    // min, median and max.
    if (!events.empty())
        cv::transpose(events, byParameter);
    QJsonArray processed;
    const std::vector<cyt::CyDimParam>& params = data->header().params();
    std::vector<float> scratch;
    // Bounded by both the parameter list and the matrix width, so header parameters without a data
    // column are left out.
    for (std::size_t i = 0; i < params.size() && static_cast<int>(i) < events.cols; ++i) {
        const cyt::CyDimParam& param = params[i];
        double low = 0, high = 0, middle = 0;
        if (!byParameter.empty()) {
            const cv::Mat column = byParameter.row(static_cast<int>(i));
            cv::minMaxLoc(column, &low, &high);
            middle = median(column, scratch);
        }
        QJsonObject entry;
        entry["name"] = param.name();
        entry["longName"] = param.longName();
        entry["logicle"] = param.isLogicle();
        // The logicle values are stored for every parameter; printProcessed shows them only when
        // "logicle" is true.
        entry["r"] = param.logicle()->r();
        entry["m"] = param.logicle()->m();
        entry["t"] = param.logicle()->t();
        entry["w"] = param.logicle()->w();
        entry["range"] = param.max();
        entry["min"] = low;
        entry["median"] = middle;
        entry["max"] = high;
        processed.append(entry);
    }
    object["processed"] = processed;
    // Read as CV_32F; an empty spillover gives an empty matrix and a "(0 x 0)" heading.
    const cv::Mat spill = data->header().getSpillOver().spillover();
    QJsonArray matrix;
    for (int r = 0; r < spill.rows; ++r) {
        QJsonArray row;
        for (int c = 0; c < spill.cols; ++c)
            row.append(static_cast<double>(spill.at<float>(r, c)));
        matrix.append(row);
    }
    QJsonObject spillover;
    spillover["source"] = spilloverSource(*data);
    spillover["matrix"] = matrix;
    object["spillover"] = spillover;
    return true;
}

// Expects the keys describeProcessed adds; the scale column shows r, M and T to 6 significant
// digits, W to 4, or LINEAR for a non-logicle parameter.
void printProcessed(const QJsonObject& object)
{
    printOut(QString());
    printOut(QStringLiteral("processed (display units)"));
    printOut(QStringLiteral("  %1  %2  %3  %4  %5  %6  %7")
                 .arg(QStringLiteral("name"), -16)
                 .arg(QStringLiteral("long name"), -16)
                 .arg(QStringLiteral("scale"), -40)
                 .arg(QStringLiteral("range"), 10)
                 .arg(QStringLiteral("min"), 8)
                 .arg(QStringLiteral("median"), 8)
                 .arg(QStringLiteral("max"), 8));
    for (const QJsonValue& value : object["processed"].toArray()) {
        const QJsonObject p = value.toObject();
        const QString scale = p["logicle"].toBool() ? QStringLiteral("LOG r=%1 M=%2 T=%3 W=%4")
                                                          .arg(p["r"].toDouble(), 0, 'g', 6)
                                                          .arg(p["m"].toDouble(), 0, 'g', 6)
                                                          .arg(p["t"].toDouble(), 0, 'g', 6)
                                                          .arg(p["w"].toDouble(), 0, 'g', 4)
                                                    : QStringLiteral("LINEAR");
        printOut(QStringLiteral("  %1  %2  %3  %4  %5  %6  %7")
                     .arg(p["name"].toString(), -16)
                     .arg(p["longName"].toString(), -16)
                     .arg(scale, -40)
                     .arg(p["range"].toDouble(), 10, 'g', 7)
                     .arg(p["min"].toDouble(), 8, 'f', 3)
                     .arg(p["median"].toDouble(), 8, 'f', 3)
                     .arg(p["max"].toDouble(), 8, 'f', 3));
    }
    const QJsonObject spillover = object["spillover"].toObject();
    const QJsonArray matrix = spillover["matrix"].toArray();
    printOut(QString());
    printOut(
        QStringLiteral("spillover: %1 (%2 x %2)").arg(spillover["source"].toString()).arg(matrix.size()));
    for (const QJsonValue& row : matrix) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << QString::number(cell.toDouble(), 'f', 4);
        printOut(QStringLiteral("  ") + cells.join(QLatin1Char(' ')));
    }
}

// A template's experiments: one per sample whose FCS data was found.
QJsonObject describeTemplate(const QString& path, const std::vector<cyt::CyExperiment>& experiments)
{
    QJsonArray list;
    for (const cyt::CyExperiment& experiment : experiments) {
        const QStringList internal = experiment.internalFcsFileNames();
        QJsonObject entry;
        entry["patient"] = experiment.patientName();
        entry["day"] = experiment.day();
        entry["tube"] = experiment.tube();
        // A Kaluza analysis carries its FCS data inside; name the entries then.
        entry["fcs"] = internal.isEmpty() ? experiment.fcsFileName() : internal.join(QLatin1Char(','));
        entry["parameters"] = static_cast<qint64>(experiment.dimParams().size());
        // An experiment without a root gate reports 0 gates.
        entry["gates"] = experiment.gate() ? static_cast<qint64>(experiment.gate()->allGates().size()) : 0;
        list.append(entry);
    }
    QJsonObject object;
    object["file"] = path;
    object["format"] = path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? QStringLiteral("FACSDiva")
                                                                                 : QStringLiteral("Kaluza");
    object["experiments"] = list;
    return object;
}

// Prints a summary line, then one 0-based row per experiment; the table is left out for a template
// with no experiments.
void printTemplate(const QJsonObject& object)
{
    const QJsonArray experiments = object["experiments"].toArray();
    printOut(QStringLiteral("%1 template, %2 experiment(s)")
                 .arg(object["format"].toString())
                 .arg(experiments.size()));
    if (experiments.isEmpty())
        return;
    printOut(QString());
    printOut(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                 .arg(QStringLiteral("#"), 3)
                 .arg(QStringLiteral("patient"), -12)
                 .arg(QStringLiteral("day"), -6)
                 .arg(QStringLiteral("tube"), -12)
                 .arg(QStringLiteral("FCS file"), -24)
                 .arg(QStringLiteral("parameters"), 10)
                 .arg(QStringLiteral("gates"), 5));
    int index = 0;
    for (const QJsonValue& value : experiments) {
        const QJsonObject e = value.toObject();
        printOut(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                     .arg(index++, 3)
                     .arg(e["patient"].toString(), -12)
                     .arg(e["day"].toString(), -6)
                     .arg(e["tube"].toString(), -12)
                     .arg(e["fcs"].toString(), -24)
                     .arg(e["parameters"].toInteger(), 10)
                     .arg(e["gates"].toInteger(), 5));
    }
}

// Command-line choices shared by parseInfo and the run functions; rows = 0 means no decoded rows
// are added.
struct InfoOptions
{
    QString path;
    bool json = false;
    int rows = 0;
    bool processed = false;
};

// Returns false both when parsing stops (help or a bad FILE) and when --rows is invalid. In either
// case status holds the exit code for runInfo to return. A bad --rows sets ExitUsage here.
bool parseInfo(const Command& command, const QStringList& arguments, InfoOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the HEADER, parameters and keywords of an FCS file's first data set; for a\n"
                       "FACSDiva export (.xml) or Kaluza analysis (.analysis), lists its experiments."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("FCS file or gating template to describe."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Also print the first N decoded rows."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption processedOption(
        QStringLiteral("processed"),
        QStringLiteral("Also load the sample as the library does: compensated, in display units."));
    parser.addOptions({jsonOption, rowsOption, processedOption});
    if (!parseFileArgument(parser, command, arguments, status, options.path))
        return false;
    options.json = parser.isSet(jsonOption);
    options.processed = parser.isSet(processedOption);
    // The --rows text defaults to "0"; a value that readWholeNumber rejects ends the command as a
    // usage error.
    if (!readWholeNumber(command, parser, rowsOption, options.rows, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

// Templates skip the FCS path entirely. A read failure is printed with readTemplate's message and
// gives ExitInput.
int runTemplateInfo(const Command& command, const InfoOptions& options)
{
    std::vector<cyt::CyExperiment> experiments;
    QString error;
    if (!readTemplate(options.path, experiments, error)) {
        printFileError(command, options.path, error);
        return ExitInput;
    }
    const QJsonObject object = describeTemplate(options.path, experiments);
    if (options.json)
        printJson(object);
    else
        printTemplate(object);
    return ExitOk;
}

int runInfo(const Command& command, const QStringList& arguments)
{
    InfoOptions options;
    // status is only read when parsing fails.
    if (int status = ExitOk; !parseInfo(command, arguments, options, status))
        return status;
    // Templates are recognised by path before any existence check, so a missing template file is
    // reported through readTemplate's error.
    if (isTemplatePath(options.path))
        return runTemplateInfo(command, options);

    // A missing file is reported with fcsFileProblem's text before any read is tried.
    if (!QFileInfo::exists(options.path)) {
        printFileError(command, options.path, fcsFileProblem(options.path));
        return ExitInput;
    }
    FCSTools::DataSet dataSet;
    // On a read failure, fcsFileProblem's diagnosis is preferred to the generic message, and the
    // reader's own reason is passed along as detail.
    if (const QString reason = readFcsDataSet(options.path, dataSet); !reason.isEmpty()) {
        const QString problem = fcsFileProblem(options.path);
        printFileError(command, options.path,
                       problem.isEmpty() ? QStringLiteral("cannot be read as FCS data") : problem, reason);
        return ExitInput;
    }
    // A truncated data set is still described; the warning goes to the input logging category, and
    // the JSON carries "truncated": true.
    if (dataSet.header.truncated)
        qCWarning(cyt::lcInput).noquote()
            << options.path << QString::fromStdString(dataSet.truncationMessage());
    QJsonObject object = describe(dataSet, options.rows);
    // A failed processed load returns before anything is printed, even though the raw description
    // is already built.
    if (options.processed && !describeProcessed(options.path, object))
        return sampleLoadError(command, options.path);

    // JSON mode prints one object holding the processed keys too; human mode prints the raw tables
    // first and then the processed section.
    if (options.json) {
        printJson(object);
        return ExitOk;
    }
    printHuman(dataSet, object);
    if (options.processed)
        printProcessed(object);
    return ExitOk;
}

} // namespace

// Bundles the command's name, synopsis and summary with runInfo as its entry point.
Command infoCommand()
{
    return {QStringLiteral("info"), QStringLiteral("FILE [--json] [--rows N] [--processed]"),
            QStringLiteral("describe an FCS file, or list a template's experiments"), runInfo};
}

} // namespace gatrix
