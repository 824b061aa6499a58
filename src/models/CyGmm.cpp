/*
 * Builds, compares and edits Gaussian mixture models held as aligned per-component arrays: one row
 * of mMeans, one matrix in mCovs and one entry of mWeights for each component. The fromData
 * variants fit with CyEmTrainer, starting either from k-means++ or from given or sampled means
 * with the covariance of all events and equal weights, and fromTrainer copies the result out.
 * Densities invert each covariance once and then score every event at once through CyMahalanobis.
 * distance compares two mixtures from closed-form divergences between single components. append,
 * filterDims, remove, transform and translate edit those arrays together so that they stay
 * aligned.
 */
#include "models/CyGmm.h"

#include "models/CyEmTrainer.h"
#include "models/CyGmmGroup.h"
#include "models/CyMahalanobis.h"
#include "services/CyCv.h"
#include "services/CyStringLookup.h"

#include <QDebug>

#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>

namespace cyt {

namespace {

// Used in the normalising factor (2π)^d of the multivariate normal density.
constexpr double twoPi = 6.283185307179586;
// Upper end of every dimension's display range of a fitted model.
constexpr double fittedMaxVal = 4.5;

// One component prepared for divergences: its inverse and determinant computed once.
struct Gaussian
{
    cv::Mat mean;
    cv::Mat cov;
    cv::Mat inverse;
    double det = 0;
};

// Converts to double and inverts by SVD, so a singular covariance still yields a pseudo-inverse
// instead of an error. Its determinant is then 0, which makes the log term in divergence infinite
// or undefined.
Gaussian prepare(const cv::Mat& mean, const cv::Mat& cov)
{
    Gaussian gaussian;
    mean.convertTo(gaussian.mean, CV_64F);
    cov.convertTo(gaussian.cov, CV_64F);
    cv::invert(gaussian.cov, gaussian.inverse, cv::DECOMP_SVD);
    gaussian.det = cv::determinant(gaussian.cov);
    return gaussian;
}

// KL(p || q) in closed form.
double divergence(const Gaussian& p, const Gaussian& q)
{
    // trace is tr(Σq⁻¹ Σp), taken as the element-wise dot product of p.cov with the transposed
    // inverse; the means are 1 x d rows. For identical Gaussians: trace d, Mahalanobis 0, log 1 =
    // 0, giving 0.
    const int d = p.mean.cols;
    const double trace = p.cov.dot(q.inverse.t());
    const cv::Mat diff = p.mean - q.mean;
    const cv::Mat mahalanobis = diff * q.inverse * diff.t();
    return 0.5 * (trace + mahalanobis.at<double>(0) - d + std::log(q.det / p.det));
}

// distance checks the lengths of covs and means against size() before calling this, because covs
// is indexed up to size() - 1.
std::vector<Gaussian> prepareAll(const CyGmm& gmm)
{
    std::vector<Gaussian> result;
    const std::vector<cv::Mat> covs = gmm.covs();
    const cv::Mat means = gmm.means();
    for (int k = 0; k < gmm.size(); ++k)
        result.push_back(prepare(means.row(k), covs[size_t(k)]));
    return result;
}

// Two empty matrices are equal and one empty matrix is unequal to any other. Multichannel input
// returns false because cv::countNonZero accepts only one channel.
bool sameValues(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    if (a.size() != b.size() || a.type() != b.type() || a.channels() != 1)
        return false;
    return cv::countNonZero(a != b) == 0;
}

// For count 3 this gives "gmm-0", "gmm-1" and "gmm-2".
QStringList componentNames(int count)
{
    QStringList names;
    for (int k = 0; k < count; ++k)
        names << QStringLiteral("gmm-") + QString::number(k);
    return names;
}

// Starting covariances for trainE: the covariance of all events for every component.
std::vector<cv::Mat> sampleCovs(const cv::Mat& data, int count)
{
    // COVAR_SCALE divides by the number of events. Each component gets a clone because copies of a
    // cv::Mat share one buffer.
    cv::Mat covariance;
    cv::Mat mean;
    cv::calcCovarMatrix(data, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    std::vector<cv::Mat> covs;
    for (int k = 0; k < count; ++k)
        covs.push_back(covariance.clone());
    return covs;
}

// Every dimension's display maximum is set to fittedMaxVal. The names are passed through without a
// check against the number of components.
std::shared_ptr<CyGmm> fromTrainer(const CyEmTrainer& trainer, const QStringList& dimNames,
                                   const QStringList& gmmNames)
{
    auto gmm = std::make_shared<CyGmm>();
    gmm->setCovs(trainer.covs());
    gmm->setMeans(trainer.means());
    gmm->setWeights(trainer.weights());
    gmm->setGmmNames(gmmNames);
    gmm->setDimNames(dimNames);
    gmm->setMaxVals(cv::Mat(1, trainer.means().cols, CV_64F, cv::Scalar(fittedMaxVal)));
    return gmm;
}

cv::TermCriteria defaultCriteria()
{
    // The termination criteria of a default-constructed cv::ml::EM.
    return cv::ml::EM::create()->getTermCriteria();
}

// Runs a fit; OpenCV's own errors on unusual input end as a null model, not an exception.
template <typename Fit> std::shared_ptr<CyGmm> guarded(Fit&& fit)
{
    // Only cv::Exception is caught; any other exception still propagates.
    try {
        return fit();
    } catch (const cv::Exception& error) {
        qWarning() << "[GMM::fromData] fitting failed:" << error.what();
        return nullptr;
    }
}

} // namespace

CyGmm::CyGmm()
{
    // The function-local static registers the metatype exactly once, on the first construction.
    static const int registered = qRegisterMetaType<CyGmm>("CyGmm");
    Q_UNUSED(registered)
}

std::shared_ptr<CyGmm> CyGmm::fromData(const cv::Mat& data, const QStringList& dimNames, int numComponents,
                                       int covType, std::uint64_t seed)
{
    // k-means++ start from seed. A failed fit gives a null model, and no log-likelihood is stored.
    return guarded([&]() -> std::shared_ptr<CyGmm> {
        CyEmTrainer trainer(numComponents, covType, defaultCriteria());
        trainer.setSeed(seed);
        if (!trainer.trainEM(data))
            return nullptr;
        return fromTrainer(trainer, dimNames, componentNames(numComponents));
    });
}

std::shared_ptr<CyGmm> CyGmm::fromData(const cv::Mat& data, const QStringList& dimNames,
                                       const cv::Mat& means0, int covType)
{
    if (data.empty() || means0.empty())
        return nullptr;
    // One component per row of means0, with equal weights 1/K (K = 4 gives 0.25 each) and the
    // all-event covariance as the start.
    return guarded([&]() -> std::shared_ptr<CyGmm> {
        CyEmTrainer trainer(means0.rows, covType, defaultCriteria());
        if (!trainer.trainE(data, means0, sampleCovs(data, means0.rows),
                            cv::Mat(1, means0.rows, CV_64F, cv::Scalar(1.0 / means0.rows))))
            return nullptr;
        return fromTrainer(trainer, dimNames, componentNames(means0.rows));
    });
}

std::shared_ptr<CyGmm> CyGmm::fromData(const cv::Mat& data, const cv::TermCriteria& criteria,
                                       const QStringList& dimNames, const QStringList& gmmNames,
                                       int numComponents, int covType, std::uint64_t seed)
{
    // This check comes first, so a request for more components than events is logged before the
    // other rejections.
    if (data.rows < numComponents) {
        qWarning() << "[GMM::fromData] " << data.rows << " events to fit " << numComponents
                   << " guassian components. return empty gmm";
        return nullptr;
    }
    if (numComponents < 1 || data.empty())
        return nullptr;

    return guarded([&]() -> std::shared_ptr<CyGmm> {
        // Starting covariances and weights make the drawn means the real start of the fit.
        const cv::Mat means0 = CyCv::uniformSample(data, numComponents, seed);
        // The log-likelihood of the model is the sum of the per-event values that trainE returns.
        CyEmTrainer trainer(numComponents, covType, criteria);
        cv::Mat logLikelihoods;
        if (!trainer.trainE(data, means0, sampleCovs(data, numComponents),
                            cv::Mat(1, numComponents, CV_64F, cv::Scalar(1.0 / numComponents)),
                            &logLikelihoods))
            return nullptr;
        auto gmm = fromTrainer(trainer, dimNames, gmmNames);
        gmm->setLogL(cv::sum(logLikelihoods)[0]);
        return gmm;
    });
}

std::shared_ptr<CyGmm> CyGmm::fromEM(const cv::Ptr<cv::ml::EM>& em)
{
    // A null em still yields a model, but an empty one; names and display maxima are left unset.
    auto gmm = std::make_shared<CyGmm>();
    if (!em)
        return gmm;
    std::vector<cv::Mat> covs;
    em->getCovs(covs);
    gmm->setCovs(covs);
    gmm->setMeans(em->getMeans());
    gmm->setWeights(em->getWeights());
    return gmm;
}

bool CyGmm::isSingular() const
{
    // Only an exactly zero determinant counts; empty and non-square covariances are skipped.
    return std::any_of(mCovs.begin(), mCovs.end(), [](const cv::Mat& cov) {
        return !cov.empty() && cov.rows == cov.cols && cv::determinant(cov) == 0;
    });
}

// The whole weight matrix is converted to double, so float or double weights and a row or column
// layout all work with one linear index.
double CyGmm::weight(int k) const
{
    if (k < 0 || k >= int(mWeights.total())) {
        qWarning() << "index out of bounds in CyGmm::weight: " << k;
        return 0;
    }
    cv::Mat w;
    mWeights.convertTo(w, CV_64F);
    return w.at<double>(k);
}

double CyGmm::sumWeights() const
{
    return mWeights.empty() ? 0 : cv::sum(mWeights)[0];
}

bool CyGmm::hasComponent(int k) const
{
    // Checks covs and means but not the weights.
    if (k >= 0 && k < int(mCovs.size()) && k < mMeans.rows)
        return true;
    qWarning() << "CyGmm: no component" << k << "among" << mCovs.size();
    return false;
}

cv::Mat CyGmm::pdf(const cv::Mat& X, int k) const
{
    if (!hasComponent(k))
        return cv::Mat();
    // Returns an N x 1 column for one component.
    return densities(X, k, 1);
}

cv::Mat CyGmm::pdfs(const cv::Mat& X) const
{
    // Scores only the components that have both a covariance and a mean row.
    return densities(X, 0, std::min<int>(int(mCovs.size()), mMeans.rows));
}

// Returns N x count densities, with column c for component first + c. Example with d = 2 and
// identity covariance: scale = (2π)² ≈ 39.48, det = 1, and an event at the mean gives exp(0) /
// √39.48 ≈ 0.159.
cv::Mat CyGmm::densities(const cv::Mat& X, int first, int count) const
{
    if (count <= 0 || mMeans.cols != X.cols)
        return cv::Mat();

    // One inverse (by SVD) and one determinant per component, then one product over all events.
    std::vector<cv::Mat> inverses(static_cast<size_t>(count));
    std::vector<double> dets(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
        const int k = first + c;
        const cv::Mat& cov = mCovs[size_t(k)];
        if (cov.cols != X.cols || cov.rows != X.cols)
            return cv::Mat();
        cov.convertTo(inverses[size_t(c)], CV_64F);
        // The determinant must be taken before the in-place inversion overwrites the matrix.
        dets[size_t(c)] = cv::determinant(inverses[size_t(c)]);
        cv::invert(inverses[size_t(c)], inverses[size_t(c)], cv::DECOMP_SVD);
        if (dets[size_t(c)] == 0)
            qWarning() << "[GMM] Determinant is zero for cov matrix of component " << k;
    }

    cv::Mat result = CyMahalanobis::squaredDistances(X, mMeans.rowRange(first, first + count), inverses);
    // Each entry becomes exp(-0.5 · entry).
    cv::exp(result * -0.5, result);
    const double scale = std::pow(twoPi, X.cols);
    for (int c = 0; c < count; ++c)
        result.col(c) /= std::sqrt(dets[size_t(c)] * scale);
    return result;
}

double CyGmm::klDivergence(const cv::Mat& m0, const cv::Mat& S0, const cv::Mat& m1, const cv::Mat& S1)
{
    // KL(N(m0, S0) || N(m1, S1)); the argument order matters because the divergence is not
    // symmetric.
    return divergence(prepare(m0, S0), prepare(m1, S1));
}

// For each row a of D, result_a = Σ_j w_j·exp(-D_aj), with j limited by both D's columns and the
// number of weights. Example: row [0, ln 2] with w = [0.5, 0.5] gives 0.5 + 0.25 = 0.75.
cv::Mat CyGmm::weight(const cv::Mat& D, const cv::Mat& w)
{
    cv::Mat divergences;
    cv::Mat weights;
    D.convertTo(divergences, CV_64F);
    w.convertTo(weights, CV_64F);
    weights = weights.reshape(1, 1);
    cv::Mat result = cv::Mat::zeros(1, divergences.rows, CV_64F);
    // std::exp rather than cv::exp: an infinite or undefined divergence must stay so (cv::exp
    // turns NaN into 0), so that distance can tell a failed comparison.
    for (int a = 0; a < divergences.rows; ++a) {
        const double* row = divergences.ptr<double>(a);
        double sum = 0;
        for (int j = 0; j < divergences.cols && j < weights.cols; ++j)
            sum += weights.at<double>(j) * std::exp(-row[j]);
        result.at<double>(a) = sum;
    }
    return result;
}

// Computes Σ_a π_a · log(Σ_b π_b e^{-KL(f_a‖f_b)} / Σ_b w_b e^{-KL(f_a‖g_b)}), with π taken from
// this model and w from the other; swapping the two models can change the result. With one
// component each and KL = δ, the quotient is 1/e^{-δ}, so the result is δ. Identical mixtures give
// 0. Empty or mismatched input and non-finite results give noMatchDistance.
double CyGmm::distance(const CyGmm& other) const
{
    if (isEmpty() || other.isEmpty()) {
        qWarning() << "CyGmm::distance cannot be comuted if the GMM is empty...";
        return noMatchDistance;
    }
    const int K = size();
    const int L = other.size();
    if (mMeans.cols != other.mMeans.cols || mMeans.rows < K || other.mMeans.rows < L ||
        int(mCovs.size()) < K || int(other.mCovs.size()) < L || int(mWeights.total()) < K ||
        int(other.mWeights.total()) < L) {
        qWarning() << "CyGmm::distance: the mixtures do not have the same dimensions";
        return noMatchDistance;
    }

    const std::vector<Gaussian> f = prepareAll(*this);
    const std::vector<Gaussian> g = prepareAll(other);
    cv::Mat F(K, L, CV_64F);
    cv::Mat E(K, K, CV_64F);
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < L; ++b)
            F.at<double>(a, b) = divergence(f[size_t(a)], g[size_t(b)]);
        for (int b = 0; b < K; ++b)
            E.at<double>(a, b) = divergence(f[size_t(a)], f[size_t(b)]);
    }

