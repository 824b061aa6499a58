#pragma once

#include <QJsonObject>
#include <QString>

// The file helpers the settings and run configurations need themselves.
namespace cyt {
namespace CyUtils {

// The user data folder (or the folder CyJumpStart redirects it to), created when needed.
QString getAppDataPath();

// Empty object on any failure.
QJsonObject readJson(const QString& path);
// Bytes written; 0 when the file cannot be opened, -1 when writing fails.
qint64 writeJson(const QString& path, const QJsonObject& object);

// Writes bytes as the whole content of path: aside first, then renamed into place, so that a kill or
// a full disk never leaves a shortened file where a complete one is expected. 0 when the file cannot
// be created, -1 when writing fails (the file at path is then unchanged), else the bytes written.
qint64 writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Copies a folder tree without overwriting files that are already there; false when a copy failed.
bool copyFolder(const QString& source, const QString& target);

} // namespace CyUtils
} // namespace cyt
