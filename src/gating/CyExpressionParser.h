#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractSyntaxTree.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace cyt {

class CyToken;

// Tokenizer and operator-precedence parser of boolean gate expressions such as
// "CD34 AND NOT (Lymphocytes OR Debris)". Names with blanks, parentheses or operator words are
// written in double quotes.
class GATRIX_EXPORT CyExpressionParser
{
public:
    explicit CyExpressionParser(const QString& text);

    // The next token, or null at the end of the text.
    std::shared_ptr<CyToken> next();
    // The syntax tree of the whole text; null, with a critical log line, when the text is empty
    // or malformed (unbalanced parentheses, an operator without operands, operands without operator).
    std::shared_ptr<CyAbstractSyntaxTree> parse();

    QStringList words() const { return mWords; }

    // Deepest tree parse() builds; deeper texts are refused, so that the recursive walks over
    // the tree (evaluation, binding, destruction) stay within the stack.
    static constexpr int kMaxDepth = 512;

private:
    // Applies the operator on top of the operator stack to the output stack; false on a malformed text.
    bool reduce();

    QStringList mWords;
    // Per word: written in double quotes, hence one name whatever it holds.
    std::vector<bool> mQuoted;
    QRegularExpression mOperatorPattern;
    int mWordIndex = 0;
    int mPosition = 0;
    std::vector<std::shared_ptr<CyAbstractSyntaxTree>> mOutput;
    // Depth of each tree on the output stack.
    std::vector<int> mDepths;
    std::vector<std::shared_ptr<CyToken>> mOperators;
};

} // namespace cyt
