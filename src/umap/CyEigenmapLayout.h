#pragma once

#include <Eigen/SparseCore>

#include <string>
#include <vector>

namespace umap {

struct EigenmapOptions
{
    // Lanczos basis size of the eigen solver (at least 4: three eigenvalues are sought).
    int lanczosVectors = 6;
    // Restarts of the solver before it gives up.
    int maxRestarts = 1000;
    // Relative tolerance of the eigenvalues: a starting layout needs no more.
    double tolerance = 0.01;
};

// Starting layout of a UMAP graph: the eigenvectors of the second and third
// smallest eigenvalues of the normalised graph Laplacian (Laplacian eigenmaps).
class CyEigenmapLayout
{
public:
    struct Result
    {
        bool ok = false;
        // The eigen solver's status (Successful, NotComputed, NotConverging, NumericalIssue)
        // or the text of an exception.
        std::string status = "NotComputed";
        int components = 0;
    };

    // Fills coordinates (rows x 2, row-major) from the symmetric weight matrix graph.
    // Fails without touching coordinates when the graph falls into several components
    // (the eigenproblem is then degenerate), has fewer than 4 vertices, or the solver
    // does not converge.
    static Result compute(const Eigen::SparseMatrix<double>& graph, std::vector<float>& coordinates,
                          const EigenmapOptions& options = EigenmapOptions());

    // Number of connected components of a symmetric graph.
    static int components(const Eigen::SparseMatrix<double>& graph);
};

} // namespace umap
