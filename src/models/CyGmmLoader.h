#pragma once

#include "GatrixExport.h"

#include "models/CyGmm.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>

namespace cyt {

// Reading and writing of single models in a model file (cv::FileStorage YAML). A model named N
// is stored under the keys NGmmnames, NLabels, NMu, NSigma, NC, NNumEvents and NMaxVals.
class GATRIX_EXPORT CyGmmLoader
{
public:
    explicit CyGmmLoader(const QString& filePath = QString());
    virtual ~CyGmmLoader() = default;

    virtual bool load() = 0;
    virtual bool save() const = 0;

    QString filePath() const { return mFilePath; }

protected:
    CyGmmLoader(const CyGmmLoader&) = default;
    CyGmmLoader& operator=(const CyGmmLoader&) = default;

    // The model N of an open file; null when its means, weights or covariances are missing or
    // do not fit together.
    static std::shared_ptr<CyGmm> read(const cv::FileStorage& storage, const QString& name);
    // A sequence of strings; empty when the node is missing or not a sequence.
    static QStringList readNames(const cv::FileNode& node);
    static cv::Mat readMeans(const cv::FileStorage& storage, const QString& name);
    static std::vector<cv::Mat> readCovs(const cv::FileStorage& storage, const QString& name);
    static cv::Mat readWeights(const cv::FileStorage& storage, const QString& name);
    static double readNumEvents(const cv::FileStorage& storage, const QString& name);
    static cv::Mat readMaxVals(const cv::FileStorage& storage, const QString& name, int numDims);
    // False (nothing written) for a model without components.
    static bool save(cv::FileStorage& storage, const CyGmm& gmm);
    // The stem of a population's keys in a model file; any name has one.
    static QString storageKey(const QString& name);
    static void writeNames(cv::FileStorage& storage, const QString& nodeName, const QStringList& names);

    QString mFilePath;
    std::shared_ptr<CyGmm> mGmm;
};

} // namespace cyt
