import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE_DIR, read_labels_csv, run_tool

import gatrix

# Files of several instruments and layouts: float, big-endian float, 16-bit and mixed-width
# integers, a container with two data sets.
REAL_FILES = [
    "fcs/flowio/fcs_files/variable_int_example.fcs",
    "fcs/flowio/fcs_files/coulter.lmd",
    "fcs/flowio/fcs_files/3FITC_4PE_004.fcs",
    "fcs/flowio/fcs_files/100715.fcs",
    "diva/124500.fcs",
]


@pytest.mark.parametrize("name", REAL_FILES)
def test_read_fcs_equals_the_tools_reader(shared_data, name):
    path = shared_data / name
    channels, events, keywords = gatrix.read_fcs(path)
    info = json.loads(run_tool("info", path, "--json", "--rows", 50).stdout)
    assert events.dtype == np.float32 and events.flags["C_CONTIGUOUS"]
    assert events.shape == (info["events"], len(info["parameters"]))
    assert channels == [parameter["name"] for parameter in info["parameters"]]
    np.testing.assert_array_equal(events[:50], np.asarray(info["rows"], dtype=np.float32))
    assert keywords == info["keywords"]


def test_gate_labels_equal_the_tools(cohort, tmp_path):
    template = cohort / "cohort/diva/P001/P001.xml"
    sample = gatrix.Sample(template)
    labels = sample.gate_labels()
    assert labels.dtype == np.uint8 and labels.shape == (sample.events.shape[0],)
    run_tool("gate", template, "--labels", tmp_path / "labels.csv")
    expected = [label for label in read_labels_csv(tmp_path / "labels.csv") if label != -1]
    np.testing.assert_array_equal(labels, np.asarray(expected, dtype=np.uint8))
    assert "blast" in sample.gate_names

    # The facade sees the same gates: one membership column per gate.
    api = gatrix.PythonApi(str(template))
    membership = api.gateLabels()
    assert membership.shape == (labels.shape[0], len(api.gateNames()))
    assert set(np.unique(membership)) <= {0, 1}
    # Both roads load the same events (NaN where the library leaves one).
    assert np.array_equal(api.events(), sample.events, equal_nan=True)


def test_autogate_matches_the_tool(cohort, tmp_path):
    template = cohort / "cohort/diva/P002/P002.xml"
    models = cohort / "models"
    sample = gatrix.Sample(template)
    labels, blast_share = sample.autogate(models, top_n=2, clusters=6)
    out = json.loads(run_tool("autogate", template, "--train", models, "--top-n", 2, "--clusters", 6,
                              "--labels", tmp_path / "auto.csv", "--json").stdout)
    expected = [label for label in read_labels_csv(tmp_path / "auto.csv") if label != -1]
    np.testing.assert_array_equal(labels, np.asarray(expected, dtype=np.uint8))
    assert blast_share == pytest.approx(out["mrd"], abs=1e-12)
    precision, recall, fscore = sample.evaluate()
    assert (precision, recall, fscore) == pytest.approx(
        (out["evaluation"]["precision"], out["evaluation"]["recall"], out["evaluation"]["fscore"]))
    assert fscore > 0.8

    # The facade gates the same template against the same models.
    api = gatrix.PythonApi(str(template))
    assert api.autoGate(str(models), 6, 2)
    assert "blast" in api.autoGateNames()
    binary = api.autoGateLabels()
    assert binary.dtype == np.uint8 and binary.shape[1] == len(api.autoGateNames())