    cv::Mat pi;
    cv::Mat w;
    mWeights.convertTo(pi, CV_64F);
    other.mWeights.convertTo(w, CV_64F);
    // Weight entries beyond the first K (or L) are ignored.
    pi = pi.reshape(1, 1).colRange(0, K);
    w = w.reshape(1, 1).colRange(0, L);
    const cv::Mat own = weight(E, pi);
    const cv::Mat cross = weight(F, w);
    // std::log: cv::log turns log(0) into a finite number.
    double result = 0;
    for (int a = 0; a < K; ++a)
        result += pi.at<double>(a) * std::log(own.at<double>(a) / cross.at<double>(a));
    return std::isfinite(result) ? result : noMatchDistance;
}

// Tries an exact match first, then the name lower-cased with spaces removed against lower-cased
// stored names, then CyStringLookup. For example, "CD 4" matches a stored "Cd4", but "cd4" does
// not match a stored "CD 4" because stored names keep their spaces.
int CyGmm::mapDimIndex(const QString& name) const
{
    const qsizetype exact = mDimNames.indexOf(name);
    if (exact != -1)
        return int(exact);

    const QString compact = name.toLower().remove(QLatin1Char(' '));
    for (qsizetype i = 0; i < mDimNames.size(); ++i)
        if (mDimNames.at(i).toLower() == compact)
            return int(i);

    return CyStringLookup::def().indexOf(mDimNames, name);
}

