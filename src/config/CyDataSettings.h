#pragma once

#include "GatrixExport.h"

#include "config/CyGenericSettings.h"

#include <QString>
#include <QStringList>

namespace cyt {

// Data processing defaults, group "DataSettings", read all over the library through
// CyConfig::data(). Fields carry the names of their keys.
class GATRIX_EXPORT CyDataSettings : public CyGenericSettings
{
public:
    CyDataSettings();

    void load(QSettings& settings) override;
    void save(QSettings& settings, const CyGenericSettings& reference, bool force) const override;

    bool autoGateOnLoad;
    bool alwaysShowGmm;
    bool loadRawData;
    double cleanDataPercent2;
    double logicleRange;
    double maxBiexpScale;
    QString rootGate;
    // Cytometer models separated by ";"; edited by hand, never written.
    QString cytometerWithFSCswapp;
    QString cytometerWithAreaHeightCompensationFix;
    bool logKaluza;
    int topN;
    bool removeInconsistent;
    int numInitialClusters;
    int emCovMatrix;
    // Steps of re-estimating the population shares on each gated sample; 0 keeps the merged
    // training shares.
    int adaptShares;
    // Steps of fitting every component of the merged model to each gated sample; 0 keeps the
    // merged model.
    int adaptComponents;
    QString ymlPath;
    QString trainSetPath;
    QString batchConfigPath;
    QString augmentationStatsPath;
    QString blastName;
    QString intactName;
    // Parallel lists of the default name lookup: matchNamesFrom[i] is a synonym of matchNamesTo[i].
    QStringList matchNamesFrom;
    QStringList matchNamesTo;

protected:
    void defaultSettings() override;

private:
    friend class CyGenericSettings;

    template <typename Visitor, typename... Groups>
    static void visitFields(Visitor&& visit, Groups&... groups);
};

} // namespace cyt
