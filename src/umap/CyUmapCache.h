#pragma once

#include "GatrixExport.h"

#include <QList>
#include <QString>

#include <opencv2/core.hpp>

namespace cyt {

// An embedding of a sample's events read back from its cache file, with one cluster
// label per event. The file is a PNG in the matrix-as-pixels form of CyCv::mat2Png
// holding a 32-bit integer matrix: the coordinates quantised to 0 ... 65535, then the
// label column. The text chunk "embedding" holds each coordinate column's mapping
// ({"offset": [...], "scale": [...]}: value = offset + step * scale), so that the steps
// span the column's own range; files without it map the steps onto about [0.1, 4.4].
class GATRIX_EXPORT CyUmapCache
{
public:
    CyUmapCache() = default;
    // An embedding (events x C, any units) with its labels (events x 1, may be empty), to
    // be written with save().
    CyUmapCache(const cv::Mat& embedding, const cv::Mat& labels);

    // True when the file held an embedding; a failed load (also a mapping that does not
    // fit the matrix) leaves the cache empty.
    bool load(const QString& path);
    // Writes the cache file that load() reads, each column quantised over its own range
    // (within 1/65535 of the range). False (with a warning) without an embedding, with
    // values that are not finite, or when writing fails.
    bool save(const QString& path) const;

    QString path() const { return mPath; }
    // events x C, 32-bit float: the saved coordinates (display units for files without a
    // mapping).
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
