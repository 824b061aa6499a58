#!/usr/bin/env python3
"""Reads 1,000,000 x 12 float events into numpy through gatrix.read_fcs and compares with the
C++ reader's own time on the same file (bench_read_fcs). Goal: at most 1.5 times.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_fcs_numpy.py build/bench/bench_read_fcs
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import gatrix

EVENTS, CHANNELS, REPEATS = 1_000_000, 12, 5


def write_fcs(path, events):
    """A plain FCS 3.0 file of little-endian float32 events."""
    rows, columns = events.shape
    keywords = {"$BYTEORD": "1,2,3,4", "$DATATYPE": "F", "$MODE": "L", "$NEXTDATA": "0",
                "$PAR": str(columns), "$TOT": str(rows), "$BEGINANALYSIS": "0", "$ENDANALYSIS": "0",
                "$BEGINSTEXT": "0", "$ENDSTEXT": "0"}
    for i in range(1, columns + 1):
        keywords.update({f"$P{i}N": f"P{i}", f"$P{i}B": "32", f"$P{i}E": "0,0", f"$P{i}R": "262144"})
    data = events.astype("<f4").tobytes()
    # Offsets are written with a fixed width, so the TEXT length does not depend on them.
    keywords.update({"$BEGINDATA": "0" * 20, "$ENDDATA": "0" * 20})
    text_begin = 58
    text_length = len(("|" + "".join(f"{k}|{v}|" for k, v in keywords.items())).encode())
    data_begin = text_begin + text_length
    data_end = data_begin + len(data) - 1
    keywords.update({"$BEGINDATA": f"{data_begin:020d}", "$ENDDATA": f"{data_end:020d}"})
    text = ("|" + "".join(f"{k}|{v}|" for k, v in keywords.items())).encode()
    fits = data_end < 10**8
    header = b"FCS3.0    " + f"{text_begin:8d}{text_begin + len(text) - 1:8d}".encode()
    header += (f"{data_begin:8d}{data_end:8d}" if fits else f"{0:8d}{0:8d}").encode() + f"{0:8d}{0:8d}".encode()
    with open(path, "wb") as out:
        out.write(header + text + data)


def best_of(function):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    reader = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench_read_fcs"
    events = np.random.default_rng(1).normal(1000, 300, (EVENTS, CHANNELS)).astype(np.float32)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "million.fcs")
        write_fcs(path, events)
        channels, read, _ = gatrix.read_fcs(path)
        assert read.shape == events.shape and np.array_equal(read, events), "read_fcs returned other values"
        python_seconds = best_of(lambda: gatrix.read_fcs(path))
        rows, cpp_seconds = subprocess.run([reader, path, str(REPEATS)], capture_output=True, text=True,
                                           check=True).stdout.split()
        assert int(rows) == EVENTS
    cpp_seconds = float(cpp_seconds)
    print(f"{EVENTS} x {CHANNELS} float events, best of {REPEATS}")
    print(f"C++ reader          {1000 * cpp_seconds:8.1f} ms")
    print(f"gatrix.read_fcs     {1000 * python_seconds:8.1f} ms")
    print(f"ratio               {python_seconds / cpp_seconds:8.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()
