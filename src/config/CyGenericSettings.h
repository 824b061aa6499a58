#pragma once

#include "GatrixExport.h"

#include <QColor>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <type_traits>

namespace cyt {

// One group of the settings file. Subclasses list their keys once (visitFields)
// and get loading and saving from the helpers below.
class GATRIX_EXPORT CyGenericSettings
{
public:
    virtual ~CyGenericSettings() = default;

    // Reads every key of the group; missing keys keep the current value.
    virtual void load(QSettings& settings) = 0;
    // Writes the keys that differ from reference, or all of them with force.
    virtual void save(QSettings& settings, const CyGenericSettings& reference, bool force) const = 0;

    QString groupName() const;

protected:
    explicit CyGenericSettings(const QString& groupName);
    CyGenericSettings(const CyGenericSettings&) = default;
    CyGenericSettings& operator=(const CyGenericSettings&) = default;

    virtual void defaultSettings() = 0;

    // Some keys are only read: they are edited by hand and never written back.
    enum class Storage { ReadWrite, ReadOnly };

    template <typename Group> void loadFields(QSettings& settings, Group& group) const;
    template <typename Group>
    void saveFields(QSettings& settings, const Group& group, const CyGenericSettings& reference,
                    bool force) const;

    static void readValue(const QSettings& settings, const char* key, bool& value);
    static void readValue(const QSettings& settings, const char* key, int& value);
    static void readValue(const QSettings& settings, const char* key, double& value);
    static void readValue(const QSettings& settings, const char* key, QString& value);
    static void readValue(const QSettings& settings, const char* key, QStringList& value);
    static void readValue(const QSettings& settings, const char* key, QColor& value);
    // QSettings takes an unquoted ";" in an INI value for the start of a comment, which would cut a
    // hand-edited list such as LSRII;Symphony A5 down to its first entry. Unquoted hand-edited
    // values are therefore taken from their line in the file as they stand.
    void readHandEditedValue(const QSettings& settings, const char* key, QString& value) const;
    // Any save rewrites the whole file, and QSettings would write back only what it parsed;
    // puts a hand-edited value that is in the file back as it was meant (now quoted).
    void keepHandEditedValue(QSettings& settings, const char* key) const;

    static QVariant toVariant(const QColor& color);
    template <typename T> static QVariant toVariant(const T& value) { return QVariant::fromValue(value); }

private:
    QString mGroupName;
};

template <typename Group> void CyGenericSettings::loadFields(QSettings& settings, Group& group) const
{
    settings.beginGroup(mGroupName);
    Group::visitFields(
        [this, &settings](const char* key, Storage storage, auto& value) {
            readValue(settings, key, value);
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>) {
                if (storage == Storage::ReadOnly)
                    readHandEditedValue(settings, key, value);
            }
        },
        group);
    settings.endGroup();
}

template <typename Group>
void CyGenericSettings::saveFields(QSettings& settings, const Group& group,
                                   const CyGenericSettings& reference, bool force) const
{
    // A reference of another kind cannot be compared with: write everything.
    const auto* typedReference = dynamic_cast<const Group*>(&reference);
    const bool writeAll = force || typedReference == nullptr;
    const Group& compareWith = typedReference != nullptr ? *typedReference : group;

    settings.beginGroup(mGroupName);
    Group::visitFields(
        [this, &settings, writeAll](const char* key, Storage storage, const auto& value,
                                    const auto& referenceValue) {
            if (storage == Storage::ReadOnly) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>)
                    keepHandEditedValue(settings, key);
            } else if (writeAll || !(value == referenceValue)) {
                settings.setValue(key, toVariant(value));
            }
        },
        group, compareWith);
    settings.endGroup();
}

} // namespace cyt
