/*
 * Draws the operator's gate tree for the simulated panel and counts the events in it. gateSpecs
 * lists each gate's parent, plot channels, shape and the populations it should hold.
 * drawOperatorGates pools the core events of those populations from the references and turns them
 * into a polygon with outline: either a convex hull cut down to a few corners, widened and
 * clamped, or a padded rectangle. countGateEvents then walks the gates in list order, so a
 * parent's membership is known before its children test their events.
 */
#include "OperatorGating.h"

#include <algorithm>
#include <cmath>

namespace gatrix {

namespace {

using namespace panel;
using namespace population;

// parent indexes gateSpecs (-1 for the root) and must point to an earlier entry; x and y are
// column indices into both the references and the display matrix.
struct GateSpec
{
    const char* name;
    int parent;
    int x;
    int y;
    bool rectangle;
    std::vector<int> members;
    QRgb color;
};

const std::vector<GateSpec>& gateSpecs()
{
    // Every parent index refers to an earlier entry, which countGateEvents relies on. The root has
    // no members and gets no polygon, and only "viable" is drawn as a rectangle.
    static const std::vector<GateSpec> specs = {
        {"All Events", -1, -1, -1, false, {}, 0x000000},
        {"intact",
         0,
         FscA,
         Syto41,
         false,
         {Dead, Doublets, Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast},
         0x808080},
        {"singlets",
         1,
         FscA,
         FscH,
         false,
         {Dead, Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast},
         0x0000ff},
        {"viable",
         2,
         Aad7,
         SscA,
         true,
         {Lymphocytes, Monocytes, Granulocytes, MatureB, BPrecursors, Blast},
         0x00aa00},
        {"lymphocytes", 3, Cd45, SscA, false, {Lymphocytes}, 0x00aaff},
        {"monocytes", 3, Cd45, SscA, false, {Monocytes}, 0xff9900},
        {"granulocytes", 3, Cd45, SscA, false, {Granulocytes}, 0xcc00cc},
        {"CD19+", 3, Cd19, SscA, false, {MatureB, BPrecursors, Blast}, 0x0066cc},
        {"mature B", 7, Cd10, Cd20, false, {MatureB}, 0x3399ff},
        {"B precursors", 7, Cd38, Cd10, false, {BPrecursors}, 0x55aa7f},
        {"blast", 7, Cd38, Cd10, false, {Blast}, 0xff3200},
    };
    return specs;
}

// An operator outlines what she sees of a population: its core, here the events within three
// standard deviations (Mahalanobis distance) of its centre in the plot's two dimensions.
constexpr double kCoreRadius = 3.0;
// Hand-drawn gates have few corners ...
constexpr int kMaxVertices = 12;
// ... and are drawn a little wider than the core, relative to the gate and by a fixed margin.
constexpr double kEnlargement = 0.08;
constexpr double kMargin = 0.06;

} // namespace

// Returns no points with fewer than three events or when the covariance is degenerate, for example
// when all events lie on one line.
std::vector<QPointF> corePoints(const cv::Mat& reference, int x, int y)
{
    std::vector<QPointF> points;
    const int n = reference.rows;
    if (n < 3)
        return points;
    double mx = 0, my = 0;
    for (int r = 0; r < n; ++r) {
        mx += reference.at<float>(r, x);
        my += reference.at<float>(r, y);
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int r = 0; r < n; ++r) {
        const double dx = reference.at<float>(r, x) - mx;
        const double dy = reference.at<float>(r, y) - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Dividing by n - 1 gives the sample covariance.
    sxx /= n - 1;
    syy /= n - 1;
    sxy /= n - 1;
    const double determinant = sxx * syy - sxy * sxy;
    if (determinant <= 0)
        return points;
    for (int r = 0; r < n; ++r) {
        const double dx = reference.at<float>(r, x) - mx;
        const double dy = reference.at<float>(r, y) - my;
        // The squared Mahalanobis distance uses the 2×2 inverse [syy, −sxy; −sxy, sxx] /
        // determinant and is compared with 3² = 9. For example, with uncorrelated axes and x sd
        // 0.1, an event 0.3 away along x gives exactly 9 and is kept.
        const double distance = (syy * dx * dx - 2 * sxy * dx * dy + sxx * dy * dy) / determinant;
        if (distance <= kCoreRadius * kCoreRadius)
            points.emplace_back(reference.at<float>(r, x), reference.at<float>(r, y));
    }
    return points;
}

namespace {

// The z component of the cross product of o→a and o→b: positive for a counter-clockwise turn, zero
// when the points are collinear.
double cross(const QPointF& o, const QPointF& a, const QPointF& b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Counter-clockwise convex hull (monotone chain), without repeating the first vertex.
std::vector<QPointF> convexHull(std::vector<QPointF> points)
{
    std::sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    // Fewer than three points come back only sorted, not as a hull.
    if (points.size() < 3)
        return points;
    std::vector<QPointF> hull(2 * points.size());
    std::size_t k = 0;
    for (const QPointF& p : points) {
        // Popping also on zero drops collinear points, so the hull keeps only real corners.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    // The upper chain may not pop below this index, which would eat into the finished lower chain.
    const std::size_t lower = k + 1;
    for (auto it = points.rbegin() + 1; it != points.rend(); ++it) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], *it) <= 0)
            --k;
        hull[k++] = *it;
    }
    // The last point pushed repeats the first one, so it is cut off.
    hull.resize(k - 1);
    return hull;
}

// Drops the corners that matter least (smallest triangle with their neighbours) until at
// most maxVertices remain.
void simplify(std::vector<QPointF>& polygon, int maxVertices)
{
    while (static_cast<int>(polygon.size()) > maxVertices) {
        std::size_t weakest = 0;
        double smallest = -1;
        const std::size_t n = polygon.size();
        for (std::size_t i = 0; i < n; ++i) {
            // This is twice the triangle's area, with neighbours wrapping around the ends. On ties
            // the first such vertex is removed.
            const double area = std::abs(cross(polygon[(i + n - 1) % n], polygon[i], polygon[(i + 1) % n]));
            if (smallest < 0 || area < smallest) {
                smallest = area;
                weakest = i;
            }
        }
        polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
}

// Each vertex moves away from the mean of the vertices by 8 % of its distance plus a fixed 0.06. A
// vertex 1.0 from the centre ends up 1.14 away, and a vertex at the centre stays put.
QPolygonF enlarged(const std::vector<QPointF>& polygon)
{
    QPointF centre(0, 0);
    for (const QPointF& p : polygon)
        centre += p;
    centre /= static_cast<double>(polygon.size());
    QPolygonF result;
    for (const QPointF& p : polygon) {
        const QPointF offset = p - centre;
        const double length = std::hypot(offset.x(), offset.y());
        const QPointF outward = length > 0 ? offset / length : QPointF(0, 0);
        result << centre + offset * (1 + kEnlargement) + outward * kMargin;
    }
    return result;
}

// Needs at least one point, which outline guarantees. Each side gets half the 8 % plus the margin:
// an x range of 1 to 2 gives padX = 0.04 + 0.06 = 0.1, so the range becomes 0.9 to 2.1.
QPolygonF rectangleAround(const std::vector<QPointF>& points)
{
    double left = points.front().x(), right = left, bottom = points.front().y(), top = bottom;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        bottom = std::min(bottom, p.y());
        top = std::max(top, p.y());
    }
    const double padX = (right - left) * kEnlargement / 2 + kMargin;
    const double padY = (top - bottom) * kEnlargement / 2 + kMargin;
    left -= padX;
    right += padX;
    // The bottom is held at zero here; clampToPlot later bounds every other side.
    bottom = std::max(0.0, bottom - padY);
    top += padY;
    return QPolygonF(
        {QPointF(left, bottom), QPointF(right, bottom), QPointF(right, top), QPointF(left, top)});
}

// An operator cannot draw outside the plot.
void clampToPlot(QPolygonF& polygon)
{
    for (QPointF& p : polygon) {
        p.setX(std::clamp(p.x(), 0.0, kDisplayTop));
        p.setY(std::clamp(p.y(), 0.0, kDisplayTop));
    }
}

} // namespace

