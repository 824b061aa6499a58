/*
 * Tests the gate tree shared by polygon and boolean gates. It covers pre-order walks, parent
 * chains, fuzzy name lookup, counts and percentages, visibility, colour inheritance, default
 * colours by name and refusal of cyclic links. Most tests build the same eight-gate tree in
 * GateTree::SetUp through makeGate, which links every child in both directions before any walk
 * runs. Tests that change CyConfig::data() restore the saved value at the end, because that
 * setting is process-wide and later tests read it.
 */
#include "gating/CyBooleanGate.h"
#include "gating/CyPolygonGate.h"

#include "config/CyConfig.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cyt;

namespace {

// Builds a shared polygon gate and, when a parent is given, links it both ways. addChild lets
// downward walks see the child, and setParent lets root() and allParents() climb from it.
std::shared_ptr<CyPolygonGate> makeGate(const QString& name, uint8_t index,
                                        const std::shared_ptr<CyAbstractGate>& parent = nullptr)
{
    auto gate = std::make_shared<CyPolygonGate>(index);
    gate->setName(name);
    if (parent) {
        parent->addChild(gate);
        gate->setParent(parent);
    }
    return gate;
}

// Collects gate names in the order given, so a whole walk can be compared against one QStringList.
QStringList names(const std::vector<std::shared_ptr<CyAbstractGate>>& gates)
{
    QStringList result;
    for (const auto& gate : gates)
        result << gate->name();
    return result;
}

// All Events(0) -> viable(1) -> Lymphocytes(2) -> CD19(4) -> Mature B(5)
//                            -> blast(3)
//               -> Mono(6), Mona(7)
class GateTree : public ::testing::Test
{
protected:
    // Gates are created in pre-order, but blast (index 3) is added after the Lymphocytes subtree.
    // The walk order and the label-index order therefore differ, which WalksInPreOrder uses to
    // tell allGates apart from allNames.
    void SetUp() override
    {
        root = makeGate("All Events", 0);
        viable = makeGate("viable", 1, root);
        lymphocytes = makeGate("Lymphocytes", 2, viable);
        cd19 = makeGate("CD19", 4, lymphocytes);
        matureB = makeGate("Mature B", 5, cd19);
        blast = makeGate("blast", 3, viable);
        mono = makeGate("Mono", 6, root);
        mona = makeGate("Mona", 7, root);
    }

    // Rebuilt for each test, so a change such as setEnabled or setColor in one test never reaches
    // another.
    std::shared_ptr<CyPolygonGate> root, viable, lymphocytes, cd19, matureB, blast, mono, mona;
};

} // namespace

TEST_F(GateTree, WalksInPreOrder)
{
    const QStringList order{"All Events", "viable", "Lymphocytes", "CD19",
                            "Mature B",   "blast",  "Mono",        "Mona"};
    EXPECT_EQ(names(root->allGates()), order);
    // allGates starts from the root whatever gate it is called on, so the leaf Mature B yields the
    // same eight names.
    EXPECT_EQ(names(matureB->allGates()), order);
    EXPECT_EQ(matureB->root(), root);
    EXPECT_EQ(root->root(), root);
    // allParents climbs from the nearest parent up to the root and leaves out the gate itself.
    EXPECT_EQ(names(matureB->allParents()), (QStringList{"CD19", "Lymphocytes", "viable", "All Events"}));
    EXPECT_TRUE(root->allParents().empty());
    EXPECT_EQ(matureB->parent(), cd19);
    EXPECT_EQ(root->parent(), nullptr);

    blast->setEnabled(false);
    // children(false) lists every child, while children(true) drops disabled ones, so the disabled
    // blast is left out.
    EXPECT_EQ(names(viable->children(false)), (QStringList{"Lymphocytes", "blast"}));
    EXPECT_EQ(names(viable->children(true)), (QStringList{"Lymphocytes"}));
    EXPECT_FALSE(blast->isEnabled());

    // toString writes one name:index line per gate in pre-order, each ending in a newline.
    EXPECT_EQ(root->toString(), QStringLiteral("All Events:0\nviable:1\nLymphocytes:2\nCD19:4\nMature B:5\n"
                                               "blast:3\nMono:6\nMona:7\n"));
    // allNames follows label index rather than tree position: indices 0 to 7 put blast (3) before
    // CD19 (4).
    EXPECT_EQ(root->allNames(), (QStringList{"All Events", "viable", "Lymphocytes", "blast", "CD19",
                                             "Mature B", "Mono", "Mona"}));
    // A polygon gate's description is its parent's name, and the root, having no parent, gets an
    // empty string.
    EXPECT_EQ(cd19->description(), QStringLiteral("Lymphocytes"));
    EXPECT_EQ(root->description(), QString());
}

