/*
 * Defines the gatrix train command, the train-mode counterpart of test. runTrain parses the shared
 * step options plus --out through parseSampleStep, then hands the filled StepOptions to
 * runSampleStep in train mode.
 */
#include "TrainCommand.h"

#include "StepSupport.h"

#include <QCommandLineParser>

namespace gatrix {

namespace {

int runTrain(const Command& command, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Trains the model of one sample with a \"train\" run configuration: the same model file, "
        "decision and result line that \"gatrix run\" makes for it. With --out the model is written "
        "there whatever its fate; the output names the fate (\"removed\": its own blast F-score is below "
        "minFscore, so it belongs in the removed/ subfolder of a training folder) and the file name a "
        "training folder gives it (\"modelName\": automatic gating leaves out a sample's own patient by "
        "that name).\n\n"
        "Exit status: 0 when the model is saved (kept or removed); 1 for wrong usage; 2 when the "
        "configuration or the sample cannot be used, or the sample errored."));
    const StepParserOptions step;
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Model file to write."),
                                       QStringLiteral("MODEL.yml"));
    // Unlike test, train takes --out in place of --train: it produces a model rather than reading
    // a training folder.
    parser.addOptions({step.config, outOption, step.seed, step.line, step.json});
    StepOptions options;
    if (const std::optional<int> status = parseSampleStep(command, parser, arguments, step, options))
        return *status;
    // Read only after parseSampleStep has parsed the arguments. Without --out this stays empty,
    // and runSampleStep receives an empty path.
    options.out = parser.value(outOption);
    return runSampleStep(command, options, cyt::CyBasicConfig::Train);
}

} // namespace

Command trainCommand()
{
    return {QStringLiteral("train"),
            QStringLiteral("SAMPLE --config RUN.json [--out MODEL.yml] [--seed S] [--line OUT.txt] [--json]"),
            QStringLiteral("train one sample's model as a run does"), runTrain};
}

} // namespace gatrix
