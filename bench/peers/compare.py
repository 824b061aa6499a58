#!/usr/bin/python3
"""Runs the same work with GatrixCore and with its peers and prints one table (Markdown):
our time, the peer's time, their ratio and the quality of both results.

  mixture  6 full-covariance Gaussian components fitted to 10,000 x 10 events by 100 EM
           iterations from the same start (bench_models writes the events and the initial
           means; the covariance of all events for every component, equal weights, no
           covariance ridge): scikit-learn GaussianMixture and R's mclust (em, model VVV).
           Quality: the mean log-likelihood per event. A peer that stops before 100
           iterations has its time scaled to 100 (per-iteration comparison).
  umap     the "branches" events of umap_compare.py (default 20,000 x 10, one connected
           graph: spectral start), 15 neighbours, min_dist 0.1, the tools' own epoch counts
           (200 above 10,000 events for all three): umap-learn and R's uwot. Quality: the
           trustworthiness at k = 15, every embedding scored by the same exact computation
           (bench_umap score).

Times are medians of --repeat runs (default 3) of the fit alone (reading the data excluded).
Every tool may use every core: ours and uwot's neighbour search and layout, umap-learn's numba
threads (without a random_state, as it is then run). umap-learn's first fit in a process
compiles its code; the table gives the later fits and the note the first one.

usage: /usr/bin/python3 bench/peers/compare.py [--build BUILD_DIR] [--repeat N] [--umap-rows N]
needs: the bench_models and bench_umap targets built; Debian packages python3-numpy,
       python3-sklearn, umap-learn, r-cran-uwot, r-cran-mclust
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import umap_compare  # noqa: E402  (the events of the UMAP comparison)

EM_ITERATIONS = 100
SEED = 1

MCLUST = r"""
suppressMessages(library(mclust))
args <- commandArgs(trailingOnly = TRUE)
X <- as.matrix(read.csv(args[1], header = FALSE))
means0 <- t(as.matrix(read.csv(args[2], header = FALSE)))
iterations <- as.integer(args[3]); repeats <- as.integer(args[4])
n <- nrow(X); d <- ncol(X); G <- ncol(means0)
cov0 <- cov(X) * (n - 1) / n
parameters <- list(pro = rep(1 / G, G), mean = means0,
                   variance = list(modelName = "VVV", d = d, G = G,
                                   sigma = array(rep(cov0, G), dim = c(d, d, G)),
                                   cholsigma = array(rep(chol(cov0), G), dim = c(d, d, G))))
control <- emControl(tol = c(0, sqrt(.Machine$double.eps)), itmax = c(iterations, .Machine$integer.max))
times <- numeric(repeats)
for (r in seq_len(repeats)) {
  start <- proc.time()[["elapsed"]]
  fit <- em(data = X, modelName = "VVV", parameters = parameters, control = control)
  times[r] <- proc.time()[["elapsed"]] - start
}
cat(as.character(packageVersion("mclust")), median(times), fit$loglik / n, abs(attributes(fit)$info[[1]]), "\n")
"""

UWOT = r"""
suppressMessages(library(uwot))
args <- commandArgs(trailingOnly = TRUE)
X <- as.matrix(read.csv(args[1], header = FALSE))
repeats <- as.integer(args[3]); threads <- as.integer(args[4])
times <- numeric(repeats)
for (r in seq_len(repeats)) {
  start <- proc.time()[["elapsed"]]
  embedding <- umap(X, n_neighbors = 15, min_dist = 0.1, n_threads = threads,
                    n_sgd_threads = threads, verbose = FALSE)
  times[r] <- proc.time()[["elapsed"]] - start
}
write.table(embedding, args[2], sep = ",", row.names = FALSE, col.names = c("x", "y"))
cat(as.character(packageVersion("uwot")), median(times), "\n")
"""

UMAP_LEARN = r"""
import statistics, sys, time
import numpy as np
import umap
X = np.loadtxt(sys.argv[1], delimiter=",", dtype=np.float32)
repeats = int(sys.argv[3])
times = []
for run in range(repeats + 1):
    start = time.perf_counter()
    embedding = umap.UMAP(n_neighbors=15, min_dist=0.1, n_components=2).fit_transform(X)
    times.append(time.perf_counter() - start)
