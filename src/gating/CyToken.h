#pragma once

#include <QChar>
#include <QString>

namespace cyt {

// One token of a boolean gate expression. The base answers every question with "none";
// the subclasses override what they carry.
class CyToken
{
public:
    enum TokenType { Operator = 0, Variable = 1, Parenthesis = 2 };
    enum OpAssociativity { LeftAssociative = 0, RightAssociative = 1, NotAnOperator = 2 };

    explicit CyToken(TokenType type) : mType(type) {}
    CyToken(const CyToken&) = default;
    CyToken& operator=(const CyToken&) = default;
    virtual ~CyToken() = default;

    virtual QString variable() const { return QString(); }
    virtual QChar op() const { return QChar(); }
    virtual QChar parenthesis() const { return QChar(); }
    virtual int precedence() const { return -1; }
    virtual OpAssociativity associativity() const { return NotAnOperator; }

    TokenType type() const { return mType; }

private:
    TokenType mType;
};

} // namespace cyt
