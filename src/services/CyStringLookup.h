#pragma once

#include "GatrixExport.h"

#include <QList>
#include <QMultiMap>
#include <QString>
#include <QStringList>

namespace cyt {

// Synonym table for parameter and population names (e.g. FSC-A and FS INT).
// Names are compared lower-cased with every blank removed; copies share the maps.
class GATRIX_EXPORT CyStringLookup
{
public:
    CyStringLookup() = default;
    CyStringLookup(const QList<QString>& from, const QList<QString>& to);

    // The process-wide table, built once from the data settings matchNamesFrom/matchNamesTo.
    static const CyStringLookup& def();

    // Every name stored as a synonym of name (normalised).
    QStringList synonyms(const QString& name) const;
    // The canonical (normalised) name: the smallest of the name and its synonyms.
    QString synonym(const QString& name) const;
    bool isSynonym(const QString& a, const QString& b) const;
    QStringList standardize(const QStringList& names, bool upper) const;
    // Position of name in list, directly or through one of its synonyms; -1 if none.
    int indexOf(const QStringList& list, const QString& name) const;

protected:
    static int indexOfExact(const QStringList& list, const QString& name);
    static QString normalize(const QString& name);
    static QStringList normalize(const QStringList& names);

private:
    QMultiMap<QString, QString> mForward;
    QMultiMap<QString, QString> mBackward;
};

} // namespace cyt
