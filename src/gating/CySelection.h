#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"
#include "gating/CyEllipse.h"

#include <QColor>
#include <QPoint>
#include <QPointF>

#include <opencv2/core.hpp>

class QPainter;

namespace cyt {

// A circular selection drawn in the plot of two parameters. The ellipse lives in normalised
// plot coordinates (0..1, y pointing down); only its axis width counts as the radius.
class GATRIX_EXPORT CySelection
{
public:
    CySelection(const CyDimParam& paramX, const CyDimParam& paramY);

    CyDimParam paramX() const { return mParamX; }
    CyDimParam paramY() const { return mParamY; }
    // x: column of paramX, y: column of paramY in the event matrix.
    QPoint axisIndex() const;
    CyEllipse ellipse() const { return mEllipse; }
    void setEllipse(const CyEllipse& ellipse) { mEllipse = ellipse; }
    bool isEditing() const { return mEditing; }
    void setEditing(bool editing) { mEditing = editing; }
    QColor color() const { return mColor; }
    void setColor(const QColor& color) { mColor = color; }
    // One CV_8U value per event in a row, 255 = inside; set by createFlags.
    cv::Mat flags() const { return mFlags; }
    void setFlags(const cv::Mat& flags) { mFlags = flags; }

    // Either parameter is empty.
    bool isEmpty() const;
    // Whether a point in plot coordinates lies inside the circle.
    bool contains(const QPointF& point) const;
    // Marks the events of data (rows = events, display units) that lie inside the circle.
    void createFlags(const cv::Mat& data);
    void draw(QPainter& painter) const;

private:
    CyDimParam mParamX;
    CyDimParam mParamY;
    bool mEditing = false;
    QColor mColor;
    CyEllipse mEllipse;
    cv::Mat mFlags;
};

} // namespace cyt
