#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractGate.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace cyt {

// One unsigned byte per event and gate: the gate's column is non-zero where the event lies
// in it. Columns are computed once per gate, in dependency order, and kept until the number
// of events changes. Copies share the matrix and the computed flags.
class GATRIX_EXPORT CyLabelCache
{
public:
    explicit CyLabelCache(const std::shared_ptr<CyAbstractGate>& root = nullptr);

    // (Re)computes the label matrix for data (rows = events, float display units).
    void update(const cv::Mat& data);
    // One label per event: the last gate in pre-order containing it, which is the deepest on its
    // branch (a blast label is kept), 255 for none. Boolean gates come after all other gates,
    // whatever their place in the tree: a boolean population is made from other populations to
    // name exactly these events, so an event inside both a geometric leaf and a boolean gate
    // carries the boolean gate's label (between two boolean gates, the later in pre-order). Each
    // gate's own count comes from its column and does not depend on this.
    cv::Mat labels() const;
    // The same along the path from the root to gate only.
    cv::Mat labelTo(const CyAbstractGate* gate) const;
    // A copy of the gate's column; empty for a null gate or an index outside the matrix.
    cv::Mat getLabels(const CyAbstractGate* gate) const;
    // 255 where any of the gates' columns is non-zero, else 0.
    cv::Mat getLabelsOr(const std::vector<const CyAbstractGate*>& gates) const;

    std::shared_ptr<CyAbstractGate> root() const { return mRoot; }
    int cachedRows() const { return mCachedRows; }
    const cv::Mat& matrix() const { return mLabels; }

private:
    void calcLabels(const std::shared_ptr<CyAbstractGate>& gate, const cv::Mat& data);
    // A view of the gate's column, or empty with a warning.
    cv::Mat column(const CyAbstractGate* gate) const;
    // Writes the gate's non-zero labels into out; an event once called blast keeps its label.
    void merge(const CyAbstractGate* gate, cv::Mat& out, bool hasBlast, uint8_t blast) const;

    cv::Mat mLabels;
    std::shared_ptr<std::vector<bool>> mDone;
    std::shared_ptr<CyAbstractGate> mRoot;
    int mCachedRows = -1;
    // Gates whose column is being computed: a boolean gate naming itself, directly or through
    // another one, must not recurse for ever.
    std::vector<bool> mInProgress;
};

} // namespace cyt
