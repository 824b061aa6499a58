#pragma once

#include "GatrixExport.h"

#include <QString>

namespace cyt {

// One value of a template's compensation: how much the row parameter spills into the column one.
class GATRIX_EXPORT CyCompEntry
{
public:
    CyCompEntry(const QString& rowName, const QString& columnName, double value);

    QString rowName() const { return mRowName; }
    QString columnName() const { return mColumnName; }
    double value() const { return mValue; }
    void setValue(double value) { mValue = value; }

private:
    QString mRowName;
    QString mColumnName;
    double mValue;
};

} // namespace cyt
