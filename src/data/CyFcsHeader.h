#pragma once

#include "GatrixExport.h"

#include "data/CyDimParam.h"
#include "data/CySpillOver.h"
#include "fcs/FCSTools.h"

#include <opencv2/core.hpp>

#include <QDateTime>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <vector>

namespace cyt {

// The library's view of one file's HEADER and TEXT: parameters, acquisition date and
// spillover, with the raw header kept for writing the file back.
class GATRIX_EXPORT CyFcsHeader
{
public:
    void setRawHeader(const FCSTools::Header& header);
    const FCSTools::Header& rawHeader() const { return mRawHeader; }

    CyDimParam param(int index) const;
    // The two axes [x, y] when both are valid indices, else every parameter.
    std::vector<CyDimParam> param(const QPoint& axes) const;
    const std::vector<CyDimParam>& params() const { return mParams; }
    // Replaces the list, builds each Logicle transform and renumbers the indices.
    void setParam(const std::vector<CyDimParam>& params);

    // Index by name or long name, ignoring case and blanks; -1 when absent.
    int dimIndex(const QString& name) const;
    // As dimIndex, then through the synonym table; found tells whether the direct match worked.
    int bestDimIndex(const QString& name, bool* found = nullptr) const;

    QString cytometerName() const;
    QDateTime acqusitionDate() const { return mAcquisitionDate; }
    bool isLoaded() const { return mLoaded; }

    const CySpillOver& getSpillOver() const { return mSpillOver; }
    void setSpillOver(const CySpillOver& spillOver) { mSpillOver = spillOver; }
    // Replaces the spillover by a draw around stored statistics for these parameters.
    void spilloverAugmentation(const QString& statisticsPath, std::uint64_t seed = CyCv::defaultSeed);

    // The instrument is one whose FSC-H and FSC-W may be exchanged; swapFscFeatures decides.
    void setSwapFscFeatures(bool swap) { mSwapFscFeatures = swap; }
    // When the instrument may exchange them, exchanges the parameters FSC-H and FSC-W if the raw
    // events (the file's columns) show that they are exchanged; true when it did. The spillover
    // is rebuilt from the raw header for the new names.
    bool swapFscFeatures(const cv::Mat& raw);

protected:
    static QDateTime parseDate(const FCSTools::Header& header);

private:
    std::vector<CyDimParam> mParams;
    QDateTime mAcquisitionDate;
    CySpillOver mSpillOver;
    FCSTools::Header mRawHeader;
    bool mLoaded = false;
    bool mSwapFscFeatures = false;
};

} // namespace cyt
