/*
 * Helpers for file dialogs, sample file checks, per-sample cache paths, style sheets and masking
 * names in FCS files. They keep no state of their own and read the data and application settings
 * from CyConfig. loadStyleSheet also installs the sheet on a running QApplication, and
 * pseudonymize rewrites the file it is given.
 */
#include "services/CyUtils.h"

#include "config/CyConfig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cstdio>

namespace cyt {

namespace CyUtils {

namespace {

// Only ASCII letters, digits and blanks are masked, so delimiters and other punctuation keep their
// places.
bool isMaskable(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

} // namespace

QStringList openFileExtensions()
{
    return {QStringLiteral("*.xml"), QStringLiteral("*.analysis")};
}

QStringList openFcsExtensions()
{
    return {QStringLiteral("*.xml"), QStringLiteral("*.fcs"), QStringLiteral("*.analysis"),
            QStringLiteral("*.lmd")};
}

QStringList openFileFilters()
{
    return {QCoreApplication::translate("CyUtils", "Experiments (*.analysis *.xml)"),
            QCoreApplication::translate("CyUtils", "Kaluza Files (*.analysis)"),
            QCoreApplication::translate("CyUtils", "FACSDiva XMLs (*.xml)")};
}

QStringList openFcsFilters()
{
    return {QCoreApplication::translate("CyUtils", "Flow Cytometry Standard (*.fcs)"),
            QCoreApplication::translate("CyUtils", "List Mode Data (*.lmd)")};
}

bool isValidFile(const QString& path)
{
    QFileInfo info(path);
    // The name pattern is matched against the link target, so a link counts by its target's
    // extension.
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    if (!info.isFile())
        return false;

    const QStringList patterns = openFcsExtensions();
    for (const QString& pattern : patterns) {
        // fromWildcard anchors the pattern to the whole name and matching ignores case, so
        // "S1.FCS" is accepted.
        if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(info.fileName()).hasMatch())
            return true;
    }
    return false;
}

QString experimentCachePath(const QString& filePath, const QString& prefix, const QString& suffix,
                            const QString& cacheFolder)
{
    // Example: "/data/s1.fcs", prefix "gates", suffix ".yml" and folder "/cache" give
    // "/cache/gates-s1.fcs.yml"; with no folder it is "/data/s1.fcs.yml", without the prefix.
    const QString folder = cacheFolder.isEmpty() ? CyConfig::data().ymlPath : cacheFolder;
    const QFileInfo file(filePath);
    if (folder.isEmpty())
        return file.absoluteFilePath() + suffix;
    return QDir(folder).absoluteFilePath(prefix + QLatin1Char('-') + file.fileName() + suffix);
}

QString colorToString(const QColor& color)
{
    // Alpha becomes a percentage: 100 of 255 gives 39%.
    const int alphaPercent = qRound(color.alpha() * 100.0 / 255.0);
    return QStringLiteral("rgba(%1,%2,%3,%4%)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(alphaPercent);
}

QString loadStyleSheet(const QString& name)
{
    QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    // A sheet beside the executable takes precedence over the built-in resource.
    if (!QFileInfo(path).isFile())
        path = QStringLiteral(":/Gatrix/") + name;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "I could not load the style sheet" << name;
        return {};
    }

    const CyAppSettings& app = CyConfig::app();
    const auto light = [](QColor color) {
        color.setAlpha(100);
        return color;
    };

    QString style = QString::fromUtf8(file.readAll());
    style.replace(QStringLiteral("INFO_COLOR"), colorToString(QColor(100, 100, 100, 255)));
    // The light variants use alpha 100, which prints as 39%.
    style.replace(QStringLiteral("HIGHLIGHT_LIGHT"), colorToString(light(app.highlightColor)));
    style.replace(QStringLiteral("HIGHLIGHT_COLOR"), colorToString(app.highlightColor));
    style.replace(QStringLiteral("SELECTION_LIGHT"), colorToString(light(app.selectionColor)));
    style.replace(QStringLiteral("SELECTION_COLOR"), colorToString(app.selectionColor));
    style.replace(QStringLiteral("BACKGROUND_COLOR"), colorToString(app.backgroundColor));
    style.replace(QStringLiteral("FOREGROUND_COLOR"), colorToString(app.foregroundColor));

    // Only a widget application takes the sheet; otherwise the text is just returned.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        application->setStyleSheet(style);
    return style;
}

bool pseudonymize(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    // The file is opened for writing in place: no copy is kept.
    if (!file.open(QIODevice::ReadWrite)) {
        qWarning().noquote().nospace() << "could not load: " << path;
        return false;
    }

    // Longer values are not names but a delimiter that was never found.
    constexpr qsizetype maxValueLength = 420;
    QByteArray buffer = file.readAll();
    bool changed = false;
    for (const QByteArray& keyword : {QByteArrayLiteral("$SRC"), QByteArrayLiteral("EXPERIMENT NAME")}) {
        // Every occurrence of each keyword is visited, since the search resumes one byte after the
        // last hit.
        for (qsizetype position = buffer.indexOf(keyword); position != -1;
             position = buffer.indexOf(keyword, position + 1)) {
            // The value starts after the delimiter that follows the keyword.
            const qsizetype start = position + keyword.size() + 1;
            const qsizetype formFeed = buffer.indexOf('\f', start);
            const qsizetype escapedKeyword = buffer.indexOf("\\$", start);
            qsizetype end = formFeed;
            // The value ends at the form feed or backslash-dollar that comes first.
            if (end == -1 || (escapedKeyword != -1 && escapedKeyword < end))
                end = escapedKeyword;

            const qsizetype length = end - start;
            // Skips values with no end, empty values and those at or above the length limit.
            if (end == -1 || length <= 0 || length >= maxValueLength)
                continue;

            // Masking byte for byte keeps the buffer length, so every offset in the file stays
            // valid.
            for (qsizetype index = start; index < end; ++index) {
                if (isMaskable(buffer.at(index)))
                    buffer[index] = 'x';
            }
            qInfo() << "replacing at" << position << "now:" << buffer.mid(start, length);
            changed = true;
        }
    }

    if (!changed) {
        qWarning().noquote().nospace() << "no patient name found in " << path;
        return false;
    }

    // Since the length is unchanged, writing from offset 0 covers the old content exactly, with no
    // truncation.
    if (!file.seek(0) || file.write(buffer) != buffer.size() || !file.flush()) {
        qCritical() << "could not write the masked names back to" << path;
        return false;
    }
    return true;
}

} // namespace CyUtils
} // namespace cyt
