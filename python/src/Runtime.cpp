#include "Runtime.h"

#include "config/CyConfig.h"
#include "config/CyJumpStart.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <mutex>

namespace gatrix::python {

void ensureRuntime()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QCoreApplication::instance()) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            // The application keeps argc and argv for its lifetime, and it lives as long as the
            // interpreter: Python unloads extension modules in no fixed order, too late to
            // destroy it cleanly.
            static int argc = 1;
            static char name[] = "gatrix";
            static char* argv[] = {name, nullptr};
            static QGuiApplication* application = new QGuiApplication(argc, argv);
            Q_UNUSED(application)
        }
        // A script sees errors as exceptions; the library's chatter stays off unless asked for.
        if (qEnvironmentVariableIsEmpty("GATRIX_VERBOSE"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
        const QByteArray userData = qgetenv("GATRIX_USER_DATA");
        if (!userData.isEmpty())
            cyt::CyJumpStart::inst().setUserDataPath(QString::fromLocal8Bit(userData));
        cyt::CyConfig::instance().init();
    });
}

} // namespace gatrix::python
