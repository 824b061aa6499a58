/*
 * Checks CyPolygonGate's two jobs. The first is converting template vertices into plot coordinates
 * through each bound parameter's scale. The second is labelling events by an odd-even
 * point-in-polygon test. unitGate makes both conversions exact, so the gate's decisions can be
 * compared with QPolygonF::containsPoint on random, edge and grid points for convex, concave,
 * self-intersecting and degenerate shapes. Further cases cover parent masks, disabled or unbound
 * gates, writing into label-matrix views, out-of-range parameters, failed conversions, and linear,
 * Logicle, biexponential and decade axes. The log-axis name test changes a global setting and
 * restores it.
 */
#include "gating/CyPolygonGate.h"

#include "config/CyConfig.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace cyt;

namespace {

// A Logicle parameter with M = 1 in column index: a template vertex v lands at v - 1 in plot units,
// and an event value e at e itself, so both sides of the polygon test are exact.
CyDimParam unitParam(const QString& name, int index)
{
    CyDimParam param(name);
    param.setIndex(index);
    param.setLogicle(true);
    param.logicle()->setInitM(1);
    return param;
}

// A gate on x = column 0 and y = column 1 whose plot polygon is screen.
std::shared_ptr<CyPolygonGate> unitGate(const QPolygonF& screen, uint8_t index = 3)
{
    auto gate = std::make_shared<CyPolygonGate>(index);
    gate->setName(QStringLiteral("P"));
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    gate->addDimParam({unitParam(QStringLiteral("X"), 0), unitParam(QStringLiteral("Y"), 1)});
    // Each screen vertex is moved up by one to undo the v - 1 of the Logicle mapping, so
    // polyForScreen returns screen exactly.
    QPolygonF poly;
    for (const QPointF& p : screen)
        poly << p + QPointF(1, 1);
    gate->setPoly(poly);
    return gate;
}

// Packs points into an N x 2 CV_32F matrix with x in column 0 and y in column 1, the columns
// unitGate's parameters read.
cv::Mat events(const std::vector<QPointF>& points)
{
    cv::Mat data(static_cast<int>(points.size()), 2, CV_32F);
    for (int i = 0; i < data.rows; ++i) {
        data.at<float>(i, 0) = static_cast<float>(points[static_cast<std::size_t>(i)].x());
        data.at<float>(i, 1) = static_cast<float>(points[static_cast<std::size_t>(i)].y());
    }
    return data;
}

// An all-255 parent mask means every event counts as inside the parent.
cv::Mat allIn(int rows)
{
    return cv::Mat(rows, 1, CV_8UC1, cv::Scalar(255));
}

// Copies the first column of an 8-bit matrix so it can be compared with a vector.
std::vector<uchar> values(const cv::Mat& column)
{
    std::vector<uchar> result;
    for (int i = 0; i < column.rows; ++i)
        result.push_back(column.at<uchar>(i, 0));
    return result;
}

// Compares the gate's decisions with QPolygonF::containsPoint for every point.
void expectSameAsQt(const QPolygonF& screen, const std::vector<QPointF>& points, const char* what)
{
    const auto gate = unitGate(screen);
    // Qt is asked about the plot polygon that the gate tests against, not about the template
    // vertices.
    const QPolygonF plot = gate->polyForScreen(false);
    const cv::Mat data = events(points);
    const cv::Mat column = gate->label(data, allIn(data.rows));
    ASSERT_EQ(column.rows, data.rows);
    int mismatches = 0;
    int inside = 0;
    for (int i = 0; i < data.rows; ++i) {
        const QPointF point(static_cast<double>(data.at<float>(i, 0)),
                            static_cast<double>(data.at<float>(i, 1)));
        // OddEvenFill is the rule the gate follows, so a pentagram's centre, for example, is
        // outside for both.
        const bool qt = plot.containsPoint(point, Qt::OddEvenFill);
        const uchar value = column.at<uchar>(i, 0);
        // A label is either 0 or the index 3 that unitGate gives; any other value fails on its
        // own.
        EXPECT_TRUE(value == 0 || value == 3);
        inside += qt ? 1 : 0;
        // Only the first five mismatches per polygon are reported so the output stays readable;
        // the total is checked after the loop.
        if ((value != 0) != qt && ++mismatches <= 5)
            ADD_FAILURE() << what << ": point (" << point.x() << ", " << point.y() << ") qt " << qt;
    }
    EXPECT_EQ(mismatches, 0) << what;
    // Each set must exercise both answers.
    EXPECT_GT(inside, 0) << what;
    EXPECT_LT(inside, data.rows) << what;
}

// Vertices, points along every edge, and their float neighbours in all directions.
std::vector<QPointF> edgePoints(const QPolygonF& screen)
{
    std::vector<QPointF> points;
    for (qsizetype i = 0; i < screen.size(); ++i) {
        const QPointF a = screen.at(i);
        // The modulo pairs the last vertex with the first, which closes the polygon.
        const QPointF b = screen.at((i + 1) % screen.size());
        // k runs from 0 to 8, giving nine samples per edge with both ends included, so every
        // vertex is sampled twice.
        for (int k = 0; k <= 8; ++k) {
            const QPointF p = a + (b - a) * (k / 8.0);
            const float x = static_cast<float>(p.x());
            const float y = static_cast<float>(p.y());
            for (const float dx : {-1.0f, 0.0f, 1.0f}) {
                for (const float dy : {-1.0f, 0.0f, 1.0f}) {
                    // nextafter towards -10 or 10 moves one float down or up, because every
                    // coordinate lies between 0 and 1. With the unmoved value this gives nine
                    // points around each sample, 81 per edge, or 324 for a square.
                    const float nx = dx == 0 ? x : std::nextafter(x, dx * 10.0f);
                    const float ny = dy == 0 ? y : std::nextafter(y, dy * 10.0f);
                    points.emplace_back(nx, ny);
                }
            }
        }
    }
    return points;
}

std::vector<QPointF> randomPoints(int count, unsigned seed)
{
    // A fixed seed gives the same points on every run.
    std::mt19937 random(seed);
    // Coordinates from -0.1 to 1.1 put some points outside every polygon, since all the vertices
    // lie within 0 to 1.
    std::uniform_real_distribution<float> coordinate(-0.1f, 1.1f);
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(coordinate(random), coordinate(random));
    return points;
}

struct PolygonCase
{
    const char* name;
    QPolygonF screen;
};

// Vertices on a 1/64 grid, so that they and the points along their edges are exact floats.
std::vector<PolygonCase> polygonCases()
{
    // The closed square repeats its first vertex. The bow tie and pentagram cross themselves. The
    // repeated-vertex case has a zero-length edge and a spike. The odd-even test must treat each
    // of these as Qt does.
    return {
        {"axis-aligned square", QPolygonF({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}})},
        {"closed square", QPolygonF({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}, {0.25, 0.25}})},
        {"triangle", QPolygonF({{0.125, 0.125}, {0.875, 0.25}, {0.5, 0.9375}})},
        {"concave L", QPolygonF({{0.125, 0.125},
                                 {0.875, 0.125},
                                 {0.875, 0.375},
                                 {0.375, 0.375},
                                 {0.375, 0.875},
                                 {0.125, 0.875}})},
        {"bow tie", QPolygonF({{0.125, 0.125}, {0.875, 0.875}, {0.875, 0.125}, {0.125, 0.875}})},
        {"pentagram",
         QPolygonF(
             {{0.5, 0.96875}, {0.21875, 0.09375}, {0.96875, 0.625}, {0.03125, 0.625}, {0.78125, 0.09375}})},
        {"diamond", QPolygonF({{0.5, 0.0625}, {0.9375, 0.5}, {0.5, 0.9375}, {0.0625, 0.5}})},
        {"repeated vertex and spike",
         QPolygonF({{0.25, 0.25}, {0.25, 0.25}, {0.75, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {0.25, 0.75}})},
        {"nearly horizontal edge", QPolygonF({{0.1, 0.3}, {0.9, 0.3 + 1e-15}, {0.9, 0.8}, {0.1, 0.8}})},
        // Qt treats an edge whose ends differ by less than its fuzzy tolerance as horizontal.
        {"almost horizontal bottom",
         QPolygonF({{0.25, 0.5}, {0.75, 0.5 + 1e-13}, {0.75, 0.875}, {0.25, 0.875}})},
    };
}

} // namespace

