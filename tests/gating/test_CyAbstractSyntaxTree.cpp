/*
 * Tests parsing boolean gate expressions into a syntax tree and evaluating the tree over uchar
 * label columns. The parser builds the tree, and addGates binds each variable node to a gate by
 * exact name. evaluate then asks a ColumnLookup for each bound gate's column and combines the
 * columns row by row. The Evaluation fixture keeps three gates and a 4x3 label matrix, and
 * lookup() picks each gate's column.
 */
#include "gating/CyAbstractSyntaxTree.h"
#include "gating/CyExpressionParser.h"
#include "gating/CyPolygonGate.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace cyt;

namespace {

std::shared_ptr<CyPolygonGate> makeGate(const QString& name, uint8_t index)
{
    auto gate = std::make_shared<CyPolygonGate>(index);
    gate->setName(name);
    return gate;
}

// Reads a single-column uchar matrix from top to bottom; this also works on column views, since
// at() follows the matrix step.
std::vector<uchar> values(const cv::Mat& column)
{
    std::vector<uchar> result;
    for (int i = 0; i < column.rows; ++i)
        result.push_back(column.at<uchar>(i, 0));
    return result;
}

// Three gates over four events, as columns of one label matrix (the label cache's layout).
class Evaluation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mGates = {makeGate("A", 1), makeGate("B", 2), makeGate("Root", 0)};
        // Column 0 is A (label 1 where set), column 1 is B (label 2), and column 2 is Root, 255 on
        // every row.
        mLabels = (cv::Mat_<uchar>(4, 3) << 1, 0, 255, 1, 2, 255, 0, 2, 255, 0, 0, 255);
    }

    // Evaluates text with its variables bound to mGates, reading columns out of mLabels.
    cv::Mat evaluate(const QString& text) const
    {
        const auto tree = CyExpressionParser(text).parse();
        // Text that does not parse gives an empty matrix, which values() turns into an empty
        // vector.
        if (!tree)
            return cv::Mat();
        tree->addGates({mGates.begin(), mGates.end()});
        return tree->evaluate(lookup(), mLabels.rows);
    }

    CyAbstractSyntaxTree::ColumnLookup lookup() const
    {
        return [this](const CyAbstractGate* gate) {
            // Index 0 (Root) maps to column 2, and indices 1 and 2 map to columns 0 and 1.
            return mLabels.col(gate->index() == 0 ? 2 : gate->index() - 1);
        };
    }

    std::vector<std::shared_ptr<CyPolygonGate>> mGates;
    cv::Mat mLabels;
};

} // namespace

