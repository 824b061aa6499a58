#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"
#include "gating/CyEventGroup.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace cyt {

class CyPolygonGate;

// A node of a gate tree. Name, colour, label index and visibility live in the gate's event group,
// which the gate managers share. The tree is held by shared pointers from parent to child; a child
// only observes its parent. Links that would close a cycle are refused, so every walk ends.
class GATRIX_EXPORT CyAbstractGate : public std::enable_shared_from_this<CyAbstractGate>
{
public:
    // A copy shares parent, children and group with its original.
    CyAbstractGate(const CyAbstractGate&) = default;
    CyAbstractGate& operator=(const CyAbstractGate&) = default;
    virtual ~CyAbstractGate() = default;

    // Binds the sample's parameters to this gate and all its descendants.
    virtual void addDimParam(const std::vector<CyDimParam>& params) = 0;
    // The parent's name ("" for the root); boolean gates return their expression.
    virtual QString description() const;
    // The gate's label column (data.rows x 1, CV_8U) for data (rows = events, CV_32F parameter
    // columns in display units). parentMask is the parent's column (non-zero = in the parent), or
    // empty for the root. Empty when nothing could be labelled.
    virtual cv::Mat label(const cv::Mat& data, const cv::Mat& parentMask) const;
    // The same, written into column without allocating per event: column is data.rows x 1 CV_8U,
    // for example a column view of the label matrix, and is written in place (an empty column is
    // allocated). parentMask may be such a view too, even the same one. Returns the number of
    // non-zero values written, or -1 when nothing was written.
    virtual int labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const = 0;

    // False for a gate that cannot say which events it holds (a malformed boolean expression,
    // or one naming a gate the template does not have): it labels no event.
    virtual bool isValid() const { return true; }

    QString name() const { return mGroup->name(); }
    // Also gives the group a default colour by the name while it has none.
    void setName(const QString& name);
    QString parentName() const { return mParentName; }
    void setParentName(const QString& name) { mParentName = name; }
    // The gate's key inside its template, which other gates' parentName refers to.
    QString identifier() const { return mIdentifier; }
    void setIdentifier(const QString& identifier) { mIdentifier = identifier; }

    std::shared_ptr<CyAbstractGate> parent() const { return mParent.lock(); }
    // Refused with a warning when parent is this gate or one of its descendants by parent links.
    void setParent(const std::shared_ptr<CyAbstractGate>& parent);
    // Appends without a duplicate check; the caller sets the child's parent. Refused with a
    // warning when child is this gate or one of its ancestors by child links.
    void addChild(const std::shared_ptr<CyAbstractGate>& child);
    std::vector<std::shared_ptr<CyAbstractGate>> children(bool onlyEnabled = false) const;

    std::shared_ptr<CyAbstractGate> root() const;
    // The whole tree this gate belongs to: the root and its descendants in pre-order.
    std::vector<std::shared_ptr<CyAbstractGate>> allGates() const;
    // Ancestors, nearest first.
    std::vector<std::shared_ptr<CyAbstractGate>> allParents() const;
    // Names indexed by label index.
    QStringList allNames() const;
    // By exact name, then ignoring case, then by synonym (each over the whole tree), else the
    // closest name within a small edit distance; null if none.
    std::shared_ptr<CyAbstractGate> findGate(const QString& name) const;
    // Polygon gates of the tree whose dimension names match the two parameters.
    std::vector<std::shared_ptr<CyPolygonGate>> findGates(const CyDimParam& x, const CyDimParam& y) const;

    // The label index: the gate's column in the label matrix.
    uint8_t index() const { return mGroup->labelIndex(); }
    // Label index of the blast population's gate; 255 (found = false) when the tree has none.
    uint8_t blastIndex(bool* found = nullptr) const;

    QColor color() const;
    void setColor(const QColor& color);
    bool inheritColor() const { return mInheritColor; }
    void setInheritColor(bool inherit) { mInheritColor = inherit; }
    // The group, with the inherited colour written into it first when the gate inherits.
    std::shared_ptr<CyEventGroup> group();

    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool enabled) { mEnabled = enabled; }
    // False for a gate whose kind the template reader cannot evaluate: it stays in the tree so that
    // it can be shown as unsupported, and its column holds no event.
    bool isSupported() const { return mSupported; }
    void setSupported(bool supported) { mSupported = supported; }
    bool isVisible() const { return mGroup->visible(); }
    // Also for every descendant.
    void setVisible(bool visible);

    int eventCount() const { return mEventCount; }
    void setEventCount(int count) { mEventCount = count; }
    // Per cent of the parent's events; -1 without a parent, when it has no events or when this
    // gate is not valid.
    double percent() const;
    // Per cent of the root's events; -1 when it has none or when this gate is not valid.
    double percentTotal() const;
    // "name:index" lines for every gate of the tree.
    QString toString() const;

protected:
    explicit CyAbstractGate(uint8_t labelIndex);

    // The value an event inside the gate gets: the label index, or 1 for index 0.
    uint8_t insideValue() const;

private:
    // Shared pointer to this gate; a non-owning one when no shared pointer holds it.
    std::shared_ptr<CyAbstractGate> self() const;
    bool hasDescendant(const CyAbstractGate* gate) const;
    void collectTree(std::vector<std::shared_ptr<CyAbstractGate>>& gates) const;

    std::weak_ptr<CyAbstractGate> mParent;
    std::vector<std::shared_ptr<CyAbstractGate>> mChildren;
    std::shared_ptr<CyEventGroup> mGroup;
    int mEventCount = 0;
    QString mParentName;
    QString mIdentifier;
    bool mInheritColor = false;
    bool mEnabled = true;
    bool mSupported = true;
};

} // namespace cyt
