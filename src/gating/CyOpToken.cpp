/*
 * Turns the words not, and and or, in any case, into operator tokens with a symbol, precedence and
 * associativity: not binds tightest and groups to the right, while and, then or, group to the
 * left.
 */
#include "gating/CyOpToken.h"

#include <QDebug>

namespace cyt {

CyOpToken::CyOpToken(const QString& word) : CyToken(Operator)
{
    if (word.compare(QStringLiteral("not"), Qt::CaseInsensitive) == 0) {
        mOp = QLatin1Char('!');
        mPrecedence = 3;
        mAssociativity = RightAssociative;
    } else if (word.compare(QStringLiteral("and"), Qt::CaseInsensitive) == 0) {
        mOp = QLatin1Char('&');
        mPrecedence = 2;
        mAssociativity = LeftAssociative;
    } else if (word.compare(QStringLiteral("or"), Qt::CaseInsensitive) == 0) {
        mOp = QLatin1Char('|');
        mPrecedence = 1;
        mAssociativity = LeftAssociative;
    } else {
        // An unknown word keeps the defaults, precedence -1 and NotAnOperator.
        qCritical() << "Unknown operator token:" << word;
    }
}

} // namespace cyt
