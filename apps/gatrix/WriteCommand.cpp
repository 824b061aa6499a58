/*
 * Implements gatrix write. parseWrite takes exactly an input and an output path, and runWrite
 * loads the input with CyFcsLoader and saves it through CyFcsSaver. It then reports the event and
 * parameter counts as text or JSON. Load failures go through sampleLoadError; save failures return
 * ExitInput.
 */
#include "WriteCommand.h"

#include "CliSupport.h"

#include "sample/CyFcsLoader.h"
#include "sample/CyFcsSaver.h"

#include <QCommandLineParser>
#include <QJsonObject>

namespace gatrix {

namespace {

struct WriteOptions
{
    QString input;
    QString output;
    bool json = false;
};

bool parseWrite(const Command& command, const QStringList& arguments, WriteOptions& options, int& status)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads a sample and writes its events as read to an FCS 3.0 file with float data."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("IN"),
                                 QStringLiteral("FCS file, or a container holding one."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("FCS file to write."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    parser.addOption(jsonOption);
    if (!parseArguments(parser, command, arguments, status))
        return false;
    const QStringList files = parser.positionalArguments();
    // Any count other than two, including an extra path, is a usage error.
    if (files.size() != 2) {
        status = usageError(command);
        return false;
    }
    options.input = files[0];
    options.output = files[1];
    options.json = parser.isSet(jsonOption);
    return true;
}

int runWrite(const Command& command, const QStringList& arguments)
{
    WriteOptions options;
    if (int status = ExitOk; !parseWrite(command, arguments, options, status))
        return status;
    cyt::CyFcsLoader loader(options.input);
    // Turned off before load(), since only the events are written out.
    loader.setLoadGmm(false);
    if (!loader.load())
        return sampleLoadError(command, options.input);
    const std::shared_ptr<cyt::CyFcsData> data = loader.data();
    if (!cyt::CyFcsSaver(data, options.output).save()) {
        printFileError(command, options.output, QStringLiteral("could not write"));
        return ExitInput;
    }

    // The counts come from the loaded data after a successful save, not from the written file.
    const int events = data->rawData().rows;
    // The reported count never exceeds the columns actually present: rawDataSize 18 with 16 raw
    // columns reports 16.
    const int parameters = std::min(data->experiment().rawDataSize(), data->rawData().cols);
    if (options.json) {
        QJsonObject object;
        object["input"] = options.input;
        object["output"] = options.output;
        object["events"] = events;
        object["parameters"] = parameters;
        printJson(object);
    } else {
        printOut(QStringLiteral("wrote %1 events x %2 parameters to %3")
                     .arg(events)
                     .arg(parameters)
                     .arg(options.output));
    }
    return ExitOk;
}

} // namespace

Command writeCommand()
{
    return {QStringLiteral("write"), QStringLiteral("IN.fcs OUT.fcs [--json]"),
            QStringLiteral("write a sample back as FCS 3.0 float data"), runWrite};
}

} // namespace gatrix
