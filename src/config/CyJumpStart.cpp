#include "config/CyJumpStart.h"

#include <QtGlobal>

namespace cyt {

CyJumpStart& CyJumpStart::inst()
{
    static CyJumpStart instance;
    return instance;
}

QString CyJumpStart::userDataPath() const
{
    // Programs built on the library honour the same variable as the tool without code of their own.
    if (mUserDataPath.isEmpty())
        return qEnvironmentVariable("GATRIX_USER_DATA");
    return mUserDataPath;
}

void CyJumpStart::setUserDataPath(const QString& path)
{
    mUserDataPath = path;
}

} // namespace cyt
