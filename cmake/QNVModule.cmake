# One function lays out every engine module and service the same way:
#   <Dir>/Public   headers other modules include
#   <Dir>/Private  sources and private headers
#   <Dir>/Tests    GoogleTest sources, one test executable per module
#   <Dir>/Fuzz     one libFuzzer target per source file (built with QNV_BUILD_FUZZERS); their
#                  property check is TestSupport/Fuzz/FuzzRequire.h
# Sources are globbed so adding a file needs no CMake edit. TEST_SHARDS splits a long test program
# into that many CTest entries (cmake/QNVTestProgram.cmake).
function(qnv_add_module NAME)
  cmake_parse_arguments(ARG "" "TEST_SHARDS" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/Private/*.cpp ${dir}/Private/*.c)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/Public/*.h ${dir}/Private/*.h)
  add_library(${NAME} STATIC ${sources} ${headers})
  target_include_directories(${NAME} PUBLIC ${dir}/Public PRIVATE ${dir}/Private)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE qnv_warnings ${ARG_PRIVATE_DEPS})

  if(QNV_BUILD_TESTS AND EXISTS ${dir}/Tests)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/Tests/*.cpp)
    if(test_sources)
      add_executable(${NAME}Tests ${test_sources})
      target_include_directories(${NAME}Tests PRIVATE ${dir}/Private ${dir}/Tests)
      target_link_libraries(${NAME}Tests PRIVATE ${NAME} ${ARG_TEST_DEPS} QNVTestSupport
                            GTest::gtest GTest::gmock GTest::gtest_main qnv_warnings)
      qnv_add_test_program(${NAME}Tests SHARDS ${ARG_TEST_SHARDS}
                           PROPERTIES ENVIRONMENT "QNV_TEST_TMP=${CMAKE_BINARY_DIR}/TestTmp")
    endif()
  endif()

  if(QNV_BUILD_FUZZERS AND EXISTS ${dir}/Fuzz)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${dir}/Fuzz/*.cpp)
    foreach(fuzz_source ${fuzz_sources})
      get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
      add_executable(${fuzz_name} ${fuzz_source})
      target_include_directories(${fuzz_name} PRIVATE ${dir}/Private ${PROJECT_SOURCE_DIR}/TestSupport/Fuzz)
      target_link_libraries(${fuzz_name} PRIVATE ${NAME} qnv_warnings)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      set(corpus ${dir}/Fuzz/Corpus/${fuzz_name})
      set(work ${CMAKE_BINARY_DIR}/FuzzCorpus/${fuzz_name})
      # Each run starts from the committed seeds alone, with a fixed seed, so the bounded run in
      # the test command is the same everywhere; new inputs go to a scratch directory.
      add_test(NAME Fuzz.${fuzz_name}
               COMMAND /bin/sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\""
                       fuzz ${work} ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                       $<TARGET_FILE:${fuzz_name}> -seed=1 -runs=${QNV_FUZZ_RUNS} -max_len=65536 -rss_limit_mb=2048
                       ${work} ${corpus})
      file(MAKE_DIRECTORY ${corpus})
    endforeach()
  endif()
endfunction()
