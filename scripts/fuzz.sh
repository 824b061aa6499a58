#!/usr/bin/env bash
# Builds the FCS reader fuzzer with clang and runs it for a while.
# Usage: scripts/fuzz.sh [SECONDS]   (default 600)
# Crashes and other findings go to fuzz-out/; the growing corpus to fuzz-out/corpus.
set -euo pipefail

duration="${1:-600}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
out="$root/fuzz-out"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGATRIX_FUZZ=ON -DGATRIX_BUILD_TESTS=OFF -DGATRIX_BUILD_BENCH=OFF -DGATRIX_BUILD_APPS=OFF
fi
# Others build on this machine too: one build at a time.
flock /tmp/gatrix-build.lock cmake --build "$build" --target fuzz_fcs

mkdir -p "$out/corpus"
fuzz_dir="$build/tests/fuzz"
# The first folder receives new inputs; the seeds stay as generated.
exec "$fuzz_dir/fuzz_fcs" "$out/corpus" "$fuzz_dir/seeds" \
    -dict="$fuzz_dir/fcs.dict" \
    -max_total_time="$duration" \
    -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -timeout=10 \
    -max_len=16384 \
    -print_final_stats=1 \
    -artifact_prefix="$out/"
