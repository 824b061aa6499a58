/*
 * Tests CyEventGroupManager, which keeps an ordered list of shared event groups and a label column
 * with one uchar label index per event. setLabels gives each group the rows carrying its index.
 * Counts, MRD, percentages, filtering and event-to-group lookup all read from those labels. Groups
 * are found by exact name, by label index, or fuzzily through labelIndex(). Profiles are JSON
 * files of groups in a folder per profile kind, and only a successful load replaces the groups,
 * through setEventGroupsSoft.
 */
#include "config/CyConfig.h"
#include "gating/CyEventGroupManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

using namespace cyt;

namespace {

std::shared_ptr<CyEventGroup> makeGroup(const QString& name, uint8_t index)
{
    auto group = std::make_shared<CyEventGroup>();
    group->setName(name);
    // The label index is set explicitly, because a new group starts at 0.
    group->setLabelIndex(index);
    return group;
}

cv::Mat labelsOf(std::initializer_list<uint8_t> values)
{
    return cv::Mat(std::vector<uint8_t>(values), true);
}

// A manager with the groups all (0), intact (1), blast (2) and CD19 (3).
CyEventGroupManager populations()
{
    CyEventGroupManager manager;
    manager.setEventGroups(
        {makeGroup("all", 0), makeGroup("intact", 1), makeGroup("blast", 2), makeGroup("CD19", 3)});
    return manager;
}

std::vector<int> eventsOf(const std::shared_ptr<CyEventGroup>& group)
{
    const cv::Mat events = group->events();
    return events.empty() ? std::vector<int>() : std::vector<int>(events.begin<int>(), events.end<int>());
}

// Records which list reached setEventGroupsSoft.
class SoftManager : public CyEventGroupManager
{
public:
    // "Soft" is the profile kind, which also names the folder the profile tests read and write.
    SoftManager() : CyEventGroupManager("Soft") {}
    void setEventGroupsSoft(std::vector<std::shared_ptr<CyEventGroup>> groups) override
    {
        // The counter lets tests tell whether a load went as far as replacing the groups.
        softCalls++;
        CyEventGroupManager::setEventGroupsSoft(std::move(groups));
    }
    int softCalls = 0;
};

} // namespace

TEST(CyEventGroupManager, StartsWithOneDefaultGroup)
{
    CyEventGroupManager manager("Kind");
    EXPECT_EQ(manager.profileKind(), "Kind");
    // A new manager holds one unnamed, unassigned group, so it is not empty. mrd is -1 while there
    // are no labels.
    ASSERT_EQ(manager.eventGroups().size(), 1u);
    EXPECT_TRUE(manager.eventGroups().front()->isEmpty());
    EXPECT_TRUE(manager.eventGroups().front()->name().isEmpty());
    EXPECT_FALSE(manager.isEmpty());
    EXPECT_TRUE(manager.labels().empty());
    EXPECT_EQ(manager.mrd(), -1);

    manager.setEventGroups({});
    EXPECT_TRUE(manager.isEmpty());
}

TEST(CyEventGroupManager, SetLabelsAssignsEveryGroupItsEvents)
{
    CyEventGroupManager manager = populations();
    // intact (1) gets rows 1, 4 and 5, and blast (2) gets rows 0 and 3. all (0) is assigned but
    // gets no rows, since no row is labelled 0. The 255 row belongs to no group.
    manager.setLabels(labelsOf({2, 1, 255, 2, 1, 1}));

    const auto groups = manager.eventGroups();
    EXPECT_EQ(eventsOf(groups[0]), std::vector<int>());
    EXPECT_FALSE(groups[0]->isEmpty());
    EXPECT_EQ(eventsOf(groups[1]), std::vector<int>({1, 4, 5}));
    EXPECT_EQ(eventsOf(groups[2]), std::vector<int>({0, 3}));
    EXPECT_EQ(groups[2]->events().type(), CV_32SC1);
    EXPECT_EQ(groups[2]->events().cols, 1);
    // Five of the six rows are counted; the row labelled 255 is in no group.
    EXPECT_EQ(manager.eventCount(), 5);
    EXPECT_EQ(manager.labels().rows, 6);

    EXPECT_EQ(manager.eventIndexToGroup(0), groups[2]);
    // Row 2 carries 255, which maps to no group.
    EXPECT_EQ(manager.eventIndexToGroup(2), nullptr);
}

TEST(CyEventGroupManager, EventIndexOutsideTheLabelsWarns)
{
    CyEventGroupManager manager = populations();
    manager.setLabels(labelsOf({1, 2}));
    // -1 and indices at or past the two labelled rows log a warning and give null.
    for (int index : {-1, 2, 100}) {
        gxtest::LogCapture log;
        EXPECT_EQ(manager.eventIndexToGroup(index), nullptr);
        EXPECT_TRUE(log.contains(QString("illegal event index: %1").arg(index)))
            << log.messages().join('\n').toStdString();
    }
}

TEST(CyEventGroupManager, GroupLookupByNameAndIndex)
{
    CyEventGroupManager manager = populations();
    // Lookup by name is case-sensitive, which is why "Blast" below yields a fresh group.
    EXPECT_EQ(manager.group("blast"), manager.eventGroups()[2]);
    EXPECT_EQ(manager.group(3), manager.eventGroups()[3]);
    EXPECT_EQ(manager.getEventGroupByIndex(1), manager.eventGroups()[1]);
    EXPECT_EQ(manager.getEventGroupByIndex(9), nullptr);

    // Unknown names and indices give fresh groups that are not added.
    const auto fresh = manager.group("Blast");
    EXPECT_EQ(fresh->name(), "Blast");
    EXPECT_EQ(fresh->displayName(), "Blast");
    const auto freshIndex = manager.group(42);
    EXPECT_EQ(freshIndex->labelIndex(), 42);
    EXPECT_EQ(manager.eventGroups().size(), 4u);

    EXPECT_TRUE(manager.contains("cd19"));
    EXPECT_FALSE(manager.contains("CD19"));
    EXPECT_FALSE(manager.contains("cd20"));
}

