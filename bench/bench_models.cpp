// Fitting 6 Gaussian components to 10,000 x 10 events, and the densities and labels of a
// 20-population model group over 1,000,000 x 10 events. The fitting data and start are written
// to $GATRIX_BENCH_DATA (default: <temp>/gatrix-bench) so that bench/peers/gmm_sklearn.py fits
// the same events from the same start.
#include "models/CyEmTrainer.h"
#include "models/CyGmm.h"
#include "models/CyGmmGroup.h"
#include "models/CyPdfGroupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <opencv2/ml.hpp>

#include <benchmark/benchmark.h>

namespace {

// The first three constants size the fit. The last three size the density group: 20 populations ×
// 3 components = 60 components over 1,000,000 events.
constexpr int kFitEvents = 10000;
constexpr int kDims = 10;
constexpr int kComponents = 6;
constexpr int kDensityEvents = 1000000;
constexpr int kPopulations = 20;
constexpr int kComponentsPerPopulation = 3;

// A random covariance: A A^T / d + a small ridge, scaled to display units.
cv::Mat randomCovariance(cv::RNG& rng, double scale)
{
    cv::Mat a(kDims, kDims, CV_64F);
    rng.fill(a, cv::RNG::NORMAL, 0, 1);
    cv::Mat cov = a * a.t() / kDims + cv::Mat::eye(kDims, kDims, CV_64F) * 0.1;
    return cov * scale * scale;
}

// n events from a mixture of k random Gaussians inside the display range [0, 4.5].
cv::Mat mixtureEvents(int n, int k, cv::RNG& rng)
{
    cv::Mat events(n, kDims, CV_64F);
    std::vector<cv::Mat> means;
    std::vector<cv::Mat> factors;
    for (int c = 0; c < k; ++c) {
        cv::Mat mean(1, kDims, CV_64F);
        rng.fill(mean, cv::RNG::UNIFORM, 0.8, 3.7);
        means.push_back(mean);
        cv::Mat w;
        cv::Mat u;
        cv::Mat vt;
        // The SVD of the symmetric covariance gives cov = U·diag(w)·Uᵀ. Scaling each column of U
        // by √w gives R with R·Rᵀ = cov. R is stored transposed, so a row of standard normal noise
        // times Rᵀ has exactly that covariance.
        cv::SVD::compute(randomCovariance(rng, 0.15), w, u, vt);
        cv::Mat root = u.clone();
        for (int j = 0; j < kDims; ++j)
            root.col(j) *= std::sqrt(w.at<double>(j));
        factors.push_back(root.t());
    }
    cv::Mat noise(1, kDims, CV_64F);
    for (int i = 0; i < n; ++i) {
        // Each event picks a component uniformly; uniform(0, k) excludes k. The mixture weights
        // are therefore equal only in expectation.
        const int c = rng.uniform(0, k);
        rng.fill(noise, cv::RNG::NORMAL, 0, 1);
        events.row(i) = means[size_t(c)] + noise * factors[size_t(c)];
    }
    return events;
}

// A non-empty environment variable wins; if it is unset or empty, a gatrix-bench folder in the
// system temp directory is used.
QString dataFolder()
{
    const QString configured = qEnvironmentVariable("GATRIX_BENCH_DATA");
    return configured.isEmpty() ? QDir::temp().filePath(QStringLiteral("gatrix-bench")) : configured;
}

// Returns without a message if the file cannot be opened. Seventeen significant digits let every
// double be read back bit for bit by the peer.
void writeCsv(const cv::Mat& mat, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QTextStream out(&file);
    for (int i = 0; i < mat.rows; ++i) {
        for (int j = 0; j < mat.cols; ++j)
            out << (j ? "," : "") << QString::number(mat.at<double>(i, j), 'g', 17);
        out << "\n";
    }
}

// The fitting events and the initial means (events drawn at random, as the full fitting
// variant does), created once and written for the peer.
struct FitData
{
    cv::Mat events;
    cv::Mat means0;
    std::vector<cv::Mat> covs0;
    cv::Mat weights0;

