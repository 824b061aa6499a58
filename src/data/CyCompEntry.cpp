/*
 * Holds one named compensation value, which setValue can change.
 */
#include "data/CyCompEntry.h"

namespace cyt {

CyCompEntry::CyCompEntry(const QString& rowName, const QString& columnName, double value)
    : mRowName(rowName), mColumnName(columnName), mValue(value)
{
}

} // namespace cyt
