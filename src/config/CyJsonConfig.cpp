#include "config/CyJsonConfig.h"

#include <QDir>
#include <QFileInfo>

namespace cyt {

QString CyJsonConfig::resolvePath(const QString& path) const
{
    if (mConfigPath.isEmpty() || !path.startsWith(QLatin1Char('.')))
        return path;
    return QFileInfo(mConfigPath).absolutePath() + QDir::separator() + path;
}

} // namespace cyt
