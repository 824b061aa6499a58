#pragma once

#include <QJsonObject>
#include <QString>

namespace cyt {

// Base of every object read from a JSON file: remembers the file so that relative
// paths inside it can be resolved against the file's folder.
class CyJsonConfig
{
public:
    virtual ~CyJsonConfig() = default;

    virtual bool isEmpty() const = 0;
    virtual void fromJson(const QJsonObject& object) = 0;
    virtual QJsonObject toJson() const = 0;
    virtual QString toString() const = 0;

    QString configPath() const { return mConfigPath; }
    void setConfigPath(const QString& path) { mConfigPath = path; }

protected:
    CyJsonConfig() = default;
    // Copying is member-wise; protected so that only whole derived objects are copied.
    CyJsonConfig(const CyJsonConfig&) = default;
    CyJsonConfig& operator=(const CyJsonConfig&) = default;

    // A path beginning with "." is taken relative to the folder of configPath; not made canonical.
    QString resolvePath(const QString& path) const;

private:
    QString mConfigPath;
};

} // namespace cyt
