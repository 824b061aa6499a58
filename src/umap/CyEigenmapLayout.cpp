/*
 * Computes a two-dimensional spectral layout of a weighted graph. It checks that the graph is
 * connected, builds the Laplacian L = D − W and the degree matrix D, and solves L v = λ D v with
 * Spectra's Cholesky-mode solver. A shifted operator lifts the trivial eigenpair out of the way.
 * The two eigenvectors of smallest eigenvalue then become each vertex's x and y. Every failure is
 * reported through Result and not by throwing.
 */
#include "umap/CyEigenmapLayout.h"

#include <Spectra/MatOp/SparseCholesky.h>
#include <Spectra/SymGEigsSolver.h>

#include <algorithm>
#include <exception>
#include <numeric>

#include <opencv2/core/utility.hpp>

namespace umap {

namespace {

// The trivial eigenvector and the two that give the coordinates.
constexpr int kEigenvalues = 3;

// Gives the Result status text; a value outside the four listed cases yields "unknown".
std::string statusName(Spectra::CompInfo info)
{
    switch (info) {
    case Spectra::CompInfo::Successful:
        return "Successful";
    case Spectra::CompInfo::NotComputed:
        return "NotComputed";
    case Spectra::CompInfo::NotConverging:
        return "NotConverging";
    case Spectra::CompInfo::NumericalIssue:
        return "NumericalIssue";
    }
    return "unknown";
}

// The graph Laplacian D - W with its trivial eigenpair (the constant vector, eigenvalue 0)
// moved to eigenvalue kTrivialShift, above the rest of the normalised spectrum [0, 2]:
// the solver then need not resolve an exact zero (Spectra's restarted Lanczos misses it),
// and its relative tolerance applies to the small eigenvalues that are wanted.
class DeflatedLaplacian
{
public:
    using Scalar = double;

    DeflatedLaplacian(const Eigen::SparseMatrix<double>& laplacian, const Eigen::VectorXd& degrees)
        : mLaplacian(laplacian), mDegrees(degrees), mVolume(degrees.sum())
    {
    }

    Eigen::Index rows() const { return mLaplacian.rows(); }
    Eigen::Index cols() const { return mLaplacian.cols(); }

    void perform_op(const double* in, double* out) const
    {
        const Eigen::Index n = mLaplacian.rows();
        const Eigen::Map<const Eigen::VectorXd> x(in, n);
        // Example: for the constant vector, d·x equals the volume, so the product is 3·D·1 and its
        // eigenvalue becomes 3. Vectors D-orthogonal to it have d·x = 0 and are unchanged.
        const double shift = kTrivialShift * mDegrees.dot(x) / mVolume;
        // The Laplacian is symmetric: column i is row i, so every entry of the product is
        // one column's sum, the same for any split of the rows over the threads.
        const int* starts = mLaplacian.outerIndexPtr();
        const int* rows = mLaplacian.innerIndexPtr();
        const double* values = mLaplacian.valuePtr();
        const double* degrees = mDegrees.data();
        // Each row is written by one task only, and shift is computed before the loop, so the
        // tasks share nothing writable.
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(n)),
            [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) {
                    double sum = 0.0;
                    for (int at = starts[i]; at < starts[i + 1]; ++at)
                        sum += values[at] * in[rows[at]];
                    out[i] = sum + shift * degrees[i];
                }
            },
            static_cast<double>(n) / kRowsPerStripe);
    }

private:
    static constexpr double kTrivialShift = 3.0;
    static constexpr double kRowsPerStripe = 8192.0;
    // Holds references: the matrix and degree vector must outlive the operator, as the locals in
    // compute do.
    const Eigen::SparseMatrix<double>& mLaplacian;
    const Eigen::VectorXd& mDegrees;
    double mVolume;
};

} // namespace

int CyEigenmapLayout::components(const Eigen::SparseMatrix<double>& graph)
{
    const auto n = static_cast<int>(graph.rows());
    // Empty or non-square input counts as having no components.
    if (n == 0 || graph.cols() != graph.rows())
        return 0;
    std::vector<int> component(static_cast<size_t>(n), -1);
    std::vector<int> stack;
    int count = 0;
    for (int start = 0; start < n; ++start) {
        if (component[static_cast<size_t>(start)] >= 0)
            continue;
        component[static_cast<size_t>(start)] = count;
        // Iterative depth-first search with an explicit stack; a vertex is labelled when pushed,
        // so each is pushed at most once.
        stack.push_back(start);
        while (!stack.empty()) {
            const int vertex = stack.back();
            stack.pop_back();
            // Walks column vertex and treats its rows as neighbours, which finds undirected
            // components only for a symmetric matrix; stored zeros are not edges.
            for (Eigen::SparseMatrix<double>::InnerIterator it(graph, vertex); it; ++it) {
                const auto other = static_cast<size_t>(it.row());
                if (it.value() != 0.0 && component[other] < 0) {
                    component[other] = count;
                    stack.push_back(static_cast<int>(other));
                }
            }
        }
        ++count;
    }
    return count;
}

