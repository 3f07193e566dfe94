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
set(_qnv_test_macro "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
set(_qnv_concurrency_suite "\\([ \t]*[A-Za-z0-9_]*Concurrency[ \t]*,")

# Adds the entries of one program: NAME runs it with ARGS, in SHARDS pieces, each through LAUNCHER
# (a command line that ends in the program's, or nothing).
function(_qnv_add_program_entries NAME TARGET SHARDS)
  cmake_parse_arguments(ARG "" "" "ARGS;PROPERTIES;LAUNCHER" ${ARGN})
  if(SHARDS LESS_EQUAL 1)
    add_test(NAME ${NAME} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${TARGET}> ${ARG_ARGS})
    set_tests_properties(${NAME} PROPERTIES ${ARG_PROPERTIES})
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
    set_property(TEST ${shard} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${index})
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
                           PROPERTIES ${properties} LABELS Concurrency LAUNCHER ${launcher})
endfunction()