TEST_F(GateTree, FindGateIsFuzzy)
{
    struct Case
    {
        const char* name;
        const char* found; // nullptr: none
        bool mapped;       // logs "mapping name -> found"
    };
    // Per these cases, a fuzzy hit needs an edit distance of at most 2 and a
    // distance-to-query-length ratio of at most 0.3, with a substitution counted as 2. For
    // example, "viablee" is 1 over 7 letters and maps, while "viabel" needs 2 over 6 = 0.33 and
    // fails. Exact, case-insensitive and blank-free matches log no mapping.
    const Case cases[] = {
        {"blast", "blast", false},
        {"BLAST", "blast", false},
        {"blasts", "blast", true},      // 1 / 6 = 0.17
        {"MatureB", "Mature B", false}, // a synonym: same name without blanks
        {"mature b", "Mature B", false},
        {"lymphocyte", "Lymphocytes", true},
        {"Lymphocytes!!", "Lymphocytes", true}, // 2 / 13
        {"Lymphocytes!!!", nullptr, false},     // distance 3 > 2
        {"viablee", "viable", true},
        {"viabel", nullptr, false}, // 2 / 6 = 0.33 > 0.3
        {"blust", nullptr, false},  // a substitution costs 2: 2 / 5
        {"CD9", nullptr, false},    // 1 / 3 = 0.33
        {"CD20", nullptr, false},
        {"lymph", nullptr, false},
        {"Monoa", "Mono", true}, // 1 to Mono and to Mona: the first in pre-order wins
        {"", nullptr, false},
    };
    // Each case gets its own LogCapture, so one lookup's mapping message cannot satisfy the next
    // case's check.
    for (const Case& c : cases) {
        gxtest::LogCapture log;
        // The lookup starts from the leaf Mature B yet can find Mono, so findGate searches the
        // whole tree from its root.
        const auto gate = matureB->findGate(QString::fromUtf8(c.name));
        if (!c.found) {
            // The streamed name is only evaluated when the check fails, that is when gate is
            // non-null.
            EXPECT_EQ(gate, nullptr) << c.name << " -> " << gate->name().toStdString();
            continue;
        }
        ASSERT_NE(gate, nullptr) << c.name;
        EXPECT_EQ(gate->name(), QString::fromUtf8(c.found)) << c.name;
        const QString mapping =
            QStringLiteral("mapping %1 -> %2").arg(QString::fromUtf8(c.name), gate->name());
        // mapped tells whether the fuzzy branch fired; a match found by any of the stricter rules
        // must not log a mapping.
        EXPECT_EQ(log.messages().contains(mapping), c.mapped) << c.name << "\n"
                                                              << log.messages().join('\n').toStdString();
    }
}

