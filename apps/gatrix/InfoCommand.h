#pragma once

#include <QStringList>

namespace gatrix {

// gatrix info FILE [--json] [--rows N]
int runInfo(const QStringList& arguments);

} // namespace gatrix
