#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

// Log set-up sits beside the settings because the setting "useLogFile" decides where messages go.
namespace cyt {

// Info and warning streams that neither quote strings nor insert blanks, for
// log lines assembled from pieces.
QDebug qInfoClean();
QDebug qWarningClean();

// Warnings about an input file that change what the results mean (events missing from a
// truncated data segment, a spillover keyword that cannot be read): a host that silences
// the rest of the log keeps this category ("gatrix.input") visible.
Q_DECLARE_LOGGING_CATEGORY(lcInput)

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
