#pragma once

#include "GatrixExport.h"

#include "data/CySpillCollector.h"
#include "data/CySpillData.h"

#include <QList>
#include <QString>

#include <memory>

namespace cyt {

// Element-wise mean and variance of the spillover matrices of several parameter groups;
// entry i of both lists belongs to the same group. Read and written as a YAML file.
class GATRIX_EXPORT CySpilloverStatistics
{
public:
    // Replaces the statistics with the mean and variance of every collector.
    void loadStatistics(const QList<std::shared_ptr<CySpillCollector>>& collectors);
    // Replaces the statistics with the file's; on any failure logs, keeps nothing and returns false.
    bool loadStatistics(const QString& path);
    bool write(const QString& path) const;

    int collectionSize() const { return static_cast<int>(mMeans.size()); }
    CySpillData getMean(int index) const;
    CySpillData getVariance(int index) const;

private:
    QList<CySpillData> mMeans;
    QList<CySpillData> mVariances;
};

} // namespace cyt
