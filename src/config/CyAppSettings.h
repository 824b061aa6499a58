#pragma once

#include "GatrixExport.h"

#include "config/CyGenericSettings.h"

#include <QColor>
#include <QString>
#include <QStringList>

namespace cyt {

// Application and window state, group "AppSettings". Fields carry the names of their keys.
class GATRIX_EXPORT CyAppSettings : public CyGenericSettings
{
public:
    CyAppSettings();

    void load(QSettings& settings) override;
    void save(QSettings& settings, const CyGenericSettings& reference, bool force) const override;

    // Newest first; keeps at most maxRecentFiles entries.
    void addRecentFile(const QString& path);
    // Folder of the newest recent file, empty when there is none.
    QString lastDirPath() const;

    static constexpr int maxRecentFiles = 50;

    bool useLogFile;
    bool showExperimentDock;
    bool showGmmDockB;
    bool showPlotDockB;
    bool showSelectionDock;
    bool showLogDockB;
    QColor highlightColor;
    QColor selectionColor;
    QColor backgroundColor;
    QColor foregroundColor;
    int currentUserLevel;
    QStringList recentFiles;
    QString defaultEventGroupProfileName;
    QString defaultPlotProfileName;
    int numThreads;

protected:
    void defaultSettings() override;

private:
    friend class CyGenericSettings;

    template <typename Visitor, typename... Groups>
    static void visitFields(Visitor&& visit, Groups&... groups);
};

} // namespace cyt
