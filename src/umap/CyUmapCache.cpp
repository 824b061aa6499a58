/*
 * Stores an embedding and its labels as one image of 32-bit integers, and reads it back. save maps
 * each column linearly onto steps from 0 to kLevels, writes that offset and scale as compact JSON
 * text under kMappingKey, and adds the labels as the last column. If there are no labels, that
 * column is zeros. load splits off that last column and maps the steps back with the stored
 * mapping. If the file has no mapping, load uses the fixed kQuantum and kOrigin instead. The
 * constructor converts inputs to float embeddings and 32-bit labels.
 */
#include "umap/CyUmapCache.h"

#include "services/CyCv.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <vector>

#include <utility>

namespace cyt {

namespace {

// Files without a mapping: display units per quantisation step, and the unit of step 0.
constexpr double kQuantum = 6.56137999612838e-05;
constexpr double kOrigin = 0.1;
// This is the highest quantisation step; save clamps every step into [0, kLevels].
constexpr int kLevels = 65535;
const QString kMappingKey = QStringLiteral("embedding");

// Per column: value = offset + step * scale.
struct ColumnMapping
{
    std::vector<double> offset;
    std::vector<double> scale;
};

ColumnMapping mappingOf(const cv::Mat& embedding)
{
    ColumnMapping mapping;
    for (int column = 0; column < embedding.cols; ++column) {
        double low = 0.0;
        double high = 0.0;
        cv::minMaxLoc(embedding.col(column), &low, &high);
        mapping.offset.push_back(low);
        // For example, a column from -5 to 5 gets offset -5 and scale 10 / kLevels, so step
        // kLevels maps back to 5. A constant column gets scale 0.
        mapping.scale.push_back((high - low) / kLevels);
    }
    return mapping;
}

QString mappingText(const ColumnMapping& mapping)
{
    QJsonArray offset;
    QJsonArray scale;
    for (size_t column = 0; column < mapping.offset.size(); ++column) {
        offset.append(mapping.offset[column]);
        scale.append(mapping.scale[column]);
    }
    const QJsonObject object{{QStringLiteral("offset"), offset}, {QStringLiteral("scale"), scale}};
    // The text has the form {"offset":[...],"scale":[...]}, with one entry per column in column
    // order.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// False when the text is no mapping of columns finite values.
bool parseMapping(const QString& text, int columns, ColumnMapping& mapping)
{
    // Text that is not a JSON object yields empty arrays, which fail the count check. Values are
    // appended, so the caller passes an empty mapping.
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonArray offset = object.value(QStringLiteral("offset")).toArray();
    const QJsonArray scale = object.value(QStringLiteral("scale")).toArray();
    if (offset.size() != columns || scale.size() != columns)
        return false;
    for (int column = 0; column < columns; ++column) {
        const QJsonValue o = offset.at(column);
        const QJsonValue s = scale.at(column);
        if (!o.isDouble() || !s.isDouble() || !std::isfinite(o.toDouble()) || !std::isfinite(s.toDouble()))
            return false;
        mapping.offset.push_back(o.toDouble());
        mapping.scale.push_back(s.toDouble());
    }
    return true;
}

// The cache files keep the first and third byte of every element exchanged.
void swapFirstAndThirdBytes(cv::Mat& mat)
{
    uchar* bytes = mat.data;
    // This walks mat.data linearly in 4-byte steps per channel element, which fits the continuous
    // CV_32S matrix that save builds.
    for (size_t index = 0; index < mat.total() * static_cast<size_t>(mat.channels()); ++index, bytes += 4)
        std::swap(bytes[0], bytes[2]);
}

} // namespace

CyUmapCache::CyUmapCache(const cv::Mat& embedding, const cv::Mat& labels)
{
    // Empty or multi-channel inputs leave the members empty, and save then refuses to write.
    if (!embedding.empty() && embedding.channels() == 1)
        embedding.convertTo(mEmbedding, CV_32F);
    if (!labels.empty() && labels.channels() == 1)
        labels.convertTo(mLabels, CV_32S);
}

bool CyUmapCache::load(const QString& path)
{
    // The path is recorded even when loading fails. The members are cleared first, so a failure
    // leaves no embedding.
    mPath = path;
    mEmbedding.release();
    mLabels.release();
    if (!QFileInfo::exists(path))
        return false;
    QMap<QString, QString> texts;
    const cv::Mat stored = CyCv::png2Mat(path, CV_32S, true, &texts);
    if (stored.empty() || stored.cols < 2)
        return false;
    // Every column but the last holds quantised coordinates; the last holds the labels.
    const cv::Mat steps = stored.colRange(0, stored.cols - 1);
    if (!texts.contains(kMappingKey)) {
        // Without a mapping, every column uses value = kOrigin + step * kQuantum.
        steps.convertTo(mEmbedding, CV_32F, kQuantum, kOrigin);
    } else {
        ColumnMapping mapping;
        if (!parseMapping(texts.value(kMappingKey), steps.cols, mapping)) {
            qWarning().noquote() << "the embedding cache" << path
                                 << "carries a coordinate mapping that does not fit its" << steps.cols
                                 << "columns; not using it";
            return false;
        }
        mEmbedding.create(steps.rows, steps.cols, CV_32F);
        for (int column = 0; column < steps.cols; ++column)
            steps.col(column).convertTo(mEmbedding.col(column), CV_32F, mapping.scale[size_t(column)],
                                        mapping.offset[size_t(column)]);
    }
    mLabels = stored.col(stored.cols - 1).clone();
    return true;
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
    if (!cv::checkRange(mEmbedding)) {
        qWarning() << "the embedding holds values that are not finite, not caching" << path;
        return false;
    }
    const ColumnMapping mapping = mappingOf(mEmbedding);
    cv::Mat quantised(mEmbedding.rows, mEmbedding.cols, CV_32S);
    for (int column = 0; column < mEmbedding.cols; ++column) {
        const double scale = mapping.scale[size_t(column)];
        // A constant column is all offset.
        const double factor = scale > 0.0 ? 1.0 / scale : 0.0;
        // convertTo computes (value - offset) * factor and rounds it. With the -5 to 5 column, 5
        // gives kLevels and -5 gives 0.
        mEmbedding.col(column).convertTo(quantised.col(column), CV_32S, factor,
                                         -mapping.offset[size_t(column)] * factor);
    }
    // The clamp catches rounding just past either end of the range.
    quantised = cv::max(cv::min(quantised, kLevels), 0);
    const cv::Mat labels = mLabels.empty() ? cv::Mat::zeros(mEmbedding.rows, 1, CV_32S) : mLabels;
    cv::Mat stored;
    cv::hconcat(quantised, labels, stored);
    // The byte exchange is applied after joining, so it covers the label column as well.
    swapFirstAndThirdBytes(stored);
    return CyCv::mat2Png(stored, path, {{kMappingKey, mappingText(mapping)}});
}

QList<QString> CyUmapCache::columnNames() const
{
    QList<QString> names;
    for (int column = 0; column < mEmbedding.cols; ++column)
        names << QStringLiteral("UMAP %1").arg(column);
    return names;
}

} // namespace cyt
