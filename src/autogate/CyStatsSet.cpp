/*
 * Counts how many events each population of a model group receives on one sample. The constructor
 * filters the sample by the configured intact population name, reduces those events to the group's
 * dimensions and hands them to a PDF group manager, which the accessors then query by population
 * name. header() and toString() produce matching semicolon-separated columns in the group's name
 * order.
 */
#include "autogate/CyStatsSet.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "models/CyPdfGroupManager.h"

namespace cyt {

CyStatsSet::CyStatsSet(const std::shared_ptr<CyFcsData>& data, const CyGmmGroup& group) : mGmm(group)
{
    if (!data)
        return;
    const cv::Mat events = data->filter(data->data(), CyConfig::data().intactName, false);
    const cv::Mat reduced = data->reduceData(events, group.dimNames());
    // No cluster labels: the blast population is cleaned by distance.
    mPdf = CyPdfGroupManager::create(group, reduced, cv::Mat());
}

QString CyStatsSet::header() const
{
    return QStringLiteral("# experiment; ") + mGmm.groupNames().join(QStringLiteral("; "));
}

QString CyStatsSet::toString() const
{
    if (isEmpty())
        return QString();
    QString line;
    // Each count is followed by "; ", so a non-empty line always ends in a separator.
    for (const QString& name : mGmm.groupNames())
        line += QString::number(mPdf->numEvents(name)) + QStringLiteral("; ");
    return line;
}

bool CyStatsSet::isEmpty() const
{
    return !mPdf || mGmm.isEmpty();
}

int CyStatsSet::events() const
{
    return isEmpty() ? 0 : mPdf->labels().rows;
}

double CyStatsSet::blastShare() const
{
    // For example, 50 blast events out of 2000 labelled events gives 0.025.
    if (isEmpty() || events() == 0 || mGmm.groupIndex(CyConfig::data().blastName) < 0)
        return -1;
    return double(mPdf->numEvents(CyConfig::data().blastName)) / events();
}

} // namespace cyt
