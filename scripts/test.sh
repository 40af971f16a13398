#!/usr/bin/env bash
# Builds everything (plug-in, tests, benchmarks) and runs every test through CTest, then
# the sanitizer builds and the fuzzers. Fails when a test fails or when no test ran.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CINDERMOOR_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"

# The editor tests open real windows: give them a virtual X server when there is no display.
run=()
if [ -z "${DISPLAY:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi

"${run[@]}" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"

# Then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers
# and the ThreadSanitizer test (CINDERMOOR_SKIP_SANITIZERS=1 skips them for a quick run).
if [ "${CINDERMOOR_SKIP_SANITIZERS:-0}" != "1" ]; then
    "$root/scripts/sanitize.sh"
fi
