"""Shared fixtures: a private settings folder for the module and the tool, the tool itself, the
real files of ../shared/data and a small simulated cohort with trained models."""
import json
import os
import pathlib
import subprocess
import tempfile

import pytest

# The module reads its settings folder once, at import: point it at a private one first.
_USER_DATA = tempfile.mkdtemp(prefix="gatrix-pytest-")
os.environ["GATRIX_USER_DATA"] = _USER_DATA
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

SOURCE_DIR = pathlib.Path(os.environ.get("GATRIX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
DIMENSIONS = ["FSC-A", "SSC-A", "SYTO 41", "CD45", "CD58", "CD20", "CD19", "CD10", "CD34", "CD38"]
POPULATIONS = [("lymphocytes", 3), ("monocytes", 2), ("granulocytes", 3), ("mature B", 2),
               ("B precursors", 2), ("blast", 3)]


def run_tool(*arguments, cwd=None):
    tool = os.environ.get("GATRIX_TOOL")
    if not tool:
        pytest.skip("GATRIX_TOOL is not set (the gatrix tool is not built)")
    return subprocess.run([tool, *map(str, arguments)], cwd=cwd, capture_output=True, text=True, check=True,
                          env=dict(os.environ, GATRIX_USER_DATA=_USER_DATA))


@pytest.fixture(scope="session")
def shared_data():
    folder = SOURCE_DIR.parent / "shared" / "data"
    if not folder.is_dir():
        pytest.skip(f"{folder} is absent")
    return folder


@pytest.fixture(scope="session")
def cohort(tmp_path_factory):
    """Three simulated patients and models trained on all of them by the tool."""
    root = tmp_path_factory.mktemp("cohort")
    run_tool("simulate", root / "cohort", "--patients", 3, "--events", 8000, "--seed", 7)
    config = {
        "batch": {"mode": "train", "dataPath": "./cohort/diva", "resultPath": "./results/train.csv",
                  "day": "all", "tube": "all", "dimensions": DIMENSIONS},
        "createModel": {"modelPath": "./models", "minFscore": 0.0,
                        "gmmConfig": [{"gate": gate, "numGaussians": n} for gate, n in POPULATIONS]},
    }
    (root / "train.json").write_text(json.dumps(config))
    run_tool("run", root / "train.json", cwd=root)
    assert sorted(p.suffix for p in (root / "models").iterdir()) == [".yml"] * 3
    return root


def read_labels_csv(path):
    """The label of every file row from a --labels file (-1 outside the root population)."""
    lines = pathlib.Path(path).read_text().splitlines()
    assert lines[0].startswith("event,label")
    return [int(line.split(",")[1]) for line in lines[1:]]
