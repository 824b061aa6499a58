/*
 * Turns a boolean gate expression into a syntax tree with a shunting-yard pass. next() walks
 * mWords with the cursor mWordIndex/mPosition and hands out parenthesis, operator and name tokens.
 * parse() resets the cursor and the stacks, then pulls tokens until none is left. reduce() turns
 * the top operator into a node over the last one or two trees on mOutput. mDepths runs parallel to
 * mOutput, so the depth limit needs no walk over a tree.
 */
#include "gating/CyExpressionParser.h"

#include "gating/CyOpToken.h"
#include "gating/CyParenthesisToken.h"
#include "gating/CyVariableToken.h"

#include <QDebug>

#include <algorithm>

namespace cyt {

CyExpressionParser::CyExpressionParser(const QString& text)
    : mOperatorPattern(QStringLiteral("^(NOT|AND|OR)$"), QRegularExpression::CaseInsensitiveOption)
{
    // Text between double quotes is one word, blanks included.
    const QStringList parts = text.split(QLatin1Char('"'), Qt::KeepEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i % 2 == 1) {
            if (!parts.at(i).isEmpty()) {
                mWords << parts.at(i);
                mQuoted.push_back(true);
            }
            continue;
        }
        const QStringList words = parts.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        mWords << words;
        mQuoted.insert(mQuoted.end(), static_cast<std::size_t>(words.size()), false);
    }
}

std::shared_ptr<CyToken> CyExpressionParser::next()
{
    while (mWordIndex < mWords.size()) {
        const QString& word = mWords.at(mWordIndex);
        if (mPosition >= word.size()) {
            mPosition = 0;
            ++mWordIndex;
            continue;
        }
        if (mQuoted[static_cast<std::size_t>(mWordIndex)]) {
            ++mWordIndex;
            return std::make_shared<CyVariableToken>(word);
        }
        // '(' only opens where a token starts; inside a word it belongs to the name.
        if (word.at(mPosition) == QLatin1Char('(')) {
            ++mPosition;
            return std::make_shared<CyParenthesisToken>(QLatin1Char('('));
        }

        QString text;
        // A ')' ends a name even inside a word. "(A)" gives '(', A, ')', while "f(x)" gives the
        // name f(x and then ')'.
        const qsizetype closing = word.indexOf(QLatin1Char(')'), mPosition);
        if (closing < 0) {
            text = word.mid(mPosition);
            ++mWordIndex;
            mPosition = 0;
        } else if (closing == mPosition) {
            ++mPosition;
            return std::make_shared<CyParenthesisToken>(QLatin1Char(')'));
        } else {
            text = word.mid(mPosition, closing - mPosition);
            // The cursor stops on the ')', so the next call returns it as its own token.
            mPosition = static_cast<int>(closing);
        }

        // Only a whole piece that spells NOT, AND or OR, in any case, is an operator; "ANDY" stays
        // a name.
        if (mOperatorPattern.match(text).hasMatch())
            return std::make_shared<CyOpToken>(text);
        return std::make_shared<CyVariableToken>(text);
    }
    return nullptr;
}

bool CyExpressionParser::reduce()
{
    const std::shared_ptr<CyToken> token = mOperators.back();
    mOperators.pop_back();
    if (token->type() != CyToken::Operator)
        return true;

    const QChar op = token->op();
    int type = 0;
    int operands = 2;
    if (op == QLatin1Char('!')) {
        type = CyAbstractSyntaxTree::NotNode;
        operands = 1;
    } else if (op == QLatin1Char('&')) {
        type = CyAbstractSyntaxTree::AndNode;
    } else if (op == QLatin1Char('|')) {
        type = CyAbstractSyntaxTree::OrNode;
    } else {
        qCritical() << "popping unknown operator";
        return false;
    }

    // For "A AND" the output holds one tree, so the binary AND fails here instead of reading past
    // the stack.
    if (static_cast<int>(mOutput.size()) < operands) {
        qCritical() << "operator" << op << "is missing an operand";
        return false;
    }
    // The new node is one deeper than its deepest operand: A AND B gives 2, and NOT (A AND B)
    // gives 3.
    int depth = 0;
    for (int i = 0; i < operands; ++i)
        depth = std::max(depth, mDepths[mDepths.size() - 1 - static_cast<std::size_t>(i)] + 1);
    if (depth > kMaxDepth) {
        qCritical() << "the expression nests deeper than" << kMaxDepth << "levels";
        return false;
    }
    auto node = std::make_shared<CyAbstractSyntaxTree>(type);
    // Operands are taken from the end, so the operand pushed first, the left one, becomes child 0.
    for (int i = operands - 1; i >= 0; --i) {
        node->setChild(i, mOutput.back());
        mOutput.pop_back();
        mDepths.pop_back();
    }
    mOutput.push_back(node);
    mDepths.push_back(depth);
    return true;
}

std::shared_ptr<CyAbstractSyntaxTree> CyExpressionParser::parse()
{
    mWordIndex = 0;
    mPosition = 0;
    mOutput.clear();
    mDepths.clear();
    mOperators.clear();

    bool ok = true;
    for (auto token = next(); ok && token; token = next()) {
        switch (token->type()) {
        case CyToken::Operator:
            // Waiting operators are applied first while they bind at least as tightly as the new
            // one (left-associative) or more tightly (right-associative). A '(' on the stack ends
            // the loop because it is not an operator.
            while (ok && !mOperators.empty() && mOperators.back()->type() == CyToken::Operator) {
                const auto& top = mOperators.back();
                const bool left = token->associativity() == CyToken::LeftAssociative;
                const bool right = token->associativity() == CyToken::RightAssociative;
                if (!((left && token->precedence() <= top->precedence()) ||
                      (right && token->precedence() < top->precedence())))
                    break;
                ok = reduce();
            }
            mOperators.push_back(token);
            break;
        case CyToken::Variable:
            mOutput.push_back(std::make_shared<CyAbstractSyntaxTree>(CyAbstractSyntaxTree::VariableNode,
                                                                     token->variable()));
            mDepths.push_back(1);
            break;
        case CyToken::Parenthesis:
            if (token->parenthesis() == QLatin1Char('(')) {
                mOperators.push_back(token);
            } else if (token->parenthesis() == QLatin1Char(')')) {
                // Everything since the matching '(' is reduced, then the '(' itself is discarded.
                while (ok && !mOperators.empty() && mOperators.back()->parenthesis() != QLatin1Char('('))
                    ok = reduce();
                if (ok && mOperators.empty()) {
                    qCritical() << "closing parenthesis without an opening one";
                    ok = false;
                }
                if (ok)
                    mOperators.pop_back();
            } else {
                qCritical() << "unknown parenthesis";
                ok = false;
            }
            break;
        default:
            qCritical() << "unknown token type";
            ok = false;
        }
    }

    // Operators left after the last token are applied; a '(' still on the stack means the text
    // never closed it.
    while (ok && !mOperators.empty()) {
        if (mOperators.back()->type() != CyToken::Operator) {
            qCritical() << "opened parenthesis is not closed!";
            ok = false;
            break;
        }
        ok = reduce();
    }

    // Exactly one tree must remain: "A B" leaves two and an empty text none.
    if (ok && mOutput.size() != 1) {
        qCritical().nospace() << "too many terminal nodes (or none): " << mOutput.size();
        ok = false;
    }

    std::shared_ptr<CyAbstractSyntaxTree> result = ok ? mOutput.back() : nullptr;
    mOutput.clear();
    mDepths.clear();
    mOperators.clear();
    return result;
}

} // namespace cyt