TEST(CyPolygonGate, OddEvenDecisionsEqualQtOnRandomPoints)
{
    // Each polygon gets its own seed, 7, 8, 9 and so on, and 20000 points.
    unsigned seed = 7;
    for (const PolygonCase& c : polygonCases())
        expectSameAsQt(c.screen, randomPoints(20000, seed++), c.name);
}

TEST(CyPolygonGate, OddEvenDecisionsEqualQtOnEdgesAndVertices)
{
    // Points on every edge and vertex, and one float off them, are where rounding decides the
    // answer.
    for (const PolygonCase& c : polygonCases())
        expectSameAsQt(c.screen, edgePoints(c.screen), c.name);
}

TEST(CyPolygonGate, OddEvenDecisionsEqualQtOnAGrid)
{
    std::vector<QPointF> grid;
    // A 65 x 65 grid of multiples of 1/64 lands exactly on the vertices and edges of the
    // grid-aligned cases.
    for (int i = 0; i <= 64; ++i)
        for (int j = 0; j <= 64; ++j)
            grid.emplace_back(i / 64.0, j / 64.0);
    for (const PolygonCase& c : polygonCases())
        expectSameAsQt(c.screen, grid, c.name);
}

TEST(CyPolygonGate, BoundaryOfASquare)
{
    // Qt's rule: the left and bottom (low y) edges are inside, the right and top edges outside.
    const auto gate = unitGate(QPolygonF({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}));
    // In order, the expected answers are: left edge in, right edge out, bottom edge in, top edge
    // out, bottom-left corner in, centre in, left of the square out, and NaN in either coordinate
    // out.
    const cv::Mat data = events({{0.25, 0.5},
                                 {0.75, 0.5},
                                 {0.5, 0.25},
                                 {0.5, 0.75},
                                 {0.25, 0.25},
                                 {0.5, 0.5},
                                 {0.1, 0.5},
                                 {std::nan(""), 0.5},
                                 {0.5, std::nan("")}});
    EXPECT_EQ(values(gate->label(data, allIn(data.rows))), (std::vector<uchar>{3, 0, 3, 0, 3, 3, 0, 0, 0}));
}

