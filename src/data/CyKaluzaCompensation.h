#pragma once

#include "GatrixExport.h"

#include "data/CyCompEntry.h"
#include "data/CyDimParam.h"
#include "data/CySpillOver.h"

#include <QList>

#include <vector>

namespace cyt {

// The compensation a gating template carries, as named entries in template order.
class GATRIX_EXPORT CyKaluzaCompensation
{
public:
    CyKaluzaCompensation& operator<<(const CyCompEntry& entry);

    bool isEmpty() const { return mEntries.isEmpty(); }
    int size() const { return static_cast<int>(mEntries.size()); }
    QList<CyCompEntry> entries() const { return mEntries; }

    // The entries placed at the parameters of the same names (with areaHeightFix once with "-A"
    // and once with "-H" appended); empty when there are no entries or a name is missing.
    CySpillOver spillOver(const std::vector<CyDimParam>& params, bool areaHeightFix) const;

private:
    QList<CyCompEntry> mEntries;
};

} // namespace cyt
