/*
 * Provides the helpers the tests share: fixture folders from build-time macros, whole-file reads
 * and writes, a capture of Qt log messages, a temporary user data folder and a temporary file size
 * limit. LogCapture, TempEnv and FileSizeLimit each change process-wide state in their constructor
 * and put back what they saved in their destructor, so objects of one kind should be nested, not
 * interleaved. Every LogCapture shares one mutex-guarded message list and one saved handler at
 * namespace scope.
 */
#include "support/TestSupport.h"

#include "config/CyJumpStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <csignal>

#include <sys/resource.h>

namespace gxtest {

QString sharedDataDir()
{
    // canonicalFilePath resolves the ".." parts; a missing folder gives an empty string, which
    // GX_REQUIRE_SHARED_DATA takes as the cue to skip.
    const QFileInfo info(QStringLiteral(GATRIX_SHARED_DATA_DIR));
    return info.isDir() ? info.canonicalFilePath() : QString();
}

QString testDataDir()
{
    return QStringLiteral(GATRIX_TEST_DATA_DIR);
}

QString demoFcs()
{
    return testDataDir() + QStringLiteral("/demo.fcs");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // Parent folders are made first, so a path inside a fresh temporary folder needs no separate
    // setup.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when open, a full-length write and the flush all succeed, so a short write under
    // FileSizeLimit reports false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing, unreadable or empty file all give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

QMutex gLogMutex;
QStringList gLogMessages;
QtMessageHandler gPreviousHandler = nullptr;

// Only the text is kept, whatever the message type, and nothing is passed on to the previous
// handler while capturing.
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&gLogMutex);
    gLogMessages << message;
}

} // namespace

LogCapture::LogCapture()
{
    // The list outlives each object, so it is emptied here to drop messages from an earlier
    // capture.
    clear();
    gPreviousHandler = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(gPreviousHandler);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&gLogMutex);
    return gLogMessages;
}

bool LogCapture::contains(const QString& text) const
{
    // Copies the list under the lock and scans the copy by substring, so the lock is not held
    // during the search.
    const QStringList all = messages();
    for (const QString& message : all)
        if (message.contains(text))
            return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&gLogMutex);
    gLogMessages.clear();
}

TempEnv::TempEnv()
{
    // The old path is saved before redirecting so the destructor can restore it; mDir is removed
    // only after the destructor body has run.
    mPreviousUserDataPath = cyt::CyJumpStart::inst().userDataPath();
    cyt::CyJumpStart::inst().setUserDataPath(mDir.path());
}

TempEnv::~TempEnv()
{
    cyt::CyJumpStart::inst().setUserDataPath(mPreviousUserDataPath);
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is changed; the hard limit read here is written back as it was.
    mPreviousLimit = limit.rlim_cur;
    // Without this the kernel ends the process at the limit instead of failing the write.
    mPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // Example: FileSizeLimit(100) lets a write fill a file up to 100 bytes and return a short
    // count, and a further write fails.
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The soft limit is restored before the SIGXFSZ handler, the reverse of the constructor's
    // order.
    limit.rlim_cur = static_cast<rlim_t>(mPreviousLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, mPreviousHandler);
}

} // namespace gxtest
