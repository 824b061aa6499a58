#pragma once

#include <QColor>
#include <QDebug>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// The user data folder (or the folder CyJumpStart redirects it to), created when needed.
QString getAppDataPath();

// Empty object on any failure.
QJsonObject readJson(const QString& path);
// Bytes written; 0 when the file cannot be opened, -1 when writing fails.
qint64 writeJson(const QString& path, const QJsonObject& object);

// Name patterns of gating templates.
QStringList openFileExtensions();
// Name patterns of every file a sample can be loaded from.
QStringList openFcsExtensions();
QStringList openFileFilters();
QStringList openFcsFilters();
bool isValidFile(const QString& path);

// Where a per-sample cache file lives: beside the sample, or in cacheFolder (or the
// setting ymlPath) as prefix-fileName+suffix.
QString experimentCachePath(const QString& filePath, const QString& prefix, const QString& suffix,
                            const QString& cacheFolder = QString());
QString colorToString(const QColor& color);
// Applies the style sheet `name` (from the application's folder, else built in) with its
// colour placeholders filled from the settings; returns the applied text, empty when not found.
QString loadStyleSheet(const QString& name);
// Masks the $SRC and EXPERIMENT NAME values of an FCS file in place; true when it changed the file.
bool pseudonymize(const QString& path);
// Copies a folder tree without overwriting files that are already there; false when a copy failed.
bool copyFolder(const QString& source, const QString& target);

} // namespace CyUtils
} // namespace cyt
