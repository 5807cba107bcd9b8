# SPDX-License-Identifier: MIT
# Warnings for our own targets only; third-party headers are included as system headers.
add_library(standard_warnings INTERFACE)
target_compile_options(standard_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                   -Wnon-virtual-dtor -Wold-style-cast)
if(FEROLAN_WERROR)
  target_compile_options(standard_warnings INTERFACE -Werror)
endif()
