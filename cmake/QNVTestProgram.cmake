# Every GoogleTest program is one CTest entry: the program runs whole, in one process. Starting a
# sanitized process costs far more than most test cases take, so a process per case spent most of
# the test command on start-up. The programs therefore pass in any order in one process; a case
# that needs a process of its own (a death test, a library initialisation that happens once per
# process) starts a fresh copy of the program itself (TestSupport's FreshProcess, the lifecycle
# tests' EXPECT_SCENARIO). A failing case shows in CTest's output as gtest's "[  FAILED  ]" lines,
# with the program's whole output around them.
#
#   qnv_add_test_program(TARGET [SHARDS <count>] [EMULATOR] [PROPERTIES <CTest test properties>...])
#
# SHARDS splits a long program into that many entries (gtest's own sharding: each entry runs every
# count-th case in one process), so that one program does not hold the phase's end while the
# other cores idle. The entries are named <TARGET>.<n>of<count>.
#
# EMULATOR gives each entry a backend emulator of its own (Tools/BackendEmulator/with_emulator.sh):
# the program reads its state file from QNV_BACKEND_EMULATOR_STATE and may reset it and read its
# logs, since no other entry sees it.
#
# The threaded tests, the suites whose names end in "Concurrency", also run under ThreadSanitizer.
# A tree configured with QNV_SANITIZE=thread builds only what they need: each program keeps its
# sources that declare such a suite, plus its sources that declare no test at all (shared
# helpers); a program without such a suite is left out. Its entries carry the label Concurrency
# and the target QNVConcurrencyTests builds them:
#   cmake --build <tsan tree> --target QNVConcurrencyTests && ctest --test-dir <tsan tree> -L Concurrency
# A module opts in by naming a suite "...Concurrency"; nothing else.

if(QNV_SANITIZE MATCHES "thread")
  set(QNV_CONCURRENCY_ONLY ON)
else()
  set(QNV_CONCURRENCY_ONLY OFF)
endif()
add_custom_target(QNVConcurrencyTests)

