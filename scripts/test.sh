#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, a build without windows (proof that no
# core links Widgets or Gui), the same suites under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build without windows (the core libraries and tools)"
# Only linkage is proved here: no optimisation or debug information, to keep the run short.
cmake -S . -B build-headless -G Ninja -DCMAKE_BUILD_TYPE=None -DKESTA_WITH_WINDOWS=OFF -DKESTA_BENCHMARKS=OFF \
  -DKESTA_TESTS=OFF >/dev/null
cmake --build build-headless -j "$jobs"

echo "== sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTA_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j "$jobs"
asan_status=0
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600) || asan_status=$?

echo "== fuzz targets, briefly (they keep building and running)"
fuzz_status=0
bash scripts/fuzz.sh 3 || fuzz_status=$?

echo "== build and tests"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
status=0
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || status=$?

if [ "$asan_status" -ne 0 ]; then
  echo "sanitizer tests failed (see above)"
  exit "$asan_status"
fi
if [ "$fuzz_status" -ne 0 ]; then
  echo "a fuzz target found a fault (see above; reproducers in build-fuzz/findings)"
  exit "$fuzz_status"
fi
exit "$status"
