#pragma once

#include <QString>

namespace cyt {
namespace CyStrings {

// Display name of a sample: "d15" and "tube1" become "Day 15 Tube 1"; empty
// texts take the translated defaults "Day " and "Tube ".
QString convertExperiment(const QString& experiment, const QString& tube, const QString& dayText = QString(),
                          const QString& tubeText = QString());

} // namespace CyStrings
} // namespace cyt
