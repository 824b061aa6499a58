#include "GatrixRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace gxtest {

GatrixRun runGatrix(const QStringList& arguments, const QString& userData, int timeoutMs)
{
    // The tool keeps its settings in the user data folder; never the user's real one.
    static QTemporaryDir privateUserData;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GATRIX_USER_DATA"),
                       userData.isEmpty() ? privateUserData.path() : userData);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GATRIX_EXE), arguments);
    process.waitForFinished(timeoutMs);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace gxtest