TEST(CyPolygonGate, LabelRules)
{
    const QPolygonF square({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
    // Rows 0 and 1 are inside the square; rows 2 and 3 are outside it.
    const cv::Mat data = events({{0.5, 0.5}, {0.5, 0.5}, {0.9, 0.9}, {0.9, 0.9}});
    // Any nonzero byte marks parent membership, 7 as well as 255; the float mask marks the same
    // rows with 1.
    const cv::Mat mask = (cv::Mat_<uchar>(4, 1) << 255, 0, 7, 0);
    const cv::Mat floatMask = (cv::Mat_<float>(4, 1) << 1, 0, 1, 0);

    struct Case
    {
        const char* what;
        uint8_t index;
        bool disable;
        bool bind;
        cv::Mat parentMask;
        std::vector<uchar> expected;
        int count;
        const char* log;
    };
    // Each case gives the column and count that both labelInto and label must produce. Row 1 is
    // inside the polygon but outside the parent, and row 2 is in the parent but outside the
    // polygon. Index 0 writes 1, since 0 reads as outside. Disabled or unbound gates label every
    // parent event. A mask whose row count differs from the data labels every event without
    // testing the polygon.
    const Case cases[] = {
        {"root takes all", 0, false, false, cv::Mat(), {255, 255, 255, 255}, 4, nullptr},
        {"inside the parent", 3, false, true, mask, {3, 0, 0, 0}, 1, nullptr},
        {"label index 0 writes 1", 0, false, true, mask, {1, 0, 0, 0}, 1, nullptr},
        {"disabled passes the parent",
         3,
         true,
         true,
         mask,
         {3, 0, 3, 0},
         2,
         "ignoring \"P\" because it was disabled..."},
        {"unbound passes the parent", 3, false, false, mask, {3, 0, 3, 0}, 2, nullptr},
        {"mask of other length passes all", 3, false, true, allIn(3), {3, 3, 3, 3}, 4, nullptr},
        {"float mask", 3, false, true, floatMask, {3, 0, 0, 0}, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Unbound cases replace the gate with one that has neither parameters nor a polygon.
        auto gate = unitGate(square, c.index);
        if (!c.bind) {
            gate = std::make_shared<CyPolygonGate>(c.index);
            gate->setName(QStringLiteral("P"));
        }
        if (c.disable)
            gate->disable();
        gxtest::LogCapture log;
        cv::Mat column;
        // labelInto fills column and returns how many events it labelled.
        EXPECT_EQ(gate->labelInto(data, c.parentMask, column), c.count) << c.what;
        EXPECT_EQ(values(column), c.expected) << c.what;
        EXPECT_EQ(values(gate->label(data, c.parentMask)), c.expected) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.log))) << c.what;
        }
    }
}

