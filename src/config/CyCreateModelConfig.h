#pragma once

#include "GatrixExport.h"

#include "config/CyJsonConfig.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace cyt {

// The "createModel" section of a run configuration: where trained models go and how many
// Gaussians each gate group gets.
class GATRIX_EXPORT CyCreateModelConfig : public CyJsonConfig
{
public:
    CyCreateModelConfig() = default;
    CyCreateModelConfig(const CyCreateModelConfig&) = default;
    CyCreateModelConfig& operator=(const CyCreateModelConfig&) = default;
    ~CyCreateModelConfig() override = default;

    // Without a model path the configuration is empty.
    bool isEmpty() const override { return mModelPath.isEmpty(); }
    // Appends the groups of "gmmConfig" to those already held.
    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() const override;
    QString toString() const override;

    static QString jsonKey() { return QStringLiteral("createModel"); }

    QString modelPath() const { return mModelPath; }
    QStringList gateNames() const { return mGateNames; }
    // Gaussians of group index; 0 with a warning for an index that names no group.
    int numGaussians(int index) const;
    int maxEventsPerGroup() const { return mMaxEventsPerGroup; }
    int minEventsPerGroup() const { return mMinEventsPerGroup; }
    double minFScore() const { return mMinFScore; }

    bool operator==(const CyCreateModelConfig& other) const;
    bool operator!=(const CyCreateModelConfig& other) const { return !(*this == other); }

private:
    QString mModelPath;
    QStringList mGateNames;
    // Parallel to mGateNames.
    std::vector<int32_t> mNumGaussians;
    int32_t mMaxEventsPerGroup = 50000;
    int32_t mMinEventsPerGroup = 40;
    double mMinFScore = 0.9;
};

} // namespace cyt
