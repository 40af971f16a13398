#!/usr/bin/env bash
# Builds everything (plug-in, tests, benchmarks) and runs every test through CTest; then, when
# given a JUCE 8 source, the same tests in a second Release build against it; then the
# sanitizer builds and the fuzzers. Fails when a test fails or when no test ran.
#
#   CINDERMOOR_JUCE8_SOURCE=<dir or .tar.gz>  also build and test against that JUCE (a source
#                                             tree or a tarball of one, unpacked into the build
#                                             tree); unset skips the second build
#   CINDERMOOR_SKIP_SANITIZERS=1              skip the sanitizer builds and the fuzzers
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CINDERMOOR_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

# The editor tests open real windows: give them a virtual X server when there is no display.
run=()
if [ -z "${DISPLAY:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
"${run[@]}" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"

# The second JUCE: the same sources and the same tests (output pins included, which must come
# out bit for bit the same), without the benchmarks.
juce8="${CINDERMOOR_JUCE8_SOURCE:-}"
if [ -n "$juce8" ]; then
    juce8_build="${CINDERMOOR_JUCE8_BUILD_DIR:-$root/build-juce8}"
    juce8_dir="$("$root/scripts/juce-source.sh" "$juce8" "$juce8_build/juce-source")"
    echo "Second build against the JUCE in $juce8_dir"

    cmake -S "$root" -B "$juce8_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCINDERMOOR_JUCE_DIR="$juce8_dir" -DCINDERMOOR_BUILD_BENCHMARKS=OFF
    cmake --build "$juce8_build" -j "$jobs"
    "${run[@]}" ctest --test-dir "$juce8_build" --output-on-failure --no-tests=error -j "$jobs"
else
    echo "Second build against JUCE 8: skipped (CINDERMOOR_JUCE8_SOURCE names no JUCE source)"
fi

# Then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers
# and the ThreadSanitizer test, on the default build's JUCE.
if [ "${CINDERMOOR_SKIP_SANITIZERS:-0}" != "1" ]; then
    "$root/scripts/sanitize.sh"
fi