CyEllipse CyGmm::ellipse(const QPoint& dims, int k) const
{
    const int x = dims.x();
    const int y = dims.y();
    if (!hasComponent(k) || x < 0 || y < 0 || x >= mMeans.cols || y >= mMeans.cols ||
        mCovs[size_t(k)].rows <= std::max(x, y) || mCovs[size_t(k)].cols <= std::max(x, y))
        return CyEllipse();

    cv::Mat maxVals;
    cv::Mat means;
    cv::Mat cov;
    mMaxVals.convertTo(maxVals, CV_64F);
    mMeans.convertTo(means, CV_64F);
    mCovs[size_t(k)].convertTo(cov, CV_64F);
    const auto scaleOf = [&maxVals](int index) {
        // A maximum missing for this index falls back to fittedMaxVal.
        return int(maxVals.total()) > index ? maxVals.at<double>(index) : fittedMaxVal;
    };
    const double bx = maxVals.empty() ? fittedMaxVal : scaleOf(x);
    const double by = maxVals.empty() ? fittedMaxVal : scaleOf(y);
    const QPointF center(means.at<double>(k, x) / bx, 1.0 - means.at<double>(k, y) / by);

    // This is the 2 x 2 covariance of the two chosen dimensions, written in the transposed order;
    // the two orders agree for a symmetric covariance.
    const cv::Mat plane = (cv::Mat_<double>(2, 2) << cov.at<double>(x, x), cov.at<double>(y, x),
                           cov.at<double>(x, y), cov.at<double>(y, y));
    cv::Mat values;
    cv::Mat vectors;
    if (!cv::eigen(plane, values, vectors)) {
        qWarning() << "warning cv::eigen did not seem to work...";
        return CyEllipse(QPointF(0, 0), QSizeF(), 0);
    }
    // cv::eigen orders eigenvalues largest first, so the first axis is the major one. The axes are
    // square roots of the eigenvalues, in data units.
    const QSizeF axis(std::sqrt(values.at<double>(0)), std::sqrt(values.at<double>(1)));
    // The angle is the slope of the first eigenvector, within (-π/2, π/2).
    const double angle = std::atan(vectors.at<double>(0, 1) / vectors.at<double>(0, 0));
    CyEllipse result(center, axis, angle);
    double maxWeight = 0;
    cv::minMaxLoc(mWeights, nullptr, &maxWeight);
    // Opacity is the weight relative to the largest weight, so the heaviest component gets 1.
    result.setAlpha(weight(k) / maxWeight);
    return result;
}

