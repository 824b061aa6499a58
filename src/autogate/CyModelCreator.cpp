/*
 * Builds a model group from one operator-gated sample. compute() checks the configured channels
 * against the file header and finds each configured gate in the sample's gate tree. It labels the
 * cleaned events so that each event belongs to at most one requested gate, then fits one mixture
 * per gate with CyFitGmmGroup and collects a reason for each gate that yields none. The fitted
 * mixtures are balanced; save() writes them, and error() compares the model's blast count with the
 * operator's.
 */
#include "autogate/CyModelCreator.h"

#include "config/CyConfig.h"
#include "sample/CyFcsData.h"
#include "gating/CyGateGroupManager.h"
#include "autogate/CyFitGmmGroup.h"
#include "models/CyGmmGroupLoader.h"
#include "models/CyPdfGroupManager.h"
#include "services/CyCv.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace cyt {

CyModelCreator::CyModelCreator(const std::shared_ptr<CyFcsData>& data,
                               const std::shared_ptr<CyBatchConfig>& batchConfig)
    : mBatchConfig(batchConfig), mData(data)
{
}

bool CyModelCreator::checkDims(QStringList& dims, QString& error) const
{
    if (!mData) {
        error = tr("Sorry, the fcs data is null");
        return false;
    }
    if (dims.isEmpty()) {
        error = tr("You did not specify any channel (e.g. FSC-A)");
        return false;
    }
    QStringList kept;
    int dropped = 0;
    for (const QString& name : dims) {
        // Channels the header cannot resolve are dropped rather than failing at once, and dims is
        // rewritten to the kept names.
        if (mData->header().bestDimIndex(name) < 0) {
            qWarning() << name << "is not a valid dimension - ignoring";
            ++dropped;
        } else {
            kept << name;
        }
    }
    dims = kept;
    // Fails when too large a share is unknown: 7 kept and 3 dropped gives 3/7 ≈ 0.43 > 0.3,
    // whereas 10 kept and 3 dropped passes.
    if (kept.isEmpty() || static_cast<double>(dropped) / kept.size() > 0.3) {
        error = tr("It appears that the marker backbone does not match");
        return false;
    }
    return true;
}

