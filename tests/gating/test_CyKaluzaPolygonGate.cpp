#include "gating/CyKaluzaEllipseGate.h"
#include "gating/CyKaluzaPolygonGate.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cyt;

namespace {

// Parameters as a sample provides them: file names, and the template's names as reference names.
std::vector<CyDimParam> sampleParams()
{
    CyDimParam linear(QStringLiteral("FS-A"));
    linear.setReferenceName(QStringLiteral("FS INT"));
    linear.setMax(1024);
    linear.setIndex(0);
    CyDimParam log(QStringLiteral("FL1-A"));
    log.setReferenceName(QStringLiteral("FL1 INT LOG"));
    log.setLogicle(true);
    log.setIndex(1);
    return {linear, log};
}

} // namespace

TEST(CyKaluzaPolygonGate, ConvertsTemplateUnitsByVersion)
{
    struct Case
    {
        const char* what;
        uint32_t version;
        bool bind;
        QPointF vertex;
        QPointF expected;
        const char* critical;
    };
    const Case cases[] = {
        {"old version: 1024 channels", 199, true, {512, 256}, {0.5, 0.25}, nullptr},
        {"old version needs no parameter", 199, false, {1024, 0}, {1, 0}, nullptr},
        {"linear axis by range, log axis by Logicle", 200, true, {256, 262144}, {0.25, 1.0}, nullptr},
        {"newer version", 0xFFFFFFFF, true, {1024, 262144}, {1.0, 1.0}, nullptr},
        {"unbound keeps the value", 200, false, {256, 7}, {256, 7}, "Gate \"K\" has no dimparam!"},
    };
    for (const Case& c : cases) {
        auto gate = std::make_shared<CyKaluzaPolygonGate>(1, c.version);
        gate->setName(QStringLiteral("K"));
        gate->setXScale(CyPolygonGate::Linear);
        gate->setYScale(CyPolygonGate::Log);
        gate->setDimNames(QStringLiteral("FS INT"), QStringLiteral("FL1 INT"));
        EXPECT_EQ(gate->yDim(), QStringLiteral("FL1 INT LOG"));
        if (c.bind)
            gate->addDimParam(sampleParams());
        gate->addPoint(c.vertex);
        gxtest::LogCapture log;
        const QPolygonF plot = gate->polyForScreen(false);
        ASSERT_EQ(plot.size(), 1) << c.what;
        EXPECT_NEAR(plot.at(0).x(), c.expected.x(), 1e-12) << c.what;
        EXPECT_NEAR(plot.at(0).y(), c.expected.y(), 1e-12) << c.what;
        if (c.critical)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.critical))) << c.what;
        else
            EXPECT_TRUE(log.messages().isEmpty()) << c.what;
        EXPECT_EQ(gate->kaluzaVersion(), c.version);
    }
}

TEST(CyKaluzaPolygonGate, LogAxisUsesTheSameFunctionAsTheEvents)
{
    auto gate = std::make_shared<CyKaluzaPolygonGate>(2, 200);
    gate->setYScale(CyPolygonGate::Log);
    gate->setDimNames(QStringLiteral("FS INT"), QStringLiteral("FL1 INT"));
    const auto params = sampleParams();
    gate->addDimParam(params);
    // Channels 256 .. 768 of 1024 on the linear axis, raw values 100 .. 10000 on the log axis.
    gate->setPoly(QPolygonF({{256, 100}, {768, 100}, {768, 10000}, {256, 10000}}));

    // Events in display units: a linear column spans [0, 4.5] over its range, a log one constApply.
    const auto logicle = params[1].logicle();
    const float raws[] = {50, 1000, 20000, 1000};
    const float channels[] = {512, 512, 512, 900};
    cv::Mat data(4, 2, CV_32F);
    for (int i = 0; i < 4; ++i) {
        data.at<float>(i, 0) = static_cast<float>(channels[i] * 4.5 / 1024);
        data.at<float>(i, 1) = static_cast<float>(logicle->constApply(raws[i]));
    }
    const cv::Mat mask(4, 1, CV_8UC1, cv::Scalar(255));
    const cv::Mat column = gate->label(data, mask);
    ASSERT_EQ(column.rows, 4);
    EXPECT_EQ(column.at<uchar>(0, 0), 0);
    EXPECT_EQ(column.at<uchar>(1, 0), 2);
    EXPECT_EQ(column.at<uchar>(2, 0), 0);
    EXPECT_EQ(column.at<uchar>(3, 0), 0);
}