std::vector<CyEllipse> CyGmm::ellipses(const QPoint& dims) const
{
    std::vector<CyEllipse> result;
    for (int k = 0; k < size(); ++k)
        result.push_back(ellipse(dims, k));
    return result;
}

QString CyGmm::toString() const
{
    // Writes each value with 6 significant digits, followed by a space.
    const auto values = [](const cv::Mat& row) {
        cv::Mat converted;
        row.convertTo(converted, CV_64F);
        QString text;
        for (int j = 0; j < converted.cols; ++j)
            text += QString::number(converted.at<double>(0, j), 'g', 6) + QLatin1Char(' ');
        return text;
    };
    QString rows;
    for (int k = 0; k < mMeans.rows; ++k)
        rows += values(mMeans.row(k)) + QLatin1Char('\n');
    const QString weights = mWeights.empty() ? QString() : values(mWeights.reshape(1, 1));
    return QStringLiteral("means: ") + rows + QLatin1Char('\n') + QStringLiteral("weights: ") + weights;
}

CyGmmGroup CyGmm::toGmmGroup() const
{
    CyGmmGroup group;
    // Each component becomes its own one-component model that keeps its unnormalised weight; its
    // component name also serves as the model name.
    for (int k = 0; k < size() && k < int(mCovs.size()) && k < mMeans.rows; ++k) {
        CyGmm single;
        single.setCovs({mCovs[size_t(k)]});
        single.setMeans(mMeans.row(k));
        single.setWeights(cv::Mat(1, 1, CV_64F, cv::Scalar(weight(k))));
        single.setDimNames(mDimNames);
        single.setGmmNames({mGmmNames.at(k)});
        single.setName(mGmmNames.at(k));
        group.append(single);
    }
    return group;
}

