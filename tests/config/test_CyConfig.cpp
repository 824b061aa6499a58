/*
 * Tests CyConfig, the process-wide holder of the application, plot and data settings. init loads
 * them from an INI settings file, save writes them back, and importSettings takes them over from
 * another file. The fixture points the singleton at a settings file in a temporary folder and
 * resets the three groups, so each test reads and writes only there. Tests cover first-start
 * seeding, which keys each kind of save writes, hand-edited keys that are read but never written,
 * round trips of colours and lists, unreadable values and where the settings file lies.
 */
#include "config/CyConfig.h"
#include "config/CyDefaultSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThreadPool>

#include <algorithm>

using namespace cyt;

namespace {

// Takes the list by value and returns it sorted, so key lists can be compared regardless of order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Each test starts from the built-in defaults with its own user data folder and
// settings file, and puts the process-wide settings back afterwards.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CyConfig::app() = CyAppSettings();
        CyConfig::plot() = CyAllPlotSettings();
        CyConfig::data() = CyDataSettings();
        // Set after the groups are reset, so init in the test reads the temporary file into
        // default values.
        config().setSettingsPath(settingsFile());
    }

    void TearDown() override
    {
        // The singleton outlives the test, so its path override is cleared here.
        config().setSettingsPath(QString());
        CyConfig::app() = mApp;
        CyConfig::plot() = mPlot;
        CyConfig::data() = mData;
        // numThreads changes the global thread pool, so its limit is put back as well.
        QThreadPool::globalInstance()->setMaxThreadCount(mThreads);
    }

    static CyConfig& config() { return CyConfig::instance(); }
    QString settingsFile() const { return mEnv.filePath("settings.ini"); }

    gxtest::TempEnv mEnv;
    // These copies are made at construction, before SetUp resets the groups.
    const CyAppSettings mApp = CyConfig::app();
    const CyAllPlotSettings mPlot = CyConfig::plot();
    const CyDataSettings mData = CyConfig::data();
    const int mThreads = QThreadPool::globalInstance()->maxThreadCount();
};

} // namespace

TEST_F(ConfigTest, FirstStartSeedsTheBuiltInDefaults)
{
    gxtest::LogCapture log;
    // On a settings file that does not exist yet, init returns true and writes the built-in
    // defaults.
    EXPECT_TRUE(config().init());
    EXPECT_TRUE(log.contains("Settings loaded from: " + settingsFile()))
        << log.messages().join('\n').toStdString();

    QSettings file(settingsFile(), QSettings::IniFormat);
    // firstTime ends up false, which is why the second init below returns false.
    ASSERT_TRUE(file.contains("firstTime"));
    EXPECT_FALSE(file.value("firstTime").toBool());
    EXPECT_EQ(file.value("DataSettings/numInitialClusters").toInt(), 2);

    const CyDataSettings& data = CyConfig::data();
    EXPECT_EQ(data.numInitialClusters, 2);
    EXPECT_EQ(data.topN, 6);
    EXPECT_EQ(data.matchNamesFrom,
              (QStringList{"FSC-A", "SSC-A", "SYTO 41", "FSC-W", "viable", "blasts", "SYTO41"}));
    EXPECT_EQ(data.matchNamesTo,
              (QStringList{"FS INT", "SS INT", "SY41", "FS TOF", "intact", "blast", "SY41"}));

    // The seeded recent files point into a "samples" folder beside the executable.
    const QDir samples(QDir(QCoreApplication::applicationDirPath()).filePath("samples"));
    const QStringList recent{samples.absoluteFilePath("FacsDiva.xml"),
                             samples.absoluteFilePath("Kaluza.analysis")};
    EXPECT_EQ(CyConfig::app().recentFiles, recent);

    // A second init finds the file already seeded, returns false and leaves the values as they
    // were.
    EXPECT_FALSE(config().init());
    EXPECT_EQ(CyConfig::data().numInitialClusters, 2);
    EXPECT_EQ(CyConfig::app().recentFiles, recent);
}

