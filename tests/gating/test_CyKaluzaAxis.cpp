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

TEST(CyKaluzaAxis, LogicleTakesTheMeasurementsWidthOverTheWindowsRule)
{
    // FL7-A's plot window again, with the width its measurement's scale gives.
    const double low = -97251.828125, high = 35611501, decades = 4.5, width = 0.93;
    const CyKaluzaAxis axis(CyKaluzaAxis::Logicle, low, high, decades, width);
    ASSERT_TRUE(axis.isValid());
    EXPECT_EQ(axis.width(), width);
    const logicle::Logicle parks(high, width, decades, 0);
    const double from = parks.scale(low);
    // The window still spans the plot; inside it the curve is the given width's.
    EXPECT_NEAR(axis.toPlot(low), 0, 1e-12);
    EXPECT_NEAR(axis.toPlot(high), 1, 1e-12);
    for (const double value : {-5000.0, 0.0, 1000.0, 29168.72, 1e6}) {
        const double expected = (parks.scale(value) - from) / (1 - from);
        EXPECT_NEAR(axis.toPlot(value), expected, 1e-12) << value;
        EXPECT_NEAR(axis.fromPlot(expected), value, 1e-6 * std::abs(value) + 1e-6) << value;
    }
    // A narrower linear region than the window's rule gives (0.968 decades) reaches the window's
    // negative end over more decades of the curve: zero sits higher on the plot.
    const CyKaluzaAxis byWindow(CyKaluzaAxis::Logicle, low, high, decades);
    EXPECT_GT(byWindow.width(), width + 0.03);
    EXPECT_GT(axis.toPlot(0), byWindow.toPlot(0) + 0.01);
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
        double width;
    };
    const Case cases[] = {
        {"empty window", CyKaluzaAxis::Linear, 5, 5, 0, -1},
        {"reversed window", CyKaluzaAxis::Logicle, 100, -100, 4.5, -1},
        {"log through zero", CyKaluzaAxis::Log, 0, 1000, 0, -1},
        {"logicle without decades", CyKaluzaAxis::Logicle, -100, 1000, 0, -1},
        {"logicle reaching lower than its top", CyKaluzaAxis::Logicle, -5000, 1000, 4.5, -1},
        {"not a number", CyKaluzaAxis::Linear, std::nan(""), 1, 0, -1},
        {"logicle wider than half its decades", CyKaluzaAxis::Logicle, -100, 1000, 4.5, 2.25},
        {"logicle width not a number", CyKaluzaAxis::Logicle, -100, 1000, 4.5, std::nan("")},
    };
    EXPECT_FALSE(CyKaluzaAxis().isValid());
    for (const Case& c : cases)
        EXPECT_FALSE(CyKaluzaAxis(c.kind, c.low, c.high, c.decades, c.width).isValid()) << c.what;
}
