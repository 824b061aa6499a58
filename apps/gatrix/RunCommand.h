#pragma once

#include <QStringList>

namespace gatrix {

// gatrix run RUN.json [--threads N] [--sequential] [--json]
int runBatch(const QStringList& arguments);

} // namespace gatrix
