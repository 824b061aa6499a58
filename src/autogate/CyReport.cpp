/*
 * Writes a PDF report of one sample on A4 pages in two columns. write() first gates the sample
 * against the trained models when a model path is given, and computes a UMAP embedding when one is
 * asked for and none exists; this work is timed apart from the drawing. It then draws the title
 * table, one scatter plot per operator gate, the models' blast result against the operator's, and
 * the embedding, in that order. Each draw step places its cells at the print handler's anchor and
 * moves it on, so later sections follow earlier ones. The group, embedding, page count, timings
 * and error text stay in the object after write().
 */
#include "autogate/CyReport.h"

#include "autogate/CyAutoGate.h"
#include "autogate/CyErrorSet.h"
#include "config/CyConfig.h"
#include "gating/CyGateGroupManager.h"
#include "gating/CyPolygonGate.h"
#include "models/CyPdfGroupManager.h"
#include "sample/CyFcsData.h"
#include "sample/CyScatterPlot.h"
#include "services/CyPrintHandler.h"
#include "umap/CyUmap.h"
#include "umap/CyUmapCache.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QPageSize>
#include <QFontMetricsF>
#include <QPrinter>

#include <algorithm>

namespace cyt {

namespace {

// Colours of the comparison with the operator's blast gate.
const QColor kOtherEvents(215, 215, 215);
const QColor kTruePositive(0, 150, 60);
const QColor kFalsePositive(235, 90, 0);
const QColor kFalseNegative(60, 60, 220);

// Example: channel "FL1-A" with marker "CD34" is labelled "FL1-A (CD34)"; a missing marker, or one
// equal to the channel name, leaves the channel name alone.
QString axisName(const CyDimParam& param)
{
    const QString marker = param.longName();
    return marker.isEmpty() || marker == param.name()
               ? param.name()
               : param.name() + QStringLiteral(" (") + marker + QLatin1Char(')');
}

// Events of rows (non-zero in mask; every row for an empty mask) in two columns.
cv::Mat twoColumns(const cv::Mat& events, int xColumn, int yColumn, const cv::Mat& mask)
{
    // Unknown columns or non-float events give an empty 0×2 matrix, which plots as no points.
    if (xColumn < 0 || yColumn < 0 || xColumn >= events.cols || yColumn >= events.cols ||
        events.type() != CV_32F)
        return cv::Mat(0, 2, CV_32F);
    // A mask of the wrong size is ignored and every row is taken; a non-continuous mask is cloned
    // so the pointer can index it by row.
    const bool masked = !mask.empty() && static_cast<int>(mask.total()) == events.rows;
    const cv::Mat flat = masked && !mask.isContinuous() ? mask.clone() : mask;
    const uchar* in = masked ? flat.ptr<uchar>() : nullptr;
    // The point count is known in advance, so the output is allocated exactly and the loop stops
    // as soon as it is full.
    const int count = masked ? cv::countNonZero(flat.reshape(1, 1)) : events.rows;
    cv::Mat points(count, 2, CV_32F);
    int out = 0;
    for (int row = 0; row < events.rows && out < count; ++row) {
        if (in && in[row] == 0)
            continue;
        const float* values = events.ptr<float>(row);
        float* point = points.ptr<float>(out++);
        point[0] = values[xColumn];
        point[1] = values[yColumn];
    }
    return points;
}

bool isBelow(const std::shared_ptr<CyAbstractGate>& gate, const CyAbstractGate* ancestor)
{
    // Walks up from the gate's parent, so a gate is never below itself, and the top of a tree is
    // below nothing.
    for (auto parent = gate->parent(); parent; parent = parent->parent())
        if (parent.get() == ancestor)
            return true;
    return false;
}

QString percent(double share)
{
    // Shares under 1 % keep three decimals so they do not round to zero: 0.0042 gives "0.420 %"
    // and 0.25 gives "25.0 %".
    return QString::number(100 * share, 'f', share < 0.01 ? 3 : 1) + QStringLiteral(" %");
}

} // namespace

CyReport::CyReport(const std::shared_ptr<CyFcsData>& data, const CyReportOptions& options)
    : mData(data), mOptions(options)
{
}

bool CyReport::write(const QString& pdfPath)
{
    mError.clear();
    if (!mData || mData->data().empty()) {
        mError = QStringLiteral("the sample holds no events");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // A group computed by an earlier call is reused, so a second write() does not gate again.
    if (!mOptions.trainPath.isEmpty() && mGroup.isEmpty()) {
        CyAutoGate autoGate(mData, mOptions.trainPath);
        mGroup = autoGate.compute();
        if (mGroup.isEmpty()) {
            mError = QStringLiteral("Sorry, I could not AutoGate against %1: %2")
                         .arg(mOptions.trainPath, autoGate.errorString());
            return false;
        }
    }
    // The embedding runs only when asked for and when the sample lacks a non-empty embedding of
    // its own.
    if (mOptions.umap && !(mData->umap() && mData->umap()->embedding().rows > 0)) {
        const cv::Mat events = mData->data();
        // The embedding covers the leading rows only: 5000 requested of 3000 events gives 3000,
        // and a request below 2 still takes 2 rows when the sample has them.
        const int rows = std::min(events.rows, std::max(2, mOptions.umapEvents));
        umap::CyUmap embedder;
        const cv::Mat embedding = embedder.fit_transform(events.rowRange(0, rows));
        // An embedding of unexpected length is not kept.
        if (embedding.rows == rows)
            mEmbedding = embedding;
    }
    // restart() splits the timings: gating and embedding above, drawing below.
    mGatingSeconds = static_cast<double>(timer.restart()) / 1000.0;

    // A4 page with 15 mm side margins and 10 mm top and bottom margins, in high-resolution PDF
    // output.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdfPath);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageMargins(QMarginsF(15, 10, 15, 10), QPageLayout::Millimeter);
    printer->setDocName(mData->experiment().patientName());
    CyPrintHandler handler(printer);
    // Two columns per page; cell sizes come from the handler's sideMm() and stepMm().
    handler.setNumColumns(2);
    if (!handler.begin()) {
        mError = QStringLiteral("cannot write a PDF file there");
        return false;
    }
    // The order sets the layout, because each step starts where the previous one left the anchor.
    drawTitleBlock(handler);
    drawGatePanels(handler);
    drawAutomaticResult(handler);
    drawEmbedding(handler);
    handler.end();
    mPages = handler.pageCount();
    mDrawingSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
    // An empty or absent file after end() counts as a failed write even when begin() succeeded.
    if (QFileInfo(pdfPath).size() <= 0) {
        mError = QStringLiteral("cannot write a PDF file there");
        return false;
    }
    return true;
}

void CyReport::drawTitleBlock(CyPrintHandler& handler)
{
    const CyExperiment& experiment = mData->experiment();
    // Without a patient name, the file's base name is used as the sample name.
    const QString sample = experiment.patientName().isEmpty()
                               ? QFileInfo(experiment.fileName()).completeBaseName()
                               : experiment.patientName();
    handler.drawTitle(QStringLiteral("Sample ") + sample,
                      QStringLiteral("printed ") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));

    const QDateTime acquired = mData->acquisitionDate();
    const QString rootName = CyConfig::data().rootGate;
    const std::shared_ptr<CyAbstractGate> population =
        experiment.gate() && !rootName.isEmpty() ? experiment.gate()->findGate(rootName) : nullptr;
    // The file's own event count is appended only when it is positive.
    QString events = QLocale::c().toString(mData->data().rows) + QStringLiteral(" events");
    if (mData->fileEventCount() > 0)
        events += QStringLiteral(" of ") + QLocale::c().toString(mData->fileEventCount()) +
                  QStringLiteral(" in the file");
    const std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("Sample"), sample},
        {QStringLiteral("File"), QFileInfo(experiment.fileName()).fileName()},
        {QStringLiteral("Template"),
         QFileInfo(experiment.xmlFileName().isEmpty() ? experiment.path() : experiment.xmlFileName())
             .fileName()},
        {QStringLiteral("Cytometer"),
         experiment.cytometerName().isEmpty() ? QStringLiteral("unknown") : experiment.cytometerName()},
        {QStringLiteral("Acquired"), acquired.isValid()
                                         ? acquired.toString(QStringLiteral("yyyy-MM-dd hh:mm"))
                                         : QStringLiteral("unknown")},
        {QStringLiteral("Tube"), experiment.tube().isEmpty() ? QStringLiteral("-") : experiment.tube()},
        {QStringLiteral("Events"), events},
        {QStringLiteral("Root population"),
         population ? population->name() + QStringLiteral(" (the plots show its events only)")
                    : QStringLiteral("all events")},
        {QStringLiteral("Models"),
         mOptions.trainPath.isEmpty() ? QStringLiteral("none (operator gating only)") : mOptions.trainPath},
        {QStringLiteral("Software"), QStringLiteral("gatrix ") + mOptions.softwareVersion}};

    QPainter& painter = handler.painter();
    const QFont font = CyPrintHandler::statsStyle();
    QFont bold = font;
    bold.setWeight(QFont::DemiBold);
    // Converts the font height from printer dots to millimetres via the printer resolution,
    // tightened to 80 % so the table is compact.
    const double lineMm = handler.fontHeight(font) * 25.4 / handler.printer()->resolution() * 0.8;
    const double keyMm = 42;
    QPointF at = handler.anchor();
    for (const auto& [key, value] : rows) {
        painter.setFont(bold);
        painter.drawText(handler.mapToPx(QRectF(at, QSizeF(keyMm, lineMm))), Qt::AlignLeft | Qt::AlignVCenter,
                         key);
        painter.setFont(font);
        painter.drawText(handler.mapToPx(QRectF(at + QPointF(keyMm, 0),
                                                QSizeF(handler.pageRectInMm().width() - keyMm, lineMm))),
                         Qt::AlignLeft | Qt::AlignVCenter, value);
        at.ry() += lineMm;
    }
    // Moves below all rows at once, plus the handler's spacing, because the loop advanced only a
    // local copy of the anchor.
    handler.moveAnchor(QPointF(0, lineMm * static_cast<double>(rows.size()) + handler.offsetMm()), true);
}

