/*
 * Compares the automatic model's blast population with the manual gates event by event, and
 * formats the counts as a result line. evaluate builds densities for the intact events from the
 * group, records their quality, compares them with labels from the experiment's gate tree when
 * there is one, and stores the densities on the data as its event groups. precision and recall
 * fall back to 1 when their denominator is zero.
 */
#include "autogate/CyErrorSet.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "gating/CyGateGroupManager.h"
#include "models/CyPdfGroupManager.h"

#include <QDebug>

namespace cyt {

namespace {

QString number(double value)
{
    // Six significant digits, so 0.123456789 is written as 0.123457.
    return QString::number(value, 'g', 6);
}

} // namespace

CyErrorSet::CyErrorSet(const QString& label) : mLabel(label) {}

CyErrorSet::CyErrorSet(int tp, int tn, int fp, int fn)
    : mTp(tp), mTn(tn), mFp(fp), mFn(fn), mTotal(tp + tn + fp + fn)
{
}

CyErrorSet CyErrorSet::evaluate(const std::shared_ptr<CyFcsData>& data, const CyGmmGroup& group)
{
    // Starts labelled "unknown" with no counts; null data or a failed density model returns it
    // unchanged.
    CyErrorSet result(QStringLiteral("unknown"));
    if (!data)
        return result;
    const cv::Mat events = data->filter(data->data(), CyConfig::data().intactName, false);
    const cv::Mat reduced = data->reduceData(events, group.dimNames());
    const std::shared_ptr<CyPdfGroupManager> pdf = CyPdfGroupManager::create(group, reduced, data->umapLabels());
    if (!pdf)
        return result;
    result.setQuality(pdf->quality());
    const std::shared_ptr<CyAbstractGate> root = data->experiment().gate();
    if (root) {
        // The manual labels are built on the same intact events, so both label vectors should hold
        // one entry per intact event.
        const std::shared_ptr<CyGateGroupManager> gt = CyGateGroupManager::create(root, events);
        if (gt)
            result.calcError(*pdf, *gt);
    }
    // Stored on the data even when there is no gate tree to compare with.
    data->setEventGroupManager(pdf);
    return result;
}

void CyErrorSet::calcError(const CyPdfGroupManager& pdf, const CyGateGroupManager& gt)
{
    if (!gt.gate()) {
        qWarning() << "cannot calculate error since the GT is NULL...";
        return;
    }
    const QString population = CyConfig::data().blastName;
    bool truthFound = false;
    bool modelFound = false;
    // If either side lacks the blast population, every event counts as outside on that side; a
    // missing truth population, for example, turns every model hit into a false positive.
    const uint8_t truthIndex = gt.labelIndex(population, &truthFound);
    const uint8_t modelIndex = pdf.labelIndex(population, &modelFound);
    const cv::Mat truth = gt.labels();
    const cv::Mat model = pdf.labels();
    // Label vectors of different lengths leave the counts unchanged.
    if (truth.total() != model.total()) {
        qCritical() << "inconsistent label vectors gt:" << truth.total() << "pdf:" << model.total() << "- aborting...";
        return;
    }
    // Non-continuous matrices are cloned so the labels can be walked as one flat array.
    const cv::Mat truthLabels = truth.isContinuous() ? truth : truth.clone();
    const cv::Mat modelLabels = model.isContinuous() ? model : model.clone();
    const uchar* t = truthLabels.ptr<uchar>();
    const uchar* m = modelLabels.ptr<uchar>();
    const int events = static_cast<int>(truth.total());
    for (int i = 0; i < events; ++i) {
        const bool inTruth = truthFound && t[i] == truthIndex;
        const bool inModel = modelFound && m[i] == modelIndex;
        // Blast in both gives tp, in the truth only fn, in the model only fp, in neither tn.
        if (inTruth && inModel)
            ++mTp;
        else if (inTruth)
            ++mFn;
        else if (inModel)
            ++mFp;
        else
            ++mTn;
    }
    // The counts add to any earlier ones, but mTotal is set to this call's event count only.
    mTotal = events;
}

double CyErrorSet::precision() const
{
    return mTp + mFp <= 0 ? 1.0 : static_cast<double>(mTp) / (mTp + mFp);
}

double CyErrorSet::recall() const
{
    return mTp + mFn <= 0 ? 1.0 : static_cast<double>(mTp) / (mTp + mFn);
}

double CyErrorSet::fScore() const
{
    const double p = precision();
    const double r = recall();
    // Harmonic mean, 0 only when both are 0: precision 0.5 and recall 1 give 0.667.
    return p > 0 || r > 0 ? 2 * p * r / (p + r) : 0.0;
}

bool CyErrorSet::operator==(const CyErrorSet& other) const
{
    // Label, quality and total are not compared.
    return mTp == other.mTp && mTn == other.mTn && mFp == other.mFp && mFn == other.mFn;
}

QString CyErrorSet::header()
{
    return QStringLiteral("# experiment, label, tp, tn, fp, fn, total, precision, recall, quality");
}

QString CyErrorSet::toString() const
{
    // An empty set gives no line at all.
    if (isEmpty())
        return QString();
    // The same values as precision and recall, with the test written as < 1.
    const double p = mTp + mFp < 1 ? 1.0 : static_cast<double>(mTp) / (mTp + mFp);
    const double r = mTp + mFn < 1 ? 1.0 : static_cast<double>(mTp) / (mTp + mFn);
    const QString separator = QStringLiteral(", ");
    // Fields follow header() from the label on, and the line ends with a separator after the
    // quality.
    return mLabel + separator + QString::number(mTp) + separator + QString::number(mTn) + separator +
           QString::number(mFp) + separator + QString::number(mFn) + separator + QString::number(mTotal) +
           separator + number(p) + separator + number(r) + separator + number(mQuality) + separator;
}

} // namespace cyt
