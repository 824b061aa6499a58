#!/usr/bin/env python3
"""Fails when a source of the library includes a header of a floor above its own."""
import sys

from floors import floors, upward_includes

problems = upward_includes()
for path, reason in problems:
    print(f"src/{path}: {reason}")
if problems:
    print(f"{len(problems)} include(s) run upward; floors from bottom to top: {' -> '.join(floors())}")
    sys.exit(1)
print(f"no include runs upward ({' -> '.join(floors())})")
