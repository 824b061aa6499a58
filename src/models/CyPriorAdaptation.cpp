/*
 * Re-estimates a model group on one sample by expectation maximisation. populationLogDensities
 * gives each population's log mixture density at every event. adapt keeps those densities fixed
 * and only updates the populations' shares, then rescales each population's weights in a deep
 * copy. adaptComponents flattens the components of every fitting population into one list and
 * alternates responsibilities with MAP updates: every weight is updated, but means and covariances
 * only for moving components. It then writes the results back into a deep copy. Both return the
 * input group unchanged when the sample is empty, nothing fits, or no event is explained.
 */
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
    // Every cell starts at -inf, so a skipped population, or an event whose density is not finite,
    // keeps log density -inf, which adapt treats as zero density.
    cv::Mat result(X.rows, int(models.size()), CV_64F, cv::Scalar(-std::numeric_limits<double>::infinity()));
    if (X.empty())
        return result;
    // log(2π), the constant in the Gaussian normaliser -0.5·(log|S| + d·log 2π).
    const double logTwoPi = std::log(6.283185307179586);
    for (size_t j = 0; j < models.size(); ++j) {
        const CyGmm& model = *models[j];
        const int K = model.size();
        // A population whose dimensions or means do not match X keeps -inf in its whole column.
        if (K == 0 || model.numDims() != X.cols || model.means().rows != K)
            continue;
        cv::Mat weights;
        model.weights().convertTo(weights, CV_64F);
        // Weights are normalised within the population; the negated comparison below also rejects
        // a NaN total, leaving the column at -inf.
        const double total = cv::sum(weights)[0];
        if (!(total > 0))
            continue;
        std::vector<cv::Mat> inverses;
        std::vector<double> offsets;
        for (int k = 0; k < K; ++k) {
            cv::Mat cov;
            model.covs()[size_t(k)].convertTo(cov, CV_64F);
            cv::Mat singular;
            // The log determinant is summed from the singular values; clamping each at 1e-300
            // keeps a singular covariance finite instead of -inf.
            cv::SVD::compute(cov, singular, cv::SVD::NO_UV);
            double logDet = 0;
            for (int i = 0; i < singular.rows; ++i)
                logDet += std::log(std::max(singular.at<double>(i), 1e-300));
            cv::Mat inverse;
            // An SVD pseudo-inverse still gives a matrix when the covariance is singular.
            cv::invert(cov, inverse, cv::DECOMP_SVD);
            inverses.push_back(inverse);
            const double w = weights.at<double>(k) / total;
            // The per-component constant of the log weighted density, log w_k plus the log
            // normaliser; a zero weight gets -inf, so that component adds nothing.
            offsets.push_back(w > 0 ? std::log(w) - 0.5 * (logDet + X.cols * logTwoPi)
                                    : -std::numeric_limits<double>::infinity());
        }
        const cv::Mat q = CyMahalanobis::squaredDistances(X, model.means(), inverses);
        if (q.empty())
            continue;
        std::vector<double> scratch(static_cast<std::size_t>(K));
        for (int i = 0; i < X.rows; ++i) {
            const double logDensity =
                CyMahalanobis::responsibilities(q.ptr<double>(i), offsets.data(), K, scratch.data());
            // Only finite values replace the -inf default.
            if (std::isfinite(logDensity))
                result.at<double>(i, int(j)) = logDensity;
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
    // Computed once, outside the loop: only the shares change between steps, so each step
    // reweights the same matrix.
    const cv::Mat logs = populationLogDensities(group, X);
    std::vector<double> shares(static_cast<std::size_t>(P), 0.0);
    double total = 0;
    for (int j = 0; j < P; ++j) {
        // Starting shares are the populations' sumWeights(), with negatives counted as 0, then
        // normalised and floored; e.g. totals 3 and 1 give 0.75 and 0.25.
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
                // E-step in the log domain: term_j = log share_j + log p_j(x).
                terms[size_t(j)] = std::log(shares[size_t(j)]) + row[j];
                top = std::max(top, terms[size_t(j)]);
            }
            // An event no population explains tells nothing about their shares.
            if (!std::isfinite(top))
                continue;
            double sum = 0;
            for (int j = 0; j < P; ++j) {
                // Subtracting the largest term before exp avoids underflow; e.g. terms -1000 and
                // -1001 become 1 and 0.37, normalised to 0.73 and 0.27 rather than 0/0.
                terms[size_t(j)] = std::exp(terms[size_t(j)] - top);
                sum += terms[size_t(j)];
            }
            for (int j = 0; j < P; ++j)
                next[size_t(j)] += terms[size_t(j)] / sum;
            ++used;
        }
        // No event had a finite term for any population, so there is nothing to estimate from.
        if (used == 0)
            return group;
        double change = 0;
        double sum = 0;
        for (int j = 0; j < P; ++j) {
            // M-step: the new share is the mean responsibility over the used events, floored, then
            // renormalised to sum 1. The floor keeps log(share) finite in the next step.
            next[size_t(j)] = std::max(next[size_t(j)] / used, floor);
            sum += next[size_t(j)];
        }
        for (int j = 0; j < P; ++j) {
            next[size_t(j)] /= sum;
            // Convergence is measured as the largest absolute change of any share; below 1e-7 the
            // loop stops early.
            change = std::max(change, std::abs(next[size_t(j)] - shares[size_t(j)]));
        }
        shares = next;
        if (change < 1e-7)
            break;
    }

    CyGmmGroup adapted = group.copy();
    const auto copies = adapted.groups();
    for (int j = 0; j < P; ++j) {
        // Each population's weights are scaled by share / sumWeights(); e.g. weights 0.2 and 0.3
        // with a new share of 0.6 become 0.24 and 0.36. A population with no positive weight keeps
        // its own.
        const double current = copies[size_t(j)]->sumWeights();
        if (current > 0 && !copies[size_t(j)]->weights().empty())
            copies[size_t(j)]->setWeights(copies[size_t(j)]->weights() * (shares[size_t(j)] / current));
    }
    // used is the event count of the last step that ran.
    qInfo() << "population shares adapted to the sample over" << used << "events";
    return adapted;
}

