#pragma once

#include "data/CyDimParam.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace cyt {

class CyEventGroupManager;
class CyPolygonGate;

// One two-dimensional plot of events as a report or a picture shows it: axes with names and
// ticks, the events as dots (coloured by density, or by a label per event), outlines, a title
// and a legend. Painted onto any device, so a PDF page and a PNG show the same plot.
struct CyScatterPlot
{
    struct Axis
    {
        QString name;
        double min = 0;
        double max = 4.5;
        QVector<double> ticks; // positions in the axis' units
        QVector<QString> tickLabels;

        // Display units of a channel, ticked in the channel's own values (decades on Logicle axes).
        static Axis fromParam(const CyDimParam& param, const QString& name);
        // Evenly ticked over [min, max].
        static Axis linear(const QString& name, double min, double max);
    };
    struct Outline
    {
        QPolygonF polygon; // in the axes' units
        QColor color;
        QString name;
    };

    QString title;
    QString subtitle; // a line under the title, e.g. count and share
    Axis x;
    Axis y;
    cv::Mat points; // rows of (x, y), float
    // One label per point (unsigned 8-bit); empty: dots coloured by density.
    cv::Mat labels;
    // Colour of each label; labels without one are not drawn.
    std::vector<QColor> labelColors;
    std::vector<Outline> outlines;
    std::vector<std::pair<QString, QColor>> legend;

    // Paints into rect (device pixels of the painter); the font sets the size of all text.
    // Returns the rectangle of the axes' ranges (empty when rect is too small for a plot).
    QRectF paint(QPainter& painter, const QRectF& rect, const QFont& font) const;
    // A picture of size x size pixels on white.
    QImage image(int size) const;

    // Colours the labels by population and lists the populations present in the legend, with
    // events in no population in grey.
    void colourByPopulation(const CyEventGroupManager& groups);

    // The colour of a population, by its label index, the same in every plot and report.
    static QColor populationColor(int index);
    // A gate's outline in display units (empty for gates without two bound channels).
    static QPolygonF gateOutline(const CyPolygonGate& gate);
};

} // namespace cyt
