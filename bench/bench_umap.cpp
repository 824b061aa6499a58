// Embeds events from a CSV file with umap::CyUmap and measures embeddings by their
// trustworthiness, so that the same figures can be set beside another tool's.
//
//   bench_umap embed EVENTS.csv EMBEDDING.csv [--seed S] [--threads N] [--verbose]
//   bench_umap score EVENTS.csv EMBEDDING.csv [--k K] [--labels LABELS.csv]
//
// CSV files hold one row per event, comma-separated numbers, with an optional header line.
// embed prints the seconds the embedding took (on N threads, default all cores; the
// embedding is the same for any N); score prints the trustworthiness at k (and
// the k-nearest-neighbour accuracy of the labels in the embedding).

#include "umap/CyUmap.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

cv::Mat readCsv(const std::string& path)
{
    std::ifstream in(path);
    std::vector<float> values;
    int columns = -1;
    int rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (rows == 0 && columns < 0 && line.find_first_of("0123456789") != 0 && line[0] != '-') {
            columns = -2; // a header line
            continue;
        }
        std::stringstream stream(line);
        std::string cell;
        int count = 0;
        while (std::getline(stream, cell, ',')) {
            values.push_back(std::strtof(cell.c_str(), nullptr));
            ++count;
        }
        if (columns < 0)
            columns = count;
        if (count != columns) {
            std::fprintf(stderr, "%s: row %d has %d values, not %d\n", path.c_str(), rows + 1, count,
                         columns);
            return cv::Mat();
        }
        ++rows;
    }
    if (rows == 0 || columns <= 0)
        return cv::Mat();
    return cv::Mat(rows, columns, CV_32F, values.data()).clone();
}

bool writeCsv(const std::string& path, const cv::Mat& embedding)
{
    std::ofstream out(path);
    out << "x,y\n";
    for (int row = 0; row < embedding.rows; ++row)
        out << embedding.at<float>(row, 0) << ',' << embedding.at<float>(row, 1) << '\n';
    return static_cast<bool>(out);
}

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 4; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const std::string& name)
{
    for (int i = 4; i < argc; ++i)
        if (argv[i] == name)
            return true;
    return false;
}

double squaredDistance(const float* a, const float* b, int dims)
{
    double sum = 0.0;
    for (int d = 0; d < dims; ++d) {
        const double difference = static_cast<double>(a[d]) - b[d];
        sum += difference * difference;
    }
    return sum;
}

