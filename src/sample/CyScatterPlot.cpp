/*
 * Renders a two-channel scatter plot with a QPainter. Axis turns a channel's display scale into a
 * range in display units, with tick positions and labels that are Logicle decades or evenly spaced
 * linear values. gateOutline scales a gate polygon into the same units, so points, ticks and
 * outlines share one coordinate system. paint colours events per population label, using the
 * colours and legend set by colourByPopulation, or else by density, then draws the frame, ticks,
 * names, outlines and legend. image paints a whole square picture.
 */
#include "sample/CyScatterPlot.h"

#include "config/CyConfig.h"
#include "data/CyLogicle.h"
#include "gating/CyEventGroupManager.h"
#include "gating/CyPolygonGate.h"

#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace cyt {

namespace {

// The top of a channel's display units, as gates scale their vertices.
double displayTop(const CyDimParam& param)
{
    // Uses the Logicle's M when positive, else the configured logicleRange, so a channel without
    // Logicle settings still gets a top.
    const auto logicle = param.logicle();
    const double top = logicle ? logicle->m() : 0;
    return top > 0 ? top : CyConfig::data().logicleRange;
}

// Maps each decimal digit to its superscript: 12 gives ¹².
QString superscript(int power)
{
    static const QString digits = QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹");
    QString text;
    for (const QChar digit : QString::number(power))
        text += digits[digit.digitValue()];
    return text;
}

// Whole thousands are shortened: 5000 gives 5K and 262000 gives 262K, while 2500 and 999 stay as
// they are.
QString shortNumber(double value)
{
    if (std::abs(value) >= 1000 && std::fmod(value, 1000) == 0)
        return QString::number(value / 1000, 'g', 6) + QLatin1Char('K');
    return QString::number(value, 'g', 6);
}

// Aims at about five steps, rounded up to 1, 2, 2.5, 5 or 10 times a power of ten: span 1024 gives
// 204.8 and step 250. A non-positive span gives 1.
double niceStep(double span)
{
    const double raw = span / 5;
    if (raw <= 0)
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= factor * power)
            return factor * power;
    return 10 * power;
}

// Blue through green and yellow to red, for density 0..1.
QRgb densityColor(double t)
{
    // t is spread over the four gaps between stops, with low capped at 3 so t = 1 lands on the
    // last stop. For t = 0.625: 2.5, low 2, f 0.5, halfway between green and yellow, giving (140,
    // 190, 30).
    static const std::array<std::array<double, 3>, 5> stops = {
        {{40, 40, 200}, {0, 160, 220}, {40, 180, 60}, {240, 200, 0}, {220, 30, 30}}};
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    const std::size_t low = std::min(static_cast<std::size_t>(t), stops.size() - 2);
    const double f = t - static_cast<double>(low);
    const auto mix = [&](int c) { return static_cast<int>(stops[low][c] * (1 - f) + stops[low + 1][c] * f); };
    return qRgb(mix(0), mix(1), mix(2));
}

} // namespace

// The axis always runs from 0 to displayTop. On Logicle, unit tells whether the transform yields
// fractions (its value at top is below 1.5, so it is multiplied by axis.max) or display units
// already. Ticks are the transformed 0 and each decade up to top, with slack so a top of exactly
// 10^5 keeps its 10⁵.
CyScatterPlot::Axis CyScatterPlot::Axis::fromParam(const CyDimParam& param, const QString& name)
{
    Axis axis;
    axis.name = name;
    axis.min = 0;
    axis.max = displayTop(param);
    const auto logicle = param.logicle();
    if (param.isLogicle() && logicle) {
        // The transform yields [0, 1] over the scale; display units are M times that.
        CyLogicle scale(*logicle);
        // Uses the Logicle's T when positive, else the channel's maximum.
        const double top = logicle->t() > 0 ? logicle->t() : param.max();
        const double unit = scale.constApply(top) < 1.5 ? axis.max : 1.0;
        axis.ticks << scale.constApply(0) * unit;
        axis.tickLabels << QStringLiteral("0");
        for (int power = 1; std::pow(10.0, power) <= top * 1.0001; ++power) {
            const double position = scale.constApply(std::pow(10.0, power)) * unit;
            // Decades squeezed into the linear part near zero would overlap.
            if (position - axis.ticks.back() < 0.1 * axis.max)
                continue;
            axis.ticks << position;
            axis.tickLabels << QStringLiteral("10") + superscript(power);
        }
        return axis;
    }
    // Linear channels get ticks in their own units, placed at value / range of the display top:
    // with a maximum of 1024 they read 0, 250, 500, 750 and 1K.
    const double range = param.max() > 0 ? param.max() : axis.max;
    const double step = niceStep(range);
    for (double value = 0; value <= range * 1.0001; value += step) {
        axis.ticks << value / range * axis.max;
        axis.tickLabels << shortNumber(value);
    }
    return axis;
}

