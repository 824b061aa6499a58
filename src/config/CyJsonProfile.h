#pragma once

#include "GatrixExport.h"

#include <QString>
#include <QStringList>

namespace cyt {

// Named profiles stored as "<name>.json" in one folder per kind under the user data
// folder (profiles/<kind>). Listing, paths and removal live here; the concrete profile
// supplies loading, saving and the name of its default profile.
class GATRIX_EXPORT CyJsonProfile
{
public:
    explicit CyJsonProfile(const QString& profileKind);
    virtual ~CyJsonProfile() = default;

    // The default profile, else the first stored one; false (with a warning) when none loads.
    virtual bool loadDefault();
    virtual bool load(const QString& name) = 0;
    virtual bool save(const QString& name) const = 0;
    virtual void setDefaultProfileName(const QString& name) = 0;
    virtual QString defaultProfileName() const = 0;

    // Names of the stored profiles, sorted ignoring case, without ".json".
    QStringList profiles() const;
    bool remove(const QString& name) const;
    bool isLoaded(const QString& name) const { return name == mProfileName; }

    QString profileName() const { return mProfileName; }
    QString profileKind() const { return mProfileKind; }
    // The folder set with setProfilePath, else <user data folder>/profiles/<kind>.
    QString profilePath() const;
    void setProfilePath(const QString& path) { mProfilePath = path; }
    bool isEdited() const { return mEdited; }

protected:
    CyJsonProfile(const CyJsonProfile&) = default;
    CyJsonProfile& operator=(const CyJsonProfile&) = default;

    // Absolute path of profilePath()/name.json.
    QString toPath(const QString& name) const;
    void setEdited() { mEdited = true; }
    void setProfileName(const QString& name) { mProfileName = name; }

private:
    QString mProfileName;
    // Empty until set: the default folder is derived on use, so that constructing a
    // profile does not touch the file system and follows a redirected user data folder.
    QString mProfilePath;
    QString mProfileKind = QStringLiteral("ILLEGAL_GENERIC_GROUP");
    bool mEdited = false;
};

} // namespace cyt
