// The seven batch modes, each applied to one item on a worker thread.
#include "batch/CyBatchModes.h"

#include "batch/CyBatchProcess.h"

#include "config/CyConfig.h"
#include "sample/CyFcsLoader.h"
#include "import/CyXmlLoader.h"
#include "autogate/CyAutoGate.h"
#include "models/CyGmmGroupLoader.h"
#include "autogate/CyModelCreator.h"
#include "autogate/CyReport.h"
#include "models/CyPdfGroupManager.h"
#include "services/CyCv.h"
#include "services/CyUtils.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cyt {

namespace {

// Only the first rows, up to this many, train the embedding; every event is then transformed with
// it.
constexpr int kEmbeddingTrainRows = 10000;

// Configures automatic gating from the batch config and runs it. When a cache path is set and
// gating produced a group, the group is saved there as "<cacheName>.yml"; a save failure only
// warns. Returns the group together with the gate's error text.
CyAutoGateResult autoGateSample(const CyBatchInfo& info, const std::shared_ptr<CyFcsData>& data)
{
    CyAutoGate gate(data, info.trainSetPath());
    gate.setTopN(info.topN());
    gate.setNumInitialClusters(info.numInitialClusters());
    gate.setAdaptShares(info.adaptShares());
    gate.setAdaptComponents(info.adaptComponents());
    gate.setDimensions(info.dimensions());
    gate.setSeed(std::uint64_t(info.config()->config().seed()));
    gate.compute();
    const CyGmmGroup group = gate.gmm();
    const QString cachePath = info.config()->config().cachePath();
    if (!cachePath.isEmpty() && !group.isEmpty()) {
        QDir().mkpath(cachePath);
        const QString path =
            QDir(cachePath).filePath(data->experiment().cacheName() + QStringLiteral(".yml"));
        if (!CyGmmGroupLoader(path, group).save())
            qWarning() << "could not save GMM to" << path;
    }
    return CyAutoGateResult{group, gate.errorString()};
}

// A sample whose gating failed is errored with the reason; true when there is a result.
bool gated(CyBatchInfo& info, const CyAutoGateResult& result)
{
    if (!result.group.isEmpty())
        return true;
    info.setInfo(result.error.isEmpty() ? QStringLiteral("automatic gating failed") : result.error);
    info.setErrored(true);
    return false;
}

// With "reportPath", one PDF per sample, named like its cache files.
void writeReport(const CyBatchInfo& info, const std::shared_ptr<CyFcsData>& data, const CyGmmGroup& group)
{
    if (info.reportPath().isEmpty())
        return;
    QDir().mkpath(info.reportPath());
    CyReportOptions options;
    options.trainPath = info.trainSetPath();
    options.softwareVersion = QCoreApplication::applicationVersion();
    CyReport report(data, options);
    report.setGmmGroup(group);
    const QString path =
        QDir(info.reportPath()).filePath(data->experiment().cacheName() + QStringLiteral(".pdf"));
    if (!report.write(path))
        qWarning() << "could not write report" << path << report.errorString();
}

// Cluster labels of an embedding: k-means in the two embedding dimensions.
cv::Mat clusterEmbedding(const cv::Mat& embedding, int clusters, std::uint64_t seed)
{
    // With fewer rows than clusters, or no clusters, every event gets label 0 instead of running
    // kmeans.
    if (embedding.rows < clusters || clusters < 1)
        return cv::Mat::zeros(embedding.rows, 1, CV_32S);
    cv::Mat points;
    // cv::kmeans needs CV_32F samples.
    embedding.convertTo(points, CV_32F);
    cv::Mat labels, centres;
    // kmeans takes its k-means++ starts from OpenCV's random generator, which is seeded around the
    // call so the labels repeat for the same seed.
    const CyCv::ScopedRng rng(seed);
    // Stops after 50 iterations or when centres move less than 1e-3, and keeps the most compact of
    // 3 attempts.
    cv::kmeans(points, clusters, labels,
               cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-3), 3,
               cv::KMEANS_PP_CENTERS, centres);
    return labels;
}

} // namespace

// When gating fails, the item stays without stats and no report is written; gated() has already
// marked it errored.
void CyBatchProcess::autoGate(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    const std::shared_ptr<CyFcsData> data = loader->data();
    // Gating reads the processed events only.
    data->releaseRawData();
    const CyAutoGateResult result = autoGateSample(info, data);
    if (!gated(info, result))
        return;
    info.setStats(CyStatsSet(data, result.group), false);
    writeReport(info, data, result.group);
}

void CyBatchProcess::test(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    const std::shared_ptr<CyFcsData> data = loader->data();
    data->releaseRawData();
    const CyAutoGateResult result = autoGateSample(info, data);
    if (!gated(info, result))
        return;
    const CyGmmGroup& group = result.group;
    CyErrorSet errors = CyErrorSet::evaluate(data, group);
    errors.setLabel(info.label());
    info.setErrorSet(errors, false);
    // The match line is the patient name, then precision and recall to 6 significant digits when
    // there is an evaluation, then the first group's model names, each followed by ", ". Example:
    // "P, 0.95, 0.9, m1, \n".
    QString matches = data->experiment().patientName() + QStringLiteral(", ");
    if (!errors.isEmpty())
        matches += QString::number(errors.precision(), 'g', 6) + QStringLiteral(", ") +
                   QString::number(errors.recall(), 'g', 6) + QStringLiteral(", ");
    if (!group.isEmpty())
        for (const QString& name : group.groups().front()->gmmNames())
            matches += name + QStringLiteral(", ");
    info.setInfoMatches(matches + QLatin1Char('\n'));
    writeReport(info, data, group);
}

