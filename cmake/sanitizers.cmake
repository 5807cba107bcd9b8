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

if(_sanitizers)
  list(JOIN _sanitizers "," _sanitizer_list)
  add_compile_options(-fsanitize=${_sanitizer_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sanitizer_list})
endif()
