#pragma once

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace cyt {
class CyExperiment;
class CyFcsData;
} // namespace cyt

namespace gatrix {

// Exit status of a command: 0 success, 1 wrong usage, 2 the input could not be read.
enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitInput = 2 };

// Raw FCS bytes as text: UTF-8 when they are valid UTF-8, else Latin-1, so nothing is lost.
QString bytesToText(const std::string& bytes);

void printJson(const QJsonObject& object);
void printOut(const QString& text);
void printError(const QString& text);

// A gating template (FACSDiva ".xml", Kaluza ".analysis") rather than an FCS file.
bool isTemplatePath(const QString& path);
// The template's experiments, one per sample whose FCS data was found; false with the reason
// in error when the file cannot be read as a template.
bool readTemplate(const QString& path, std::vector<cyt::CyExperiment>& experiments, QString& error);

// Parses a command's arguments; false when the command is done already (a usage error was
// printed, or the help text), with the exit status in status.
bool parseArguments(QCommandLineParser& parser, const QStringList& arguments, int& status);

// Loads experiment number tube of a template, or an FCS file, as a processed sample. Errors
// are printed; the result is an exit status (ExitOk when data holds the sample).
int loadSample(const QString& path, int tube, std::shared_ptr<cyt::CyFcsData>& data);

} // namespace gatrix