def test_facade_degrades_to_empty_results(tmp_path, cohort):
    missing = gatrix.PythonApi(str(tmp_path / "missing.xml"))
    assert missing.isEmpty()
    assert missing.events().shape == (0, 0)
    assert missing.getTubeNames() == [] and missing.gateNames() == []
    assert missing.cytometerName() == "unknown" and missing.medLabel() == "unknown"
    assert not missing.autoGate("", -1, -1)
    assert missing.logicleParameters(-1) == []
    # A tube beyond the list gives no data, like a missing file; the first tube loads again.
    api = gatrix.PythonApi(str(cohort / "cohort/diva/P001/P001.xml"))
    assert len(api.getTubeNames()) == 1
    api.setTubeIndex(5)
    assert api.isEmpty() and api.gateLabels().shape == (0, 0)
    api.setTubeIndex(0)
    assert not api.isEmpty()
    assert any(len(api.logicleParameters(i)) == 4 for i in range(len(api.antibodies())))
    embedding = api.umapEmbedding(2, 300, 100)
    assert embedding.shape == (400, 2) and embedding.dtype == np.float32
    assert all(len(vertex) == 2 for polygon in api.gatePolygons() for vertex in polygon)
    assert len(api.gatePolygons()) == len(api.gateMarkerInfo())


@pytest.mark.parametrize("call, error, message", [
    (lambda d: gatrix.read_fcs(d / "missing.fcs"), OSError, "no such file"),
    (lambda d: gatrix.read_fcs(d), OSError, "is a folder"),
    (lambda d: gatrix.read_fcs(d / "garbage.fcs"), OSError, "garbage.fcs"),
    (lambda d: gatrix.Sample(d / "garbage.fcs"), OSError, "could not load as a sample"),
    (lambda d: gatrix.Sample(d / "garbage.fcs", tube=-1), ValueError, "tube -1"),
])
def test_bad_input_raises(tmp_path, call, error, message):
    (tmp_path / "garbage.fcs").write_bytes(b"FCS3.0    not really an FCS file at all")
    with pytest.raises(error, match=re.escape(message)):
        call(tmp_path)


def test_bad_arguments_raise(cohort):
    sample = gatrix.Sample(cohort / "cohort/diva/P001/P001.xml")
    with pytest.raises(ValueError, match="tube 3"):
        gatrix.Sample(cohort / "cohort/diva/P001/P001.xml", tube=3)
    with pytest.raises(ValueError, match="autogate"):
        sample.evaluate()
    with pytest.raises(ValueError, match="top_n"):
        sample.autogate(cohort / "models", top_n=0)
    with pytest.raises(OSError, match="not a folder"):
        sample.autogate(cohort / "nothing-here")
    with pytest.raises(ValueError, match="n_train"):
        sample.umap(1)


def test_readme_example_runs(cohort, capsys, monkeypatch):
    text = (SOURCE_DIR / "README.md").read_text()
    example = re.search(r"## From Python.*?```python\n(.*?)```", text, re.S).group(1)
    # Its paths are those of a simulated cohort with models trained beside it.
    monkeypatch.chdir(cohort)
    exec(compile(example, "README.md", "exec"), {})
    assert re.search(r"blast share: \d+\.\d+ %", capsys.readouterr().out)


def test_umap_fits_every_event_when_asked_for_more(tmp_path):
    run_tool("simulate", tmp_path / "small", "--patients", 1, "--events", 1000, "--seed", 3)
    api = gatrix.PythonApi(str(tmp_path / "small/diva/P001/P001.xml"))
    rows = api.events().shape[0]
    assert 0 < rows < 1000
    assert api.umapEmbedding(2, 1000, -1).shape == (rows, 2)


def test_facade_log_lines(tmp_path):
    # The library's log goes to standard error when asked for; a fresh interpreter asks.
    script = (
        "import gatrix\n"
        "api = gatrix.PythonApi('http://example.org/P001.xml')\n"
        "assert api.isEmpty() and not api.autoGate('', -1, -1)\n"
        "assert api.logicleParameters(-1) == [] and api.spilloverMatrix().size == 0\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                            env=dict(os.environ, GATRIX_VERBOSE="1"))
    assert result.returncode == 0, result.stderr
    for line in ["net::download is disabled in the python API", "cannot autogate - sorry!",
                 "logicleParameters: dimIndex -1 is out of bounds (size=0)", "spilloverMatrix: fcsData is null"]:
        assert line in result.stderr
