"""Flow-cytometry files, gates and automatic gating from GatrixCore.

``PythonApi`` is the library's scripting facade under its own names. ``read_fcs`` and ``Sample``
are a small Pythonic layer over the same loading and gating road as the ``gatrix`` tool.
"""
from ._gatrix import PythonApi, _read_fcs, _Sample

__all__ = ["PythonApi", "Sample", "read_fcs"]


def read_fcs(path, strict=False):
    """Returns (channel names, events x channels float32 array of raw values, keywords dict).

    With ``strict`` the keywords real files often omit are demanded and a short DATA segment is
    refused. Raises OSError when the file cannot be read or parsed.
    """
    return _read_fcs(str(path), strict)


def _frame(columns, values):
    try:
        import pandas
    except ImportError as error:
        raise ImportError("DataFrames need pandas, which is not installed") from error
    return pandas.DataFrame(values, columns=columns, copy=False)


class Sample(_Sample):
    """One tube of a template (.xml, .analysis) or one FCS file, in display units.

    ``events`` is events x channels float32; ``gate_labels()`` one label per event (the deepest
    gate, 255 for none); ``autogate()`` returns (labels per event, blast share); ``evaluate()``
    (precision, recall, F-score) of the last automatic gating; ``umap()`` an embedding.
    """

    def __init__(self, path, tube=0):
        super().__init__(str(path), tube)

    def autogate(self, train_dir, top_n=None, clusters=None, seed=None):
        return super().autogate(str(train_dir), top_n, clusters, seed)

    def dataframe(self):
        """The events as a pandas DataFrame (needs pandas)."""
        return _frame(self.channels, self.events)

    def __repr__(self):
        return f"Sample({self.path!r}, tube={self.tube})"
