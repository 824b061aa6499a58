/*
 * Holds one mean and one variance spillover matrix per parameter group, filled either from
 * collectors or from a storage file, and writes them back. The file keeps a group count under
 * "len", then for each index i a sequence "dimParams<i>" of parameter names and the square
 * matrices "mean<i>" and "variance<i>" with one row per name. Loading from a file builds both
 * lists in locals and assigns them only after every group has been read, so any failure leaves the
 * object with no groups. getMean and getVariance return a default CySpillData for an index outside
 * the lists.
 */
#include "data/CySpilloverStatistics.h"

#include "config/CyFiles.h"
#include "services/CyCv.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <opencv2/core/persistence.hpp>

#include <exception>
#include <string>
#include <vector>

namespace cyt {

namespace {

// Builds the node name of one group, e.g. key("mean", 2) gives "mean2"; reading and writing use
// the same names, so the two stay in step.
std::string key(const char* prefix, int index)
{
    return prefix + std::to_string(index);
}

// A square float matrix of the given size, or empty.
cv::Mat readMatrix(const cv::FileNode& node, int size)
{
    const cv::Mat matrix = CyCv::readStoredMatrix(node);
    // A stored matrix whose shape differs from the group's parameter count, or that has more than
    // one channel, counts as absent, which loadStatistics treats as an incomplete group.
    if (matrix.rows != size || matrix.cols != size || matrix.channels() != 1)
        return cv::Mat();
    cv::Mat converted;
    // Converted to 32-bit float whatever element type was stored, so every matrix handed to
    // CySpillData has the same type.
    matrix.convertTo(converted, CV_32F);
    return converted;
}

} // namespace

void CySpilloverStatistics::loadStatistics(const QList<std::shared_ptr<CySpillCollector>>& collectors)
{
    mMeans.clear();
    mVariances.clear();
    // Null collectors are skipped, so the lists can be shorter than collectors; each mean is
    // appended together with its variance, so index i names one group in both lists.
    for (const std::shared_ptr<CySpillCollector>& collector : collectors) {
        if (!collector)
            continue;
        CySpillData mean;
        CySpillData variance;
        collector->computeMeanVar(mean, variance);
        mMeans << mean;
        mVariances << variance;
    }
}

bool CySpilloverStatistics::loadStatistics(const QString& path)
{
    mMeans.clear();
    mVariances.clear();
    // Filled here and moved into the members only at the end, so every early return leaves both
    // member lists cleared.
    QList<CySpillData> means;
    QList<CySpillData> variances;
    try {
        // Checked first, so that the storage does not print its own error.
        if (!QFileInfo(path).isFile()) {
            qWarning().noquote() << "could not open spillover statistics" << path;
            return false;
        }
        if (const QString reason = CyCv::unreadableStorage(path); !reason.isEmpty()) {
            qWarning().noquote() << "spillover statistics" << path << reason;
            return false;
        }
        cv::FileStorage storage(path.toStdString(), cv::FileStorage::READ);
        if (!storage.isOpened()) {
            qWarning().noquote() << "could not open spillover statistics" << path;
            return false;
        }
        const cv::FileNode lengthNode = storage["len"];
        // A missing, non-integer or negative count rejects the file; a count of zero is accepted
        // and loads no groups.
        if (!lengthNode.isInt() || static_cast<int>(lengthNode) < 0) {
            qWarning().noquote() << "no group count in spillover statistics" << path;
            return false;
        }
        const int length = static_cast<int>(lengthNode);
        // Every group must be complete; a count beyond the groups present ends at the first gap.
        for (int i = 0; i < length; ++i) {
            const cv::FileNode names = storage[key("dimParams", i)];
            if (!names.isSeq()) {
                qWarning().noquote() << "incomplete spillover statistics" << path << "group" << i;
                return false;
            }
            std::vector<CyDimParam> params;
            for (const cv::FileNode& name : names) {
                if (!name.isString()) {
                    qWarning().noquote() << "incomplete spillover statistics" << path << "group" << i;
                    return false;
                }
                params.emplace_back(QString::fromStdString(name.string()));
            }
            const int size = static_cast<int>(params.size());
            const cv::Mat mean = readMatrix(storage[key("mean", i)], size);
            const cv::Mat variance = readMatrix(storage[key("variance", i)], size);
            // A group with no names, or with either matrix missing or of the wrong size, aborts
            // the whole load rather than being skipped.
            if (size == 0 || mean.empty() || variance.empty()) {
                qWarning().noquote() << "incomplete spillover statistics" << path << "group" << i;
                return false;
            }
            means << CySpillData(mean, params);
            variances << CySpillData(variance, params);
        }
    } catch (const std::exception& e) {
        // cv::Exception, or a standard exception (std::length_error) OpenCV lets through on damaged files.
        qWarning().noquote() << "could not read spillover statistics" << path << e.what();
        return false;
    }
    mMeans = means;
    mVariances = variances;
    return true;
}

bool CySpilloverStatistics::write(const QString& path) const
{
    std::string text;
    try {
        // Built in memory and written whole: a kill or a full disk leaves the previous file.
        cv::FileStorage storage(CyCv::storageFormatName(path),
                                cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        // The count comes first and the groups follow under the same indexed names that
        // loadStatistics reads; each group's parameter names are taken from its mean only.
        storage << "len" << collectionSize();
        for (int i = 0; i < collectionSize(); ++i) {
            storage << key("dimParams", i) << "[";
            for (const CyDimParam& param : mMeans[i].param())
                storage << param.name().toStdString();
            storage << "]";
            storage << key("mean", i) << mMeans[i].matrix();
            storage << key("variance", i) << (i < mVariances.size() ? mVariances[i].matrix() : cv::Mat());
        }
        // Ends the in-memory storage and returns the encoded text, which then reaches the disk in
        // a single writeWholeFile call.
        text = storage.releaseAndGetString();
    } catch (const cv::Exception& e) {
        qWarning().noquote() << "could not write spillover statistics" << path << e.what();
        return false;
    }
    QString error;
    // A result of zero or less from writeWholeFile counts as failure, and error carries the reason
    // that is logged.
    if (CyUtils::writeWholeFile(path, QByteArray::fromStdString(text), &error) <= 0) {
        qWarning().noquote() << "could not write spillover statistics" << path << error;
        return false;
    }
    return true;
}

CySpillData CySpilloverStatistics::getMean(int index) const
{
    // Negative indexes are rejected as well; both cases log and return a default CySpillData
    // rather than throwing.
    if (index < 0 || index >= mMeans.size()) {
        qWarning() << "Index larger than mMeans size!";
        return CySpillData();
    }
    return mMeans[index];
}

CySpillData CySpilloverStatistics::getVariance(int index) const
{
    if (index < 0 || index >= mVariances.size()) {
        qWarning() << "Index larger than mVariances size!";
        return CySpillData();
    }
    return mVariances[index];
}

} // namespace cyt
