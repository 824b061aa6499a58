#include "services/CyUtils.h"

#include "batch/CyConfig.h"
#include "batch/CyJumpStart.h"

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

QDebug qInfoClean()
{
    return QMessageLogger().info().noquote().nospace();
}

QDebug qWarningClean()
{
    return QMessageLogger().warning().noquote().nospace();
}

namespace CyUtils {

namespace {

// The handler that was active before the log file was switched on keeps
// receiving every message, so the console or a host's log view stays alive.
std::atomic<QtMessageHandler>& previousHandler()
{
    static std::atomic<QtMessageHandler> handler{nullptr};
    return handler;
}

void forwardToPreviousHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageHandler previous = previousHandler().load())
        previous(type, context, message);
}

// Downloads are switched off in this library, so a remote address never yields data.
bool isRemoteUrl(const QString& path)
{
    const QUrl url(path, QUrl::StrictMode);
    // A one-letter scheme is a Windows drive, not a URL.
    return url.isValid() && url.scheme().size() > 1 && !url.isLocalFile();
}

bool isMaskable(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

} // namespace

void initializeDebug()
{
    if (CyConfig::app().useLogFile) {
        const QtMessageHandler previous = qInstallMessageHandler(logFileHandler);
        if (previous != logFileHandler)
            previousHandler().store(previous);
    }
    qSetMessagePattern(
        QStringLiteral("%{if-info}[INFO] %{endif}%{if-warning}[WARNING] %{endif}"
                       "%{if-critical}[CRITICAL] %{endif}%{if-fatal}[ERROR] %{endif}%{message}"));
}

QString logPath()
{
    static const QString path = [] {
        const QString started =
            QLocale(QLocale::English)
                .toString(QDateTime::currentDateTime(), QStringLiteral("-yyyy-MM-dd HH-mm-ss-"));
        return QDir(QDir::tempPath())
            .absoluteFilePath(QStringLiteral("Gatrix") + started + QStringLiteral("log.txt"));
    }();
    return path;
}

void logFileHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Switching the setting off takes effect at once, without removing the handler.
    if (!CyConfig::app().useLogFile) {
        forwardToPreviousHandler(type, context, message);
        return;
    }

    const QString path = logPath();
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QString line;
        switch (type) {
        case QtDebugMsg:
            line = message;
            break;
        case QtInfoMsg:
            line = QStringLiteral("[Info] ") + message;
            break;
        case QtWarningMsg:
            line = QStringLiteral("[Warning] ") + message;
            break;
        case QtCriticalMsg:
            line = QStringLiteral("[Critical] ") + message;
            break;
        case QtFatalMsg:
            line = QStringLiteral("[FATAL] ") + message;
            break;
        }
        file.write(line.toUtf8() + '\n');
    } else {
        std::fprintf(stdout, "cannot open %s for logging\n", qPrintable(path));
    }

    forwardToPreviousHandler(type, context, message);
}

QString getAppDataPath()
{
    const QString jumpPath = CyJumpStart::inst().userDataPath();
    if (!jumpPath.isEmpty()) {
        if (QFileInfo(jumpPath).isDir())
            return jumpPath;
        qWarning() << "I cannot locate the userDataPath:" << jumpPath;
    }

    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(path))
        qWarning() << "I could not create" << path;
    return path;
}

QJsonObject readJson(const QString& path)
{
    if (path.isEmpty()) {
        qCritical() << "cannot read Json, file path is empty...";
        return {};
    }

    QByteArray content;
    bool read = false;
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            content = file.readAll();
            read = true;
        } else {
            qWarning().noquote().nospace() << "Sorry, I could not open " << path << " for reading...";
        }
    } else if (!isRemoteUrl(path)) {
        qCritical() << "cannot read from non-existing file:" << path;
    }

    if (!read) {
        qCritical() << "cannot read Json from" << path;
        return {};
    }

    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (document.isNull() || document.isEmpty()) {
        qCritical().noquote().nospace() << "cannot parse NULL document: " << path;
        return {};
    }
    return document.object();
}

