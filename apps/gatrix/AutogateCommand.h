#pragma once

#include <QStringList>

namespace gatrix {

// gatrix autogate FILE --train DIR [--top-n N] [--clusters K] [--dims a,b,c] [--labels OUT.csv] [--json]
int runAutogate(const QStringList& arguments);

} // namespace gatrix