np.savetxt(sys.argv[2], embedding, delimiter=",", fmt="%.6f", header="x,y", comments="")
print(getattr(umap, "__version__", "?"), times[0], statistics.median(times[1:]))
"""


def run(command, env=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(command), result.stdout, result.stderr))
    return result.stdout.strip()


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d cores (nproc), %s, %s" % (os.cpu_count() or 0, model, platform.platform())


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def ours_mixture(build, folder, repeat):
    """Median milliseconds and mean log-likelihood of bench_models' fixed-iteration fit."""
    env = dict(os.environ, GATRIX_BENCH_DATA=folder)
    output = run([os.path.join(build, "bench", "bench_models"),
                  "--benchmark_filter=^FitFixedIterations/%d/" % EM_ITERATIONS,
                  "--benchmark_repetitions=%d" % repeat, "--benchmark_format=json"], env)
    runs = [entry for entry in json.loads(output)["benchmarks"] if entry.get("run_type") == "iteration"]
    if not runs:
        sys.exit("bench_models ran no fit")
    return statistics.median(entry["real_time"] for entry in runs) / 1000.0, runs[-1]["mean_log_likelihood"]


def sklearn_mixture(events, means0, repeat):
    import sklearn
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.mixture import GaussianMixture
    warnings.simplefilter("ignore", ConvergenceWarning)
    count = means0.shape[0]
    precision = np.linalg.inv(np.cov(events, rowvar=False, bias=True))
    times = []
    for _ in range(repeat):
        model = GaussianMixture(n_components=count, covariance_type="full", max_iter=EM_ITERATIONS, tol=0.0,
                                reg_covar=0.0, init_params="random_from_data", means_init=means0,
                                weights_init=np.full(count, 1.0 / count),
                                precisions_init=np.repeat(precision[None, :, :], count, axis=0))
        start = time.perf_counter()
        model.fit(events)
        times.append(time.perf_counter() - start)
    return sklearn.__version__, statistics.median(times), model.score(events), model.n_iter_


def ours_umap(bench, events_path, out_path, repeat):
    times = [float(run([bench, "embed", events_path, out_path, "--seed", str(SEED)])) for _ in range(repeat)]
    return statistics.median(times)


