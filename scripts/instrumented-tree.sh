#!/usr/bin/env bash
# Configures build-asan, the one instrumented tree the fuzz targets (scripts/fuzz.sh) and the
# sanitizer run of the tests (scripts/test.sh) share, so its libraries are built once for both:
# clang-14, everything the programs are made of under AddressSanitizer, UndefinedBehaviorSanitizer and
# the fuzzers' coverage, the tests' own code not instrumented; assertions on, optimised enough to fuzz
# at speed; line tables (-g1) are all a report needs.
set -euo pipefail
cd "$(dirname "$0")/.."
# A tree an older checkout configured with another compiler would stop cmake: it is made anew.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKESTA_FUZZ=ON -DKESTA_BENCHMARKS=OFF -DKESTA_INSTRUMENT_TESTS=OFF >/dev/null
