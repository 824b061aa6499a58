#include "AutogateCommand.h"

#include "CliSupport.h"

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

bool positiveNumber(const QCommandLineParser& parser, const QCommandLineOption& option, int& value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    value = parser.value(option).toInt(&ok);
    if (!ok || value < 1) {
        printError(QStringLiteral("--%1 needs a positive number, not \"%2\"")
                       .arg(option.names().front(), parser.value(option)));
        return false;
    }
    return true;
}

} // namespace

int runAutogate(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gates a sample automatically against a folder of training models and scores the blast population "
        "against the operator's gating when the sample has one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Template (.xml, .analysis) or FCS file."));
    const QCommandLineOption trainOption(QStringLiteral("train"), QStringLiteral("Folder of training models."),
                                         QStringLiteral("DIR"));
    const QCommandLineOption topOption(QStringLiteral("top-n"), QStringLiteral("Closest training samples merged."),
                                       QStringLiteral("N"));
    const QCommandLineOption clusterOption(QStringLiteral("clusters"),
                                           QStringLiteral("Components of the mixture fitted to the sample."),
                                           QStringLiteral("K"));
    const QCommandLineOption dimsOption(QStringLiteral("dims"), QStringLiteral("Dimensions to gate on, comma separated."),
                                        QStringLiteral("a,b,c"));
    const QCommandLineOption tubeOption(QStringLiteral("tube"), QStringLiteral("Experiment of a template (0-based)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption labelsOption(QStringLiteral("labels"),
                                          QStringLiteral("Write one line per event: label and population."),
                                          QStringLiteral("OUT.csv"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    for (const QCommandLineOption& option :
         {trainOption, topOption, clusterOption, dimsOption, tubeOption, labelsOption, jsonOption})
        parser.addOption(option);
    if (int status = ExitOk; !parseArguments(parser, arguments, status))
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1 || !parser.isSet(trainOption)) {
        printError(QStringLiteral("usage: gatrix autogate FILE --train DIR [--top-n N] [--clusters K] "
                                  "[--dims a,b,c] [--labels OUT.csv] [--json]"));
        return ExitUsage;
    }
    int topN = cyt::CyConfig::data().topN;
    int clusters = cyt::CyConfig::data().numInitialClusters;
    int tube = 0;
    if (!positiveNumber(parser, topOption, topN) || !positiveNumber(parser, clusterOption, clusters))
        return ExitUsage;
    bool tubeOk = false;
    tube = parser.value(tubeOption).toInt(&tubeOk);
    if (!tubeOk || tube < 0) {
        printError(QStringLiteral("--tube needs an experiment number, not \"%1\"").arg(parser.value(tubeOption)));
        return ExitUsage;
    }

    std::shared_ptr<cyt::CyFcsData> data;
    if (const int status = loadSample(files.front(), tube, data); status != ExitOk)
        return status;

    cyt::CyAutoGate autoGate(data, parser.value(trainOption));
    autoGate.setTopN(topN);
    autoGate.setNumInitialClusters(clusters);
    if (parser.isSet(dimsOption))
        autoGate.setDimensions(parser.value(dimsOption).split(QLatin1Char(','), Qt::SkipEmptyParts));
    const cyt::CyGmmGroup group = autoGate.compute();
    if (group.isEmpty()) {
        printError(QStringLiteral("Sorry, I could not AutoGate %1 against %2: %3")
                       .arg(files.front(), parser.value(trainOption), autoGate.errorString()));
        return ExitInput;
    }

    // Labels every event of the sample and, with operator gating, counts the blasts both ways.
    const cyt::CyErrorSet evaluation = cyt::CyErrorSet::evaluate(data, group);
    const std::shared_ptr<cyt::CyEventGroupManager> groups = data->groupManager();
    const cv::Mat labels = groups ? groups->labels() : cv::Mat();
    const int events = static_cast<int>(labels.total());
    const QString blastName = cyt::CyConfig::data().blastName;

    QJsonArray populations;
    double mrd = 0;
    for (const QString& name : group.groupNames()) {
        const int count = groups ? groups->numEvents(name) : 0;
        const double share = events > 0 ? static_cast<double>(count) / events : 0;
        populations.append(QJsonObject{{"name", name}, {"count", count}, {"share", share}});
        if (name.compare(blastName, Qt::CaseInsensitive) == 0)
            mrd = share;
    }

    if (parser.isSet(labelsOption)) {
        QFile file(parser.value(labelsOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            printError(QStringLiteral("cannot write %1").arg(file.fileName()));
            return ExitInput;
        }
        QTextStream out(&file);
        out << "event,label,population\n";
        const cv::Mat flat = labels.isContinuous() ? labels : labels.clone();
        for (int i = 0; i < events; ++i) {
            const uchar label = flat.ptr<uchar>()[i];
            const auto population = groups->getEventGroupByIndex(label);
            out << i << ',' << label << ',' << (population ? population->name() : QString()) << '\n';
        }
    }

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
    if (parser.isSet(jsonOption)) {
        printJson(QJsonObject{{"populations", populations}, {"mrd", mrd}, {"evaluation", evaluationJson}});
        return ExitOk;
    }
    printOut(QStringLiteral("%1: %2 events gated with %3 populations")
                 .arg(data->experiment().patientName())
                 .arg(events)
                 .arg(group.size()));
    for (const QJsonValue& value : populations) {
        const QJsonObject population = value.toObject();
        printOut(QStringLiteral("  %1 %2 %3 %")
                     .arg(population["name"].toString(), -20)
                     .arg(population["count"].toInt(), 9)
                     .arg(100 * population["share"].toDouble(), 8, 'f', 3));
    }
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

} // namespace gatrix
