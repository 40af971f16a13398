#!/usr/bin/env bash
# Builds the benchmarks, runs every algorithm alone, the whole chain with each algorithm, the
# algorithm switch and restart and the peer reverbs once in one process, and prints one table of
# the figures side by side. Only ratios from one run are comparable: absolute times vary with the
# machine and its load.
#
#   scripts/bench.sh [extra Google Benchmark arguments, e.g. --benchmark_repetitions=5]
#
# CINDERMOOR_BUILD_DIR picks the build directory (default: build). The raw results are kept in
# <build>/bench/results.json. With repetitions the table shows the medians (the switch and restart
# benchmarks always repeat).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CINDERMOOR_BUILD_DIR:-$root/build}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target CindermoorBenchmarks -j "$(nproc)" > /dev/null

results="$build/bench/results.json"
echo "Running the benchmarks (about a minute and a half) ..." >&2
if ! "$build/bench/CindermoorBenchmarks" \
        --benchmark_filter='^(alone|chain|switch|restart|peer)/' \
        --benchmark_out="$results" --benchmark_out_format=json \
        "$@" > "$build/bench/results.txt" 2>&1; then
    cat "$build/bench/results.txt" >&2
    exit 1
fi

python3 - "$results" <<'EOF'
import json
import re
import statistics
import sys

with open(sys.argv[1]) as f:
    data = json.load(f)

# A benchmark's name without what its registration adds ("/min_time:0.100/repeats:9").
def nameOf(b):
    return re.sub(r"(/(iterations|min_time|repeats):[^/]+)+$", "", b.get("run_name", b["name"]))

# One figure per benchmark: the median aggregate when there are repetitions, else the run.
runs, medians = {}, {}
for b in data["benchmarks"]:
    name = nameOf(b)
    if b.get("error_occurred"):
        continue
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            medians[name] = b
    else:
        runs.setdefault(name, []).append(b)

def figure(name, key):
    if name in medians and key in medians[name]:
        return medians[name][key]
    values = [r[key] for r in runs.get(name, []) if key in r]
    return statistics.median(values) if values else None

# The algorithms as the benchmarks registered them ("alone/<algorithm>/<settings>"), in
# algorithm index order.
algorithms = []
for b in data["benchmarks"]:
    parts = nameOf(b).split("/")
    if parts[0] == "alone" and len(parts) > 2 and parts[1] not in algorithms:
        algorithms.append(parts[1])

# The open implementation of the same family each algorithm is measured against.
fdn = ["FaustFdn8"]
peersOf = {"DattorroPlate": ["FaustDattorro"], "Freeverb": ["FaustFreeverb", "JuceReverb"],
           "Anderson8xFDN": fdn, "circulant8xFDN": fdn, "Hadamard8xFDN": fdn, "Householder8xFDN": fdn}

def fmt(value, digits=1):
    return "-" if value is None else f"{value:.{digits}f}"

def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b

header = ["algorithm", "alone", "alone", "chain", "chain", "x-rt", "x-rt", "peer", "peer", "alone/", "chain/",
          "allocs", "switch", "restart"]
header2 = ["", "default", "heavy", "default", "heavy", "alone", "chain", "", "ns/frame", "peer", "peer",
           "/block", "us", "us"]
rows = []

for algorithm in algorithms:
    alone = figure(f"alone/{algorithm}/default", "ns_per_frame")
    chain = figure(f"chain/{algorithm}/default", "ns_per_frame")
    allocs = [figure(f"{kind}/{algorithm}/{settings}", "allocs_per_block")
              for kind in ("alone", "chain") for settings in ("default", "heavy")]
    allocs = [a for a in allocs if a is not None]
    switch = figure(f"switch/{algorithm}", "cpu_time")
    restart = figure(f"restart/{algorithm}", "cpu_time")
    peers = peersOf.get(algorithm, [None])

    for i, peer in enumerate(peers):
        peerTime = figure(f"peer/{peer}", "ns_per_frame") if peer else None
        left = [algorithm, fmt(alone), fmt(figure(f"alone/{algorithm}/heavy", "ns_per_frame")),
                fmt(chain), fmt(figure(f"chain/{algorithm}/heavy", "ns_per_frame")),
                fmt(figure(f"alone/{algorithm}/default", "x_realtime"), 0),
                fmt(figure(f"chain/{algorithm}/default", "x_realtime"), 0)] if i == 0 else [""] * 7
        right = [peer or "-", fmt(peerTime) if peer else "",
                 fmt(ratio(alone, peerTime), 2) if peer else "", fmt(ratio(chain, peerTime), 2) if peer else ""]
        most = max(allocs) if allocs else None
        tail = [("0" if most == 0 else fmt(most, 2)) if most is not None else "-", fmt(switch), fmt(restart)] if i == 0 else ["", "", ""]
        rows.append(left + right + tail)

widths = [max(len(str(r[c])) for r in [header, header2] + rows) for c in range(len(header))]

def line(cells):
    return "  ".join(str(cell).ljust(widths[c]) if c in (0, 7) else str(cell).rjust(widths[c])
                     for c, cell in enumerate(cells))

context = data.get("context", {})
print(f"Cindermoor benchmarks: stereo, 48 kHz, 512-frame blocks (switch and restart: 64); {context.get('num_cpus', '?')} CPUs at "
      f"{context.get('mhz_per_cpu', '?')} MHz, load average {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
print("ns/frame = CPU time per stereo frame; x-rt = seconds of audio per second of CPU (default settings);")
print("ratios = default-settings ns/frame over the peer's; allocs = most heap allocations per steady-state block;")
print("switch = median CPU time of the 64-frame block that builds, prepares and runs a new algorithm;")
print("restart = median CPU time of the 64-frame block after a host's reset, which restarts the algorithm in place.")
print()
print(line(header))
print(line(header2))
print("  ".join("-" * w for w in widths))
for row in rows:
    print(line(row))

print()
print("Peers")
peerNames = sorted({n[len("peer/"):] for n in list(runs) + list(medians) if n.startswith("peer/")})
for peer in peerNames:
    print(f"  {peer:<16} {fmt(figure('peer/' + peer, 'ns_per_frame')):>8} ns/frame  "
          f"{fmt(figure('peer/' + peer, 'x_realtime'), 0):>6} x-rt")
if not any(p.startswith("Faust") for p in peerNames):
    print("  (the Faust peers are not built: install Debian's faust package and rebuild)")
EOF