def trust(bench, events_path, embedding_path):
    return float(run([bench, "score", events_path, embedding_path, "--k", "15"]).split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--umap-rows", type=int, default=20000)
    args = parser.parse_args()
    models = os.path.join(args.build, "bench", "bench_models")
    bench = os.path.join(args.build, "bench", "bench_umap")
    for path in (models, bench):
        if not os.access(path, os.X_OK):
            sys.exit("build the bench_models and bench_umap targets first (%s is missing)" % path)
    for probe, package in (([sys.executable, "-c", "import sklearn"], "python3-sklearn"),
                           ([sys.executable, "-c", "import umap"], "umap-learn"),
                           (["Rscript", "-e", "library(mclust)"], "r-cran-mclust"),
                           (["Rscript", "-e", "library(uwot)"], "r-cran-uwot")):
        if subprocess.run(probe, capture_output=True).returncode != 0:
            sys.exit("%s is missing: apt-get install -y %s" % (package, package))
    threads = os.cpu_count() or 1
    loads = [load()]
    compilers = subprocess.run(["pgrep", "-c", "cc1plus"], capture_output=True, text=True).stdout.strip() or "0"

    rows = []
    with tempfile.TemporaryDirectory(prefix="gatrix_peers_") as folder:
        ours_seconds, ours_ll = ours_mixture(args.build, folder, args.repeat)
        events = np.loadtxt(os.path.join(folder, "gmm_events.csv"), delimiter=",")
        means0 = np.loadtxt(os.path.join(folder, "gmm_means0.csv"), delimiter=",")
        work = "mixture %d x %d, %d components, %d EM iterations" % (
            events.shape[0], events.shape[1], means0.shape[0], EM_ITERATIONS)
        version, seconds, ll, iterations = sklearn_mixture(events, means0, args.repeat)
        rows.append((work, "scikit-learn %s (%d iterations)" % (version, iterations), ours_seconds,
                     seconds * EM_ITERATIONS / iterations, "log-likelihood %.4f" % ours_ll, "%.4f" % ll))
        script = os.path.join(folder, "mclust.R")
        with open(script, "w") as out:
            out.write(MCLUST)
        version, seconds, ll, iterations = run(["Rscript", script, os.path.join(folder, "gmm_events.csv"),
                                                os.path.join(folder, "gmm_means0.csv"), str(EM_ITERATIONS),
                                                str(args.repeat)]).split()
        rows.append((work, "mclust %s (%s iterations)" % (version, iterations), ours_seconds,
                     float(seconds) * EM_ITERATIONS / int(iterations), "log-likelihood %.4f" % ours_ll,
                     "%.4f" % float(ll)))
        loads.append(load())

        umap_compare.ROWS = args.umap_rows
        events, _ = umap_compare.branches(np.random.default_rng(SEED))
        events = events[np.random.default_rng(SEED + 1).permutation(len(events))]
        events_path = os.path.join(folder, "branches.csv")
        np.savetxt(events_path, events, delimiter=",", fmt="%.6f")
        work = "UMAP %d x %d (branches), 15 neighbours" % events.shape
        ours_path = os.path.join(folder, "gatrix.csv")
        ours_seconds = ours_umap(bench, events_path, ours_path, args.repeat)
        ours_trust = trust(bench, events_path, ours_path)
        learn_path = os.path.join(folder, "umap_learn.csv")
        version, cold, warm = run([sys.executable, "-c", UMAP_LEARN, events_path, learn_path,
                                   str(args.repeat)]).split()
        rows.append((work, "umap-learn %s" % version, ours_seconds, float(warm),
                     "trustworthiness %.4f" % ours_trust, "%.4f" % trust(bench, events_path, learn_path)))
        script = os.path.join(folder, "uwot.R")
        with open(script, "w") as out:
            out.write(UWOT)
        uwot_path = os.path.join(folder, "uwot.csv")
        version, seconds = run(["Rscript", script, events_path, uwot_path, str(args.repeat), str(threads)]).split()
        rows.append((work, "uwot %s" % version, ours_seconds, float(seconds),
                     "trustworthiness %.4f" % ours_trust, "%.4f" % trust(bench, events_path, uwot_path)))
        loads.append(load())

    print("Machine: %s" % machine())
    print("Load average (1, 5, 15 min) at the start, after the mixtures, at the end: %s; "
          "compilers running at the start: %s" % ("; ".join(loads), compilers))
    print("Medians of %d runs; ratio = peer time / our time (above 1: we are faster). A peer that stops "
          "early (mclust ends when the log-likelihood no longer changes, even with tol 0) has its time "
          "scaled to %d iterations; the iterations it ran are named.\n" % (args.repeat, EM_ITERATIONS))
    print("| work | peer | ours (s) | peer (s) | ratio | quality: ours | peer |")
    print("|---|---|---|---|---|---|---|")
    for work, peer, ours, theirs, quality, peer_quality in rows:
        print("| %s | %s | %.3f | %.3f | %.1f | %s | %s |" % (work, peer, ours, theirs, theirs / ours, quality,
                                                           peer_quality))
    print("\numap-learn's first fit in its process (numba compiling): %.1f s" % float(cold))


if __name__ == "__main__":
    main()
