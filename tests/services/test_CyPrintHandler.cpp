/*
 * Drives the print layout helper against a PDF printer that writes into a temporary folder, so no
 * real printer is needed. Each test calls begin() before laying out, then moves an anchor in
 * millimetres and watches the page count. The anchor wraps to the next row, and past the last row
 * it wraps to the top-left corner of a new page. Unit conversions are checked against the printer
 * resolution. A begin() that cannot open its output still leaves the layout queries working.
 */
#include "services/CyPrintHandler.h"

#include "support/TestSupport.h"

#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// High resolution keeps pixel rounding small against the millimetre checks. The page size and
// margins fix the 180 x 277 mm area that the walk cases are counted on.
std::shared_ptr<QPrinter> pdfPrinter(const QString& path)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageMargins(QMarginsF(15, 10, 15, 10), QPageLayout::Millimeter);
    return printer;
}

// Holds one column count and the number of square cells that fit on one page with it.
struct WalkCase
{
    int columns;
    int cellsPerPage; // on A4 less the margins above: 180 x 277 mm
};

class CyPrintHandlerWalk : public ::testing::TestWithParam<WalkCase>
{
};

// Cells fill a row left to right, rows fill a page, and the cell after the last one that fits
// starts a new page at its top-left corner; every cell lies within the page.
TEST_P(CyPrintHandlerWalk, FillsRowsThenPages)
{
    QTemporaryDir dir;
    cyt::CyPrintHandler handler(pdfPrinter(dir.filePath(QStringLiteral("walk.pdf"))));
    handler.setNumColumns(GetParam().columns);
    ASSERT_TRUE(handler.begin());
    const QRectF page = handler.pageRectInMm();
    EXPECT_NEAR(page.width(), 180, 0.5);
    EXPECT_NEAR(page.height(), 277, 0.5);
    EXPECT_EQ(handler.anchor(), page.topLeft());
    const double side = handler.sideMm();
    // The sides of all columns plus the gaps between them span exactly the printable width. For
    // example, two columns with a 5 mm gap give sides of 87.5 mm.
    EXPECT_NEAR(side * GetParam().columns + handler.offsetMm() * (GetParam().columns - 1), page.width(),
                1e-9);

    int cells = 0;
    // Walks until the handler starts a second page; the cap stops an endless loop if it never
    // does.
    while (handler.pageCount() == 1 && cells < 100) {
        const QPointF at = handler.anchor();
        EXPECT_LE(at.x() + side, page.right() + 1e-6);
        EXPECT_LE(at.y() + side, page.bottom() + 1e-6);
        const int column = cells % GetParam().columns;
        const int row = cells / GetParam().columns;
        EXPECT_NEAR(at.x(), column * handler.stepMm(), 1e-9) << "cell " << cells;
        EXPECT_NEAR(at.y(), row * handler.stepMm(), 1e-9) << "cell " << cells;
        // Moves one step to the right. The checks above show that y changes only once a row is
        // full, and a new page starts only once the page is full.
        handler.moveAnchor(QPointF(handler.stepMm(), handler.stepMm()), false);
        ++cells;
    }
    EXPECT_EQ(cells, GetParam().cellsPerPage);
    EXPECT_EQ(handler.pageCount(), 2);
    EXPECT_EQ(handler.anchor(), page.topLeft());
    handler.end();
}

// For two columns, 92.5 mm steps put rows at 0, 92.5 and 185 mm; 185 + 87.5 = 272.5 fits in 277
// but a fourth row does not, so there are 3 x 2 = 6 cells. Three columns with 56.7 mm sides fit
// four rows, giving 12 cells. One column of 180 mm fits once.
INSTANTIATE_TEST_SUITE_P(Columns, CyPrintHandlerWalk,
                         ::testing::Values(WalkCase{1, 1}, WalkCase{2, 6}, WalkCase{3, 12}));

TEST(CyPrintHandler, TitleMovesTheAnchorBelowItOnTheLeft)
{
    QTemporaryDir dir;
    cyt::CyPrintHandler handler(pdfPrinter(dir.filePath(QStringLiteral("title.pdf"))));
    ASSERT_TRUE(handler.begin());
    handler.drawTitle(QStringLiteral("Sample P001"), QStringLiteral("printed today"));
    // fontHeight is in device pixels; multiplying by 25.4 and dividing by the dots per inch gives
    // millimetres.
    const double titleMm =
        handler.fontHeight(cyt::CyPrintHandler::header()) * 25.4 / handler.printer()->resolution();
    EXPECT_EQ(handler.anchor().x(), 0);
    EXPECT_NEAR(handler.anchor().y(), titleMm + handler.offsetMm(), 1e-9);
    EXPECT_EQ(handler.pageCount(), 1);
    // A heading too low for a cell under it moves to the next page.
    handler.ensureSpace(handler.pageRectInMm().height());
    EXPECT_EQ(handler.pageCount(), 2);
    EXPECT_EQ(handler.anchor(), QPointF(0, 0));
    handler.end();
}

TEST(CyPrintHandler, UnitsFollowThePrintersResolution)
{
    cyt::CyPrintHandler handler;
    const int dpi = handler.printer()->resolution();
    // 25.4 mm is one inch and 72 points are one inch, so both map to exactly the resolution in
    // pixels.
    EXPECT_EQ(handler.mapToPx(25.4), dpi);
    EXPECT_EQ(handler.mapPtToPx(72), dpi);
    // The gap between cells is 5 mm, converted to pixels and rounded.
    EXPECT_EQ(handler.offset(), qRound(dpi * 5 / 25.4));
    EXPECT_EQ(handler.step(), handler.side() + handler.offset());
    QFont pixels;
    pixels.setPixelSize(40);
    EXPECT_EQ(handler.fontHeight(pixels), 40);
}

TEST(CyPrintHandler, FailingBeginWarnsAndKeepsLayoutQueries)
{
    gxtest::LogCapture log;
    // The output folder does not exist, so the painter cannot start.
    cyt::CyPrintHandler handler(pdfPrinter(QStringLiteral("/nonexistent-folder/report.pdf")));
    EXPECT_FALSE(handler.begin());
    EXPECT_TRUE(log.contains(QStringLiteral("cannot initialize painter for")));
    EXPECT_GT(handler.sideMm(), 0);
    // Layout still runs without a painter: a move the height of the page opens page two and resets
    // the anchor.
    handler.moveAnchor(QPointF(0, handler.pageRectInMm().height()), true);
    EXPECT_EQ(handler.pageCount(), 2);
    EXPECT_EQ(handler.anchor(), QPointF(0, 0));
}

} // namespace
