#include "umap/CyUmapCache.h"

#include "services/CyCv.h"

#include <QDebug>
#include <QFileInfo>

#include <utility>

namespace cyt {

namespace {

// Display units per quantisation step, and the unit of step 0.
constexpr double kQuantum = 6.56137999612838e-05;
constexpr double kOrigin = 0.1;
constexpr int kLevels = 65535;

// The cache files keep the first and third byte of every element exchanged.
void swapFirstAndThirdBytes(cv::Mat& mat)
{
    uchar* bytes = mat.data;
    for (size_t index = 0; index < mat.total() * static_cast<size_t>(mat.channels()); ++index, bytes += 4)
        std::swap(bytes[0], bytes[2]);
}

} // namespace

CyUmapCache::CyUmapCache(const cv::Mat& embedding, const cv::Mat& labels)
{
    if (!embedding.empty() && embedding.channels() == 1)
        embedding.convertTo(mEmbedding, CV_32F);
    if (!labels.empty() && labels.channels() == 1)
        labels.convertTo(mLabels, CV_32S);
}

bool CyUmapCache::load(const QString& path)
{
    mPath = path;
    mEmbedding.release();
    mLabels.release();
    if (!QFileInfo::exists(path))
        return false;
    const cv::Mat stored = CyCv::png2Mat(path, CV_32S, true);
    if (!stored.empty() && stored.cols > 1) {
        stored.colRange(0, stored.cols - 1).convertTo(mEmbedding, CV_32F, kQuantum, kOrigin);
        mLabels = stored.col(stored.cols - 1).clone();
    }
    return !mEmbedding.empty();
}

bool CyUmapCache::save(const QString& path) const
{
    if (mEmbedding.empty()) {
        qWarning() << "there is no embedding to cache in" << path;
        return false;
    }
    if (!mLabels.empty() && (mLabels.rows != mEmbedding.rows || mLabels.cols != 1)) {
        qWarning() << "the labels do not fit the embedding, not caching" << path;
        return false;
    }
    cv::Mat quantised;
    cv::Mat(mEmbedding - kOrigin).convertTo(quantised, CV_32S, 1.0 / kQuantum);
    quantised = cv::max(cv::min(quantised, kLevels), 0);
    const cv::Mat labels = mLabels.empty() ? cv::Mat::zeros(mEmbedding.rows, 1, CV_32S) : mLabels;
    cv::Mat stored;
    cv::hconcat(quantised, labels, stored);
    swapFirstAndThirdBytes(stored);
    return CyCv::mat2Png(stored, path);
}

QList<QString> CyUmapCache::columnNames() const
{
    QList<QString> names;
    for (int column = 0; column < mEmbedding.cols; ++column)
        names << QStringLiteral("UMAP %1").arg(column);
    return names;
}

} // namespace cyt