TEST(CyAbstractGate, FindGatePrefersTheExactName)
{
    // In pre-order: "CD 19" (a synonym of CD19 once blanks are removed), "cd19", "CD19".
    const auto top = makeGate("All Events", 0);
    const auto spaced = makeGate("CD 19", 1, top);
    const auto lower = makeGate("cd19", 2, top);
    const auto exact = makeGate("CD19", 3, top);
    EXPECT_EQ(top->findGate(QStringLiteral("CD19")), exact);
    EXPECT_EQ(top->findGate(QStringLiteral("cd19")), lower);
    // Without an exact name, the first equal ignoring case; without one, the first synonym.
    EXPECT_EQ(top->findGate(QStringLiteral("Cd19")), lower);
    // "C D 1 9" equals none of the names, even ignoring case. With blanks removed it matches all
    // three, and spaced comes first in pre-order.
    EXPECT_EQ(top->findGate(QStringLiteral("C D 1 9")), spaced);
}

TEST_F(GateTree, BlastIndex)
{
    bool found = false;
    // blastIndex looks up the gate named by the blastName setting and returns its label index. It
    // can be called from any gate in the tree; with the setting as loaded, it resolves to blast's
    // 3.
    EXPECT_EQ(mona->blastIndex(&found), 3);
    EXPECT_TRUE(found);
    // The found pointer is optional; the call without it gives the same index.
    EXPECT_EQ(mona->blastIndex(), 3);

    CyDataSettings& settings = CyConfig::data();
    const QString saved = settings.blastName;
    settings.blastName = QStringLiteral("Plasma cells");
    // With no gate matching the setting, the result is 255 and found is set to false.
    EXPECT_EQ(root->blastIndex(&found), 255);
    EXPECT_FALSE(found);
    // The setting is global, so it is put back for the tests that run later.
    settings.blastName = saved;
}

TEST_F(GateTree, CountsAndPercentages)
{
    struct Case
    {
        std::shared_ptr<CyPolygonGate> gate;
        int count;
        double percent;
        double percentTotal;
    };
    root->setEventCount(1000);
    viable->setEventCount(800);
    lymphocytes->setEventCount(200);
    cd19->setEventCount(0);
    matureB->setEventCount(5);
    // percent is the share of the parent's count, and percentTotal the share of the root's. For
    // example, Lymphocytes has 200 of viable's 800 = 25 and 200 of root's 1000 = 20. A percent of
    // -1 marks a share that cannot be computed: the root has no parent, and Mature B's parent CD19
    // holds 0 events. CD19 itself gets 0 of 200 = 0.
    const Case cases[] = {
        {root, 1000, -1, 100}, {viable, 800, 80, 80}, {lymphocytes, 200, 25, 20},
        {cd19, 0, 0, 0},       {matureB, 5, -1, 0.5}, {blast, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.gate->eventCount(), c.count) << c.gate->name().toStdString();
        EXPECT_DOUBLE_EQ(c.gate->percent(), c.percent) << c.gate->name().toStdString();
        EXPECT_DOUBLE_EQ(c.gate->percentTotal(), c.percentTotal) << c.gate->name().toStdString();
    }
    // Once the root count is zero, every percentTotal falls to -1, the root's own included.
    root->setEventCount(0);
    EXPECT_DOUBLE_EQ(viable->percentTotal(), -1);
    EXPECT_DOUBLE_EQ(root->percentTotal(), -1);
}

TEST_F(GateTree, AllNamesByLabelIndex)
{
    auto odd = makeGate("Odd", 255, root);
    auto wild = makeGate("Wild", 200, root);
    gxtest::LogCapture log;
    // Per these checks, the name of the index-255 gate lands at position 0, blast keeps slot 3,
    // and slot 8 stays empty. Index 200 is rejected with a log message instead of being placed.
    const QStringList all = root->allNames();
    ASSERT_EQ(all.size(), 10);
    EXPECT_EQ(all.at(0), QStringLiteral("Odd"));
    EXPECT_EQ(all.at(3), QStringLiteral("blast"));
    EXPECT_EQ(all.at(8), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("illegal gate index: 200")));
}

