#pragma once

#include "gating/CyToken.h"

namespace cyt {

// A gate name inside a boolean gate expression.
class CyVariableToken : public CyToken
{
public:
    explicit CyVariableToken(const QString& variable) : CyToken(Variable), mVariable(variable) {}

    QString variable() const override { return mVariable; }

private:
    QString mVariable;
};

} // namespace cyt