TEST_F(ConfigTest, SaveWithoutForceWritesOnlyChangedKeys)
{
    config().init();
    CyConfig::data().topN = 9;

    QSettings out(mEnv.filePath("out.ini"), QSettings::IniFormat);
    // Only topN, the one value changed since init, is written when force is false.
    config().save(out, false);
    out.sync();
    EXPECT_EQ(out.allKeys(), QStringList{"DataSettings/topN"});
    EXPECT_EQ(out.value("DataSettings/topN").toInt(), 9);
}

TEST_F(ConfigTest, ForcedSaveWritesEveryStoredKey)
{
    config().init();
    QSettings out(mEnv.filePath("out.ini"), QSettings::IniFormat);
    config().save(out, true);
    out.sync();

    // The expected keys contain no top-level firstTime, so a forced save writes only keys of the
    // three groups.
    const QStringList app{"useLogFile",
                          "showExperimentDock",
                          "showGmmDockB",
                          "showPlotDockB",
                          "showSelectionDock",
                          "showLogDockB",
                          "highlightColor",
                          "selectionColor",
                          "backgroundColor",
                          "foregroundColor",
                          "currentUserLevel",
                          "recentFiles",
                          "defaultEventGroupProfileName",
                          "defaultPlotProfileName",
                          "numThreads"};
    const QStringList plot{"showPlotInfo", "showEllipseNames"};
    // The cytometer lists and the two paths edited by hand are read but never written.
    const QStringList data{"autoGateOnLoad",     "alwaysShowGmm",      "loadRawData",
                           "cleanDataPercent2",  "logicleRange",       "maxBiexpScale",
                           "rootGate",           "logKaluza",          "topN",
                           "removeInconsistent", "numInitialClusters", "emCovMatrix",
                           "adaptShares",        "adaptComponents",    "ymlPath",
                           "trainSetPath",       "blastName",          "intactName",
                           "matchNamesFrom",     "matchNamesTo"};
    QStringList expected;
    for (const QString& key : app)
        expected << "AppSettings/" + key;
    for (const QString& key : plot)
        expected << "PlotSettings/" + key;
    for (const QString& key : data)
        expected << "DataSettings/" + key;
    EXPECT_EQ(sorted(out.allKeys()), sorted(expected));
}

TEST_F(ConfigTest, GroupsRoundTripThroughTheFile)
{
    CyAppSettings& app = CyConfig::app();
    CyDataSettings& data = CyConfig::data();
    app.useLogFile = false;
    app.highlightColor = QColor(1, 2, 3, 4);
    // The comma in a recent file and the semicolon in rootGate must survive the INI format.
    app.recentFiles = QStringList{"/a, b/c.fcs", "/d.xml"};
    app.numThreads = 3;
    CyConfig::plot().showEllipseNames = true;
    data.logicleRange = 5.25;
    data.cleanDataPercent2 = 0.0125;
    data.rootGate = "lymphs; all";
    data.matchNamesFrom = QStringList{"CD 45"};
    data.matchNamesTo = QStringList{"cd45-pe"};

    const QString path = mEnv.filePath("out.ini");
    {
        QSettings out(path, QSettings::IniFormat);
        // Leaving the inner scope destroys the QSettings, which writes the file before it is read
        // below.
        config().save(out, true);
    }
    const CyAppSettings savedApp = app;
    const CyDataSettings savedData = data;
    // Every group goes back to its defaults, so each value checked below must come from the file.
    CyConfig::app() = CyAppSettings();
    CyConfig::plot() = CyAllPlotSettings();
    CyConfig::data() = CyDataSettings();

    QSettings in(path, QSettings::IniFormat);
    // Colours are stored as their ARGB number.
    EXPECT_EQ(in.value("AppSettings/highlightColor").toUInt(), QColor(1, 2, 3, 4).rgba());
    config().load(in);

    EXPECT_EQ(CyConfig::app().highlightColor, QColor(1, 2, 3, 4));
    EXPECT_EQ(CyConfig::app().recentFiles, savedApp.recentFiles);
    EXPECT_EQ(CyConfig::app().numThreads, 3);
    // Loading numThreads also applies it to the global thread pool.
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), 3);
    EXPECT_TRUE(CyConfig::plot().showEllipseNames);
    EXPECT_EQ(CyConfig::data().logicleRange, 5.25);
    EXPECT_EQ(CyConfig::data().cleanDataPercent2, 0.0125);
    EXPECT_EQ(CyConfig::data().rootGate, savedData.rootGate);
    EXPECT_EQ(CyConfig::data().matchNamesFrom, savedData.matchNamesFrom);
    EXPECT_EQ(CyConfig::data().matchNamesTo, savedData.matchNamesTo);
}

