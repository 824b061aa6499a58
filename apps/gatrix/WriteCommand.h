#pragma once

#include <QStringList>

namespace gatrix {

// gatrix write IN.fcs OUT.fcs [--json]
int runWrite(const QStringList& arguments);

} // namespace gatrix
