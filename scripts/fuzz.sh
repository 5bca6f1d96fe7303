#!/usr/bin/env bash
# Builds the libFuzzer targets in the instrumented tree build-asan (clang-14) and runs each for the
# given seconds (3 by default) on a copy of its seed corpus, one target per core at a time. Prints
# executions and time per target; exits non-zero when a target finds anything (crash, leak,
# sanitizer report, timeout, a failed assertion), the reproducer kept in build-asan/findings.
# FUZZ_TARGETS="fuzz_a fuzz_b" runs only those; FUZZ_RUNS=N ends each target after N inputs instead.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
root=$(pwd)
build="$root/build-asan"

bash scripts/instrumented-tree.sh
cmake --build "$build" -j "$(nproc)" --target fuzz_all

targets=${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}
findings="$build/findings"
mkdir -p "$findings"
# One target per core at a time; each writes its own log and result line, printed in order below.
run_target() {
  local target=$1 corpus="$build/corpus/$1" log="$build/$1.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  local limit=(-max_total_time="$seconds")
  [ -z "${FUZZ_RUNS:-}" ] || limit=(-runs="$FUZZ_RUNS")
  local start end rc=0
  start=$(date +%s%N)
  (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1) || rc=$?
  end=$(date +%s%N)
  echo "$rc $(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')" >"$build/$target.result"
}
parallel=$(nproc)
running=0
for target in $targets; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-22s %14s %10s\n' target executions seconds
for target in $targets; do
  log="$build/$target.log"
  read -r rc took <"$build/$target.result"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-22s %14s %10s\n' "$target" "${runs:-?}" "$took"
  if [ "$rc" -ne 0 ]; then
    echo "FINDING in $target (exit $rc), log $log:"
    grep -E 'ERROR|SUMMARY|Test unit written|deadly signal|timeout' "$log" | head -20 || true
    status=1
  fi
done
exit "$status"
