#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in Release and runs them all.
# Extra arguments go to every benchmark program (e.g. --benchmark_filter=FString).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"
configure build/bench -DCMAKE_BUILD_TYPE=Release -DQNV_BUILD_TESTS=OFF -DQNV_BUILD_BENCHMARKS=ON
cmake --build "$root/build/bench" -j "$jobs"
for program in "$root"/build/bench/Benchmarks/*Benchmark; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