set(QNV_CONCURRENCY_FILTER "*Concurrency.*:*Concurrency/*")
# The detector's options for those entries, the test command's (Scripts/test.sh) with the
# project's commented suppression file, so that an entry run by ctest alone reads them too.
set(QNV_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/ThreadSanitizerSuppressions.txt")
set(_qnv_test_macro "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
set(_qnv_concurrency_suite "\\([ \t]*[A-Za-z0-9_]*Concurrency[ \t]*,")

# A test source's compile spends about a quarter of its CPU time parsing GoogleTest, GoogleMock and
# the standard headers they pull in, once per unity batch of every program. With clang, every test
# program of the tree takes one precompiled header of them instead, built once by QNVTestPchHost,
# whose compile options are a test program's (five programs' test sources: 37 % less CPU time on an
# empty compiler cache). GCC's precompiled headers would need one per program; the GCC tree builds
# few test sources.
set(_qnv_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_qnv_pch_default ON)
endif()
option(QNV_TEST_PRECOMPILED_HEADERS "Test programs share one precompiled header of GoogleTest (clang)" ${_qnv_pch_default})
if(QNV_TEST_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_qnv_pch_host_source ${CMAKE_BINARY_DIR}/QNVTestPch/QNVTestPchHost.cpp)
  if(NOT EXISTS ${_qnv_pch_host_source})
    file(WRITE ${_qnv_pch_host_source} "int main() { return 0; }\n")
  endif()
  add_executable(QNVTestPchHost EXCLUDE_FROM_ALL ${_qnv_pch_host_source})
  target_link_libraries(QNVTestPchHost PRIVATE GTest::gtest GTest::gmock qnv_warnings)
  # Built without the compiler cache: a cached header from a checkout at another path would name
  # that checkout's files, which the compiler then checks on every use.
  set_target_properties(QNVTestPchHost PROPERTIES CXX_COMPILER_LAUNCHER "")
  # Without the header's build time in it, the compiler cache can serve the header's users.
  # -pthread: the header must be built as every user compiles, and some users link the threads
  # library, whose compile option the others then take too (qnv_add_test_program).
  target_compile_options(QNVTestPchHost PRIVATE -O0 $<$<BOOL:${QNV_BUILD_FUZZERS}>:-fno-sanitize=fuzzer-no-link>
                         -pthread -Xclang -fno-pch-timestamp)
  set(_qnv_pch_headers <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <functional> <map>
                       <memory> <mutex> <string> <thread> <vector>)
  target_precompile_headers(QNVTestPchHost PRIVATE ${_qnv_pch_headers})
  # The header's binary names the tree it was built in, so its users would miss the compiler cache
  # in a checkout at another path. ccache (sloppiness pch_external_checksum, Scripts/common.sh)
  # hashes this file in its place: the headers and the options it is built from, the same in every
  # checkout. The headers' contents, the compiler and the users' own options are in each user's
  # hash anyway.
  set(_qnv_pch CMakeFiles/QNVTestPchHost.dir/cmake_pch.hxx.pch)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${_qnv_pch}.sum
       CONTENT "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n${_qnv_pch_headers}\n$<TARGET_PROPERTY:QNVTestPchHost,COMPILE_OPTIONS>\n")
endif()

# Adds the entries of one program: NAME runs it with ARGS, in SHARDS pieces, each through LAUNCHER
# (a command line that ends in the program's, or nothing).
function(_qnv_add_program_entries NAME TARGET SHARDS)
  # EXTRA_ENVIRONMENT is not named ENVIRONMENT: that word is also a test property, which PROPERTIES
  # may hold, and a keyword of that name would take it and every property after it.
  cmake_parse_arguments(ARG "" "" "ARGS;PROPERTIES;LAUNCHER;EXTRA_ENVIRONMENT" ${ARGN})
  if(SHARDS LESS_EQUAL 1)
    add_test(NAME ${NAME} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${TARGET}> ${ARG_ARGS})
    set_tests_properties(${NAME} PROPERTIES ${ARG_PROPERTIES})
    if(ARG_EXTRA_ENVIRONMENT)
      set_property(TEST ${NAME} APPEND PROPERTY ENVIRONMENT ${ARG_EXTRA_ENVIRONMENT})
    endif()
    return()
  endif()
  math(EXPR last "${SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(shard ${NAME}.${number}of${SHARDS})
    # The shard is added to the program's own ENVIRONMENT property, if it has one, rather than set
    # by a CMake process wrapped around each entry (about 40 ms of CPU for every start).
    add_test(NAME ${shard} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${TARGET}> ${ARG_ARGS})
    set_tests_properties(${shard} PROPERTIES ${ARG_PROPERTIES})
    set_property(TEST ${shard} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${index} ${ARG_EXTRA_ENVIRONMENT})
  endforeach()
endfunction()

function(qnv_add_test_program TARGET)
  cmake_parse_arguments(ARG "EMULATOR" "SHARDS" "PROPERTIES" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  # A test program's own sources build without optimisation in every tree: optimising them was
  # three quarters of a sanitizer tree's build, and the code under test (the libraries they link)
  # keeps the tree's optimisation.
  target_compile_options(${TARGET} PRIVATE -O0)
  # Nor do they carry the fuzzers' coverage (a tree with QNV_BUILD_FUZZERS gives it to every object):
  # no fuzz target links a test source, and the coverage calls on every branch and comparison of
  # the containers' code instantiated in them are a large part of a program's own CPU time
  # (CoreTests: about 30 % of its user time in one measurement).
  if(QNV_BUILD_FUZZERS)
    target_compile_options(${TARGET} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # Test programs link as fixed-address executables: a position-independent one applies some
  # 450,000 relocations of its own at each start, about a fifth of a start's CPU time under
  # AddressSanitizer, and every scenario and death test starts the program afresh. The library's
  # own code is compiled and shipped as it is either way. ThreadSanitizer keeps the default.
  if(NOT QNV_SANITIZE MATCHES "thread")
    target_link_options(${TARGET} PRIVATE -no-pie)
  endif()
  # The shared precompiled header, named relative to the tree (where every compile runs) so that
  # the compiler cache serves a checkout at any path.
  if(TARGET QNVTestPchHost)
    target_compile_options(${TARGET} PRIVATE -pthread $<$<COMPILE_LANGUAGE:CXX>:-include-pch$<SEMICOLON>${_qnv_pch}>)
    add_dependencies(${TARGET} QNVTestPchHost)
  endif()
  # A hung case must not hold the whole test command.
  set(properties TIMEOUT 900)
  set(launcher)
  if(ARG_EMULATOR)
    set(launcher ${QNV_WITH_BACKEND_EMULATOR})
    # Emulator programs are the long ones, mostly waiting on the network: a fresh tree (no timings
    # of an earlier run) starts them first and fills the cores with the others meanwhile. A
    # program's own COST (PROPERTIES, read last) starts the longest of them before the rest: those
    # whose entries take over a minute under the whole suite's load. The long programs without an
    # emulator say a COST of 1000 or more too: they start while the emulators' keys are made, rather
    # than last, where they held the run's end (programs without a COST, at 0, are the short ones).
    list(APPEND properties FIXTURES_REQUIRED BackendEmulator COST 1000)
  endif()
  list(APPEND properties ${ARG_PROPERTIES})

  if(NOT QNV_CONCURRENCY_ONLY)
    _qnv_add_program_entries(${TARGET} ${TARGET} ${ARG_SHARDS} PROPERTIES ${properties} LAUNCHER ${launcher})
    return()
  endif()

  get_target_property(sources ${TARGET} SOURCES)
  get_target_property(source_dir ${TARGET} SOURCE_DIR)
  set(kept)
  set(has_concurrency OFF)
  foreach(source ${sources})
    set(path ${source})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${source_dir}/${path})
    endif()
    if(NOT path MATCHES "\\.(cpp|cc|c)$")
      list(APPEND kept ${source})
      continue()
    endif()
    file(STRINGS ${path} tests REGEX "${_qnv_test_macro}")
    if(NOT tests)
      list(APPEND kept ${source})
    elseif(tests MATCHES "${_qnv_concurrency_suite}")
      list(APPEND kept ${source})
      set(has_concurrency ON)
    endif()
  endforeach()

  if(NOT has_concurrency)
    set_target_properties(${TARGET} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(TARGET ${TARGET} PROPERTY SOURCES ${kept})
  add_dependencies(QNVConcurrencyTests ${TARGET})
  _qnv_add_program_entries(${TARGET}.Concurrency ${TARGET} ${ARG_SHARDS}
                           ARGS --gtest_filter=${QNV_CONCURRENCY_FILTER}
                           PROPERTIES ${properties} LABELS Concurrency LAUNCHER ${launcher}
                           EXTRA_ENVIRONMENT TSAN_OPTIONS=${QNV_TSAN_OPTIONS})
endfunction()
