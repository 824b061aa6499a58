/*
 * Resolves relative paths found in a JSON configuration against the folder of that configuration
 * file. It also checks a JSON section against allowed keys and their types. checkKeys only appends
 * readable lines to the problem list and rejects or removes nothing, so fromJson implementations
 * can still read the object and report problems() afterwards.
 */
#include "config/CyJsonConfig.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace cyt {

QString CyJsonConfig::resolvePath(const QString& path) const
{
    // With no known config file, or for an empty or absolute path, the path is returned unchanged.
    if (mConfigPath.isEmpty() || path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    const QString beside = QFileInfo(mConfigPath).absolutePath() + QDir::separator() + path;
    // The config folder wins when the path starts with '.', exists there, or does not exist from
    // the working folder either. For example, with /cfg/run.json, data/a.fcs becomes
    // /cfg/data/a.fcs unless that file exists only in the working folder.
    if (path.startsWith(QLatin1Char('.')) || QFileInfo::exists(beside) || !QFileInfo::exists(path))
        return beside;
    // Older configurations took paths without a leading "." from the working folder; one that
    // exists only there is still found, but said so.
    qWarning().noquote() << "the path" << path << "is not in the folder of" << mConfigPath
                         << "- taking it from the working folder" << QDir::currentPath();
    return QDir::current().absoluteFilePath(path);
}

namespace {

bool hasType(const QJsonValue& value, CyJsonConfig::JsonType type)
{
    switch (type) {
    case CyJsonConfig::JsonType::String:
        return value.isString();
    case CyJsonConfig::JsonType::Integer:
        // Every JSON number is a double, so 3.0 counts as a whole number and 3.5 does not.
        return value.isDouble() && value.toDouble() == double(value.toInteger());
    case CyJsonConfig::JsonType::Number:
        return value.isDouble();
    case CyJsonConfig::JsonType::StringArray: {
        if (!value.isArray())
            return false;
        const QJsonArray array = value.toArray();
        // all_of is true for an empty array, so [] is accepted as either kind of list.
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isString(); });
    }
    case CyJsonConfig::JsonType::ObjectArray: {
        if (!value.isArray())
            return false;
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
    }
    }
    // Reached only for a value outside the enum.
    return false;
}

QString typeName(CyJsonConfig::JsonType type)
{
    switch (type) {
    case CyJsonConfig::JsonType::String:
        return QStringLiteral("a text");
    case CyJsonConfig::JsonType::Integer:
        return QStringLiteral("a whole number");
    case CyJsonConfig::JsonType::Number:
        return QStringLiteral("a number");
    case CyJsonConfig::JsonType::StringArray:
        return QStringLiteral("a list of texts");
    case CyJsonConfig::JsonType::ObjectArray:
        return QStringLiteral("a list of objects");
    }
    return QString();
}

} // namespace

void CyJsonConfig::checkKeys(const QJsonObject& object, std::initializer_list<KeySpec> keys,
                             const QString& section)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const KeySpec* spec = nullptr;
        const KeySpec* nearly = nullptr;
        // A case-insensitive match is kept only as a hint. When several allowed keys differ only
        // in case, the last one listed is suggested.
        for (const KeySpec& candidate : keys) {
            if (it.key() == QLatin1String(candidate.key))
                spec = &candidate;
            else if (it.key().compare(QLatin1String(candidate.key), Qt::CaseInsensitive) == 0)
                nearly = &candidate;
        }
        if (!spec) {
            // For example, section "gates" with the key "Name" where only "name" is allowed gives:
            // gates: unknown key "Name" (did you mean "name"?).
            QString problem = QStringLiteral("%1: unknown key \"%2\"").arg(section, it.key());
            if (nearly)
                problem += QStringLiteral(" (did you mean \"%1\"?)").arg(QLatin1String(nearly->key));
            // Problems accumulate across calls; nothing here clears mProblems.
            mProblems << problem;
        } else if (!hasType(it.value(), spec->type)) {
            mProblems << QStringLiteral("%1: \"%2\" must be %3").arg(section, it.key(), typeName(spec->type));
        }
    }
}

} // namespace cyt
