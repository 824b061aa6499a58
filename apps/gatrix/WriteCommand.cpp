#include "WriteCommand.h"

#include "CliSupport.h"

#include "sample/CyFcsLoader.h"
#include "sample/CyFcsSaver.h"

#include <QCommandLineParser>
#include <QJsonObject>

namespace gatrix {

int runWrite(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads a sample and writes its events as read to an FCS 3.0 file with float data."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("FCS file, or a container holding one."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("FCS file to write."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOption(jsonOption);
    if (int status = ExitOk; !parseArguments(parser, arguments, status))
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2) {
        printError(QStringLiteral("usage: gatrix write IN.fcs OUT.fcs [--json]"));
        return ExitUsage;
    }
    cyt::CyFcsLoader loader(files[0]);
    loader.setLoadGmm(false);
    if (!loader.load()) {
        printError(QStringLiteral("could not load %1 as a sample").arg(files[0]));
        return ExitInput;
    }
    const std::shared_ptr<cyt::CyFcsData> data = loader.data();
    if (!cyt::CyFcsSaver(data, files[1]).save()) {
        printError(QStringLiteral("could not write %1").arg(files[1]));
        return ExitInput;
    }
    const int events = data->rawData().rows;
    const int parameters = std::min(data->experiment().rawDataSize(), data->rawData().cols);
    if (parser.isSet(jsonOption)) {
        QJsonObject object;
        object["input"] = files[0];
        object["output"] = files[1];
        object["events"] = events;
        object["parameters"] = parameters;
        printJson(object);
    } else {
        printOut(QStringLiteral("wrote %1 events x %2 parameters to %3").arg(events).arg(parameters).arg(files[1]));
    }
    return ExitOk;
}

} // namespace gatrix
