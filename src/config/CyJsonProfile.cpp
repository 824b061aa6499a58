/*
 * Manages a folder of named JSON profiles of one kind: it lists, locates and deletes their files,
 * while derived classes load and save them. Paths are computed from profilePath() on every call. A
 * later setProfilePath or a redirected user data folder therefore applies to every call after it.
 */
#include "config/CyJsonProfile.h"

#include "config/CyFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cyt {

CyJsonProfile::CyJsonProfile(const QString& profileKind)
{
    mProfileKind = profileKind;
}

bool CyJsonProfile::loadDefault()
{
    // The alphabetically first profile is tried only when the default name does not load.
    if (load(defaultProfileName()))
        return true;

    const QStringList names = profiles();
    if (!names.isEmpty() && load(names.first()))
        return true;

    // Expected on a fresh installation: callers fall back to defaults of their own.
    qInfo() << "could not load profile";
    return false;
}

QStringList CyJsonProfile::profiles() const
{
    const QString folder = profilePath();
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // For example, blood.json is listed as blood.
    for (QString& name : names)
        name.remove(QStringLiteral(".json"), Qt::CaseSensitive);

    if (names.isEmpty())
        qInfo() << "I could not find any profiles in" << folder;
    return names;
}

bool CyJsonProfile::remove(const QString& name) const
{
    const QString path = toPath(name);
    if (QFileInfo::exists(path))
        return QFile::remove(path);

    // Removing a profile that is not there is logged and returns false.
    qWarning() << path << "does not exist";
    return false;
}

QString CyJsonProfile::profilePath() const
{
    if (!mProfilePath.isEmpty())
        return mProfilePath;
    return CyUtils::getAppDataPath() + QDir::separator() + QStringLiteral("profiles") + QDir::separator() +
           mProfileKind;
}

QString CyJsonProfile::toPath(const QString& name) const
{
    return QFileInfo(QDir(profilePath()), name + QStringLiteral(".json")).absoluteFilePath();
}

} // namespace cyt
