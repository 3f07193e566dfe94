# Every GoogleTest program is one CTest entry: the program runs whole, in one process. Starting a
# sanitized process costs far more than most test cases take, so a process per case spent most of
# the test command on start-up. The programs therefore pass in any order in one process; a case
# that needs a process of its own (a death test, a library initialisation that happens once per
# process) starts a fresh copy of the program itself (TestSupport's FreshProcess, the lifecycle
# tests' EXPECT_SCENARIO). A failing case shows in CTest's output as gtest's "[  FAILED  ]" lines,
# with the program's whole output around them.
#
#   qnv_add_test_program(TARGET [PROPERTIES <CTest test properties>...])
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

function(qnv_add_test_program TARGET)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  # A hung case must not hold the whole test command.
  set(properties TIMEOUT 900 ${ARG_PROPERTIES})

  if(NOT QNV_CONCURRENCY_ONLY)
    add_test(NAME ${TARGET} COMMAND ${TARGET})
    set_tests_properties(${TARGET} PROPERTIES ${properties})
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
  add_test(NAME ${TARGET}.Concurrency COMMAND ${TARGET} --gtest_filter=${QNV_CONCURRENCY_FILTER})
  set_tests_properties(${TARGET}.Concurrency PROPERTIES ${properties} LABELS Concurrency)
endfunction()
