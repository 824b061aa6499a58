/*
 * Paints a CyScatterPlot onto a white image and checks pixels at computed data positions. The
 * outline must sit on its coordinates. An event whose label has no colour must not be drawn. The
 * legend swatch must lie in the upper right of the returned plot area. populationColor is checked
 * to be stable per index.
 */
#include "sample/CyScatterPlot.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Compares only the red, green and blue channels, each within the tolerance; alpha is ignored.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// True when a pixel within radius of point has the colour.
bool colourNear(const QImage& image, QPointF point, QRgb colour, int radius = 2)
{
    // Scans the (2r+1)-square around the rounded point, skipping pixels off the image, with a
    // fixed tolerance of 40.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint at(qRound(point.x()) + dx, qRound(point.y()) + dy);
            if (image.rect().contains(at) && near(image.pixel(at), colour, 40))
                return true;
        }
    return false;
}

// Both axes run from 0 to 10, so a data value of 5 lands halfway along the area.
cyt::CyScatterPlot::Axis axis(const QString& name)
{
    cyt::CyScatterPlot::Axis result;
    result.name = name;
    result.min = 0;
    result.max = 10;
    result.ticks = {0, 5, 10};
    result.tickLabels = {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("10")};
    return result;
}

// The outline lies where its coordinates fall on the axes, the legend's swatch in the plot's
// top-right corner, and events in no colour of theirs are not drawn.
TEST(CyScatterPlot, DrawsTheOutlineOnItsCoordinatesAndTheLegendEntry)
{
    const QRgb outline = qRgb(255, 0, 255);
    const QRgb legend = qRgb(0, 200, 0);
    cyt::CyScatterPlot plot;
    plot.title = QStringLiteral("blast");
    plot.x = axis(QStringLiteral("CD34"));
    plot.y = axis(QStringLiteral("CD45"));
    plot.outlines.push_back({QPolygonF(QRectF(QPointF(2, 2), QPointF(8, 8))), QColor(outline), QString()});
    plot.legend = {{QStringLiteral("blast"), QColor(legend)}};
    // Label 1 has no colour: its event at (5, 5) must stay white.
    const float points[] = {1, 1, 5, 5};
    plot.points = cv::Mat(2, 2, CV_32F, const_cast<float*>(points)).clone();
    plot.labels = (cv::Mat_<uchar>(2, 1) << 0, 1);
    plot.labelColors = {QColor(Qt::blue)};

    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QRectF area = plot.paint(painter, QRectF(10, 10, 480, 480), font);
    painter.end();
    ASSERT_FALSE(area.isEmpty());
    // Maps data coordinates into the area paint() returned, with y flipped: (0,0) is the
    // bottom-left corner and (10,10) the top-right.
    const auto at = [&](double x, double y) {
        return QPointF(area.left() + x / 10 * area.width(), area.bottom() - y / 10 * area.height());
    };
    // These are the midpoints of the rectangle's four sides.
    for (const QPointF& point : {at(2, 5), at(8, 5), at(5, 2), at(5, 8)})
        EXPECT_TRUE(colourNear(image, point, outline)) << point.x() << "," << point.y();
    EXPECT_FALSE(colourNear(image, at(5, 5), outline, 5));
    EXPECT_TRUE(colourNear(image, at(1, 1), qRgb(0, 0, 255), 1));
    EXPECT_TRUE(near(image.pixel(at(5, 5).toPoint()), qRgb(255, 255, 255), 0));

    bool swatch = false;
    // The search covers only the top quarter and the right half of the plot area, stopping at the
    // first match.
    for (int y = qRound(area.top()); y < qRound(area.top() + area.height() / 4) && !swatch; ++y)
        for (int x = qRound(area.center().x()); x < qRound(area.right()) && !swatch; ++x)
            swatch = near(image.pixel(x, y), legend, 10);
    EXPECT_TRUE(swatch);
}

TEST(CyScatterPlot, OnePaletteForEveryPicture)
{
    EXPECT_EQ(cyt::CyScatterPlot::populationColor(3), cyt::CyScatterPlot::populationColor(3));
    EXPECT_NE(cyt::CyScatterPlot::populationColor(1), cyt::CyScatterPlot::populationColor(2));
    // Index 255 maps to light grey.
    EXPECT_EQ(cyt::CyScatterPlot::populationColor(255), QColor(200, 200, 200));
}

} // namespace
