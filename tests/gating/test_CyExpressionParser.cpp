/*
 * Tests the gating expression parser in four areas: splitting text into operator, variable and
 * parenthesis tokens; building syntax trees by precedence; refusing malformed or too-deep text
 * with a logged critical message; and the fixed answers of the token classes. Two helpers turn
 * parser output into short strings so table-driven cases can compare text. tokens() drains next()
 * until it returns null, and prefix() walks a tree recursively. Each parse case runs under its own
 * LogCapture, so both expected and unexpected log messages are checked.
 */
#include "gating/CyExpressionParser.h"
#include "gating/CyOpToken.h"
#include "gating/CyParenthesisToken.h"
#include "gating/CyVariableToken.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cyt;

namespace {

// Small prefix form of a tree: AND(A,NOT(B)); "-" for a missing node.
QString prefix(const std::shared_ptr<CyAbstractSyntaxTree>& node)
{
    // A null node renders as "-". A refused parse returns no tree, so it prints exactly the "-"
    // that the table expects.
    if (!node)
        return QStringLiteral("-");
    switch (node->type()) {
    case CyAbstractSyntaxTree::VariableNode:
        // The variable text is returned unchanged, so quoted names keep their spaces and
        // parentheses, e.g. "Mature B" or "CD45 (dim)".
        return node->variable();
    case CyAbstractSyntaxTree::NotNode:
        return QStringLiteral("NOT(") + prefix(node->child(0)) + QStringLiteral(")");
    case CyAbstractSyntaxTree::AndNode:
        return QStringLiteral("AND(") + prefix(node->child(0)) + QLatin1Char(',') + prefix(node->child(1)) +
               QLatin1Char(')');
    case CyAbstractSyntaxTree::OrNode:
        return QStringLiteral("OR(") + prefix(node->child(0)) + QLatin1Char(',') + prefix(node->child(1)) +
               QLatin1Char(')');
    // Any other node type yields "?". No expected string contains "?", so such a type fails the
    // comparison.
    default:
        return QStringLiteral("?");
    }
}

// Tokens as text: parentheses and operator characters as they are, variables in brackets.
QString tokens(const QString& text)
{
    CyExpressionParser parser(text);
    QStringList parts;
    // The loop stops only when next() returns a null token, so this drains the whole text.
    for (auto token = parser.next(); token; token = parser.next()) {
        switch (token->type()) {
        case CyToken::Operator:
            parts << QString(token->op());
            break;
        case CyToken::Variable:
            // The brackets set variables apart from operator characters and show embedded spaces.
            // A quoted "and" prints as [and], not &.
            parts << QLatin1Char('[') + token->variable() + QLatin1Char(']');
            break;
        case CyToken::Parenthesis:
            parts << QString(token->parenthesis());
            break;
        }
    }
    // No tokens joins to an empty string. Both "" and a lone empty quoted string expect that.
    return parts.join(QLatin1Char(' '));
}

struct TokenCase
{
    const char* text;
    const char* tokens;
};

// Operator words match in any case but only as whole words, so ANDY stays a name. An opening
// parenthesis attached to letters stays in the word ("A(B"), while a closing one splits it
// ("A)B").
const TokenCase kTokenCases[] = {
    {"A AND B", "[A] & [B]"},
    {"(A OR B) AND C", "( [A] | [B] ) & [C]"},
    {"not NOT Not A", "! ! ! [A]"},
    {"A(B", "[A(B]"},
    {"((A))", "( ( [A] ) )"},
    {"A)B", "[A] ) [B]"},
    {"\"Mature B\" AND Blasts", "[Mature B] & [Blasts]"},
    // Quoted text is a name, whatever it holds.
    {"\"and\"", "[and]"},
    {"\"x (y) z\"", "[x (y) z]"},
    {"(\"CD45 (dim)\")", "( [CD45 (dim)] )"},
    {"  A   OR  B ", "[A] | [B]"},
    {"\"\"", ""},
    {"", ""},
    {"ANDY ORB NOTE", "[ANDY] [ORB] [NOTE]"},
};

struct ParseCase
{
    const char* text;
    const char* tree;     // "-" for no tree
    const char* critical; // expected critical text, or nullptr for none
};

// NOT binds tighter than AND, and AND tighter than OR. Equal binary operators nest to the left, so
// A OR B OR C becomes OR(OR(A,B),C). Two leftover operands, as in "A B", are reported with the
// count 2.
const ParseCase kParseCases[] = {
    {"A", "A", nullptr},
    {"CD34 AND NOT Lymphocytes", "AND(CD34,NOT(Lymphocytes))", nullptr},
    {"NOT NOT A", "NOT(NOT(A))", nullptr},
    {"A AND B OR C", "OR(AND(A,B),C)", nullptr},
    {"A OR B AND C", "OR(A,AND(B,C))", nullptr},
    {"A OR B AND NOT C", "OR(A,AND(B,NOT(C)))", nullptr},
    {"(A OR B) AND C", "AND(OR(A,B),C)", nullptr},
    {"A AND (B OR C)", "AND(A,OR(B,C))", nullptr},
    {"NOT (A OR B)", "NOT(OR(A,B))", nullptr},
    {"NOT A AND B", "AND(NOT(A),B)", nullptr},
    {"A OR B OR C", "OR(OR(A,B),C)", nullptr},
    {"A AND B AND C", "AND(AND(A,B),C)", nullptr},
    {"a and b", "AND(a,b)", nullptr},
    {"A And B oR C", "OR(AND(A,B),C)", nullptr},
    {"((A))", "A", nullptr},
    {"A(B AND C", "AND(A(B,C)", nullptr},
    {"\"Mature B\" AND Blasts", "AND(Mature B,Blasts)", nullptr},
    {"\"Mature B\" AND NOT \"CD19 (dim\"", "AND(Mature B,NOT(CD19 (dim))", nullptr},
    // The shunting-yard accepts an operator in front of its operands.
    {"AND A B", "AND(A,B)", nullptr},
    {"", "-", "too many terminal nodes (or none): 0"},
    {"   ", "-", "too many terminal nodes (or none): 0"},
    {"()", "-", "too many terminal nodes (or none): 0"},
    {"A B", "-", "too many terminal nodes (or none): 2"},
    {"A NOT B", "-", "too many terminal nodes (or none): 2"},
    {"(A AND B", "-", "opened parenthesis is not closed!"},
    {"((A)", "-", "opened parenthesis is not closed!"},
    {"A AND B)", "-", "closing parenthesis without an opening one"},
    {")", "-", "closing parenthesis without an opening one"},
    {"A AND", "-", "is missing an operand"},
    {"OR B", "-", "is missing an operand"},
    {"NOT", "-", "is missing an operand"},
    {"AND", "-", "is missing an operand"},
    {"(AND) A", "-", "is missing an operand"},
    {"\"and\"", "and", nullptr},
    {"\"CD34 (blasts)\" OR B", "OR(CD34 (blasts),B)", nullptr},
    {"\"CD45 (dim)\" AND x", "AND(CD45 (dim),x)", nullptr},
    {"NOT \"A AND B\" OR \"(\"", "OR(NOT(A AND B),()", nullptr},
};

} // namespace