// With fewer than three points the polygon stays empty and the gate counts no events.
QPolygonF outline(const std::vector<QPointF>& points, bool rectangle)
{
    QPolygonF polygon;
    if (points.size() < 3)
        return polygon;
    if (rectangle) {
        polygon = rectangleAround(points);
    } else {
        std::vector<QPointF> hull = convexHull(points);
        simplify(hull, kMaxVertices);
        polygon = enlarged(hull);
    }
    clampToPlot(polygon);
    return polygon;
}

// references is indexed by population. A gate whose members give fewer than three core events in
// total is left with an empty polygon.
std::vector<OperatorGate> drawOperatorGates(const std::vector<cv::Mat>& references)
{
    std::vector<OperatorGate> gates;
    for (const GateSpec& spec : gateSpecs()) {
        OperatorGate gate = undrawnGate(spec);
        std::vector<QPointF> points;
        for (const int member : spec.members) {
            const std::vector<QPointF> core =
                corePoints(references[static_cast<std::size_t>(member)], spec.x, spec.y);
            points.insert(points.end(), core.begin(), core.end());
        }
        if (spec.parent >= 0)
            gate.polygon = outline(points, spec.rectangle);
        gates.push_back(gate);
    }
    return gates;
}

void countGateEvents(std::vector<OperatorGate>& gates, const cv::Mat& display)
{
    std::vector<std::vector<bool>> inside(gates.size());
    for (std::size_t g = 0; g < gates.size(); ++g) {
        OperatorGate& gate = gates[g];
        std::vector<bool>& in = inside[g];
        // The root holds every event; all other gates start empty and gain only the events their
        // polygon contains.
        in.assign(static_cast<std::size_t>(display.rows), gate.parent < 0);
        if (gate.parent < 0) {
            gate.count = display.rows;
            continue;
        }
        // Vertices are scaled like the event coordinates, and the polygon is closed explicitly
        // before the point test.
        QPolygonF unit;
        for (const QPointF& p : gate.polygon)
            unit << p / kDisplayTop;
        if (!unit.isEmpty() && unit.first() != unit.last())
            unit << unit.first();
        // The parent index is earlier in the list, so its membership has already been filled in.
        const std::vector<bool>& parent = inside[static_cast<std::size_t>(gate.parent)];
        int count = 0;
        for (int r = 0; r < display.rows; ++r) {
            // Only the parent's events are tested, so a child's count never exceeds its parent's.
            if (!parent[static_cast<std::size_t>(r)])
                continue;
            const QPointF point(display.at<float>(r, gate.x) / kDisplayTop,
                                display.at<float>(r, gate.y) / kDisplayTop);
            if (unit.containsPoint(point, Qt::OddEvenFill)) {
                in[static_cast<std::size_t>(r)] = true;
                ++count;
            }
        }
        gate.count = count;
    }
}

} // namespace gatrix
