#pragma once

#include "GatrixExport.h"

#include "models/CyGmmGroup.h"
#include "services/CyCv.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace cyt {

// A training set: one model group per training sample, read from the model files (.yml) of one
// folder, with an optional prior weight per group.
class GATRIX_EXPORT CyGmmSet
{
public:
    explicit CyGmmSet(const QString& path = QString());

    // Reads every model file of the folder except those whose base name contains excludeName.
    bool load(const QString& excludeName = QString());
    // Writes group i as <base name of fileName>-<i, two digits at least>.yml next to fileName.
    bool save(const QString& dirPath, const QString& fileName) const;

    std::vector<CyGmmGroup> gmms() const { return mGmms; }
    void setGmms(const std::vector<CyGmmGroup>& gmms) { mGmms = gmms; }
    int size() const { return int(mGmms.size()); }
    bool empty() const { return mGmms.empty(); }
    // The stored priors, else 1/n for each of the n groups.
    cv::Mat k() const;
    void setK(const cv::Mat& k) { mK = k; }
    QString path() const { return mPath; }

    // The shortest dimension list among the groups.
    QStringList dimNames() const;
    // True only if every group could be re-mapped.
    bool filterDims(const QStringList& names);
    // All groups merged by population, each weighted by its prior, weights normalised.
    CyGmmGroup toGmmGroup() const;
    // Drops groups whose blast share lies above the upper fence Q3 + 1.5 (Q3 - Q1).
    void removeInconsistent();
    // k-means centres of the component means found at each member position, stacked; the
    // k-means starts draw from seed only.
    cv::Mat groupCenters(int numClusters, std::uint64_t seed = CyCv::defaultSeed) const;

    bool operator==(const CyGmmSet& other) const;
    bool operator!=(const CyGmmSet& other) const { return !(*this == other); }

protected:
    static CyGmmGroup loadGmm(const QString& path);

private:
    QString mPath;
    std::vector<CyGmmGroup> mGmms;
    cv::Mat mK;
};

} // namespace cyt
