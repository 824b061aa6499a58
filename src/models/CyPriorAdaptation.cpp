#include "models/CyPriorAdaptation.h"

#include "models/CyMahalanobis.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cyt {
namespace CyPriorAdaptation {

cv::Mat populationLogDensities(const CyGmmGroup& group, const cv::Mat& X)
{
    const auto models = group.groups();
    cv::Mat result(X.rows, int(models.size()), CV_64F, cv::Scalar(-std::numeric_limits<double>::infinity()));
    if (X.empty())
        return result;
    const double logTwoPi = std::log(6.283185307179586);
    for (size_t j = 0; j < models.size(); ++j) {
        const CyGmm& model = *models[j];
        const int K = model.size();
        if (K == 0 || model.numDims() != X.cols || model.means().rows != K)
            continue;
        cv::Mat weights;
        model.weights().convertTo(weights, CV_64F);
        const double total = cv::sum(weights)[0];
        if (!(total > 0))
            continue;
        std::vector<cv::Mat> inverses;
        std::vector<double> offsets;
        for (int k = 0; k < K; ++k) {
            cv::Mat cov;
            model.covs()[size_t(k)].convertTo(cov, CV_64F);
            cv::Mat singular;
            cv::SVD::compute(cov, singular, cv::SVD::NO_UV);
            double logDet = 0;
            for (int i = 0; i < singular.rows; ++i)
                logDet += std::log(std::max(singular.at<double>(i), 1e-300));
            cv::Mat inverse;
            cv::invert(cov, inverse, cv::DECOMP_SVD);
            inverses.push_back(inverse);
            const double w = weights.at<double>(k) / total;
            offsets.push_back(w > 0 ? std::log(w) - 0.5 * (logDet + X.cols * logTwoPi)
                                    : -std::numeric_limits<double>::infinity());
        }
        const cv::Mat q = CyMahalanobis::squaredDistances(X, model.means(), inverses);
        if (q.empty())
            continue;
        for (int i = 0; i < X.rows; ++i) {
            const double* row = q.ptr<double>(i);
            double top = -std::numeric_limits<double>::infinity();
            for (int k = 0; k < K; ++k)
                top = std::max(top, offsets[size_t(k)] - 0.5 * row[k]);
            if (!std::isfinite(top))
                continue;
            double sum = 0;
            for (int k = 0; k < K; ++k)
                sum += std::exp(offsets[size_t(k)] - 0.5 * row[k] - top);
            result.at<double>(i, int(j)) = top + std::log(sum);
        }
    }
    return result;
}

CyGmmGroup adapt(const CyGmmGroup& group, const cv::Mat& X, int iterations, double floor)
{
    const auto models = group.groups();
    const int P = int(models.size());
    if (X.empty() || P == 0 || iterations <= 0)
        return group;
    const cv::Mat logs = populationLogDensities(group, X);
    std::vector<double> shares(static_cast<std::size_t>(P), 0.0);
    double total = 0;
    for (int j = 0; j < P; ++j) {
        shares[size_t(j)] = std::max(0.0, models[size_t(j)]->sumWeights());
        total += shares[size_t(j)];
    }
    if (!(total > 0))
        return group;
    for (double& share : shares)
        share = std::max(share / total, floor);
    const std::vector<double> prior = shares;

    std::vector<double> next(static_cast<std::size_t>(P));
    std::vector<double> terms(static_cast<std::size_t>(P));
    int used = 0;
    for (int step = 0; step < iterations; ++step) {
        std::fill(next.begin(), next.end(), 0.0);
        used = 0;
        for (int i = 0; i < X.rows; ++i) {
            const double* row = logs.ptr<double>(i);
            double top = -std::numeric_limits<double>::infinity();
            for (int j = 0; j < P; ++j) {
                terms[size_t(j)] = std::log(shares[size_t(j)]) + row[j];
                top = std::max(top, terms[size_t(j)]);
            }
            // An event no population explains tells nothing about their shares.
            if (!std::isfinite(top))
                continue;
            double sum = 0;
            for (int j = 0; j < P; ++j) {
                terms[size_t(j)] = std::exp(terms[size_t(j)] - top);
                sum += terms[size_t(j)];
            }
            for (int j = 0; j < P; ++j)
                next[size_t(j)] += terms[size_t(j)] / sum;
            ++used;
        }
        if (used == 0)
            return group;
        double change = 0;
        double sum = 0;
        for (int j = 0; j < P; ++j) {
            next[size_t(j)] = std::max(next[size_t(j)] / used, floor);
            sum += next[size_t(j)];
        }
        for (int j = 0; j < P; ++j) {
            next[size_t(j)] /= sum;
            change = std::max(change, std::abs(next[size_t(j)] - shares[size_t(j)]));
        }
        shares = next;
        if (change < 1e-7)
            break;
    }

    CyGmmGroup adapted = group.copy();
    const auto copies = adapted.groups();
    for (int j = 0; j < P; ++j) {
        const double current = copies[size_t(j)]->sumWeights();
        if (current > 0 && !copies[size_t(j)]->weights().empty())
            copies[size_t(j)]->setWeights(copies[size_t(j)]->weights() * (shares[size_t(j)] / current));
    }
    qInfo() << "population shares adapted to the sample over" << used << "events";
    return adapted;
}

} // namespace CyPriorAdaptation
} // namespace cyt
