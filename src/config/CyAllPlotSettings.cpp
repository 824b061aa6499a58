/*
 * Holds the plot display flags and maps them to keys in the PlotSettings group. load and save both
 * walk the same field list in visitFields. sessionText is reset along with the defaults but is
 * never visited, so it is never stored.
 */
#include "config/CyAllPlotSettings.h"

namespace cyt {

CyAllPlotSettings::CyAllPlotSettings() : CyGenericSettings(QStringLiteral("PlotSettings"))
{
    defaultSettings();
}

template <typename Visitor, typename... Groups>
void CyAllPlotSettings::visitFields(Visitor&& visit, Groups&... groups)
{
    visit("showPlotInfo", Storage::ReadWrite, groups.showPlotInfo...);
    visit("showEllipseNames", Storage::ReadWrite, groups.showEllipseNames...);
}

void CyAllPlotSettings::load(QSettings& settings)
{
    loadFields(settings, *this);
}

void CyAllPlotSettings::save(QSettings& settings, const CyGenericSettings& reference, bool force) const
{
    saveFields(settings, *this, reference, force);
}

void CyAllPlotSettings::defaultSettings()
{
    showPlotInfo = false;
    showEllipseNames = false;
    sessionText.clear();
}

} // namespace cyt
