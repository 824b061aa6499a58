/*
 * Labels the events of a sample with populations of a model group and keeps the event groups that
 * show those populations. create labels directly with CyGroupLabeller, takes event groups from the
 * stored profile or makes them, then moves outlying blast events to the intact population. It does
 * so by cluster refinement when clusters fit, otherwise by distance from the blast centroid.
 * mixGmms and calcLabels instead work from precomputed per-population density matrices. Labels are
 * population labelIndex values, with 255 for no population.
 */
#include "models/CyPdfGroupManager.h"

#include "config/CyConfig.h"
#include "gating/CyMath.h"
#include "models/CyClusterRefine.h"
#include "models/CyGroupLabeller.h"
#include "services/CyStringLookup.h"

#include <QDebug>

#include <algorithm>
#include <cfloat>

namespace cyt {

namespace {

constexpr uint8_t noLabel = 255;
// The distance cleaning is meant for small blast populations only.
constexpr int minBlastEvents = 20;
// Blast groups outside 20 to 2000 events are left uncleaned by distance.
constexpr int maxBlastEvents = 2000;

// The event group of a population: same name ignoring case, else a synonym.
std::shared_ptr<CyEventGroup> findGroup(const CyEventGroupManager& manager, const QString& name)
{
    const auto groups = manager.eventGroups();
    // Every group is tried by exact name before any synonym, so an exact match beats an earlier
    // synonym.
    for (const auto& group : groups)
        if (group->name().compare(name, Qt::CaseInsensitive) == 0)
            return group;
    const CyStringLookup& lookup = CyStringLookup::def();
    for (const auto& group : groups)
        if (lookup.isSynonym(group->name().toLower(), name))
            return group;
    return nullptr;
}

} // namespace

CyPdfGroupManager::CyPdfGroupManager(const std::vector<cv::Mat>& pdfs, const CyGmmGroup& group)
    : CyEventGroupManager(QStringLiteral("AutoGating")), mGmm(group), mPdfs(pdfs)
{
}

std::shared_ptr<CyPdfGroupManager> CyPdfGroupManager::create(const CyGmmGroup& group, const cv::Mat& X,
                                                             const cv::Mat& clusters)
{
    // Labelled block by block straight from the model: no densities are kept.
    auto manager = std::make_shared<CyPdfGroupManager>(std::vector<cv::Mat>(), group);

    // Without a stored profile (a fresh installation) the populations still get their groups.
    if (!manager->loadDefault())
        manager->setEventGroupsSoft({});
    // Without groups there is nothing to label or clean.
    if (manager->isEmpty())
        return manager;

    manager->setLabels(CyGroupLabeller(group).labels(X));
    // Cluster refinement is used only when there is one cluster entry per event row.
    if (!clusters.empty() && clusters.rows == X.rows)
        cleanBlastsUmap(*manager, clusters);
    else
        cleanBlasts(*manager, X);
    return manager;
}

cv::Mat CyPdfGroupManager::mixGmms(const cv::Mat& pdf, const cv::Mat& weights)
{
    cv::Mat w;
    weights.convertTo(w, CV_64F);
    w = w.reshape(1, int(w.total()));
    cv::Mat densities;
    pdf.convertTo(densities, CV_64F);
    // Densities (n × K) times the weight column, divided by the weight sum. For example, weights
    // [1 3] and a row [0.2 0.4] give (0.2 + 1.2) / 4 = 0.35.
    return densities * w / cv::sum(w)[0];
}

cv::Mat CyPdfGroupManager::mixGmms(const CyGmmGroup& group, const std::vector<cv::Mat>& pdfs)
{
    const auto models = group.groups();
    int events = -1;
    for (size_t j = 0; j < pdfs.size() && j < models.size(); ++j)
        if (!models[j]->isEmpty() && !pdfs[j].empty())
            events = pdfs[j].rows;
    if (pdfs.empty() || events < 0)
        return cv::Mat();

    cv::Mat mixed = cv::Mat::zeros(events, int(models.size()), CV_64F);
    for (size_t j = 0; j < pdfs.size() && j < models.size(); ++j) {
        const cv::Mat& pdf = pdfs[j];
        // A model whose densities could not be computed explains no event.
        if (models[j]->isEmpty() || pdf.empty() || pdf.rows != events || pdf.type() != CV_64F ||
            pdf.cols != int(models[j]->weights().total()))
            continue;
        // mixGmms(pdf, weights) written into column j in one pass, without a temporary column.
        cv::Mat weights;
        models[j]->weights().convertTo(weights, CV_64F);
        const double total = cv::sum(weights)[0];
        const double* w = weights.ptr<double>();
        for (int i = 0; i < events; ++i) {
            const double* row = pdf.ptr<double>(i);
            double sum = 0;
            for (int k = 0; k < pdf.cols; ++k)
                sum += row[k] * w[k];
            mixed.at<double>(i, int(j)) = sum / total;
        }
    }
    return mixed;
}

cv::Mat CyPdfGroupManager::calcLabels() const
{
    const cv::Mat mixed = mixGmms(mGmm, mPdfs);
    if (mixed.empty())
        return cv::Mat();

    const auto models = mGmm.groups();
    std::vector<double> sums;
    std::vector<uint8_t> indices;
    for (const auto& model : models) {
        sums.push_back(model->sumWeights());
        indices.push_back(model->labelIndex());
    }

    cv::Mat labels(mixed.rows, 1, CV_8U);
    for (int i = 0; i < mixed.rows; ++i) {
        const double* row = mixed.ptr<double>(i);
        // A score must exceed DBL_MIN to label the event. Strict > keeps the earlier population on
        // equal scores.
        double best = DBL_MIN;
        uint8_t label = noLabel;
        for (int j = 0; j < mixed.cols; ++j) {
            // Each population's mixture density is scaled by its weight sum.
            const double score = sums[size_t(j)] * row[j];
            if (score > best) {
                best = score;
                label = indices[size_t(j)];
            }
        }
        labels.at<uint8_t>(i) = label;
    }
    return labels;
}

cv::Mat CyPdfGroupManager::binaryLabels() const
{
    // Stored labels are preferred. Only without them are labels rebuilt from mPdfs.
    const cv::Mat labels = this->labels().empty() ? calcLabels() : this->labels();
    const int populations = mGmm.size();
    cv::Mat result = cv::Mat::zeros(labels.rows, populations, CV_8U);
    // An event that no population explains stays a row of zeros.
    for (int i = 0; i < labels.rows; ++i) {
        const int label = labels.at<uint8_t>(i);
        // Labels at or past the population count have no column and give a zero row.
        if (label != noLabel && label < populations)
            result.at<uint8_t>(i, label) = 1;
    }
    return result;
}

void CyPdfGroupManager::setEventGroupsSoft(std::vector<std::shared_ptr<CyEventGroup>> groups)
{
    if (mGmm.isEmpty())
        return;

    std::vector<std::shared_ptr<CyEventGroup>> kept;
    const auto models = mGmm.groups();
    for (const auto& group : groups) {
        for (const auto& model : models) {
            // Groups are matched to populations by name, ignoring case. A group naming no
            // population is dropped.
            if (model->name().compare(group->name(), Qt::CaseInsensitive) != 0)
                continue;
            // One group per population: a profile that lists it twice keeps the first.
            const bool taken = std::any_of(kept.begin(), kept.end(), [&model](const auto& other) {
                return other->labelIndex() == model->labelIndex();
            });
            if (!taken) {
                group->setLabelIndex(model->labelIndex());
                kept.push_back(group);
            }
            break;
        }
    }
    // Populations left without a group get a new one, then the current labels are passed to the
    // new set of groups.
    CyEventGroupManager::setEventGroups(kept);
    createMissingGroups();
    setLabels(labels());
}

void CyPdfGroupManager::createMissingGroups()
{
    auto groups = eventGroups();
    const QString blastName = CyConfig::data().blastName;
    for (const auto& model : mGmm.groups()) {
        const QString name = model->name().toLower();
        const bool present = std::any_of(groups.begin(), groups.end(), [&name](const auto& group) {
            // Lower-cased names only: unlike findGroup, synonyms do not count as present.
            return group->name().toLower() == name;
        });
        if (present)
            continue;
        auto group = std::make_shared<CyEventGroup>();
        group->setName(model->name());
        group->setLabelIndex(model->labelIndex());
        // The new blast group gets a fixed red-orange colour.
        if (CyStringLookup::def().isSynonym(model->name(), blastName))
            group->setColor(QColor(255, 50, 0, 255));
        groups.push_back(group);
    }
    CyEventGroupManager::setEventGroups(groups);
}

bool CyPdfGroupManager::cleanBlasts(CyPdfGroupManager& manager, const cv::Mat& X)
{
    const auto blast = findGroup(manager, CyConfig::data().blastName);
    const auto intact = findGroup(manager, CyConfig::data().intactName);
    if (!intact || !blast || blast->eventCount() < minBlastEvents || blast->eventCount() > maxBlastEvents)
        return false;
    // The labels are edited on a copy and applied only if some event moved.
    cv::Mat labels = manager.labels().clone();
    if (labels.rows != X.rows)
        return false;

    const cv::Mat events = blast->events();
    // Only the blast rows in double, not the whole sample.
    cv::Mat rows(events.rows, X.cols, CV_64F);
    for (int i = 0; i < events.rows; ++i)
        X.row(events.at<int>(i)).convertTo(rows.row(i), CV_64F);
    cv::Mat center;
    cv::reduce(rows, center, 0, cv::REDUCE_AVG);
    cv::Mat offsets = rows - cv::repeat(center, rows.rows, 1);
    cv::Mat distances;
    cv::reduce(offsets.mul(offsets), distances, 1, cv::REDUCE_SUM);
    // Euclidean distance of each blast event from the blast centroid.
    cv::sqrt(distances, distances);

    cv::Mat distances32;
    distances.convertTo(distances32, CV_32F);
    const double q1 = CyMath::statMomentMat(distances32, 0.25, 10000);
    const double q3 = CyMath::statMomentMat(distances32, 0.75, 10000);
    // For example, Q1 = 2 and Q3 = 4 give a fence of 7, so blasts farther than 7 are relabelled
    // intact.
    const double fence = q3 + 1.5 * (q3 - q1);

    int moved = 0;
    for (int i = 0; i < events.rows; ++i) {
        if (distances.at<double>(i) > fence) {
            labels.at<uint8_t>(events.at<int>(i)) = intact->labelIndex();
            ++moved;
        }
    }
    // The labels stay as they were.
    if (moved == 0) {
        qInfo() << "no cleaning needed...";
        return false;
    }
    manager.setLabels(labels);
    qInfo() << events.rows << "blasts reduced to" << events.rows - moved;
    return true;
}

bool CyPdfGroupManager::cleanBlastsUmap(CyPdfGroupManager& manager, const cv::Mat& clusters)
{
    const auto blast = findGroup(manager, CyConfig::data().blastName);
    const auto intact = findGroup(manager, CyConfig::data().intactName);
    const cv::Mat labels = manager.labels();
    if (!blast || !intact || labels.rows != int(clusters.total()) || blast->eventCount() == 0)
        return false;

    std::vector<int> list;
    for (const auto& group : manager.eventGroups())
        if (group != intact)
            list.push_back(group->labelIndex());

    CyClusterRefine refine(labels, clusters);
    const cv::Mat refined = refine.compute(list, intact->labelIndex());
    cv::Mat labels8;
    refined.convertTo(labels8, CV_8U);
    manager.setLabels(labels8);
    // The refinement quality is kept on the manager.
    manager.mQuality = refine.quality();
    return true;
}

} // namespace cyt
