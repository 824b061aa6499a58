/*
 * Holds the application's log, dock, color, user level, profile and thread settings in the
 * AppSettings group. visitFields lists each stored field once with its key, and load and save both
 * walk that list through the generic helpers. A new stored field therefore needs a line there and
 * a default in defaultSettings. The class also keeps the recent-file list, newest first, capped at
 * maxRecentFiles.
 */
#include "config/CyAppSettings.h"

#include <QFileInfo>
#include <QThreadPool>

namespace cyt {

CyAppSettings::CyAppSettings() : CyGenericSettings(QStringLiteral("AppSettings"))
{
    defaultSettings();
}

template <typename Visitor, typename... Groups>
void CyAppSettings::visitFields(Visitor&& visit, Groups&... groups)
{
    visit("useLogFile", Storage::ReadWrite, groups.useLogFile...);
    visit("showExperimentDock", Storage::ReadWrite, groups.showExperimentDock...);
    visit("showGmmDockB", Storage::ReadWrite, groups.showGmmDockB...);
    visit("showPlotDockB", Storage::ReadWrite, groups.showPlotDockB...);
    visit("showSelectionDock", Storage::ReadWrite, groups.showSelectionDock...);
    visit("showLogDockB", Storage::ReadWrite, groups.showLogDockB...);
    visit("highlightColor", Storage::ReadWrite, groups.highlightColor...);
    visit("selectionColor", Storage::ReadWrite, groups.selectionColor...);
    visit("backgroundColor", Storage::ReadWrite, groups.backgroundColor...);
    visit("foregroundColor", Storage::ReadWrite, groups.foregroundColor...);
    visit("currentUserLevel", Storage::ReadWrite, groups.currentUserLevel...);
    visit("recentFiles", Storage::ReadWrite, groups.recentFiles...);
    visit("defaultEventGroupProfileName", Storage::ReadWrite, groups.defaultEventGroupProfileName...);
    visit("defaultPlotProfileName", Storage::ReadWrite, groups.defaultPlotProfileName...);
    visit("numThreads", Storage::ReadWrite, groups.numThreads...);
}

void CyAppSettings::load(QSettings& settings)
{
    loadFields(settings, *this);
}

void CyAppSettings::save(QSettings& settings, const CyGenericSettings& reference, bool force) const
{
    saveFields(settings, *this, reference, force);
}

void CyAppSettings::addRecentFile(const QString& path)
{
    // The newest path goes to the front; the oldest ones drop off the end once the list passes the
    // limit.
    recentFiles.prepend(path);
    // A hand-edited file may hold more than the limit; trim it all, not just one.
    while (recentFiles.size() > maxRecentFiles)
        recentFiles.removeLast();
}

QString CyAppSettings::lastDirPath() const
{
    if (recentFiles.isEmpty())
        return {};
    // The absolute folder of the most recent file.
    return QFileInfo(recentFiles.first()).absolutePath();
}

void CyAppSettings::defaultSettings()
{
    useLogFile = false;
    showExperimentDock = false;
    showGmmDockB = false;
    showPlotDockB = false;
    showSelectionDock = false;
    showLogDockB = false;
    // Each color is fully opaque (alpha 255).
    highlightColor = QColor(0, 102, 153, 255);
    selectionColor = QColor(255, 150, 0, 255);
    backgroundColor = QColor(255, 255, 255, 255);
    foregroundColor = QColor(100, 100, 100, 255);
    currentUserLevel = 2;
    recentFiles.clear();
    defaultEventGroupProfileName = QStringLiteral("ALL");
    defaultPlotProfileName = QStringLiteral("Duza V8");
    // The default follows the global pool's maximum at the moment defaults are set.
    numThreads = QThreadPool::globalInstance()->maxThreadCount();
}

} // namespace cyt
