/*
 * Maps names to synonyms with two multimaps filled side by side from paired lists, so a pair is
 * found from either end. Every name is normalised (lower case, spaces removed) before it is stored
 * or looked up. synonym turns a name into a canonical form, standardize applies that to whole
 * lists, and indexOf uses the same table to find a name in a list. def builds one shared table
 * from the settings on first use.
 */
#include "services/CyStringLookup.h"

#include "config/CyConfig.h"

#include <QDebug>

namespace cyt {

CyStringLookup::CyStringLookup(const QList<QString>& from, const QList<QString>& to)
{
    // With mismatched lists the table stays empty, so every query falls back to the normalised
    // name alone.
    if (from.size() != to.size()) {
        qWarning() << "size of FROM does not match TO - aborting";
        return;
    }

    for (qsizetype index = 0; index < from.size(); ++index) {
        const QString source = normalize(from.at(index));
        const QString target = normalize(to.at(index));
        // QMultiMap keeps repeated keys, so one name can gain several synonyms.
        mForward.insert(source, target);
        mBackward.insert(target, source);
    }
}

const CyStringLookup& CyStringLookup::def()
{
    // A function-local static is built once, on the first call; later changes to the settings are
    // not picked up.
    static const CyStringLookup lookup(CyConfig::data().matchNamesFrom, CyConfig::data().matchNamesTo);
    return lookup;
}

QStringList CyStringLookup::synonyms(const QString& name) const
{
    const QString key = normalize(name);
    // Only direct pairs are returned: with a→b and b→c, synonyms("a") gives only "b".
    return mForward.values(key) + mBackward.values(key);
}

QString CyStringLookup::synonym(const QString& name) const
{
    QStringList names = synonyms(name);
    if (names.isEmpty())
        return normalize(name);

    names.append(normalize(name));
    // With the pair FSC-A/FS INT, both names gather "fsc-a" and "fsint"; "fsc-a" sorts first, so
    // both become "fsc-a".
    names.sort(Qt::CaseSensitive);
    return names.first();
}

bool CyStringLookup::isSynonym(const QString& a, const QString& b) const
{
    if (a == b)
        return true;

    const QString normalizedB = normalize(b);
    return normalize(a) == normalizedB || synonyms(a).contains(normalizedB, Qt::CaseSensitive);
}

QStringList CyStringLookup::standardize(const QStringList& names, bool upper) const
{
    QStringList result;
    result.reserve(names.size());
    for (const QString& name : names) {
        const QString canonical = synonym(name);
        result.append(upper ? canonical.toUpper() : canonical);
    }
    return result;
}

int CyStringLookup::indexOf(const QStringList& list, const QString& name) const
{
    const int index = indexOfExact(list, normalize(name));
    if (index != -1)
        return index;

    const QStringList names = synonyms(name);
    // Returns the hit of the first synonym in map order, not the smallest position in the list.
    for (const QString& other : names) {
        const int otherIndex = indexOfExact(list, other);
        if (otherIndex != -1)
            return otherIndex;
    }
    return -1;
}

int CyStringLookup::indexOfExact(const QStringList& list, const QString& name)
{
    const qsizetype exact = list.indexOf(name);
    if (exact != -1)
        return static_cast<int>(exact);

    const QStringList normalized = normalize(list);
    return static_cast<int>(normalized.indexOf(normalize(name)));
}

QString CyStringLookup::normalize(const QString& name)
{
    return name.toLower().remove(QLatin1Char(' '));
}

QStringList CyStringLookup::normalize(const QStringList& names)
{
    QStringList result;
    result.reserve(names.size());
    for (const QString& name : names)
        result.append(normalize(name));
    return result;
}

} // namespace cyt
