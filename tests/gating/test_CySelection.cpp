/*
 * Tests the ellipse shape, the quantile helper and the selection classes used for gating. A
 * CySelection pairs two column parameters with an ellipse drawn in plot units. createFlags maps
 * that ellipse to data units through CyEllipse::mapToData and writes one 0/255 flag per event.
 * CySelectionModel merges the flags of all its selections into one event group, which it builds
 * anew on each change. Mapping, colours and the logicle range are read from the global CyConfig,
 * so every test starts from default settings and restores the previous ones afterwards.
 */
#include "config/CyConfig.h"
#include "gating/CyEllipse.h"
#include "gating/CyMath.h"
#include "gating/CySelection.h"
#include "gating/CySelectionModel.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

using namespace cyt;

namespace {

// Creates a named parameter with its column index set; selections compare and read event columns
// by these indices.
CyDimParam param(const QString& name, int index)
{
    CyDimParam p(name);
    p.setIndex(index);
    return p;
}

// A selection on columns 0 and 1 with a circle in plot coordinates.
std::shared_ptr<CySelection> circle(QPointF center, double radius)
{
    // The axis is passed as (radius, radius) with angle 0, so the ellipse is an unrotated circle.
    auto selection = std::make_shared<CySelection>(param("FS INT", 0), param("SS INT", 1));
    selection->setEllipse(CyEllipse(center, QSizeF(radius, radius), 0));
    return selection;
}

// Packs (x, y) pairs into an N x 3 float matrix: columns 0 and 1 hold the coordinates and column 2
// stays 0. An empty vector gives a 0 x 3 matrix.
cv::Mat events(const std::vector<std::pair<float, float>>& points)
{
    cv::Mat data(int(points.size()), 3, CV_32F, cv::Scalar(0));
    for (size_t i = 0; i < points.size(); ++i) {
        data.at<float>(int(i), 0) = points[i].first;
        data.at<float>(int(i), 1) = points[i].second;
    }
    return data;
}

class SelectionTest : public ::testing::Test
{
protected:
    // Resets both global settings to their defaults so that expected numbers, such as the 4.5 data
    // scale, do not depend on what other tests changed.
    void SetUp() override
    {
        CyConfig::data() = CyDataSettings();
        CyConfig::app() = CyAppSettings();
    }
    void TearDown() override
    {
        CyConfig::data() = mData;
        CyConfig::app() = mApp;
    }

    // Member initialisers run when the fixture is constructed, before SetUp, so these hold the
    // settings that were active before the test.
    const CyDataSettings mData = CyConfig::data();
    const CyAppSettings mApp = CyConfig::app();
};

} // namespace

TEST_F(SelectionTest, EllipseGeometry)
{
    const CyEllipse ellipse(QPointF(1, 2), QSizeF(0.5, 0.25), 0.3);
    // The axis holds half-widths: left = 1 - 0.5, top = 2 - 0.25, width 2 * 0.5 and height 2 *
    // 0.25. The box ignores the angle of 0.3.
    EXPECT_EQ(ellipse.bbox(), QRectF(0.5, 1.75, 1, 0.5));
    EXPECT_EQ(ellipse.toString(), "c [1 2] axis [0.5 0.25] angle 0.3");
    EXPECT_DOUBLE_EQ(ellipse.alpha(), 1.0);

    CyEllipse fuzzy = ellipse;
    fuzzy.setCenter(QPointF(1 + 1e-14, 2));
    // Equality tolerates a centre offset of 1e-14, but an angle change of 1e-7 already counts as
    // different, and alpha is compared as well.
    EXPECT_TRUE(fuzzy == ellipse);
    fuzzy.setAngle(0.3000001);
    EXPECT_TRUE(fuzzy != ellipse);
    fuzzy = ellipse;
    fuzzy.setAlpha(0.5);
    EXPECT_FALSE(fuzzy == ellipse);

    const CyEllipse empty;
    EXPECT_EQ(empty.center(), QPointF(0, 0));
    EXPECT_EQ(empty.angle(), 0);
}

TEST_F(SelectionTest, EllipseMapsPlotToDataUnits)
{
    CyEllipse plot(QPointF(0.2, 0.25), QSizeF(0.1, 0.2), 0.5);
    plot.setAlpha(0.3);
    // Plot to data scales by the logicle range (4.5 by default) and flips y: x 0.2 * 4.5 = 0.9, y
    // (1 - 0.25) * 4.5, axes 0.1 and 0.2 become 0.45 and 0.9. The angle is kept and alpha is reset
    // to 1.
    const CyEllipse data = CyEllipse::mapToData(plot);
    EXPECT_DOUBLE_EQ(data.center().x(), 0.9);
    EXPECT_DOUBLE_EQ(data.center().y(), 0.75 * 4.5);
    EXPECT_DOUBLE_EQ(data.axis().width(), 0.45);
    EXPECT_DOUBLE_EQ(data.axis().height(), 0.9);
    EXPECT_DOUBLE_EQ(data.angle(), 0.5);
    EXPECT_DOUBLE_EQ(data.alpha(), 1.0);

    CyConfig::data().logicleRange = 2;
    // With a range of 2 the flipped y becomes 0.75 * 2 = 1.5, so the scale is read from the
    // settings on each call.
    EXPECT_DOUBLE_EQ(CyEllipse::mapToData(plot).center().y(), 1.5);
}