TEST(CyPolygonGate, WritesIntoAViewOfTheLabelMatrix)
{
    const auto gate = unitGate(QPolygonF({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}));
    const cv::Mat data = events({{0.5, 0.5}, {0.5, 0.5}, {0.9, 0.9}});
    // Column 1 serves as the parent mask, with rows 0 and 2 inside, and column 3 as the output.
    cv::Mat labels = cv::Mat::zeros(3, 4, CV_8UC1);
    labels.col(1).setTo(255);
    labels.at<uchar>(1, 1) = 0;
    const uchar* before = labels.data;

    cv::Mat column = labels.col(3);
    EXPECT_EQ(gate->labelInto(data, labels.col(1), column), 1);
    // Writing into a column view keeps the matrix's buffer, so the labels appear in column 3
    // itself.
    EXPECT_EQ(labels.data, before);
    EXPECT_EQ(values(labels.col(3)), (std::vector<uchar>{3, 0, 0}));

    // The parent's column may be the very column written.
    cv::Mat same = labels.col(1);
    EXPECT_EQ(gate->labelInto(data, same, same), 1);
    // Row 0 is in the polygon and the parent, row 1 was outside the parent, and row 2 is outside
    // the polygon.
    EXPECT_EQ(values(labels.col(1)), (std::vector<uchar>{3, 0, 0}));

    cv::Mat wrong = cv::Mat::zeros(2, 1, CV_8UC1);
    // An output whose row count differs from the data's is refused with -1.
    EXPECT_EQ(gate->labelInto(data, labels.col(1), wrong), -1);
}

TEST(CyPolygonGate, ParameterOutsideTheDataIsNotLabelled)
{
    auto gate = std::make_shared<CyPolygonGate>(2);
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    gate->addDimParam({unitParam(QStringLiteral("X"), 0), unitParam(QStringLiteral("Y"), 5)});
    gxtest::LogCapture log;
    // Y reads column 5 of two-column data, so no column is produced.
    EXPECT_TRUE(gate->label(cv::Mat::zeros(3, 2, CV_32F), allIn(3)).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("refers to a parameter outside the data")));
}

TEST(CyPolygonGate, EventsAreDividedByTheParametersM)
{
    // Default scales (M = 4.5): event values in display units, a Logicle vertex v at (v - 1) / 4.5.
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    CyDimParam x(QStringLiteral("X")), y(QStringLiteral("Y"));
    x.setLogicle(true);
    y.setLogicle(true);
    y.setIndex(1);
    gate->addDimParam({x, y});
    // Vertex 1.9 maps to (1.9 - 1) / 4.5 = 0.2 and 3.25 maps to 0.5, so the square spans 0.2 to
    // 0.5 in plot units.
    gate->setPoly(QPolygonF({{1.9, 1.9}, {3.25, 1.9}, {3.25, 3.25}, {1.9, 3.25}}));
    const QPolygonF plot = gate->polyForScreen(false);
    EXPECT_DOUBLE_EQ(plot.at(0).x(), 0.9 / 4.5);
    EXPECT_DOUBLE_EQ(plot.at(2).y(), 2.25 / 4.5);

    // Each event value is divided by 4.5. (0.8, 0.8) gives about 0.18 and is outside; (2, 2) gives
    // about 0.44 and is inside; (0.5, 1) gives about (0.11, 0.22) and is outside.
    const cv::Mat data = events({{0.8, 0.8}, {2.0, 2.0}, {0.5, 1.0}});
    EXPECT_EQ(values(gate->label(data, allIn(3))), (std::vector<uchar>{0, 1, 0}));
}

