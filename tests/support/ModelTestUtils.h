#pragma once

#include "models/CyGmm.h"
#include "models/CyGmmGroup.h"

#include <opencv2/core.hpp>

#include <initializer_list>
#include <vector>

namespace gxtest {

// A CV_64F matrix of the given rows.
inline cv::Mat mat(std::initializer_list<std::initializer_list<double>> rows)
{
    cv::Mat result(int(rows.size()), int(rows.begin()->size()), CV_64F);
    int r = 0;
    for (const auto& row : rows) {
        int c = 0;
        for (const double value : row)
            result.at<double>(r, c++) = value;
        ++r;
    }
    return result;
}

// A model named name whose components have the given means (rows), covariances and weights.
inline cyt::CyGmm makeGmm(const QString& name, const cv::Mat& means, const std::vector<cv::Mat>& covs,
                          const cv::Mat& weights, const QStringList& dimNames)
{
    cyt::CyGmm gmm;
    gmm.setName(name);
    QStringList gmmNames;
    for (int k = 0; k < means.rows; ++k)
        gmmNames << name + "." + QString::number(k);
    gmm.setGmmNames(gmmNames);
    gmm.setDimNames(dimNames);
    gmm.setMeans(means.clone());
    gmm.setCovs(covs);
    gmm.setWeights(weights.clone());
    gmm.setMaxVals(cv::Mat(1, means.cols, CV_64F, cv::Scalar(4.5)));
    return gmm;
}

// A one-component model with an isotropic covariance sigma^2 I.
inline cyt::CyGmm isotropic(const QString& name, const cv::Mat& mean, double sigma, double weight,
                            const QStringList& dimNames)
{
    return makeGmm(name, mean, {cv::Mat::eye(mean.cols, mean.cols, CV_64F) * sigma * sigma},
                   cv::Mat(1, 1, CV_64F, cv::Scalar(weight)), dimNames);
}

// n events from N(mean, sigma^2 I), drawn with a fixed seed.
inline cv::Mat gaussianEvents(int n, const cv::Mat& mean, double sigma, cv::RNG& rng)
{
    cv::Mat events(n, mean.cols, CV_64F);
    rng.fill(events, cv::RNG::NORMAL, 0, sigma);
    for (int i = 0; i < n; ++i)
        events.row(i) += mean;
    return events;
}

} // namespace gxtest
