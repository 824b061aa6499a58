#pragma once

// Shared by the libFuzzer entries of the file readers: the readers take paths, so each input
// is written to one file per process, and the library's log lines are dropped (they would
// cost more than the parsing).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

inline void quiet()
{
    static const bool installed = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)installed;
}

// The folder of this process's input files, created once.
inline QString folder()
{
    static const QString path = [] {
        const QString dir = QDir::temp().filePath(QStringLiteral("gatrix-fuzz-%1").arg(::getpid()));
        QDir().mkpath(dir);
        return dir;
    }();
    return path;
}

// Writes the bytes to <folder>/<name> and returns the path.
inline QString writeInput(const QString& name, const std::uint8_t* bytes, std::size_t size)
{
    const QString path = QDir(folder()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write the fuzz input %s\n", qPrintable(path));
        std::abort();
    }
    file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size));
    return path;
}

// A finding that is no crash: a result the input cannot justify.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

} // namespace fuzz