TEST(CyPolygonGate, CoordinateConversion)
{
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setName(QStringLiteral("G"));
    gate->setDimNames(QStringLiteral("Lin"), QStringLiteral("Log"));
    CyDimParam linear(QStringLiteral("Lin"));
    linear.setMax(1024);
    CyDimParam logicle(QStringLiteral("Log"));
    logicle.setLogicle(true);
    gate->addDimParam({linear, logicle});
    // X is linear over a maximum of 1024, so 512 maps to 0.5 and 256 to 0.25. Y is Logicle with M
    // = 4.5, so 1 maps to 0 and 5.5 to (5.5 - 1) / 4.5 = 1.
    gate->setPoly(QPolygonF({{512, 1}, {256, 5.5}}));

    const QPolygonF plot = gate->polyForScreen(false);
    EXPECT_DOUBLE_EQ(plot.at(0).x(), 0.5);
    EXPECT_DOUBLE_EQ(plot.at(0).y(), 0.0);
    EXPECT_DOUBLE_EQ(plot.at(1).x(), 0.25);
    EXPECT_DOUBLE_EQ(plot.at(1).y(), 1.0);

    // Flipping mirrors y as 1 - y, so 0 becomes 1 and 1 becomes 0.
    const QPolygonF flipped = gate->polyForScreen(true);
    EXPECT_DOUBLE_EQ(flipped.at(0).y(), 1.0);
    EXPECT_DOUBLE_EQ(flipped.at(1).y(), 0.0);
    // Neither parameter was given an index, so both plot dimensions read column 0.
    EXPECT_EQ(gate->plotDims(), QPoint(0, 0));
}

TEST(CyPolygonGate, UnboundGateKeepsTemplateCoordinates)
{
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setName(QStringLiteral("Lonely"));
    gate->setPoly(QPolygonF({{3, 4}}));
    gxtest::LogCapture log;
    // Without parameters the vertices come back unchanged, and a message is logged.
    EXPECT_EQ(gate->polyForScreen(false), QPolygonF({{3, 4}}));
    EXPECT_TRUE(log.contains(QStringLiteral("Gate \"Lonely\" has no dimparam!")));
}

TEST(CyPolygonGate, BiexponentialAxes)
{
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    CyDimParam x(QStringLiteral("X")), y(QStringLiteral("Y"));
    x.setLogicle(true);
    y.setLogicle(true);
    gate->addDimParam({x, y});
    // Scaled axes read vertices as channels out of 4096 rather than as display units.
    gate->setXScaled(true);
    gate->setYScaled(true);
    EXPECT_TRUE(gate->isXScaled());
    // With the axis' scale value equal to the parameter's r the two scales agree: channel / 4096.
    gate->setXScaleVal(100);
    // Another scale value moves interior channels but not the top of the axis.
    gate->setYScaleVal(1000);
    gate->setPoly(QPolygonF({{1024, 4096}, {2048, 2048}, {3072, 0}}));
    const QPolygonF plot = gate->polyForScreen(false);
    EXPECT_NEAR(plot.at(0).x(), 0.25, 1e-9);
    EXPECT_NEAR(plot.at(1).x(), 0.5, 1e-9);
    EXPECT_NEAR(plot.at(2).x(), 0.75, 1e-9);
    EXPECT_NEAR(plot.at(0).y(), 1.0, 1e-9);
    // The middle y moves more than 0.001 away from 0.5 because the y scale value differs from the
    // parameter's.
    EXPECT_GT(std::abs(plot.at(1).y() - 0.5), 1e-3);

    // The expected y is rebuilt step by step. An axis Logicle with r set to 1000 turns channel
    // 2048, which is display 2.25, back into a raw value. The parameter's own Logicle then maps
    // that raw value, and the result is divided by M = 4.5.
    CyLogicle axis(100, 4.5, 262144);
    axis.setInitR(1000);
    const double raw = axis.constApplyInv(4.5 * 2048 / 4096);
    EXPECT_NEAR(plot.at(1).y(), y.logicle()->constApply(raw) / 4.5, 1e-12);
}

