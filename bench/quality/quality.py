#!/usr/bin/env python3
"""Quality of the automatic blast gating on a simulated marrow cohort.

Simulates N + M patients (gatrix simulate --kind marrow), trains models on the first N from the
operator's gates, gates the other M automatically and scores the blasts found, per patient and
per blast-share band, against the operator's blast gate and against the truth.

    bench/quality/quality.py [--train N] [--test M] [--events E] [--study]

Everything is written under --work (default build/quality); cohorts, models and results are
reused when they exist, so a study can be run again cheaply. Only the standard library is used.
"""

import argparse
import concurrent.futures as futures
import csv
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIMENSIONS = ["FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58", "CD20", "CD19", "CD10", "CD34", "CD38"]
BANDS = [">=1%", "0.1-1%", "<0.1%", "none"]

# What is modelled: gate and Gaussians per population.
MODELS = {
    "demo": [("lymphocytes", 3), ("monocytes", 2), ("granulocytes", 3), ("mature B", 2),
             ("B precursors", 2), ("blast", 3)],
    "g1": [("lymphocytes", 1), ("monocytes", 1), ("granulocytes", 1), ("mature B", 1),
           ("B precursors", 1), ("blast", 1)],
    "g5": [("lymphocytes", 4), ("monocytes", 3), ("granulocytes", 5), ("mature B", 3),
           ("B precursors", 5), ("blast", 5)],
    "blast6": [("lymphocytes", 3), ("monocytes", 2), ("granulocytes", 3), ("mature B", 2),
               ("B precursors", 4), ("blast", 6)],
    "prec5": [("lymphocytes", 3), ("monocytes", 2), ("granulocytes", 3), ("mature B", 2),
              ("B precursors", 5), ("blast", 3)],
    "noprec": [("lymphocytes", 3), ("monocytes", 2), ("granulocytes", 3), ("mature B", 2),
               ("blast", 3)],
}


def band(share):
    if share <= 0:
        return "none"
    if share >= 0.01:
        return ">=1%"
    if share >= 0.001:
        return "0.1-1%"
    return "<0.1%"


def run(args, env, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr.strip()))
    return result


def scores(tp, fp, fn):
    precision = tp / (tp + fp) if tp + fp > 0 else 1.0
    recall = tp / (tp + fn) if tp + fn > 0 else 1.0
    f = 2 * precision * recall / (precision + recall) if precision + recall > 0 else 0.0
    return precision, recall, f


def read_column(path, column, value):
    """Per event of a label or truth file: whether the column holds value."""
    with open(path, newline="") as handle:
        reader = csv.reader(handle)
        header = next(reader)
        index = header.index(column)
        return [row[index] == value for row in reader]


