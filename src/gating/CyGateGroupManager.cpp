/*
 * Labels a sample's events through a CyLabelCache built on the gate tree, then rebuilds one event
 * group per gate from the flattened labels. apply() refreshes the cache for the data and stores
 * the labels. It then fills each gate's group with the row indices that carry its label index.
 * label() refreshes the cache as well, while labelExclusive() reads the cache as it stands, so it
 * relies on an earlier call made for the same data.
 */
#include "gating/CyGateGroupManager.h"

#include <QDebug>

#include <array>

namespace cyt {

CyGateGroupManager::CyGateGroupManager(const std::shared_ptr<CyAbstractGate>& root)
    : CyEventGroupManager(QString()), mLabelCache(std::make_shared<CyLabelCache>(root)), mRoot(root)
{
}

std::shared_ptr<CyGateGroupManager> CyGateGroupManager::create(const std::shared_ptr<CyAbstractGate>& root,
                                                               const cv::Mat& data)
{
    if (!root)
        return nullptr;
    auto manager = std::make_shared<CyGateGroupManager>(root);
    manager->apply(data);
    return manager;
}

void CyGateGroupManager::apply(const cv::Mat& data)
{
    mLabelCache->update(data);
    const cv::Mat flat = mLabelCache->labels();
    setLabels(flat);
    updateGroups(flat);
}

cv::Mat CyGateGroupManager::label(const cv::Mat& data, const CyAbstractGate* gate)
{
    mLabelCache->update(data);
    return gate ? mLabelCache->labelTo(gate) : mLabelCache->labels();
}

cv::Mat CyGateGroupManager::labelExclusive(const std::vector<const CyAbstractGate*>& gates,
                                           const CyAbstractGate* gate) const
{
    if (!gate)
        return cv::Mat();
    // Ancestors are not counted among the other gates, so the events the gate shares with its
    // parents are kept.
    const std::vector<std::shared_ptr<CyAbstractGate>> parents = gate->allParents();
    std::vector<const CyAbstractGate*> others;
    for (const CyAbstractGate* candidate : gates) {
        if (!candidate || candidate == gate)
            continue;
        bool ancestor = false;
        for (const std::shared_ptr<CyAbstractGate>& parent : parents)
            ancestor = ancestor || parent.get() == candidate;
        if (!ancestor)
            others.push_back(candidate);
    }
    const cv::Mat own = mLabelCache->getLabels(gate);
    if (own.empty())
        return cv::Mat();
    cv::Mat result;
    // cv::compare writes 255 where the test holds, so the result is 255 for the gate's events and
    // 0 elsewhere.
    cv::compare(own, 0, result, cv::CMP_NE);
    if (!others.empty()) {
        const cv::Mat unionOfOthers = mLabelCache->getLabelsOr(others);
        if (!unionOfOthers.empty()) {
            cv::Mat outside;
            cv::compare(unionOfOthers, 0, outside, cv::CMP_EQ);
            cv::bitwise_and(result, outside, result);
        }
    }
    return result;
}

void CyGateGroupManager::updateGroups(const cv::Mat& flat)
{
    // One pass over the labels: the events of every label index, ascending.
    std::array<std::vector<int>, 256> members;
    if (!flat.empty()) {
        // The pointer below walks total() bytes in a row, which needs continuous memory.
        const cv::Mat continuous = flat.isContinuous() ? flat : flat.clone();
        const uchar* label = continuous.ptr<uchar>();
        const int count = static_cast<int>(continuous.total());
        // Counting first lets each list reserve its exact size. For labels 2, 0, 2 the sizes are 1
        // and 2, giving members[0] = {1} and members[2] = {0, 2}.
        std::array<int, 256> sizes{};
        for (int i = 0; i < count; ++i)
            ++sizes[label[i]];
        for (int l = 0; l < 256; ++l)
            members[static_cast<std::size_t>(l)].reserve(static_cast<std::size_t>(sizes[static_cast<std::size_t>(l)]));
        for (int i = 0; i < count; ++i)
            members[label[i]].push_back(i);
    }
    std::vector<std::shared_ptr<CyEventGroup>> groups;
    if (mRoot)
        for (const std::shared_ptr<CyAbstractGate>& gate : mRoot->allGates()) {
            std::shared_ptr<CyEventGroup> group = gate->group();
            // With no labels, the groups keep their events but are still listed.
            if (!flat.empty()) {
                const std::vector<int>& rows = members[gate->index()];
                // The Mat only wraps the local vector, so it is cloned before members goes out of
                // scope; a gate with no events gets an empty Mat.
                group->setEvents(rows.empty() ? cv::Mat()
                                              : cv::Mat(static_cast<int>(rows.size()), 1, CV_32S,
                                                        const_cast<int*>(rows.data()))
                                                    .clone());
            }
            groups.push_back(group);
        }
    setEventGroups(groups);
}

void CyGateGroupManager::defaultEventGroups(const std::shared_ptr<CyAbstractGate>& root,
                                            std::vector<std::shared_ptr<CyEventGroup>>& out)
{
    if (!root)
        return;
    // Appends to out without clearing it.
    for (const std::shared_ptr<CyAbstractGate>& gate : root->allGates())
        out.push_back(gate->group());
}

} // namespace cyt