TEST(CyExpressionParser, SplitsTextIntoTokens)
{
    for (const TokenCase& c : kTokenCases)
        EXPECT_EQ(tokens(QString::fromUtf8(c.text)), QString::fromUtf8(c.tokens)) << c.text;
}

TEST(CyExpressionParser, ParsesByPrecedenceAndRefusesMalformedText)
{
    for (const ParseCase& c : kParseCases) {
        // A fresh capture per case keeps one case's messages out of the next case's checks.
        gxtest::LogCapture log;
        const auto tree = CyExpressionParser(QString::fromUtf8(c.text)).parse();
        EXPECT_EQ(prefix(tree), QString::fromUtf8(c.tree)) << c.text;
        // When an error is expected, the log must contain it. Otherwise the log must stay empty,
        // so a successful parse may log nothing at all.
        if (c.critical)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.critical)))
                << c.text << "\n"
                << log.messages().join('\n').toStdString();
        else
            EXPECT_TRUE(log.messages().isEmpty()) << c.text << "\n"
                                                  << log.messages().join('\n').toStdString();
    }
}

TEST(CyExpressionParser, ParsesTheSameTextTwice)
{
    CyExpressionParser parser(QStringLiteral("A OR B"));
    // Calling parse() a second time on the same parser must rebuild the same tree.
    EXPECT_EQ(prefix(parser.parse()), QStringLiteral("OR(A,B)"));
    EXPECT_EQ(prefix(parser.parse()), QStringLiteral("OR(A,B)"));
}

