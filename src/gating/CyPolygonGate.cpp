/*
 * Labels the events of a polygon gate: each parent event whose two normalised coordinates fall
 * inside the gate's polygon gets the gate's inside value. Vertices are converted per axis, as
 * plain, scaled Logicle or decades, by polyForScreen, or by a subclass's gatingPolygon. Events are
 * divided by the Logicle top unless eventPlotValues maps them, and eventBounds clamps them into
 * the plot window. The inside test follows QPolygonF::containsPoint's odd-even rule, but runs
 * block by block over precomputed edges. Dimension names carry a log suffix that bindDimParam
 * matches against parameter names.
 */
#include "gating/CyPolygonGate.h"

#include "config/CyConfig.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace cyt {

namespace {

// One non-horizontal edge, oriented upwards, in the form QPolygonF::containsPoint evaluates it.
struct Edge
{
    // x1 is the x at the lower end y1, y2 is the upper end, and slope is the change in x per unit
    // of y.
    double x1;
    double y1;
    double y2;
    double slope;
};

// Qt's fuzzy comparison, which decides which edges count as horizontal.
bool fuzzyEqual(double a, double b)
{
    // A relative tolerance: 1.0 and 1.0 + 1e-13 differ by 1e-13, and 1e-13 × 1e12 = 0.1 ≤ 1, so
    // they count as equal. Zero equals only zero.
    return std::abs(a - b) * 1000000000000. <= std::min(std::abs(a), std::abs(b));
}

std::vector<Edge> edgesOf(const QPolygonF& polygon)
{
    std::vector<Edge> edges;
    // Only consecutive vertices form edges, so the caller closes the polygon for the last edge to
    // exist.
    for (qsizetype i = 1; i < polygon.size(); ++i) {
        double x1 = polygon.at(i - 1).x();
        double y1 = polygon.at(i - 1).y();
        double x2 = polygon.at(i).x();
        double y2 = polygon.at(i).y();
        // A dropped edge contributes no crossing, as in Qt.
        if (fuzzyEqual(y1, y2))
            continue;
        // Orienting the edge upwards gives the half-open test [y1, y2) one form for every edge.
        if (y2 < y1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        // For example, (0, 0) to (2, 4) gives a slope of 0.5.
        edges.push_back({x1, y1, y2, (x2 - x1) / (y2 - y1)});
    }
    return edges;
}

// Allocates an empty column; a supplied one must already match the rows and be CV_8UC1.
bool prepareColumn(cv::Mat& column, int rows)
{
    if (column.empty()) {
        column.create(rows, 1, CV_8UC1);
        return true;
    }
    return column.rows == rows && column.cols == 1 && column.type() == CV_8UC1;
}

// The parent's column as one unsigned byte per event; false when it does not fit the data.
bool maskColumn(const cv::Mat& parentMask, int rows, cv::Mat& mask)
{
    if (parentMask.rows != rows || parentMask.cols != 1 || parentMask.channels() != 1)
        return false;
    // A CV_8UC1 parent column is used as it stands, with non-zero meaning member; other types are
    // compared to zero.
    if (parentMask.type() == CV_8UC1)
        mask = parentMask;
    else
        cv::compare(parentMask, 0, mask, cv::CMP_NE);
    return true;
}

// Every event of the mask (every event without one) gets value.
int passAll(const cv::Mat& mask, cv::Mat& column, uchar value)
{
    // Writes through the column's row step, so a column view into a wider matrix is filled
    // correctly.
    uchar* out = column.data;
    const std::size_t outStep = column.empty() ? 0 : column.step[0];
    if (mask.empty()) {
        for (int i = 0; i < column.rows; ++i)
            out[i * outStep] = value;
        return column.rows;
    }
    const uchar* in = mask.data;
    const std::size_t inStep = mask.step[0];
    int count = 0;
    for (int i = 0; i < column.rows; ++i) {
        const bool member = in[i * inStep] != 0;
        out[i * outStep] = member ? value : 0;
        count += member ? 1 : 0;
    }
    return count;
}

// The M of the parameter's Logicle scale, by which event values are divided.
double scaleTop(const CyDimParam& param)
{
    // Falls back to the configured Logicle range when there is no Logicle or its M is not
    // positive.
    const auto logicle = param.logicle();
    const double top = logicle ? logicle->m() : 0;
    return top > 0 ? top : CyConfig::data().logicleRange;
}

} // namespace

CyPolygonGate::CyPolygonGate(uint8_t labelIndex)
    : CyAbstractGate(labelIndex), mXParam(QString()), mYParam(QString())
{
}

void CyPolygonGate::bindDimParam(const CyDimParam& param, const QString& key)
{
    // x is tested first, so when both dimension names are equal the parameter binds to x only.
    if (key == mXDimName)
        mXParam = param;
    else if (key == mYDimName)
        mYParam = param;
}

void CyPolygonGate::addDimParam(const std::vector<CyDimParam>& params)
{
    // Binds by the parameter's plain name; the whole list then goes to each child.
    for (const CyDimParam& param : params)
        bindDimParam(param, param.name());
    for (const auto& child : children())
        child->addDimParam(params);
}

QString CyPolygonGate::withLogSuffix(const QString& name, AxisScale scale) const
{
    // The suffix is added only for a log scale with the logKaluza setting on.
    if (scale == Log && CyConfig::data().logKaluza)
        return name + QStringLiteral(" LOG");
    return name;
}

void CyPolygonGate::setDimNames(const QString& x, const QString& y)
{
    mXDimName = withLogSuffix(x, mXScale);
    mYDimName = withLogSuffix(y, mYScale);
}

void CyPolygonGate::setXScale(AxisScale scale)
{
    // Only a change to log renames, so that setting the same scale twice adds one suffix.
    if (scale != mXScale)
        mXDimName = withLogSuffix(mXDimName, scale);
    mXScale = scale;
}

void CyPolygonGate::setYScale(AxisScale scale)
{
    if (scale != mYScale)
        mYDimName = withLogSuffix(mYDimName, scale);
    mYScale = scale;
}

bool CyPolygonGate::missingParam(const CyDimParam& param) const
{
    if (!param.isEmpty())
        return false;
    qCritical() << "Gate" << name() << "has no dimparam!";
    return true;
}

// Logicle case: 1 is subtracted before dividing by the top, so a stored 3.25 with top 4.5 gives
// 0.5. Linear divides by max. The scale argument is not used here.
double CyPolygonGate::transformCoord(double value, const CyDimParam& param, AxisScale) const
{
    if (missingParam(param))
        return value;
    if (param.isLogicle())
        return (value - 1) / scaleTop(param);
    return value / param.max();
}

double CyPolygonGate::transformScaledCoord(double value, const CyDimParam& param, double scaleValue) const
{
    if (missingParam(param))
        return value;
    // value is read on a 4096-channel axis of this fixed Logicle, with scaleValue as its initial
    // r. constApplyInv takes it back to a raw value, which is then placed on the parameter's own
    // Logicle and divided by its top.
    CyLogicle axis(100, 4.5, 262144);
    axis.setInitR(scaleValue);
    const double top = scaleTop(param);
    const double raw = axis.constApplyInv(top * value / 4096);
    return param.logicle()->constApply(raw) / top;
}

double CyPolygonGate::transformDecadeCoord(double value, const CyDimParam& param) const
{
    if (missingParam(param))
        return value;
    // The coordinate counts decades: 3 gives 1000. A large value such as 400 overflows and throws,
    // and polyForScreen catches the exception.
    const double raw = std::pow(10.0, value);
    if (!std::isfinite(raw))
        throw std::range_error("a coordinate of " + std::to_string(value) + " decades is out of range");
    if (param.isLogicle())
        return param.logicle()->constApply(raw) / scaleTop(param);
    return raw / param.max();
}

// The base class maps no events, so labelInto divides stored values by the Logicle top.
bool CyPolygonGate::eventPlotValues(const cv::Mat&, int, bool, cv::Mat&) const
{
    return false;
}

QPolygonF CyPolygonGate::polyForScreen(bool flipY) const
{
    QPolygonF screen;
    screen.reserve(mPoly.size());
    try {
        for (const QPointF& vertex : mPoly) {
            // Per axis, the scaled flag wins over decades, and decades win over the plain
            // transform.
            const double x = mXScaled    ? transformScaledCoord(vertex.x(), mXParam, mXScaleVal)
                             : mXDecades ? transformDecadeCoord(vertex.x(), mXParam)
                                         : transformCoord(vertex.x(), mXParam, mXScale);
            double y = mYScaled    ? transformScaledCoord(vertex.y(), mYParam, mYScaleVal)
                       : mYDecades ? transformDecadeCoord(vertex.y(), mYParam)
                                   : transformCoord(vertex.y(), mYParam, mYScale);
            // flipY turns y upside down inside the unit range: 0.2 becomes 0.8.
            if (flipY)
                y = 1 - y;
            screen << QPointF(x, y);
        }
    } catch (const std::exception& error) {
        qCritical() << "Gate" << name() << "could not convert its vertices:" << error.what();
        return QPolygonF();
    }
    return screen;
}

int CyPolygonGate::labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const
{
    const int rows = data.rows;
    if (!prepareColumn(column, rows))
        return -1;
    if (rows == 0)
        return 0;
    // With no parent column, every event is marked 255.
    if (parentMask.empty())
        return passAll(cv::Mat(), column, 255);

    cv::Mat mask;
    // A mask that does not fit stays empty, and passAll then treats every event as a member.
    const bool maskFits = maskColumn(parentMask, rows, mask);
    if (mDisabled) {
        qWarning() << "ignoring" << name() << "because it was disabled...";
        return passAll(mask, column, insideValue());
    }
    // An unsupported gate writes zeros for every event and reports 0.
    if (!isSupported()) {
        passAll(mask, column, 0);
        return 0;
    }
    // A missing dimension, or a parent column that does not fit, passes the parent's events
    // through with the inside value.
    if (mXParam.isEmpty() || mYParam.isEmpty() || !maskFits)
        return passAll(mask, column, insideValue());

    const int xIndex = mXParam.index();
    const int yIndex = mYParam.index();
    if (data.channels() != 1 || xIndex < 0 || yIndex < 0 || xIndex >= data.cols || yIndex >= data.cols) {
        qWarning() << "Gate" << name() << "refers to a parameter outside the data:" << xIndex << yIndex;
        return -1;
    }
    // values shares data's buffer when data is already float; otherwise it is a converted copy.
    cv::Mat values = data;
    if (data.type() != CV_32FC1)
        data.convertTo(values, CV_32F);

    QPolygonF polygon = gatingPolygon();
    // Closing the polygon makes edgesOf produce the edge from the last vertex back to the first.
    if (!polygon.isEmpty() && polygon.first() != polygon.last())
        polygon << polygon.first();
    const std::vector<Edge> edges = edgesOf(polygon);
    // Rows outside the edges' y range cross no edge; the test is exact, not an approximation.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const Edge& edge : edges) {
        low = std::min(low, edge.y1);
        high = std::max(high, edge.y2);
    }