namespace {

// One component of the flattened group, in double precision.
struct Component
{
    int population = 0;
    int index = 0;
    // Whether mean and cov are re-estimated; the weight is re-estimated either way.
    bool moving = false;
    double tau = 0; // prior strength in events
    cv::Mat mean;   // 1 x d
    cv::Mat cov;    // d x d
    // The starting mean and covariance, which the MAP update pulls back towards with strength tau.
    cv::Mat mean0;  // the merged model's
    cv::Mat cov0;
    // Normalised across all components of the whole group, not within a population.
    double weight = 0;
};

// log N(x; m, S) without the quadratic term, and the inverse of S; false when S is unusable.
bool factor(const cv::Mat& cov, cv::Mat& inverse, double& logNorm)
{
    cv::Mat singular;
    cv::SVD::compute(cov, singular, cv::SVD::NO_UV);
    double logDet = 0;
    for (int i = 0; i < singular.rows; ++i) {
        const double value = singular.at<double>(i);
        // Any non-positive, NaN or infinite singular value rejects the covariance, where
        // populationLogDensities would clamp it instead.
        if (!(value > 0) || !std::isfinite(value))
            return false;
        logDet += std::log(value);
    }
    cv::invert(cov, inverse, cv::DECOMP_SVD);
    // The log normaliser without the quadratic term; the inverse above serves for the Mahalanobis
    // distances.
    logNorm = -0.5 * (logDet + cov.rows * std::log(6.283185307179586));
    return true;
}

} // namespace

