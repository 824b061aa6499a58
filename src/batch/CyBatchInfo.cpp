/*
 * Holds one batch item's state and turns it into result text. Sample path, id and name come from
 * whichever loader is set, and the XML loader is checked before the FCS loader. Whether stats are
 * set decides the separator and the header, so one line format serves either result.
 * extractCollectors groups the items' spillover matrices across the batch.
 */
#include "batch/CyBatchInfo.h"

#include "sample/CyFcsLoader.h"
#include "import/CyXmlLoader.h"

#include <QDebug>
#include <QFileInfo>

namespace cyt {

CyBatchInfo::CyBatchInfo(const std::shared_ptr<CyBatchConfig>& config)
    : mConfig(config ? config : std::make_shared<CyBatchConfig>()), mErrorSet(QStringLiteral("unknown"))
{
}

QString CyBatchInfo::samplePath() const
{
    if (mLoader)
        return mLoader->filePath();
    if (mFcsLoader)
        return mFcsLoader->experiment().fcsFileName();
    return QString();
}

QString CyBatchInfo::name() const
{
    // For example, path "s.fcs", day "d1" and tube "t3" give "s.fcs_d1_t3".
    return samplePath() + QLatin1Char('_') + day() + QLatin1Char('_') + tube();
}

QString CyBatchInfo::id() const
{
    // The first experiment's file name is preferred over the XML file's own name.
    if (mLoader && !mLoader->experiments().empty())
        return QFileInfo(mLoader->experiments().front().fileName()).baseName();
    if (mLoader)
        return QFileInfo(mLoader->filePath()).baseName();
    if (mFcsLoader)
        return QFileInfo(mFcsLoader->experiment().fcsFileName()).baseName();
    qWarning() << "no ID found since all loaders are empty...";
    return QString();
}

QString CyBatchInfo::label() const
{
    const QString label = mFcsLoader ? mFcsLoader->experiment().label() : QString();
    // An absent loader and an empty label both give "unknown".
    return label.isEmpty() ? QStringLiteral("unknown") : label;
}

QString CyBatchInfo::separator() const
{
    // The comma goes with error-set lines and the semicolon with stats lines, matching the header
    // chosen below.
    return mStats.isEmpty() ? QStringLiteral(",") : QStringLiteral(";");
}

QString CyBatchInfo::header() const
{
    return mStats.isEmpty() ? CyErrorSet::header() : mStats.header();
}

void CyBatchInfo::setErrorSet(const CyErrorSet& errorSet, bool errored)
{
    mErrorSet = errorSet;
    mErrored = errored;
}

void CyBatchInfo::setStats(const CyStatsSet& stats, bool errored)
{
    mStats = stats;
    mErrored = errored;
}

void CyBatchInfo::setSpillover(const cv::Mat& matrix, const std::vector<CyDimParam>& params)
{
    mSpillData.setData(matrix, params);
}

void CyBatchInfo::write(QTextStream& stream) const
{
    // Both results are appended; CyStatsSet::toString() adds nothing while the stats are empty.
    stream << name() << separator() << mErrorSet.toString() << mStats.toString() << "\n";
}

void CyBatchInfo::writeInfo(QTextStream& stream) const
{
    stream << mInfoMatches;
}

QString CyBatchInfo::toString() const
{
    // Notes never hold ", ": the run's lines split the text there.
    QString info = mInfo;
    for (const QString& note : mNotes)
        info += (info.isEmpty() ? QString() : QStringLiteral("; ")) +
                QString(note).replace(QStringLiteral(", "), QStringLiteral(" "));
    return info + mStats.toString() + mErrorSet.toString() + QLatin1Char('\t') +
           (mErrored ? tr("errored") : tr("processed"));
}

QList<std::shared_ptr<CySpillCollector>> CyBatchInfo::extractCollectors(const std::vector<CyBatchInfo>& infos)
{
    QList<std::shared_ptr<CySpillCollector>> collectors;
    // First-fit grouping: each matrix joins the first collector whose parameters are a permutation
    // of its own, otherwise it starts a new collector. Collectors keep the order of the items, and
    // items without a matrix are skipped.
    for (const CyBatchInfo& info : infos) {
        if (!info.spilloverLoaded())
            continue;
        bool placed = false;
        for (const std::shared_ptr<CySpillCollector>& collector : collectors)
            if (collector->paramIsPermutation(info.spillData())) {
                collector->append(info.spillData());
                placed = true;
                break;
            }
        if (!placed)
            collectors.push_back(std::make_shared<CySpillCollector>(QList<CySpillData>{info.spillData()}));
    }
    return collectors;
}

} // namespace cyt
