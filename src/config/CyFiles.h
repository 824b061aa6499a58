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

// Copies a folder tree without overwriting files that are already there; false when a copy failed.
bool copyFolder(const QString& source, const QString& target);

} // namespace CyUtils
} // namespace cyt
