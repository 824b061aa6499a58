/*
 * Reads, writes, prints and compares the "batch" section of a run configuration. fromJson first
 * passes every key it reads, with its expected JSON type, to checkKeys under the section name. It
 * then resolves the path keys and reads numbers with the current values as fallbacks, so an absent
 * key keeps the value the constructor took from the data settings. toJson writes the same keys
 * back but leaves out adapt counts of zero. modeFromString and modeToString share one name table
 * whose index is the Mode value.
 */
#include "config/CyBasicConfig.h"

#include "config/CyConfig.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <array>

#include <algorithm>

namespace cyt {

namespace {

// Indexed by the Mode value.
const std::array<QString, 7>& modeNames()
{
    // The order must match the Mode enum, because modeFromString returns the table position as the
    // Mode; for example "autogate" at index 2 becomes AutoGate.
    static const std::array<QString, 7> names = {QStringLiteral("train"),      QStringLiteral("test"),
                                                 QStringLiteral("autogate"),   QStringLiteral("pseudonymize"),
                                                 QStringLiteral("cache_umap"), QStringLiteral("copy"),
                                                 QStringLiteral("spillover")};
    return names;
}

// Equal strings, or two names of the same file.
bool samePath(const QString& a, const QString& b)
{
    // QFileInfo is consulted only when both names are non-empty, so two empty paths match only
    // through the string test, while a relative and an absolute spelling of one file can still
    // match.
    return a == b || (!a.isEmpty() && !b.isEmpty() && QFileInfo(a) == QFileInfo(b));
}

} // namespace

// These four fields start from the process-wide data settings, and fromJson then uses them as
// fallbacks for absent keys.
CyBasicConfig::CyBasicConfig()
    : mTopN(CyConfig::data().topN), mNumInitialClusters(CyConfig::data().numInitialClusters),
      mAdaptShares(CyConfig::data().adaptShares), mAdaptComponents(CyConfig::data().adaptComponents)
{
}

bool CyBasicConfig::isEmpty() const
{
    // NoMode is -1, which wraps to the largest unsigned value and so exceeds Spillover (6); any
    // other value outside 0..6 also counts as empty.
    return uint32_t(mMode) > uint32_t(Spillover);
}

void CyBasicConfig::fromJson(const QJsonObject& object)
{
    checkKeys(object,
              {{"resultPath", JsonType::String},
               {"cachePath", JsonType::String},
               {"reportPath", JsonType::String},
               {"dataPath", JsonType::String},
               {"trainPath", JsonType::String},
               {"day", JsonType::String},
               {"tube", JsonType::String},
               {"topN", JsonType::Integer},
               {"numInitialClusters", JsonType::Integer},
               {"adaptShares", JsonType::Integer},
               {"adaptComponents", JsonType::Integer},
               {"seed", JsonType::Integer},
               {"mode", JsonType::String},
               {"covType", JsonType::String},
               {"dimensions", JsonType::StringArray}},
              jsonKey());
    // This goes through setResultPath rather than plain assignment, so that the timestamp prefix
    // and infoPath follow the configured name.
    setResultPath(resolvePath(object.value(QStringLiteral("resultPath")).toString()));
    mCachePath = resolvePath(object.value(QStringLiteral("cachePath")).toString());
    mReportPath = resolvePath(object.value(QStringLiteral("reportPath")).toString());
    mDataPath = resolvePath(object.value(QStringLiteral("dataPath")).toString());
    mTrainPath = resolvePath(object.value(QStringLiteral("trainPath")).toString());
    mDay = object.value(QStringLiteral("day")).toString();
    mTube = object.value(QStringLiteral("tube")).toString();
    // toInt(current) keeps the data-setting value when the key is absent or is not an integral
    // number.
    mTopN = object.value(QStringLiteral("topN")).toInt(mTopN);
    mNumInitialClusters = object.value(QStringLiteral("numInitialClusters")).toInt(mNumInitialClusters);
    // The clamp turns a negative count into off; for example -3 becomes 0, and toJson then leaves
    // the key out.
    mAdaptShares = std::max(0, object.value(QStringLiteral("adaptShares")).toInt(mAdaptShares));
    mAdaptComponents = std::max(0, object.value(QStringLiteral("adaptComponents")).toInt(mAdaptComponents));
    // An absent seed keeps the current one, which is defaultSeed (1) on a freshly built object.
    mSeed = object.value(QStringLiteral("seed")).toInteger(mSeed);
    // A missing mode reads as an empty string, which matches no name, so it warns and gives
    // NoMode, leaving the section empty.
    mMode = modeFromString(object.value(QStringLiteral("mode")).toString());
    // An absent covType takes the data setting emCovMatrix, not the member default of 2.
    mCovType = covTypeFromString(object.value(QStringLiteral("covType")).toString());

    const QJsonArray dimensions = object.value(QStringLiteral("dimensions")).toArray();
    // The names are appended to the existing list, so a second fromJson on the same object adds to
    // it; non-string and empty entries are dropped.
    for (const QJsonValue& dimension : dimensions) {
        const QString name = dimension.toString();
        if (!name.isEmpty())
            mDimensions << name;
    }
}

QJsonObject CyBasicConfig::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("resultPath"), mResultPath);
    object.insert(QStringLiteral("cachePath"), mCachePath);
    object.insert(QStringLiteral("reportPath"), mReportPath);
    object.insert(QStringLiteral("dataPath"), mDataPath);
    object.insert(QStringLiteral("trainPath"), mTrainPath);
    object.insert(QStringLiteral("day"), mDay);
    object.insert(QStringLiteral("tube"), mTube);
    object.insert(QStringLiteral("topN"), mTopN);
    object.insert(QStringLiteral("numInitialClusters"), mNumInitialClusters);
    // Off, the key stays out, so that configurations from before it read back unchanged.
    if (mAdaptShares > 0)
        object.insert(QStringLiteral("adaptShares"), mAdaptShares);
    if (mAdaptComponents > 0)
        object.insert(QStringLiteral("adaptComponents"), mAdaptComponents);
    object.insert(QStringLiteral("seed"), mSeed);
    // A NoMode configuration writes "unknown" with a warning, and reading that back yields NoMode
    // again.
    object.insert(QStringLiteral("mode"), modeToString(mMode));
    object.insert(QStringLiteral("covType"), covTypeToString(mCovType));
    object.insert(QStringLiteral("dimensions"), QJsonArray::fromStringList(mDimensions));
    return object;
}

