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
  # A service module stands on the platform frame: a program that takes only some of its objects
  # (a fuzz target, a test of one part) gets the frame's objects those need from the frame's
  # archive, whichever other objects a batch of sources brings along. Programs that link the frame
  # whole (QNVPlatform) take nothing from the archive. Such a program also links the services a
  # batch calls into (qnv_link_services_for_fuzz_targets, Source/CMakeLists.txt, for the fuzz targets).
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/Source/" service_at)
  if(service_at EQUAL 0)
    target_link_libraries(${NAME} PUBLIC QNVPlatformArchive)
    set_property(GLOBAL APPEND PROPERTY QNV_SERVICE_MODULES ${NAME})
  endif()
  # The service modules' sources compile in batches unless QNV_UNITY_SERVICES is off, as the
  # engine modules' do.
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
      if(service_at EQUAL 0)
        set_property(GLOBAL APPEND PROPERTY QNV_SERVICE_FUZZ_TARGETS ${fuzz_name})
      endif()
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

# The libraries that ITEMS (a target's link libraries) link whole, through the interface targets
# (<Module>Service) and the libraries they name.
function(_qnv_linked_whole ITEMS OUT)
  set(whole)
  foreach(item ${ITEMS})
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item MATCHES "^\\$<LINK_LIBRARY:WHOLE_ARCHIVE,(.+)>$")
      string(REPLACE "," ";" libraries "${CMAKE_MATCH_1}")
      list(APPEND whole ${libraries})
    elseif(NOT item MATCHES "^\\$<" AND TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(below ${item} INTERFACE_LINK_LIBRARIES)
        if(below)
          _qnv_linked_whole("${below}" below_whole)
          list(APPEND whole ${below_whole})
        endif()
      endif()
    endif()
  endforeach()
  set(${OUT} ${whole} PARENT_SCOPE)
endfunction()

# A service's fuzz target takes from its module's archive only the objects its reader needs, but
# each comes in a batch of the module's sources, which may call into other services (a login check,
# a token, the real-time layer's threads). Runs once every module is declared: each such target
# links every service module plain, except those it already links whole (CMake refuses one library
# both ways), so the linker takes what the batches name and nothing else; and only the shared
# libraries it calls stay needed (a plain real-time layer would otherwise load GStreamer in every run).
function(qnv_link_services_for_fuzz_targets)
  get_property(targets GLOBAL PROPERTY QNV_SERVICE_FUZZ_TARGETS)
  get_property(modules GLOBAL PROPERTY QNV_SERVICE_MODULES)
  foreach(target ${targets})
    get_target_property(links ${target} LINK_LIBRARIES)
    _qnv_linked_whole("${links}" whole)
    set(plain ${modules})
    if(whole)
      list(REMOVE_ITEM plain ${whole})
    endif()
    target_link_libraries(${target} PRIVATE ${plain})
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endforeach()
endfunction()
