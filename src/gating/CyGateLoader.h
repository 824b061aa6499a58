#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractGate.h"

#include <QString>

#include <memory>
#include <vector>

namespace cyt {

// Collects the gates of a template in reading order and links them into a tree.
class GATRIX_EXPORT CyGateLoader
{
public:
    virtual ~CyGateLoader() = default;

    QString name() const { return mName; }
    void setName(const QString& name) { mName = name; }
    void addGate(const std::shared_ptr<CyAbstractGate>& gate) { mGates.push_back(gate); }
    const std::vector<std::shared_ptr<CyAbstractGate>>& gates() const { return mGates; }
    // The root of the tree built from the gates read so far.
    std::shared_ptr<CyAbstractGate> getGates() const { return createHierarchy(mGates); }

protected:
    virtual std::shared_ptr<CyAbstractGate>
    createHierarchy(const std::vector<std::shared_ptr<CyAbstractGate>>& gates) const;

private:
    QString mName;
    std::vector<std::shared_ptr<CyAbstractGate>> mGates;
};

// Kaluza gates hang below a root "All Events" of their own; boolean gates are bound to the
// gates they name.
class GATRIX_EXPORT CyKaluzaGateLoader : public CyGateLoader
{
protected:
    std::shared_ptr<CyAbstractGate>
    createHierarchy(const std::vector<std::shared_ptr<CyAbstractGate>>& gates) const override;
};

} // namespace cyt
