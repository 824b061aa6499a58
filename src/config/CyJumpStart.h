#pragma once

#include "GatrixExport.h"

#include <QString>

namespace cyt {

// Process-wide record that can point the user data folder somewhere else
// (a portable install, a test's temporary folder).
class GATRIX_EXPORT CyJumpStart
{
public:
    static CyJumpStart& inst();

    QString userDataPath() const;
    void setUserDataPath(const QString& path);

private:
    CyJumpStart() = default;
    QString mUserDataPath;
};

} // namespace cyt
