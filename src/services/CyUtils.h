#pragma once

#include "config/CyFiles.h"
#include "config/CyLogging.h"

#include <QColor>
#include <QDebug>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace cyt {

namespace CyUtils {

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
} // namespace CyUtils
} // namespace cyt
