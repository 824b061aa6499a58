/*
 * Gives an event group its JSON and text forms, its naming rule and its view of the sample data.
 * Events are row indices into the sample's event matrix. filter gathers those rows into a float
 * matrix.
 */
#include "gating/CyEventGroup.h"

#include <QDebug>

namespace cyt {

namespace {

// An invalid colour is written as "" so that it reads back invalid (not as black).
QString colorName(const QColor& color)
{
    return color.isValid() ? color.name(QColor::HexArgb) : QString();
}

} // namespace

void CyEventGroup::fromJson(const QJsonObject& object)
{
    // The display name is read first, so setName fills it from the name only when the JSON has
    // none. Missing keys fall back to empty text, an invalid colour, offset 0, and visible false.
    mDisplayName = object.value(QStringLiteral("displayName")).toString();
    setName(object.value(QStringLiteral("name")).toString());
    // An empty string reads back as an invalid QColor, matching colorName.
    mColor = QColor::fromString(object.value(QStringLiteral("color")).toString());
    mSizeOffset = object.value(QStringLiteral("sizeOffset")).toInt(0);
    mVisible = object.value(QStringLiteral("visible")).toBool(false);
}

QJsonObject CyEventGroup::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("displayName"), mDisplayName);
    object.insert(QStringLiteral("name"), mName);
    object.insert(QStringLiteral("color"), colorName(mColor));
    object.insert(QStringLiteral("sizeOffset"), mSizeOffset);
    object.insert(QStringLiteral("visible"), mVisible);
    return object;
}

QString CyEventGroup::toString() const
{
    return QStringLiteral("---------------------------------------------") +
           QStringLiteral("\ndisplay name:\t") + mDisplayName + QStringLiteral("\nname:\t\t") + mName +
           QStringLiteral("\ncolor:\t\t") + colorName(mColor) + QStringLiteral("\nsize offset:\t") +
           QString::number(mSizeOffset) + QStringLiteral("\nvisible:\t\t") +
           (mVisible ? QStringLiteral("true") : QStringLiteral("false"));
}

bool CyEventGroup::operator==(const CyEventGroup& other) const
{
    // Colour, events, size offset and visibility are ignored.
    return mName == other.mName && mDisplayName == other.mDisplayName && mLabelIndex == other.mLabelIndex;
}

void CyEventGroup::setName(const QString& name)
{
    // An unchanged name returns early, so it also never fills an empty display name.
    if (name == mName)
        return;
    if (mDisplayName.isEmpty())
        mDisplayName = name;
    mName = name;
}

void CyEventGroup::setEvents(const cv::Mat& events)
{
    mEvents = events;
    // Even an empty events matrix marks the group as assigned; setLabels relies on this for groups
    // without members.
    mEmpty = false;
}

void CyEventGroup::clearEvents()
{
    mEvents = cv::Mat();
    mEmpty = true;
}

cv::Mat CyEventGroup::filter(const cv::Mat& data) const
{
    // An unassigned or memberless group yields 0 rows with data's column count.
    if (mEvents.empty())
        return cv::Mat(0, data.cols, CV_32F);

    cv::Mat source = data;
    if (data.type() != CV_32FC1)
        data.convertTo(source, CV_32F);

    cv::Mat result(mEvents.rows, source.cols, CV_32F);
    for (int i = 0; i < mEvents.rows; ++i) {
        const int row = mEvents.at<int32_t>(i, 0);
        // A single out-of-range index discards the whole result. For example, events [2,0] on 3
        // rows returns data rows 2 then 0.
        if (row < 0 || row >= source.rows) {
            qWarning() << "event group" << mName << "holds event" << row << "but the data has only"
                       << source.rows << "events";
            return cv::Mat();
        }
        source.row(row).copyTo(result.row(i));
    }
    return result;
}

} // namespace cyt
