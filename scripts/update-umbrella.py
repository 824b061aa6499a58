#!/usr/bin/env python3
"""Rewrites src/GatrixCore.h so that it includes every public header of the library, floor by
floor in the order data flows through them (src/floors.txt; src/internal.txt lists the rest)."""
import os

from floors import SRC, public_headers

lines = ["#pragma once", "", "// Umbrella header: every public header of the library."]
for _, headers in public_headers():
    lines.append("")
    lines += [f'#include "{header}"' for header in headers]
with open(os.path.join(SRC, "GatrixCore.h"), "w") as out:
    out.write("\n".join(lines) + "\n")