class Study:
    def __init__(self, options):
        self.options = options
        self.work = os.path.abspath(options.work)
        self.gatrix = os.path.abspath(options.gatrix)
        self.env = dict(os.environ)
        self.env["GATRIX_USER_DATA"] = os.path.join(self.work, "userdata")
        os.makedirs(self.env["GATRIX_USER_DATA"], exist_ok=True)

    def cohort(self):
        """The simulated cohort; patients P001.. are training, the rest test."""
        o = self.options
        total = o.patients
        folder = os.path.join(self.work, "cohort-s%d-p%d-e%d" % (o.seed, total, o.events))
        manifest = os.path.join(folder, "cohort.json")
        if not os.path.exists(manifest):
            shutil.rmtree(folder, ignore_errors=True)
            run([self.gatrix, "simulate", folder, "--kind", "marrow", "--patients", str(total),
                 "--events", str(o.events), "--seed", str(o.seed)], self.env)
        with open(manifest) as handle:
            patients = json.load(handle)["patients"]
        return folder, patients

    def split(self, folder, patients, train):
        """A folder of the first train patients' exports (hard links), for training."""
        target = os.path.join(folder, "train-%d" % train)
        if not os.path.isdir(target):
            for patient in patients[:train]:
                source = os.path.join(folder, "diva", patient["name"])
                os.makedirs(os.path.join(target, patient["name"]), exist_ok=True)
                for name in os.listdir(source):
                    os.link(os.path.join(source, name), os.path.join(target, patient["name"], name))
        return target

    def train(self, folder, patients, train, model):
        models = os.path.join(self.work, "models-%s-n%d-%s" % (os.path.basename(folder), train, model))
        if self.options.min_fscore > 0:
            models += "-f%g" % self.options.min_fscore
        if os.path.isdir(models) and os.listdir(models):
            return models
        data = self.split(folder, patients, train)
        config = {
            "batch": {"mode": "train", "dataPath": data, "resultPath": models + "-train.csv",
                      "day": "all", "tube": "all", "dimensions": DIMENSIONS, "seed": 1},
            "createModel": {"modelPath": models, "minFscore": self.options.min_fscore,
                            "gmmConfig": [{"gate": g, "numGaussians": n} for g, n in MODELS[model]]},
        }
        path = models + "-train.json"
        with open(path, "w") as handle:
            json.dump(config, handle, indent=1)
        run([self.gatrix, "run", path, "--threads", str(self.options.jobs)], self.env, check=False)
        os.makedirs(models, exist_ok=True)
        return models

    def operator(self, folder, patient):
        """The operator's blast gate per event (cached)."""
        xml = os.path.join(folder, patient["diva"])
        labels = os.path.join(self.work, "operator-%s-%s.csv" % (os.path.basename(folder), patient["name"]))
        if not os.path.exists(labels):
            run([self.gatrix, "gate", xml, "--labels", labels], self.env)
        return read_column(labels, "gate", "blast")

    def gate(self, folder, patient, models, setting):
        xml = os.path.join(folder, patient["diva"])
        truth = read_column(os.path.join(folder, patient["truth"]), "population", "blast")
        operator = self.operator(folder, patient)
        labels = os.path.join(self.work, "found-%d.csv" % threading.get_ident())
        args = [self.gatrix, "autogate", xml, "--train", models, "--top-n", str(setting["topN"]),
                "--clusters", str(setting["clusters"]), "--labels", labels, "--json", "--seed", "1"]
        for key, value in setting.get("extra", {}).items():
            args += ["--" + key, str(value)]
        result = run(args, self.env, check=False)
        row = {"name": patient["name"], "share": patient["blastShare"], "band": band(patient["blastShare"])}
        if result.returncode != 0:
            # A patient that cannot be gated has no blasts found: it scores, it is not left out.
            row["error"] = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "failed"
            found = [False] * len(truth)
            root = len(truth)
        else:
            found = read_column(labels, "population", "blast")
            inroot = read_column(labels, "label", "-1")
            root = sum(1 for outside in inroot if not outside)

        def compare(reference):
            tp = sum(1 for f, r in zip(found, reference) if f and r)
            fp = sum(1 for f, r in zip(found, reference) if f and not r)
            fn = sum(1 for f, r in zip(found, reference) if r and not f)
            return scores(tp, fp, fn)

        row["found"] = sum(found) / max(root, 1)
        row["operatorShare"] = sum(operator) / max(root, 1)
        row["op"] = compare(operator)
        row["truth"] = compare(truth)
        tp = sum(1 for o, t in zip(operator, truth) if o and t)
        row["opVsTruth"] = scores(tp, sum(operator) - tp, sum(truth) - tp)
        return row

    def evaluate(self, setting):
        folder, patients = self.cohort()
        train = setting["train"]
        models = self.train(folder, patients, train, setting["model"])
        tests = patients[self.options.max_train:self.options.max_train + self.options.test]
        with futures.ThreadPoolExecutor(max_workers=self.options.jobs) as pool:
            rows = list(pool.map(lambda p: self.gate(folder, p, models, setting), tests))
        kept = len([f for f in os.listdir(models) if f.endswith(".yml")]) if os.path.isdir(models) else 0
        return rows, kept


def median(values):
    return statistics.median(values) if values else float("nan")


def summary(rows):
    result = {}
    for b in BANDS:
        members = [r for r in rows if r["band"] == b]
        result[b] = {
            "n": len(members),
            "fOp": median([r["op"][2] for r in members]),
            "fTruth": median([r["truth"][2] for r in members]),
            "found": median([r["found"] for r in members]),
            "maxFound": max([r["found"] for r in members], default=float("nan")),
            "fOpVsTruth": median([r["opVsTruth"][2] for r in members]),
        }
    result["errors"] = len([r for r in rows if "error" in r])
    return result