TEST(CyKaluzaPolygonGate, BindsByReferenceNameDownTheTree)
{
    auto root = std::make_shared<CyKaluzaPolygonGate>(0, 0xFFFFFFFF);
    auto child = std::make_shared<CyKaluzaPolygonGate>(1, 200);
    root->addChild(child);
    child->setParent(root);
    child->setDimNames(QStringLiteral("FS INT"), QStringLiteral("FL1 INT LOG"));
    // Matches by file name do not count for a Kaluza gate.
    auto byName = std::make_shared<CyKaluzaPolygonGate>(2, 200);
    root->addChild(byName);
    byName->setParent(root);
    byName->setDimNames(QStringLiteral("FS-A"), QStringLiteral("FL1-A"));

    root->addDimParam(sampleParams());
    EXPECT_EQ(child->plotDims(), QPoint(0, 1));
    EXPECT_EQ(child->xParam().name(), QStringLiteral("FS-A"));
    EXPECT_TRUE(byName->xParam().isEmpty());
    EXPECT_TRUE(byName->yParam().isEmpty());
}

namespace {

// Two linear parameters of 1024 channels, stored as the sample stores them (4.5 display units).
std::vector<CyDimParam> linearParams()
{
    std::vector<CyDimParam> params;
    for (const char* name : {"FS INT", "SS INT"}) {
        CyDimParam param(QString::fromLatin1(name));
        param.setReferenceName(QString::fromLatin1(name));
        param.setMax(1024);
        param.setIndex(static_cast<int>(params.size()));
        params.push_back(param);
    }
    return params;
}

cv::Mat storedEvents(const std::vector<QPointF>& raw)
{
    cv::Mat data(static_cast<int>(raw.size()), 2, CV_32F);
    for (int i = 0; i < data.rows; ++i) {
        data.at<float>(i, 0) = static_cast<float>(raw[static_cast<std::size_t>(i)].x() * 4.5 / 1024);
        data.at<float>(i, 1) = static_cast<float>(raw[static_cast<std::size_t>(i)].y() * 4.5 / 1024);
    }
    return data;
}

} // namespace

TEST(CyKaluzaPolygonGate, TestsEventsOnThePlotsAxes)
{
    // A triangle under the diagonal from (10, 0) to (1000, 1000), drawn on a plot whose x axis is
    // Logicle: its diagonal is straight on the plot, so it bends in data units.
    auto gate = std::make_shared<CyKaluzaPolygonGate>(3, 201);
    gate->setDimNames(QStringLiteral("FS INT"), QStringLiteral("SS INT"));
    gate->addDimParam(linearParams());
    gate->setPoly(QPolygonF({{10, 0}, {1000, 0}, {1000, 1000}}));
    const std::vector<QPointF> events = {
        {505, 600},  // above the diagonal in data units, below it on the plot
        {505, 400},  // below it either way
        {20, 900},   // above it either way
        {5000, 990}, // beyond the window's right edge: pinned to it, inside
    };
    const cv::Mat data = storedEvents(events);
    const cv::Mat mask(data.rows, 1, CV_8UC1, cv::Scalar(255));

    cv::Mat linear = gate->label(data, mask);
    EXPECT_EQ(linear.at<uchar>(0), 0);
    EXPECT_EQ(linear.at<uchar>(1), 3);

    gate->setPlotAxes(CyKaluzaAxis(CyKaluzaAxis::Logicle, -10, 1000, 4.5),
                      CyKaluzaAxis(CyKaluzaAxis::Linear, 0, 1000, 0));
    const cv::Mat plotted = gate->label(data, mask);
    EXPECT_EQ(plotted.at<uchar>(0), 3);
    EXPECT_EQ(plotted.at<uchar>(1), 3);
    EXPECT_EQ(plotted.at<uchar>(2), 0);
    EXPECT_EQ(plotted.at<uchar>(3), 3);
}

TEST(CyKaluzaPolygonGate, EllipseAngleTurnsCounterClockwise)
{
    struct Case
    {
        double angle;
        uchar rising;
        uchar falling;
    };
    // On linear 1024-channel axes: a long thin ellipse through the centre at 45 degrees takes the
    // rising diagonal, at 315 (-45) degrees the falling one.
    const Case cases[] = {{45, 4, 0}, {315, 0, 4}, {-45, 0, 4}};
    const std::vector<QPointF> events = {{612, 612}, {612, 412}};
    const cv::Mat data = storedEvents(events);
    const cv::Mat mask(data.rows, 1, CV_8UC1, cv::Scalar(255));
    for (const Case& c : cases) {
        auto gate = std::make_shared<CyKaluzaEllipseGate>(4, 201);
        gate->setDimNames(QStringLiteral("FS INT"), QStringLiteral("SS INT"));
        gate->addDimParam(linearParams());
        gate->addPoint({512, 512});
        gate->setShape(200, 20, c.angle);
        gate->setPlotAxes(CyKaluzaAxis(CyKaluzaAxis::Linear, 0, 1024, 0),
                          CyKaluzaAxis(CyKaluzaAxis::Linear, 0, 1024, 0));
        const cv::Mat column = gate->label(data, mask);
        EXPECT_EQ(column.at<uchar>(0), c.rising) << c.angle;
        EXPECT_EQ(column.at<uchar>(1), c.falling) << c.angle;
    }
}
