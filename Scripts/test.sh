#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   - the fuzz targets (libFuzzer with ASan and UBSan), each for a bounded number of runs from a
#     fresh random seed (printed; QNV_FUZZ_SEED=N replays a run);
#   - the threaded tests (suites named *Concurrency) under ThreadSanitizer, which builds only the
#     programs and sources that hold them (cmake/QNVTestProgram.cmake);
#   - the configuration that ships (Release, the small-block page allocator on, warnings as
#     errors): the programs that no sanitizer tree can stand in for (RELEASE_PROGRAMS below);
#   - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (last, so its summary
#     closes the log).
# The fuzz targets and the whole suite share one clang tree, so the libraries are built once for
# both: the fuzz phase builds what the targets link, the last phase the rest. clang builds the
# sanitizer trees: it compiles the instrumented sources about twice as fast as GCC, whose
# UndefinedBehaviorSanitizer alone doubles a test source's compile time. The shipped
# configuration stays with GCC, the compiler the library ships from.
# Each test program that talks to the backend emulator starts one of its own, so they run in
# parallel.
#
#   Scripts/test.sh [--cold]
#
# --cold measures a new machine: an empty compiler cache (a scratch directory, removed at the end)
# and the build trees rebuilt from nothing.
set -euo pipefail
source "$(dirname "$0")/common.sh"
case "${1:-}" in
  "") ;;
  --cold) cold_start build/tsan build/release-tests build/asan ;;
  *) echo "usage: $0 [--cold]" >&2; exit 2 ;;
esac
"$root/Scripts/setup.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Each test program runs whole as one CTest entry, so a failure's output is the program's output:
# keep all of it rather than CTest's first 300 KiB, which would cut gtest's closing list of failures.
# Twice as many programs as cores run at once: the emulator programs spend most of their time
# waiting on the network and on child processes (the ASan phase's tests use about a third of the
# CPU time they take on the wall clock). QNV_TEST_JOBS sets another number.
test_jobs=${QNV_TEST_JOBS:-$((jobs * 2))}
ctest_flags=(-j "$test_jobs" --output-on-failure --test-output-size-failed 16777216 --test-output-truncation middle)

# The sanitizer trees keep line tables only: enough for every report's stack, at a fraction of the
# full debug information's compile and link time.
line_tables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

phase_start=$SECONDS
phase_end() { echo "== $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# fresh_with_clang TREE: removes TREE when an earlier version of this script configured it with
# another compiler, which CMake cannot change in place.
fresh_with_clang() {
  local cache="$root/$1/CMakeCache.txt"
  if [[ -f "$cache" ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$cache"; then
    rm -rf "${root:?}/$1"
  fi
}

echo "== fuzz targets (ASan+UBSan)"
# The libraries at -O1 (unoptimised, the bounded fuzz runs took longer than the build saved), the
# test sources at -O0 (cmake/QNVTestProgram.cmake).
fresh_with_clang build/asan
configure build/asan -DCMAKE_BUILD_TYPE=Debug "${clang[@]}" -DCMAKE_CXX_FLAGS=-O1 "${line_tables[@]}" \
  -DQNV_SANITIZE=address,undefined -DQNV_BUILD_FUZZERS=ON
cmake --build "$root/build/asan" -j "$jobs" --target QNVFuzzTargets
ctest --test-dir "$root/build/asan" "${ctest_flags[@]}" --no-tests=error -R '^Fuzz\.'
phase_end "fuzz targets"

echo "== threaded tests (ThreadSanitizer)"
# Unoptimised: the threaded suites take about a minute on two cores either way, and instrumented
# sources build two to three times faster at -O0. clang, as for the other sanitizer tree.
fresh_with_clang build/tsan
configure build/tsan -DCMAKE_BUILD_TYPE=Debug "${clang[@]}" -DCMAKE_CXX_FLAGS=-O0 "${line_tables[@]}" -DQNV_SANITIZE=thread
cmake --build "$root/build/tsan" -j "$jobs" --target QNVConcurrencyTests
ctest --test-dir "$root/build/tsan" "${ctest_flags[@]}" --no-tests=error -L Concurrency
phase_end "threaded tests"

# The small-block page allocator serves every small block of a release build and is off under
# any sanitizer. These programs exercise it as it ships: the allocator's own tests with the
# containers' (CoreAllocatorTests, built only in a tree without a sanitizer), the shipped shared
# library through the C interface alone, and the whole stack against the emulator repeated many
# times with the library's operators behind every allocation. PackageConsumer installs that library
# and its packages and builds and runs a game against the install, outside the tree.
release_programs=(CoreAllocatorTests SharedLibraryLifecycleTests PlatformSoakEmulatorTests PackageConsumer)
echo "== the shipped configuration (Release, page allocator on)"
configure build/release-tests -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release-tests" -j "$jobs" --target "${release_programs[@]}"
release_filter=$(IFS='|'; echo "^(${release_programs[*]})(\..*)?$")
ctest --test-dir "$root/build/release-tests" "${ctest_flags[@]}" --no-tests=error -R "$release_filter"
phase_end "shipped configuration"

echo "== all tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" "${ctest_flags[@]}" -E '^Fuzz\.'
phase_end "all tests"
