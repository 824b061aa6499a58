/*
 * Sets up the library's log output: a message pattern with level prefixes and, when the setting
 * useLogFile is on, a handler that appends each message to a per-process file in the temporary
 * folder. After writing, the handler forwards the message to whichever handler was installed
 * before it. That earlier handler is kept in an atomic, so a message on any thread can read it
 * while initializeDebug stores it.
 */
#include "config/CyLogging.h"

#include "config/CyConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <atomic>
#include <cstdio>

namespace cyt {

Q_LOGGING_CATEGORY(lcInput, "gatrix.input")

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
    // With no earlier handler recorded, the message goes only to the file.
    if (const QtMessageHandler previous = previousHandler().load())
        previous(type, context, message);
}

} // namespace

void initializeDebug()
{
    if (CyConfig::app().useLogFile) {
        const QtMessageHandler previous = qInstallMessageHandler(logFileHandler);
        // Without this check, a second call would record logFileHandler as its own predecessor,
        // and every message would forward to itself without end.
        if (previous != logFileHandler)
            previousHandler().store(previous);
    }
    qSetMessagePattern(
        QStringLiteral("%{if-info}[INFO] %{endif}%{if-warning}[WARNING] %{endif}"
                       "%{if-critical}[CRITICAL] %{endif}%{if-fatal}[ERROR] %{endif}%{message}"));
}

QString logPath()
{
    // Computed once on first use, so every message of the process goes to the same file. The
    // English locale keeps the start time free of localised forms, and the pattern avoids colons,
    // which Windows file names cannot contain.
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
    // The file is opened and closed for each message, so every line reaches disk before the next
    // one and no handle stays open.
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
        // The pattern set by initializeDebug does not apply here: file lines carry only these
        // prefixes, and debug messages carry none.
        file.write(line.toUtf8() + '\n');
    } else {
        // The failure goes straight to stdout, since logging it would call this handler again.
        std::fprintf(stdout, "cannot open %s for logging\n", qPrintable(path));
    }

    forwardToPreviousHandler(type, context, message);
}

} // namespace CyUtils
} // namespace cyt
