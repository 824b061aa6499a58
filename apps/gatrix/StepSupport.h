#pragma once

#include "CliSupport.h"

#include "config/CyBasicConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <memory>
#include <optional>

namespace cyt {
class CyBatchConfig;
} // namespace cyt

namespace gatrix {

// One sample's part of a batch run as a command of its own, so that a workflow engine can place
// it on any machine: the run configuration's settings, with the paths and seed a workflow chooses.
struct StepOptions
{
    QString sample;
    QString config;   // RUN.json
    QString train;    // empty: the configuration's trainPath
    qint64 seed = -1; // below 0: the configuration's seed
    QString line;     // the sample's result line is written here; empty: not written
    QString out;      // train: the model file; empty: the configuration's model folder
    bool json = false;
};

// The options every step shares; a command adds them to its parser.
struct StepParserOptions
{
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Run configuration whose \"batch\" settings the step takes."),
                              QStringLiteral("RUN.json")};
    QCommandLineOption train{QStringLiteral("train"),
                             QStringLiteral("Folder of training models in place of the configuration's "
                                            "trainPath."),
                             QStringLiteral("DIR")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("Random seed in place of the configuration's \"seed\"; a sample's result does not "
                       "depend on the machine or the other samples."),
        QStringLiteral("S")};
    QCommandLineOption line{QStringLiteral("line"),
                            QStringLiteral("Write the sample's result line, as \"gatrix run\" writes it, to "
                                           "this file (in autogate mode after its column header)."),
                            QStringLiteral("OUT.txt")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print one JSON object.")};
};

// Parses the command line of a one-sample step whose parser holds its description and options
// (among them names.config and those of names it offers): SAMPLE, --config and the shared options go
// into options. An exit status when the command ends here (help, usage error), else nothing.
std::optional<int> parseSampleStep(const Command& command, QCommandLineParser& parser,
                                   const QStringList& arguments, const StepParserOptions& names,
                                   StepOptions& options);

// Reads a run configuration as "gatrix run" does and applies the overrides (a training folder
// relative to the working folder, a seed); null after printing why it cannot be used.
std::shared_ptr<cyt::CyBatchConfig> readRunConfig(const Command& command, const QString& path,
                                                  const QString& train = QString(), qint64 seed = -1);
// A folder the configuration's mode reads that is missing (dataPath, and trainPath where gating
// needs models); empty when all are there.
QString missingFolder(const cyt::CyBasicConfig& config, bool dataPath = true, bool trainPath = true);

// Runs one sample through the batch step of mode: the same item, the same step and the same
// result line as "gatrix run". Exit status 0 when the sample is processed, 2 when it errored
// (its line is still written) or an input cannot be used.
int runSampleStep(const Command& command, const StepOptions& options, cyt::CyBasicConfig::Mode mode);

} // namespace gatrix
