#pragma once

#include "GatrixExport.h"

#include "config/CyBasicConfig.h"
#include "config/CyCreateModelConfig.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace cyt {

// A whole run configuration: the "batch" and "createModel" sections of one JSON file.
// Built once per run and shared read-only.
class GATRIX_EXPORT CyBatchConfig
{
public:
    CyBatchConfig() = default;
    CyBatchConfig(const CyBasicConfig& config, const CyCreateModelConfig& modelConfig);

    // Never null; a missing or unreadable file yields an empty configuration.
    static std::shared_ptr<CyBatchConfig> fromJsonFile(const QString& path);

    CyBasicConfig config() const { return mConfig; }
    CyCreateModelConfig modelConfig() const { return mModelConfig; }
    // Overrides the "batch" section's seed, before the run starts.
    void setSeed(qint64 seed) { mConfig.setSeed(seed); }
    // Replaces the "batch" section (paths chosen on a command line), before the run starts.
    void setConfig(const CyBasicConfig& config) { mConfig = config; }

    bool isEmpty() const { return mConfig.isEmpty() && mModelConfig.isEmpty(); }
    // Unknown sections or keys and values of the wrong type; a run should refuse such a file.
    QStringList problems() const { return mProblems + mConfig.problems() + mModelConfig.problems(); }
    // Only the sections that are not empty.
    QJsonObject toJson() const;
    QString toString() const;

    bool operator==(const CyBatchConfig& other) const;
    bool operator!=(const CyBatchConfig& other) const { return !(*this == other); }

private:
    CyBasicConfig mConfig;
    CyCreateModelConfig mModelConfig;
    QStringList mProblems;
};

} // namespace cyt