TEST_F(ConfigTest, HandEditedCytometerListsAreReadAndSurviveSaves)
{
    const struct
    {
        QByteArray line;
        QString expected;
    } cases[] = {
        // Unquoted, QSettings alone would cut this at the first ";".
        {"LSRII;Aurora;FACSCantoII", "LSRII;Aurora;FACSCantoII"},
        {"\"LSRII;Aurora\"", "LSRII;Aurora"},
        {"  Aurora  ", "Aurora"},
    };
    for (const auto& c : cases) {
        QFile::remove(settingsFile());
        // Each case writes the file by hand; because firstTime=false is present, init returns
        // false and reads the keys as given.
        ASSERT_TRUE(gxtest::writeFile(
            settingsFile(), "firstTime=false\r\n"
                            "\r\n"
                            "[DataSettings]\r\n"
                            "cytometerWithFSCswapp=" +
                                c.line +
                                "\r\n"
                                "cytometerWithAreaHeightCompensationFix=DxFLEX;BD FACSLyric;Other\r\n"
                                "topN=7\r\n"));
        EXPECT_FALSE(config().init());
        EXPECT_EQ(CyConfig::data().cytometerWithFSCswapp, c.expected) << c.line.constData();
        EXPECT_EQ(CyConfig::data().cytometerWithAreaHeightCompensationFix, "DxFLEX;BD FACSLyric;Other");
        EXPECT_EQ(CyConfig::data().topN, 7);

        // Even a forced save leaves the hand-edited keys as they were meant.
        CyConfig::data().topN = 8;
        CyConfig::data().cytometerWithFSCswapp = "changed in memory";
        // Both a forced and an unforced save go through CyDefaultSettings, which the re-read below
        // shows writes to the settings file.
        for (const bool force : {true, false}) {
            CyDefaultSettings settings;
            config().save(settings, force);
        }
        CyConfig::data() = CyDataSettings();
        config().init();
        // The in-memory change is lost when the file is read again, while topN 8 was saved.
        EXPECT_EQ(CyConfig::data().cytometerWithFSCswapp, c.expected) << c.line.constData();
        EXPECT_EQ(CyConfig::data().cytometerWithAreaHeightCompensationFix, "DxFLEX;BD FACSLyric;Other");
        EXPECT_EQ(CyConfig::data().topN, 8);
    }
}

TEST_F(ConfigTest, SavingNeverAddsHandEditedKeys)
{
    config().init();
    CyConfig::data().cytometerWithFSCswapp = "changed in memory";
    CyConfig::data().batchConfigPath = "/somewhere/batch.json";
    {
        CyDefaultSettings settings;
        config().save(settings, true);
    }
    const QSettings file(settingsFile(), QSettings::IniFormat);
    // The two cytometer lists and the batch and augmentation statistics paths are absent even
    // after a forced save.
    for (const char* key :
         {"DataSettings/cytometerWithFSCswapp", "DataSettings/cytometerWithAreaHeightCompensationFix",
          "DataSettings/batchConfigPath", "DataSettings/augmentationStatsPath"})
        EXPECT_FALSE(file.contains(key)) << key;
    EXPECT_TRUE(file.contains("DataSettings/topN"));
}

