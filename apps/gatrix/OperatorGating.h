#pragma once

#include "CohortSimulator.h"

#include <opencv2/core.hpp>

#include <vector>

namespace gatrix {

// The operator's gate tree of the simulated panel: All Events → intact → singlets → viable →
// lymphocytes, monocytes, granulocytes and CD19+ → mature B, B precursors, blast. Each gate is
// drawn around the cores of the populations it is meant to hold, seen in its two display
// dimensions; references holds, per population, events in display units that show the operator
// where the population lies (also for populations too rare to be seen in the sample itself).
std::vector<OperatorGate> drawOperatorGates(const std::vector<cv::Mat>& references);

// A gate of a specification (name, parent, channels x and y, rectangle, colour), not yet drawn.
template <typename Spec> OperatorGate undrawnGate(const Spec& spec)
{
    OperatorGate gate;
    gate.name = QString::fromLatin1(spec.name);
    gate.parent = spec.parent;
    gate.x = spec.x;
    gate.y = spec.y;
    gate.rectangle = spec.rectangle;
    gate.color = QColor::fromRgb(spec.color);
    return gate;
}

// The events of reference within three standard deviations (Mahalanobis distance) of its
// centre in the plot of channels x and y: the core an operator outlines.
std::vector<QPointF> corePoints(const cv::Mat& reference, int x, int y);

// A hand-drawn gate around points: their convex hull with few corners, a little wider, or a
// rectangle; within the plot.
QPolygonF outline(const std::vector<QPointF>& points, bool rectangle);

// Sets every gate's count to the events inside it and inside its parent, as the acquisition
// software records them: the point test runs on display units divided by their top, like the
// library's.
void countGateEvents(std::vector<OperatorGate>& gates, const cv::Mat& display);

} // namespace gatrix
