/*
 * Checks the name matcher that ties channel names together through two parallel lists of synonyms.
 * Names are compared after normalising (lower case, blanks removed), and each from/to pair links
 * the two normalised spellings in both directions. Lookups give a canonical spelling, a list of
 * synonyms, a yes/no match, or the position of a name in a channel list. The shared default table
 * is built once from the data settings, so later changes to those settings do not reach it.
 */
#include "config/CyConfig.h"
#include "services/CyStringLookup.h"
#include "support/TestSupport.h"

using cyt::CyStringLookup;

namespace {

// The pairs the built-in settings file ships with.
CyStringLookup shippedLookup()
{
    return CyStringLookup({"FSC-A", "SSC-A", "SYTO 41", "FSC-W", "viable", "blasts", "SYTO41"},
                          {"FS INT", "SS INT", "SY41", "FS TOF", "intact", "blast", "SY41"});
}

} // namespace

TEST(CyStringLookup, CanonicalNameIsTheSmallestNormalisedSynonym)
{
    // The two sides normalise to cd45 and cd45-pe. cd45 sorts first, so every spelling of either
    // resolves to it.
    const CyStringLookup lookup({"CD 45"}, {"cd45-pe"});

    const struct
    {
        const char* name;
        const char* canonical;
    } cases[] = {
        {"cd45", "cd45"},
        {"CD45-PE", "cd45"},
        {"CD 45", "cd45"},
        {"cd 45-pe", "cd45"},
        // No synonyms: just normalised.
        {"Side Scatter", "sidescatter"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup.synonym(c.name), QString::fromLatin1(c.canonical)) << c.name;
}

TEST(CyStringLookup, SynonymsRunBothWays)
{
    const CyStringLookup lookup = shippedLookup();
    // Synonyms come back in normalised form, whichever side of the pair the name came from.
    EXPECT_EQ(lookup.synonyms("FSC-A"), QStringList{"fsint"});
    EXPECT_EQ(lookup.synonyms("fs int"), QStringList{"fsc-a"});
    EXPECT_TRUE(lookup.synonyms("CD3").isEmpty());
    // Two spellings map onto SY41; both come back.
    QStringList sy41 = lookup.synonyms("SY41");
    // Sorted so the order of the two matches does not matter. SYTO 41 and SYTO41 both normalise to
    // syto41, and the duplicate is kept.
    sy41.sort();
    EXPECT_EQ(sy41, (QStringList{"syto41", "syto41"}));
}

TEST(CyStringLookup, IsSynonym)
{
    const CyStringLookup lookup = shippedLookup();
    // Names that are equal after normalising match without any table entry, and case is ignored on
    // both sides.
    const struct
    {
        const char* a;
        const char* b;
        bool expected;
    } cases[] = {
        {"CD3", "CD3", true},      {"CD 3", "cd3", true},      {"FSC-A", "FS INT", true},
        {"FS INT", "fsc-a", true}, {"viable", "Intact", true}, {"blasts", "blast", true},
        {"FSC-A", "SSC-A", false}, {"viable", "blast", false}, {"CD3", "CD4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup.isSynonym(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(CyStringLookup, IndexOfFindsNamesDirectlyOrThroughSynonyms)
{
    const CyStringLookup lookup = shippedLookup();
    // CD 45 and cd45 both normalise to cd45, so the cases below show which of the two indexOf
    // picks.
    const QStringList channels{"FS INT", "SS INT", "CD 45", "cd45", "SY41"};
    const struct
    {
        const char* name;
        int expected;
        const char* why;
    } cases[] = {
        {"CD45", 3, "an entry equal to the normalised name wins over an earlier spelling"},
        {"cd 45", 3, "the name is normalised first"},
        {"FSC-A", 0, "found through its synonym"},
        {"fs int", 0, "normalised entries match"},
        {"SYTO 41", 4, "found through its synonym"},
        {"CD19", -1, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup.indexOf(channels, c.name), c.expected) << c.name << ": " << c.why;

    // Without an exactly equal entry, the normalised match is still found.
    EXPECT_EQ(lookup.indexOf({"cd 45"}, "CD45"), 0);
}

TEST(CyStringLookup, StandardizeKeepsOrderAndCase)
{
    const CyStringLookup lookup = shippedLookup();
    const QStringList names{"FSC-A", "CD 3", "intact"};
    // Names are only normalised, not replaced by synonyms: fsc-a stays fsc-a although it has one.
    // Passing true upper-cases the result.
    EXPECT_EQ(lookup.standardize(names, false), (QStringList{"fsc-a", "cd3", "intact"}));
    EXPECT_EQ(lookup.standardize(names, true), (QStringList{"FSC-A", "CD3", "INTACT"}));
}

TEST(CyStringLookup, MismatchedListsLeaveTheTableEmpty)
{
    gxtest::LogCapture log;
    // Two from-names are given against one to-name.
    const CyStringLookup lookup({"FSC-A", "SSC-A"}, {"FS INT"});
    EXPECT_TRUE(log.contains("size of FROM does not match TO - aborting"));
    EXPECT_TRUE(lookup.synonyms("FSC-A").isEmpty());
    EXPECT_FALSE(lookup.isSynonym("FSC-A", "FS INT"));
}

TEST(CyStringLookup, DefaultTableIsBuiltOnce)
{
    const CyStringLookup& first = CyStringLookup::def();
    const QString before = first.synonym("FSC-A");

    // The settings are changed after the first def() and restored at the end. The second call must
    // return the same object with the old mapping.
    cyt::CyDataSettings& data = cyt::CyConfig::data();
    const cyt::CyDataSettings saved = data;
    data.matchNamesFrom = QStringList{"FSC-A"};
    data.matchNamesTo = QStringList{"AAA"};

    EXPECT_EQ(&CyStringLookup::def(), &first);
    EXPECT_EQ(CyStringLookup::def().synonym("FSC-A"), before);
    data = saved;
}
