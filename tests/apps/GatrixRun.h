#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace gxtest {

struct GatrixRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built gatrix tool. Its settings live in userData, or in a private temporary folder
// shared by the test program's runs when that is empty.
GatrixRun runGatrix(const QStringList& arguments, const QString& userData = QString(), int timeoutMs = 300000);

} // namespace gxtest
