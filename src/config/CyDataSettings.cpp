/*
 * Defines the "DataSettings" group: its fields, their defaults and their INI storage. visitFields
 * names each key and its storage kind once and passes the matching member from every group it is
 * given. loadFields and saveFields can therefore walk one list in both directions, and load and
 * save just hand them *this and the reference. The constructor applies the defaults, so values
 * exist before any load.
 */
#include "config/CyDataSettings.h"

#include <QCoreApplication>
#include <QDir>

namespace cyt {

CyDataSettings::CyDataSettings() : CyGenericSettings(QStringLiteral("DataSettings"))
{
    // This gives every field a value before any load; CyBasicConfig's constructor reads topN,
    // numInitialClusters and the adapt counts from here.
    defaultSettings();
}

template <typename Visitor, typename... Groups>
void CyDataSettings::visitFields(Visitor&& visit, Groups&... groups)
{
    // These strings are the INI key names, so renaming one leaves values already stored under the
    // old key unread.
    visit("autoGateOnLoad", Storage::ReadWrite, groups.autoGateOnLoad...);
    visit("alwaysShowGmm", Storage::ReadWrite, groups.alwaysShowGmm...);
    visit("loadRawData", Storage::ReadWrite, groups.loadRawData...);
    visit("cleanDataPercent2", Storage::ReadWrite, groups.cleanDataPercent2...);
    visit("logicleRange", Storage::ReadWrite, groups.logicleRange...);
    visit("maxBiexpScale", Storage::ReadWrite, groups.maxBiexpScale...);
    visit("rootGate", Storage::ReadWrite, groups.rootGate...);
    // This key, with the two below it and augmentationStatsPath, is marked ReadOnly; what that
    // changes is up to the visitors that receive it.
    visit("cytometerWithFSCswapp", Storage::ReadOnly, groups.cytometerWithFSCswapp...);
    visit("cytometerWithAreaHeightCompensationFix", Storage::ReadOnly,
          groups.cytometerWithAreaHeightCompensationFix...);
    visit("logKaluza", Storage::ReadWrite, groups.logKaluza...);
    visit("topN", Storage::ReadWrite, groups.topN...);
    visit("removeInconsistent", Storage::ReadWrite, groups.removeInconsistent...);
    visit("numInitialClusters", Storage::ReadWrite, groups.numInitialClusters...);
    visit("emCovMatrix", Storage::ReadWrite, groups.emCovMatrix...);
    visit("adaptShares", Storage::ReadWrite, groups.adaptShares...);
    visit("adaptComponents", Storage::ReadWrite, groups.adaptComponents...);
    visit("ymlPath", Storage::ReadWrite, groups.ymlPath...);
    visit("trainSetPath", Storage::ReadWrite, groups.trainSetPath...);
    visit("batchConfigPath", Storage::ReadOnly, groups.batchConfigPath...);
    visit("augmentationStatsPath", Storage::ReadOnly, groups.augmentationStatsPath...);
    visit("blastName", Storage::ReadWrite, groups.blastName...);
    visit("intactName", Storage::ReadWrite, groups.intactName...);
    visit("matchNamesFrom", Storage::ReadWrite, groups.matchNamesFrom...);
    visit("matchNamesTo", Storage::ReadWrite, groups.matchNamesTo...);
}

void CyDataSettings::load(QSettings& settings)
{
    loadFields(settings, *this);
}

void CyDataSettings::save(QSettings& settings, const CyGenericSettings& reference, bool force) const
{
    // reference is the snapshot CyConfig took right after loading; with force, every field is
    // written regardless of it.
    saveFields(settings, *this, reference, force);
}

void CyDataSettings::defaultSettings()
{
    autoGateOnLoad = false;
    alwaysShowGmm = true;
    loadRawData = false;
    cleanDataPercent2 = 0.001;
    logicleRange = 4.5;
    maxBiexpScale = 100000.0;
    rootGate = QStringLiteral("viable");
    cytometerWithFSCswapp = QStringLiteral("LSRII;Symphony A5;FACSCantoII");
    cytometerWithAreaHeightCompensationFix = QStringLiteral("DxFLEX;BD FACSLyric");
    logKaluza = true;
    topN = 6;
    removeInconsistent = false;
    numInitialClusters = 6;
    // 2 is the code covTypeFromString gives "generic", and batch configurations without a covType
    // use this value.
    emCovMatrix = 2;
    // A value of 0 turns off both adapt counts.
    adaptShares = 0;
    adaptComponents = 0;
    ymlPath.clear();
    // The path is resolved from the executable's folder at construction, so it follows where the
    // program is installed.
    trainSetPath = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("cloud"));
    batchConfigPath.clear();
    augmentationStatsPath.clear();
    blastName = QStringLiteral("blast");
    intactName = QStringLiteral("intact");
    matchNamesFrom.clear();
    matchNamesTo.clear();
}

} // namespace cyt