CyGmm CyGmm::copy() const
{
    // Copies of a cv::Mat share data, so every matrix is cloned to make the result independent.
    CyGmm result(*this);
    result.mCovs.clear();
    for (const cv::Mat& cov : mCovs)
        result.mCovs.push_back(cov.clone());
    result.mMeans = mMeans.clone();
    result.mWeights = mWeights.clone();
    result.mMaxVals = mMaxVals.clone();
    return result;
}

void CyGmm::append(const CyGmm& other, double factor)
{
    // Works on a copy so that reordering never touches other. columns[i] is the position in other
    // of this model's dimension i.
    CyGmm incoming = other.copy();
    cv::Mat means;
    incoming.mMeans.convertTo(means, CV_64F);
    std::vector<int> columns;
    bool compatible = true;
    for (const QString& name : mDimNames) {
        const qsizetype index = incoming.mDimNames.indexOf(name);
        compatible = index != -1 && (means.empty() || index < means.cols);
        if (!compatible)
            break;
        columns.push_back(int(index));
    }
    // An empty model takes over the other model whole, including its names and display maxima.
    // With no dimension names here the check passes vacuously.
    if (compatible && isEmpty()) {
        *this = incoming;
        return;
    }

    // The other model's columns in this model's order, so that differently ordered or wider
    // models merge correctly.
    bool identity = int(columns.size()) == means.cols;
    for (size_t i = 0; identity && i < columns.size(); ++i)
        identity = columns[i] == int(i);
    if (compatible && !mDimNames.isEmpty() && !identity) {
        cv::Mat reordered(means.rows, int(columns.size()), CV_64F);
        for (size_t i = 0; i < columns.size(); ++i)
            means.col(columns[i]).copyTo(reordered.col(int(i)));
        means = reordered;
        for (cv::Mat& cov : incoming.mCovs)
            cov = filterCov(cov, columns);
    }
    cv::Mat ownMeans;
    mMeans.convertTo(ownMeans, CV_64F);
    // After any reordering the widths must match, unless one side has no means.
    compatible = compatible && (ownMeans.empty() || means.empty() || ownMeans.cols == means.cols);
    if (!compatible) {
        qWarning() << "cannot merge gmms if the dim names are different";
        return;
    }

    // Display maxima stay as they are.
    mGmmNames += incoming.mGmmNames;
    for (const cv::Mat& cov : incoming.mCovs)
        mCovs.push_back(cov);
    if (ownMeans.empty())
        mMeans = means;
    else if (!means.empty())
        cv::vconcat(ownMeans, means, mMeans);
    cv::Mat ownWeights;
    cv::Mat otherWeights;
    mWeights.convertTo(ownWeights, CV_64F);
    // The incoming weights are scaled by factor and nothing is renormalised. Example: own [0.5,
    // 0.5] plus other [1.0] with factor 0.5 gives [0.5, 0.5, 0.5].
    incoming.mWeights.convertTo(otherWeights, CV_64F, factor);
    if (ownWeights.empty())
        mWeights = otherWeights.empty() ? cv::Mat() : otherWeights.reshape(1, 1);
    else if (!otherWeights.empty())
        cv::hconcat(ownWeights.reshape(1, 1), otherWeights.reshape(1, 1), mWeights);
    mNumEvents += incoming.mNumEvents;
    mLogL += incoming.mLogL;
}

