/*
 * Implements the report subcommand. It parses the sample path, optional training folder, tube,
 * UMAP flag and output file, then loads the sample with loadSample. The sample is handed to
 * cyt::CyReport, which writes the PDF. After a successful write, the page count and timings are
 * read from the same report object and printed either as JSON or as one line of text.
 */
#include "ReportCommand.h"

#include "CliSupport.h"

#include "autogate/CyReport.h"
#include "sample/CyFcsData.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>

namespace gatrix {

namespace {

struct ReportOptions
{
    QString path;
    // When empty, the report shows the operator gating without the models' blast population.
    QString train; // empty: operator gating only
    int tube = 0;
    bool umap = false;
    QString out;
    bool json = false;
};

// Requires exactly one sample and --out. On false, status holds the exit status to return.
bool parseReport(const Command& command, const QStringList& arguments, ReportOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a PDF report of a sample for an operator to check: a title block, one plot per operator gate "
        "(the parent's events, the gate's outline, count and share), with --train the blast population the "
        "models found against the operator's blast gate with precision, recall and F-score, and the UMAP "
        "embedding coloured by population when the sample has one or --umap asks for it."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SAMPLE"),
                                 QStringLiteral("Template (.xml, .analysis) or FCS file."));
    const QCommandLineOption trainOption(
        QStringLiteral("train"), QStringLiteral("Folder of training models: add the automatic result."),
        QStringLiteral("DIR"));
    // The default "0" means the tube always has a value, even when --tube is absent.
    const QCommandLineOption tubeOption(QStringLiteral("tube"),
                                        QStringLiteral("Experiment of a template (0-based)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption umapOption(
        QStringLiteral("umap"), QStringLiteral("Embed the sample (its first 5000 events) for the report."));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("The PDF file to write."),
                                       QStringLiteral("REPORT.pdf"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({trainOption, tubeOption, umapOption, outOption, jsonOption});
    if (!parseArguments(parser, command, arguments, status))
        return false;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1 || !parser.isSet(outOption)) {
        status = usageError(command);
        return false;
    }
    options.path = files.front();
    options.train = parser.value(trainOption);
    options.umap = parser.isSet(umapOption);
    options.out = parser.value(outOption);
    options.json = parser.isSet(jsonOption);
    // The tube is read after the other fields. A value that readWholeNumber rejects ends the
    // command with the usage exit status.
    if (!readWholeNumber(command, parser, tubeOption, options.tube, 0)) {
        status = ExitUsage;
        return false;
    }
    return true;
}

int runReport(const Command& command, const QStringList& arguments)
{
    ReportOptions options;
    if (int status = ExitOk; !parseReport(command, arguments, options, status))
        return status;
    std::shared_ptr<cyt::CyFcsData> data;
    // Any status other than ExitOk from loadSample is returned unchanged.
    if (const int status = loadSample(command, options.path, options.tube, data); status != ExitOk)
        return status;
    cyt::CyReportOptions reportOptions;
    reportOptions.trainPath = options.train;
    reportOptions.umap = options.umap;
    // The application's version is passed into the report.
    reportOptions.softwareVersion = QCoreApplication::applicationVersion();
    cyt::CyReport report(data, reportOptions);
    // A failed write prints the report's own error string and exits with the input status; nothing
    // is printed to standard output.
    if (!report.write(options.out)) {
        printFileError(command, options.out, QStringLiteral("no report of %1").arg(options.path),
                       report.errorString());
        return ExitInput;
    }
    // JSON and text are exclusive: JSON returns here, and the text line shows the timings with two
    // decimals.
    if (options.json) {
        printJson(QJsonObject{{"input", options.path},
                              {"out", options.out},
                              {"pages", report.pageCount()},
                              {"gatingSeconds", report.gatingSeconds()},
                              {"drawingSeconds", report.drawingSeconds()}});
        return ExitOk;
    }
    printOut(QStringLiteral("wrote %1: %2 pages (gating %3 s, drawing %4 s)")
                 .arg(options.out)
                 .arg(report.pageCount())
                 .arg(report.gatingSeconds(), 0, 'f', 2)
                 .arg(report.drawingSeconds(), 0, 'f', 2));
    return ExitOk;
}

} // namespace

// Registers the subcommand's name, synopsis and summary with runReport as its entry point.
Command reportCommand()
{
    return {QStringLiteral("report"),
            QStringLiteral("SAMPLE [--train DIR] [--tube N] [--umap] --out REPORT.pdf [--json]"),
            QStringLiteral("write a PDF report of a sample's gating for an operator"), runReport};
}

} // namespace gatrix