CyEigenmapLayout::Result CyEigenmapLayout::compute(const Eigen::SparseMatrix<double>& graph,
                                                   std::vector<float>& coordinates,
                                                   const EigenmapOptions& options)
{
    Result result;
    try {
        const Eigen::Index n = graph.rows();
        result.components = components(graph);
        // Returns with ok false, status "NotComputed" and coordinates untouched. Four vertices is
        // the smallest size the solver accepts, with three eigenvalues and a basis of four.
        if (result.components != 1 || n <= kEigenvalues)
            return result;

        const Eigen::VectorXd degrees = graph * Eigen::VectorXd::Ones(n);
        // A non-positive degree would leave D without the positive definite Cholesky factor the
        // solver needs.
        if (degrees.minCoeff() <= 0.0) {
            result.status = "NumericalIssue";
            return result;
        }
        std::vector<Eigen::Triplet<double>> triplets;
        triplets.reserve(static_cast<size_t>(graph.nonZeros() + n));
        for (Eigen::Index column = 0; column < graph.outerSize(); ++column)
            for (Eigen::SparseMatrix<double>::InnerIterator it(graph, column); it; ++it)
                triplets.emplace_back(it.row(), it.col(), -it.value());
        for (Eigen::Index i = 0; i < n; ++i)
            triplets.emplace_back(i, i, degrees[i]);
        Eigen::SparseMatrix<double> laplacian(n, n);
        // setFromTriplets sums repeated entries, so a self-loop of weight w on vertex i leaves
        // degree minus w on the diagonal.
        laplacian.setFromTriplets(triplets.begin(), triplets.end());
        laplacian.makeCompressed();
        Eigen::SparseMatrix<double> diagonal(n, n);
        triplets.clear();
        for (Eigen::Index i = 0; i < n; ++i)
            triplets.emplace_back(i, i, degrees[i]);
        diagonal.setFromTriplets(triplets.begin(), triplets.end());

        DeflatedLaplacian operation(laplacian, degrees);
        Spectra::SparseCholesky<double> cholesky(diagonal);
        if (cholesky.info() != Spectra::CompInfo::Successful) {
            result.status = statusName(cholesky.info());
            return result;
        }
        // The basis is kept between 4 and n: with n = 5 and the default of 6 it becomes 5.
        const Eigen::Index lanczos =
            std::min<Eigen::Index>(std::max(options.lanczosVectors, kEigenvalues + 1), n);
        Spectra::SymGEigsSolver<DeflatedLaplacian, Spectra::SparseCholesky<double>,
                                Spectra::GEigsMode::Cholesky>
            solver(operation, cholesky, kEigenvalues, lanczos);
        // Park-Miller minimal standard generator: the same start vector on every run.
        Eigen::VectorXd start(n);
        long long state = 1;
        for (Eigen::Index i = 0; i < n; ++i) {
            // The prime modulus keeps state above zero, so every entry lies strictly between -0.5
            // and 0.5; the same graph yields the same layout.
            state = (state * 16807) % 2147483647;
            start[i] = static_cast<double>(state) / 2147483647.0 - 0.5;
        }
        solver.init(start.data());
        // With the trivial pair moved to 3, the three smallest magnitudes are nontrivial
        // eigenvalues from [0, 2].
        solver.compute(Spectra::SortRule::SmallestMagn, options.maxRestarts, options.tolerance);
        result.status = statusName(solver.info());
        if (solver.info() != Spectra::CompInfo::Successful)
            return result;

        const Eigen::VectorXd values = solver.eigenvalues();
        const Eigen::MatrixXd vectors = solver.eigenvectors();
        if (values.size() < kEigenvalues || vectors.cols() < kEigenvalues || vectors.rows() != n ||
            !vectors.allFinite()) {
            result.status = "NumericalIssue";
            return result;
        }
        std::vector<int> order(static_cast<size_t>(values.size()));
        std::iota(order.begin(), order.end(), 0);
        // Sorted by value, so order[0] and order[1] are the two smallest eigenvalues whatever
        // order the solver returns.
        std::sort(order.begin(), order.end(), [&values](int a, int b) { return values[a] < values[b]; });
        // Coordinates are resized only here, after every check has passed; each vertex gets x then
        // y.
        coordinates.resize(static_cast<size_t>(n) * 2);
        for (Eigen::Index i = 0; i < n; ++i) {
            coordinates[static_cast<size_t>(2 * i)] = static_cast<float>(vectors(i, order[0]));
            coordinates[static_cast<size_t>(2 * i + 1)] = static_cast<float>(vectors(i, order[1]));
        }
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.status = error.what();
    } catch (...) {
        result.ok = false;
        result.status = "unknown exception";
    }
    return result;
}

} // namespace umap
