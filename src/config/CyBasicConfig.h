#pragma once

#include "GatrixExport.h"

#include "config/CyJsonConfig.h"

#include <QJsonObject>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace cyt {

// The "batch" section of a run configuration: what a batch run does, on which data and
// where it writes.
class GATRIX_EXPORT CyBasicConfig : public CyJsonConfig
{
public:
    // What the batch does; the values are those of the JSON strings' table order.
    enum Mode : int32_t {
        NoMode = -1,
        Train = 0,
        Test = 1,
        AutoGate = 2,
        Pseudonymize = 3,
        CacheUmap = 4,
        Copy = 5,
        Spillover = 6
    };

    // topN and numInitialClusters start from the data settings.
    CyBasicConfig();
    CyBasicConfig(const CyBasicConfig&) = default;
    CyBasicConfig& operator=(const CyBasicConfig&) = default;
    ~CyBasicConfig() override = default;

    // Without a mode the configuration is empty.
    bool isEmpty() const override;
    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() const override;
    QString toString() const override;

    static QString jsonKey() { return QStringLiteral("batch"); }
    // The seed of a configuration that names none: runs repeat unless asked otherwise.
    static constexpr qint64 defaultSeed = 1;
    static Mode modeFromString(const QString& mode);
    static QString modeToString(int mode);
    // An empty string takes the data setting emCovMatrix.
    static int covTypeFromString(const QString& covType);
    static QString covTypeToString(int covType);

    QString dataPath() const { return mDataPath; }
    // The data setting trainSetPath when none is configured.
    QString trainPath() const;
    void setTrainPath(const QString& path) { mTrainPath = path; }
    QString resultPath() const { return mResultPath; }
    // The data setting ymlPath when none is configured.
    QString cachePath() const;
    QString reportPath() const { return mReportPath; }
    // resultPath followed by "info".
    QString infoPath() const { return mInfoPath; }
    QStringList dimensions() const { return mDimensions; }
    QString day() const { return mDay; }
    QString tube() const { return mTube; }
    int covType() const { return mCovType; }
    int topN() const { return mTopN; }
    int numInitialClusters() const { return mNumInitialClusters; }
    // Steps of re-estimating the population shares on each sample (0: off).
    int adaptShares() const { return mAdaptShares; }
    // Steps of fitting every component of the merged model to each sample (0: off).
    int adaptComponents() const { return mAdaptComponents; }
    Mode mode() const { return mMode; }
    bool timestampResultPath() const { return mTimestampResultPath; }
    // Every random draw of the run comes from this seed and the sample it serves.
    qint64 seed() const { return mSeed; }
    void setSeed(qint64 seed) { mSeed = seed; }

    // With timestampResultPath the file name gets the current time as prefix and the path is
    // made absolute; also sets infoPath.
    void setResultPath(const QString& path);
    // Takes effect with the next setResultPath.
    void setTimestampResultPath(bool timestamp) { mTimestampResultPath = timestamp; }

    // resultPath, cachePath, reportPath and numInitialClusters are not compared.
    bool operator==(const CyBasicConfig& other) const;
    bool operator!=(const CyBasicConfig& other) const { return !(*this == other); }

private:
    QString mDataPath;
    QString mTrainPath;
    QString mResultPath;
    QString mCachePath;
    QString mReportPath;
    QString mInfoPath;
    QStringList mDimensions;
    QString mDay = QStringLiteral("all");
    QString mTube = QStringLiteral("all");
    int32_t mCovType = 2;
    int32_t mTopN;
    int32_t mNumInitialClusters;
    int32_t mAdaptShares;
    int32_t mAdaptComponents;
    qint64 mSeed = defaultSeed;
    Mode mMode = NoMode;
    bool mTimestampResultPath = true;
};

} // namespace cyt
