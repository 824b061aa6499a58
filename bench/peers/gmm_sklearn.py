#!/usr/bin/python3
"""Fits the same 6-component full-covariance mixture as bench_models with scikit-learn.

bench_models writes the events (10,000 x 10) and the initial means to a folder
($GATRIX_BENCH_DATA, default <temp>/gatrix-bench); run it first. Both start from the same
means, the covariance of all events for every component and equal weights, without a
covariance ridge, so that the two fits are the same computation.

    /usr/bin/python3 bench/peers/gmm_sklearn.py [folder] [--repeat N]
"""
import argparse
import os
import statistics
import tempfile
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture


def fit(events, means0, max_iter, tol):
    count = means0.shape[0]
    covariance = np.cov(events, rowvar=False, bias=True)
    precision = np.linalg.inv(covariance)
    model = GaussianMixture(n_components=count, covariance_type="full", max_iter=max_iter, tol=tol,
                            reg_covar=0.0, init_params="random_from_data", means_init=means0,
                            weights_init=np.full(count, 1.0 / count),
                            precisions_init=np.repeat(precision[None, :, :], count, axis=0))
    start = time.perf_counter()
    model.fit(events)
    elapsed = time.perf_counter() - start
    return elapsed, model


def main():
    parser = argparse.ArgumentParser()
    default = os.environ.get("GATRIX_BENCH_DATA", os.path.join(tempfile.gettempdir(), "gatrix-bench"))
    parser.add_argument("folder", nargs="?", default=default)
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()

    events = np.loadtxt(os.path.join(args.folder, "gmm_events.csv"), delimiter=",")
    means0 = np.loadtxt(os.path.join(args.folder, "gmm_means0.csv"), delimiter=",")
    print(f"sklearn {__import__('sklearn').__version__}, numpy {np.__version__}, "
          f"{events.shape[0]} x {events.shape[1]} events, {means0.shape[0]} components")

    # Fixed iteration count (tol 0: never converged), then a convergence run. scikit-learn stops
    # when the mean log-likelihood changes by less than tol; the library when the summed
    # log-likelihood changes by less than epsilon times its size, i.e. tol = epsilon * |mean|.
    warnings.simplefilter("ignore", ConvergenceWarning)
    _, probe = fit(events, means0, 250, 0.0)
    relative = 0.00001 * abs(probe.score(events))
    runs = [("fixed 100 iterations", 100, 0.0),
            ("to convergence, 250 iterations, tol 1e-5 * |mean log-likelihood|", 250, relative),
            ("to convergence, 250 iterations, tol 1e-5 (absolute)", 250, 0.00001)]
    for label, max_iter, tol in runs:
        times = []
        for _ in range(args.repeat):
            elapsed, model = fit(events, means0, max_iter, tol)
            times.append(elapsed)
        print(f"{label}: median {statistics.median(times) * 1000:.1f} ms, min {min(times) * 1000:.1f} ms, "
              f"iterations {model.n_iter_}, mean log-likelihood {model.score(events):.6f}")


if __name__ == "__main__":
    main()
