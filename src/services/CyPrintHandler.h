#pragma once

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>

class QPrinter;

namespace cyt {

// Lays out a report on printer pages as a flowing grid of square cells: a title line, then cells
// left to right, wrapping to the next row and to a new page when the next one does not fit.
// Positions (the anchor, page rectangle, deltas) are in millimetres from the printable area's
// top-left corner; drawing code converts them with mapToPx.
class CyPrintHandler
{
public:
    // A high-resolution printer.
    CyPrintHandler();
    explicit CyPrintHandler(const std::shared_ptr<QPrinter>& printer);
    ~CyPrintHandler();
    CyPrintHandler(const CyPrintHandler&) = delete;
    CyPrintHandler& operator=(const CyPrintHandler&) = delete;

    std::shared_ptr<QPrinter> printer() const { return mPrinter; }
    // For drawing at the anchor: starts the page the anchor moved onto, so that a report never
    // ends on an empty page.
    QPainter& painter();

    // False (with a warning naming the printer) when the painter cannot start; layout queries
    // still work then.
    bool begin();
    void end();

    void drawTitle(const QString& title, const QString& subtitle);
    // Advances the anchor by delta (mm); with newRow only delta.y is a row step. Wraps to the
    // next row when a cell of side() no longer fits beside the anchor, and to a new page when it
    // no longer fits below.
    void moveAnchor(const QPointF& delta, bool newRow);
    // Starts a new page unless mm more fit below the anchor.
    void ensureSpace(double mm);
    QPointF anchor() const { return mAnchor; }
    // Pages started so far (1 after begin()), counting the one the anchor moved onto.
    int pageCount() const { return mPageCount; }

    QRectF pageRectInMm() const;
    // From the anchor to the page's right and bottom edges, in mm.
    QRectF pageRectMargin() const;

    int numColumns() const { return mNumColumns; }
    void setNumColumns(int columns);
    // The gap between cells and below the title.
    double offsetMm() const { return mOffsetMm; }
    // A cell's side and the distance from one cell to the next.
    double sideMm() const;
    double stepMm() const { return sideMm() + mOffsetMm; }
    int offset() const { return mapToPx(mOffsetMm); }
    int side() const { return mapToPx(sideMm()); }
    int step() const { return side() + offset(); }

    int mapToPx(double mm) const;
    QRect mapToPx(const QRectF& mm) const;
    int mapPtToPx(double pt) const;
    // In device pixels.
    int fontHeight(const QFont& font) const;

    static QFont header();
    static QFont statsStyle();
    static QFont textStyle();
    double scaleFactor() const { return 4.0; }

private:
    void newPage();

    std::shared_ptr<QPrinter> mPrinter;
    QPainter mPainter;
    int mNumColumns = 3;
    double mOffsetMm = 5;
    QPointF mAnchor;
    int mPageCount = 0;
    bool mPagePending = false;
};

} // namespace cyt
