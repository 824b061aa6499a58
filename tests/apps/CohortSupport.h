#pragma once

#include "config/CyBasicConfig.h"
#include "config/CyBatchConfig.h"
#include "config/CyCreateModelConfig.h"
#include "import/CyXmlLoader.h"
#include "sample/CyFcsData.h"
#include "sample/CyFcsLoader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// What the tests that train and gate simulated cohorts through the library share.
namespace gxtest {

// The first experiment of a template, loaded without its cached model; null when it cannot be.
inline std::shared_ptr<cyt::CyFcsData> loadPatient(const QString& xml)
{
    const auto loader = cyt::CyXmlLoader::getXmlLoader(xml);
    if (!loader)
        return nullptr;
    loader->load();
    if (loader->experiments().empty())
        return nullptr;
    cyt::CyFcsLoader fcs(loader->experiments().front());
    fcs.setLoadGmm(false);
    return fcs.load() ? fcs.data() : nullptr;
}

// A training configuration on dimensions: one model per gate with its number of Gaussians,
// written into modelPath.
inline std::shared_ptr<cyt::CyBatchConfig>
trainingConfig(const QString& modelPath, const QStringList& dimensions,
               const std::vector<std::pair<QString, int>>& populations)
{
    QJsonObject batch;
    batch["dimensions"] = QJsonArray::fromStringList(dimensions);
    batch["mode"] = QStringLiteral("train");
    QJsonObject model;
    model["modelPath"] = modelPath;
    QJsonArray groups;
    for (const auto& [gate, components] : populations)
        groups.append(QJsonObject{{"gate", gate}, {"numGaussians", components}});
    model["gmmConfig"] = groups;
    cyt::CyBasicConfig basic;
    basic.fromJson(batch);
    cyt::CyCreateModelConfig modelConfig;
    modelConfig.fromJson(model);
    return std::make_shared<cyt::CyBatchConfig>(basic, modelConfig);
}

} // namespace gxtest
