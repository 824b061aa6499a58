#pragma once

#include <QStringList>

namespace gatrix {

// gatrix simulate OUTDIR [--patients N] [--events N] [--seed S] [--json]
int runSimulate(const QStringList& arguments);

} // namespace gatrix
