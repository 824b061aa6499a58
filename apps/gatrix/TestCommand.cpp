/*
 * Defines the gatrix test command. runTest builds a parser with the shared step options, and
 * parseSampleStep fills a StepOptions from the arguments. runSampleStep then runs the sample in
 * test mode, so only the mode and option list differ from the other sample steps.
 */
#include "TestCommand.h"

#include "StepSupport.h"

#include <QCommandLineParser>

namespace gatrix {

namespace {

int runTest(const Command& command, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Gates one sample automatically with a \"test\" run configuration and scores it against the "
        "operator's gating: the result line \"gatrix run\" writes for it, to be put together by "
        "\"gatrix merge\".\n\n"
        "Exit status: 0 when the sample is processed; 1 for wrong usage; 2 when the configuration, its "
        "training folder or the sample cannot be used, or the sample errored (its line is written all "
        "the same)."));
    const StepParserOptions step;
    parser.addOptions({step.config, step.train, step.seed, step.line, step.json});
    StepOptions options;
    // A status comes back only when parsing ends the command; an empty optional means the options
    // are filled and the sample runs.
    if (const std::optional<int> status = parseSampleStep(command, parser, arguments, step, options))
        return *status;
    return runSampleStep(command, options, cyt::CyBasicConfig::Test);
}

} // namespace

Command testCommand()
{
    return {QStringLiteral("test"),
            QStringLiteral("SAMPLE --config RUN.json [--train DIR] [--seed S] [--line OUT.txt] [--json]"),
            QStringLiteral("gate and score one sample as a test run does"), runTest};
}

} // namespace gatrix
