/*
 * Keeps a list of selections and folds their event flags into one event group. The group is
 * rebuilt from scratch after each addition and replaced outright on clear. A selection's flags
 * must be computed before it is added, since updateEventGroup reads only the flags it finds at
 * that moment.
 */
#include "gating/CySelectionModel.h"

#include "config/CyConfig.h"

#include <QDebug>

namespace cyt {

CySelectionModel::CySelectionModel(QObject* parent)
    : QObject(parent), mEventGroup(std::make_shared<CyEventGroup>())
{
}

void CySelectionModel::addSelection(const std::shared_ptr<CySelection>& selection)
{
    if (!selection)
        return;
    mSelections.push_back(selection);
    updateEventGroup();
    emit selectionChangedSignal();
}

void CySelectionModel::clear()
{
    mSelections.clear();
    // This is a fresh default group, not one built by updateEventGroup, so it carries no name or
    // colour until the next addition.
    mEventGroup = std::make_shared<CyEventGroup>();
    emit selectionChangedSignal();
}

void CySelectionModel::select(const QPointF& point, const QPoint& axes)
{
    for (const auto& selection : mSelections)
        selection->setEditing(false);

    // The search runs from the newest entry, so where selections overlap, the one added last wins;
    // all others stay cleared.
    for (auto it = mSelections.rbegin(); it != mSelections.rend(); ++it) {
        if ((*it)->axisIndex() == axes && (*it)->contains(point)) {
            (*it)->setEditing(true);
            return;
        }
    }
}

std::vector<std::shared_ptr<CySelection>> CySelectionModel::selections(const QPoint& axes) const
{
    std::vector<std::shared_ptr<CySelection>> result;
    for (const auto& selection : mSelections)
        if (selection->axisIndex() == axes)
            result.push_back(selection);
    return result;
}

int CySelectionModel::numSelectedEvents() const
{
    return mEventGroup ? mEventGroup->eventCount() : 0;
}

void CySelectionModel::updateEventGroup()
{
    auto group = std::make_shared<CyEventGroup>();
    group->setName(QStringLiteral("Selection"));
    group->setDisplayName(tr("Selection"));
    group->setColor(CyConfig::app().selectionColor);
    group->setLabelIndex(254);
    group->setVisible(true);

    cv::Mat selected;
    for (const auto& selection : mSelections) {
        const cv::Mat flags = selection->flags();
        if (flags.empty())
            continue;
        // The first non-empty flags fix the expected size. Later flags of another size are
        // dropped, e.g. 1000 events against a first mask of 800.
        if (selected.empty()) {
            selected = flags.clone();
        } else if (flags.size() == selected.size()) {
            cv::bitwise_or(selected, flags, selected);
        } else {
            qWarning() << "ignoring a selection over" << flags.total() << "events instead of"
                       << selected.total();
        }
    }

    cv::Mat events;
    if (!selected.empty()) {
        const cv::Mat column = selected.reshape(1, int(selected.total()));
        std::vector<int32_t> rows;
        // Only an exact 255 counts. For example, flags [0,255,0] and [255,0,0] OR to [255,255,0]
        // and give rows 0 and 1 as a one-column int32 matrix. If no event is marked, events stays
        // empty.
        rows.reserve(cv::countNonZero(column == 255));
        for (int i = 0; i < column.rows; ++i)
            if (column.at<uint8_t>(i, 0) == 255)
                rows.push_back(i);
        if (!rows.empty())
            cv::Mat(rows, true).copyTo(events);
    }
    group->setEvents(events);
    qInfo() << events.rows << "selected";
    mEventGroup = group;
}

} // namespace cyt
