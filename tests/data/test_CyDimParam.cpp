/*
 * Tests the logicle scale wrapper CyLogicle and the dimension parameter CyDimParam that carries
 * one. For the scale it covers how the width value is derived from the three constructor numbers,
 * how values map and round-trip, what happens on an illegal parameter, and whether copies are
 * independent. For the parameter it covers reading from a file parameter, matching against names,
 * biexp clamping, copying and merging, single-value transforms, ticks and labels, and the text
 * form. Copies of a CyDimParam share one scale object while copies of a CyLogicle do not, which is
 * why both copy behaviours are checked.
 */
#include "data/CyDimParam.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using cyt::CyDimParam;
using cyt::CyLogicle;

namespace {

// Worked width for the first case: log10(262144 / 100) = 3.41854, and (4.5 − 3.41854) / 2 ≈
// 0.5407. With 10000 the ratio is 26.2144, giving (4.5 − 1.41854) / 2 ≈ 1.5407. With 1 the result
// (4.5 − 5.41854) / 2 is negative and is raised to 0. An explicit W of 0.1 with M = 4 gives 0.1 ×
// 4 = 0.4.
TEST(CyLogicle, EffectiveWidth)
{
    struct Case
    {
        double r, M, T, W, expected;
    };
    const Case cases[] = {
        {100, 4.5, 262144, 0, (4.5 - std::log10(262144.0 / 100)) / 2}, // about 0.5407
        {10000, 4.5, 262144, 0, (4.5 - std::log10(26.2144)) / 2},      // about 1.541
        {-10000, 4.5, 262144, 0, (4.5 - std::log10(26.2144)) / 2},     // r enters by magnitude
        {1, 4.5, 262144, 0, 0},                                        // negative width raised to 0
        {100, 4, 262144, 0.1, 0.4},                                    // an explicit W counts in decades of M
    };
    for (const Case& c : cases) {
        CyLogicle scale(c.r, c.M, c.T);
        // A W of 0 leaves the derived width in place, and every case must still build a logicle.
        scale.setW(c.W);
        EXPECT_NEAR(scale.w(), c.expected, 1e-12) << c.r << " " << c.W;
        EXPECT_TRUE(scale.createLogicle()) << c.r;
    }
    // A default-constructed scale matches the first case.
    EXPECT_NEAR(CyLogicle().w(), 0.5407, 1e-4);
}

TEST(CyLogicle, DefaultScaleSpansZeroToM)
{
    CyLogicle scale;
    // The top value maps to M (4.5), and zero maps to M times the transform's zero. The inverse
    // must round-trip within 1e-6.
    EXPECT_NEAR(scale.constApply(262144), 4.5, 1e-12);
    EXPECT_NEAR(scale.constApply(0), 4.5 * scale.transform()->zero(), 1e-12);
    EXPECT_NEAR(scale.constApplyInv(scale.constApply(1234.5)), 1234.5, 1e-6);
    EXPECT_EQ(scale.toString(), "w: 0.54073, r: 100, t: 262144, m: 4.5");
}

TEST(CyLogicle, IllegalTopOfScaleLogsAndLeavesNoTransform)
{
    gxtest::LogCapture log;
    // A zero top value must fail without crashing. No transform is kept, both parts of the message
    // are logged, and a later apply throws LogicleError.
    CyLogicle scale(100, 4.5, 0);
    EXPECT_FALSE(scale.updateLogicle());
    EXPECT_EQ(scale.transform(), nullptr);
    EXPECT_TRUE(log.contains("Could not initialize logicle: "));
    EXPECT_TRUE(log.contains("IllegalParameter: T is not positive"));
    EXPECT_THROW(scale.constApply(1.0), logicle::LogicleError);
}

TEST(CyLogicle, SettersRebuildAndCopiesAreIndependent)
{
    CyLogicle scale;
    const double before = scale.constApply(1000);
    // The copy is taken before setM and keeps the old mapping, so each CyLogicle owns its own
    // transform.
    CyLogicle copy = scale;
    scale.setM(4);
    EXPECT_NE(scale.constApply(1000), before);
    EXPECT_DOUBLE_EQ(copy.constApply(1000), before);
    // setInitR changes both the initial and the current value.
    scale.setInitR(-500);
    EXPECT_EQ(scale.initR(), -500);
    EXPECT_EQ(scale.r(), -500);
}

TEST(CyLogicle, ColumnInPlaceMatchesSingleValues)
{
    CyLogicle scale;
    // Only column 0 is transformed in place, and −300 covers a negative input. Column 1 must come
    // out untouched.
    cv::Mat matrix = (cv::Mat_<float>(4, 2) << -300, 1, 0, 2, 5000, 3, 262144, 4);
    const cv::Mat original = matrix.clone();
    scale.constApply(matrix, 0);
    for (int r = 0; r < 4; ++r) {
        EXPECT_NEAR(matrix.at<float>(r, 0), scale.constApply(original.at<float>(r, 0)), 1e-6);
        EXPECT_EQ(matrix.at<float>(r, 1), original.at<float>(r, 1));
    }
}

TEST(CyDimParam, FromFileParameter)
{
    // Blanks around names are trimmed. Display "LOG" selects logicle, not log. The preferred name
    // is the long name, and the full name puts the long name before the short one.
    FCSTools::NDatum datum;
    datum.name = " FL1-A ";
    datum.longName = "CD45 ";
    datum.range = 1024;
    datum.display = "LOG";
    const CyDimParam parameter(datum);
    EXPECT_EQ(parameter.name(), "FL1-A");
    EXPECT_EQ(parameter.longName(), "CD45");
    EXPECT_EQ(parameter.max(), 1024);
    EXPECT_TRUE(parameter.isLogicle());
    EXPECT_FALSE(parameter.isLog());
    EXPECT_EQ(parameter.preferredName(), "CD45");
    EXPECT_EQ(parameter.fullName(), "CD45 FL1-A");
    EXPECT_EQ(parameter.datasetIndex(), -1);
    EXPECT_EQ(parameter.maxData(), 4.5);
}

TEST(CyDimParam, EqualityWithNames)
{
    CyDimParam parameter(QStringLiteral("FSC-A"));
    parameter.setLongName(QStringLiteral("Forward"));
    parameter.setReferenceName(QStringLiteral("FS INT"));
    struct Case
    {
        const char* name;
        bool equal;
    };
    // The full name and the reference name match exactly and case-sensitively. Prefixes of the
    // name ("FSC") and of the long name ("Forw") also match. A prefix of the reference name ("FS
    // IN") does not, and the empty string never matches.
    const Case cases[] = {
        {"FSC-A", true},  {"FSC", true},    {"Forw", true},   {"FS INT", true},
        {"fsc-a", false}, {"SSC-A", false}, {"FS IN", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parameter == QString::fromLatin1(c.name), c.equal) << c.name;

    // Equal long names make two parameters equal even when their short names differ.
    CyDimParam sameLongName(QStringLiteral("X"));
    sameLongName.setLongName(QStringLiteral("Forward"));
    EXPECT_TRUE(parameter == sameLongName);
    EXPECT_FALSE(parameter != sameLongName);
    EXPECT_FALSE(parameter == CyDimParam(QStringLiteral("Y")));
}

TEST(CyDimParam, BiexpScaleIsClamped)
{
    struct Case
    {
        double requested, expected;
        bool warns;
    };
    // Magnitudes above 5000 are clamped to ±5000 with the sign kept, and exactly one warning is
    // logged. Values inside the range are kept silently, and both r and initR receive the result.
    const Case cases[] = {
        {200000, 5000, true}, {-200000, -5000, true}, {-800, -800, false}, {100000, 100000, false}};
    for (const Case& c : cases) {
        gxtest::LogCapture log;
        CyDimParam parameter(QStringLiteral("CD19"));
        parameter.setBiexpScale(c.requested);
        EXPECT_EQ(parameter.logicle()->r(), c.expected);
        EXPECT_EQ(parameter.logicle()->initR(), c.expected);
        EXPECT_EQ(log.contains("is not reasonable, so I changed it:"), c.warns) << c.requested;
        EXPECT_EQ(log.messages().size(), c.warns ? 1 : 0);
    }
}

TEST(CyDimParam, CopiesShareTheScaleAndMergeFillsGaps)
{
    CyDimParam file(QStringLiteral("PE-A"));
    file.setLongName(QStringLiteral("CD10"));
    file.setMax(262144);
    // The copy shares the scale, so setting the biexp scale on it changes the original's r as
    // well.
    CyDimParam copy = file;
    copy.setBiexpScale(-300);
    EXPECT_EQ(file.logicle()->r(), -300);

    CyDimParam fromTemplate;
    fromTemplate.setLogicle(true);
    // Merge keeps the file's name, long name and max, and takes the logicle flag from the
    // template.
    const CyDimParam merged = file.merge(fromTemplate);
    EXPECT_EQ(merged.name(), "PE-A");
    EXPECT_EQ(merged.longName(), "CD10");
    EXPECT_EQ(merged.max(), 262144);
    EXPECT_TRUE(merged.isLogicle());

    CyDimParam log = file;
    log.setReferenceName(QStringLiteral("PE"));
    // Turning log on appends " LOG" to the name, the long name and the reference name.
    log.setLog(true);
    EXPECT_EQ(log.name(), "PE-A LOG");
    EXPECT_EQ(log.longName(), "CD10 LOG");
    EXPECT_EQ(log.referenceName(), "PE LOG");
}

TEST(CyDimParam, SingleValueTransforms)
{
    CyDimParam linear(QStringLiteral("FSC-A"));
    linear.setMax(262144);
    // Linear single values use min - max, as the display code expects.
    EXPECT_DOUBLE_EQ(linear.transform(131072), -0.5);
    EXPECT_DOUBLE_EQ(linear.transformInv(-0.5), 131072);
    EXPECT_DOUBLE_EQ(linear.compensate(7), 7);

    CyDimParam logicle(QStringLiteral("PE-A"));
    logicle.setLogicle(true);
    // For a logicle parameter, transform and compensate both send the top value 262144 to 4.5.
    EXPECT_NEAR(logicle.transform(262144), 4.5, 1e-12);
    EXPECT_NEAR(logicle.compensate(262144), 4.5, 1e-12);
    EXPECT_NEAR(logicle.transformInv(logicle.transform(500)), 500, 1e-6);
}

TEST(CyDimParam, TicksAndLabels)
{
    CyDimParam linear(QStringLiteral("FSC-A"));
    linear.setMax(262144);
    // A step of 50000 over 0–262144 gives labels 0 to 250000. Ticks are divided by max, so the
    // last tick is 250000 / 262144.
    const QVector<QString> labels = linear.labels(50000, false);
    EXPECT_EQ(labels.front(), "0");
    EXPECT_EQ(labels.back(), "250000");
    const QVector<double> ticks = linear.ticks(50000, false);
    EXPECT_NEAR(ticks.back(), 250000.0 / 262144, 1e-12);

    CyDimParam logicle(QStringLiteral("PE-A"));
    logicle.setLogicle(true);
    logicle.setMax(262144);
    // A step of −1 with major ticks gives decade labels such as 0, 1000 and 100000, but not
    // in-between values like 200.
    const QVector<QString> major = logicle.labels(-1, true);
    EXPECT_TRUE(major.contains("0"));
    EXPECT_TRUE(major.contains("1000"));
    EXPECT_TRUE(major.contains("100000"));
    EXPECT_FALSE(major.contains("200"));
}

TEST(CyDimParam, ToString)
{
    CyDimParam parameter(QStringLiteral("PE-A"));
    parameter.setMax(262144);
    // The text form holds the name in brackets, the range, the mode and the scale values. A new
    // parameter carries biexp scale 100 and logicle scale 4.5.
    EXPECT_EQ(parameter.toString(),
              "[PE-A] (0, 262144) LINEAR  logicle scale: 4.5 biexp scale: 100 w: 0.54073");
}

} // namespace
