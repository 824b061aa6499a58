#pragma once

#include <QStringList>

namespace gatrix {

// gatrix gate TEMPLATE_OR_FCS [--tube N] [--labels OUT.csv] [--json]
int runGate(const QStringList& arguments);

} // namespace gatrix
