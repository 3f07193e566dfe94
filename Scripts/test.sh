#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   - the fuzz targets (clang, libFuzzer with ASan and UBSan), each for a bounded number of runs;
#   - the threaded tests (suites named *Concurrency) under ThreadSanitizer;
#   - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (last, so its summary closes the log).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== fuzz targets (clang, ASan+UBSan)"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQNV_BUILD_TESTS=OFF -DQNV_BUILD_FUZZERS=ON
cmake --build "$root/build/fuzz" -j "$jobs"
ctest --test-dir "$root/build/fuzz" -j "$jobs" --output-on-failure --no-tests=ignore

echo "== threaded tests (ThreadSanitizer)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQNV_SANITIZE=thread
cmake --build "$root/build/tsan" -j "$jobs"
ctest --test-dir "$root/build/tsan" -j "$jobs" --output-on-failure --no-tests=ignore -R 'Concurrency'

echo "== all tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQNV_SANITIZE=address,undefined
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure
