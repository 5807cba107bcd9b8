# SPDX-License-Identifier: MIT
# Sanitizers apply to everything built here, tests and test servers included.
if(ENABLE_TSAN AND (ENABLE_ASAN OR ENABLE_UBSAN))
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer or UBSan")
endif()

set(_sanitizers "")
if(ENABLE_ASAN)
  list(APPEND _sanitizers address)
endif()
if(ENABLE_UBSAN)
  list(APPEND _sanitizers undefined)
endif()
if(ENABLE_TSAN)
  list(APPEND _sanitizers thread)
endif()

if(FEROLAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FEROLAN_FUZZ needs clang++ (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The coverage feedback libFuzzer steers by, in the program's code as much as in the fuzzers';
  # only the fuzzers link libFuzzer itself (tests/fuzz), the rest just the coverage's runtime.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

if(_sanitizers)
  list(JOIN _sanitizers "," _sanitizer_list)
  add_compile_options(-fsanitize=${_sanitizer_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sanitizer_list})
endif()
