#!/usr/bin/env bash
# The main job, end to end on built-in demo data. For now: build, write a small FCS
# file, and describe it with 'gatrix info'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
echo "== building"
cmake --build build --target gatrix

sample=tests/data/demo.fcs
echo
echo "== gatrix info $sample"
build/apps/gatrix/gatrix info "$sample" --rows 3
echo
echo "The same as JSON for scripts: build/apps/gatrix/gatrix info $sample --json"
