#!/usr/bin/env bash
# Builds everything and runs every test, cheapest failure first: a build without windows (proof
# that no core links Widgets or Gui), the normal build and its tests, the fleet's page in a real
# browser, each fuzz target for a few seconds, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer. Stops at the first stage that fails. Each stage prints its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests mostly wait (pauses of the real programs, simulated devices and modems): more of them at
# once than there are cores keeps the cores busy. Under the sanitizers they are busy: half as many.
test_jobs=$((jobs * 4))

started=$SECONDS
stage_start=$SECONDS
stage() {
    stage_start=$SECONDS
    echo "== $1"
}
stage_done() {
    echo "== $1: $((SECONDS - stage_start)) s (all so far $((SECONDS - started)) s)"
}

stage "build without windows (the core libraries and tools)"
# The same build type as the normal build, so the compiler cache serves the core objects to it.
cmake -S . -B build-headless -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_WITH_WINDOWS=OFF \
  -DKESTA_BENCHMARKS=OFF -DKESTA_TESTS=OFF >/dev/null
cmake --build build-headless -j "$jobs"
stage_done "build without windows"

stage "build and tests"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE browser)
stage_done "build and tests"

stage "the fleet's page in a real browser (headless Chromium)"
bash scripts/install-deps.sh browser
# Each test drives a browser of its own: as many at once as there are cores. Here a missing browser
# fails instead of skipping.
(cd build && KESTA_BROWSER_REQUIRED=1 ctest --output-on-failure -j "$jobs" --timeout 600 -L browser)
stage_done "browser tests"

stage "fuzz targets, briefly (they keep building and running)"
if ! bash scripts/fuzz.sh 3; then
  echo "a fuzz target found a fault (see above; reproducers in build-fuzz/findings)"
  exit 1
fi
stage_done "fuzz targets"

stage "sanitizer build and tests"
# Everything the programs are made of is instrumented; the tests' own code is not (it would double
# their compile time and is not what ships). Line tables (-g1) are all a report needs.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTA_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DKESTA_INSTRUMENT_TESTS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# The normal run's test times let ctest start the longest tests first.
mkdir -p build-asan/Testing/Temporary
cp -f build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/ 2>/dev/null || true
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$((jobs * 2))" --timeout 600 -LE browser)
stage_done "sanitizer build and tests"

if command -v ccache >/dev/null; then
  echo "== compiler cache"
  ccache --show-stats | grep -E -i 'hits|misses|cache size' || true
fi
echo "== all stages passed in $((SECONDS - started)) s"
