/*
 * Small file helpers for the settings and run configurations: finding and creating the user data
 * folder, reading a JSON object from a local file, writing bytes or JSON through a temporary file
 * that is renamed into place, and copying a folder tree without overwriting. readJson and
 * writeJson report failures through the log and return an empty object or a 0/-1 count, so callers
 * only check the result. writeJson hands all disk work to writeWholeFile.
 */
#include "config/CyFiles.h"

#include "config/CyJumpStart.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace cyt {
namespace CyUtils {

namespace {

// Downloads are switched off in this library, so a remote address never yields data.
bool isRemoteUrl(const QString& path)
{
    // isLocalFile rules out file: URLs, so only other schemes, such as http, count as remote; a
    // string that fails strict parsing counts as local.
    const QUrl url(path, QUrl::StrictMode);
    // A one-letter scheme is a Windows drive, not a URL.
    return url.isValid() && url.scheme().size() > 1 && !url.isLocalFile();
}

} // namespace

QString getAppDataPath()
{
    // A redirect from CyJumpStart, set in code or through its environment variable, takes
    // precedence over the standard location.
    const QString jumpPath = CyJumpStart::inst().userDataPath();
    if (!jumpPath.isEmpty()) {
        // A folder the user named is created; it is never silently replaced by another one.
        if (QFileInfo(jumpPath).isDir() || QDir().mkpath(jumpPath))
            return jumpPath;
        // The path is still returned when the folder cannot be made, so later file operations in
        // it fail and log on their own.
        qCritical() << "I cannot locate the userDataPath:" << jumpPath;
        return jumpPath;
    }

    // Falls back to Qt's per-application data location; a failed mkpath is only a warning, and the
    // path is returned anyway.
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
    // Only an existing regular file is opened. A remote-looking path skips the 'non-existing file'
    // message but still ends with the generic failure below.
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
    // Unparsable input and an empty document are both rejected with an empty object.
    if (document.isNull() || document.isEmpty()) {
        qCritical().noquote().nospace() << "cannot parse NULL document: " << path;
        return {};
    }
    return document.object();
}

qint64 writeWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // Unbuffered: a buffered write cut short by a full disk would still commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return 0;
    }
    // A short write counts as a failure even when QFile reports no error, which is the disk-full
    // case named in the message. cancelWriting discards the temporary file, so the target keeps
    // its old content.
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QStringLiteral("written only in part (disk full?)");
        file.cancelWriting();
        return -1;
    }
    // commit renames the temporary file over path; only then does the new content become visible.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    return bytes.size();
}

qint64 writeJson(const QString& path, const QJsonObject& object)
{
    if (path.isEmpty()) {
        qCritical() << "cannot write Json, file path is empty...";
        return 0;
    }
    QString error;
    const qint64 written =
        writeWholeFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented), &error);
    // Tells the two failure codes of writeWholeFile apart for the log; the count itself is passed
    // through unchanged.
    if (written == 0)
        qCritical() << "cannot open or write to" << path << error;
    else if (written < 0)
        qCritical() << "could not write data to" << path << error;
    return written;
}

bool copyFolder(const QString& source, const QString& target)
{
    const QDir sourceDir(source);
    // A missing source is not an error, because there is nothing to copy.
    if (!sourceDir.exists())
        return true;

    // copied gathers every failure, so one failing entry does not stop the rest of the tree from
    // being copied.
    bool copied = QDir().mkpath(target);
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        // Each entry keeps its path relative to source; for example, source/a/b.txt becomes
        // target/a/b.txt.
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
