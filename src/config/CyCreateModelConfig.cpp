/*
 * Parses, writes, prints and compares the "createModel" section. fromJson checks the top-level
 * keys and then each "gmmConfig" entry's keys, the latter under "createModel.gmmConfig". Scalar
 * keys fall back to the current values when absent. Each entry appends one gate name and one
 * Gaussian count, which keeps the two lists parallel for numGaussians and toJson.
 */
#include "config/CyCreateModelConfig.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>

namespace cyt {

void CyCreateModelConfig::fromJson(const QJsonObject& object)
{
    checkKeys(object,
              {{"modelPath", JsonType::String},
               {"maxEventsPerGroup", JsonType::Integer},
               {"minEventsPerGroup", JsonType::Integer},
               {"minFscore", JsonType::Number},
               {"gmmConfig", JsonType::ObjectArray}},
              jsonKey());
    for (const QJsonValue& value : object.value(QStringLiteral("gmmConfig")).toArray())
        checkKeys(value.toObject(), {{"gate", JsonType::String}, {"numGaussians", JsonType::Integer}},
                  jsonKey() + QStringLiteral(".gmmConfig"));
    mModelPath = resolvePath(object.value(QStringLiteral("modelPath")).toString());
    // Absent keys keep the member defaults 50000, 40 and 0.9.
    mMaxEventsPerGroup = object.value(QStringLiteral("maxEventsPerGroup")).toInt(mMaxEventsPerGroup);
    mMinEventsPerGroup = object.value(QStringLiteral("minEventsPerGroup")).toInt(mMinEventsPerGroup);
    mMinFScore = object.value(QStringLiteral("minFscore")).toDouble(mMinFScore);

    const QJsonArray groups = object.value(QStringLiteral("gmmConfig")).toArray();
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        // Every entry adds to both lists, even without a gate (empty name) or without numGaussians
        // (count 1), so the indices stay aligned.
        mGateNames << group.value(QStringLiteral("gate")).toString();
        mNumGaussians.push_back(group.value(QStringLiteral("numGaussians")).toInt(1));
    }
}

QJsonObject CyCreateModelConfig::toJson() const
{
    QJsonArray groups;
    // The loop runs over the counts, and value() yields an empty name for an index past the end of
    // the name list.
    for (size_t i = 0; i < mNumGaussians.size(); ++i) {
        QJsonObject group;
        group.insert(QStringLiteral("gate"), mGateNames.value(qsizetype(i)));
        group.insert(QStringLiteral("numGaussians"), mNumGaussians[i]);
        groups.append(group);
    }

    QJsonObject object;
    object.insert(QStringLiteral("modelPath"), mModelPath);
    object.insert(QStringLiteral("maxEventsPerGroup"), mMaxEventsPerGroup);
    object.insert(QStringLiteral("minEventsPerGroup"), mMinEventsPerGroup);
    object.insert(QStringLiteral("minFscore"), mMinFScore);
    object.insert(QStringLiteral("gmmConfig"), groups);
    return object;
}

QString CyCreateModelConfig::toString() const
{
    QString text = QStringLiteral("Create Model --------------------------------------\n");
    text += QStringLiteral("model path:\t") + mModelPath + QStringLiteral("\n");
    text += QStringLiteral("num events:\t[") + QString::number(mMinEventsPerGroup) + QLatin1Char(' ') +
            QString::number(mMaxEventsPerGroup) + QStringLiteral("]\n");
    for (size_t i = 0; i < mNumGaussians.size(); ++i)
        text += QStringLiteral("\t") + mGateNames.value(qsizetype(i)) + QStringLiteral(":\t") +
                QString::number(mNumGaussians[i]) + QStringLiteral("\n");
    text += QStringLiteral("Create Model --------------------------------------\n");
    return text;
}

int CyCreateModelConfig::numGaussians(int index) const
{
    // Negative and too-large indices both take this branch; for example, index 3 with three groups
    // returns 0.
    if (index < 0 || size_t(index) >= mNumGaussians.size()) {
        qWarning() << "there is no gate group" << index << "- the configuration has" << mNumGaussians.size();
        return 0;
    }
    return mNumGaussians[size_t(index)];
}

bool CyCreateModelConfig::operator==(const CyCreateModelConfig& other) const
{
    // This is the same rule as the batch paths: equal strings, or two non-empty names that
    // QFileInfo treats as one file.
    const bool samePath =
        mModelPath == other.mModelPath || (!mModelPath.isEmpty() && !other.mModelPath.isEmpty() &&
                                           QFileInfo(mModelPath) == QFileInfo(other.mModelPath));
    return samePath && mGateNames == other.mGateNames && mNumGaussians == other.mNumGaussians &&
           mMaxEventsPerGroup == other.mMaxEventsPerGroup && mMinEventsPerGroup == other.mMinEventsPerGroup &&
           mMinFScore == other.mMinFScore;
}

} // namespace cyt
