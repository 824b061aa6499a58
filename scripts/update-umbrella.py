#!/usr/bin/env python3
"""Rewrites src/GatrixCore.h so that it includes every header of the library, folder by
folder in the order data flows through them."""
import os

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
order = ["fcs", "data/logicle", "data", "gating", "import", "models", "umap", "batch", "services", "api"]
headers = {}
for folder, _, files in os.walk(root):
    for name in files:
        if name.endswith(".h") and name != "GatrixCore.h":
            relative = os.path.relpath(os.path.join(folder, name), root)
            headers.setdefault(os.path.dirname(relative), []).append(relative)
unknown = [folder for folder in headers if folder not in order]
if unknown:
    raise SystemExit(f"unknown source folders: {unknown}")
lines = ["#pragma once", "", "// Umbrella header: every public header of the library."]
for folder in order:
    if folder in headers:
        lines.append("")
        lines += [f'#include "{header}"' for header in sorted(headers[folder])]
with open(os.path.join(root, "GatrixCore.h"), "w") as out:
    out.write("\n".join(lines) + "\n")