TEST(CyPolygonGate, DecadeAxes)
{
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setName(QStringLiteral("D"));
    gate->setDimNames(QStringLiteral("Lin"), QStringLiteral("Log"));
    CyDimParam linear(QStringLiteral("Lin"));
    linear.setMax(100000);
    CyDimParam logicle(QStringLiteral("Log"));
    logicle.setLogicle(true);
    gate->addDimParam({linear, logicle});
    gate->setXDecades(true);
    gate->setYDecades(true);
    EXPECT_TRUE(gate->isXDecades());
    EXPECT_TRUE(gate->isYDecades());
    // A coordinate of 3 is 10^3: linear over the maximum, Logicle through the parameter's scale,
    // not the decade minus one that a display coordinate would mean.
    gate->setPoly(QPolygonF({{3, 3}, {4, 2.99}}));
    const QPolygonF plot = gate->polyForScreen(false);
    ASSERT_EQ(plot.size(), 2);
    // Linear decades: 10^3 / 100000 = 0.01 and 10^4 / 100000 = 0.1.
    EXPECT_NEAR(plot.at(0).x(), 0.01, 1e-12);
    EXPECT_NEAR(plot.at(1).x(), 0.1, 1e-12);
    const double m = logicle.logicle()->m();
    EXPECT_NEAR(plot.at(0).y(), logicle.logicle()->constApply(1000) / m, 1e-12);
    EXPECT_NEAR(plot.at(1).y(), logicle.logicle()->constApply(std::pow(10.0, 2.99)) / m, 1e-12);
    // Reading 3 as a display coordinate would give (3 - 1) / M; the decade reading differs from
    // that by more than 0.001.
    EXPECT_GT(std::abs(plot.at(0).y() - 2.0 / m), 1e-3);

    // Decades beyond a double give no polygon and say why, never an infinite vertex.
    gate->setPoly(QPolygonF({{3, 400}, {4, 2}}));
    gxtest::LogCapture log;
    EXPECT_TRUE(gate->polyForScreen(false).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("could not convert its vertices")));
}

TEST(CyPolygonGate, DimensionNamesOnLogAxes)
{
    // logKaluza is a global setting; it is saved here and restored after the loop so other tests
    // see it unchanged.
    CyDataSettings& settings = CyConfig::data();
    const bool saved = settings.logKaluza;

    struct Case
    {
        bool logKaluza;
        bool scaleFirst;
        CyPolygonGate::AxisScale xScale;
        CyPolygonGate::AxisScale yScale;
        const char* x;
        const char* y;
    };
    // With logKaluza on, a Log scale appends LOG to that axis name whether the scale is set before
    // or after the names. KaluzaThird and Linear add nothing, and with logKaluza off no suffix is
    // added.
    const Case cases[] = {
        {true, true, CyPolygonGate::Log, CyPolygonGate::Linear, "FL1 LOG", "SS"},
        {true, false, CyPolygonGate::Log, CyPolygonGate::Log, "FL1 LOG", "SS LOG"},
        {true, true, CyPolygonGate::KaluzaThird, CyPolygonGate::Linear, "FL1", "SS"},
        {false, true, CyPolygonGate::Log, CyPolygonGate::Log, "FL1", "SS"},
        {false, false, CyPolygonGate::Log, CyPolygonGate::Log, "FL1", "SS"},
    };
    for (const Case& c : cases) {
        settings.logKaluza = c.logKaluza;
        CyPolygonGate gate(1);
        if (c.scaleFirst) {
            gate.setXScale(c.xScale);
            gate.setYScale(c.yScale);
            gate.setDimNames(QStringLiteral("FL1"), QStringLiteral("SS"));
        } else {
            gate.setDimNames(QStringLiteral("FL1"), QStringLiteral("SS"));
            gate.setXScale(c.xScale);
            gate.setYScale(c.yScale);
        }
        // Setting the same scale again adds no second suffix.
        gate.setXScale(c.xScale);
        gate.setYScale(c.yScale);
        EXPECT_EQ(gate.xDim(), QString::fromUtf8(c.x));
        EXPECT_EQ(gate.yDim(), QString::fromUtf8(c.y));
        EXPECT_EQ(gate.xScale(), c.xScale);
        EXPECT_EQ(gate.yScale(), c.yScale);
    }
    settings.logKaluza = saved;
}