TEST_F(GateTree, VisibilityReachesDescendants)
{
    EXPECT_TRUE(cd19->isVisible());
    // A gate reads as invisible when its own flag or any ancestor's flag is off. Hiding
    // Lymphocytes therefore hides CD19 and Mature B, but not viable or the sibling branch under
    // it.
    lymphocytes->setVisible(false);
    EXPECT_FALSE(lymphocytes->isVisible());
    EXPECT_FALSE(cd19->isVisible());
    EXPECT_FALSE(matureB->isVisible());
    EXPECT_TRUE(viable->isVisible());
    EXPECT_TRUE(blast->isVisible());
}

TEST_F(GateTree, InheritedColours)
{
    viable->setColor(Qt::red);
    lymphocytes->setInheritColor(true);
    cd19->setInheritColor(true);
    // With inheritColor on, the colour is taken from up the chain: CD19 passes through
    // Lymphocytes, which also inherits, to viable's red.
    EXPECT_EQ(cd19->color(), QColor(Qt::red));
    // group() writes the inherited colour into the group first.
    EXPECT_EQ(cd19->group()->color(), QColor(Qt::red));
    // group() hands back the same object on each call, so its colour write updates the group
    // rather than replacing it.
    EXPECT_EQ(cd19->group(), cd19->group());

    root->setInheritColor(true);
    // The root has no parent to inherit from, so the check only asks that color() and the group
    // agree.
    EXPECT_EQ(root->color(), root->group()->color());

    // Setting a colour explicitly switches inheriting off.
    cd19->setColor(Qt::blue);
    EXPECT_FALSE(cd19->inheritColor());
    EXPECT_EQ(cd19->color(), QColor(Qt::blue));
}

TEST_F(GateTree, FindsPolygonGatesByDimensions)
{
    auto logic = std::make_shared<CyBooleanGate>(8, 200);
    logic->setName(QStringLiteral("logic"));
    root->addChild(logic);
    logic->setParent(root);
    viable->setDimNames(QStringLiteral("FS"), QStringLiteral("SS"));
    lymphocytes->setDimNames(QStringLiteral("CD45 LOG"), QStringLiteral("SS"));
    mono->setDimNames(QStringLiteral("FS"), QStringLiteral("SS"));

    struct Case
    {
        const char* x;
        const char* y;
        QStringList found;
    };
    // Per these cases, x and y must match in that order and case-sensitively. A parameter name
    // that starts with a gate's dimension name still matches. Matches come back in pre-order; the
    // boolean gate added above has no dimensions and matches nothing.
    const Case cases[] = {
        {"FS", "SS", {"viable", "Mono"}},
        {"FS-A", "SS-A", {"viable", "Mono"}}, // a parameter name starting with the dimension name
        {"CD45 LOG", "SS", {"Lymphocytes"}},
        {"SS", "FS", {}},
        {"fs", "ss", {}},
    };
    for (const Case& c : cases) {
        // Called on blast, which has no dimensions of its own, yet it finds gates anywhere in the
        // tree.
        const auto gates =
            blast->findGates(CyDimParam(QString::fromUtf8(c.x)), CyDimParam(QString::fromUtf8(c.y)));
        QStringList found;
        for (const auto& gate : gates)
            found << gate->name();
        EXPECT_EQ(found, c.found) << c.x << " " << c.y;
    }
}

TEST_F(GateTree, RefusesLinksThatCloseACycle)
{
    gxtest::LogCapture log;
    // Each of these four links would put a gate under itself or under one of its own descendants.
    // Each is refused and logged, and the existing links stay as they were.
    matureB->addChild(root);
    matureB->addChild(matureB);
    root->setParent(matureB);
    viable->setParent(viable);
    EXPECT_TRUE(matureB->children().empty());
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_EQ(viable->parent(), root);
    EXPECT_TRUE(log.contains(QStringLiteral("that would make a cycle")));
    // The refused links leave the tree with its original eight gates.
    EXPECT_EQ(root->allGates().size(), 8u);

    // Duplicates are not checked and show up twice.
    root->addChild(mona);
    EXPECT_EQ(root->allGates().size(), 9u);
}

