#pragma once

#include <QString>

#include <memory>

namespace cyt {

// Root of the gate hierarchy. For now it only carries the gate's name; geometry,
// children and labelling arrive with the gating code.
class CyAbstractGate
{
public:
    CyAbstractGate() = default;
    explicit CyAbstractGate(const QString& name) : mName(name) {}
    virtual ~CyAbstractGate() = default;

    QString name() const { return mName; }
    void setName(const QString& name) { mName = name; }

private:
    QString mName;
};

} // namespace cyt