CyGmmGroup adaptComponents(const CyGmmGroup& group, const cv::Mat& X, const CyComponentAdaptation& options)
{
    const auto models = group.groups();
    if (X.empty() || models.empty() || options.iterations <= 0)
        return group;
    const int d = X.cols;
    std::vector<Component> components;
    double total = 0;
    for (size_t j = 0; j < models.size(); ++j) {
        const CyGmm& model = *models[j];
        if (model.size() == 0 || model.numDims() != d || model.means().rows != model.size())
            continue;
        // Populations listed in options.moving use priorShare, the others steadyPriorShare; a
        // share of 0 leaves their components' shapes fixed.
        const bool readily =
            std::find(options.moving.begin(), options.moving.end(), int(j)) != options.moving.end();
        const double share = readily ? options.priorShare : options.steadyPriorShare;
        const bool moving = share > 0;
        // tau is share × events, at least 1e-3; e.g. 0.005 on 200000 events gives 1000, so a
        // component holding 1000 events lands halfway between its merged and its sample mean.
        const double tau = std::max(share * X.rows, 1e-3);
        for (int k = 0; k < model.size(); ++k) {
            Component c;
            c.population = int(j);
            c.index = k;
            c.moving = moving;
            c.tau = tau;
            model.means().row(k).convertTo(c.mean, CV_64F);
            model.covs()[size_t(k)].convertTo(c.cov, CV_64F);
            c.mean0 = c.mean.clone();
            c.cov0 = c.cov.clone();
            c.weight = std::max(0.0, model.weight(k));
            total += c.weight;
            components.push_back(c);
        }
    }
    if (components.empty() || !(total > 0))
        return group;
    // After normalisation no weight falls below options.floor, so log(weight) stays finite.
    for (Component& c : components)
        c.weight = std::max(c.weight / total, options.floor);

    cv::Mat x;
    X.convertTo(x, CV_64F);
    const int K = int(components.size());
    // Events are processed in blocks of 2048 rows, bounding the size of the distance and
    // responsibility matrices.
    constexpr int blockRows = 2048;
    int used = 0;
    for (int step = 0; step < options.iterations; ++step) {
        cv::Mat means(K, d, CV_64F);
        std::vector<cv::Mat> inverses(static_cast<std::size_t>(K));
        std::vector<double> offsets(static_cast<std::size_t>(K));
        for (int k = 0; k < K; ++k) {
            const Component& c = components[size_t(k)];
            c.mean.copyTo(means.row(k));
            double logNorm = 0;
            // A covariance that factor rejects gets an identity inverse and a -inf offset, so the
            // component takes no responsibility this step but keeps its place.
            if (!factor(c.cov, inverses[size_t(k)], logNorm)) {
                inverses[size_t(k)] = cv::Mat::eye(d, d, CV_64F);
                offsets[size_t(k)] = -std::numeric_limits<double>::infinity();
                continue;
            }
            offsets[size_t(k)] = std::log(c.weight) + logNorm;
        }
        // Sufficient statistics about the current means: counts, first and (moving only)
        // second moments.
        std::vector<double> counts(size_t(K), 0.0);
        cv::Mat firsts = cv::Mat::zeros(K, d, CV_64F);
        std::vector<cv::Mat> seconds(static_cast<std::size_t>(K));
        for (int k = 0; k < K; ++k)
            if (components[size_t(k)].moving)
                seconds[size_t(k)] = cv::Mat::zeros(d, d, CV_64F);
        used = 0;
        cv::Mat responsibilities;
        for (int start = 0; start < x.rows; start += blockRows) {
            const cv::Mat block = x.rowRange(start, std::min(x.rows, start + blockRows));
            const cv::Mat q = CyMahalanobis::squaredDistances(block, means, inverses);
            if (q.empty())
                return group;
            responsibilities.create(block.rows, K, CV_64F);
            for (int i = 0; i < block.rows; ++i) {
                const double* row = q.ptr<double>(i);
                double* r = responsibilities.ptr<double>(i);
                // An event no component explains tells nothing about them.
                if (!std::isfinite(CyMahalanobis::responsibilities(row, offsets.data(), K, r)))
                    continue;
                // Counts events with a finite log density; it is the denominator of the weights.
                ++used;
            }
            // Whole-block moments: R^T X for the first, per moving component a weighted product.
            firsts += responsibilities.t() * block;
            cv::Mat centred, scaled;
            for (int k = 0; k < K; ++k) {
                const cv::Mat column = responsibilities.col(k);
                counts[size_t(k)] += cv::sum(column)[0];
                if (!components[size_t(k)].moving)
                    continue;
                cv::subtract(block, cv::repeat(means.row(k), block.rows, 1), centred);
                cv::Mat root;
                // Scaling the centred rows by sqrt(r) makes scaled^T·scaled equal to Σ r (x − m)(x
                // − m)^T about the current mean, in one product.
                cv::sqrt(column, root);
                cv::multiply(centred, cv::repeat(root, 1, d), scaled);
                seconds[size_t(k)] += scaled.t() * scaled;
            }
        }
        if (used == 0)
            return group;
        double sum = 0;
        for (int k = 0; k < K; ++k) {
            Component& c = components[size_t(k)];
            const double n = counts[size_t(k)];
            // The weight is the component's responsibility mass over the used events, floored,
            // then renormalised below.
            c.weight = std::max(n / used, options.floor);
            sum += c.weight;
            if (!c.moving)
                continue;
            // Sum of r x about the old mean, then the MAP mean and covariance with the merged
            // model as a prior worth tau events.
            const cv::Mat s = firsts.row(k) - n * c.mean;
            const double tau = c.tau;
            // MAP mean: (tau·m0 + Σ r x) / (tau + n), since n·m_old + s = Σ r x. With n = 0 this
            // is m0 again.
            const cv::Mat mean = (tau * c.mean0 + n * c.mean + s) / (tau + n);
            const cv::Mat e = mean - c.mean;
            // Moves the scatter from the old mean to the new one: Σ r (x−new)(x−new)^T = S − e^T s
            // − s^T e + n e^T e, with e = new − old.
            const cv::Mat scatter = seconds[size_t(k)] - e.t() * s - s.t() * e + n * e.t() * e;
            const cv::Mat shift = mean - c.mean0;
            // MAP covariance: the prior covariance weighted by tau, plus the sample scatter, plus
            // the prior's spread from m0 to the new mean. With n = 0 it returns to cov0.
            cv::Mat cov = (tau * c.cov0 + scatter + tau * shift.t() * shift) / (tau + n);
            // Symmetric against rounding, so that the factorisation stays sound.
            cov = 0.5 * (cov + cov.t());
            c.mean = mean;
            c.cov = cov;
        }
        // Weights are renormalised after flooring, so they sum to 1 across the whole group.
        for (Component& c : components)
            c.weight /= sum;
    }

    CyGmmGroup adapted = group.copy();
    const auto copies = adapted.groups();
    // Weights are edited in double precision and converted back to their stored type. Means and
    // covariances are replaced only for moving components, and populations skipped at the start
    // keep everything.
    std::vector<cv::Mat> weights(copies.size()), means(copies.size());
    std::vector<std::vector<cv::Mat>> covs(copies.size());
    for (size_t j = 0; j < copies.size(); ++j) {
        copies[j]->weights().convertTo(weights[j], CV_64F);
        means[j] = copies[j]->means().clone();
        covs[j] = copies[j]->covs();
    }
    for (const Component& c : components) {
        const size_t j = size_t(c.population);
        weights[j].at<double>(c.index) = c.weight;
        if (!c.moving)
            continue;
        cv::Mat row;
        c.mean.convertTo(row, means[j].type());
        row.copyTo(means[j].row(c.index));
        c.cov.convertTo(covs[j][size_t(c.index)], covs[j][size_t(c.index)].type());
    }
    for (size_t j = 0; j < copies.size(); ++j) {
        cv::Mat w;
        weights[j].convertTo(w, copies[j]->weights().type());
        copies[j]->setWeights(w);
        copies[j]->setMeans(means[j]);
        copies[j]->setCovs(covs[j]);
    }
    qInfo() << "components adapted to the sample over" << used << "events";
    return adapted;
}

} // namespace CyPriorAdaptation
} // namespace cyt
