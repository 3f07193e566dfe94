#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   - the fuzz targets (libFuzzer with ASan and UBSan), each for a bounded number of runs from a
#     fresh random seed (printed; QNV_FUZZ_SEED=N replays a run);
#   - the threaded tests (suites named *Concurrency) under ThreadSanitizer, which builds only the
#     programs and sources that hold them (cmake/QNVTestProgram.cmake);
#   - the configuration that ships (Release, the small-block page allocator on, warnings as
#     errors): the programs that no sanitizer tree can stand in for (release_programs below);
#   - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# The three trees build at the same time, then all their tests run side by side. The fuzz targets
# and the whole suite share one clang tree, so the libraries are built once for both. clang builds
# the sanitizer trees: it compiles the instrumented sources about twice as fast as GCC, whose
# UndefinedBehaviorSanitizer alone doubles a test source's compile time. The shipped configuration
# stays with GCC, the compiler the library ships from.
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
# The suppression file is the tsan tree's entries' too (cmake/QNVTestProgram.cmake), each entry commented.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/cmake/ThreadSanitizerSuppressions.txt}

# Each test program runs whole as one CTest entry, so a failure's output is the program's output:
# keep all of it rather than CTest's first 300 KiB, which would cut gtest's closing list of failures.
# In the whole suite, as many programs as cores run at once (QNV_TEST_JOBS sets another number):
# though the emulator programs wait on the network much of the time, twice as many made the suite
# slower on 8 cores and spend far more CPU time, most of it system time.
test_jobs=${QNV_TEST_JOBS:-$jobs}
ctest_flags=(--output-on-failure --test-output-size-failed 16777216 --test-output-truncation middle)

# The sanitizer trees keep line tables only: enough for every report's stack, at a fraction of the
# full debug information's compile and link time.
line_tables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