// Builds a model from the sample's operator gating, scores it against that gating and saves it.
// The model goes to the training folder, or to a "removed" folder beside it when its blast score
// is too low.
void CyBatchProcess::createModel(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    const std::shared_ptr<CyBatchConfig> config = info.config();
    if (config->modelConfig().isEmpty()) {
        info.setInfo(tr("empty model config"));
        info.setErrored(true);
        return;
    }
    const std::shared_ptr<CyFcsData> data = loader->data();
    CyModelCreator creator(data, config);
    if (!creator.compute()) {
        info.setInfo(creator.errorString());
        info.setErrored(true);
        qWarning() << data->experiment().patientName() << creator.errorString();
        return;
    }
    // Missing populations do not fail training; they become notes on the result line.
    for (const QString& missing : creator.missingPopulations())
        info.addNote(tr("no model for %1").arg(missing));
    CyErrorSet errors = CyErrorSet::evaluate(data, creator.gmm());
    errors.setLabel(info.label());
    info.setErrorSet(errors, false);
    // A chosen path takes the model whatever its fate; the fate tells where it belongs.
    const bool chosen = !info.modelPath().isEmpty();
    QString target = chosen ? info.modelPath() : creator.createModelPath();
    info.setModelName(creator.modelFileName());
    const double minFScore = config->modelConfig().minFScore();
    // Under any synonym, as automatic gating finds it.
    const bool hasBlast = creator.gmm().groupIndex(CyConfig::data().blastName) >= 0;
    // For example, an F-score of 0.6 with minFScore 0.7 removes a model that has a blast group. A
    // model without a blast group, or without an evaluation, is never removed.
    const bool removed = !errors.isEmpty() && errors.fScore() < minFScore && hasBlast;
    if (removed) {
        qWarning() << "The model's f-Score (" << errors.fScore() << ") is below" << minFScore
                   << "so I will not add it to the training set";
        // Only the default path is redirected into "removed/" beside it. A chosen path is kept,
        // and the info text names where the model belongs.
        if (!chosen) {
            const QFileInfo file(target);
            const QString removed = file.absolutePath() + QStringLiteral("/removed");
            QDir().mkpath(removed);
            target = QDir(removed).filePath(file.fileName());
        }
    }
    if (creator.save(target)) {
        // The "below" text is built every time but used only for removed models.
        const QString below =
            tr("F-score %1 below minFscore %2").arg(errors.fScore(), 0, 'f', 3).arg(minFScore);
        const QString file = QFileInfo(target).fileName();
        if (!removed)
            info.setInfo(tr("model saved to %1").arg(file));
        else if (chosen)
            info.setInfo(tr("model saved to %1, which belongs in removed/: %2").arg(file, below));
        else
            info.setInfo(tr("model saved to %1 in removed/: %2").arg(file, below));
        // From here on modelPath() reports where the model was written; the fate is recorded only
        // after a successful save.
        info.setModelPath(target);
        info.setErrored(false);
        info.setModelFate(removed ? CyBatchInfo::Removed : CyBatchInfo::Kept, hasBlast);
    } else {
        info.setInfo(tr("could not save model to %1").arg(target));
        info.setErrored(true);
    }
}

void CyBatchProcess::pseudonymize(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    // With an XML loader, every experiment's FCS file is pseudonymized and the changed ones are
    // counted; the FCS loader is not used.
    if (const std::shared_ptr<CyXmlLoader> xml = info.loader()) {
        int changed = 0;
        for (const CyExperiment& experiment : xml->experiments())
            changed += CyUtils::pseudonymize(experiment.fcsFilePath()) ? 1 : 0;
        info.setInfo(changed > 0 ? tr("I pseudonymized %1 experiments").arg(changed)
                                 : tr("is already pseudonymized"));
        return;
    }
    // A null loader is reported as already pseudonymized.
    const bool changed = loader && CyUtils::pseudonymize(loader->experiment().fcsFilePath());
    info.setInfo(changed ? tr("pseudonymized") : tr("is already pseudonymized"));
}

