/*
 * Tests CyBooleanGate, a gate defined by an expression over other gates rather than by a polygon.
 * buildFromExpression parses the text into a syntax tree, and addGates binds the tree's variables.
 * evaluate fills the gate's column from the bound gates' columns, and label and labelInto then
 * write the gate's label index where a mask is set. The file also checks that dimension parameters
 * pass through to children and that the tree keeps no gate alive.
 */
#include "gating/CyBooleanGate.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cyt;

namespace {

std::vector<uchar> values(const cv::Mat& column)
{
    std::vector<uchar> result;
    for (int i = 0; i < column.rows; ++i)
        result.push_back(column.at<uchar>(i, 0));
    return result;
}

std::shared_ptr<CyKaluzaPolygonGate> makeGate(const QString& name, uint8_t index)
{
    auto gate = std::make_shared<CyKaluzaPolygonGate>(index, 200);
    gate->setName(name);
    return gate;
}

} // namespace

TEST(CyBooleanGate, BuildsFromExpression)
{
    CyBooleanGate gate(3, 200);
    // A new boolean gate has no tree until buildFromExpression runs.
    EXPECT_EQ(gate.syntaxTree(), nullptr);
    gate.buildFromExpression(QStringLiteral("CD34 AND NOT \"Mature B\""));
    ASSERT_NE(gate.syntaxTree(), nullptr);
    EXPECT_EQ(gate.syntaxTree()->type(), CyAbstractSyntaxTree::AndNode);
    EXPECT_EQ(gate.variables(), (QStringList{"CD34", "Mature B"}));
    // The description is the expression text as given, quotes included, while variables() returns
    // the quoted name without its quotes.
    EXPECT_EQ(gate.description(), QStringLiteral("CD34 AND NOT \"Mature B\""));
    // A boolean gate has no polygon and no dimensions of its own.
    EXPECT_TRUE(gate.poly().isEmpty());
    EXPECT_TRUE(gate.xDim().isEmpty());

    // A malformed text keeps its description but leaves no tree and no variables.
    gxtest::LogCapture log;
    gate.buildFromExpression(QStringLiteral("CD34 AND"));
    EXPECT_EQ(gate.syntaxTree(), nullptr);
    EXPECT_TRUE(gate.variables().isEmpty());
    EXPECT_EQ(gate.description(), QStringLiteral("CD34 AND"));
    // Binding without a tree does nothing.
    gate.addGates({makeGate("CD34", 1)});
}

TEST(CyBooleanGate, BindsAndEvaluatesOverLabelColumns)
{
    const auto cd34 = makeGate("CD34", 1);
    const auto lymphocytes = makeGate("Lymphocytes", 2);
    auto gate = std::make_shared<CyBooleanGate>(3, 200);
    gate->buildFromExpression(QStringLiteral("CD34 AND NOT Lymphocytes"));
    // The gate itself is in the list, but no variable carries its name, so only CD34 and
    // Lymphocytes bind.
    gate->addGates({cd34, lymphocytes, gate});
    ASSERT_EQ(gate->syntaxTree()->gates().size(), 2u);

    // The label cache's layout: one column per label index.
    cv::Mat labels = (cv::Mat_<uchar>(4, 4) << 255, 1, 0, 0, 255, 1, 2, 0, 255, 0, 2, 0, 255, 0, 0, 0);
    const auto columnOf = [&labels](const CyAbstractGate* g) { return labels.col(g->index()); };
    cv::Mat column = labels.col(gate->index());
    // This writes into the gate's own column 3: 255 only on row 0, where CD34 is set and
    // Lymphocytes is not.
    ASSERT_TRUE(gate->evaluate(columnOf, column));
    EXPECT_EQ(values(labels.col(3)), (std::vector<uchar>{255, 0, 0, 0}));

    // label writes the gate's label index where the mask it is given, which the cache sets to the
    // evaluated expression, is non-zero.
    EXPECT_TRUE(gate->isValid());
    const cv::Mat data = cv::Mat::zeros(4, 2, CV_32F);
    // label returns a column holding index 3 where the mask is non-zero. labelInto writes the same
    // values into the given column and returns the number of rows it set, here 1.
    EXPECT_EQ(values(gate->label(data, labels.col(3))), (std::vector<uchar>{3, 0, 0, 0}));
    EXPECT_EQ(gate->labelInto(data, column, column), 1);
    EXPECT_EQ(values(labels.col(3)), (std::vector<uchar>{3, 0, 0, 0}));
    // An empty mask, or one whose row count differs from the data, gives an empty result.
    EXPECT_TRUE(gate->label(data, cv::Mat()).empty());
    EXPECT_TRUE(gate->label(data, cv::Mat::zeros(3, 1, CV_8UC1)).empty());

    CyBooleanGate unparsed(4, 200);
    // Without a parsed expression, evaluate fails and the gate reports itself invalid.
    EXPECT_FALSE(unparsed.evaluate(columnOf, column));
    EXPECT_FALSE(unparsed.isValid());
}

TEST(CyBooleanGate, ForwardsParametersToItsChildren)
{
    auto gate = std::make_shared<CyBooleanGate>(1, 200);
    gate->setDimNames(QStringLiteral("FS"), QStringLiteral("SS"));
    auto child = std::make_shared<CyPolygonGate>(2);
    child->setDimNames(QStringLiteral("FS"), QStringLiteral("SS"));
    gate->addChild(child);
    child->setParent(gate);

    CyDimParam fs(QStringLiteral("FS")), ss(QStringLiteral("SS"));
    fs.setReferenceName(QStringLiteral("FS"));
    ss.setIndex(1);
    // addDimParam leaves the boolean gate's own x parameter empty but resolves its child's
    // parameters. The child's plotDims become (0, 1).
    gate->addDimParam({fs, ss});
    EXPECT_TRUE(gate->xParam().isEmpty());
    EXPECT_EQ(child->plotDims(), QPoint(0, 1));
    EXPECT_FALSE(child->xParam().isEmpty());
}

TEST(CyBooleanGate, DescriptionAndParentDescription)
{
    auto parent = makeGate("viable", 1);
    auto gate = std::make_shared<CyBooleanGate>(2, 200);
    gate->setName(QStringLiteral("CD34+"));
    gate->buildFromExpression(QStringLiteral("A OR B"));
    auto child = makeGate("child", 3);
    parent->addChild(gate);
    gate->setParent(parent);
    gate->addChild(child);
    child->setParent(gate);
    EXPECT_EQ(gate->description(), QStringLiteral("A OR B"));
    // The child's description is the boolean gate's name, not its expression.
    EXPECT_EQ(child->description(), QStringLiteral("CD34+"));
    EXPECT_EQ(parent->description(), QString());
}

TEST(CyBooleanGate, ExpressionNamingItsAncestorDoesNotKeepTheTreeAlive)
{
    std::weak_ptr<CyAbstractGate> watch;
    {
        auto root = makeGate("viable", 0);
        auto gate = std::make_shared<CyBooleanGate>(1, 200);
        gate->setName(QStringLiteral("self"));
        root->addChild(gate);
        gate->setParent(root);
        gate->buildFromExpression(QStringLiteral("viable AND NOT self"));
        // The tree binds both the root and the gate itself. Once the local pointers go, the root
        // is freed, so the binding holds no owning reference that would close a loop.
        gate->addGates(root->allGates());
        ASSERT_EQ(gate->syntaxTree()->gates().size(), 2u);
        watch = root;
    }
    EXPECT_TRUE(watch.expired());
}