TEST_F(ConfigTest, UnreadableValuesKeepTheirDefaults)
{
    ASSERT_TRUE(gxtest::writeFile(settingsFile(), "firstTime=false\n"
                                                  "[AppSettings]\n"
                                                  "highlightColor=red\n"
                                                  "currentUserLevel=high\n"
                                                  "[DataSettings]\n"
                                                  "topN=abc\n"
                                                  "logicleRange=wide\n"
                                                  "emCovMatrix=1\n"));
    config().init();
    // Values that cannot be read as the stored type keep their defaults, while the readable
    // emCovMatrix is taken.
    EXPECT_EQ(CyConfig::app().highlightColor, QColor(0, 102, 153, 255));
    EXPECT_EQ(CyConfig::app().currentUserLevel, 2);
    EXPECT_EQ(CyConfig::data().topN, 6);
    EXPECT_EQ(CyConfig::data().logicleRange, 4.5);
    EXPECT_EQ(CyConfig::data().emCovMatrix, 1);
}

TEST_F(ConfigTest, NumThreadsSetsTheGlobalPool)
{
    ASSERT_TRUE(gxtest::writeFile(settingsFile(), "firstTime=false\n[AppSettings]\nnumThreads=1\n"));
    config().init();
    EXPECT_EQ(CyConfig::app().numThreads, 1);
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), 1);
}

TEST_F(ConfigTest, ImportSettingsTakesOverAnotherFile)
{
    config().init();
    const QString path = mEnv.filePath("import.ini");
    ASSERT_TRUE(gxtest::writeFile(
        path, "[AppSettings]\ncurrentUserLevel=5\n[DataSettings]\ntopN=4\nblastName=blasts\n"));

    // importSettings is static; it loads the other file into the groups and then saves all of them
    // to the settings file.
    CyConfig::importSettings(path);
    EXPECT_EQ(CyConfig::app().currentUserLevel, 5);
    EXPECT_EQ(CyConfig::data().topN, 4);
    EXPECT_EQ(CyConfig::data().blastName, "blasts");

    // Every stored key lands in the settings file, not only the imported ones.
    const QSettings file(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(file.value("DataSettings/topN").toInt(), 4);
    EXPECT_EQ(file.value("AppSettings/currentUserLevel").toInt(), 5);
    EXPECT_TRUE(file.contains("DataSettings/emCovMatrix"));
    EXPECT_TRUE(file.contains("PlotSettings/showPlotInfo"));
    // numInitialClusters is not in the imported file, so the settings file holds its default of 2.
    EXPECT_EQ(file.value("DataSettings/numInitialClusters").toInt(), 2);

    gxtest::LogCapture log;
    CyConfig::data().topN = 11;
    // A missing file changes neither memory nor the settings file, which still holds 4.
    CyConfig::importSettings(mEnv.filePath("missing.ini"));
    EXPECT_TRUE(log.contains("I cannot import settings from a missing file:"));
    EXPECT_EQ(CyConfig::data().topN, 11);
    EXPECT_EQ(QSettings(settingsFile(), QSettings::IniFormat).value("DataSettings/topN").toInt(), 4);
}

TEST_F(ConfigTest, SettingsFileLocation)
{
    // A settings.ini beside the program is the portable location checked below; if one already
    // exists the test is skipped.
    const QString portable = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("settings.ini");
    if (QFileInfo::exists(portable))
        GTEST_SKIP() << "a settings.ini lies beside the test program";

    config().setSettingsPath(QString());
    // With no override, the path falls back to settings.ini in the user data folder set up by the
    // fixture.
    EXPECT_EQ(config().settingsPath(), QDir(mEnv.path()).absoluteFilePath("settings.ini"));
    EXPECT_FALSE(config().isPortable());

    // Pointing at the file beside the executable makes the configuration portable.
    config().setSettingsPath(portable);
    EXPECT_TRUE(config().isPortable());
}

TEST_F(ConfigTest, AnOverriddenFileLeavesTheUserDataSettingsAlone)
{
    QDir(mEnv.path()).mkpath("elsewhere");
    const QString path = mEnv.filePath("elsewhere/custom.ini");
    config().setSettingsPath(path);

    gxtest::LogCapture log;
    EXPECT_TRUE(config().init());
    EXPECT_TRUE(log.contains("Settings loaded from: " + path));
    // init creates the overriding file and leaves the user data settings file uncreated.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
}
