/*
 * Builds a sample's display name by putting day and tube texts in place of the "d" and "tube"
 * markers.
 */
#include "services/CyStrings.h"

#include <QCoreApplication>

namespace cyt {
namespace CyStrings {

QString convertExperiment(const QString& experiment, const QString& tube, const QString& dayText,
                          const QString& tubeText)
{
    const QString day = dayText.isEmpty() ? QCoreApplication::translate("CyStrings", "Day ") : dayText;
    const QString tubeName =
        tubeText.isEmpty() ? QCoreApplication::translate("CyStrings", "Tube ") : tubeText;

    QString name = experiment;
    // Every lowercase 'd' is replaced, not only a leading one.
    name.replace(QLatin1Char('d'), day);
    name += QLatin1Char(' ') + tube;
    return name.replace(QStringLiteral("tube"), tubeName);
}

} // namespace CyStrings
} // namespace cyt