// Returns false only when a name cannot be mapped and the lists differ in length. With equal
// lengths, an unmapped name, a repeated index or an already ascending index leaves the model
// untouched, old name spellings included. Example: names [B, A] on a model [A, B] give index [1,
// 0], which swaps the two.
bool CyGmm::filterDims(const QStringList& names)
{
    std::vector<int> index;
    for (const QString& name : names) {
        const int position = mapDimIndex(name);
        if (position == -1) {
            // A list of the same length is taken to match already.
            if (names.size() == mDimNames.size())
                return true;
            qWarning().noquote() << "could not map" << name << "to the GMM";
            return false;
        }
        index.push_back(position);
    }
    if (names.size() == mDimNames.size()) {
        // Same channels: only a real reordering changes the model.
        std::vector<int> sorted = index;
        std::sort(sorted.begin(), sorted.end());
        const bool permutation = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        if (!permutation || std::is_sorted(index.begin(), index.end()))
            return true;
    }

    cv::Mat means(mMeans.rows, int(index.size()), CV_64F);
    cv::Mat maxVals(mMaxVals.empty() ? 0 : 1, int(index.size()), CV_64F);
    cv::Mat ownMeans;
    cv::Mat ownMaxVals;
    mMeans.convertTo(ownMeans, CV_64F);
    mMaxVals.convertTo(ownMaxVals, CV_64F);
    // Reshaped to a single row so that (0, i) indexing works whatever the stored shape.
    ownMaxVals = ownMaxVals.reshape(1, ownMaxVals.empty() ? 0 : 1);
    for (size_t i = 0; i < index.size(); ++i) {
        if (!ownMeans.empty())
            ownMeans.col(index[i]).copyTo(means.col(int(i)));
        if (!ownMaxVals.empty())
            maxVals.at<double>(0, int(i)) =
                index[i] < ownMaxVals.cols ? ownMaxVals.at<double>(0, index[i]) : 0;
    }
    mDimNames = names;
    mMeans = means;
    mMaxVals = maxVals;
    for (cv::Mat& cov : mCovs)
        cov = filterCov(cov, index);
    return true;
}

