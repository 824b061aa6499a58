/*
 * Tests how a gate tree labels its events. CyLabelCache walks a root gate and its descendants over
 * an events matrix. It keeps one 8-bit column per gate and a flattened column in which each event
 * carries a single gate index, with 255 for events that reach no gate below the root. The Tree
 * fixture's four events have memberships that can be traced by hand, so every expected column is
 * checkable. The same fixture drives CyGateGroupManager, which turns flattened labels into event
 * groups and exclusive masks, and CyFcsData, where a gate named viable restricts the loaded
 * events. CyGateLoader cases check that gates added in any order are linked through parent names.
 */
#include "sample/CyFcsData.h"
#include "gating/CyBooleanGate.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyGateLoader.h"
#include "gating/CyLabelCache.h"
#include "gating/CyPolygonGate.h"

#include "support/FcsBytes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace cyt;

namespace {

// Reads the first column of an 8-bit label matrix as ints, so expectations can be written as plain
// vectors.
std::vector<int> column(const cv::Mat& labels)
{
    std::vector<int> values;
    for (int r = 0; r < labels.rows; ++r)
        values.push_back(labels.at<uchar>(r, 0));
    return values;
}

// Axes whose template units equal display units, so rectangles read as they are drawn.
std::vector<CyDimParam> axes()
{
    // Both maxima are 4.5, and X and Y read data columns 0 and 1, which match the two columns of
    // Tree::events.
    CyDimParam x(QStringLiteral("X")), y(QStringLiteral("Y"));
    x.setMax(4.5);
    y.setMax(4.5);
    x.setIndex(0);
    y.setIndex(1);
    return {x, y};
}

// Builds an axis-aligned four-vertex polygon gate from corner (x0, y0) to (x1, y1); index is the
// label the gate writes for its events.
std::shared_ptr<CyPolygonGate> rectangle(const QString& name, uint8_t index, double x0, double y0, double x1,
                                         double y1)
{
    auto gate = std::make_shared<CyPolygonGate>(index);
    gate->setName(name);
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    gate->setPoly(QPolygonF({QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)}));
    return gate;
}

// Records the edge on both sides, so the child is reached when walking down from the parent and
// its parent is known from the child.
void link(const std::shared_ptr<CyAbstractGate>& parent, const std::shared_ptr<CyAbstractGate>& child)
{
    parent->addChild(child);
    child->setParent(parent);
}

// root(0) -> A(1) -> B(2); root -> C(3); events: in A, B and C / in A only / in none / in A and B.
struct Tree
{
    std::shared_ptr<CyPolygonGate> root = rectangle(QStringLiteral("All Events"), 0, 0, 0, 0, 0);
    std::shared_ptr<CyPolygonGate> a;
    std::shared_ptr<CyPolygonGate> b = rectangle(QStringLiteral("B"), 2, 0, 0, 2, 2);
    std::shared_ptr<CyPolygonGate> c = rectangle(QStringLiteral("C"), 3, 0.5, 0, 4.5, 1.5);
    // Event (1,3) leaves B because y exceeds 2 and leaves C because y exceeds 1.5; event (4,4)
    // lies right of A's x limit of 2.5 and above C's y limit.
    cv::Mat events = (cv::Mat_<float>(4, 2) << 1, 1, 1, 3, 4, 4, 1.5, 1.8);

    explicit Tree(const QString& nameOfA = QStringLiteral("A"))
        : a(rectangle(nameOfA, 1, 0, 0, 2.5, 4.5))
    {
        // The root's polygon is emptied; with index 0 it writes 255 for every event, so it stands
        // for all events.
        root->setPoly(QPolygonF());
        link(root, a);
        link(a, b);
        link(root, c);
        // Axes are added to the root only after linking; the gates below carry only dimension
        // names and are bound through this call.
        root->addDimParam(axes());
    }
};

