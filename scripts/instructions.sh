#!/usr/bin/env bash
# Counts the instructions one stereo frame costs inside a function, with valgrind's callgrind:
# unlike timings, the count repeats exactly from run to run, so it shows what a change to the
# audio path saves even on a loaded machine.
#
#   scripts/instructions.sh <benchmark filter> <function> [<benchmark filter> <function> ...]
#
#   scripts/instructions.sh 'alone/DattorroPlate/default' 'DattorroPlate::process'
#   scripts/instructions.sh 'chain/DattorroPlate/default' 'CindermoorAudioProcessor::processBlock'
#
# Only the named function and what it calls are counted (lambdas defined in it too: the pattern
# matches the function's own name, which ends in its parameter list, and no lambda's), and only
# in the benchmark's timed loop (where valgrind's headers are installed, the benchmark starts the
# count there): the figure is its instructions over the frames it processed (512 per call).
# Every run measures the same 64 blocks (CINDERMOOR_BENCH_ITERATIONS), so the figure repeats
# exactly. CINDERMOOR_BUILD_DIR picks the build (default: build).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CINDERMOOR_BUILD_DIR:-$root/build}"
binary="$build/bench/CindermoorBenchmarks"
[[ -x "$binary" ]] || { echo "build $binary first (scripts/bench.sh builds it)" >&2; exit 1; }
(( $# >= 2 && $# % 2 == 0 )) || { sed -n '5,10p' "$0" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

while (( $# >= 2 )); do
    filter="$1" function="$2"
    shift 2
    out="$work/callgrind.out"
    CINDERMOOR_BENCH_ITERATIONS="${CINDERMOOR_BENCH_ITERATIONS:-64}" \
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --instr-atstart=no \
        --toggle-collect="${function}(*)" \
        "$binary" --benchmark_filter="^${filter}(/iterations:[0-9]+)?\$" > /dev/null 2>&1
    python3 - "$out" "$function" "$filter" <<'EOF'
import re
import sys

path, function, filter_ = sys.argv[1:4]
names = {}
total_ir = 0
calls = 0
pending_target = None

with open(path) as f:
    for line in f:
        line = line.rstrip("\n")
        m = re.match(r"^(fn|cfn)=\((\d+)\)(?: (.*))?$", line)
        if m:
            kind, ident, name = m.groups()
            if name is not None:
                names[ident] = name
            if kind == "cfn":
                pending_target = names.get(ident, "")
            continue
        if line.startswith("calls="):
            if pending_target is not None and pending_target.startswith(function + "(") and pending_target.endswith(")"):
                calls += int(line.split("=")[1].split()[0])
            continue
        if line.startswith("summary:") or line.startswith("totals:"):
            total_ir = int(line.split()[1])

frames = calls * 512
if frames == 0:
    sys.exit(f"{filter_}: {function} was not called")
print(f"{filter_:40s} {total_ir / frames:8.1f} instructions per frame ({calls} blocks)")
EOF
done
