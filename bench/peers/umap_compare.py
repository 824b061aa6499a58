#!/usr/bin/python3
"""Embeds the same 20,000 x 10 events with GatrixCore (bench_umap) and with umap-learn, and
prints the wall times and the trustworthiness at k = 15 (and the k-nearest-neighbour accuracy
of the true population in 2-D) side by side. Both embeddings are scored by the same exact
computation (bench_umap score).

Two data sets of 20,000 x 10 events, generated here with a fixed seed:
  clusters  10 Gaussian populations of unequal size and shape, well apart (a neighbour graph in
            several pieces: both tools then start from a fallback layout)
  branches  three branches from a common root with noise (one connected graph: spectral start)

umap-learn is timed twice in one process: the first fit includes numba's compilation (what a
user waits for), the second runs on compiled code.

usage: /usr/bin/python3 bench/peers/umap_compare.py [--build BUILD_DIR] [--keep DIR]
needs: the bench_umap target built; Debian packages python3-numpy and umap-learn
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

ROWS, DIMS, SEED = 20000, 10, 1

UMAP_LEARN = r"""
import sys, time
import numpy as np
import umap
X = np.loadtxt(sys.argv[1], delimiter=",", dtype=np.float32)
times = []
for run in range(2):
    start = time.perf_counter()
    embedding = umap.UMAP(n_neighbors=15, min_dist=0.1, n_components=2).fit_transform(X)
    times.append(time.perf_counter() - start)
np.savetxt(sys.argv[2], embedding, delimiter=",", fmt="%.6f", header="x,y", comments="")
print(umap.__version__ if hasattr(umap, "__version__") else "?", *("%.3f" % t for t in times))
"""


def clusters(rng):
    k = 10
    sizes = rng.multinomial(ROWS, rng.dirichlet(np.full(k, 3.0)))
    centres = rng.uniform(0.5, 4.0, size=(k, DIMS))
    events, labels = [], []
    for c in range(k):
        shape = rng.normal(size=(DIMS, DIMS)) * rng.uniform(0.05, 0.2)
        events.append(centres[c] + rng.normal(size=(sizes[c], DIMS)) @ shape)
        labels += [c] * sizes[c]
    return np.vstack(events), np.array(labels)


def branches(rng):
    t = rng.uniform(0.0, 1.0, ROWS)
    branch = rng.integers(0, 3, ROWS)
    directions = rng.normal(size=(3, DIMS))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    events = (4.0 * t[:, None]) * directions[branch] + rng.normal(scale=0.25, size=(ROWS, DIMS))
    # Populations: each branch split into its inner and outer half.
    return events, branch + 3 * (t > 0.5)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    return result.stdout.strip()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--keep", help="folder for the events and embeddings (default: a temporary one)")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "bench_umap")
    if not os.access(bench, os.X_OK):
        sys.exit("build the bench_umap target first (%s is missing)" % bench)
    if subprocess.run([sys.executable, "-c", "import umap"], capture_output=True).returncode != 0:
        sys.exit("umap-learn is missing: apt-get install -y umap-learn")
    if subprocess.run(["pgrep", "cc1plus"], capture_output=True).returncode == 0:
        print("warning: compilers are running; wall times will be off", file=sys.stderr)

    folder = args.keep or tempfile.mkdtemp(prefix="umap_compare_")
    os.makedirs(folder, exist_ok=True)
    rows = []
    for name, generate in (("clusters", clusters), ("branches", branches)):
        events, labels = generate(np.random.default_rng(SEED))
        order = np.random.default_rng(SEED + 1).permutation(len(events))
        events, labels = events[order], labels[order]
        events_path = os.path.join(folder, name + ".csv")
        labels_path = os.path.join(folder, name + "_labels.csv")
        np.savetxt(events_path, events, delimiter=",", fmt="%.6f")
        np.savetxt(labels_path, labels, fmt="%d")

        ours_path = os.path.join(folder, name + "_gatrix.csv")
        ours_time = float(run([bench, "embed", events_path, ours_path, "--seed", "1"]))
        theirs_path = os.path.join(folder, name + "_umap_learn.csv")
        version, cold, warm = run([sys.executable, "-c", UMAP_LEARN, events_path, theirs_path]).split()
        for tool, seconds, path in (("GatrixCore", "%.2f" % ours_time, ours_path),
                                    ("umap-learn " + version, "%.2f (warm %.2f)" % (float(cold), float(warm)),
                                     theirs_path)):
            score = run([bench, "score", events_path, path, "--k", "15", "--labels", labels_path]).split()
            rows.append((name, tool, seconds, score[1], score[3]))

    print("%d x %d events; trustworthiness and k-NN accuracy at k = 15" % (ROWS, DIMS))
    print("%-9s %-18s %-22s %-16s %s" % ("data", "tool", "wall seconds", "trustworthiness", "knn accuracy"))
    for row in rows:
        print("%-9s %-18s %-22s %-16s %s" % row)
    if not args.keep:
        for entry in os.listdir(folder):
            os.remove(os.path.join(folder, entry))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
