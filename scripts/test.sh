#!/usr/bin/env bash
# Builds and runs the whole test suite: once normally, once under AddressSanitizer
# and UndefinedBehaviorSanitizer. Installs missing packages first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh --tests

jobs=$(nproc)
launcher=()
# Precompiled headers are only cached with these relaxations.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_suite() {
    local dir=$1; shift
    echo "== configuring $dir"
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
    echo "== building $dir"
    cmake --build "$dir" -j "$jobs"
    echo "== testing $dir"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Qt itself is not instrumented; its one-time allocations are not ours to report.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Optimised: the end-to-end tests fit mixtures, which unoptimised instrumented code makes very slow.
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATRIX_SANITIZE=ON -DGATRIX_BUILD_BENCH=OFF
echo "== all tests passed"
