#pragma once

#include "GatrixExport.h"

#include "config/CyJsonProfile.h"
#include "gating/CyEventGroup.h"

#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace cyt {

// The event groups of one sample with one label per event; answers which group an event or
// a population name belongs to and stores the group list as a JSON profile (a file
// {"groups": [...]} under profiles/<profileKind>).
class GATRIX_EXPORT CyEventGroupManager : public CyJsonProfile
{
public:
    // Starts with one default group.
    explicit CyEventGroupManager(const QString& profileKind = QString());
    CyEventGroupManager(const CyEventGroupManager&) = default;
    CyEventGroupManager& operator=(const CyEventGroupManager&) = default;
    ~CyEventGroupManager() override = default;

    // False, leaving the groups untouched, when the profile is missing, empty or has no groups.
    bool load(const QString& name) override;
    bool save(const QString& name) const override;
    // The application setting "defaultEventGroupProfileName".
    void setDefaultProfileName(const QString& name) override;
    QString defaultProfileName() const override;

    // Here the same as setEventGroups; subclasses merge the list with their own populations and
    // create the groups it lacks, so an empty list (no profile could be loaded) is a valid call.
    virtual void setEventGroupsSoft(std::vector<std::shared_ptr<CyEventGroup>> groups);
    virtual void setEventGroups(std::vector<std::shared_ptr<CyEventGroup>> groups);
    virtual std::vector<std::shared_ptr<CyEventGroup>> eventGroups() const;

    // The first group of that name, else a new group of that name that is not added.
    std::shared_ptr<CyEventGroup> group(const QString& name) const;
    // The first group of that label index, else a new group with it that is not added.
    std::shared_ptr<CyEventGroup> group(int index) const;
    // The first group of that label index, or null.
    std::shared_ptr<CyEventGroup> getEventGroupByIndex(uint8_t index) const;
    // True when a group's lower-cased name equals name.
    bool contains(const QString& name) const;
    // Label index of the group closest to name (synonyms, then edit distance up to 3); 255 if none.
    uint8_t labelIndex(const QString& name, bool* found = nullptr) const;

    cv::Mat labels() const { return mLabels; }
    // One CV_8U label per event; every group's events become the rows carrying its label index.
    void setLabels(const cv::Mat& labels);
    // The group of event i, or null (with a warning) when i lies outside the labels.
    std::shared_ptr<CyEventGroup> eventIndexToGroup(int i) const;

    // Sum of the groups' event counts.
    int eventCount() const;
    // Events labelled with labelIndex(name); 0 for an unknown name.
    int numEvents(const QString& name) const;
    // Fraction of the labelled events that belong to the blast population; -1 without labels.
    double mrd() const;
    // Share of all grouped events in per cent; -1 for null or when no event is grouped.
    double percent(const CyEventGroup* group) const;
    QString percentStr(const CyEventGroup* group) const;
    // The rows of data labelled with labelIndex(name); empty for an unknown name.
    cv::Mat filter(const cv::Mat& data, const QString& name) const;

    bool isEmpty() const { return mGroups.empty(); }
    // strict: the groups cover exactly data's rows; else they cover none or no more than them.
    bool isSynced(const cv::Mat& data, bool strict) const;
    // Drops the labels and the groups' events (the event matrix they index changed).
    void clear();

    bool operator==(const CyEventGroupManager& other) const;
    bool operator!=(const CyEventGroupManager& other) const { return !(*this == other); }

private:
    std::vector<std::shared_ptr<CyEventGroup>> mGroups;
    cv::Mat mLabels;
};

} // namespace cyt