TEST(CyAbstractGate, DefaultColoursByName)
{
    struct Case
    {
        const char* name;
        QColor color;
        int sizeOffset;
    };
    const QColor none; // an invalid colour stays invalid, with alpha 100
    // Per these cases, setName picks a default colour and size offset from the name, ignoring
    // case. Some entries match the start of a name ("pz cells", "Mature B cells"), while "blasts"
    // gets no default.
    const Case cases[] = {
        {"CD19+ B", QColor(0, 102, 204, 10), 0},
        {"cd19", QColor(0, 102, 204, 10), 0},
        {"CD19 Plasma", QColor(0, 102, 204, 10), 0},
        {"CD20", QColor(0, 102, 204, 200), 0},
        {"Mature B cells", QColor(0, 102, 204, 200), 0},
        {"MATURE b", QColor(0, 102, 204, 200), 0},
        {"PZ", QColor(85, 170, 127, 100), 0},
        {"pz cells", QColor(85, 170, 127, 100), 0},
        {"blast", QColor(255, 50, 0, 255), 2},
        {"Blast", QColor(255, 50, 0, 255), 2},
        {"Erythropoiesis", QColor(0, 170, 127, 100), 0},
        {"Erythropoiese", QColor(0, 170, 127, 100), 0},
        {"Plasma cells", QColor(50, 204, 50, 80), 0},
        {"Lymphocytes", none, 0},
        {"blasts", none, 0},
    };
    for (const Case& c : cases) {
        // A fresh gate per case, so no colour carries over from an earlier name.
        CyPolygonGate gate(1);
        gate.setName(QString::fromUtf8(c.name));
        EXPECT_EQ(gate.name(), QString::fromUtf8(c.name));
        const QColor color = gate.color();
        EXPECT_EQ(color.isValid(), c.color.isValid()) << c.name;
        if (c.color.isValid())
            EXPECT_EQ(color, c.color) << c.name;
        else
            EXPECT_EQ(color.alpha(), 100) << c.name;
        // Among these cases only the blast names set a size offset, 2.
        EXPECT_EQ(gate.group()->sizeOffset(), c.sizeOffset) << c.name;
    }

    // A colour that is already set stays.
    CyPolygonGate coloured(1);
    coloured.setColor(Qt::green);
    coloured.setName(QStringLiteral("CD19"));
    EXPECT_EQ(coloured.color(), QColor(Qt::green));
}

TEST(CyAbstractGate, FreshGateAndCopies)
{
    CyPolygonGate gate(9);
    EXPECT_EQ(gate.index(), 9);
    EXPECT_EQ(gate.group()->labelIndex(), 9);
    EXPECT_EQ(gate.eventCount(), 0);
    EXPECT_TRUE(gate.isEnabled());
    EXPECT_TRUE(gate.isVisible());
    EXPECT_FALSE(gate.inheritColor());
    EXPECT_EQ(gate.parent(), nullptr);
    EXPECT_TRUE(gate.children().empty());
    // A parentless gate has no percent and reports -1.
    EXPECT_DOUBLE_EQ(gate.percent(), -1);
    // Not held by a shared pointer: the gate is its own tree.
    EXPECT_EQ(gate.allGates().size(), 1u);
    EXPECT_EQ(gate.root().get(), &gate);

    gate.setParentName(QStringLiteral("p1"));
    gate.setIdentifier(QStringLiteral("g1"));
    EXPECT_EQ(gate.parentName(), QStringLiteral("p1"));
    EXPECT_EQ(gate.identifier(), QStringLiteral("g1"));

    // A copy shares the group with its original.
    CyPolygonGate copy = gate;
    copy.setName(QStringLiteral("shared"));
    // Renaming the copy renames the original, because the name is kept in the group they share.
    EXPECT_EQ(gate.name(), QStringLiteral("shared"));
    EXPECT_EQ(copy.group(), gate.group());
}