TEST(CyEventGroupManager, LabelIndexIsAFuzzyLookup)
{
    const CyEventGroupManager manager = populations();
    struct Case
    {
        const char* name;
        int index;
        bool found;
    };
    // Per these cases, labelIndex ignores case and blanks, then accepts an edit distance of up to
    // 3 but not 4. A miss gives 255 and clears found. found starts opposite to the expected value,
    // so each case proves it was written.
    const Case cases[] = {
        {"blast", 2, true},         {"BLAST", 2, true}, {"blasts", 2, true}, // distance 1
        {"intactxyz", 1, true},                                              // distance 3
        {"intactwxyz", 255, false},                                          // distance 4
        {"CD19", 3, true},          {"cd 19", 3, true}, {"monocytes", 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = !c.found;
        EXPECT_EQ(manager.labelIndex(c.name, &found), c.index);
        EXPECT_EQ(found, c.found);
    }

    CyEventGroupManager empty;
    empty.setEventGroups({});
    bool found = true;
    // With no groups at all, the lookup misses too.
    EXPECT_EQ(empty.labelIndex("blast", &found), 255);
    EXPECT_FALSE(found);
}

TEST(CyEventGroupManager, SynonymsReachBeyondTheEditDistance)
{
    // The name lookup treats names alike once blanks are removed, whatever their distance.
    CyEventGroupManager manager;
    manager.setEventGroups({makeGroup("c   d   4   5", 7), makeGroup("cd8", 8)});
    bool found = false;
    // "c   d   4   5" without blanks is "cd45", which equals "CD45" once case is ignored.
    EXPECT_EQ(manager.labelIndex("CD45", &found), 7);
    EXPECT_TRUE(found);
    // An exact match wins over a synonym hit.
    manager.setEventGroups({makeGroup("cd8", 8), makeGroup("c d 8", 7)});
    EXPECT_EQ(manager.labelIndex("cd8", &found), 8);
}

TEST(CyEventGroupManager, CountsAndPercentages)
{
    CyEventGroupManager manager = populations();
    manager.setLabels(labelsOf({2, 1, 1, 255}));
    EXPECT_EQ(manager.numEvents("blast"), 1);
    EXPECT_EQ(manager.numEvents("intact"), 2);
    EXPECT_EQ(manager.numEvents("monocytes"), 0);
    // MRD is the rows of the group named by the blastName setting over all rows: 1 of 4 = 0.25,
    // with the 255 row counted.
    EXPECT_DOUBLE_EQ(manager.mrd(), 0.25);

    const auto blast = manager.group("blast");
    // percent is relative to the labelled events, 1 of 3 = 33.33%, not 1 of 4.
    EXPECT_NEAR(manager.percent(blast.get()), 100.0 / 3, 1e-12);
    EXPECT_EQ(manager.percentStr(blast.get()), "33.33%");
    EXPECT_EQ(manager.percent(nullptr), -1);
    EXPECT_EQ(manager.percentStr(nullptr), "--");

    const CyEventGroupManager unlabelled = populations();
    // Without labels, percent is -1 even for a known group, shown as "--".
    EXPECT_EQ(unlabelled.percent(blast.get()), -1);
    EXPECT_EQ(unlabelled.percentStr(blast.get()), "--");
}

TEST(CyEventGroupManager, MrdUsesTheBlastNameSetting)
{
    const QString previous = CyConfig::data().blastName;
    CyConfig::data().blastName = "CD19";
    CyEventGroupManager manager = populations();
    manager.setLabels(labelsOf({3, 3, 3, 1}));
    // With the setting naming CD19, the MRD is 3 of 4 rows = 0.75.
    EXPECT_DOUBLE_EQ(manager.mrd(), 0.75);
    CyConfig::data().blastName = previous;
}

TEST(CyEventGroupManager, FilterTakesTheRowsOfOnePopulation)
{
    CyEventGroupManager manager = populations();
    manager.setLabels(labelsOf({2, 1, 2, 255}));
    const cv::Mat data = (cv::Mat_<float>(4, 2) << 0, 1, 10, 11, 20, 21, 30, 31);

    // Rows 0 and 2 carry label 2, so blasts holds data rows 0 and 2 in that order.
    const cv::Mat blasts = manager.filter(data, "blast");
    ASSERT_EQ(blasts.rows, 2);
    EXPECT_FLOAT_EQ(blasts.at<float>(0, 1), 1);
    EXPECT_FLOAT_EQ(blasts.at<float>(1, 0), 20);
    EXPECT_TRUE(manager.filter(data, "CD19").empty());
    // An unknown name does not yield the unlabelled events.
    EXPECT_TRUE(manager.filter(data, "monocytes").empty());

    gxtest::LogCapture log;
    // Three data rows against four labels are refused with a log message instead of being matched
    // row by row.
    EXPECT_TRUE(manager.filter(data.rowRange(0, 3), "blast").empty());
    EXPECT_TRUE(log.contains("cannot filter"));
}

TEST(CyEventGroupManager, SyncedWithData)
{
    CyEventGroupManager manager = populations();
    const cv::Mat four(4, 2, CV_32F, cv::Scalar(0));
    const cv::Mat three(3, 2, CV_32F, cv::Scalar(0));
    // Per these checks, the true form needs labels with a matching row count. The false form also
    // passes while there are no labels, but fails once the labels and the data differ in rows.
    EXPECT_TRUE(manager.isSynced(four, false));
    EXPECT_FALSE(manager.isSynced(four, true));

    manager.setLabels(labelsOf({1, 2, 3, 2}));
    EXPECT_TRUE(manager.isSynced(four, true));
    EXPECT_TRUE(manager.isSynced(four, false));
    EXPECT_FALSE(manager.isSynced(three, false));
    EXPECT_FALSE(manager.isSynced(three, true));
}

TEST(CyEventGroupManager, ClearForgetsLabelsAndEventsButKeepsTheGroups)
{
    CyEventGroupManager manager = populations();
    manager.setLabels(labelsOf({1, 2}));
    // clear drops the labels and every group's events but keeps the group list.
    manager.clear();
    EXPECT_TRUE(manager.labels().empty());
    EXPECT_EQ(manager.eventGroups().size(), 4u);
    EXPECT_EQ(manager.eventCount(), 0);
    EXPECT_TRUE(manager.group("blast")->isEmpty());
}

TEST(CyEventGroupManager, GroupsAreShared)
{
    CyEventGroupManager manager = populations();
    // group() returns the manager's own shared object. Changes through it show in the manager, and
    // setLabels updates it in place.
    const auto blast = manager.group("blast");
    blast->setColor(Qt::red);
    manager.setLabels(labelsOf({2, 2}));
    EXPECT_EQ(blast->eventCount(), 2);
    EXPECT_EQ(manager.group(2)->color(), QColor(Qt::red));
}

TEST(CyEventGroupManager, Equality)
{
    EXPECT_TRUE(populations() == populations());
    CyEventGroupManager other = populations();
    other.setEventGroups({makeGroup("all", 0)});
    EXPECT_FALSE(other == populations());
    other.setEventGroups(
        {makeGroup("all", 0), makeGroup("intact", 1), makeGroup("blast", 2), makeGroup("CD19", 4)});
    // Equality compares the groups, so moving CD19 to index 4 makes the managers differ.
    EXPECT_TRUE(other != populations());
}

TEST(CyEventGroupManager, DefaultProfileNameIsASetting)
{
    const QString previous = CyConfig::app().defaultEventGroupProfileName;
    CyEventGroupManager manager;
    EXPECT_EQ(manager.defaultProfileName(), previous);
    manager.setDefaultProfileName("mine");
    // The default profile name is stored in the global app settings, which is why the test
    // restores it.
    EXPECT_EQ(CyConfig::app().defaultEventGroupProfileName, "mine");
    EXPECT_EQ(manager.defaultProfileName(), "mine");
    CyConfig::app().defaultEventGroupProfileName = previous;
}

TEST(CyEventGroupManager, SavesAndLoadsProfiles)
{
    gxtest::TempEnv env;
    CyEventGroupManager manager = populations();
    manager.group("blast")->setColor(QColor(255, 50, 0));
    manager.group("blast")->setSizeOffset(2);

    // Profiles are written to profiles/<kind>/<name>.json under the temporary data folder.
    const QString path = env.path() + "/profiles/Test/ALL.json";
    CyEventGroupManager writer("Test");
    writer.setEventGroups(manager.eventGroups());
    ASSERT_TRUE(writer.save("ALL"));
    ASSERT_TRUE(QFileInfo::exists(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // The file holds only the groups array, one entry per group.
    EXPECT_EQ(json.keys(), QStringList({"groups"}));
    EXPECT_EQ(json.value("groups").toArray().size(), 4);

    SoftManager reader;
    reader.setProfilePath(env.path() + "/profiles/Test");
    // profiles() lists the profile files in the folder by base name.
    EXPECT_EQ(reader.profiles(), QStringList({"ALL"}));
    ASSERT_TRUE(reader.load("ALL"));
    // A good load goes through setEventGroupsSoft exactly once.
    EXPECT_EQ(reader.softCalls, 1);
    EXPECT_TRUE(reader.isLoaded("ALL"));
    ASSERT_EQ(reader.eventGroups().size(), 4u);
    const auto blast = reader.eventGroups()[2];
    EXPECT_EQ(blast->name(), "blast");
    EXPECT_EQ(blast->color(), QColor(255, 50, 0));
    EXPECT_EQ(blast->sizeOffset(), 2);
    EXPECT_TRUE(blast->visible());
    // Label indices belong to the manager that adopts the groups, not to the file.
    EXPECT_EQ(blast->labelIndex(), 0);
}

TEST(CyEventGroupManager, FailedLoadsLeaveTheGroupsUntouched)
{
    gxtest::TempEnv env;
    SoftManager manager;
    manager.setEventGroups({makeGroup("blast", 2)});

    // A missing file fails before anything is replaced.
    EXPECT_FALSE(manager.load("missing"));

    QDir().mkpath(manager.profilePath());
    // An object without groups, an empty groups array and unparsable text all fail, and none
    // reaches setEventGroupsSoft.
    for (const auto& [name, content] : {std::pair<QString, QByteArray>{"empty", "{}"},
                                        {"noGroups", R"({"groups": []})"},
                                        {"broken", "{ nope"}}) {
        QFile file(manager.profilePath() + "/" + name + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        EXPECT_FALSE(manager.load(name)) << name.toStdString();
    }
    EXPECT_EQ(manager.softCalls, 0);
    ASSERT_EQ(manager.eventGroups().size(), 1u);
    EXPECT_EQ(manager.eventGroups()[0]->name(), "blast");
    // After only failed loads, no profile name is recorded.
    EXPECT_TRUE(manager.profileName().isEmpty());
}

TEST(CyEventGroupManager, FreshUserDataFolderHasNoDefaultProfile)
{
    gxtest::TempEnv env;
    SoftManager manager;
    gxtest::LogCapture log;
    // A fresh data folder has no default profile, so loadDefault logs, fails, and keeps the single
    // default group.
    EXPECT_FALSE(manager.loadDefault());
    EXPECT_TRUE(log.contains("could not load profile"));
    EXPECT_EQ(manager.softCalls, 0);
    EXPECT_EQ(manager.eventGroups().size(), 1u);

    // Once a default profile is stored, it is the one that loads.
    CyEventGroupManager writer("Soft");
    writer.setEventGroups({makeGroup("blast", 2)});
    // Saving under defaultProfileName in the same kind's folder gives loadDefault a file to find.
    ASSERT_TRUE(writer.save(writer.defaultProfileName()));
    EXPECT_TRUE(manager.loadDefault());
    EXPECT_EQ(manager.softCalls, 1);
    EXPECT_EQ(manager.eventGroups()[0]->name(), "blast");
}
