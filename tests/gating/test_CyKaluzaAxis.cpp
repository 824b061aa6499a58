#include "gating/CyKaluzaAxis.h"

#include "data/logicle/Logicle.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cyt;

TEST(CyKaluzaAxis, PlacesValuesInTheWindow)
{
    struct Case
    {
        const char* what;
        CyKaluzaAxis::Kind kind;
        double low;
        double high;
        double decades;
        double value;
        double position;
    };
    const Case cases[] = {
        {"linear, middle", CyKaluzaAxis::Linear, -100, 900, 0, 400, 0.5},
        {"linear, below the window", CyKaluzaAxis::Linear, 0, 1000, 0, -250, -0.25},
        {"log, one decade of four", CyKaluzaAxis::Log, 10, 100000, 0, 100, 0.25},
        {"logicle, window low", CyKaluzaAxis::Logicle, -97251.828125, 35611501, 4.5, -97251.828125, 0},
        {"logicle, window high", CyKaluzaAxis::Logicle, -97251.828125, 35611501, 4.5, 35611501, 1},
    };
    for (const Case& c : cases) {
        const CyKaluzaAxis axis(c.kind, c.low, c.high, c.decades);
        ASSERT_TRUE(axis.isValid()) << c.what;
        EXPECT_NEAR(axis.toPlot(c.value), c.position, 1e-9) << c.what;
        EXPECT_NEAR(axis.fromPlot(axis.toPlot(c.value)), c.value, 1e-6 * std::abs(c.value) + 1e-9) << c.what;
    }
}

TEST(CyKaluzaAxis, LogicleIsParksWithTheWindowTopAndItsLowAsTheMostNegativeValue)
{
    // The plot window of FL7-A in a real analysis: the measurement's scale with its top moved.
    const double low = -97251.828125, high = 35611501, decades = 4.5;
    const CyKaluzaAxis axis(CyKaluzaAxis::Logicle, low, high, decades);
    ASSERT_TRUE(axis.isValid());
    const double width = (decades - std::log10(high / -low)) / 2;
    EXPECT_NEAR(axis.width(), width, 1e-12);
    const logicle::Logicle parks(high, width, decades, 0);
    const double from = parks.scale(low);
    for (const double value : {-5000.0, 0.0, 1000.0, 29168.72, 1e6}) {
        const double expected = (parks.scale(value) - from) / (1 - from);
        EXPECT_NEAR(axis.toPlot(value), expected, 1e-12) << value;
    }
    // Display space is not data space: the midpoint of the window is far below the mean value.
    EXPECT_LT(axis.fromPlot(0.5), (low + high) / 20);
    // Logarithmic near the top: the decade below it takes 1 / decades of the Parks scale.
    const double decade = 1 / (decades * (1 - from));
    EXPECT_NEAR(axis.toPlot(3e7) - axis.toPlot(3e6), decade, 0.02 * decade);
}

TEST(CyKaluzaAxis, WithoutAUsableWindowThereIsNoAxis)
{
    struct Case
    {
        const char* what;
        CyKaluzaAxis::Kind kind;
        double low;
        double high;
        double decades;
    };
    const Case cases[] = {
        {"empty window", CyKaluzaAxis::Linear, 5, 5, 0},
        {"reversed window", CyKaluzaAxis::Logicle, 100, -100, 4.5},
        {"log through zero", CyKaluzaAxis::Log, 0, 1000, 0},
        {"logicle without decades", CyKaluzaAxis::Logicle, -100, 1000, 0},
        {"logicle reaching lower than its top", CyKaluzaAxis::Logicle, -5000, 1000, 4.5},
        {"not a number", CyKaluzaAxis::Linear, std::nan(""), 1, 0},
    };
    EXPECT_FALSE(CyKaluzaAxis().isValid());
    for (const Case& c : cases)
        EXPECT_FALSE(CyKaluzaAxis(c.kind, c.low, c.high, c.decades).isValid()) << c.what;
}
