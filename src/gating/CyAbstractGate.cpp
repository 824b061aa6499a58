/*
 * Implements the node of a gate tree: default colours by name, parent and child links that refuse
 * cycles, walks over the whole tree, lookup by name, and event percentages. Whole-tree walks first
 * climb weak parent links to the root, then descend through owned children in pre-order; allGates
 * feeds allNames, findGate, findGates and toString. Colour lives in the shared event group: an
 * inheriting gate reads its parent's colour when asked, and group() copies that colour into the
 * group before handing it out.
 */
#include "gating/CyAbstractGate.h"

#include "config/CyConfig.h"
#include "gating/CyMath.h"
#include "gating/CyPolygonGate.h"
#include "services/CyStringLookup.h"

#include <QDebug>

#include <algorithm>
#include <unordered_set>

namespace cyt {

CyAbstractGate::CyAbstractGate(uint8_t labelIndex) : mGroup(std::make_shared<CyEventGroup>())
{
    mGroup->setLabelIndex(labelIndex);
}

QString CyAbstractGate::description() const
{
    const auto up = parent();
    return up ? up->name() : QString();
}

cv::Mat CyAbstractGate::label(const cv::Mat& data, const cv::Mat& parentMask) const
{
    cv::Mat column;
    if (labelInto(data, parentMask, column) < 0)
        return cv::Mat();
    return column;
}

// Zero in a label column means outside, so a gate with label index 0 marks its events with 1 to
// keep them non-zero.
uint8_t CyAbstractGate::insideValue() const
{
    const uint8_t value = index();
    return value == 0 ? 1 : value;
}

void CyAbstractGate::setName(const QString& name)
{
    mGroup->setName(name);
    // Only a group without a valid colour gets a default from the name, so a colour set earlier
    // survives a rename.
    if (mGroup->color().isValid())
        return;

    // The match is a case-insensitive substring test and the first branch that matches wins; for
    // example "CD19+CD20+" gets the CD19 colour because CD19 is tested first.
    const auto has = [&name](const char* part) {
        return name.contains(QLatin1String(part), Qt::CaseInsensitive);
    };
    if (has("CD19")) {
        mGroup->setColor(QColor(0, 102, 204, 10));
    } else if (has("CD20") || has("mature B")) {
        mGroup->setColor(QColor(0, 102, 204, 200));
    } else if (has("PZ")) {
        mGroup->setColor(QColor(85, 170, 127, 100));
    } else if (CyStringLookup::def().isSynonym(name, CyConfig::data().blastName)) {
        // The blast population is the only branch with full opacity and a larger point size.
        mGroup->setColor(QColor(255, 50, 0, 255));
        mGroup->setSizeOffset(2);
    } else if (has("Erythropoiesis") || has("Erythropoiese")) {
        mGroup->setColor(QColor(0, 170, 127, 100));
    } else if (has("Plasma")) {
        mGroup->setColor(QColor(50, 204, 50, 80));
    } else {
        // No name matched: the group keeps whatever colour it has, with alpha 100.
        QColor color = mGroup->color();
        color.setAlpha(100);
        mGroup->setColor(color);
    }
}

std::shared_ptr<CyAbstractGate> CyAbstractGate::self() const
{
    // A gate held by a shared pointer returns that owner. Otherwise the aliasing constructor with
    // an empty owner gives a pointer that neither owns the gate nor keeps it alive.
    if (auto owned = std::const_pointer_cast<CyAbstractGate>(weak_from_this().lock()))
        return owned;
    return std::shared_ptr<CyAbstractGate>(std::shared_ptr<CyAbstractGate>(),
                                           const_cast<CyAbstractGate*>(this));
}

bool CyAbstractGate::hasDescendant(const CyAbstractGate* gate) const
{
    // Iterative depth-first walk over child links. The gate at the start is never compared with
    // `gate` itself, and null children are skipped.
    std::vector<const CyAbstractGate*> pending{this};
    // A set: a long chain of gates below this one must not cost a scan per gate.
    std::unordered_set<const CyAbstractGate*> seen;
    while (!pending.empty()) {
        const CyAbstractGate* current = pending.back();
        pending.pop_back();
        if (!seen.insert(current).second)
            continue;
        for (const auto& child : current->mChildren) {
            if (child.get() == gate)
                return true;
            if (child)
                pending.push_back(child.get());
        }
    }
    return false;
}

void CyAbstractGate::setParent(const std::shared_ptr<CyAbstractGate>& parent)
{
    if (parent) {
        // Climbs parent links from the new parent; meeting this gate means it would become its own
        // ancestor. For example, with B's parent A and C's parent B, calling A.setParent(C) walks
        // C, B, A and refuses.
        bool cycle = parent.get() == this;
        for (auto up = parent->parent(); up && !cycle; up = up->parent())
            cycle = up.get() == this;
        if (cycle) {
            qWarning() << "Gate" << name() << "cannot take" << parent->name()
                       << "as parent: that would make a cycle";
            return;
        }
    }
    mParent = parent;
}

void CyAbstractGate::addChild(const std::shared_ptr<CyAbstractGate>& child)
{
    if (!child)
        return;
    // Looks for this gate below the child through child links, the mirror of the check in
    // setParent.
    if (child.get() == this || child->hasDescendant(this)) {
        qWarning() << "Gate" << name() << "cannot take" << child->name()
                   << "as child: that would make a cycle";
        return;
    }
    mChildren.push_back(child);
}

std::vector<std::shared_ptr<CyAbstractGate>> CyAbstractGate::children(bool onlyEnabled) const
{
    if (!onlyEnabled)
        return mChildren;
    std::vector<std::shared_ptr<CyAbstractGate>> enabled;
    for (const auto& child : mChildren) {
        if (child->isEnabled())
            enabled.push_back(child);
    }
    return enabled;
}

std::shared_ptr<CyAbstractGate> CyAbstractGate::root() const
{
    std::shared_ptr<CyAbstractGate> top = self();
    // Stops at the first gate whose parent link no longer locks, which may be below the real top.
    for (auto up = top->parent(); up; up = up->parent())
        top = up;
    return top;
}

void CyAbstractGate::collectTree(std::vector<std::shared_ptr<CyAbstractGate>>& gates) const
{
    for (const auto& child : mChildren) {
        gates.push_back(child);
        // Each child comes before its own subtree, which gives the pre-order of allGates.
        child->collectTree(gates);
    }
}

std::vector<std::shared_ptr<CyAbstractGate>> CyAbstractGate::allGates() const
{
    const auto top = root();
    std::vector<std::shared_ptr<CyAbstractGate>> gates{top};
    top->collectTree(gates);
    return gates;
}

std::vector<std::shared_ptr<CyAbstractGate>> CyAbstractGate::allParents() const
{
    std::vector<std::shared_ptr<CyAbstractGate>> parents;
    for (auto up = parent(); up; up = up->parent())
        parents.push_back(up);
    return parents;
}

QStringList CyAbstractGate::allNames() const
{
    const auto gates = allGates();
    QStringList names;
    // Slots are pre-filled so that indexes can be assigned in any order. Index 255 goes to slot 0;
    // any other index at or past the gate count is warned about and dropped. For example, three
    // gates with indexes 0, 1 and 5 leave slot 2 empty.
    for (std::size_t i = 0; i < gates.size(); ++i)
        names << QString();
    for (const auto& gate : gates) {
        const uint8_t labelIndex = gate->index();
        if (labelIndex < gates.size())
            names[labelIndex] = gate->name();
        else if (labelIndex == 255)
            names[0] = gate->name();
        else
            qWarning() << "illegal gate index:" << labelIndex;
    }
    return names;
}

std::shared_ptr<CyAbstractGate> CyAbstractGate::findGate(const QString& name) const
{
    const std::vector<std::shared_ptr<CyAbstractGate>> gates = allGates();
    // The strongest match over the whole tree wins, not the first gate that matches somehow:
    // with viable and intact as synonyms, "viable" must find the gate named viable even when
    // intact comes first.
    for (const auto& gate : gates)
        if (gate->name() == name)
            return gate;
    for (const auto& gate : gates)
        if (gate->name().compare(name, Qt::CaseInsensitive) == 0)
            return gate;
    const CyStringLookup& lookup = CyStringLookup::def();
    for (const auto& gate : gates)
        if (lookup.isSynonym(gate->name(), name))
            return gate;
    // Last resort: case-insensitive edit distance, keeping the first gate with the smallest
    // distance. It is accepted only when that distance is at most 2 and at most 30% of the name's
    // length. For example, "Blast" against "Blasts" gives 1/5 = 0.2 and is accepted, while "CD3"
    // against "CD34" gives 1/3 and is rejected.
    const QString lowerName = name.toLower();
    std::shared_ptr<CyAbstractGate> closest;
    int smallest = 0;
    for (const auto& gate : gates) {
        const QString gateName = gate->name();
        const int distance = CyMath::editDistance(gateName.toLower(), lowerName);
        if (!closest || distance < smallest) {
            closest = gate;
            smallest = distance;
        }
    }
    if (!closest || name.isEmpty() ||
        static_cast<double>(smallest) / static_cast<double>(name.size()) > 0.3 || smallest > 2)
        return nullptr;
    qInfo().noquote().nospace() << "mapping " << name << " -> " << closest->name();
    return closest;
}

std::vector<std::shared_ptr<CyPolygonGate>> CyAbstractGate::findGates(const CyDimParam& x,
                                                                      const CyDimParam& y) const
{
    std::vector<std::shared_ptr<CyPolygonGate>> result;
    for (const auto& gate : allGates()) {
        auto polygon = std::dynamic_pointer_cast<CyPolygonGate>(gate);
        if (polygon && x == polygon->xDim() && y == polygon->yDim())
            result.push_back(polygon);
    }
    return result;
}

uint8_t CyAbstractGate::blastIndex(bool* found) const
{
    const auto blast = findGate(CyConfig::data().blastName);
    if (found)
        *found = blast != nullptr;
    return blast ? blast->index() : 255;
}

QColor CyAbstractGate::color() const
{
    const auto up = parent();
    // Resolved at call time and recursively, so a chain of inheriting gates takes the colour of
    // the nearest ancestor that does not inherit.
    if (mInheritColor && up)
        return up->color();
    return mGroup->color();
}

void CyAbstractGate::setColor(const QColor& color)
{
    // An explicit colour ends inheritance.
    mInheritColor = false;
    mGroup->setColor(color);
}

std::shared_ptr<CyEventGroup> CyAbstractGate::group()
{
    if (mInheritColor) {
        const auto up = parent();
        // Makes other holders of the shared group see the inherited colour. Without a parent, the
        // group's own colour is written back unchanged.
        mGroup->setColor(up ? up->color() : mGroup->color());
    }
    return mGroup;
}

void CyAbstractGate::setVisible(bool visible)
{
    mGroup->setVisible(visible);
    // Recurses, so the whole subtree follows.
    for (const auto& child : mChildren)
        child->setVisible(visible);
}

double CyAbstractGate::percent() const
{
    const auto up = parent();
    if (!up || up->eventCount() == 0 || !isValid())
        return -1;
    // For example, 250 events in a parent with 1000 gives 25.
    return 100.0 * mEventCount / up->eventCount();
}

double CyAbstractGate::percentTotal() const
{
    // Measured against the root, so the root's own value is 100 when it has events and is valid.
    const int total = root()->eventCount();
    if (total == 0 || !isValid())
        return -1;
    return 100.0 * mEventCount / total;
}

QString CyAbstractGate::toString() const
{
    QString text;
    for (const auto& gate : allGates())
        text += gate->name() + QLatin1Char(':') + QString::number(gate->index()) + QLatin1Char('\n');
    return text;
}

} // namespace cyt
