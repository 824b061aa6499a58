/*
 * Computes and caches one label column per gate for a block of events, then builds per-event label
 * vectors from those columns. update sizes the matrix and the flags from the root's gates and
 * walks the tree through calcLabels. calcLabels labels a gate's parent first, and for a boolean
 * gate every gate its expression names. mDone and mInProgress record which columns are finished or
 * under way. The remaining methods only read the matrix, so update must run before them.
 */
#include "gating/CyLabelCache.h"

#include "gating/CyBooleanGate.h"

#include <QDebug>

namespace cyt {

// mDone sits behind a shared pointer so that copies of the cache share the same flags.
CyLabelCache::CyLabelCache(const std::shared_ptr<CyAbstractGate>& root)
    : mDone(std::make_shared<std::vector<bool>>()), mRoot(root)
{
}

void CyLabelCache::update(const cv::Mat& data)
{
    // The cache is keyed only on the row count: new data with the same number of rows keeps the
    // old labels.
    if (!mRoot || data.empty() || data.rows == mCachedRows)
        return;
    const std::vector<std::shared_ptr<CyAbstractGate>> gates = mRoot->allGates();
    if (gates.size() > 255)
        qWarning() << "the current implementation cannot deal with more than 255 gates!";
    // Indices should run 0 .. gates - 1; a template that skips some still gets a column for each.
    int columns = static_cast<int>(gates.size());
    // The widest index sets the column count: three gates with indices 0, 1 and 5 give six
    // columns.
    for (const std::shared_ptr<CyAbstractGate>& gate : gates)
        columns = std::max(columns, gate->index() + 1);
    *mDone = std::vector<bool>(static_cast<std::size_t>(columns), false);
    mInProgress.assign(static_cast<std::size_t>(columns), false);
    mLabels = cv::Mat::zeros(data.rows, columns, CV_8U);
    calcLabels(mRoot, data);
    mCachedRows = data.rows;
}

void CyLabelCache::calcLabels(const std::shared_ptr<CyAbstractGate>& gate, const cv::Mat& data)
{
    const std::size_t index = gate->index();
    // Skips an index outside the matrix, a finished column, and a gate already being computed
    // higher up the recursion.
    if (index >= mDone->size() || (*mDone)[index] || mInProgress[index])
        return;
    mInProgress[index] = true;

    const std::shared_ptr<CyAbstractGate> parent = gate->parent();
    // The parent goes first so that its column is ready to serve as this gate's mask; a parent
    // with index 0 is not requested here.
    if (parent && parent->index() != 0 && parent->index() < mDone->size() && !(*mDone)[parent->index()])
        calcLabels(parent, data);

    cv::Mat mask;
    const auto* booleanGate = dynamic_cast<const CyBooleanGate*>(gate.get());
    if (booleanGate) {
        // A boolean population is its expression alone, not cut by its parent; a broken
        // expression holds no event rather than all of its parent's.
        mask = cv::Mat::zeros(data.rows, 1, CV_8U);
        if (booleanGate->isValid()) {
            // Each gate the expression names gets its column before evaluate reads it through
            // column().
            for (const std::shared_ptr<CyAbstractGate>& named : booleanGate->syntaxTree()->gates())
                if (named && named->index() != 0)
                    calcLabels(named, data);
            booleanGate->evaluate([this](const CyAbstractGate* other) { return column(other); }, mask);
        } else {
            qCritical() << "Gate" << gate->name()
                        << "has an invalid expression and holds no event:" << booleanGate->description();
        }
    } else if (parent) {
        // Other gates are cut by their parent's column. A gate without a parent gets an empty
        // mask, which labelInto treats as every event.
        mask = column(parent.get());
    }

    // target is a view into mLabels, so labelInto writes straight into the cache.
    cv::Mat target = mLabels.col(static_cast<int>(index));
    const int count = gate->labelInto(data, mask, target);
    // A negative count leaves the done flag unset and keeps the gate's event count unchanged.
    if (count < 0) {
        qWarning() << "Cannot label" << gate->name() << "for the dimensions do not agree...";
    } else {
        (*mDone)[index] = true;
        gate->setEventCount(count);
    }
    mInProgress[index] = false;

    // Children come after the gate itself, so each finds its parent's column finished.
    for (const std::shared_ptr<CyAbstractGate>& child : gate->children())
        calcLabels(child, data);
}

cv::Mat CyLabelCache::column(const CyAbstractGate* gate) const
{
    if (!gate)
        return cv::Mat();
    if (gate->index() >= mLabels.cols) {
        qWarning() << "something is seriously wrong here...";
        return cv::Mat();
    }
    return mLabels.col(gate->index());
}

cv::Mat CyLabelCache::getLabels(const CyAbstractGate* gate) const
{
    const cv::Mat view = column(gate);
    // The clone keeps callers from writing into the cached matrix.
    return view.empty() ? cv::Mat() : view.clone();
}

cv::Mat CyLabelCache::getLabelsOr(const std::vector<const CyAbstractGate*>& gates) const
{
    // A single gate returns a copy of its column with the values as stored, not the 255 or 0 built
    // for several gates.
    if (gates.size() == 1)
        return getLabels(gates.front());
    cv::Mat result;
    for (const CyAbstractGate* gate : gates) {
        const cv::Mat view = column(gate);
        if (view.empty())
            continue;
        if (result.empty())
            result = cv::Mat::zeros(view.rows, 1, CV_8U);
        cv::Mat inside;
        // compare writes 255 where the column is non-zero, so the OR yields 255 or 0.
        cv::compare(view, 0, inside, cv::CMP_NE);
        cv::bitwise_or(result, inside, result);
    }
    return result;
}

void CyLabelCache::merge(const CyAbstractGate* gate, cv::Mat& out, bool hasBlast, uint8_t blast) const
{
    const cv::Mat view = column(gate);
    if (view.empty())
        return;
    // The first gate with a column is copied whole; later ones are merged row by row.
    if (out.empty()) {
        out = view.clone();
        return;
    }
    const std::size_t step = view.step[0];
    const uchar* source = view.data;
    uchar* target = out.ptr<uchar>();
    // Later gates overwrite where they hold the event. With blast 3, a row already at 3 stays 3
    // when the view holds 7, while a row at 2 becomes 7.
    for (int i = 0; i < out.rows; ++i) {
        const uchar value = source[static_cast<std::size_t>(i) * step];
        // Once an event is called blast, deeper gates do not take it back.
        if (value != 0 && (!hasBlast || target[i] != blast))
            target[i] = value;
    }
}

cv::Mat CyLabelCache::labels() const
{
    cv::Mat out;
    if (!mRoot || mLabels.empty())
        return out;
    bool hasBlast = false;
    const uint8_t blast = mRoot->blastIndex(&hasBlast);
    const std::vector<std::shared_ptr<CyAbstractGate>> gates = mRoot->allGates();
    // Two passes put every boolean gate after every geometric gate, so a boolean label wins a
    // shared event.
    for (const std::shared_ptr<CyAbstractGate>& gate : gates)
        if (!dynamic_cast<const CyBooleanGate*>(gate.get()))
            merge(gate.get(), out, hasBlast, blast);
    for (const std::shared_ptr<CyAbstractGate>& gate : gates)
        if (dynamic_cast<const CyBooleanGate*>(gate.get()))
            merge(gate.get(), out, hasBlast, blast);
    return out;
}

cv::Mat CyLabelCache::labelTo(const CyAbstractGate* gate) const
{
    cv::Mat out;
    if (!gate || mLabels.empty())
        return out;
    bool hasBlast = false;
    const uint8_t blast = mRoot ? mRoot->blastIndex(&hasBlast) : 0;
    // Reversed so that the merge runs from the root down, with gate itself merged last.
    std::vector<std::shared_ptr<CyAbstractGate>> path = gate->allParents();
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        merge(it->get(), out, hasBlast, blast);
    merge(gate, out, hasBlast, blast);
    return out;
}

} // namespace cyt
