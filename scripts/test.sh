#!/usr/bin/env bash
# Builds everything and runs every test, cheapest failure first: a build without windows (proof
# that no core links Widgets or Gui), the normal build and its tests, the fleet's page in a real
# browser, each fuzz target for a few seconds, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer in the fuzz targets' instrumented tree. Stops at the first stage that
# fails. Each stage prints its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests mostly wait (the real programs' pauses, simulated devices and modems): many more of them at
# once than there are cores keeps the cores busy, under the sanitizers too; past 32 the longest test
# alone sets the time.
test_jobs=$((jobs * 8 < 32 ? jobs * 8 : 32))

# This run's own compiler-cache figures, whoever else shares the cache.
mkdir -p build
export CCACHE_STATSLOG="$PWD/build/ccache-run.log"
rm -f "$CCACHE_STATSLOG"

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

# The instrumented tree of the last two stages is built beside the tests of this stage and the next,
# on the cores they leave idle (they mostly wait), at the lowest priority so they never wait for it;
# the fuzz stage waits for it. A stage that fails stops it: it runs as a process group of its own
# (job control), in this session, whose scheduling group its priority is measured against.
bash scripts/instrumented-tree.sh
rm -f build-asan/build.took
set -m
nice -n 19 ionice -c 3 bash -c 'start=$SECONDS; cmake --build build-asan -j "$1" || exit; echo $((SECONDS - start)) >build-asan/build.took' \
  _ "$jobs" >build-asan/build.log 2>&1 &
instrumented_build=$!
set +m
trap 'kill -- -"$instrumented_build" 2>/dev/null || true' EXIT
# ctest starts the longest tests first by the times of its last run; a fresh tree has none, and the
# longest would start last: it takes them from tests/long_tests.txt then.
if [ ! -s build/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build/Testing/Temporary
  { grep -v '^#' tests/long_tests.txt | awk 'NF == 2 { print $2, 1, $1 }'; echo "---"; } \
    >build/Testing/Temporary/CTestCostData.txt
fi
(cd build && ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE browser)
stage_done "build and tests"

stage "the fleet's page in a real browser (headless Chromium)"
bash scripts/install-deps.sh browser
# Each test drives a browser of its own; they wait on the page more than they compute (four at once
# kept two cores a third busy): twice as many at once as there are cores. Here a missing browser
# fails instead of skipping.
(cd build && KESTA_BROWSER_REQUIRED=1 ctest --output-on-failure -j "$((jobs * 2))" --timeout 600 -L browser)
stage_done "browser tests"

stage "fuzz targets, briefly (they keep building and running)"
if ! wait "$instrumented_build"; then
  tail -n 60 build-asan/build.log
  echo "the instrumented build failed (the whole output in build-asan/build.log)"
  exit 1
fi
echo "== the instrumented build took $(cat build-asan/build.took) s, begun beside the tests"
if ! bash scripts/fuzz.sh 3; then
  echo "a fuzz target found a fault (see above; reproducers in build-asan/findings)"
  exit 1
fi
stage_done "fuzz targets"

stage "sanitizer tests"
# The fuzz targets' instrumented tree: everything the programs are made of under AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests' own code is not instrumented (it is not what ships).
# The normal run's test times let ctest start the longest tests first.
mkdir -p build-asan/Testing/Temporary
cp -f build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/ 2>/dev/null || true
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$test_jobs" --timeout 600 -LE browser)
stage_done "sanitizer tests"

if command -v ccache >/dev/null && [ -f "$CCACHE_STATSLOG" ]; then
  echo "== compiler cache, this run"
  ccache --show-log-stats | grep -E -i 'hits|misses' || true
fi
echo "== all stages passed in $((SECONDS - started)) s"
