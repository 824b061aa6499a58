#pragma once

#include <QStringList>

namespace gatrix {

// gatrix umap FILE [--tube N] [--train N] [--more N] [--seed S] [--out EMB.csv] [--png PLOT.png] [--json]
int runUmap(const QStringList& arguments);

} // namespace gatrix
