#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractGate.h"
#include "gating/CyEventGroupManager.h"
#include "gating/CyLabelCache.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace cyt {

// Labels a sample's events with its gate tree and turns the labels into one event group
// per gate.
class GATRIX_EXPORT CyGateGroupManager : public CyEventGroupManager
{
public:
    explicit CyGateGroupManager(const std::shared_ptr<CyAbstractGate>& root);

    // Null for a null root; otherwise a manager already applied to data.
    static std::shared_ptr<CyGateGroupManager> create(const std::shared_ptr<CyAbstractGate>& root,
                                                      const cv::Mat& data);

    void apply(const cv::Mat& data);
    // Flattened labels of data over the whole tree, or along the path to gate.
    cv::Mat label(const cv::Mat& data, const CyAbstractGate* gate = nullptr);
    // 255 for events in gate but in none of the other gates listed (its ancestors aside).
    cv::Mat labelExclusive(const std::vector<const CyAbstractGate*>& gates, const CyAbstractGate* gate) const;
    void updateGroups(const cv::Mat& flat);

    // The groups of root and of every gate below it, in pre-order.
    static void defaultEventGroups(const std::shared_ptr<CyAbstractGate>& root,
                                   std::vector<std::shared_ptr<CyEventGroup>>& out);

    std::shared_ptr<CyAbstractGate> gate() const { return mRoot; }
    std::shared_ptr<CyLabelCache> labelCache() const { return mLabelCache; }
    void printStats() const {}

private:
    std::shared_ptr<CyLabelCache> mLabelCache;
    std::shared_ptr<CyAbstractGate> mRoot;
};

} // namespace cyt
