/*
 * Checks how an experiment name and a tube name become a readable label. Each lower-case d becomes
 * the day text and tube becomes the tube text; Day and Tube are used when those texts are empty.
 */
#include "services/CyStrings.h"

#include <gtest/gtest.h>

TEST(CyStrings, ConvertExperimentNamesDaysAndTubes)
{
    const struct
    {
        const char* experiment;
        const char* tube;
        const char* dayText;
        const char* tubeText;
        const char* expected;
    } cases[] = {
        {"d15", "tube1", "", "", "Day 15 Tube 1"},
        {"d0", "tube2", "Tag ", "Röhrchen ", "Tag 0 Röhrchen 2"},
        {"d33", "Tube 3", "", "", "Day 33 Tube 3"},
        // Every lower-case d counts, also inside a name.
        {"dd", "tube", "D", "T", "DD T"},
    };
    // A mismatch prints the inputs so the failing row is visible.
    for (const auto& c : cases) {
        EXPECT_EQ(cyt::CyStrings::convertExperiment(QString::fromUtf8(c.experiment),
                                                    QString::fromUtf8(c.tube), QString::fromUtf8(c.dayText),
                                                    QString::fromUtf8(c.tubeText)),
                  QString::fromUtf8(c.expected))
            << c.experiment << " " << c.tube;
    }
}
