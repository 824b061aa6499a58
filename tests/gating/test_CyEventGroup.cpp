/*
 * Tests CyEventGroup, a named population holding display settings and the row indices of its
 * member events. setEvents and clearEvents switch between assigned and empty, and filter copies
 * the member rows out of a data matrix. toJson and fromJson round-trip the display settings, but
 * not the events or the label index. Equality looks at the names and the label index only.
 */
#include "gating/CyEventGroup.h"
#include "support/TestSupport.h"

#include <QJsonDocument>

using namespace cyt;

namespace {

// Builds an n x 1 int column of event row indices, the layout the manager tests show for assigned
// events.
cv::Mat rows(std::initializer_list<int> indices)
{
    return cv::Mat(std::vector<int>(indices), true);
}

} // namespace

TEST(CyEventGroup, StartsEmptyWithDefaults)
{
    CyEventGroup group;
    EXPECT_TRUE(group.isEmpty());
    EXPECT_TRUE(group.name().isEmpty());
    EXPECT_TRUE(group.displayName().isEmpty());
    EXPECT_FALSE(group.color().isValid());
    EXPECT_EQ(group.eventCount(), 0);
    EXPECT_EQ(group.labelIndex(), 0);
    EXPECT_EQ(group.sizeOffset(), 0);
    EXPECT_TRUE(group.visible());
}

TEST(CyEventGroup, StaysEmptyUntilEventsAreSet)
{
    CyEventGroup group;
    group.setVisible(false);
    group.setColor(Qt::red);
    group.setSizeOffset(2);
    // Display settings alone do not make a group non-empty; only setEvents does.
    EXPECT_TRUE(group.isEmpty());

    // Assigning no events still counts as assigned.
    group.setEvents(cv::Mat());
    EXPECT_FALSE(group.isEmpty());
    group.setEvents(rows({1, 4}));
    EXPECT_EQ(group.eventCount(), 2);

    group.clearEvents();
    // clearEvents brings back the unassigned state, not just an empty list.
    EXPECT_TRUE(group.isEmpty());
    EXPECT_EQ(group.eventCount(), 0);
}

TEST(CyEventGroup, SetNameFillsAnEmptyDisplayName)
{
    struct Case
    {
        const char* displayBefore;
        const char* name;
        const char* displayAfter;
    };
    const Case cases[] = {
        {"", "blast", "blast"},
        {"Blasts", "blast", "Blasts"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CyEventGroup group;
        group.setDisplayName(c.displayBefore);
        // setName fills the display name only while it is empty, so an empty name leaves both
        // names empty.
        group.setName(c.name);
        EXPECT_EQ(group.name(), c.name);
        EXPECT_EQ(group.displayName(), c.displayAfter);
    }

    // Renaming keeps the display name once it is set.
    CyEventGroup group;
    group.setName("CD19");
    group.setName("CD20");
    EXPECT_EQ(group.displayName(), "CD19");
}

TEST(CyEventGroup, FilterTakesTheMemberRowsInOrder)
{
    cv::Mat data = (cv::Mat_<double>(4, 2) << 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5);
    CyEventGroup group;
    // With no events assigned, filter returns zero rows.
    EXPECT_EQ(group.filter(data).rows, 0);

    group.setEvents(rows({3, 1}));
    const cv::Mat filtered = group.filter(data);
    // The result is float although the input is double. Rows follow the order of the indices, 3
    // then 1.
    ASSERT_EQ(filtered.type(), CV_32FC1);
    ASSERT_EQ(filtered.rows, 2);
    ASSERT_EQ(filtered.cols, 2);
    EXPECT_FLOAT_EQ(filtered.at<float>(0, 0), 3);
    EXPECT_FLOAT_EQ(filtered.at<float>(0, 1), 3.5);
    EXPECT_FLOAT_EQ(filtered.at<float>(1, 0), 1);

    gxtest::LogCapture log;
    // Index 4 lies past the last of 4 rows, so filter logs and returns an empty matrix instead of
    // reading out of range.
    group.setEvents(rows({1, 4}));
    EXPECT_TRUE(group.filter(data).empty());
    EXPECT_TRUE(log.contains("but the data has only"));
}

TEST(CyEventGroup, JsonRoundTrip)
{
    CyEventGroup group;
    group.setName("blast");
    group.setDisplayName("Blasts");
    group.setColor(QColor(255, 50, 0, 200));
    group.setSizeOffset(2);
    group.setVisible(false);
    group.setLabelIndex(5);

    const QJsonObject json = group.toJson();
    // The colour is written in Qt's #AARRGGBB form, alpha first, so 200 becomes c8.
    EXPECT_EQ(json,
              QJsonDocument::fromJson(R"({"displayName": "Blasts", "name": "blast", "color": "#c8ff3200",
                                                "sizeOffset": 2, "visible": false})")
                  .object());

    CyEventGroup copy;
    copy.fromJson(json);
    EXPECT_EQ(copy.name(), "blast");
    EXPECT_EQ(copy.displayName(), "Blasts");
    EXPECT_EQ(copy.color(), QColor(255, 50, 0, 200));
    EXPECT_EQ(copy.sizeOffset(), 2);
    EXPECT_FALSE(copy.visible());
    // The label index is not part of the file.
    EXPECT_EQ(copy.labelIndex(), 0);
    // fromJson assigns no events, so the copy stays empty.
    EXPECT_TRUE(copy.isEmpty());
}

TEST(CyEventGroup, JsonDefaultsForMissingKeys)
{
    CyEventGroup group;
    // Missing keys fall back: displayName takes the name and sizeOffset becomes 0. visible becomes
    // false, unlike the true a new group starts with.
    group.fromJson(QJsonObject{{"name", "intact"}, {"color", "#00ff00"}});
    EXPECT_EQ(group.name(), "intact");
    EXPECT_EQ(group.displayName(), "intact");
    EXPECT_EQ(group.color(), QColor(0, 255, 0));
    EXPECT_EQ(group.sizeOffset(), 0);
    EXPECT_FALSE(group.visible());

    // An invalid colour is written so that it reads back invalid.
    CyEventGroup plain;
    EXPECT_EQ(plain.toJson().value("color").toString(), "");
    CyEventGroup read;
    read.fromJson(plain.toJson());
    EXPECT_FALSE(read.color().isValid());
}

TEST(CyEventGroup, TextDump)
{
    CyEventGroup group;
    group.setName("blast");
    group.setColor(QColor(255, 50, 0));
    group.setSizeOffset(2);
    // The colour uses the same #AARRGGBB form as the JSON, here with full alpha.
    EXPECT_EQ(group.toString(), "---------------------------------------------"
                                "\ndisplay name:\tblast"
                                "\nname:\t\tblast"
                                "\ncolor:\t\t#ffff3200"
                                "\nsize offset:\t2"
                                "\nvisible:\t\ttrue");
}

TEST(CyEventGroup, EqualityByNamesAndLabelIndex)
{
    CyEventGroup a;
    a.setName("blast");
    a.setLabelIndex(3);
    CyEventGroup b = a;
    b.setColor(Qt::blue);
    b.setEvents(rows({1}));
    // Colour and events do not affect ==, but label index and display name do.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    b.setLabelIndex(4);
    EXPECT_TRUE(a != b);
    b = a;
    b.setDisplayName("other");
    EXPECT_FALSE(a == b);
}