// Trustworthiness (Venna and Kaski 2001) of all points: for each point, the embedding's k
// nearest that are not among the original k nearest cost their original rank minus k.
// Exact, O(n^2) distances, split over the cores.
double trustworthiness(const cv::Mat& original, const cv::Mat& embedded, int k)
{
    const int n = original.rows;
    const unsigned int workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> penalties(workers, 0.0);
    std::vector<std::thread> threads;
    for (unsigned int w = 0; w < workers; ++w)
        threads.emplace_back([&, w]() {
            std::vector<double> high(static_cast<size_t>(n));
            std::vector<double> kth(static_cast<size_t>(n));
            std::vector<std::pair<double, int>> low(static_cast<size_t>(n));
            for (int i = static_cast<int>(w); i < n; i += static_cast<int>(workers)) {
                for (int j = 0; j < n; ++j) {
                    high[static_cast<size_t>(j)] =
                        squaredDistance(original.ptr<float>(i), original.ptr<float>(j), original.cols);
                    low[static_cast<size_t>(j)] = {
                        squaredDistance(embedded.ptr<float>(i), embedded.ptr<float>(j), embedded.cols), j};
                }
                low[static_cast<size_t>(i)].first = -1.0; // the point itself comes first
                std::partial_sort(low.begin(), low.begin() + k + 1, low.end());
                // The k-th smallest original distance to another point: nearer ones cost nothing.
                kth = high;
                kth[static_cast<size_t>(i)] = -1.0;
                std::nth_element(kth.begin(), kth.begin() + k, kth.end());
                const double bound = kth[static_cast<size_t>(k)];
                for (int s = 1; s <= k; ++s) {
                    const int j = low[static_cast<size_t>(s)].second;
                    const double d = high[static_cast<size_t>(j)];
                    if (d < bound)
                        continue;
                    // Rank of j among the other points by original distance (ties count for j).
                    int rank = 0;
                    for (int m = 0; m < n; ++m)
                        if (m != i && (high[static_cast<size_t>(m)] < d ||
                                       (high[static_cast<size_t>(m)] == d && m < j)))
                            ++rank;
                    ++rank;
                    if (rank > k)
                        penalties[w] += rank - k;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    double penalty = 0.0;
    for (const double value : penalties)
        penalty += value;
    return 1.0 - 2.0 / (static_cast<double>(n) * k * (2.0 * n - 3.0 * k - 1.0)) * penalty;
}

double knnAccuracy(const cv::Mat& embedded, const cv::Mat& labels, int k)
{
    int correct = 0;
    std::vector<std::pair<double, int>> distances(static_cast<size_t>(embedded.rows));
    for (int i = 0; i < embedded.rows; ++i) {
        for (int j = 0; j < embedded.rows; ++j)
            distances[static_cast<size_t>(j)] = {
                j == i ? -1.0 : squaredDistance(embedded.ptr<float>(i), embedded.ptr<float>(j), 2), j};
        std::partial_sort(distances.begin(), distances.begin() + k + 1, distances.end());
        std::map<int, int> votes;
        for (int s = 1; s <= k; ++s)
            ++votes[static_cast<int>(labels.at<float>(distances[static_cast<size_t>(s)].second, 0))];
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        correct += best->first == static_cast<int>(labels.at<float>(i, 0)) ? 1 : 0;
    }
    return static_cast<double>(correct) / embedded.rows;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_umap embed EVENTS.csv EMBEDDING.csv [--seed S] [--threads N] [--verbose]\n"
                     "       bench_umap score EVENTS.csv EMBEDDING.csv [--k K] [--labels LABELS.csv]\n");
        return 1;
    }
    const std::string mode = argv[1];
    const cv::Mat events = readCsv(argv[2]);
    if (events.empty()) {
        std::fprintf(stderr, "could not read events from %s\n", argv[2]);
        return 2;
    }
    if (mode == "embed") {
        const bool verbose = flag(argc, argv, "--verbose");
        if (!verbose)
            QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
        const int threads = std::stoi(option(argc, argv, "--threads", "0"));
        if (threads > 0)
            cv::setNumThreads(threads);
        umap::CyUmap embedder;
        embedder.setVerbose(verbose);
        embedder.setRandomSeed(static_cast<unsigned int>(std::stoul(option(argc, argv, "--seed", "1"))));
        const auto start = std::chrono::steady_clock::now();
        const cv::Mat embedding = embedder.fit_transform(events);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (embedding.empty() || !writeCsv(argv[3], embedding)) {
            std::fprintf(stderr, "could not embed or write %s\n", argv[3]);
            return 2;
        }
        std::printf("%.3f\n", seconds);
        return 0;
    }
    if (mode == "score") {
        const cv::Mat embedding = readCsv(argv[3]);
        if (embedding.rows != events.rows || embedding.cols != 2) {
            std::fprintf(stderr, "%s is not a 2-D embedding of the %d events\n", argv[3], events.rows);
            return 2;
        }
        const int k = std::stoi(option(argc, argv, "--k", "15"));
        std::printf("trustworthiness %.4f", trustworthiness(events, embedding, k));
        const std::string labelPath = option(argc, argv, "--labels", "");
        if (!labelPath.empty()) {
            const cv::Mat labels = readCsv(labelPath);
            if (labels.rows == events.rows)
                std::printf(" knn_accuracy %.4f", knnAccuracy(embedding, labels, k));
        }
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
}
