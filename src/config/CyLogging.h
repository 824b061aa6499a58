#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

// Log set-up sits beside the settings because the setting "useLogFile" decides where messages go.
namespace cyt {

// Info and warning streams that neither quote strings nor insert blanks, for
// log lines assembled from pieces.
QDebug qInfoClean();
QDebug qWarningClean();

namespace CyUtils {

// Sets the log message pattern and, with the setting useLogFile, also sends
// every message to logPath().
void initializeDebug();
// One log file per process in the temporary folder, named after the start time.
QString logPath();
// Appends one line per message to logPath(); installed by initializeDebug.
void logFileHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace CyUtils
} // namespace cyt