qint64 writeJson(const QString& path, const QJsonObject& object)
{
    if (path.isEmpty()) {
        qCritical() << "cannot write Json, file path is empty...";
        return 0;
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCritical() << "cannot open or write to" << path;
        return 0;
    }

    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const qint64 written = file.write(data);
    // A short write or a failed flush means the file on disk is incomplete.
    if (written != data.size() || !file.flush()) {
        qCritical() << "could not write data to" << path;
        return -1;
    }
    return written;
}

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
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    if (!info.isFile())
        return false;

    const QStringList patterns = openFcsExtensions();
    for (const QString& pattern : patterns) {
        if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(info.fileName()).hasMatch())
            return true;
    }
    return false;
}

QString experimentCachePath(const QString& filePath, const QString& prefix, const QString& suffix,
                            const QString& cacheFolder)
{
    const QString folder = cacheFolder.isEmpty() ? CyConfig::data().ymlPath : cacheFolder;
    const QFileInfo file(filePath);
    if (folder.isEmpty())
        return file.absoluteFilePath() + suffix;
    return QDir(folder).absoluteFilePath(prefix + QLatin1Char('-') + file.fileName() + suffix);
}

QString colorToString(const QColor& color)
{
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
    style.replace(QStringLiteral("HIGHLIGHT_LIGHT"), colorToString(light(app.highlightColor)));
    style.replace(QStringLiteral("HIGHLIGHT_COLOR"), colorToString(app.highlightColor));
    style.replace(QStringLiteral("SELECTION_LIGHT"), colorToString(light(app.selectionColor)));
    style.replace(QStringLiteral("SELECTION_COLOR"), colorToString(app.selectionColor));
    style.replace(QStringLiteral("BACKGROUND_COLOR"), colorToString(app.backgroundColor));
    style.replace(QStringLiteral("FOREGROUND_COLOR"), colorToString(app.foregroundColor));

    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        application->setStyleSheet(style);
    return style;
}

bool pseudonymize(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadWrite)) {
        qWarning().noquote().nospace() << "could not load: " << path;
        return false;
    }

    // Longer values are not names but a delimiter that was never found.
    constexpr qsizetype maxValueLength = 420;
    QByteArray buffer = file.readAll();
    bool changed = false;
    for (const QByteArray& keyword : {QByteArrayLiteral("$SRC"), QByteArrayLiteral("EXPERIMENT NAME")}) {
        for (qsizetype position = buffer.indexOf(keyword); position != -1;
             position = buffer.indexOf(keyword, position + 1)) {
            // The value starts after the delimiter that follows the keyword.
            const qsizetype start = position + keyword.size() + 1;
            const qsizetype formFeed = buffer.indexOf('\f', start);
            const qsizetype escapedKeyword = buffer.indexOf("\\$", start);
            qsizetype end = formFeed;
            if (end == -1 || (escapedKeyword != -1 && escapedKeyword < end))
                end = escapedKeyword;

            const qsizetype length = end - start;
            if (end == -1 || length <= 0 || length >= maxValueLength)
                continue;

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

    if (!file.seek(0) || file.write(buffer) != buffer.size() || !file.flush()) {
        qCritical() << "could not write the masked names back to" << path;
        return false;
    }
    return true;
}

bool copyFolder(const QString& source, const QString& target)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return true;

    bool copied = QDir().mkpath(target);
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = QDir(target).filePath(sourceDir.relativeFilePath(from));
        if (it.fileInfo().isDir()) {
            copied = QDir().mkpath(to) && copied;
        } else if (!QFileInfo::exists(to) && !QFile::copy(from, to)) {
            qWarning() << "Cannot copy" << from << "to" << to;
            copied = false;
        }
    }
    return copied;
}

} // namespace CyUtils
} // namespace cyt
