#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   - the fuzz targets (clang, libFuzzer with ASan and UBSan), each for a bounded number of runs;
#   - the threaded tests (suites named *Concurrency) under ThreadSanitizer, which builds only the
#     programs and sources that hold them (cmake/QNVTestProgram.cmake);
#   - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (last, so its summary closes the log).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Each test program runs whole as one CTest entry, so a failure's output is the program's output:
# keep all of it rather than CTest's first 300 KiB, which would cut gtest's closing list of failures.
ctest_flags=(-j "$jobs" --output-on-failure --test-output-size-failed 16777216 --test-output-truncation middle)

phase_start=$SECONDS
phase_end() { echo "== $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

echo "== fuzz targets (clang, ASan+UBSan)"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQNV_BUILD_TESTS=OFF -DQNV_BUILD_FUZZERS=ON
cmake --build "$root/build/fuzz" -j "$jobs"
ctest --test-dir "$root/build/fuzz" "${ctest_flags[@]}" --no-tests=ignore
phase_end "fuzz targets"

echo "== threaded tests (ThreadSanitizer)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQNV_SANITIZE=thread
cmake --build "$root/build/tsan" -j "$jobs" --target QNVConcurrencyTests
ctest --test-dir "$root/build/tsan" "${ctest_flags[@]}" --no-tests=error -L Concurrency
phase_end "threaded tests"

echo "== all tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQNV_SANITIZE=address,undefined
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" "${ctest_flags[@]}"
phase_end "all tests"
