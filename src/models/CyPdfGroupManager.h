#pragma once

#include "GatrixExport.h"

#include "gating/CyEventGroupManager.h"
#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace cyt {

// Labels a sample's events with a model group: every event goes to the population of highest
// weighted density, and the blast population is cleaned afterwards. One event group per
// population, whose label index is the population's position in the group.
class GATRIX_EXPORT CyPdfGroupManager : public CyEventGroupManager
{
public:
    CyPdfGroupManager(const std::vector<cv::Mat>& pdfs, const CyGmmGroup& group);

    // Labels the events X (in the group's dimensions) and cleans the blasts: by the embedding's
    // clusters when there is one cluster id per event, else by distance.
    static std::shared_ptr<CyPdfGroupManager> create(const CyGmmGroup& group, const cv::Mat& X,
                                                     const cv::Mat& clusters);

    CyGmmGroup gmm() const { return mGmm; }
    // Quality of the cluster refinement; -1 when there was none.
    double quality() const { return mQuality; }
    // From the densities given to the constructor (create labels without keeping any): one CV_8U
    // label per event, the position of the most probable population, 255 for none.
    cv::Mat calcLabels() const;
    // Events x populations of 0/1: a 1 in the column of each event's population.
    cv::Mat binaryLabels() const;
    // Keeps the given groups of model populations and creates the missing ones.
    void setEventGroupsSoft(std::vector<std::shared_ptr<CyEventGroup>> groups) override;

protected:
    // A new event group for every population that has none.
    void createMissingGroups();
    // The weighted mixture density of one population at every event (events x 1).
    static cv::Mat mixGmms(const cv::Mat& pdf, const cv::Mat& weights);
    // Events x populations of the mixture densities.
    static cv::Mat mixGmms(const CyGmmGroup& group, const std::vector<cv::Mat>& pdfs);
    static bool cleanBlasts(CyPdfGroupManager& manager, const cv::Mat& X);
    static bool cleanBlastsUmap(CyPdfGroupManager& manager, const cv::Mat& clusters);

private:
    double mQuality = -1;
    CyGmmGroup mGmm;
    std::vector<cv::Mat> mPdfs;
};

} // namespace cyt