TEST(CyLabelCache, FlattensToTheDeepestGate)
{
    Tree tree;
    CyLabelCache cache(tree.root);
    cache.update(tree.events);
    // A gate's own column holds its index where the event is inside both it and its parent, and 0
    // elsewhere; the root cannot use 0, so it writes 255.
    EXPECT_EQ(column(cache.getLabels(tree.root.get())), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(column(cache.getLabels(tree.a.get())), (std::vector<int>{1, 1, 0, 1}));
    EXPECT_EQ(column(cache.getLabels(tree.b.get())), (std::vector<int>{2, 0, 0, 2}));
    // A later gate in the tree overwrites an earlier one. Event 0 lies in B (2) and C (3) and ends
    // as 3, event 3 keeps B's 2, and event 2 keeps the root's 255.
    EXPECT_EQ(column(cache.labels()), (std::vector<int>{3, 1, 255, 2}));
    // labelTo stops after B, so C never overwrites event 0, which stays at 2.
    EXPECT_EQ(column(cache.labelTo(tree.b.get())), (std::vector<int>{2, 1, 255, 2}));
    // getLabelsOr marks with 255 the events in any listed gate: event 0 (in B and C) and event 3
    // (in B).
    EXPECT_EQ(column(cache.getLabelsOr({tree.b.get(), tree.c.get()})), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(tree.a->eventCount(), 3);
    EXPECT_EQ(tree.c->eventCount(), 1);
    // A null gate gives an empty matrix rather than a column.
    EXPECT_TRUE(cache.getLabels(nullptr).empty());
}

TEST(CyLabelCache, BlastLabelsAreNotOverwritten)
{
    Tree tree(QStringLiteral("blast"));
    CyLabelCache cache(tree.root);
    cache.update(tree.events);
    // The first event is in the blast gate, its child B and the later sibling C: it stays blast.
    EXPECT_EQ(column(cache.labels()), (std::vector<int>{1, 1, 255, 1}));
}

TEST(CyLabelCache, CachedByEventCount)
{
    Tree tree;
    CyLabelCache cache(tree.root);
    cache.update(tree.events);
    // Widening C to the full 4.5 square would relabel every event as 3 if the labels were computed
    // again.
    tree.c->setPoly(QPolygonF({QPointF(0, 0), QPointF(4.5, 0), QPointF(4.5, 4.5), QPointF(0, 4.5)}));
    // A copy with the same number of rows counts as the same data, so the earlier labels are kept.
    cache.update(tree.events.clone());
    EXPECT_EQ(column(cache.labels()), (std::vector<int>{3, 1, 255, 2})); // not recomputed
    // Three rows differ from the four cached, so the labels are rebuilt and now use the widened C.
    cache.update(tree.events.rowRange(0, 3).clone());
    EXPECT_EQ(cache.cachedRows(), 3);
    EXPECT_EQ(column(cache.getLabels(tree.c.get())), (std::vector<int>{3, 3, 3}));
}

TEST(CyLabelCache, BooleanGatesFollowTheGatesTheyName)
{
    Tree tree;
    // D comes first in the tree but names A and B, which are labelled before it.
    auto d = std::make_shared<CyBooleanGate>(4, 200);
    d->setName(QStringLiteral("D"));
    d->buildFromExpression(QStringLiteral("A AND NOT B"));
    // A fresh root holds D and then A; C is left out, and B is still reached as A's child.
    auto root = rectangle(QStringLiteral("All Events"), 0, 0, 0, 0, 0);
    root->setPoly(QPolygonF());
    link(root, d);
    link(root, tree.a);
    tree.a->setParent(root);
    // The list may hold more gates than the expression names; only A and B are looked up.
    d->addGates({d, tree.a, tree.b, tree.c});
    root->addDimParam(axes());
    CyLabelCache cache(root);
    cache.update(tree.events);
    // Its events carry its label index like any other population's.
    EXPECT_EQ(column(cache.getLabels(d.get())), (std::vector<int>{0, 4, 0, 0}));
    EXPECT_EQ(d->eventCount(), 1);
    // Though before A in the tree, D's label wins over A's for the event in both; A keeps its count.
    EXPECT_EQ(column(cache.labels()), (std::vector<int>{2, 4, 255, 2}));
    EXPECT_EQ(tree.a->eventCount(), 3);

    // A gate naming itself does not recurse for ever.
    auto loop = std::make_shared<CyBooleanGate>(5, 200);
    loop->setName(QStringLiteral("Loop"));
    loop->buildFromExpression(QStringLiteral("Loop OR A"));
    link(root, loop);
    loop->addGates({loop, tree.a});
    CyLabelCache again(root);
    again.update(tree.events);
    // Loop OR A gives A's events, so the rows inside A read 5.
    EXPECT_EQ(column(again.getLabels(loop.get())), (std::vector<int>{5, 5, 0, 5}));
}

TEST(CyLabelCache, BooleanGatesThatCannotBeEvaluatedHoldNoEvent)
{
    struct Case
    {
        const char* expression;
        bool bind;
    };
    // Each expression either fails to parse or names a gate that cannot be found; when bind is
    // false, the gate has no gates to look names up in.
    const Case cases[] = {
        {"(A AND B", true},     // parenthesis never closed
        {"A AND", true},        // operand missing
        {"A OR B)", true},      // closing parenthesis without an opening one
        {"A OR Missing", true}, // names a gate the template does not have
        {"A OR B", false},      // never bound to the template's gates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Tree tree;
        auto broken = std::make_shared<CyBooleanGate>(4, 200);
        broken->setName(QStringLiteral("Broken"));
        broken->buildFromExpression(QString::fromLatin1(c.expression));
        link(tree.root, broken);
        if (c.bind)
            broken->addGates(tree.root->allGates());
        EXPECT_FALSE(broken->isValid());
        gxtest::LogCapture log;
        CyLabelCache cache(tree.root);
        cache.update(tree.events);
        // An invalid boolean gate is not evaluated: its column is all zero, its count is 0, and
        // both percentages read -1.
        EXPECT_EQ(column(cache.getLabels(broken.get())), (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(broken->eventCount(), 0);
        EXPECT_EQ(broken->percent(), -1);
        EXPECT_EQ(broken->percentTotal(), -1);
        EXPECT_TRUE(log.contains(QStringLiteral("has an invalid expression and holds no event")));
        // The other gates are labelled as without it.
        EXPECT_EQ(column(cache.labels()), (std::vector<int>{3, 1, 255, 2}));
    }
}

TEST(CyLabelCache, FaultsAreReported)
{
    Tree tree;
    // C is rebound to an X parameter that reads column 7 of two-column data.
    CyDimParam far(QStringLiteral("X"));
    far.setIndex(7);
    far.setMax(4.5);
    CyDimParam y(QStringLiteral("Y"));
    y.setIndex(1);
    y.setMax(4.5);
    tree.c->addDimParam({far, y});
    gxtest::LogCapture log;
    CyLabelCache cache(tree.root);
    cache.update(tree.events);
    EXPECT_TRUE(log.contains("Cannot label"));
    EXPECT_TRUE(log.contains("for the dimensions do not agree..."));
    // C's column stays all zero after the fault is logged.
    EXPECT_EQ(column(cache.getLabels(tree.c.get())), (std::vector<int>{0, 0, 0, 0}));

    // 256 children exceed what an 8-bit label can tell apart; G256's index wraps to 0.
    auto many = rectangle(QStringLiteral("All Events"), 0, 0, 0, 0, 0);
    many->setPoly(QPolygonF());
    for (int i = 1; i <= 256; ++i)
        link(many, rectangle(QStringLiteral("G%1").arg(i), static_cast<uint8_t>(i % 256), 0, 0, 1, 1));
    CyLabelCache big(many);
    big.update(tree.events);
    EXPECT_TRUE(log.contains("the current implementation cannot deal with more than 255 gates!"));
}

TEST(CyGateGroupManager, GroupsAndExclusiveLabels)
{
    Tree tree;
    // create refuses a null root.
    EXPECT_EQ(CyGateGroupManager::create(nullptr, tree.events), nullptr);
    const std::shared_ptr<CyGateGroupManager> manager = CyGateGroupManager::create(tree.root, tree.events);
    ASSERT_NE(manager, nullptr);
    // The manager exposes the same flattened column as CyLabelCache::labels.
    EXPECT_EQ(column(manager->labels()), (std::vector<int>{3, 1, 255, 2}));
    const std::vector<std::shared_ptr<CyEventGroup>> groups = manager->eventGroups();
    // There is one group for each of the tree's four gates, and A's group is at position 1.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[1]->name(), "A");
    // A's group holds a single event index, 1, the only event whose flattened label is A's.
    EXPECT_EQ(column(groups[1]->events().reshape(1) == 1), (std::vector<int>{255}));
    // B's group starts with event 3, whose flattened label is B's 2.
    EXPECT_EQ(groups[2]->events().at<int>(0, 0), 3);
    // The root's group is empty even though event 2 carries 255.
    EXPECT_TRUE(groups[0]->events().empty());

    // B's parent A does not count against it; C does count against A.
    EXPECT_EQ(column(manager->labelExclusive({tree.a.get(), nullptr}, tree.b.get())),
              (std::vector<int>{255, 0, 0, 255}));
    // These are the events in A but not in C; event 0 drops out because C holds it.
    EXPECT_EQ(column(manager->labelExclusive({tree.a.get(), tree.c.get()}, tree.a.get())),
              (std::vector<int>{0, 255, 0, 255}));
    // label flattens only as far as the named gate, like labelTo, so B and C leave A's 1 in place.
    EXPECT_EQ(column(manager->label(tree.events, tree.a.get())), (std::vector<int>{1, 1, 255, 1}));

    std::vector<std::shared_ptr<CyEventGroup>> defaults;
    CyGateGroupManager::defaultEventGroups(tree.root, defaults);
    EXPECT_EQ(defaults.size(), 4u);
}

TEST(CyGateLoader, BuildsTreesFromFlatLists)
{
    auto top = rectangle(QStringLiteral("P1"), 0, 0, 0, 1, 1);
    top->setIdentifier(QStringLiteral("p1"));
    auto child = rectangle(QStringLiteral("P2"), 1, 0, 0, 1, 1);
    child->setIdentifier(QStringLiteral("p2"));
    child->setParentName(QStringLiteral("p1"));
    auto orphan = rectangle(QStringLiteral("P3"), 2, 0, 0, 1, 1);
    orphan->setParentName(QStringLiteral("missing"));
    // Gates are added child first; getGates links each one to the gate whose identifier equals its
    // parent name and returns top as the root.
    CyGateLoader loader;
    loader.addGate(child);
    loader.addGate(top);
    loader.addGate(orphan);
    const std::shared_ptr<CyAbstractGate> root = loader.getGates();
    EXPECT_EQ(root, top);
    ASSERT_EQ(top->children().size(), 1u);
    EXPECT_EQ(child->parent(), top);
    // A parent name that matches no identifier leaves the gate unlinked.
    EXPECT_EQ(orphan->parent(), nullptr);

    auto first = std::make_shared<CyKaluzaPolygonGate>(1, 200);
    first->setName(QStringLiteral("Cells"));
    first->setIdentifier(QStringLiteral("A"));
    auto second = std::make_shared<CyKaluzaPolygonGate>(2, 200);
    second->setName(QStringLiteral("Singlets"));
    second->setParentName(QStringLiteral("A"));
    auto both = std::make_shared<CyBooleanGate>(3, 200);
    both->setName(QStringLiteral("Both"));
    both->buildFromExpression(QStringLiteral("Cells AND Singlets"));
    // The Kaluza loader adds an All Events root with index 0. Gates without a parent name hang
    // from it and take its name as their parent name, and the boolean gate's expression is bound
    // to the two gates it names.
    CyKaluzaGateLoader kaluza;
    kaluza.addGate(both);
    kaluza.addGate(first);
    kaluza.addGate(second);
    const std::shared_ptr<CyAbstractGate> all = kaluza.getGates();
    EXPECT_EQ(all->name(), "All Events");
    EXPECT_EQ(all->index(), 0);
    EXPECT_EQ(all->children().size(), 2u);
    EXPECT_EQ(first->parentName(), "All Events");
    EXPECT_EQ(second->parent(), first);
    EXPECT_EQ(both->syntaxTree()->gates().size(), 2u);
}

TEST(CyFcsData, RootGateRestrictsTheEvents)
{
    // These are four events with two float parameters and the same values as Tree::events.
    gxtest::FcsBytes fcs = gxtest::floatFcs(2, {1.f, 1.f, 1.f, 3.f, 4.f, 4.f, 1.5f, 1.8f}, false);
    fcs.set("$P1N", "X");
    fcs.set("$P2N", "Y");
    fcs.set("$P1R", "4.5");
    fcs.set("$P2R", "4.5");
    std::istringstream in(fcs.build());
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    // $PnR is integral; give the axes the range the rectangles were drawn in.
    for (const char* rootName : {"viable", "A"}) {
        Tree tree(QString::fromLatin1(rootName));
        CyExperiment experiment;
        experiment.setGate(tree.root);
        auto data = std::make_shared<CyFcsData>();
        data->setExperiment(experiment);
        data->setRawHeader(dataSet.header);
        data->setRawData(dataSet.data);
        // CyFcsData keeps only A's three events when A is named viable and keeps all four under
        // any other name; the total event count is four either way.
        const bool restricted = QString::fromLatin1(rootName) == QLatin1String("viable");
        EXPECT_EQ(data->data().rows, restricted ? 3 : 4) << rootName;
        EXPECT_EQ(data->experiment().totalEventCount(), 4);
        ASSERT_NE(data->gateManager(), nullptr);
    }
}

} // namespace