// Pads 3% of the span at each end, using a span of 1 when max is not above min. For 0..10 the axis
// runs -0.3..10.3 with step 2, and the first tick, -0, prints as 0.
CyScatterPlot::Axis CyScatterPlot::Axis::linear(const QString& name, double min, double max)
{
    Axis axis;
    axis.name = name;
    const double span = max > min ? max - min : 1;
    axis.min = min - 0.03 * span;
    axis.max = min + 1.03 * span;
    const double step = niceStep(span);
    for (double value = std::ceil(axis.min / step) * step; value <= axis.max; value += step) {
        axis.ticks << value;
        axis.tickLabels << QString::number(std::abs(value) < step * 1e-6 ? 0.0 : value, 'g', 4);
    }
    return axis;
}

// Twenty colours repeat by index, so 21 shares the colour of 1; negative indices and 255, the
// label with no population, are grey.
QColor CyScatterPlot::populationColor(int index)
{
    static const std::array<QRgb, 20> palette = {
        qRgb(31, 119, 180),  qRgb(255, 127, 14),  qRgb(44, 160, 44),   qRgb(214, 39, 40),
        qRgb(148, 103, 189), qRgb(140, 86, 75),   qRgb(227, 119, 194), qRgb(127, 127, 127),
        qRgb(188, 189, 34),  qRgb(23, 190, 207),  qRgb(57, 59, 121),   qRgb(173, 73, 74),
        qRgb(99, 121, 57),   qRgb(206, 109, 189), qRgb(140, 109, 49),  qRgb(82, 84, 163),
        qRgb(181, 207, 107), qRgb(231, 186, 82),  qRgb(123, 65, 115),  qRgb(107, 110, 207)};
    if (index < 0 || index == 255)
        return QColor(200, 200, 200);
    return QColor(palette[static_cast<std::size_t>(index) % palette.size()]);
}

// Only an 8-bit single-channel label matrix is counted; other types leave all colours cleared and
// the legend empty. Each present label, in ascending order, gets its palette colour and a legend
// entry named after its event group, or label N when the manager has none.
void CyScatterPlot::colourByPopulation(const CyEventGroupManager& groups)
{
    std::array<int, 256> counts{};
    // A non-continuous matrix is cloned so one pointer can index all total() elements.
    const cv::Mat flat = labels.isContinuous() ? labels : labels.clone();
    if (flat.type() == CV_8UC1)
        for (std::size_t i = 0; i < flat.total(); ++i)
            ++counts[flat.ptr<uchar>()[i]];
    labelColors.assign(256, QColor());
    legend.clear();
    for (int label = 0; label < 256; ++label) {
        if (counts[label] == 0)
            continue;
        labelColors[label] = populationColor(label);
        const auto group = label == 255 ? nullptr : groups.getEventGroupByIndex(static_cast<uchar>(label));
        legend.emplace_back(label == 255 ? QStringLiteral("no population")
                            : group      ? group->name()
                                         : QStringLiteral("label %1").arg(label),
                            labelColors[label]);
    }
}

// The screen polygon is scaled by each channel's displayTop, the same top Axis::fromParam uses as
// axis.max, so outline and points line up. The result is empty when either parameter is missing.
QPolygonF CyScatterPlot::gateOutline(const CyPolygonGate& gate)
{
    if (gate.xParam().isEmpty() || gate.yParam().isEmpty())
        return {};
    QPolygonF polygon = gate.polyForScreen(false);
    const double xTop = displayTop(gate.xParam());
    const double yTop = displayTop(gate.yParam());
    for (QPointF& point : polygon)
        point = QPointF(point.x() * xTop, point.y() * yTop);
    return polygon;
}

