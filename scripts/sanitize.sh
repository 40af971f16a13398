#!/usr/bin/env bash
# The sanitizer builds: every test under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), the libFuzzer targets over the saved state, and the threading test under
# ThreadSanitizer. Each uses a build directory of its own.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

run=()
if [ -z "${DISPLAY:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

asan="${CINDERMOOR_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCINDERMOOR_SANITIZERS=address,undefined -DCINDERMOOR_BUILD_FUZZERS=ON \
    -DCINDERMOOR_BUILD_BENCHMARKS=OFF
cmake --build "$asan" -j "$jobs"
"${run[@]}" ctest --test-dir "$asan" --output-on-failure --no-tests=error -j "$jobs"

tsan="${CINDERMOOR_TSAN_BUILD_DIR:-$root/build-tsan}"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCINDERMOOR_SANITIZERS=thread -DCINDERMOOR_BUILD_BENCHMARKS=OFF
cmake --build "$tsan" -j "$jobs" --target CindermoorTests
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/tsan-suppressions.txt" \
    ctest --test-dir "$tsan" --output-on-failure --no-tests=error -R "^Threads\." -j "$jobs"
