#pragma once

#include "GatrixExport.h"

#include "config/CyGenericSettings.h"

#include <QString>

namespace cyt {

// Plot display settings, group "PlotSettings".
class GATRIX_EXPORT CyAllPlotSettings : public CyGenericSettings
{
public:
    CyAllPlotSettings();

    void load(QSettings& settings) override;
    void save(QSettings& settings, const CyGenericSettings& reference, bool force) const override;

    bool showPlotInfo;
    bool showEllipseNames;
    // Lives for the session only; never stored.
    QString sessionText;

protected:
    void defaultSettings() override;

private:
    friend class CyGenericSettings;

    template <typename Visitor, typename... Groups>
    static void visitFields(Visitor&& visit, Groups&... groups);
};

} // namespace cyt
