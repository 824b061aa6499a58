#pragma once

#include "models/CyGmmGroup.h"

#include <QString>

#include <opencv2/core.hpp>

#include <memory>

namespace cyt {

class CyAbstractGate;
class CyFcsData;
struct CyScatterPlot;
class CyPrintHandler;

// What a report holds beside the operator's gating.
struct CyReportOptions
{
    // Folder of training models: the report gates the sample automatically against them.
    QString trainPath;
    // Embed the sample when it has no cached embedding.
    bool umap = false;
    // Events embedded (the first ones) when the report embeds the sample itself.
    int umapEvents = 5000;
    // Written into the title block.
    QString softwareVersion;
};

// A PDF report of one gated sample, for an operator to check before trusting an automatic
// result: a title block, one panel per operator gate in tree order, the automatic blast result
// against the operator's blast gate with its scores, and the embedding coloured by population.
class CyReport
{
public:
    CyReport(const std::shared_ptr<CyFcsData>& data, const CyReportOptions& options = {});

    // A result computed already (a batch run's); the report then does not gate again.
    void setGmmGroup(const CyGmmGroup& group) { mGroup = group; }
    // False with errorString() when the sample, the models or the file cannot make a report.
    bool write(const QString& pdfPath);
    QString errorString() const { return mError; }
    int pageCount() const { return mPages; }
    // The panel of one operator gate: its parent's events in the gate's two channels with its
    // outline, name, count and share; false for gates without two channels (boolean gates).
    static bool gatePlot(CyFcsData& data, const std::shared_ptr<CyAbstractGate>& gate, CyScatterPlot& plot);
    // Time spent gating automatically (and embedding) and time spent drawing, in seconds.
    double gatingSeconds() const { return mGatingSeconds; }
    double drawingSeconds() const { return mDrawingSeconds; }

private:
    void drawTitleBlock(CyPrintHandler& handler);
    void drawGatePanels(CyPrintHandler& handler);
    void drawAutomaticResult(CyPrintHandler& handler);
    void drawEmbedding(CyPrintHandler& handler);
    void drawHeading(CyPrintHandler& handler, const QString& text);
    void nextCell(CyPrintHandler& handler);
    void newRow(CyPrintHandler& handler);

    std::shared_ptr<CyFcsData> mData;
    CyReportOptions mOptions;
    CyGmmGroup mGroup;
    cv::Mat mEmbedding;
    QString mError;
    int mPages = 0;
    double mGatingSeconds = 0;
    double mDrawingSeconds = 0;
};

} // namespace cyt
