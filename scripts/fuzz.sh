#!/usr/bin/env bash
# Builds one fuzzer with clang and runs it for a while on one core.
# Usage: scripts/fuzz.sh [TARGET] [SECONDS]   (default target fcs, default 600 s)
# Targets: fcs kaluza diva config models expression spillover settings.
# Findings go to fuzz-out/TARGET/; the growing corpus to fuzz-out/TARGET/corpus. The seeds
# in tests/fuzz/seeds/TARGET, and the real files of ../shared/data when they are there, are
# read but never changed.
set -euo pipefail

target="fcs"
if [[ $# -gt 0 && ! "$1" =~ ^[0-9]+$ ]]; then
    target="$1"
    shift
fi
duration="${1:-600}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
out="$root/fuzz-out/$target"
shared="$root/../shared/data"

# Per target: dictionary and the longest input worth trying.
case "$target" in
    fcs) dict=fcs.dict; max_len=16384 ;;
    kaluza | diva) dict=xml.dict; max_len=65536 ;;
    config) dict=json.dict; max_len=16384 ;;
    models) dict=models.dict; max_len=16384 ;;
    expression) dict=expression.dict; max_len=4096 ;;
    spillover) dict=spillover.dict; max_len=4096 ;;
    settings) dict=settings.dict; max_len=8192 ;;
    *)
        echo "unknown fuzz target '$target'" >&2
        exit 2
        ;;
esac

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGATRIX_FUZZ=ON -DGATRIX_BUILD_TESTS=OFF -DGATRIX_BUILD_BENCH=OFF -DGATRIX_BUILD_APPS=OFF
fi
# Others build on this machine too: one build at a time.
flock /tmp/gatrix-build.lock cmake --build "$build" --target "fuzz_$target"

fuzz_dir="$build/tests/fuzz"
seeds=("$fuzz_dir/seeds")
if [[ "$target" != fcs ]]; then
    seeds=("$root/tests/fuzz/seeds/$target")
fi

# Real files as extra seeds, copied outside the project; the Kaluza containers are large, so
# their analysis documents are taken out of them.
real="$build/seeds-real/$target"
rm -rf "$real"
mkdir -p "$real"
if [[ -d "$shared" ]]; then
    case "$target" in
        kaluza)
            for f in "$shared"/kaluza/*.analysis; do
                [[ -f "$f" ]] || continue
                python3 - "$f" "$real/$(basename "$f").xml" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        data = z.read(name)
        if data.lstrip(b"\xef\xbb\xbf").startswith(b"<?xml"):
            open(sys.argv[2], "wb").write(data)
EOF
            done
            ;;
        diva) cp "$shared"/diva/*.xml "$real"/ 2>/dev/null || true ;;
        fcs) find "$shared/fcs" -type f -size -64k \( -iname '*.fcs' -o -iname '*.lmd' \) \
                 -exec cp {} "$real"/ \; 2>/dev/null || true ;;
    esac
fi
seeds+=("$real")

mkdir -p "$out/corpus"
# One core, in a child process started again after a finding, so that a run goes on to its end
# and reports every finding. The first folder receives new inputs; the seeds stay as they are.
exec "$fuzz_dir/fuzz_$target" "$out/corpus" "${seeds[@]}" \
    -dict="$fuzz_dir/$dict" \
    -max_total_time="$duration" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -timeout=10 \
    -max_len="$max_len" \
    -print_final_stats=1 \
    -artifact_prefix="$out/"