TEST(CyPolygonGate, BindsParametersByNameDownTheTree)
{
    auto root = std::make_shared<CyPolygonGate>(0);
    auto child = std::make_shared<CyPolygonGate>(1);
    root->addChild(child);
    child->setParent(root);
    root->setDimNames(QStringLiteral("FS"), QStringLiteral("SS"));
    child->setDimNames(QStringLiteral("CD45"), QStringLiteral("SS"));

    CyDimParam fs(QStringLiteral("FS")), ss(QStringLiteral("SS")), cd45(QStringLiteral("CD45")),
        other(QStringLiteral("cd45"));
    fs.setIndex(0);
    ss.setIndex(1);
    cd45.setIndex(2);
    other.setIndex(3);
    other.setReferenceName(QStringLiteral("CD45"));
    // Only the root receives parameters, and root and child each bind theirs by name from this
    // list. The child's x takes CD45 at index 2 over the earlier parameter that only refers to
    // CD45.
    root->addDimParam({other, fs, ss, cd45});
    EXPECT_EQ(root->plotDims(), QPoint(0, 1));
    EXPECT_EQ(child->plotDims(), QPoint(2, 1));
    EXPECT_EQ(child->xParam().name(), QStringLiteral("CD45"));
}

TEST(CyPolygonGate, PolygonAccessors)
{
    CyPolygonGate gate(4);
    // addPoint appends vertices in the order given.
    gate.addPoint({1, 2});
    gate.addPoint({3, 4});
    EXPECT_EQ(gate.poly(), QPolygonF({{1, 2}, {3, 4}}));
    EXPECT_FALSE(gate.isDisabled());
    gate.disable();
    EXPECT_TRUE(gate.isDisabled());
    EXPECT_EQ(gate.index(), 4);
    // With nothing bound, the x parameter is empty.
    EXPECT_TRUE(gate.xParam().isEmpty());
}

TEST(CyPolygonGate, ConversionFailureLabelsNothing)
{
    // T = 0 leaves the Logicle scale without a transform, so the vertices cannot be converted.
    auto gate = std::make_shared<CyPolygonGate>(1);
    gate->setName(QStringLiteral("Broken"));
    gate->setDimNames(QStringLiteral("X"), QStringLiteral("Y"));
    gate->setXScaled(true);
    gxtest::LogCapture log;
    CyDimParam x(QStringLiteral("X")), y(QStringLiteral("Y"));
    x.setLogicle(true);
    x.logicle()->setT(0);
    y.setIndex(1);
    gate->addDimParam({x, y});
    gate->setPoly(QPolygonF({{0, 0}, {4096, 0}, {4096, 4096}}));
    // Conversion fails, so the result is an empty polygon and a logged message rather than
    // vertices.
    EXPECT_TRUE(gate->polyForScreen(false).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("could not convert its vertices")));
    // Without a converted polygon no event is labelled, so both rows read 0.
    EXPECT_EQ(values(gate->label(cv::Mat::zeros(2, 2, CV_32F), allIn(2))), (std::vector<uchar>{0, 0}));
}

TEST(CyPolygonGate, AcceptsDoubleData)
{
    const auto gate = unitGate(QPolygonF({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}));
    cv::Mat data;
    // Double-precision data gives the same decisions as float data, and the bottom-left corner
    // again counts as inside.
    events({{0.5, 0.5}, {0.9, 0.5}, {0.25, 0.25}}).convertTo(data, CV_64F);
    EXPECT_EQ(values(gate->label(data, allIn(3))), (std::vector<uchar>{3, 0, 3}));

    // Two-channel float data is not labelled; the result is an empty matrix.
    cv::Mat twoChannels(3, 1, CV_32FC2, cv::Scalar(0.5, 0.5));
    gxtest::LogCapture log;
    EXPECT_TRUE(gate->label(twoChannels, allIn(3)).empty());
}
