/*
 * Reads typed values from a QSettings group into fields, leaving a field unchanged whenever its
 * key is missing or does not convert. It also works around QSettings' INI parsing for hand-edited
 * strings. readHandEditedValue scans the INI text directly for the key inside this object's group,
 * and keepHandEditedValue uses it before a save so that the cut-down parsed value is not written
 * back. Colours pass through their ARGB number in both directions.
 */
#include "config/CyGenericSettings.h"

#include <QFile>

namespace cyt {

CyGenericSettings::CyGenericSettings(const QString& groupName) : mGroupName(groupName) {}

QString CyGenericSettings::groupName() const
{
    return mGroupName;
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, bool& value)
{
    // bool checks contains because toBool has no failure flag; otherwise a missing key would turn
    // the field to false.
    if (settings.contains(key))
        value = settings.value(key).toBool();
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, int& value)
{
    // The ok flag keeps the old value both for a missing key (an invalid variant) and for text
    // that is not a number, such as "abc".
    bool ok = false;
    const int read = settings.value(key).toInt(&ok);
    if (ok)
        value = read;
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, double& value)
{
    bool ok = false;
    const double read = settings.value(key).toDouble(&ok);
    if (ok)
        value = read;
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, QString& value)
{
    if (!settings.contains(key))
        return;
    // An unquoted value with commas comes back from the INI file as a list.
    const QVariant read = settings.value(key);
    // For example, the unquoted line key=a, b is read as the list ["a", "b"] and stored as "a, b".
    value = read.typeId() == QMetaType::QStringList ? read.toStringList().join(QStringLiteral(", "))
                                                    : read.toString();
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, QStringList& value)
{
    // An empty list is stored as an invalid value, which converts to an empty list.
    if (settings.contains(key))
        value = settings.value(key).toStringList();
}

void CyGenericSettings::readValue(const QSettings& settings, const char* key, QColor& value)
{
    // Colours are stored as their ARGB number.
    bool ok = false;
    const uint argb = settings.value(key).toUInt(&ok);
    if (ok)
        value = QColor::fromRgba(argb);
}

void CyGenericSettings::readHandEditedValue(const QSettings& settings, const char* key, QString& value) const
{
    // Only an INI file on disk can be scanned; with any other format, the value QSettings parsed
    // stands.
    if (settings.format() != QSettings::IniFormat)
        return;
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    const QString section = QLatin1Char('[') + mGroupName + QLatin1Char(']');
    const QString name = QString::fromLatin1(key);
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every section header resets the state, so a key of the same name in another group is
            // ignored.
            inGroup = line == section;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0 || line.left(equals).trimmed() != name)
            continue;

        const QString text = line.mid(equals + 1).trimmed();
        // Quoted values are what QSettings writes itself, and it reads them back correctly.
        if (!text.startsWith(QLatin1Char('"')))
            value = text;
        return;
    }
}

void CyGenericSettings::keepHandEditedValue(QSettings& settings, const char* key) const
{
    if (!settings.contains(key))
        return;

    QString value;
    // Starts from the parsed value, so a quoted entry is still written back the way QSettings
    // understood it.
    readValue(settings, key, value);
    readHandEditedValue(settings, key, value);
    settings.setValue(key, value);
}

QVariant CyGenericSettings::toVariant(const QColor& color)
{
    // Stored as an unsigned ARGB number, the form the QColor overload of readValue expects.
    return QVariant::fromValue(color.rgba());
}

} // namespace cyt