phase_start=$SECONDS
phase_end() { echo "== $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

# Steps that run at the same time write to logs of their own, shown whole, one after another, once
# all of them have ended; when any failed, the command ends there.
logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
step_logs=()
step_pids=()
# in_background LOG TITLE COMMAND...: runs COMMAND (with errexit) with its output in build/test-logs/LOG.
in_background() {
  local log=$logs/$1.log title=$2
  shift 2
  ( SECONDS=0; set +e; ( set -e; "$@" ); status=$?; echo "== $title took $SECONDS s"; exit $status ) >"$log" 2>&1 &
  step_logs+=("$log")
  step_pids+=($!)
}
# wait_for_steps: waits for every step started since the last call, shows their logs in the order
# they started, and fails when any of them did.
wait_for_steps() {
  local index failed=0
  for index in "${!step_pids[@]}"; do
    wait "${step_pids[$index]}" || failed=1
  done
  for index in "${!step_logs[@]}"; do
    cat "${step_logs[$index]}"
  done
  if [ $failed -ne 0 ]; then
    summarise_failures "${step_logs[@]}"
    echo "== a step above failed" >&2
    exit 1
  fi
  step_logs=()
  step_pids=()
}
# summarise_failures LOG...: the failed cases and the first lines of what they reported, printed
# last, where a reader of a long, cut log still finds them.
summarise_failures() {
  echo "== what failed, in short"
  grep -h -A6 -E ': Failure$|ERROR: [A-Za-z]+Sanitizer|runtime error:|WARNING: ThreadSanitizer' "$@" | cut -c1-300 | head -100 || true
  grep -h -E '^\[  FAILED  \] [^0-9]|\*\*\*(Failed|Timeout|Exception)|^FAILED: ' "$@" | cut -c1-300 | head -40 || true
}

clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# fresh_with_clang TREE: removes TREE when an earlier version of this script configured it with
# another compiler, which CMake cannot change in place.
fresh_with_clang() {
  local cache="$root/$1/CMakeCache.txt"
  if [[ -f "$cache" ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$cache"; then
    rm -rf "${root:?}/$1"
  fi
}

# The trees build at the same time: each build's end (its last links, one long compile) leaves
# most cores idle, which the others fill.
#
# ASan+UBSan: the fuzz targets and the whole suite. The libraries at -O1 (unoptimised, the bounded
# fuzz runs took longer than the build saved), the test sources at -O0 (cmake/QNVTestProgram.cmake).
build_asan() {
  fresh_with_clang build/asan
  configure build/asan -DCMAKE_BUILD_TYPE=Debug "${clang[@]}" -DCMAKE_CXX_FLAGS=-O1 "${line_tables[@]}" \
    -DQNV_SANITIZE=address,undefined -DQNV_BUILD_FUZZERS=ON -DQNV_UNITY_SERVICES=ON
  cmake --build "$root/build/asan" -j "$jobs"
}
# ThreadSanitizer: unoptimised, since instrumented sources build two to three times faster at -O0
# and the threaded suites take about a minute on two cores either way.
build_tsan() {
  fresh_with_clang build/tsan
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug "${clang[@]}" -DCMAKE_CXX_FLAGS=-O0 "${line_tables[@]}" -DQNV_SANITIZE=thread \
    -DQNV_UNITY_SERVICES=ON
  cmake --build "$root/build/tsan" -j "$jobs" --target QNVConcurrencyTests
}
# The small-block page allocator serves every small block of a release build and is off under
# any sanitizer. These programs exercise it as it ships: the allocator's own tests with the
# containers' (CoreAllocatorTests, built only in a tree without a sanitizer), the shipped shared
# library through the C interface alone, and the whole stack against the emulator repeated many
# times with the library's operators behind every allocation. PackageConsumer installs that library
# and its packages and builds and runs a game against the install, outside the tree; qnv_demo is
# README command 1, a two-player session against the emulator, so that the demo cannot rot.
release_programs=(CoreAllocatorTests SharedLibraryLifecycleTests PlatformSoakEmulatorTests PackageConsumer qnv_demo)
build_release() {
  configure build/release-tests -DCMAKE_BUILD_TYPE=Release -DQNV_UNITY_SERVICES=ON
  cmake --build "$root/build/release-tests" -j "$jobs" --target "${release_programs[@]}"
}

echo "== builds: ASan+UBSan (fuzz targets and all tests), ThreadSanitizer, Release"
in_background asan-build "ASan+UBSan build" build_asan
in_background tsan-build "ThreadSanitizer build" build_tsan
in_background release-build "Release build" build_release
wait_for_steps
phase_end "builds"

# Then every test at once, all trees sharing the machine: each set alone left cores idle at its end
# (its last long programs, the fuzz runs' bound), which the others now fill. The whole ASan tree in
# one run: the test programs first, longest first (their COST), then the fuzz runs. The threaded and
# shipped sets take a few slots beside it and end long before it.
# The entries labelled RealTime wait on real-time timers that a loaded machine upsets: beside the
# other programs at the same priority a restart missed its wait at a load of 16. They run from the
# start at the normal priority while everything else runs at a lower one (nice), so the scheduler
# serves their threads first: at a load of 22 to 27 they passed every time (they take about twice
# as long as on an idle machine), and the machine never waits for them alone.
echo "== all tests: ASan+UBSan (whole suite and fuzz runs), ThreadSanitizer (threaded tests), Release (shipped configuration)"
release_filter=$(IFS='|'; echo "^(${release_programs[*]})(\..*)?$")
side_jobs=$(( jobs / 4 > 1 ? jobs / 4 : 1 ))
real_time() {
  ctest --test-dir "$root/build/tsan" "${ctest_flags[@]}" --no-tests=error -L Concurrency -L RealTime
  ctest --test-dir "$root/build/asan" "${ctest_flags[@]}" --no-tests=error -L RealTime
}
in_background real-time "real-time entries (ThreadSanitizer and ASan+UBSan)" real_time
in_background threaded "threaded tests (ThreadSanitizer)" nice -n 10 \
  ctest --test-dir "$root/build/tsan" "${ctest_flags[@]}" -j "$side_jobs" --no-tests=error -L Concurrency -LE RealTime
in_background shipped "shipped configuration (Release, page allocator on)" nice -n 10 \
  ctest --test-dir "$root/build/release-tests" "${ctest_flags[@]}" -j "$side_jobs" --no-tests=error -R "$release_filter"
in_background asan "whole suite and fuzz runs (ASan+UBSan)" nice -n 10 \
  ctest --test-dir "$root/build/asan" "${ctest_flags[@]}" -j "$test_jobs" --no-tests=error -LE RealTime
wait_for_steps
phase_end "all tests"
