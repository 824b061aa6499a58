#include "GateCommand.h"

#include "CliSupport.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"
#include "gating/CyAbstractGate.h"
#include "gating/CyGateGroupManager.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <memory>

namespace gatrix {

namespace {

QJsonValue percentOrNull(double percent)
{
    return percent < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(percent);
}

QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

bool writeLabels(const QString& path, const cv::Mat& labels, int events, const QStringList& names)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    std::vector<QByteArray> lines(256);
    for (int label = 0; label < 256; ++label)
        lines[static_cast<std::size_t>(label)] =
            (QString::number(label) + QLatin1Char(',') + csvField(names.value(label)) + QLatin1Char('\n'))
                .toUtf8();
    QByteArray text;
    text.reserve(static_cast<qsizetype>(events) * 12);
    // Without a gate tree no event is in a gate: every label is 255.
    for (int i = 0; i < events; ++i)
        text.append(lines[labels.empty() ? 255 : labels.at<uchar>(i, 0)]);
    return file.write(text) == text.size();
}

} // namespace

int runGate(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads a sample with its operator's gating and prints the gate tree with every gate's event\n"
        "count and its share of the parent and of all events. The counts cover the events of the\n"
        "root population (setting rootGate)."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("TEMPLATE_OR_FCS"),
        QStringLiteral("FACSDiva export (.xml), Kaluza analysis (.analysis) or FCS file."));
    const QCommandLineOption tubeOption(QStringLiteral("tube"),
                                        QStringLiteral("Experiment of the template (0)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption labelsOption(
        QStringLiteral("labels"),
        QStringLiteral("Write one line per event: the flattened label and its gate."),
        QStringLiteral("OUT.csv"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOptions({tubeOption, labelsOption, jsonOption});
    if (int status = ExitOk; !parseArguments(parser, arguments, status))
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        printError(
            QStringLiteral("usage: gatrix gate TEMPLATE_OR_FCS [--tube N] [--labels OUT.csv] [--json]"));
        return ExitUsage;
    }
    bool tubeOk = false;
    const int tube = parser.value(tubeOption).toInt(&tubeOk);
    if (!tubeOk || tube < 0) {
        printError(
            QStringLiteral("--tube needs an experiment number, not \"%1\"").arg(parser.value(tubeOption)));
        return ExitUsage;
    }

    const QString path = files.front();
    std::shared_ptr<cyt::CyFcsData> data;
    if (const int status = loadSample(path, tube, data); status != ExitOk)
        return status;
    const cyt::CyExperiment& experiment = data->experiment();
    const std::shared_ptr<cyt::CyAbstractGate> root = experiment.gate();
    const int events = data->data().rows;
    cv::Mat labels;
    std::vector<std::shared_ptr<cyt::CyAbstractGate>> gates;
    if (root) {
        labels = data->gateManager()->labelCache()->labels();
        gates = root->allGates();
    }

    if (parser.isSet(labelsOption) &&
        !writeLabels(parser.value(labelsOption), labels, events, root ? root->allNames() : QStringList())) {
        printError(QStringLiteral("cannot write %1").arg(parser.value(labelsOption)));
        return ExitInput;
    }

    if (parser.isSet(jsonOption)) {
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
            entry["count"] = gate->isValid() ? QJsonValue(gate->eventCount()) : QJsonValue(QJsonValue::Null);
            entry["percentParent"] = percentOrNull(gate->percent());
            entry["percentTotal"] = percentOrNull(gate->percentTotal());
            list.append(entry);
        }
        QJsonObject object;
        object["experiment"] = description;
        object["gates"] = list;
        printJson(object);
        return ExitOk;
    }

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
    if (!root) {
        printOut(QStringLiteral("no gates"));
        return ExitOk;
    }
    printOut(QString());
    printOut(QStringLiteral("%1  %2  %3  %4  %5")
                 .arg(QStringLiteral("gate"), -36)
                 .arg(QStringLiteral("index"), 5)
                 .arg(QStringLiteral("events"), 9)
                 .arg(QStringLiteral("% parent"), 8)
                 .arg(QStringLiteral("% total"), 8));
    for (const std::shared_ptr<cyt::CyAbstractGate>& gate : gates) {
        const QString indent(2 * static_cast<int>(gate->allParents().size()), QLatin1Char(' '));
        const auto percent = [](double value) {
            return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 2);
        };
        const QString count =
            gate->isValid() ? QString::number(gate->eventCount()) : QStringLiteral("(invalid)");
        printOut(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(indent + gate->name(), -36)
                     .arg(gate->index(), 5)
                     .arg(count, 9)
                     .arg(percent(gate->percent()), 8)
                     .arg(percent(gate->percentTotal()), 8));
    }
    return ExitOk;
}

} // namespace gatrix
