#pragma once

#include "CohortSimulator.h"

#include <QByteArray>
#include <QString>

namespace gatrix {

// The operator's FACSDiva experiment export of one patient: the specimen with its tube (FCS file
// name, instrument and instrument settings with the biexponential scales) and the gate tree in
// the global worksheet the tube prefers.
QByteArray divaExport(const SimulatedPatient& patient, const QString& fcsFileName);

// The same gating as a Kaluza analysis container: a ZIP whose stored entries are the FCS file,
// the manifest and the analysis document (data set, scales, compensation and gates, with a
// boolean gate), in the order and form Kaluza writes them.
QByteArray kaluzaAnalysis(const SimulatedPatient& patient, const QByteArray& fcs);

} // namespace gatrix