    // A null rectangle leaves coordinates unclamped.
    const QRectF bounds = eventBounds();
    const double infinity = std::numeric_limits<double>::infinity();
    const double xLow = bounds.isNull() ? -infinity : bounds.left();
    const double xHigh = bounds.isNull() ? infinity : bounds.right();
    const double yLow = bounds.isNull() ? -infinity : bounds.top();
    const double yHigh = bounds.isNull() ? infinity : bounds.bottom();

    const double xTop = scaleTop(mXParam);
    const double yTop = scaleTop(mYParam);
    cv::Mat xPlot, yPlot;
    const double* xMapped = eventPlotValues(values, xIndex, true, xPlot) ? xPlot.ptr<double>(0) : nullptr;
    const double* yMapped = eventPlotValues(values, yIndex, false, yPlot) ? yPlot.ptr<double>(0) : nullptr;
    const uchar inside = insideValue();
    const float* xs = values.ptr<float>(0) + xIndex;
    const float* ys = values.ptr<float>(0) + yIndex;
    const std::size_t stride = values.step1();
    const uchar* in = mask.data;
    const std::size_t inStep = mask.step[0];
    uchar* out = column.data;
    const std::size_t outStep = column.step[0];

    // Rows left of every vertex cross no edge: outside. Rows right of every vertex cross every
    // edge of their height, an even number, unless an edge that is almost but not exactly
    // horizontal was dropped as horizontal: then only the left side is skipped. The margin keeps
    // rounding of the crossings on the exact side.
    double xMin = infinity;
    double xMax = -infinity;
    bool evenOnTheRight = true;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& point = polygon.at(i);
        xMin = std::min(xMin, point.x());
        xMax = std::max(xMax, point.x());
        // Exactly equal y values make a true horizontal edge, which no row crosses. A fuzzy-equal
        // but unequal pair is dropped even though it is a real edge, so a row right of every
        // vertex may cross an odd number of edges.
        if (i > 0 && polygon.at(i - 1).y() != point.y() && fuzzyEqual(polygon.at(i - 1).y(), point.y()))
            evenOnTheRight = false;
    }
    // For example, an xMax of 0.8 gives a margin of 1e-9, the floor set by the 1.0 term.
    const double margin = 1e-9 * std::max({std::abs(xMin), std::abs(xMax), 1.0});
    xMin -= margin;
    xMax = evenOnTheRight ? xMax + margin : infinity;

    // Blocks of candidate rows, then edge by edge over the block: the inner loop has no
    // dependency from one row to the next. The odd-even rule exactly as QPolygonF::containsPoint
    // decides it, boundary points included.
    constexpr int kBlock = 256;
    double blockX[kBlock];
    double blockY[kBlock];
    int blockRow[kBlock];
    std::uint8_t parity[kBlock];
    int count = 0;
    for (int start = 0; start < rows; start += kBlock) {
        const int end = std::min(rows, start + kBlock);
        int n = 0;
        for (int i = start; i < end; ++i) {
            // The parent's column may be the one written: read it first.
            const bool inParent = in[i * inStep] != 0;
            out[i * outStep] = 0;
            if (!inParent)
                continue;
            // Coordinates are clamped before the candidate test, so pinned events are tested at
            // the window's edge.
            const double y = std::clamp(yMapped ? yMapped[i] : ys[i * stride] / yTop, yLow, yHigh);
            const double x = std::clamp(xMapped ? xMapped[i] : xs[i * stride] / xTop, xLow, xHigh);
            // The y test uses the same half-open [low, high) as the edges, so a rejected row would
            // have crossed none of them.
            if (y >= low && y < high && x >= xMin && x <= xMax) {
                blockX[n] = x;
                blockY[n] = y;
                blockRow[n] = i;
                ++n;
            }
        }
        std::fill(parity, parity + n, std::uint8_t{0});
        for (const Edge& edge : edges)
            for (int k = 0; k < n; ++k) {
                // crossing is the edge's x at the event's height. For the edge (0, 0) to (2, 4)
                // and an event at (1.5, 2), crossing is 1 ≤ 1.5, so the parity flips.
                const double crossing = edge.x1 + edge.slope * (blockY[k] - edge.y1);
                parity[k] ^= static_cast<std::uint8_t>((blockY[k] >= edge.y1) & (blockY[k] < edge.y2) &
                                                       (crossing <= blockX[k]));
            }
        // Odd parity means inside; only those rows get the inside value, while the rest keep the 0
        // written above.
        for (int k = 0; k < n; ++k)
            if (parity[k] != 0) {
                out[blockRow[k] * outStep] = inside;
                ++count;
            }
    }
    return count;
}

} // namespace cyt