TEST_F(Evaluation, OperatorsOverColumns)
{
    struct Case
    {
        const char* text;
        std::vector<uchar> expected;
    };
    // A single bound variable passes its column through unchanged, as 1, 1, 0, 0 for A shows.
    // Operators give 255 where the expression holds and 0 elsewhere: A OR B on row 0 has A = 1 and
    // B = 0, giving 255. Binding is case-sensitive, so "a" stays unbound.
    const Case cases[] = {
        {"A", {1, 1, 0, 0}},
        {"B", {0, 2, 2, 0}},
        {"Root", {255, 255, 255, 255}},
        {"A AND B", {0, 255, 0, 0}},
        {"A OR B", {255, 255, 255, 0}},
        {"NOT A", {0, 0, 255, 255}},
        {"NOT NOT B", {0, 255, 255, 0}},
        {"A AND NOT B", {255, 0, 0, 0}},
        {"NOT (A OR B)", {0, 0, 0, 255}},
        {"Root AND NOT A AND NOT B", {0, 0, 0, 255}},
        {"(A AND B) OR (NOT A AND NOT B)", {0, 255, 0, 255}},
        // Unbound variables read as zeros.
        {"Unknown", {0, 0, 0, 0}},
        {"NOT Unknown", {255, 255, 255, 255}},
        {"A OR Unknown", {255, 255, 0, 0}},
        {"A AND Unknown", {0, 0, 0, 0}},
        {"a", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The capture keeps the "no gate found" warnings for unbound names out of the test output.
        gxtest::LogCapture log;
        EXPECT_EQ(values(evaluate(QString::fromUtf8(c.text))), c.expected) << c.text;
    }
}

TEST_F(Evaluation, WritesIntoAColumnView)
{
    const auto tree = CyExpressionParser(QStringLiteral("A OR B")).parse();
    tree->addGates({mGates.begin(), mGates.end()});
    cv::Mat matrix = cv::Mat::zeros(4, 5, CV_8UC1);
    cv::Mat column = matrix.col(3);
    // The overload taking an output column writes into the given view. The result lands in column
    // 3 of the wider matrix, and the other columns stay zero, 3 non-zero cells in all.
    ASSERT_TRUE(tree->evaluate(lookup(), column));
    EXPECT_EQ(values(matrix.col(3)), (std::vector<uchar>{255, 255, 255, 0}));
    EXPECT_EQ(cv::countNonZero(matrix), 3);
}

TEST_F(Evaluation, GateThatIsGoneReadsAsZeros)
{
    const auto tree = CyExpressionParser(QStringLiteral("Gone OR A")).parse();
    {
        auto gone = makeGate("Gone", 2);
        // The tree does not keep its gates alive. Once gone leaves scope, gates() drops it, and
        // its variable evaluates as zeros.
        tree->addGates({gone, mGates[0]});
        EXPECT_EQ(tree->gates().size(), 2u);
    }
    EXPECT_EQ(tree->gates().size(), 1u);
    EXPECT_EQ(values(tree->evaluate(lookup(), 4)), (std::vector<uchar>{255, 255, 0, 0}));
}

TEST_F(Evaluation, ColumnOfOtherLengthReadsAsZeros)
{
    const auto tree = CyExpressionParser(QStringLiteral("A")).parse();
    tree->addGates({mGates.begin(), mGates.end()});
    const cv::Mat shortColumn = cv::Mat::ones(2, 1, CV_8UC1);
    // The lookup returns 2 rows where 4 are asked for, and the mismatched column is replaced by
    // zeros instead of being read.
    const auto result = tree->evaluate([&](const CyAbstractGate*) { return shortColumn; }, 4);
    EXPECT_EQ(values(result), (std::vector<uchar>{0, 0, 0, 0}));
}

TEST(CyAbstractSyntaxTree, UnknownNodeTypeYieldsEmptyResult)
{
    gxtest::LogCapture log;
    const CyAbstractSyntaxTree node(7);
    // A node type outside the known ones logs an error and yields an empty matrix. The empty
    // result also passes up through a parent NOT node.
    EXPECT_TRUE(node.evaluate(nullptr, 3).empty());
    EXPECT_TRUE(log.contains(
        QStringLiteral("error while applying boolean leabels - my dear, that should not happen... 7")));

    auto parent = std::make_shared<CyAbstractSyntaxTree>(CyAbstractSyntaxTree::NotNode);
    parent->setChild(0, std::make_shared<CyAbstractSyntaxTree>(9));
    EXPECT_TRUE(parent->evaluate(nullptr, 3).empty());
}

TEST(CyAbstractSyntaxTree, ChildSlotsAndBounds)
{
    struct Case
    {
        int type;
        int children;
    };
    // Child slots per type: variable nodes have 0, AND and OR have 2, and NOT has 1. A new node's
    // slots are empty, and any index outside 0..count-1 returns null with a warning.
    const Case cases[] = {{CyAbstractSyntaxTree::VariableNode, 0},
                          {CyAbstractSyntaxTree::AndNode, 2},
                          {CyAbstractSyntaxTree::OrNode, 2},
                          {CyAbstractSyntaxTree::NotNode, 1}};
    for (const Case& c : cases) {
        const CyAbstractSyntaxTree node(c.type);
        EXPECT_EQ(node.childCount(), c.children);
        for (int i = 0; i < c.children; ++i)
            EXPECT_EQ(node.child(i), nullptr);
        gxtest::LogCapture log;
        EXPECT_EQ(node.child(c.children), nullptr);
        EXPECT_TRUE(
            log.contains(QStringLiteral("AbstractSyntaxTree has less than %1 children").arg(c.children)));
        log.clear();
        EXPECT_EQ(node.child(-1), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("AbstractSyntaxTree has less than -1 children")));
    }

    // A missing operand counts as zeros.
    const CyAbstractSyntaxTree lonely(CyAbstractSyntaxTree::OrNode);
    EXPECT_EQ(values(lonely.evaluate(nullptr, 2)), (std::vector<uchar>{0, 0}));
}

TEST(CyAbstractSyntaxTree, BindsByExactNameFirstMatchAndCollectsInPreOrder)
{
    const auto first = makeGate("CD34", 1);
    const auto second = makeGate("CD34", 2);
    const auto blasts = makeGate("Blasts", 3);
    const auto tree =
        CyExpressionParser(QStringLiteral("NOT (blasts OR CD34) AND Blasts AND Missing")).parse();
    ASSERT_NE(tree, nullptr);

    gxtest::LogCapture log;
    // Names bind exactly: "blasts" does not reach "Blasts", and of the two CD34 gates the first
    // listed wins without a warning. variables() lists every name in tree pre-order, unbound ones
    // included, while gates() holds only the bound gates.
    tree->addGates({first, second, blasts});
    EXPECT_TRUE(log.contains(QStringLiteral("No gate found for ast variable node: \"blasts\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("No gate found for ast variable node: \"Missing\"")));
    EXPECT_FALSE(log.contains(QStringLiteral("\"CD34\"")));

    EXPECT_EQ(tree->variables(), (QStringList{"blasts", "CD34", "Blasts", "Missing"}));
    const auto gates = tree->gates();
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0], first);
    EXPECT_EQ(gates[1], blasts);
}
