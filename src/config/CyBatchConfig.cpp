/*
 * Joins the "batch" and "createModel" sections of one JSON file into one object and writes them
 * back. fromJsonFile records every other top-level key as a problem. It then sets the file path on
 * each non-empty section before calling that section's fromJson, which resolves the path keys.
 */
#include "config/CyBatchConfig.h"

#include "config/CyFiles.h"

namespace cyt {

CyBatchConfig::CyBatchConfig(const CyBasicConfig& config, const CyCreateModelConfig& modelConfig)
    : mConfig(config), mModelConfig(modelConfig)
{
}

std::shared_ptr<CyBatchConfig> CyBatchConfig::fromJsonFile(const QString& path)
{
    const QJsonObject object = CyUtils::readJson(path);
    auto batchConfig = std::make_shared<CyBatchConfig>();

    // Unknown sections are only recorded; the known sections are still read afterwards.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != CyBasicConfig::jsonKey() && it.key() != CyCreateModelConfig::jsonKey())
            batchConfig->mProblems << QStringLiteral("unknown section \"%1\"").arg(it.key());
    const QJsonObject basic = object.value(CyBasicConfig::jsonKey()).toObject();
    // An absent or empty section leaves the default-constructed part untouched, so that part keeps
    // its defaults and its emptiness.
    if (!basic.isEmpty()) {
        batchConfig->mConfig.setConfigPath(path);
        batchConfig->mConfig.fromJson(basic);
    }

    const QJsonObject model = object.value(CyCreateModelConfig::jsonKey()).toObject();
    if (!model.isEmpty()) {
        batchConfig->mModelConfig.setConfigPath(path);
        batchConfig->mModelConfig.fromJson(model);
    }
    return batchConfig;
}

QJsonObject CyBatchConfig::toJson() const
{
    QJsonObject object;
    // Empty sections are left out, so a configuration without a mode writes no "batch" key at all.
    if (!mConfig.isEmpty())
        object.insert(CyBasicConfig::jsonKey(), mConfig.toJson());
    if (!mModelConfig.isEmpty())
        object.insert(CyCreateModelConfig::jsonKey(), mModelConfig.toJson());
    return object;
}

QString CyBatchConfig::toString() const
{
    QString text = mConfig.toString();
    if (!mModelConfig.isEmpty())
        text += mModelConfig.toString();
    return text;
}

bool CyBatchConfig::operator==(const CyBatchConfig& other) const
{
    return mConfig == other.mConfig && mModelConfig == other.mModelConfig;
}

} // namespace cyt