// result(j, i) = cov(indices[j], indices[i]), with 0 for any index out of range. Example: indices
// [2, 0] on a 3 x 3 matrix give [[S22, S20], [S02, S00]].
cv::Mat CyGmm::filterCov(const cv::Mat& cov, const std::vector<int>& indices)
{
    cv::Mat source;
    cov.convertTo(source, CV_64F);
    const int n = int(indices.size());
    cv::Mat result(n, n, CV_64F);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int row = indices[size_t(j)];
            const int col = indices[size_t(i)];
            const bool inside = row >= 0 && col >= 0 && row < source.rows && col < source.cols;
            result.at<double>(j, i) = inside ? source.at<double>(row, col) : 0;
        }
    return result;
}

void CyGmm::remove(int k)
{
    // Each parallel array must hold component k before anything is erased.
    if (k < 0 || k >= size() || k >= int(mCovs.size()) || k >= mMeans.rows || k >= int(mWeights.total())) {
        qWarning() << "CyGmm::remove: no component" << k;
        return;
    }
    mGmmNames.removeAt(k);
    mCovs.erase(mCovs.begin() + k);

    cv::Mat means;
    for (int r = 0; r < mMeans.rows; ++r)
        if (r != k)
            means.push_back(mMeans.row(r));
    mMeans = means;

    cv::Mat source;
    mWeights.convertTo(source, CV_64F);
    source = source.reshape(1, 1);
    // Removing the only component leaves a 1 x 0 matrix, which is stored as an empty weight
    // matrix.
    cv::Mat weights(1, source.cols - 1, CV_64F);
    for (int c = 0, target = 0; c < source.cols; ++c)
        if (c != k)
            weights.at<double>(0, target++) = source.at<double>(0, c);
    const double sum = weights.empty() ? 0 : cv::sum(weights)[0];
    // The remaining weights are rescaled to sum to 1. Example: [0.5, 0.3, 0.2] with component 0
    // removed becomes [0.6, 0.4].
    if (sum > 0)
        weights /= sum;
    mWeights = weights.empty() ? cv::Mat() : weights;
}

// Applies x → A·x + t: mean rows are multiplied by Aᵀ and each covariance becomes A·S·Aᵀ. Weights
// and display maxima are unchanged, and t may be a row or a column.
void CyGmm::transform(const cv::Mat& A, const cv::Mat& t)
{
    const int d = mMeans.cols;
    if (A.rows != d || A.cols != d || (!t.empty() && int(t.total()) != d)) {
        qWarning() << "CyGmm::transform: the transform does not fit" << d << "dimensions";
        return;
    }
    cv::Mat a;
    A.convertTo(a, CV_64F);
    cv::Mat means;
    mMeans.convertTo(means, CV_64F);
    means = means * a.t();
    if (!t.empty()) {
        cv::Mat shift;
        t.convertTo(shift, CV_64F);
        means += cv::repeat(shift.reshape(1, 1), means.rows, 1);
    }
    mMeans = means;
    for (cv::Mat& cov : mCovs) {
        cv::Mat s;
        cov.convertTo(s, CV_64F);
        s = a * s * a.t();
        // Averaging with the transpose removes the asymmetry that rounding leaves.
        cov = 0.5 * (s + s.t());
    }
}

// A shift leaves the covariances unchanged, so only the means move, in their own element type.
void CyGmm::translate(const cv::Mat& t)
{
    if (int(t.total()) != mMeans.cols) {
        qWarning() << "CyGmm::translate: the shift does not fit" << mMeans.cols << "dimensions";
        return;
    }
    cv::Mat shift;
    t.convertTo(shift, mMeans.type());
    mMeans = mMeans + cv::repeat(shift.reshape(1, 1), mMeans.rows, 1);
}

bool CyGmm::operator==(const CyGmm& other) const
{
    // Covariances, event counts and log-likelihoods are not compared.
    return mGmmNames == other.mGmmNames && mDimNames == other.mDimNames && sameValues(mMeans, other.mMeans) &&
           sameValues(mWeights, other.mWeights) && sameValues(mMaxVals, other.mMaxVals);
}

} // namespace cyt