// Long chains and deep nesting would overflow the stack in the tree's recursive walks: up to the
// bound they parse, beyond it they are refused with a logged error.
TEST(CyExpressionParser, RefusesTreesDeeperThanTheBound)
{
    // chain() appends link count-1 times after head. With count = bound, " AND a" gives bound
    // operands joined by bound-1 ANDs.
    const auto chain = [](const QString& head, const QString& link, int count) {
        QString text = head;
        for (int i = 1; i < count; ++i)
            text += link;
        return text;
    };
    const int bound = CyExpressionParser::kMaxDepth;
    struct DepthCase
    {
        QString text;
        bool parses;
    };
    // bound-1 NOTs over "a" make a chain exactly bound nodes deep, which is accepted. 20000 nested
    // parentheses still parse, because parentheses add no tree nodes ("((A))" gives just A).
    const DepthCase cases[] = {
        {chain(QStringLiteral("a"), QStringLiteral(" AND a"), bound), true},
        {chain(QStringLiteral("a"), QStringLiteral(" AND a"), 20000), false},
        {chain(QStringLiteral("a"), QStringLiteral(" OR a"), 20000), false},
        {QStringLiteral("NOT ").repeated(bound - 1) + QStringLiteral("a"), true},
        {QStringLiteral("NOT ").repeated(20000) + QStringLiteral("a"), false},
        {QStringLiteral("(").repeated(20000) + QStringLiteral("a") + QStringLiteral(")").repeated(20000),
         true},
    };
    for (const DepthCase& c : cases) {
        gxtest::LogCapture log;
        const auto tree = CyExpressionParser(c.text).parse();
        // Only the first 40 characters go into the failure text, which keeps the 20000-word cases
        // readable.
        EXPECT_EQ(tree != nullptr, c.parses) << c.text.left(40).toStdString();
        // The depth message must appear exactly when the tree is refused, and never for accepted
        // text.
        EXPECT_EQ(log.contains(QStringLiteral("nests deeper than")), !c.parses)
            << c.text.left(40).toStdString();
    }
}

TEST(CyExpressionParser, QuotedTextIsOneWord)
{
    const CyExpressionParser parser(QStringLiteral("\"Mature B\" AND \"\" x  y"));
    // The empty quoted string produces no word, and runs of spaces split words the same way a
    // single space does.
    EXPECT_EQ(parser.words(), (QStringList{"Mature B", "AND", "x", "y"}));
}

TEST(CyToken, OperatorTable)
{
    struct Case
    {
        const char* word;
        char op;
        int precedence;
        CyToken::OpAssociativity associativity;
    };
    // Precedences 3, 2 and 1 give the order NOT, AND, OR. NOT is right associative, which lets NOT
    // NOT A nest as NOT(NOT(A)).
    const Case cases[] = {
        {"not", '!', 3, CyToken::RightAssociative}, {"NOT", '!', 3, CyToken::RightAssociative},
        {"and", '&', 2, CyToken::LeftAssociative},  {"And", '&', 2, CyToken::LeftAssociative},
        {"or", '|', 1, CyToken::LeftAssociative},   {"OR", '|', 1, CyToken::LeftAssociative},
    };
    for (const Case& c : cases) {
        const CyOpToken token(QString::fromUtf8(c.word));
        EXPECT_EQ(token.type(), CyToken::Operator);
        EXPECT_EQ(token.op(), QLatin1Char(c.op)) << c.word;
        EXPECT_EQ(token.precedence(), c.precedence) << c.word;
        EXPECT_EQ(token.associativity(), c.associativity) << c.word;
        EXPECT_TRUE(token.variable().isEmpty());
        EXPECT_TRUE(token.parenthesis().isNull());
    }

    gxtest::LogCapture log;
    // An unrecognised word still constructs a token, but its op() is null and the word is logged.
    const CyOpToken unknown(QStringLiteral("xor"));
    EXPECT_TRUE(unknown.op().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown operator token: \"xor\"")));
}

TEST(CyToken, BaseAnswersAndSubclasses)
{
    const CyVariableToken variable(QStringLiteral("CD34"));
    EXPECT_EQ(variable.type(), CyToken::Variable);
    EXPECT_EQ(variable.variable(), QStringLiteral("CD34"));
    EXPECT_TRUE(variable.op().isNull());
    // A variable token answers the non-operator values precedence -1 and NotAnOperator.
    EXPECT_EQ(variable.precedence(), -1);
    EXPECT_EQ(variable.associativity(), CyToken::NotAnOperator);

    const CyParenthesisToken open(QLatin1Char('('));
    EXPECT_EQ(open.type(), CyToken::Parenthesis);
    EXPECT_EQ(open.parenthesis(), QLatin1Char('('));
    EXPECT_TRUE(open.variable().isEmpty());

    // The copy must keep the parenthesis character of the token it was copied from.
    const CyParenthesisToken copy = open;
    EXPECT_EQ(copy.parenthesis(), QLatin1Char('('));
}