void CyReport::drawHeading(CyPrintHandler& handler, const QString& text)
{
    // Starting a new row first keeps a heading from sitting beside the previous section's last
    // cell.
    newRow(handler);
    const double heightMm =
        handler.fontHeight(CyPrintHandler::statsStyle()) * 25.4 / handler.printer()->resolution();
    // A heading stays with the first cell under it.
    handler.ensureSpace(heightMm + handler.sideMm());
    QPainter& painter = handler.painter();
    QFont font = CyPrintHandler::statsStyle();
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    // The heading spans the printable width, and the grey rule, 0.2 mm thick, runs along its
    // bottom edge.
    const QRectF rect(handler.anchor(), QSizeF(handler.pageRectInMm().width(), heightMm));
    painter.drawText(handler.mapToPx(rect), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.setPen(QPen(Qt::gray, handler.mapToPx(0.2)));
    painter.drawLine(handler.mapToPx(QRectF(rect.bottomLeft(), QSizeF(rect.width(), 0))).topLeft(),
                     handler.mapToPx(QRectF(rect.bottomLeft(), QSizeF(rect.width(), 0))).topRight());
    painter.setPen(Qt::black);
    // Two millimetres of space separate the rule from the cells below.
    handler.moveAnchor(QPointF(0, heightMm + 2), true);
}

void CyReport::nextCell(CyPrintHandler& handler)
{
    // Advances by one cell step on both axes; newRow differs by passing true and no horizontal
    // step.
    handler.moveAnchor(QPointF(handler.stepMm(), handler.stepMm()), false);
}

void CyReport::newRow(CyPrintHandler& handler)
{
    // Leaves the anchor alone at the left margin, so repeated calls never add an empty row.
    if (handler.anchor().x() > handler.pageRectInMm().left())
        handler.moveAnchor(QPointF(0, handler.stepMm()), true);
}

bool CyReport::gatePlot(CyFcsData& data, const std::shared_ptr<CyAbstractGate>& gate, CyScatterPlot& plot)
{
    const auto polygon = std::dynamic_pointer_cast<CyPolygonGate>(gate);
    const std::shared_ptr<CyAbstractGate> parent = gate ? gate->parent() : nullptr;
    const std::shared_ptr<CyGateGroupManager> gates = data.gateManager();
    // Only polygon gates with both channels, a parent and a label cache can be drawn; the caller
    // lists the others as unplotted.
    if (!polygon || polygon->xParam().isEmpty() || polygon->yParam().isEmpty() || !parent || !gates ||
        !gates->labelCache())
        return false;
    const std::shared_ptr<CyAbstractGate> root = gate->root();
    const QString rootName = CyConfig::data().rootGate;
    // An empty root-gate setting means there is no root population, so neither the subtitle note
    // nor the all-events rule below comes from it.
    const std::shared_ptr<CyAbstractGate> top = rootName.isEmpty() ? nullptr : root->findGate(rootName);
    plot.title = gate->name();
    const double share = gate->percent();
    // The share prints two decimals below 1 % and one above, as in 0.37 % or 12.5 %; a negative
    // percent() leaves it out.
    plot.subtitle = QLocale::c().toString(gate->eventCount()) + QStringLiteral(" events") +
                    (share >= 0 ? QStringLiteral(", ") + QString::number(share, 'f', share < 1 ? 2 : 1) +
                                      QStringLiteral(" % of ") + parent->name()
                                : QString());
    // A gate outside the root population is noted as drawn on that population's events; the root
    // itself gets its own subtitle.
    if (top && gate != top && !isBelow(gate, top.get()))
        plot.subtitle += QStringLiteral(" (drawn on the %1 events only)").arg(top->name());
    else if (gate == top)
        plot.subtitle = QStringLiteral("root population: the sample holds its events only");
    plot.x = CyScatterPlot::Axis::fromParam(polygon->xParam(), axisName(polygon->xParam()));
    plot.y = CyScatterPlot::Axis::fromParam(polygon->yParam(), axisName(polygon->yParam()));
    // The sample holds the root population's events only: a gate at or above it is drawn on those.
    const bool allEvents =
        parent.get() == top.get() || parent.get() == root.get() || (top && !isBelow(parent, top.get()));
    // Deeper gates show only their parent's events, taken from the label cache; an empty mask
    // makes twoColumns keep every row.
    const cv::Mat mask = allEvents ? cv::Mat() : gates->labelCache()->getLabels(parent.get());
    plot.points = twoColumns(data.data(), polygon->xParam().index(), polygon->yParam().index(), mask);
    plot.outlines.push_back(
        {CyScatterPlot::gateOutline(*polygon), CyScatterPlot::populationColor(gate->index()), gate->name()});
    return true;
}

void CyReport::drawGatePanels(CyPrintHandler& handler)
{
    const std::shared_ptr<CyAbstractGate> root = mData->experiment().gate();
    const std::shared_ptr<CyGateGroupManager> gates = mData->gateManager();
    // Without a gate tree, a gate manager or its label cache nothing can be plotted, so only the
    // heading says so.
    if (!root || !gates || !gates->labelCache()) {
        drawHeading(handler, QStringLiteral("Operator gating: none (the sample carries no gates)"));
        return;
    }
    drawHeading(handler, QStringLiteral("Operator gating"));
    const QString rootName = CyConfig::data().rootGate;
    std::shared_ptr<CyAbstractGate> top = rootName.isEmpty() ? nullptr : root->findGate(rootName);
    // Falls back to the tree's root when the configured root population is missing.
    if (!top)
        top = root;
    QStringList unplotted;
    // Only gates strictly below the root population are plotted, one cell each, so the root
    // population itself is not drawn.
    for (const std::shared_ptr<CyAbstractGate>& gate : root->allGates()) {
        if (!isBelow(gate, top.get()))
            continue;
        CyScatterPlot plot;
        if (!gatePlot(*mData, gate, plot)) {
            unplotted << gate->name();
            continue;
        }
        plot.paint(handler.painter(),
                   handler.mapToPx(QRectF(handler.anchor(), QSizeF(handler.sideMm(), handler.sideMm()))),
                   CyPrintHandler::textStyle());
        nextCell(handler);
    }
    if (!unplotted.isEmpty()) {
        newRow(handler);
        QPainter& painter = handler.painter();
        painter.setFont(CyPrintHandler::textStyle());
        const QRectF rect(handler.anchor(), QSizeF(handler.pageRectInMm().width(), 6));
        painter.drawText(
            handler.mapToPx(rect), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Gates without a plot of their own (boolean or without two channels): ") +
                unplotted.join(QStringLiteral(", ")));
        // Six millimetres for the line and two for the gap.
        handler.moveAnchor(QPointF(0, 8), true);
    }
}

void CyReport::drawAutomaticResult(CyPrintHandler& handler)
{
    if (mGroup.isEmpty())
        return;
    const QString blastName = CyConfig::data().blastName;
    // The same events and labels as the evaluation: the models' labels against the operator's.
    const CyErrorSet evaluation = CyErrorSet::evaluate(mData, mGroup);
    const auto pdf = std::dynamic_pointer_cast<CyPdfGroupManager>(mData->groupManager());
    drawHeading(handler,
                QStringLiteral("Automatic gating: ") + blastName + QStringLiteral(" found by the models"));
    // Without a model labelling, only a note is drawn, eight millimetres tall.
    if (!pdf) {
        handler.painter().drawText(
            handler.mapToPx(QRectF(handler.anchor(), QSizeF(handler.pageRectInMm().width(), 6))),
            Qt::AlignLeft, QStringLiteral("no event could be labelled by the models"));
        handler.moveAnchor(QPointF(0, 8), true);
        return;
    }
    // Only the intact population's events are used; the model labels and a fresh gate labelling of
    // these same events are compared index by index.
    const cv::Mat events = mData->filter(mData->data(), CyConfig::data().intactName, false);
    // Continuous labels are needed for the raw pointer loop below.
    const cv::Mat model = pdf->labels().isContinuous() ? pdf->labels() : pdf->labels().clone();
    bool modelFound = false;
    const uchar modelIndex = pdf->labelIndex(blastName, &modelFound);
    const std::shared_ptr<CyAbstractGate> root = mData->experiment().gate();
    const std::shared_ptr<CyGateGroupManager> truthManager =
        root ? CyGateGroupManager::create(root, events) : nullptr;
    bool truthFound = false;
    // Without a gate tree truthFound stays false, so this index is never compared.
    const uchar truthIndex = truthManager ? truthManager->labelIndex(blastName, &truthFound) : 255;
    const cv::Mat truth = truthManager ? truthManager->labels() : cv::Mat();
    // Scores need the operator's blast gate and equal lengths of model labels, gate labels and
    // events; otherwise the plot shows only the models' blasts.
    const bool compared =
        truthFound && truth.total() == model.total() && static_cast<int>(model.total()) == events.rows;

    // 0 other, 1 true positive, 2 false positive, 3 false negative (or 1 found, without a truth).
    cv::Mat classes(events.rows, 1, CV_8U, cv::Scalar(0));
    if (static_cast<int>(model.total()) == events.rows) {
        const uchar* m = model.ptr<uchar>();
        const cv::Mat flatTruth = compared ? (truth.isContinuous() ? truth : truth.clone()) : cv::Mat();
        const uchar* t = compared ? flatTruth.ptr<uchar>() : nullptr;
        for (int i = 0; i < events.rows; ++i) {
            const bool inModel = modelFound && m[i] == modelIndex;
            const bool inTruth = t && t[i] == truthIndex;
            // Example: an event the models call blast but the operator does not gives 2. Without a
            // truth every model blast is 1, so counts[1] then means "found".
            classes.at<uchar>(i) = inModel && (inTruth || !t) ? 1 : inModel ? 2 : inTruth ? 3 : 0;
        }
    }
    int counts[4] = {0, 0, 0, 0};
    // Every event lands in one of the four counters, so they sum to the event count.
    for (int i = 0; i < classes.rows; ++i)
        ++counts[classes.at<uchar>(i)];

    // The plots that show blasts best: the operator's blast gate and the gates above it.
    std::vector<std::shared_ptr<CyPolygonGate>> views;
    const auto blastGate = root ? root->findGate(blastName) : nullptr;
    // Walks up from the blast gate and keeps at most three polygon gates with distinct channel
    // pairs, so the same view is never drawn twice.
    for (auto gate = blastGate; gate && views.size() < 3; gate = gate->parent()) {
        const auto polygon = std::dynamic_pointer_cast<CyPolygonGate>(gate);
        if (!polygon || polygon->xParam().isEmpty() || polygon->yParam().isEmpty())
            continue;
        const bool seen = std::any_of(views.begin(), views.end(), [&](const auto& view) {
            return view->plotDims() == polygon->plotDims();
        });
        if (!seen)
            views.push_back(polygon);
    }
    for (const auto& view : views) {
        CyScatterPlot plot;
        plot.title = blastName + QStringLiteral(": models against operator");
        plot.subtitle = QStringLiteral("outline: operator's ") + view->name() + QStringLiteral(" gate");
        plot.x = CyScatterPlot::Axis::fromParam(view->xParam(), axisName(view->xParam()));
        plot.y = CyScatterPlot::Axis::fromParam(view->yParam(), axisName(view->yParam()));
        // Every view draws all intact events, coloured by class, with the operator's gate outline
        // on top.
        plot.points = twoColumns(events, view->xParam().index(), view->yParam().index(), cv::Mat());
        plot.labels = classes;
        plot.labelColors = {kOtherEvents, kTruePositive, kFalsePositive, kFalseNegative};
        plot.outlines.push_back({CyScatterPlot::gateOutline(*view), QColor(40, 40, 40), QString()});
        // The four-way legend shows only when the labels were compared; otherwise class 1 is named
        // after the blast population.
        if (compared)
            plot.legend = {{QStringLiteral("true positive (%1)").arg(counts[1]), kTruePositive},
                           {QStringLiteral("false positive (%1)").arg(counts[2]), kFalsePositive},
                           {QStringLiteral("false negative (%1)").arg(counts[3]), kFalseNegative},
                           {QStringLiteral("other events"), kOtherEvents}};
        else
            plot.legend = {{blastName + QStringLiteral(" (%1)").arg(counts[1]), kTruePositive},
                           {QStringLiteral("other events"), kOtherEvents}};
        plot.paint(handler.painter(),
                   handler.mapToPx(QRectF(handler.anchor(), QSizeF(handler.sideMm(), handler.sideMm()))),
                   CyPrintHandler::textStyle());
        nextCell(handler);
    }

    // The table of populations and scores, in a cell of its own.
    QPainter& painter = handler.painter();
    const QFont font = CyPrintHandler::textStyle();
    QFont bold = font;
    bold.setWeight(QFont::DemiBold);
    // Line height in millimetres from the text font, without the title table's tightening.
    const double lineMm = handler.fontHeight(font) * 25.4 / handler.printer()->resolution();
    const double side = handler.sideMm();
    QPointF at = handler.anchor();
    // Draws one table line: an optional colour square, the name starting one line width in, and
    // two right-aligned columns at 45 % and 70 % of the cell side.
    const auto row = [&](const QString& a, const QString& b, const QString& c, bool strong,
                         const QColor& swatch) {
        painter.setFont(strong ? bold : font);
        if (swatch.isValid())
            painter.fillRect(
                handler.mapToPx(QRectF(at + QPointF(0, lineMm * 0.2), QSizeF(lineMm * 0.6, lineMm * 0.6))),
                swatch);
        painter.drawText(handler.mapToPx(QRectF(at + QPointF(lineMm, 0), QSizeF(side * 0.5, lineMm))),
                         Qt::AlignLeft | Qt::AlignVCenter, a);
        painter.drawText(handler.mapToPx(QRectF(at + QPointF(side * 0.45, 0), QSizeF(side * 0.25, lineMm))),
                         Qt::AlignRight | Qt::AlignVCenter, b);
        painter.drawText(handler.mapToPx(QRectF(at + QPointF(side * 0.7, 0), QSizeF(side * 0.28, lineMm))),
                         Qt::AlignRight | Qt::AlignVCenter, c);
        at.ry() += lineMm;
    };
    // Shares are taken over the number of model labels.
    const int total = static_cast<int>(model.total());
    row(QStringLiteral("Population (models)"), QStringLiteral("Events"), QStringLiteral("Share"), true,
        QColor());
    for (const QString& name : mGroup.groupNames()) {
        const int count = pdf->numEvents(name);
        const auto operatorGate = root ? root->findGate(name) : nullptr;
        const QColor color =
            CyScatterPlot::populationColor(operatorGate ? operatorGate->index() : pdf->labelIndex(name));
        row(name, QLocale::c().toString(count), percent(total > 0 ? double(count) / total : 0), false, color);
        // Stops listing once fewer than eight lines of the cell are left, keeping room for the
        // share and score lines below.
        if (at.y() > handler.anchor().y() + side - lineMm * 8)
            break;
    }
    // Half a line of gap sets the summary apart from the population list.
    at.ry() += lineMm * 0.5;
    // Model blasts are true plus false positives and the operator's are true positives plus false
    // negatives: 90, 10 and 5 give 100 and 95.
    row(blastName + QStringLiteral(" share (models)"), QLocale::c().toString(counts[1] + counts[2]),
        percent(total > 0 ? double(counts[1] + counts[2]) / total : 0), true, QColor());
    // The scores come from CyErrorSet::evaluate, while the shares come from the drawn classes.
    if (compared && !evaluation.isEmpty()) {
        row(blastName + QStringLiteral(" share (operator)"), QLocale::c().toString(counts[1] + counts[3]),
            percent(total > 0 ? double(counts[1] + counts[3]) / total : 0), true, QColor());
        at.ry() += lineMm * 0.5;
        row(QStringLiteral("Precision"), QString(), QString::number(evaluation.precision(), 'f', 3), false,
            QColor());
        row(QStringLiteral("Recall"), QString(), QString::number(evaluation.recall(), 'f', 3), false,
            QColor());
        row(QStringLiteral("F-score"), QString(), QString::number(evaluation.fScore(), 'f', 3), true,
            QColor());
    } else {
        // Also reached when the evaluation is empty, with the same text.
        row(QStringLiteral("No operator ") + blastName + QStringLiteral(" gate: no scores"), QString(),
            QString(), false, QColor());
    }
    // The table takes up one cell, like a plot.
    nextCell(handler);
}

void CyReport::drawEmbedding(CyPrintHandler& handler)
{
    cv::Mat embedding = mEmbedding;
    // An embedding computed by write() takes precedence over one carried by the sample.
    if (embedding.empty() && mData->umap())
        embedding = mData->umap()->embedding();
    if (embedding.empty() || embedding.cols < 2)
        return;
    // Only the first two dimensions are plotted, converted to float like the points of the other
    // plots.
    embedding = embedding.colRange(0, 2);
    if (embedding.type() != CV_32F)
        embedding.convertTo(embedding, CV_32F);
    const std::shared_ptr<CyGateGroupManager> gates = mData->gateManager();
    drawHeading(handler, QStringLiteral("UMAP embedding"));
    CyScatterPlot plot;
    plot.title = QStringLiteral("UMAP of %1 events").arg(embedding.rows);
    plot.subtitle = gates ? QStringLiteral("coloured by the operator's populations") : QString();
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    // The axes span the embedding's own extremes, so the whole cloud fills the cell.
    cv::minMaxLoc(embedding.col(0), &minX, &maxX);
    cv::minMaxLoc(embedding.col(1), &minY, &maxY);
    plot.x = CyScatterPlot::Axis::linear(QStringLiteral("UMAP 1"), minX, maxX);
    plot.y = CyScatterPlot::Axis::linear(QStringLiteral("UMAP 2"), minY, maxY);
    plot.points = embedding;
    // The leading rows' labels are taken because write() embeds the leading rows; they are cloned
    // so the plot owns them. When there are fewer labels than points, the plot stays uncoloured.
    if (gates && gates->labels().rows >= embedding.rows) {
        plot.labels = gates->labels().rowRange(0, embedding.rows).clone();
        plot.colourByPopulation(*gates);
    }
    plot.paint(handler.painter(),
               handler.mapToPx(QRectF(handler.anchor(), QSizeF(handler.sideMm(), handler.sideMm()))),
               CyPrintHandler::textStyle());
    nextCell(handler);
}

} // namespace cyt
