#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace gxtest {

// Folder of the real files under ../shared/data, or empty when this clone has none.
QString sharedDataDir();
// Folder of the small fixtures that ship with the tests.
QString testDataDir();

// The small FCS fixture that ships with the tests (1000 events).
QString demoFcs();

// Writes bytes to a file, replacing it and making its folder; false when it cannot be written whole.
bool writeFile(const QString& path, const QByteArray& content);
// The file's bytes, empty when it cannot be read.
QByteArray readFile(const QString& path);

// Records every Qt log message while alive, so tests can assert on the text.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    bool contains(const QString& text) const;
    void clear();
};

// A fresh temporary folder that also serves as the user data folder, so no
// test touches the real settings or data folders.
class TempEnv
{
public:
    TempEnv();
    ~TempEnv();
    QString path() const { return mDir.path(); }
    QString filePath(const QString& name) const { return mDir.filePath(name); }

private:
    QTemporaryDir mDir;
    QString mPreviousUserDataPath;
};

// While alive, no file of this process grows beyond the given size: writes past it come back
// short or fail (SIGXFSZ is ignored), as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long mPreviousLimit = 0;
    void (*mPreviousHandler)(int) = nullptr;
};

} // namespace gxtest

// Skips the current test when ../shared/data is not there (a fresh user clone).
#define GX_REQUIRE_SHARED_DATA(dirVar)                                                                       \
    const QString dirVar = gxtest::sharedDataDir();                                                          \
    if (dirVar.isEmpty())                                                                                    \
    GTEST_SKIP() << "../shared/data is not present"