QString CyBasicConfig::toString() const
{
    return QStringLiteral("General ---------------------------------------------") +
           QStringLiteral("\nmode:\t\t") + modeToString(mMode) + QStringLiteral("\npath:\t\t") + mDataPath +
           QStringLiteral("\ntraining:\t") + mTrainPath + QStringLiteral("\nresult:\t\t") + mResultPath +
           QStringLiteral("\ncache:\t") + mCachePath + QStringLiteral("\nreports:\t") + mReportPath +
           QStringLiteral("\nday:\t\t") + mDay + QStringLiteral("\ntube:\t\t") + mTube +
           QStringLiteral("\ntopN:\t\t") + QString::number(mTopN) + QStringLiteral("\ninitial clusters:\t") +
           QString::number(mNumInitialClusters) + QStringLiteral("\nseed:\t\t") + QString::number(mSeed) +
           QStringLiteral("\ncov type:\t") + covTypeToString(mCovType) + QStringLiteral("\ndimensions:\t") +
           mDimensions.join(QLatin1Char(' ')) +
           QStringLiteral("\nGeneral ---------------------------------------------\n");
}

CyBasicConfig::Mode CyBasicConfig::modeFromString(const QString& mode)
{
    const auto& names = modeNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (mode == names[i])
            return Mode(i);

    qWarning() << "unknown batch mode:" << mode;
    return NoMode;
}

QString CyBasicConfig::modeToString(int mode)
{
    // Exactly the table indices 0..6 pass this test; NoMode (-1) falls through to "unknown".
    if (mode < 0 || mode >= int(modeNames().size())) {
        qWarning() << "illegal batch mode value:" << mode;
        return QStringLiteral("unknown");
    }
    return modeNames()[size_t(mode)];
}

int CyBasicConfig::covTypeFromString(const QString& covType)
{
    // Names map to codes 1 and 2; an unrecognised name warns and gives 0, which covTypeToString in
    // turn prints as "unknown".
    if (covType.isEmpty())
        return CyConfig::data().emCovMatrix;
    if (covType == QLatin1String("diagonal"))
        return 1;
    if (covType == QLatin1String("generic"))
        return 2;

    qWarning() << "unknown covariance type:" << covType;
    return 0;
}

QString CyBasicConfig::covTypeToString(int covType)
{
    switch (covType) {
    case 1:
        return QStringLiteral("diagonal");
    case 2:
        return QStringLiteral("generic");
    // The code 0 produced by an unrecognised name lands here, as does any other value.
    default:
        qWarning() << "unknown covariance type:" << covType;
        return QStringLiteral("unknown");
    }
}

QString CyBasicConfig::trainPath() const
{
    // The data setting is read at call time, so changes made to it after this configuration was
    // loaded are still seen.
    return mTrainPath.isEmpty() ? CyConfig::data().trainSetPath : mTrainPath;
}

QString CyBasicConfig::cachePath() const
{
    return mCachePath.isEmpty() ? CyConfig::data().ymlPath : mCachePath;
}

void CyBasicConfig::setResultPath(const QString& path)
{
    // Example: "out/run.csv" in working folder /w becomes "/w/out/" + stamp + "run.csv", where the
    // stamp is the current time formatted as yyyy-MM-dd HH-mm-ss-.
    if (mTimestampResultPath) {
        const QFileInfo info(path);
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss-"));
        // Built by hand: QFileInfo would also clean "./" out of an already absolute path.
        QString folder = info.path();
        if (QDir::isRelativePath(folder))
            folder = QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + folder);
        mResultPath = folder + QLatin1Char('/') + stamp + info.fileName();
    } else {
        mResultPath = path;
    }
    // infoPath is derived after any prefix, so "…run.csv" gives "…run.csvinfo".
    mInfoPath = mResultPath + QStringLiteral("info");
}

// Data and training paths go through samePath so that two spellings of one file match; the
// timestamp flag is compared even though the result path itself is not.
bool CyBasicConfig::operator==(const CyBasicConfig& other) const
{
    return samePath(mDataPath, other.mDataPath) && samePath(mTrainPath, other.mTrainPath) &&
           mDimensions == other.mDimensions && mDay == other.mDay && mTube == other.mTube &&
           mCovType == other.mCovType && mTopN == other.mTopN && mAdaptShares == other.mAdaptShares &&
           mAdaptComponents == other.mAdaptComponents && mSeed == other.mSeed && mMode == other.mMode &&
           mTimestampResultPath == other.mTimestampResultPath;
}

} // namespace cyt
