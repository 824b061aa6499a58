#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace gatrix {

// Exit status of a command: 0 success, 1 wrong usage, 2 the input could not be read.
enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitInput = 2 };

// Raw FCS bytes as text: UTF-8 when they are valid UTF-8, else Latin-1, so nothing is lost.
QString bytesToText(const std::string& bytes);

void printJson(const QJsonObject& object);
void printOut(const QString& text);
void printError(const QString& text);

} // namespace gatrix
