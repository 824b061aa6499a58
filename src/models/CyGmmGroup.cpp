/*
 * Holds one sample's per-population models as shared CyGmm pointers in insertion order and handles
 * them as one mixture. Lookups go by name: contains compares ignoring case, while groupIndex and
 * group match through the default synonym lookup. sumWeights, normWeights, balance and toGmm treat
 * the weights of all models as one distribution. filterDims, transform and translate change every
 * member in place, so the change also shows in any group copied without copy().
 */
#include "models/CyGmmGroup.h"

#include "services/CyStringLookup.h"

#include <QDebug>

namespace cyt {

CyGmmGroup::CyGmmGroup()
{
    // The static local registers the metatype once, on the first construction.
    static const int registered = qRegisterMetaType<CyGmmGroup>("CyGmmGroup");
    Q_UNUSED(registered)
}

void CyGmmGroup::append(const CyGmm& gmm)
{
    auto copy = std::make_shared<CyGmm>(gmm.copy());
    // The label index records the model's position at the time it is appended.
    copy->setLabelIndex(uint8_t(mGroups.size()));
    mGroups.push_back(copy);
}

void CyGmmGroup::append(const CyGmmGroup& group, double factor)
{
    // A copy of the list: group may be this group.
    const std::vector<std::shared_ptr<CyGmm>> models = group.mGroups;
    for (const auto& gmm : models) {
        // Merging needs a name that equals another ignoring case, and it then goes into the first
        // synonym match. "cd4" merges into "CD4", but a name that is only a synonym is appended as
        // a new model, as is any name for which groupIndex finds nothing.
        const int index = contains(gmm->name()) ? groupIndex(gmm->name()) : -1;
        if (index >= 0)
            mGroups[size_t(index)]->append(*gmm, factor);
        else
            append(*gmm);
    }
}

bool CyGmmGroup::contains(const QString& name) const
{
    for (const auto& gmm : mGroups)
        if (gmm->name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int CyGmmGroup::groupIndex(const QString& name) const
{
    // Only the query is lowered; stored names are passed to the lookup as they are.
    const QString lowerName = name.toLower();
    const CyStringLookup& lookup = CyStringLookup::def();
    for (size_t i = 0; i < mGroups.size(); ++i)
        if (lookup.isSynonym(mGroups[i]->name(), lowerName))
            return int(i);
    return -1;
}

std::shared_ptr<CyGmm> CyGmmGroup::group(const QString& name) const
{
    const int index = groupIndex(name);
    // Changes to the returned empty model never reach the group.
    return index >= 0 ? mGroups[size_t(index)] : std::make_shared<CyGmm>();
}

QStringList CyGmmGroup::groupNames() const
{
    QStringList names;
    for (const auto& gmm : mGroups)
        names << gmm->name();
    return names;
}

QStringList CyGmmGroup::dimNames() const
{
    return mGroups.empty() ? QStringList() : mGroups.front()->dimNames();
}

std::vector<cv::Mat> CyGmmGroup::pdfs(const cv::Mat& X) const
{
    cv::Mat events;
    // Converted once, so that every model receives CV_64F events.
    X.convertTo(events, CV_64F);
    std::vector<cv::Mat> result;
    for (const auto& gmm : mGroups)
        result.push_back(gmm->pdfs(events));
    return result;
}

double CyGmmGroup::sumWeights() const
{
    double sum = 0;
    for (const auto& gmm : mGroups)
        sum += gmm->sumWeights();
    return sum;
}

void CyGmmGroup::normWeights()
{
    const double sum = sumWeights();
    // A group without weight cannot be normalised; dividing would only make them undefined.
    if (!(sum > 0))
        return;
    for (const auto& gmm : mGroups)
        if (!gmm->weights().empty())
            gmm->setWeights(gmm->weights() / sum);
}

void CyGmmGroup::balance()
{
    // Weights [0.5, 0.5] with 100 events and [1] with 300 events become [50, 50] and [300], then
    // [0.125, 0.125] and [0.75]. A model with 0 events ends with zero weight.
    for (const auto& gmm : mGroups)
        if (!gmm->weights().empty())
            gmm->setWeights(gmm->weights() * gmm->numEvents());
    normWeights();
}

CyGmm CyGmmGroup::toGmm() const
{
    CyGmm merged;
    // Two models whose weights each sum to 1 give merged weights summing to 2, which the division
    // below halves.
    for (const auto& gmm : mGroups)
        merged.append(*gmm, 1.0);
    const double sum = merged.sumWeights();
    if (sum > 0)
        merged.setWeights(merged.weights() / sum);
    merged.setName(mName);
    return merged;
}

bool CyGmmGroup::filterDims(const QStringList& names)
{
    bool all = true;
    // The call comes before && so every model is tried after a failure too; the models that
    // succeed stay re-mapped even when the result is false.
    for (const auto& gmm : mGroups)
        all = gmm->filterDims(names) && all;
    return all;
}

void CyGmmGroup::transform(const cv::Mat& A, const cv::Mat& t)
{
    for (const auto& gmm : mGroups)
        gmm->transform(A, t);
}

void CyGmmGroup::translate(const cv::Mat& t)
{
    for (const auto& gmm : mGroups)
        gmm->translate(t);
}

CyGmmGroup CyGmmGroup::copy() const
{
    CyGmmGroup result;
    // The name is kept and each model is deep-copied, so the result shares nothing with this
    // group.
    result.mName = mName;
    for (const auto& gmm : mGroups)
        result.mGroups.push_back(std::make_shared<CyGmm>(gmm->copy()));
    return result;
}

QString CyGmmGroup::toString() const
{
    QString text;
    for (const auto& gmm : mGroups) {
        text += QLatin1Char('[') + gmm->name() + QStringLiteral("] ");
        for (const QString& name : gmm->gmmNames())
            text += name + QLatin1Char(' ');
        text += QLatin1Char('\n');
    }
    return text;
}

bool CyGmmGroup::operator==(const CyGmmGroup& other) const
{
    // Models are compared in order; the group names are not compared.
    if (mGroups.size() != other.mGroups.size())
        return false;
    for (size_t i = 0; i < mGroups.size(); ++i)
        if (*mGroups[i] != *other.mGroups[i])
            return false;
    return true;
}

} // namespace cyt
