# One function lays out every engine module and service the same way:
#   <Dir>/Public   headers other modules include
#   <Dir>/Private  sources and private headers
#   <Dir>/Tests    GoogleTest sources, one test executable per module
#   <Dir>/Fuzz     one libFuzzer target per source file (built with QNV_BUILD_FUZZERS); their
#                  property check is TestSupport/Fuzz/FuzzRequire.h
# Sources are globbed so adding a file needs no CMake edit. TEST_SHARDS splits a long test program
# into that many CTest entries, TEST_PROPERTIES are more CTest properties of them
# (cmake/QNVTestProgram.cmake).
function(qnv_add_module NAME)
  cmake_parse_arguments(ARG "" "TEST_SHARDS" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/Private/*.cpp ${dir}/Private/*.c)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/Public/*.h ${dir}/Private/*.h)
  add_library(${NAME} STATIC ${sources} ${headers})
  target_include_directories(${NAME} PUBLIC ${dir}/Public PRIVATE ${dir}/Private)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE qnv_warnings ${ARG_PRIVATE_DEPS})
  # A service module's sources stay one object each: its fuzz targets and some of its tests take
  # only the objects they need from the archive, without the platform frame, and a batch would
  # drag the frame's references in with them. A tree whose programs all link every service whole
  # (QNV_UNITY_SERVICES) batches them as the engine modules are.
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/Source/" service_at)
  if(service_at EQUAL 0 AND NOT QNV_UNITY_SERVICES)
    set_target_properties(${NAME} PROPERTIES UNITY_BUILD OFF)
  elseif(service_at EQUAL 0)
    # A registration that nothing refers to (<...>Registration.cpp) stays an object of its own: in
    # a batch, a program that links the module plain and needs any other source of the batch would
    # register the component (or the teardown) too.
    foreach(source ${sources})
      if(source MATCHES "Registration\\.cpp$")
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()

  if(QNV_BUILD_TESTS AND EXISTS ${dir}/Tests)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/Tests/*.cpp)
    if(test_sources)
      add_executable(${NAME}Tests ${test_sources})
      target_include_directories(${NAME}Tests PRIVATE ${dir}/Private ${dir}/Tests)
      target_link_libraries(${NAME}Tests PRIVATE ${NAME} ${ARG_TEST_DEPS} QNVTestSupport
                            GTest::gtest GTest::gmock GTest::gtest_main qnv_warnings)
      qnv_add_test_program(${NAME}Tests SHARDS ${ARG_TEST_SHARDS}
                           PROPERTIES ENVIRONMENT "QNV_TEST_TMP=${CMAKE_BINARY_DIR}/TestTmp" ${ARG_TEST_PROPERTIES})
    endif()
  endif()

  if(QNV_BUILD_FUZZERS AND EXISTS ${dir}/Fuzz)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${dir}/Fuzz/*.cpp)
    foreach(fuzz_source ${fuzz_sources})
      get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
      qnv_add_fuzz_target(${fuzz_name} ${fuzz_source})
      target_include_directories(${fuzz_name} PRIVATE ${dir}/Private)
      target_link_libraries(${fuzz_name} PRIVATE ${NAME})
    endforeach()
  endif()
endfunction()

# One libFuzzer target from SOURCE, with its committed seeds in <SOURCE's dir>/Corpus/<NAME>, and
# its CTest entry Fuzz.<NAME>: a bounded run (QNV_FUZZ_RUNS inputs, or QNV_FUZZ_SECONDS if that
# comes first) from those seeds alone, new inputs going to a scratch directory. Each run takes a
# fresh random seed, which libFuzzer prints ("INFO: Seed: N"); QNV_FUZZ_SEED=N in the environment
# replays that run. The target QNVFuzzTargets builds every one of them and only what they link.
# A run names no newly covered functions (-print_funcs=0): naming them started the symbolizer on
# the whole program in each run, for a few lines of output.
add_custom_target(QNVFuzzTargets)
function(qnv_add_fuzz_target NAME SOURCE)
  get_filename_component(source_dir ${SOURCE} DIRECTORY)
  add_executable(${NAME} ${SOURCE})
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/TestSupport/Fuzz)
  target_link_libraries(${NAME} PRIVATE qnv_warnings)
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(QNVFuzzTargets ${NAME})
  set(corpus ${source_dir}/Corpus/${NAME})
  set(work ${CMAKE_BINARY_DIR}/FuzzCorpus/${NAME})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME Fuzz.${NAME}
           COMMAND /bin/sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\" -seed=\${QNV_FUZZ_SEED:-0}"
                   fuzz ${work} $<TARGET_FILE:${NAME}> -runs=${QNV_FUZZ_RUNS} -max_total_time=${QNV_FUZZ_SECONDS} -max_len=65536 -rss_limit_mb=2048
                   -print_funcs=0 ${work} ${corpus})
  # Each run keeps one core busy for up to its bound and waits on nothing: in a run of the whole tree
  # they start after the long test programs and before the short ones (COST 0), which then fill the
  # cores to its end. Started last, the runs that reach the time bound held the end alone.
  set_tests_properties(Fuzz.${NAME} PROPERTIES COST 500 ENVIRONMENT ASAN_OPTIONS=detect_leaks=1)
endfunction()

# A service module's scenarios against the backend emulator: the sources of its EmulatorTests
# folder as the program <NAME>EmulatorTests, with the emulator helpers of the modules it stands on,
# linked as a game's process is (the platform frame, the engine modules, the services a logged-in
# platform needs and <NAME>Service whole). Each program starts an emulator of its own, so they run
# in parallel; SHARDS splits one into that many CTest entries, PROPERTIES are their CTest properties.
function(qnv_add_service_emulator_tests NAME)
  cmake_parse_arguments(ARG "" "SHARDS" "PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/EmulatorTests/*.cpp)
  if(NOT QNV_BUILD_TESTS OR NOT sources)
    return()
  endif()
  set(program ${NAME}EmulatorTests)
  add_executable(${program} ${sources})
  set(helpers Messaging/EmulatorTests Connect/Private Connect/EmulatorTests Platform/Private Platform/Tests/Lifecycle
              Platform/Tests/EmulatorTests Backend/Tests/EmulatorTests Auth/LoginEmulatorTests)
  list(TRANSFORM helpers PREPEND ${PROJECT_SOURCE_DIR}/Source/)
  target_include_directories(${program} PRIVATE ${helpers})
  set(services AuthService ConnectService MessagingService ${NAME}Service)
  list(REMOVE_DUPLICATES services)
  target_link_libraries(${program} PRIVATE QNVPlatform Core SSL HTTP HTTPRetry PlatformCrypto Stomp WebSockets ${services}
                        QNVTestSupport OpenSSL::Crypto CURL::libcurl GTest::gtest GTest::gmock GTest::gtest_main qnv_warnings)
  qnv_add_test_program(${program} EMULATOR SHARDS ${ARG_SHARDS} PROPERTIES ${ARG_PROPERTIES})
endfunction()
