#!/usr/bin/env bash
# The main job end to end on simulated data: a cohort of 12 patients with known truth,
# models trained from the operator's gating, then every patient gated automatically
# against the others and scored against the operator's blast gate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

launcher=()
# Precompiled headers are only cached with these relaxations.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
echo "== building gatrix"
cmake --build build --target gatrix
gatrix="$root/build/apps/gatrix/gatrix"

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/userdata"
# Settings, profiles and logs of the demo stay in the demo folder.
export GATRIX_USER_DATA="$demo/userdata"
cd "$demo"

echo
echo "== simulating 12 patients (B-cell precursor panel, blasts from 0.01 % to 30 %) into demo/cohort"
"$gatrix" simulate cohort --patients 12 --events 60000 --seed 2026

dimensions='"FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58", "CD20", "CD19", "CD10", "CD34", "CD38"'
cat > train.json <<JSON
{
  "batch": {
    "mode": "train",
    "dataPath": "cohort/diva",
    "resultPath": "results/train.csv",
    "day": "all",
    "tube": "all",
    "dimensions": [$dimensions]
  },
  "createModel": {
    "modelPath": "models",
    "minFscore": 0.9,
    "gmmConfig": [
      {"gate": "lymphocytes", "numGaussians": 3},
      {"gate": "monocytes", "numGaussians": 2},
      {"gate": "granulocytes", "numGaussians": 3},
      {"gate": "mature B", "numGaussians": 2},
      {"gate": "B precursors", "numGaussians": 2},
      {"gate": "blast", "numGaussians": 3}
    ]
  }
}
JSON
cat > test.json <<JSON
{
  "batch": {
    "mode": "test",
    "dataPath": "cohort/diva",
    "trainPath": "models",
    "resultPath": "results/test.csv",
    "day": "all",
    "tube": "all",
    "topN": 6,
    "numInitialClusters": 6,
    "dimensions": [$dimensions]
  }
}
JSON

echo
echo "== training one model per patient from the operator's gating (demo/train.json)"
"$gatrix" run train.json
echo
echo "== gating every patient automatically against the other patients' models (demo/test.json)"
"$gatrix" run test.json

# The same road on a marrow-like cohort (maturation continua, each leukaemia its own blast
# phenotype, drift, heavy tails, gates drawn where populations dominate), with the settings
# bench/quality/quality.py found best there: every other patient merged (topN), 5 Gaussians
# for the precursor continuum, the population shares re-estimated on each sample
# (adaptShares), then every component fitted to it (adaptComponents). With 23 training
# patients it scores below the harness's 40.
echo
echo "== marrow-like cohort: 24 patients, blasts >= 1 %, 0.1-1 %, < 0.1 % and none (demo/marrow)"
"$gatrix" simulate marrow/cohort --kind marrow --patients 24 --events 20000 --seed 2026 >/dev/null
# Paths in a run configuration are relative to its folder: the demo's own ones serve.
sed -e 's#{"gate": "B precursors", "numGaussians": 2}#{"gate": "B precursors", "numGaussians": 5}#' \
    train.json > marrow/train.json
sed -e 's#"topN": 6#"topN": 23, "adaptShares": 3, "adaptComponents": 10#' test.json > marrow/test.json
"$gatrix" run marrow/train.json >/dev/null || true
"$gatrix" run marrow/test.json || true

echo
echo "What happened:"
echo "  demo/cohort/diva/P0xx/   each patient's FCS file, FACSDiva export (operator gating) and truth.csv"
echo "  demo/models/             one model file per patient, trained from the operator's gates"
echo "  demo/results/            result files of both runs, one line per patient"
echo "A patient's own model is never used to gate that patient. The table above compares the"
echo "automatic blast population with the operator's blast gate; the median F-score is over all patients."
echo "  demo/marrow/              the same on a marrow-like cohort; bench/quality/quality.py scores it per"
echo "                           blast-share band against the operator and against the truth"