TEST_F(SelectionTest, EllipseDrawsWithItsOwnAlpha)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 255, 255));
    // The brush is fully opaque, yet the painted pixels carry alpha 70, and the painter's
    // transform is back to identity afterwards.
    CyEllipse(QPointF(20, 20), QSizeF(10, 5), 0).draw(painter);
    const QTransform afterwards = painter.transform();
    painter.end();

    EXPECT_TRUE(afterwards.isIdentity());
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), 70);
    // The semi-axes are 10 along x and 5 along y, so (28, 20) lies inside and (20, 28) lies
    // outside.
    EXPECT_EQ(image.pixelColor(28, 20).alpha(), 70);
    EXPECT_EQ(image.pixelColor(20, 28).alpha(), 0);
}

TEST_F(SelectionTest, SaveLog)
{
    // Zero gives 0 instead of minus infinity; positive values give the natural logarithm.
    EXPECT_EQ(CyMath::saveLog(0), 0);
    EXPECT_DOUBLE_EQ(CyMath::saveLog(std::exp(2.0)), 2.0);
    EXPECT_DOUBLE_EQ(CyMath::saveLog(1), 0);
}

TEST_F(SelectionTest, StatMomentQuantiles)
{
    struct Case
    {
        std::vector<float> values;
        double moment;
        double expected;
    };
    const std::vector<Case> cases = {
        {{5, 1, 3}, 0.5, 3},        // odd count: the middle value
        {{4, 1, 3, 2}, 0.5, 2.5},   // even count: mean of the two middle values
        {{4, 1, 3, 2}, 1.0, 4},     // the last value has no successor
        {{4, 1, 3, 2}, 0.25, 1.5},  // k = 0, even count
        {{1, 2, 3, 4, 5}, 0.25, 2}, // k = ceil(1.25) - 1 = 1
        {{7}, 0.5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        const cv::Mat mat(c.values, true);
        // The sample limit of 10000 exceeds every case, so all values take part.
        EXPECT_DOUBLE_EQ(CyMath::statMomentMat(mat, c.moment, 10000), c.expected);
    }
}

TEST_F(SelectionTest, StatMomentSamplesRowsAndColumns)
{
    // 10 x 10 values 0..99 with 25 samples: step 4 takes rows and columns 0, 4, 8.
    cv::Mat mat(10, 10, CV_32F);
    for (int i = 0; i < 100; ++i)
        mat.at<float>(i / 10, i % 10) = float(i);
    // Sampled: 0 4 8 40 44 48 80 84 88 -> median 44.
    EXPECT_DOUBLE_EQ(CyMath::statMomentMat(mat, 0.5, 25), 44);
    // With 25 samples the largest value read is 88, because 99 lies in an unsampled row; with 100
    // samples every value is read.
    EXPECT_DOUBLE_EQ(CyMath::statMomentMat(mat, 1.0, 25), 88);
    EXPECT_DOUBLE_EQ(CyMath::statMomentMat(mat, 1.0, 100), 99);
}

TEST_F(SelectionTest, StatMomentRejectsOtherInput)
{
    gxtest::LogCapture log;
    // Non-float input and moments outside (0, 1] return 0 and log why. An empty matrix also
    // returns 0.
    EXPECT_EQ(CyMath::statMomentMat(cv::Mat(3, 1, CV_64F, cv::Scalar(1)), 0.5, 10), 0);
    EXPECT_TRUE(log.contains("Mat must be CV_32FC1"));

    log.clear();
    EXPECT_EQ(CyMath::statMomentMat(cv::Mat(3, 1, CV_32F, cv::Scalar(1)), 0, 10), 0);
    EXPECT_TRUE(log.contains("the moment must lie in (0, 1]"));
    EXPECT_EQ(CyMath::statMomentMat(cv::Mat(0, 1, CV_32F), 0.5, 10), 0);
    // A sample limit of 0 still reads values: the all-2 matrix gives 2.
    EXPECT_EQ(CyMath::statMomentMat(cv::Mat(3, 1, CV_32F, cv::Scalar(2)), 0.5, 0), 2);
}

TEST_F(SelectionTest, SelectionBasics)
{
    // A new selection takes its colour from the settings at construction, is not editing, and has
    // no flags until createFlags runs.
    CyConfig::app().selectionColor = QColor(1, 2, 3);
    const auto selection = circle(QPointF(0.5, 0.5), 0.1);
    EXPECT_EQ(selection->axisIndex(), QPoint(0, 1));
    EXPECT_EQ(selection->color(), QColor(1, 2, 3));
    EXPECT_FALSE(selection->isEditing());
    EXPECT_FALSE(selection->isEmpty());
    EXPECT_TRUE(selection->flags().empty());
    // An empty first parameter name makes the selection empty.
    EXPECT_TRUE(CySelection(CyDimParam(QString()), param("x", 1)).isEmpty());

    EXPECT_TRUE(selection->contains(QPointF(0.5, 0.5)));
    // contains works in plot units: (0.55, 0.45) lies about 0.071 from the centre, inside the
    // radius of 0.1. (0.6, 0.5) lies exactly on the circle and counts as outside.
    EXPECT_TRUE(selection->contains(QPointF(0.55, 0.45)));
    EXPECT_FALSE(selection->contains(QPointF(0.6, 0.5)));
    EXPECT_FALSE(selection->contains(QPointF(0.5, 0.7)));
}

TEST_F(SelectionTest, FlagsMarkTheEventsInsideTheCircle)
{
    // Plot centre (0.2, 0.2) is data centre (0.9, 3.6); radius 0.1 is 0.45 in data units.
    const auto selection = circle(QPointF(0.2, 0.2), 0.1);
    struct Case
    {
        float x;
        float y;
        bool inside;
    };
    const std::vector<Case> cases = {
        {0.9f, 3.6f, true},    {1.2f, 3.6f, true}, {0.9f, 3.3f, true}, {1.35f, 3.6f, false}, // on the circle
        {0.9f, 0.9f, false},                                                                 // y not flipped
        {1.25f, 3.95f, false}, // in the box, outside the circle
        {3.0f, 3.0f, false},
    };
    std::vector<std::pair<float, float>> points;
    for (const Case& c : cases)
        points.emplace_back(c.x, c.y);

    // Flags come back as a 1 x N row of CV_8UC1, 255 inside and 0 outside. (1.35, 3.6) lies
    // exactly 0.45 away, on the boundary. (1.25, 3.95) lies about 0.495 away.
    selection->createFlags(events(points));
    const cv::Mat flags = selection->flags();
    ASSERT_EQ(flags.type(), CV_8UC1);
    ASSERT_EQ(flags.rows, 1);
    ASSERT_EQ(flags.cols, int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(flags.at<uint8_t>(0, int(i)), cases[i].inside ? 255 : 0) << "event " << i;
}

TEST_F(SelectionTest, AnEventOnTheCentreNeedsTheBoxToo)
{
    // A circle of radius 0 has an empty box: the event at its centre is not selected.
    const auto selection = circle(QPointF(0.2, 0.2), 0);
    selection->createFlags(events({{0.9f, 3.6f}}));
    EXPECT_EQ(selection->flags().at<uint8_t>(0, 0), 0);
}

TEST_F(SelectionTest, FlagsOnMissingColumnsSelectNothing)
{
    auto selection = std::make_shared<CySelection>(param("FS INT", 0), param("CD45", 7));
    selection->setEllipse(CyEllipse(QPointF(0.5, 0.5), QSizeF(1, 1), 0));
    gxtest::LogCapture log;
    // Column 7 is beyond the 3 columns of the event matrix, so no event is flagged and the columns
    // are named in the log.
    selection->createFlags(events({{2.25f, 2.25f}}));
    EXPECT_EQ(cv::countNonZero(selection->flags()), 0);
    EXPECT_TRUE(log.contains("cannot select on columns"));
}

TEST_F(SelectionTest, DrawUsesTheHighlightColourWhileEditing)
{
    CyConfig::app().selectionColor = QColor(255, 0, 0);
    CyConfig::app().highlightColor = QColor(0, 0, 255);
    const auto selection = std::make_shared<CySelection>(param("a", 0), param("b", 1));
    selection->setEllipse(CyEllipse(QPointF(20, 20), QSizeF(10, 10), 0));

    // Renders into a fresh transparent image on each call, so the two colours are read
    // independently.
    auto centre = [&selection]() {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        selection->draw(painter);
        painter.end();
        return image.pixelColor(20, 20);
    };
    const QColor normal = centre();
    EXPECT_GT(normal.red(), 200);
    EXPECT_EQ(normal.blue(), 0);
    // Editing switches the fill from selectionColor to highlightColor.
    selection->setEditing(true);
    const QColor editing = centre();
    EXPECT_GT(editing.blue(), 200);
    EXPECT_EQ(editing.red(), 0);
}

TEST_F(SelectionTest, ModelUnitesTheSelectionsIntoOneGroup)
{
    CyConfig::app().selectionColor = QColor(9, 8, 7);
    CySelectionModel model;
    int changes = 0;
    QObject::connect(&model, &CySelectionModel::selectionChangedSignal, [&changes]() { ++changes; });

    EXPECT_EQ(model.numSelectedEvents(), 0);
    EXPECT_TRUE(model.eventGroup()->isEmpty());

    // Events 1 and 2 lie in the first circle, 2 and 3 in the second: 2 counts once.
    const cv::Mat data = events({{0.0f, 0.0f}, {2.0f, 2.25f}, {2.25f, 2.25f}, {2.5f, 2.25f}, {4.4f, 0.1f}});
    const auto left = circle(QPointF(0.45, 0.5), 0.06);
    const auto right = circle(QPointF(0.55, 0.5), 0.06);
    left->createFlags(data);
    right->createFlags(data);

    gxtest::LogCapture log;
    model.addSelection(left);
    EXPECT_EQ(model.numSelectedEvents(), 2);
    model.addSelection(right);
    // Each addSelection emits selectionChangedSignal once.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(log.contains("3 selected")) << log.messages().join('\n').toStdString();

    const auto group = model.eventGroup();
    EXPECT_EQ(group->name(), "Selection");
    EXPECT_EQ(group->displayName(), "Selection");
    // The united group is labelled 254 and named "Selection", and it uses the selection colour
    // from the settings.
    EXPECT_EQ(group->labelIndex(), 254);
    EXPECT_EQ(group->color(), QColor(9, 8, 7));
    EXPECT_TRUE(group->visible());
    EXPECT_FALSE(group->isEmpty());
    ASSERT_EQ(model.numSelectedEvents(), 3);
    const cv::Mat rows = group->events();
    EXPECT_EQ(rows.type(), CV_32SC1);
    // events() lists the row indices of the selected events as CV_32SC1, in ascending order and
    // without duplicates.
    EXPECT_EQ(std::vector<int>(rows.begin<int>(), rows.end<int>()), std::vector<int>({1, 2, 3}));

    // The group is replaced on every change, never edited.
    model.clear();
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(model.selections().empty());
    EXPECT_NE(model.eventGroup(), group);
    EXPECT_EQ(model.numSelectedEvents(), 0);
    EXPECT_TRUE(model.eventGroup()->name().isEmpty());
    // The old group is shared and still holds its 3 events after the model has moved on.
    EXPECT_EQ(group->eventCount(), 3);
}

TEST_F(SelectionTest, SelectEditsAtMostTheTopmostHit)
{
    CySelectionModel model;
    const auto bottom = circle(QPointF(0.5, 0.5), 0.2);
    const auto top = circle(QPointF(0.6, 0.5), 0.2);
    auto other = std::make_shared<CySelection>(param("CD45", 2), param("SS INT", 1));
    other->setEllipse(CyEllipse(QPointF(0.5, 0.5), QSizeF(0.2, 0.2), 0));
    model.addSelection(bottom);
    model.addSelection(top);
    model.addSelection(other);

    EXPECT_EQ(model.selections().size(), 3u);
    // The filter compares the ordered pair of axis indices, so the swapped pair (1, 0) matches
    // nothing.
    EXPECT_EQ(model.selections(QPoint(0, 1)).size(), 2u);
    EXPECT_EQ(model.selections(QPoint(2, 1)).size(), 1u);
    EXPECT_TRUE(model.selections(QPoint(1, 0)).empty());

    // Both circles on axes (0, 1) contain (0.5, 0.5); only the one added last becomes editing. The
    // selection on axes (2, 1) is left untouched.
    model.select(QPointF(0.5, 0.5), QPoint(0, 1));
    EXPECT_TRUE(top->isEditing());
    EXPECT_FALSE(bottom->isEditing());
    EXPECT_FALSE(other->isEditing());

    // (0.35, 0.5) lies 0.25 from the top circle's centre and 0.15 from the bottom one, so editing
    // moves to the bottom circle and the top one is cleared.
    model.select(QPointF(0.35, 0.5), QPoint(0, 1));
    EXPECT_TRUE(bottom->isEditing());
    EXPECT_FALSE(top->isEditing());

    // A point outside every circle clears editing on all of them.
    model.select(QPointF(0.95, 0.95), QPoint(0, 1));
    EXPECT_FALSE(bottom->isEditing());
    EXPECT_FALSE(top->isEditing());
}
