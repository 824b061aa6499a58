#include "config/CyJumpStart.h"

namespace cyt {

CyJumpStart& CyJumpStart::inst()
{
    static CyJumpStart instance;
    return instance;
}

QString CyJumpStart::userDataPath() const
{
    return mUserDataPath;
}

void CyJumpStart::setUserDataPath(const QString& path)
{
    mUserDataPath = path;
}

} // namespace cyt
