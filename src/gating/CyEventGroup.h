#pragma once

#include "GatrixExport.h"

#include "config/CyJsonConfig.h"

#include <QColor>
#include <QJsonObject>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>

namespace cyt {

// A named, coloured set of events of one sample, marked by one label value. Shared between
// a gate and the managers that label with it, so changes are seen everywhere.
class GATRIX_EXPORT CyEventGroup : public CyJsonConfig
{
public:
    CyEventGroup() = default;
    CyEventGroup(const CyEventGroup&) = default;
    CyEventGroup& operator=(const CyEventGroup&) = default;
    ~CyEventGroup() override = default;

    // True until events were assigned (setEvents or the manager's setLabels).
    bool isEmpty() const override { return mEmpty; }
    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() const override;
    QString toString() const override;
    // Name, display name and label index.
    virtual bool operator==(const CyEventGroup& other) const;
    virtual bool operator!=(const CyEventGroup& other) const { return !(*this == other); }

    QString name() const { return mName; }
    // A display name that is still empty takes the new name.
    void setName(const QString& name);
    QString displayName() const { return mDisplayName; }
    void setDisplayName(const QString& name) { mDisplayName = name; }
    QColor color() const { return mColor; }
    void setColor(const QColor& color) { mColor = color; }
    // Row indices (n x 1, CV_32S, ascending) into the sample's event matrix.
    cv::Mat events() const { return mEvents; }
    void setEvents(const cv::Mat& events);
    // Forgets the events and marks the group empty again, e.g. when the event matrix changed.
    void clearEvents();
    int eventCount() const { return mEvents.rows; }
    uint8_t labelIndex() const { return mLabelIndex; }
    void setLabelIndex(uint8_t index) { mLabelIndex = index; }
    int sizeOffset() const { return mSizeOffset; }
    void setSizeOffset(int offset) { mSizeOffset = offset; }
    bool visible() const { return mVisible; }
    void setVisible(bool visible) { mVisible = visible; }

    // The member rows of data as CV_32F (eventCount x data.cols), in events order; empty when
    // an event index lies outside data.
    cv::Mat filter(const cv::Mat& data) const;

private:
    QString mName;
    QString mDisplayName;
    QColor mColor;
    cv::Mat mEvents;
    int mSizeOffset = 0;
    bool mVisible = true;
    bool mEmpty = true;
    uint8_t mLabelIndex = 0;
};

} // namespace cyt
