# Sanitizer builds apply to every target of the tree, so the core and its tests are checked alike.
if(QNV_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QNV_BUILD_FUZZERS needs clang")
  endif()
  if(NOT QNV_SANITIZE)
    set(QNV_SANITIZE address,undefined)
  elseif(NOT QNV_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QNV_BUILD_FUZZERS needs AddressSanitizer, not QNV_SANITIZE=${QNV_SANITIZE}")
  endif()
  # Coverage for libFuzzer in every object; the test programs of the same tree link them as they
  # are (the sanitizer runtime answers the coverage hooks when libFuzzer is not linked).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QNV_SANITIZE)
  set(_qnv_san_flags -fsanitize=${QNV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_qnv_san_flags})
  add_link_options(${_qnv_san_flags})
  if(QNV_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Relative to the tree, where every compile runs, so that a clone at another path shares the
    # compiler cache.
    file(RELATIVE_PATH _qnv_ignorelist ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/UndefinedBehaviorIgnorelist.txt)
    add_compile_options(-fsanitize-ignorelist=${_qnv_ignorelist})
  endif()
endif()
