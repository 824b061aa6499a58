#pragma once

#include "GatrixExport.h"

#include "gating/CyEventGroup.h"
#include "gating/CySelection.h"

#include <QObject>
#include <QPoint>
#include <QPointF>

#include <memory>
#include <vector>

namespace cyt {

// The selections of one sample and the "Selection" event group (label 254) they yield: every
// event inside at least one selection. The group is replaced on each change, never edited.
class GATRIX_EXPORT CySelectionModel : public QObject
{
    Q_OBJECT

public:
    explicit CySelectionModel(QObject* parent = nullptr);

    // s should carry its flags (createFlags) so that its events count.
    void addSelection(const std::shared_ptr<CySelection>& selection);
    void clear();
    // Marks as edited the topmost selection on axes that contains point; clears the others.
    void select(const QPointF& point, const QPoint& axes);

    std::vector<std::shared_ptr<CySelection>> selections() const { return mSelections; }
    std::vector<std::shared_ptr<CySelection>> selections(const QPoint& axes) const;
    std::shared_ptr<CyEventGroup> eventGroup() const { return mEventGroup; }
    int numSelectedEvents() const;

signals:
    void selectionChangedSignal();

private:
    void updateEventGroup();

    std::vector<std::shared_ptr<CySelection>> mSelections;
    std::shared_ptr<CyEventGroup> mEventGroup;
};

} // namespace cyt
