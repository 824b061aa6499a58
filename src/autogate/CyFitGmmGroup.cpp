/*
 * Fits a Gaussian mixture to one labelled population of a sample. compute() takes the cleaned
 * events, keeps the rows the labels mark and reduces them to the configured channels. It then
 * draws a seeded subsample, picks the component count from the subsample's size and fits with up
 * to four seeded starts until the mixture is neither empty nor singular. The setters must run
 * before compute(); the names, the error text and the model stay in the object for the caller.
 */
#include "autogate/CyFitGmmGroup.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "services/CyCv.h"

namespace cyt {

CyFitGmmGroup::CyFitGmmGroup(int numGaussians, const std::shared_ptr<CyBatchConfig>& batchConfig)
    : mNumGaussians(numGaussians), mBatchConfig(batchConfig)
{
}

int CyFitGmmGroup::componentCount(int events, int numGaussians)
{
    // Example: 500 subsampled events give 2 components whatever numGaussians is, while 5000 give
    // numGaussians.
    if (events < 100)
        return 1;
    if (events < 1000)
        return 2;
    return numGaussians;
}

void CyFitGmmGroup::generateGmmNames()
{
    mGmmNames.clear();
    // With group "blast" and experiment "P1" the names are "blast.P1.0", "blast.P1.1" and so on;
    // an empty group name becomes "unknown".
    QString prefix = (mGroupName.isEmpty() ? QStringLiteral("unknown") : mGroupName) + QLatin1Char('.');
    if (!mExpName.isEmpty())
        prefix += mExpName + QLatin1Char('.');
    for (int i = 0; i < mNumGaussians; ++i)
        mGmmNames << prefix + QString::number(i);
}

cv::Mat CyFitGmmGroup::getFilteredData(bool useLabels) const
{
    const cv::Mat cleaned = mData->filteredData(CyConfig::data().cleanDataPercent2);
    cv::Mat events = cleaned;
    // Labels are used only when they line up row for row with the cleaned events; otherwise every
    // cleaned event is taken. Rows with a non-zero label are copied in their original order.
    if (useLabels && !mLabels.empty() && mLabels.rows == cleaned.rows) {
        std::vector<int> rows;
        for (int r = 0; r < mLabels.rows; ++r)
            if (mLabels.at<uchar>(r, 0) != 0)
                rows.push_back(r);
        events = cv::Mat(static_cast<int>(rows.size()), cleaned.cols, cleaned.type());
        for (std::size_t i = 0; i < rows.size(); ++i)
            cleaned.row(rows[i]).copyTo(events.row(static_cast<int>(i)));
    }
    if (events.empty())
        return cv::Mat();
    if (mDimNames.isEmpty())
        return events;
    bool ok = false;
    const cv::Mat reduced = mData->reduceData(events, mDimNames, &ok);
    // A failed channel reduction yields an empty matrix, which compute() reports as "no events".
    return ok ? reduced : cv::Mat();
}

bool CyFitGmmGroup::compute()
{
    mErrorString.clear();
    if (!mData) {
        mErrorString = QStringLiteral("no sample data");
        return false;
    }
    const cv::Mat events = getFilteredData(true);
    // Counted before subsampling, so the model records the population's full size.
    const int numEvents = events.rows;
    if (events.empty()) {
        mErrorString = QStringLiteral("no events");
        return false;
    }
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, mMaxIterations,
                                    mEpsilon);
    const CyCreateModelConfig modelConfig =
        mBatchConfig ? mBatchConfig->modelConfig() : CyCreateModelConfig();
    const cv::Mat sample =
        CyCv::uniformSample(events, modelConfig.maxEventsPerGroup(), CyCv::streamSeed(mSeed, 0));
    const int components = componentCount(sample.rows, mNumGaussians);
    generateGmmNames();
    // Names are generated before this check, so gmmNames() is filled even when the population is
    // too small.
    if (sample.rows < modelConfig.minEventsPerGroup()) {
        mErrorString = QStringLiteral("%1 events: fewer than minEventsPerGroup (%2)")
                           .arg(sample.rows)
                           .arg(modelConfig.minEventsPerGroup());
        return false;
    }
    const int covType = mBatchConfig ? mBatchConfig->config().covType() : 2;
    QStringList names = mGmmNames;
    // Only as many names as components are passed: the first two when componentCount gave 2.
    while (names.size() > components)
        names.removeLast();
    // A random start can end in a singular mixture on few events; other seeded starts are tried
    // before the population goes without a model. The first start is the one always used.
    constexpr int kStarts = 4;
    for (int start = 0; start < kStarts; ++start) {
        mGmm = CyGmm::fromData(sample, criteria, mDimNames, names, components, covType,
                               CyCv::streamSeed(mSeed, 1 + start));
        if (mGmm && !mGmm->isEmpty() && !mGmm->isSingular())
            break;
        if (start + 1 < kStarts)
            qInfo().noquote() << mGroupName << "gave a singular mixture - trying another start";
    }
    if (!mGmm) {
        mErrorString = QStringLiteral("the mixture could not be fitted to its %1 events").arg(numEvents);
        return false;
    }
    mGmm->setName(mGroupName);
    mGmm->setNumEvents(numEvents);
    if (mGmm->isEmpty() || mGmm->isSingular()) {
        mErrorString = QStringLiteral("the mixture fitted to its %1 events is singular").arg(numEvents);
        return false;
    }
    return true;
}

} // namespace cyt