// Needs a cache path. Gating also writes the group's .yml there, so the cached embedding and its
// model share one folder.
void CyBatchProcess::cacheUmap(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    const QString cachePath = info.config()->config().cachePath();
    if (cachePath.isEmpty()) {
        info.setInfo(tr("Cannot cache UMAP - cache path is empty."));
        info.setErrored(true);
        return;
    }
    const std::shared_ptr<CyFcsData> data = loader->data();
    const CyAutoGateResult result = autoGateSample(info, data);
    if (!gated(info, result))
        return;
    const CyGmmGroup& group = result.group;
    const cv::Mat events = data->reduceData(data->data(), group.dimNames());
    const std::shared_ptr<CyPdfGroupManager> pdf =
        CyPdfGroupManager::create(group, events, data->umapLabels());
    const cv::Mat blasts = pdf ? pdf->filter(events, CyConfig::data().blastName) : cv::Mat();
    qInfo().noquote() << QString::number(blasts.rows) + QStringLiteral(" blasts found with autogating");

    if (events.empty()) {
        info.setInfo(tr("Could not save embedding to %1").arg(cachePath));
        info.setErrored(true);
        return;
    }
    cv::Mat train = events.rowRange(0, std::min(events.rows, kEmbeddingTrainRows)).clone();
    // Rare blasts would vanish among the training rows: give the embedding all of them.
    if (pdf && pdf->mrd() < 0.01 && !blasts.empty())
        cv::vconcat(train, blasts, train);
    // The seed mixes the configured seed with the file name, so each sample is repeatable yet
    // differs from the others. Streams 0 and 1 then give UMAP and k-means separate seeds.
    const std::uint64_t seed = CyCv::streamSeed(std::uint64_t(info.config()->config().seed()),
                                                QFileInfo(data->experiment().fcsFileName()).fileName());
    umap::CyUmap embedding(2);
    embedding.setRandomSeed(static_cast<unsigned>(CyCv::streamSeed(seed, 0)));
    embedding.fit_transform(train);
    const cv::Mat coordinates = embedding.transform(events);
    // At least two clusters, even for a group with a single population.
    const cv::Mat labels =
        clusterEmbedding(coordinates, std::max(2, group.size()), CyCv::streamSeed(seed, 1));
    QDir().mkpath(cachePath);
    const QString path = QDir(cachePath).filePath(data->experiment().cacheName() + QStringLiteral(".png"));
    if (!coordinates.empty() && CyUmapCache(coordinates, labels).save(path)) {
        info.setInfo(tr("Embedding saved to %1").arg(path));
    } else {
        info.setInfo(tr("Could not save embedding to %1").arg(path));
        info.setErrored(true);
    }
}

// Copies only when a FacsDIVA XML loader is set, loading it on demand.
void CyBatchProcess::copyDiva(CyBatchInfo& info)
{
    const std::shared_ptr<CyXmlLoader> xml = info.loader();
    if (!xml) {
        info.setInfo(tr("Copy is only available for FacsDIVA files"));
        info.setErrored(true);
        return;
    }
    if (xml->isEmpty())
        xml->load();
    const CyExperiment experiment = xml->experiment(info.day(), info.tube());
    const QDir results = QFileInfo(info.config()->config().resultPath()).dir();
    const QString folder = results.filePath(experiment.patientName());
    // An existing patient folder is never written into.
    const bool created = !experiment.isEmpty() && !QDir(folder).exists() && QDir().mkdir(folder);
    const bool fcsCopied =
        created && QFile::copy(experiment.fcsFilePath(), QDir(folder).filePath(experiment.fcsFileName()));
    const bool templateCopied =
        fcsCopied &&
        QFile::copy(xml->filePath(), QDir(folder).filePath(QFileInfo(xml->filePath()).fileName()));
    info.setErrored(!templateCopied);
    info.setInfo(templateCopied ? tr("copied to %1").arg(folder) : tr("NOT copied"));
}

void CyBatchProcess::extractSpillover(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>& loader)
{
    const std::shared_ptr<CyFcsData> data = loader->data();
    // Stores the header's spillover matrix and parameters; an empty matrix leaves the item out of
    // extractCollectors.
    info.setSpillover(data->header().getSpillOver().spillover(), data->header().params());
}

void CyBatchProcess::createReport(CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>&)
{
    // This mode draws nothing; it only logs when a report path was requested.
    if (!info.reportPath().isEmpty())
        qCritical() << "Reports cannot be generated in headless mode";
}

// Linear search of a static table; a mode missing from the table gives nullptr. The Copy entry
// wraps copyDiva in a lambda because that function takes no loader.
const CyBatchMode* findBatchMode(CyBasicConfig::Mode mode)
{
    static const CyBatchMode modes[] = {
        {CyBasicConfig::Train, false, true, &CyBatchProcess::createModel},
        {CyBasicConfig::Test, false, true, &CyBatchProcess::test},
        {CyBasicConfig::AutoGate, false, true, &CyBatchProcess::autoGate},
        {CyBasicConfig::Pseudonymize, true, true, &CyBatchProcess::pseudonymize},
        {CyBasicConfig::CacheUmap, false, true, &CyBatchProcess::cacheUmap},
        {CyBasicConfig::Copy, true, true,
         [](CyBatchInfo& info, const std::shared_ptr<CyFcsLoader>&) { CyBatchProcess::copyDiva(info); }},
        {CyBasicConfig::Spillover, false, false, &CyBatchProcess::extractSpillover},
    };
    for (const CyBatchMode& entry : modes)
        if (entry.mode == mode)
            return &entry;
    return nullptr;
}

} // namespace cyt