// Returns the plot area in device units, or an empty rectangle with nothing drawn when it is under
// 4 units on a side.
QRectF CyScatterPlot::paint(QPainter& painter, const QRectF& rect, const QFont& font) const
{
    painter.save();
    QFont titleFont = font;
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font, painter.device());
    const double line = metrics.height();
    double labelWidth = 0;
    for (const QString& label : y.tickLabels)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(label));

    const double titleHeight = line * 1.3 + (subtitle.isEmpty() ? 0 : line);
    const QRectF plot(rect.left() + labelWidth + line * 1.8, rect.top() + titleHeight + line * 0.3,
                      rect.width() - labelWidth - line * 2.3, rect.height() - titleHeight - line * 2.9);
    if (plot.width() < 4 || plot.height() < 4) {
        painter.restore();
        return QRectF();
    }
    const auto toPlot = [&](double vx, double vy) {
        return QPointF(plot.left() + (vx - x.min) / (x.max - x.min) * plot.width(),
                       plot.bottom() - (vy - y.min) / (y.max - y.min) * plot.height());
    };

    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), line * 1.3),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!subtitle.isEmpty()) {
        painter.setFont(font);
        painter.drawText(QRectF(rect.left(), rect.top() + line * 1.3, rect.width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    }

    // Dots into an image of bounded size, scaled onto the plot: a PDF stays small.
    const int pixels = static_cast<int>(std::clamp(std::max(plot.width(), plot.height()), 64.0, 600.0));
    // The raster side is the plot's larger side clamped to 64..600: a 900-wide plot gets a
    // 600-pixel square stretched onto it.
    QImage dots(pixels, pixels, QImage::Format_ARGB32);
    dots.fill(Qt::transparent);
    const int n = points.rows;
    // Only 32-bit float points with at least two columns are drawn, x from the first column and y
    // from the second.
    if (n > 0 && points.cols >= 2 && points.type() == CV_32FC1) {
        std::vector<int> px(static_cast<std::size_t>(n)), py(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float* row = points.ptr<float>(i);
            const double fx = (row[0] - x.min) / (x.max - x.min);
            const double fy = (row[1] - y.min) / (y.max - y.min);
            // Clamped to pixels - 2 because each dot also covers the next pixel in both
            // directions; points outside the axes pile up on the edges.
            px[i] = std::clamp(static_cast<int>(fx * (pixels - 1)), 0, pixels - 2);
            py[i] = std::clamp(static_cast<int>((1 - fy) * (pixels - 1)), 0, pixels - 2);
        }
        const auto dot = [&](int i, QRgb color) {
            for (int dy = 0; dy < 2; ++dy) {
                QRgb* scan = reinterpret_cast<QRgb*>(dots.scanLine(py[i] + dy));
                scan[px[i]] = color;
                scan[px[i] + 1] = color;
            }
        };
        // Labels are used only when they are 8-bit and one per point; otherwise density colours
        // apply.
        const bool labelled = labels.type() == CV_8UC1 && static_cast<int>(labels.total()) == n;
        if (labelled) {
            // Large populations first, so that rare ones stay visible on top.
            std::array<int, 256> counts{};
            const cv::Mat flat = labels.isContinuous() ? labels : labels.clone();
            const uchar* label = flat.ptr<uchar>();
            for (int i = 0; i < n; ++i)
                ++counts[label[i]];
            // Labels without a valid colour are left out, so their events are not drawn.
            // stable_sort keeps ascending label order among equal counts, and each label scans
            // every point.
            std::vector<int> order;
            for (int l = 0; l < 256; ++l)
                if (counts[l] > 0 && l < static_cast<int>(labelColors.size()) && labelColors[l].isValid())
                    order.push_back(l);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
            for (const int l : order) {
                const QRgb color = labelColors[l].rgb();
                for (int i = 0; i < n; ++i)
                    if (label[i] == l)
                        dot(i, color);
            }
        } else {
            // Density over a coarse grid, on a log scale so that sparse events stay visible.
            const int bins = std::max(16, pixels / 5);
            // Uses at least 16 bins a side, otherwise one per 5 raster pixels: 600 pixels give 120
            // bins.
            std::vector<int> grid(static_cast<std::size_t>(bins * bins), 0);
            const auto cell = [&](int i) {
                return static_cast<std::size_t>(py[i] * bins / pixels * bins + px[i] * bins / pixels);
            };
            for (int i = 0; i < n; ++i)
                ++grid[cell(i)];
            // Each cell's share is log(1 + count) over log(1 + busiest count): with a busiest cell
            // of 999 events, a cell of 9 gets 1/3.
            const double top = std::log1p(*std::max_element(grid.begin(), grid.end()));
            for (int i = 0; i < n; ++i)
                dot(i, densityColor(std::log1p(grid[cell(i)]) / std::max(top, 1e-9)));
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(plot, dots);

    // Frame, ticks and axis names.
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, std::max(1.0, line / 14)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    const double tick = line * 0.3;
    for (int i = 0; i < x.ticks.size(); ++i) {
        const double px = toPlot(x.ticks[i], y.min).x();
        if (px < plot.left() - 0.5 || px > plot.right() + 0.5)
            continue;
        painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + tick));
        painter.drawText(QRectF(px - line * 3, plot.bottom() + tick, line * 6, line),
                         Qt::AlignHCenter | Qt::AlignTop, x.tickLabels.value(i));
    }
    for (int i = 0; i < y.ticks.size(); ++i) {
        const double py = toPlot(x.min, y.ticks[i]).y();
        if (py < plot.top() - 0.5 || py > plot.bottom() + 0.5)
            continue;
        painter.drawLine(QPointF(plot.left() - tick, py), QPointF(plot.left(), py));
        painter.drawText(
            QRectF(plot.left() - tick - labelWidth - line, py - line / 2, labelWidth + line * 0.8, line),
            Qt::AlignRight | Qt::AlignVCenter, y.tickLabels.value(i));
    }
    painter.drawText(QRectF(plot.left(), plot.bottom() + tick + line, plot.width(), line * 1.2),
                     Qt::AlignHCenter | Qt::AlignVCenter, x.name);
    painter.save();
    painter.translate(rect.left(), plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), line * 1.2),
                     Qt::AlignHCenter | Qt::AlignVCenter, y.name);
    painter.restore();

    // Outlines, clipped to the plot, with their names.
    painter.setClipRect(plot);
    // Outline vertices are in axis units like the points; a name sits at the top left of its
    // visible bounding box.
    for (const Outline& outline : outlines) {
        if (outline.polygon.isEmpty())
            continue;
        QPolygonF mapped;
        for (const QPointF& point : outline.polygon)
            mapped << toPlot(point.x(), point.y());
        painter.setPen(QPen(outline.color, std::max(2.0, line / 7)));
        painter.drawPolygon(mapped);
        if (!outline.name.isEmpty()) {
            const QRectF box = mapped.boundingRect().intersected(plot);
            painter.drawText(QRectF(box.left() + line * 0.2, box.top(), plot.right() - box.left(), line),
                             Qt::AlignLeft | Qt::AlignTop, outline.name);
        }
    }
    painter.setClipping(false);

    // Legend in the plot's top-right corner.
    if (!legend.empty()) {
        // The frame fits the widest name plus a colour box, with one line per entry.
        double width = 0;
        for (const auto& entry : legend)
            width = std::max(width, metrics.horizontalAdvance(entry.first));
        const double box = line * 0.7;
        const QRectF frame(plot.right() - width - box - line * 0.9, plot.top() + line * 0.3,
                           width + box + line * 0.6, line * legend.size() + line * 0.3);
        painter.setPen(QPen(QColor(160, 160, 160), 1));
        painter.setBrush(QColor(255, 255, 255, 220));
        painter.drawRect(frame);
        for (std::size_t i = 0; i < legend.size(); ++i) {
            const double top = frame.top() + line * 0.15 + line * static_cast<double>(i);
            painter.setPen(Qt::NoPen);
            painter.setBrush(legend[i].second);
            painter.drawRect(QRectF(frame.left() + line * 0.2, top + (line - box) / 2, box, box));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(frame.left() + line * 0.4 + box, top, width + line, line),
                             Qt::AlignLeft | Qt::AlignVCenter, legend[i].first);
        }
    }
    painter.restore();
    return plot;
}

// Paints a white square of size pixels with a margin of size / 40 and a font of size / 45 pixels,
// at least 8: size 900 gives margin 22.5 and 20-pixel text.
QImage CyScatterPlot::image(int size) const
{
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(8, size / 45));
    const double margin = size / 40.0;
    paint(painter, QRectF(margin, margin, size - 2 * margin, size - 2 * margin), font);
    return picture;
}

} // namespace cyt
