#pragma once

#include "gating/CyToken.h"

namespace cyt {

// NOT ('!'), AND ('&') or OR ('|'), with the precedence and associativity the parser needs.
class CyOpToken : public CyToken
{
public:
    // The word is compared ignoring case; an unknown word leaves op() null.
    explicit CyOpToken(const QString& word);

    QChar op() const override { return mOp; }
    int precedence() const override { return mPrecedence; }
    OpAssociativity associativity() const override { return mAssociativity; }

private:
    QChar mOp;
    int mPrecedence = -1;
    OpAssociativity mAssociativity = NotAnOperator;
};

} // namespace cyt
