/*
 * Lays out a printed report in millimetres on a QPrinter: an anchor marks where the next block
 * goes, cells are squares sized by the column count, and rows and pages break when the next cell
 * or block does not fit. begin() must run before drawing; it starts the painter and resets the
 * anchor and the page count. Page breaks are deferred: newPage() only marks one pending, and the
 * printer advances when painter() is next asked for. A break with nothing drawn after it therefore
 * never reaches the printer, and end() takes it off the count.
 */
#include "services/CyPrintHandler.h"

#include <QDebug>
#include <QFontDatabase>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace cyt {

namespace {

// The report face where the platform has it, else a light sans-serif face of the system.
QFont reportFont(int points)
{
    QFont font;
    const QStringList families = QFontDatabase::families();
    for (const QString& family :
         {QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans")}) {
        if (families.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    if (font.family().isEmpty())
        font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Light);
    font.setPointSize(points);
    return font;
}

} // namespace

CyPrintHandler::CyPrintHandler() : CyPrintHandler(std::make_shared<QPrinter>(QPrinter::HighResolution)) {}

// A null printer is replaced by a high-resolution one, so mPrinter is never null after
// construction.
CyPrintHandler::CyPrintHandler(const std::shared_ptr<QPrinter>& printer)
    : mPrinter(printer ? printer : std::make_shared<QPrinter>(QPrinter::HighResolution))
{
}

CyPrintHandler::~CyPrintHandler()
{
    // Ends the painter here when end() was not called, which finishes the output.
    if (mPainter.isActive())
        mPainter.end();
}

bool CyPrintHandler::begin()
{
    const bool started = mPainter.begin(mPrinter.get());
    if (!started)
        qWarning() << "cannot initialize painter for" << mPrinter->printerName()
                   << mPrinter->outputFileName();
    else {
        mPainter.setRenderHint(QPainter::Antialiasing);
        mPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        mPainter.setFont(textStyle());
    }
    // The anchor and counts are reset even when the painter could not start, so layout calls keep
    // working while drawing is skipped.
    mAnchor = pageRectInMm().topLeft();
    mPageCount = 1;
    mPagePending = false;
    return started;
}

void CyPrintHandler::end()
{
    // A page break with nothing drawn after it is dropped from the count and never sent to the
    // printer.
    if (mPagePending)
        --mPageCount;
    mPagePending = false;
    if (mPainter.isActive())
        mPainter.end();
}

QPainter& CyPrintHandler::painter()
{
    // The deferred break happens here, just before something is drawn on the new page.
    if (mPagePending && mPainter.isActive())
        mPrinter->newPage();
    mPagePending = false;
    return mPainter;
}

void CyPrintHandler::drawTitle(const QString& title, const QString& subtitle)
{
    QRectF rect = pageRectMargin();
    // Converts pixel height to mm: an 18 pt header at 1200 dpi is ceil(18 * 1.3 * 1200 / 72) = 390
    // px, about 8.26 mm.
    const double heightMm = fontHeight(header()) * 25.4 / mPrinter->resolution();
    rect.setHeight(heightMm);
    if (mPainter.isActive()) {
        QPainter& canvas = painter();
        canvas.setFont(header());
        canvas.drawText(mapToPx(rect), Qt::AlignLeft | Qt::AlignVCenter, title);
        canvas.setFont(textStyle());
        canvas.drawText(mapToPx(rect), Qt::AlignRight | Qt::AlignVCenter, subtitle);
    }
    // The anchor moves down even when the painter is inactive, so the layout stays the same.
    moveAnchor(QPointF(0, heightMm + mOffsetMm), true);
}

void CyPrintHandler::moveAnchor(const QPointF& delta, bool newRow)
{
    const QRectF page = pageRectInMm();
    if (newRow) {
        mAnchor.setX(page.left());
        mAnchor.ry() += delta.y();
    } else {
        mAnchor.rx() += delta.x();
        // The next cell, a square of side sideMm(), must fit beside the anchor.
        if (mAnchor.x() + sideMm() > page.right() + 1e-9) {
            mAnchor.setX(page.left());
            mAnchor.ry() += delta.y();
        }
    }
    if (mAnchor.y() + sideMm() > page.bottom() + 1e-9)
        newPage();
}

void CyPrintHandler::ensureSpace(double mm)
{
    // Breaks only when the anchor is below the top, so a block taller than the page is placed once
    // instead of forcing page after page.
    if (mAnchor.y() + mm > pageRectInMm().bottom() + 1e-9 && mAnchor.y() > pageRectInMm().top())
        newPage();
}

void CyPrintHandler::newPage()
{
    // Repeated breaks before anything is drawn add only one page to the count.
    if (!mPagePending)
        ++mPageCount;
    mPagePending = true;
    mAnchor = pageRectInMm().topLeft();
}

QRectF CyPrintHandler::pageRectInMm() const
{
    // Painter coordinates start at the printable area's corner.
    return QRectF(QPointF(0, 0), mPrinter->pageRect(QPrinter::Millimeter).size());
}

QRectF CyPrintHandler::pageRectMargin() const
{
    const QRectF page = pageRectInMm();
    return QRectF(mAnchor, QPointF(page.right(), page.bottom()));
}

void CyPrintHandler::setNumColumns(int columns)
{
    mNumColumns = std::max(1, columns);
}

double CyPrintHandler::sideMm() const
{
    // For a page 180 mm wide, an offset of 5 mm and 3 columns, each cell is (180 - 10) / 3, about
    // 56.7 mm.
    return (pageRectInMm().width() - mOffsetMm * (mNumColumns - 1)) / mNumColumns;
}

int CyPrintHandler::mapToPx(double mm) const
{
    // At 1200 dpi, 25.4 mm becomes 1200 px, rounded to the nearest pixel.
    return static_cast<int>(std::lround(mPrinter->resolution() * mm / 25.4));
}

QRect CyPrintHandler::mapToPx(const QRectF& mm) const
{
    return QRect(mapToPx(mm.left()), mapToPx(mm.top()), mapToPx(mm.width()), mapToPx(mm.height()));
}

int CyPrintHandler::mapPtToPx(double pt) const
{
    // Points are 1/72 inch and are rounded up, so any positive size gives at least one pixel.
    return static_cast<int>(std::ceil(mPrinter->resolution() * pt / 72.0));
}

int CyPrintHandler::fontHeight(const QFont& font) const
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // A point size becomes a line height of 1.3 times that size in printer pixels; fonts sized in
    // pixels are taken as they are.
    return static_cast<int>(std::ceil(font.pointSizeF() * 1.3 * mPrinter->resolution() / 72.0));
}

QFont CyPrintHandler::header()
{
    return reportFont(18);
}

QFont CyPrintHandler::statsStyle()
{
    return reportFont(12);
}

QFont CyPrintHandler::textStyle()
{
    return reportFont(8);
}

} // namespace cyt
