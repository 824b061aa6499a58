#include "gating/CyGateLoader.h"

#include "gating/CyBooleanGate.h"
#include "gating/CyKaluzaPolygonGate.h"

#include <algorithm>

namespace cyt {

namespace {

bool hasChild(const CyAbstractGate& parent, const CyAbstractGate* child)
{
    const std::vector<std::shared_ptr<CyAbstractGate>> children = parent.children();
    return std::any_of(children.begin(), children.end(),
                       [child](const std::shared_ptr<CyAbstractGate>& c) { return c.get() == child; });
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
    for (const std::shared_ptr<CyAbstractGate>& gate : gates) {
        if (!gate)
            continue;
        if (gate->parentName().isEmpty()) {
            root = gate;
            continue;
        }
        for (const std::shared_ptr<CyAbstractGate>& candidate : gates)
            if (candidate && candidate != gate && candidate->identifier() == gate->parentName() &&
                !hasChild(*candidate, gate.get())) {
                link(candidate, gate);
                break;
            }
    }
    return root;
}

std::shared_ptr<CyAbstractGate>
CyKaluzaGateLoader::createHierarchy(const std::vector<std::shared_ptr<CyAbstractGate>>& gates) const
{
    auto root = std::make_shared<CyKaluzaPolygonGate>(0, 0xFFFFFFFFu);
    root->setName(QStringLiteral("All Events"));
    for (const std::shared_ptr<CyAbstractGate>& gate : gates) {
        if (!gate)
            continue;
        if (auto booleanGate = std::dynamic_pointer_cast<CyBooleanGate>(gate))
            booleanGate->addGates(gates);
        if (gate->parentName().isEmpty()) {
            link(root, gate);
            gate->setParentName(QStringLiteral("All Events"));
            continue;
        }
        for (const std::shared_ptr<CyAbstractGate>& candidate : gates)
            if (candidate && candidate != gate && candidate->identifier() == gate->parentName()) {
                link(candidate, gate);
                break;
            }
    }
    return root;
}

} // namespace cyt
