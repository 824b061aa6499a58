#pragma once

#include "GatrixExport.h"

#include "gating/CyAbstractGate.h"

#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

namespace cyt {

// A polygon in two parameters. The vertices stay in the template's units; labelling converts them
// to normalised plot units and tests every event of the parent with the odd-even rule.
class GATRIX_EXPORT CyPolygonGate : public CyAbstractGate
{
public:
    // 2 is the third Kaluza axis kind; only log (1) renames a dimension.
    enum AxisScale { Linear = 0, Log = 1, KaluzaThird = 2 };

    explicit CyPolygonGate(uint8_t labelIndex);

    // Binds the parameters whose name equals a dimension name, then binds the children.
    void addDimParam(const std::vector<CyDimParam>& params) override;
    int labelInto(const cv::Mat& data, const cv::Mat& parentMask, cv::Mat& column) const override;

    void addPoint(const QPointF& point) { mPoly << point; }
    QPolygonF poly() const { return mPoly; }
    void setPoly(const QPolygonF& poly) { mPoly = poly; }
    // The vertices in normalised plot units ([0, 1] inside the plot); flipY for screen y pointing down.
    QPolygonF polyForScreen(bool flipY) const;

    // With the data setting logKaluza, a dimension on a log axis is named with the suffix " LOG".
    void setDimNames(const QString& x, const QString& y);
    QString xDim() const { return mXDimName; }
    QString yDim() const { return mYDimName; }
    AxisScale xScale() const { return mXScale; }
    AxisScale yScale() const { return mYScale; }
    void setXScale(AxisScale scale);
    void setYScale(AxisScale scale);
    // FACSDiva biexponential axes with their scale values.
    void setXScaled(bool scaled) { mXScaled = scaled; }
    void setYScaled(bool scaled) { mYScaled = scaled; }
    bool isXScaled() const { return mXScaled; }
    bool isYScaled() const { return mYScaled; }
    void setXScaleVal(double value) { mXScaleVal = value; }
    void setYScaleVal(double value) { mYScaleVal = value; }
    // FACSDiva log axes that are not biexponential: their coordinates are decades of the value.
    void setXDecades(bool decades) { mXDecades = decades; }
    void setYDecades(bool decades) { mYDecades = decades; }
    bool isXDecades() const { return mXDecades; }
    bool isYDecades() const { return mYDecades; }

    CyDimParam xParam() const { return mXParam; }
    CyDimParam yParam() const { return mYParam; }
    // Column indices of the bound parameters in the event matrix.
    QPoint plotDims() const { return QPoint(mXParam.index(), mYParam.index()); }

    // Permanent: a disabled gate passes every event of its parent.
    void disable() { mDisabled = true; }
    bool isDisabled() const { return mDisabled; }

protected:
    // The polygon that labelling tests, in normalised plot units.
    virtual QPolygonF gatingPolygon() const { return polyForScreen(false); }
    // Events are pinned into this rectangle (normalised plot units) before the test, as a plot pins
    // off-scale events to its edge; a null rectangle pins nothing.
    virtual QRectF eventBounds() const { return QRectF(); }
    // The events' values of one axis in normalised plot units (CV_64FC1, one per row of data, a
    // CV_32FC1 matrix) when the gate maps them itself; false to divide the stored values by the
    // scale's M.
    virtual bool eventPlotValues(const cv::Mat& data, int column, bool xAxis, cv::Mat& plot) const;

    // A template coordinate in normalised plot units.
    virtual double transformCoord(double value, const CyDimParam& param, AxisScale scale) const;
    // A coordinate of a FACSDiva biexponential axis (0..4096 channels) in normalised plot units.
    virtual double transformScaledCoord(double value, const CyDimParam& param, double scaleValue) const;
    // A coordinate in decades (10^value) in normalised plot units.
    double transformDecadeCoord(double value, const CyDimParam& param) const;

    // Logs that the gate has no bound parameter; true when param is empty.
    bool missingParam(const CyDimParam& param) const;
    // Binds param when its key (name or reference name) equals a dimension name.
    void bindDimParam(const CyDimParam& param, const QString& key);

private:
    QString withLogSuffix(const QString& name, AxisScale scale) const;

    QPolygonF mPoly;
    QString mXDimName;
    QString mYDimName;
    CyDimParam mXParam;
    CyDimParam mYParam;
    AxisScale mXScale = Linear;
    AxisScale mYScale = Linear;
    bool mDisabled = false;
    bool mXScaled = false;
    bool mYScaled = false;
    double mXScaleVal = 0;
    double mYScaleVal = 0;
    bool mXDecades = false;
    bool mYDecades = false;
};

} // namespace cyt