    // Seed 2024 fixes both events and start. Initial means are six event rows drawn with
    // replacement, so two can coincide. Every component starts from the covariance of all events
    // (COVAR_SCALE divides by the event count), and weights start at 1/6.
    FitData()
    {
        cv::RNG rng(2024);
        events = mixtureEvents(kFitEvents, kComponents, rng);
        means0.create(kComponents, kDims, CV_64F);
        for (int k = 0; k < kComponents; ++k)
            events.row(rng.uniform(0, kFitEvents)).copyTo(means0.row(k));
        cv::Mat cov;
        cv::Mat mean;
        cv::calcCovarMatrix(events, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE);
        covs0.assign(kComponents, cov);
        weights0 = cv::Mat(1, kComponents, CV_64F, cv::Scalar(1.0 / kComponents));

        // The folder is created first so the two CSV writes can open their files. Only events and
        // initial means are written.
        QDir().mkpath(dataFolder());
        writeCsv(events, QDir(dataFolder()).filePath(QStringLiteral("gmm_events.csv")));
        writeCsv(means0, QDir(dataFolder()).filePath(QStringLiteral("gmm_means0.csv")));
    }
};

const FitData& fitData()
{
    static const FitData data;
    return data;
}

// Reports values from the last iteration only. The summed per-event log-likelihood is divided by
// kFitEvents to give a mean per event.
void reportFit(benchmark::State& state, int iterations, double logLikelihood)
{
    state.counters["em_iterations"] = iterations;
    state.counters["mean_log_likelihood"] = logLikelihood / kFitEvents;
}

// The same start as the peer, a fixed number of EM iterations (args: iterations).
void FitFixedIterations(benchmark::State& state)
{
    // fitData() runs before the timing loop, so generating and writing the data on first use is
    // never counted.
    const FitData& data = fitData();
    // With COUNT alone the criteria carry no tolerance, so the run is bounded only by the
    // argument, 100 here.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT, int(state.range(0)), 0);
    cv::Mat likelihoods;
    int iterations = 0;
    for (auto _ : state) {
        // The trainer is rebuilt each iteration, so every timed fit starts from means0, covs0 and
        // weights0 rather than from the previous result.
        cyt::CyEmTrainer trainer(kComponents, 2, criteria);
        trainer.trainE(data.events, data.means0, data.covs0, data.weights0, &likelihoods);
        iterations = trainer.iterations();
    }
    reportFit(state, iterations, cv::sum(likelihoods)[0]);
}
BENCHMARK(FitFixedIterations)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same start, model creation's termination (250 iterations, relative change 0.00001).
void FitToConvergence(benchmark::State& state)
{
    const FitData& data = fitData();
    // Training stops at 250 iterations or at the 0.00001 tolerance; em_iterations shows how many
    // it took.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 250, 0.00001);
    cv::Mat likelihoods;
    int iterations = 0;
    for (auto _ : state) {
        cyt::CyEmTrainer trainer(kComponents, 2, criteria);
        trainer.trainE(data.events, data.means0, data.covs0, data.weights0, &likelihoods);
        iterations = trainer.iterations();
    }
    reportFit(state, iterations, cv::sum(likelihoods)[0]);
}
BENCHMARK(FitToConvergence)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's road: random events as initial means, model creation's termination.
void FromData(benchmark::State& state)
{
    const FitData& data = fitData();
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 250, 0.00001);
    QStringList dims;
    QStringList names;
    for (int j = 0; j < kDims; ++j)
        dims << QStringLiteral("D%1").arg(j);
    for (int k = 0; k < kComponents; ++k)
        names << QStringLiteral("g.%1").arg(k);
    // Unlike the two fits above, fromData is not handed means0, covs0 or weights0; only events,
    // criteria, names and the component count go in.
    for (auto _ : state)
        benchmark::DoNotOptimize(cyt::CyGmm::fromData(data.events, criteria, dims, names, kComponents, 2));
}
BENCHMARK(FromData)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's own EM from the same start, for reference (few iterations: it is slow).
void OpenCvEmFixedIterations(benchmark::State& state)
{
    const FitData& data = fitData();
    cv::Mat likelihoods;
    for (auto _ : state) {
        cv::Ptr<cv::ml::EM> em = cv::ml::EM::create();
        em->setClustersNumber(kComponents);
        em->setCovarianceMatrixType(2);
        em->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT, int(state.range(0)), 0));
        em->trainE(data.events, data.means0, data.covs0, data.weights0, likelihoods);
    }
    // The requested count is reported as the iteration number, since this EM object's count is not
    // read back.
    reportFit(state, int(state.range(0)), cv::sum(likelihoods)[0]);
}
// Iterations(1) makes the report rest on one single fit.
BENCHMARK(OpenCvEmFixedIterations)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 20 populations of 3 components each over 1,000,000 events.
struct DensityData
{
    cyt::CyGmmGroup group;
    cv::Mat events;

    DensityData()
    {
        cv::RNG rng(7);
        // The events come from 20 random components unrelated to the group's means, so densities
        // are evaluated on data the group was not fitted to.
        events = mixtureEvents(kDensityEvents, kPopulations, rng);
        QStringList dims;
        for (int j = 0; j < kDims; ++j)
            dims << QStringLiteral("D%1").arg(j);
        for (int p = 0; p < kPopulations; ++p) {
            cyt::CyGmm gmm;
            gmm.setName(QStringLiteral("P%1").arg(p));
            QStringList names;
            std::vector<cv::Mat> covs;
            cv::Mat means(kComponentsPerPopulation, kDims, CV_64F);
            rng.fill(means, cv::RNG::UNIFORM, 0.8, 3.7);
            for (int k = 0; k < kComponentsPerPopulation; ++k) {
                names << QStringLiteral("P%1.%2").arg(p).arg(k);
                covs.push_back(randomCovariance(rng, 0.2));
            }
            gmm.setGmmNames(names);
            gmm.setDimNames(dims);
            gmm.setMeans(means);
            gmm.setCovs(covs);
            // Each weight is 1/20/3 = 1/60, so each population's weights sum to 0.05 and the 60
            // weights of the group sum to 1.
            gmm.setWeights(cv::Mat(1, kComponentsPerPopulation, CV_64F, cv::Scalar(1.0 / kPopulations / 3)));
            group.append(gmm);
        }
    }
};

const DensityData& densityData()
{
    static const DensityData data;
    return data;
}

void GroupDensities(benchmark::State& state)
{
    const DensityData& data = densityData();
    for (auto _ : state)
        benchmark::DoNotOptimize(data.group.pdfs(data.events));
    // kIsRate divides the count by elapsed time, giving 1,000,000 × iterations events per second.
    state.counters["events_per_second"] =
        benchmark::Counter(double(kDensityEvents) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GroupDensities)->Unit(benchmark::kMillisecond)->UseRealTime();

void GroupLabels(benchmark::State& state)
{
    const DensityData& data = densityData();
    // Densities are computed once outside the loop, so only the label computation over the 20
    // populations is timed.
    const std::vector<cv::Mat> pdfs = data.group.pdfs(data.events);
    for (auto _ : state)
        benchmark::DoNotOptimize(cyt::CyPdfGroupManager(pdfs, data.group).calcLabels());
}
BENCHMARK(GroupLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));
    benchmark::Initialize(&argc, argv);
    // A true result means command-line arguments remain that the library did not consume, and the
    // program exits with status 1 before running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
