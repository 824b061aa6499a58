/*
 * Manages the shared list of event groups. It loads and saves the list as JSON profiles and maps
 * names to label indices with exact, fuzzy and synonym matching. setLabels takes one label value
 * per event and derives each group's member rows. It must run before eventIndexToGroup, numEvents,
 * mrd and filter give non-empty results; clear resets them.
 */
#include "gating/CyEventGroupManager.h"

#include "config/CyConfig.h"
#include "gating/CyMath.h"
#include "services/CyStringLookup.h"
#include "services/CyUtils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <limits>

namespace cyt {

namespace {

// Returned by labelIndex when no group matches.
constexpr uint8_t noLabel = 255;

// The labels as one CV_8U column, whatever shape or type they came in.
cv::Mat labelColumn(const cv::Mat& labels)
{
    if (labels.empty())
        return cv::Mat();
    // reshape needs continuous memory, hence the clone of non-continuous input. A 1 x N row
    // becomes N x 1, and other types are converted with saturation to 0..255. The final clone
    // keeps mLabels independent of the caller's matrix.
    cv::Mat column = labels.isContinuous() ? labels : labels.clone();
    column = column.reshape(1, int(column.total()));
    if (column.type() != CV_8UC1)
        column.convertTo(column, CV_8U);
    return column.clone();
}

} // namespace

CyEventGroupManager::CyEventGroupManager(const QString& profileKind)
    : CyJsonProfile(profileKind), mGroups{std::make_shared<CyEventGroup>()}
{
}

bool CyEventGroupManager::load(const QString& name)
{
    // A fresh installation has no profiles; the caller falls back to the model's populations.
    const QString path = toPath(name);
    if (!QFileInfo(path).isFile()) {
        qInfo().noquote() << "no event group profile at" << path;
        return false;
    }
    const QJsonObject object = CyUtils::readJson(path);
    if (object.isEmpty())
        return false;

    std::vector<std::shared_ptr<CyEventGroup>> groups;
    const QJsonArray entries = object.value(QStringLiteral("groups")).toArray();
    for (const QJsonValue& entry : entries) {
        auto group = std::make_shared<CyEventGroup>();
        group->fromJson(entry.toObject());
        groups.push_back(group);
    }
    if (groups.empty())
        return false;

    setEventGroupsSoft(groups);
    setProfileName(name);
    return true;
}

bool CyEventGroupManager::save(const QString& name) const
{
    // A fresh user data folder has no profile folder yet.
    QDir().mkpath(profilePath());

    QJsonArray entries;
    for (const auto& group : mGroups)
        entries.append(group->toJson());
    QJsonObject object;
    object.insert(QStringLiteral("groups"), entries);
    // Succeeds only when writeJson reports a positive result.
    return CyUtils::writeJson(toPath(name), object) > 0;
}

void CyEventGroupManager::setDefaultProfileName(const QString& name)
{
    CyConfig::app().defaultEventGroupProfileName = name;
}

QString CyEventGroupManager::defaultProfileName() const
{
    return CyConfig::app().defaultEventGroupProfileName;
}

void CyEventGroupManager::setEventGroupsSoft(std::vector<std::shared_ptr<CyEventGroup>> groups)
{
    setEventGroups(std::move(groups));
}

void CyEventGroupManager::setEventGroups(std::vector<std::shared_ptr<CyEventGroup>> groups)
{
    mGroups = std::move(groups);
}

std::vector<std::shared_ptr<CyEventGroup>> CyEventGroupManager::eventGroups() const
{
    return mGroups;
}

std::shared_ptr<CyEventGroup> CyEventGroupManager::group(const QString& name) const
{
    for (const auto& group : mGroups)
        if (group->name() == name)
            return group;

    // An unknown name gets a fresh group outside mGroups, so changes to it reach no other holder.
    auto group = std::make_shared<CyEventGroup>();
    group->setName(name);
    return group;
}

std::shared_ptr<CyEventGroup> CyEventGroupManager::group(int index) const
{
    for (const auto& group : mGroups)
        if (group->labelIndex() == index)
            return group;

    auto group = std::make_shared<CyEventGroup>();
    group->setLabelIndex(uint8_t(index));
    return group;
}

std::shared_ptr<CyEventGroup> CyEventGroupManager::getEventGroupByIndex(uint8_t index) const
{
    for (const auto& group : mGroups)
        if (group->labelIndex() == index)
            return group;
    // Unlike group(int), a miss here gives null.
    return nullptr;
}

bool CyEventGroupManager::contains(const QString& name) const
{
    return std::any_of(mGroups.begin(), mGroups.end(),
                       [&name](const auto& group) { return group->name().toLower() == name; });
}

uint8_t CyEventGroupManager::labelIndex(const QString& name, bool* found) const
{
    const CyStringLookup& lookup = CyStringLookup::def();
    const QString lowerName = name.toLower();

    std::shared_ptr<CyEventGroup> synonymHit;
    std::shared_ptr<CyEventGroup> closest;
    int smallest = std::numeric_limits<int>::max();
    // The strict < keeps the first of equally close groups, while the last synonym match overrides
    // earlier ones.
    for (const auto& group : mGroups) {
        const QString groupName = group->name().toLower();
        if (lookup.isSynonym(groupName, name))
            synonymHit = group;
        const int distance = CyMath::editDistance(groupName, lowerName);
        if (distance < smallest) {
            smallest = distance;
            closest = group;
        }
    }

    // For example, with groups "blasts" (label 2) and "lymphocytes" (label 3), "Blast" has
    // distance 1 and gives 2. A far name with no synonym gives noLabel, with found set false.
    const bool hit = closest && (smallest <= 3 || synonymHit);
    if (found)
        *found = hit;
    if (!hit)
        return noLabel;
    // An exact name beats a synonym; otherwise a synonym beats a merely close name.
    if (smallest == 0 || !synonymHit)
        return closest->labelIndex();
    return synonymHit->labelIndex();
}

void CyEventGroupManager::setLabels(const cv::Mat& labels)
{
    mLabels = labelColumn(labels);

    // One pass collects the rows of every label value.
    std::array<std::vector<int32_t>, 256> rows;
    // Label values are 0..255, so each indexes a bucket directly, and rows land in ascending
    // order.
    for (int i = 0; i < mLabels.rows; ++i)
        rows[mLabels.at<uint8_t>(i, 0)].push_back(i);

    for (const auto& group : mGroups) {
        const std::vector<int32_t>& members = rows[group->labelIndex()];
        cv::Mat events;
        if (!members.empty())
            cv::Mat(int(members.size()), 1, CV_32S, const_cast<int32_t*>(members.data())).copyTo(events);
        group->setEvents(events);
    }
}

std::shared_ptr<CyEventGroup> CyEventGroupManager::eventIndexToGroup(int i) const
{
    if (i < 0 || i >= mLabels.rows) {
        qWarningClean() << "illegal event index: " << i;
        return nullptr;
    }
    // Gives null as well when the event's label value belongs to no group.
    return getEventGroupByIndex(mLabels.at<uint8_t>(i, 0));
}

int CyEventGroupManager::eventCount() const
{
    int count = 0;
    // Events whose label value no group uses are not counted, so this can be below the label
    // count.
    for (const auto& group : mGroups)
        count += group->eventCount();
    return count;
}

int CyEventGroupManager::numEvents(const QString& name) const
{
    const uint8_t index = labelIndex(name);
    if (index == noLabel || mLabels.empty())
        return 0;
    // Counts label entries equal to the index.
    return cv::countNonZero(mLabels == index);
}

double CyEventGroupManager::mrd() const
{
    if (mLabels.empty())
        return -1;
    // A fraction of all labelled events, not a percentage: 50 blasts among 10000 labels give
    // 0.005. Without labels the result is -1.
    return double(numEvents(CyConfig::data().blastName)) / mLabels.rows;
}

double CyEventGroupManager::percent(const CyEventGroup* group) const
{
    const int total = eventCount();
    if (!group || total == 0)
        return -1;
    // Relative to the grouped event count: 25 of 200 gives 12.5.
    return 100.0 * group->eventCount() / total;
}

QString CyEventGroupManager::percentStr(const CyEventGroup* group) const
{
    const double value = percent(group);
    if (value == -1)
        return QStringLiteral("--");
    // Two decimals, for example "12.50%"; -1 gives "--".
    return QString::number(value, 'f', 2) + QStringLiteral("%");
}

cv::Mat CyEventGroupManager::filter(const cv::Mat& data, const QString& name) const
{
    const uint8_t index = labelIndex(name);
    if (index == noLabel || data.empty())
        return cv::Mat();
    if (data.rows != mLabels.rows) {
        qWarning() << "cannot filter" << data.rows << "events with" << mLabels.rows << "labels";
        return cv::Mat();
    }

    // The kept rows stay in data's order and keep its type.
    const cv::Mat members = mLabels == index;
    const int count = cv::countNonZero(members);
    if (count == 0)
        return cv::Mat();
    cv::Mat result(count, data.cols, data.type());
    for (int i = 0, row = 0; i < data.rows; ++i)
        if (members.at<uint8_t>(i, 0))
            data.row(i).copyTo(result.row(row++));
    return result;
}

bool CyEventGroupManager::isSynced(const cv::Mat& data, bool strict) const
{
    const int count = eventCount();
    if (strict)
        return count == data.rows;
    // The lenient check accepts no grouped events, or no more grouped events than rows.
    return count == 0 || count <= data.rows;
}

void CyEventGroupManager::clear()
{
    mLabels = cv::Mat();
    for (const auto& group : mGroups)
        group->clearEvents();
}

bool CyEventGroupManager::operator==(const CyEventGroupManager& other) const
{
    // Groups are compared in order; lists of different length are unequal.
    return std::equal(mGroups.begin(), mGroups.end(), other.mGroups.begin(), other.mGroups.end(),
                      [](const auto& a, const auto& b) { return *a == *b; });
}

} // namespace cyt
