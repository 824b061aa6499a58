#pragma once

#include "GatrixExport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace cyt {

// Base of every object read from a JSON file: remembers the file so that relative
// paths inside it can be resolved against the file's folder.
class GATRIX_EXPORT CyJsonConfig
{
public:
    // The JSON type a key of a section must have.
    enum class JsonType { String, Integer, Number, StringArray, ObjectArray };
    struct KeySpec
    {
        const char* key;
        JsonType type;
    };

    virtual ~CyJsonConfig() = default;

    virtual bool isEmpty() const = 0;
    virtual void fromJson(const QJsonObject& object) = 0;
    virtual QJsonObject toJson() const = 0;
    virtual QString toString() const = 0;

    QString configPath() const { return mConfigPath; }
    // What fromJson could not take: unknown keys and values of the wrong type, one line each.
    QStringList problems() const { return mProblems; }
    void setConfigPath(const QString& path) { mConfigPath = path; }

protected:
    CyJsonConfig() = default;
    // Copying is member-wise; protected so that only whole derived objects are copied.
    CyJsonConfig(const CyJsonConfig&) = default;
    CyJsonConfig& operator=(const CyJsonConfig&) = default;

    // A relative path is taken from the folder of configPath (not made canonical); one that exists
    // only from the working folder, as older configurations meant it, is taken from there.
    QString resolvePath(const QString& path) const;

    // Notes every key of object that is not in keys and every value that is not of its key's type.
    void checkKeys(const QJsonObject& object, std::initializer_list<KeySpec> keys, const QString& section);

private:
    QString mConfigPath;
    QStringList mProblems;
};

} // namespace cyt