def print_patients(rows):
    print("patient band    true%     op%   found%  | vs operator P    R     F  | vs truth P    R     F  | operator F vs truth")
    for r in rows:
        if "error" in r:
            print("%-7s %-7s %7.3f  error (scored as nothing found): %s" % (r["name"], r["band"], 100 * r["share"],
                                                                       r["error"]))
        print("%-7s %-7s %7.3f %7.3f %7.3f  |   %5.3f %5.3f %5.3f |   %5.3f %5.3f %5.3f |   %5.3f" % (
            r["name"], r["band"], 100 * r["share"], 100 * r["operatorShare"], 100 * r["found"], *r["op"],
            *r["truth"], r["opVsTruth"][2]))


def print_bands(s):
    print("band     n  median F vs operator  median F vs truth  median found%  max found%  (operator F vs truth)")
    for b in BANDS:
        x = s[b]
        print("%-7s %2d  %20.3f  %17.3f  %13.4f  %10.4f  (%.3f)" % (
            b, x["n"], x["fOp"], x["fTruth"], 100 * x["found"], 100 * x["maxFound"], x["fOpVsTruth"]))


def label(setting):
    extra = " ".join("%s=%s" % kv for kv in setting.get("extra", {}).items())
    return "N=%-3d model=%-6s topN=%-2d K=%-2d %s" % (setting["train"], setting["model"], setting["topN"],
                                                   setting["clusters"], extra)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gatrix", default=os.path.join(ROOT, "build", "apps", "gatrix", "gatrix"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "quality"))
    parser.add_argument("--train", type=int, default=40, help="training patients (40)")
    parser.add_argument("--test", type=int, default=20, help="test patients (20)")
    parser.add_argument("--events", type=int, default=30000, help="events per patient (30000)")
    parser.add_argument("--seed", type=int, default=7, help="cohort seed (7)")
    parser.add_argument("--top-n", type=int, default=6)
    parser.add_argument("--clusters", type=int, default=6)
    parser.add_argument("--model", default="demo", choices=sorted(MODELS))
    parser.add_argument("--min-fscore", type=float, default=0.9,
                        help="training's own-blast F below which a model is set aside (0.9, as by default; 0: keep all)")
    parser.add_argument("--extra", action="append", default=[], metavar="OPTION=VALUE",
                        help="further gatrix autogate option, e.g. --extra novelty=8 (repeatable)")
    parser.add_argument("--study", action="store_true", help="run the parameter study")
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()

    extra = dict(item.split("=", 1) for item in options.extra)
    base = {"train": options.train, "model": options.model, "topN": options.top_n,
            "clusters": options.clusters, "extra": extra}
    if not options.study:
        # The test patients stay the same whatever the training-set size.
        options.max_train = max(options.train, 40)
        options.patients = options.max_train + options.test
        study = Study(options)
        rows, kept = study.evaluate(base)
        print("cohort: marrow, seed %d, %d events per patient; %d training patients (%d models kept, minFscore %g),"
              " %d test" % (options.seed, options.events, options.train, kept, options.min_fscore, options.test))
        print("setting:", label(base))
        print_patients(rows)
        print_bands(summary(rows))
        return 0

    settings = [dict(base, train=10), dict(base)]
    settings += [dict(base, topN=t) for t in (1, 3, 12, 20)]
    settings += [dict(base, clusters=k) for k in (3, 10, 16)]
    settings += [dict(base, model=m) for m in ("g1", "g5", "blast6", "noprec")]
    options.max_train = max(s["train"] for s in settings)
    options.patients = options.max_train + options.test
    study = Study(options)
    print("cohort: marrow, seed %d, %d events per patient, %d test patients (after the first %d)"
          % (options.seed, options.events, options.test, options.max_train))
    print("%-44s  kept  %s" % ("setting", "  ".join("%-21s" % ("F op/truth " + b) for b in BANDS[:2]))
          + "  found% <0.1%   found% none (median/max)")
    for setting in settings:
        rows, kept = study.evaluate(setting)
        s = summary(rows)
        print("%-44s  %4d  %9.3f / %-9.3f  %9.3f / %-9.3f  %6.4f          %6.4f / %6.4f%s" % (
            label(setting), kept, s[">=1%"]["fOp"], s[">=1%"]["fTruth"], s["0.1-1%"]["fOp"],
            s["0.1-1%"]["fTruth"], 100 * s["<0.1%"]["found"], 100 * s["none"]["found"],
            100 * s["none"]["maxFound"], "  (%d errors)" % s["errors"] if s["errors"] else ""), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
