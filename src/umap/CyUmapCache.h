#pragma once

#include "GatrixExport.h"

#include <QList>
#include <QString>

#include <opencv2/core.hpp>

namespace cyt {

// An embedding of a sample's events read back from its cache file, with one cluster
// label per event. The file is a PNG in the matrix-as-pixels form of CyCv::mat2Png
// holding a 32-bit integer matrix: the coordinates quantised to 0 ... 65535, then the
// label column.
class GATRIX_EXPORT CyUmapCache
{
public:
    CyUmapCache() = default;
    // An embedding in display units (events x C) with its labels (events x 1, may be
    // empty), to be written with save().
    CyUmapCache(const cv::Mat& embedding, const cv::Mat& labels);

    // True when the file held an embedding; a failed load leaves the cache empty.
    bool load(const QString& path);
    // Writes the cache file that load() reads: coordinates clamped to the quantised range
    // of about [0.1, 4.4]. False (with a warning) without an embedding or when writing fails.
    bool save(const QString& path) const;

    QString path() const { return mPath; }
    // events x C, 32-bit float, display units.
    cv::Mat embedding() const { return mEmbedding; }
    // events x 1, 32-bit signed.
    cv::Mat labels() const { return mLabels; }
    // "UMAP 0", "UMAP 1", ... one per embedding column; empty without an embedding.
    QList<QString> columnNames() const;

private:
    QString mPath;
    cv::Mat mEmbedding;
    cv::Mat mLabels;
};

} // namespace cyt
