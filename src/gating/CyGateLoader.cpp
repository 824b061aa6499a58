/*
 * Links gates, read in order, into a tree by matching each gate's parent name against the other
 * gates' identifiers. byIdentifier() indexes the gates once. createHierarchy() then links each
 * gate to the first matching gate in reading order; a gate whose parent name matches nothing stays
 * out of the tree. The Kaluza variant first binds boolean gates to the whole list, and hangs
 * parentless gates below a new "All Events" root.
 */
#include "gating/CyGateLoader.h"

#include "gating/CyBooleanGate.h"
#include "gating/CyKaluzaPolygonGate.h"

#include <QHash>

#include <algorithm>

namespace cyt {

namespace {

bool hasChild(const CyAbstractGate& parent, const CyAbstractGate* child)
{
    const std::vector<std::shared_ptr<CyAbstractGate>> children = parent.children();
    return std::any_of(children.begin(), children.end(),
                       [child](const std::shared_ptr<CyAbstractGate>& c) { return c.get() == child; });
}

// The gates by identifier, each list in reading order: parents are found without a scan per gate.
QHash<QString, std::vector<std::shared_ptr<CyAbstractGate>>>
byIdentifier(const std::vector<std::shared_ptr<CyAbstractGate>>& gates)
{
    QHash<QString, std::vector<std::shared_ptr<CyAbstractGate>>> index;
    for (const std::shared_ptr<CyAbstractGate>& gate : gates)
        if (gate)
            index[gate->identifier()].push_back(gate);
    return index;
}

void link(const std::shared_ptr<CyAbstractGate>& parent, const std::shared_ptr<CyAbstractGate>& child)
{
    parent->addChild(child);
    child->setParent(parent);
}

} // namespace

std::shared_ptr<CyAbstractGate>
CyGateLoader::createHierarchy(const std::vector<std::shared_ptr<CyAbstractGate>>& gates) const
{
    std::shared_ptr<CyAbstractGate> root;
    const auto index = byIdentifier(gates);
    for (const std::shared_ptr<CyAbstractGate>& gate : gates) {
        if (!gate)
            continue;
        // When several gates lack a parent name, the last one read becomes the root.
        if (gate->parentName().isEmpty()) {
            root = gate;
            continue;
        }
        const auto found = index.constFind(gate->parentName());
        if (found == index.constEnd())
            continue;
        for (const std::shared_ptr<CyAbstractGate>& candidate : *found)
            if (candidate != gate && !hasChild(*candidate, gate.get())) {
                link(candidate, gate);
                break;
            }
    }
    return root;
}

std::shared_ptr<CyAbstractGate>
CyKaluzaGateLoader::createHierarchy(const std::vector<std::shared_ptr<CyAbstractGate>>& gates) const
{
    // A new root is made on every call.
    auto root = std::make_shared<CyKaluzaPolygonGate>(0, 0xFFFFFFFFu);
    root->setName(QStringLiteral("All Events"));
    const auto index = byIdentifier(gates);
    for (const std::shared_ptr<CyAbstractGate>& gate : gates) {
        if (!gate)
            continue;
        if (auto booleanGate = std::dynamic_pointer_cast<CyBooleanGate>(gate))
            booleanGate->addGates(gates);
        if (gate->parentName().isEmpty()) {
            link(root, gate);
            // The gate's parent name now names the new root.
            gate->setParentName(QStringLiteral("All Events"));
            continue;
        }
        const auto found = index.constFind(gate->parentName());
        if (found == index.constEnd())
            continue;
        for (const std::shared_ptr<CyAbstractGate>& candidate : *found)
            if (candidate != gate) {
                link(candidate, gate);
                break;
            }
    }
    return root;
}

} // namespace cyt