bool CyModelCreator::compute()
{
    if (!mData) {
        mErrorString = tr("Cannot create models if there is no data");
        return false;
    }
    if (!mBatchConfig || mBatchConfig->modelConfig().isEmpty()) {
        mErrorString = tr("Empty config - nothing todo");
        qWarning().noquote() << mErrorString;
        return false;
    }
    QStringList dims = mBatchConfig->config().dimensions();
    if (!checkDims(dims, mErrorString))
        return false;
    const CyCreateModelConfig modelConfig = mBatchConfig->modelConfig();
    const QStringList gateNames = modelConfig.gateNames();
    if (gateNames.isEmpty()) {
        mErrorString = tr("Empty gate names - nothing todo");
        qWarning().noquote() << mErrorString;
        return false;
    }
    const std::shared_ptr<CyAbstractGate> root = mData->experiment().gate();
    // A single gate name needs no ground truth here; without a root it ends up in
    // missingPopulations and compute() fails on the empty group.
    if (gateNames.size() > 1) {
        if (!root) {
            mErrorString = tr("Cannot create model without ground truth");
            qWarning().noquote() << mErrorString;
            return false;
        }
        for (const QString& name : gateNames)
            if (name != QLatin1String("all") && !root->findGate(name))
                mErrorString = tr("%1 is not a valid gate name").arg(name);
    }

    mGmm = CyGmmGroup();
    mMissing.clear();
    std::vector<std::shared_ptr<CyAbstractGate>> gates;
    std::vector<const CyAbstractGate*> found;
    // gates stays parallel to gateNames, holding null where a name is not found; found holds only
    // the gates that exist and is the set the exclusive labels are taken against.
    for (const QString& name : gateNames) {
        gates.push_back(root ? root->findGate(name) : nullptr);
        if (gates.back())
            found.push_back(gates.back().get());
    }

    // Each sample and population draws from its own stream, whichever thread fits it.
    const std::uint64_t sampleSeed =
        CyCv::streamSeed(std::uint64_t(mBatchConfig->config().seed()),
                         QFileInfo(mData->experiment().fcsFileName()).fileName());
    // Uses the same cleaning percentage as CyFitGmmGroup, so these labels line up row for row with
    // the events each fit selects.
    const cv::Mat cleaned = mData->filteredData(CyConfig::data().cleanDataPercent2);
    const std::shared_ptr<CyGateGroupManager> manager =
        root ? CyGateGroupManager::create(root, cleaned) : nullptr;
    for (int i = 0; i < gateNames.size(); ++i) {
        const std::shared_ptr<CyAbstractGate>& gate = gates[static_cast<std::size_t>(i)];
        if (!gate || !manager) {
            mMissing << tr("%1: not in the gate tree").arg(gateNames[i]);
            continue;
        }
        // Each event trains one population only.
        const cv::Mat labels = manager->labelExclusive(found, gate.get());
        CyFitGmmGroup fit(modelConfig.numGaussians(i), mBatchConfig);
        fit.setLabels(labels);
        fit.setGroupName(gateNames[i]);
        fit.setExpName(mData->experiment().patientName());
        fit.setDimNames(dims);
        fit.setData(mData);
        // Example: the third gate gets stream 2 of the sample seed, and that seed depends only on
        // the configured seed and the file's name.
        fit.setSeed(CyCv::streamSeed(sampleSeed, std::uint64_t(i)));
        if (fit.compute()) {
            mGmm.append(*fit.gmm());
            continue;
        }
        QString reason = fit.errorString();
        // Events shared with another requested population train neither: name the overlaps.
        const int own = cv::countNonZero(manager->labelExclusive({gate.get()}, gate.get()));
        if (cv::countNonZero(labels) == 0 && own > 0) {
            QStringList overlaps;
            for (const CyAbstractGate* other : found)
                if (other != gate.get() &&
                    cv::countNonZero(manager->labelExclusive({gate.get(), other}, gate.get())) < own)
                    overlaps << other->name();
            reason = tr("all %1 of its events also lie in %2; events of two requested populations "
                        "train neither")
                         .arg(own)
                         .arg(overlaps.join(QStringLiteral(" or ")));
        }
        mMissing << QStringLiteral("%1: %2").arg(gateNames[i], reason);
        // The loop goes on after a failure, so the group may hold only some of the populations;
        // mMissing lists the rest.
        mErrorString = tr("Sorry I could not compute Gaussians for %1").arg(gateNames[i]);
        qWarning().noquote() << mErrorString << reason;
    }
    // Balancing runs on whatever was fitted; from here on, the only failure is an empty group.
    mGmm.balance();
    if (mGmm.isEmpty()) {
        mErrorString = tr("Could not create model - GMM is empty...");
        qWarning().noquote() << mErrorString;
        return false;
    }
    return true;
}

QString CyModelCreator::createModelPath() const
{
    const QString folder = mBatchConfig ? mBatchConfig->modelConfig().modelPath() : QString();
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(modelFileName());
}

QString CyModelCreator::modelFileName() const
{
    return (mData ? mData->experiment().cacheName() : QString()) + QStringLiteral(".yml");
}

bool CyModelCreator::save(const QString& path) const
{
    const QString target = path.isEmpty() ? createModelPath() : path;
    if (CyGmmGroupLoader(target, mGmm).save()) {
        qInfo().noquote() << "GMM saved to: " + target;
        return true;
    }
    qWarning() << "could not save GMM to" << target;
    return false;
}

double CyModelCreator::error() const
{
    if (!mData || mGmm.isEmpty())
        return -1;
    // Gates need every column, so restrict first and reduce afterwards.
    const cv::Mat intact = mData->filter(mData->data(), CyConfig::data().intactName, false);
    // Only events within the intact population count, and they are reduced to the channels the
    // models were fitted on.
    const cv::Mat events = mData->reduceData(intact, mGmm.dimNames());
    const std::shared_ptr<CyAbstractGate> root = mData->experiment().gate();
    const std::shared_ptr<CyAbstractGate> blast = root ? root->findGate(CyConfig::data().blastName) : nullptr;
    if (!blast || events.empty())
        return -1;
    const std::shared_ptr<CyPdfGroupManager> pdf =
        CyPdfGroupManager::create(mGmm, events, mData->umapLabels());
    if (!pdf)
        return -1;
    const int model = pdf->numEvents(CyConfig::data().blastName);
    const int truth = mData->filter(intact, blast.get(), false).rows;
    // Example: 120 model blasts, 100 operator blasts and 1000 intact events give |120 - 100| /
    // 1000 = 0.02.
    return std::abs(model - truth) / static_cast<double>(events.rows);
}

} // namespace cyt
