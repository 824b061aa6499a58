#pragma once

#include "gating/CyToken.h"

namespace cyt {

// '(' or ')' of a boolean gate expression.
class CyParenthesisToken : public CyToken
{
public:
    explicit CyParenthesisToken(QChar parenthesis) : CyToken(Parenthesis), mParenthesis(parenthesis) {}

    QChar parenthesis() const override { return mParenthesis; }

private:
    QChar mParenthesis;
};

} // namespace cyt
