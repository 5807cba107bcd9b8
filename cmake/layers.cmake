# SPDX-License-Identifier: MIT
# The layer table (src/layers.txt) read for the build, and each layer's include root: a folder
# of the build tree holding links to the layer's own folders and top-level headers, so that a
# library given it sees nothing else of src/ but what its links bring.

# Reads TABLE into FEROLAN_LAYERS (the layers in table order) and, for each layer L,
# FEROLAN_LAYER_<L>_PARTS and FEROLAN_LAYER_<L>_USES. Stops the configuration on a row it cannot
# read, a part that does not exist, or a layer naming one that is not above it (so no cycle).
function(ferolan_read_layers table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  get_filename_component(root ${table} DIRECTORY)
  file(STRINGS ${table} lines)
  set(layers)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([^|]*)[|]([^|]*)[|]([^|]*)$")
      message(FATAL_ERROR "${table}: not a row of three fields: ${line}")
    endif()
    # Each regex command below resets CMAKE_MATCH_<n>.
    set(parts_field "${CMAKE_MATCH_2}")
    set(uses_field "${CMAKE_MATCH_3}")
    string(STRIP "${CMAKE_MATCH_1}" layer)
    string(REGEX MATCHALL "[^ \t]+" parts "${parts_field}")
    string(REGEX MATCHALL "[^ \t]+" uses "${uses_field}")
    if(NOT layer MATCHES "^[a-z_]+$" OR layer IN_LIST layers)
      message(FATAL_ERROR "${table}: `${layer}` is not a new layer name")
    endif()
    foreach(used IN LISTS uses)
      if(NOT used IN_LIST layers)
        message(FATAL_ERROR "${table}: ${layer} may include ${used}, which is no layer above it")
      endif()
    endforeach()
    foreach(part IN LISTS parts)
      if(NOT (part MATCHES "/$" AND IS_DIRECTORY ${root}/${part})
         AND NOT EXISTS ${root}/${part}.hpp AND NOT EXISTS ${root}/${part}.cpp)
        message(FATAL_ERROR "${table}: ${layer}'s part ${part} is neither a folder nor a module")
      endif()
    endforeach()
    list(APPEND layers ${layer})
    set(FEROLAN_LAYER_${layer}_PARTS ${parts} PARENT_SCOPE)
    set(FEROLAN_LAYER_${layer}_USES ${uses} PARENT_SCOPE)
  endforeach()
  set(FEROLAN_LAYERS ${layers} PARENT_SCOPE)
endfunction()

# Makes LAYER's include root under the current binary directory, whose parts (read by
# ferolan_read_layers) lie under SOURCE_ROOT, and sets OUT_VAR to it. The root is made anew at each
# configuration, so a part taken out of the table is gone from it; a file added to a folder needs
# nothing, the link being to the folder. The root lies under <build>/src/, where .clang-tidy's
# header filter takes the program's headers to be.
function(ferolan_layer_include_root layer source_root out_var)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${layer})
  # Removes the links, never what they point to.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(part IN LISTS FEROLAN_LAYER_${layer}_PARTS)
    if(part MATCHES "^(.*)/$")
      set(target ${source_root}/${CMAKE_MATCH_1})
      set(link ${root}/${CMAKE_MATCH_1})
    elseif(EXISTS ${source_root}/${part}.hpp)
      set(target ${source_root}/${part}.hpp)
      set(link ${root}/${part}.hpp)
    else()
      # A module without a header, such as the program's main, is included by nobody.
      continue()
    endif()
    get_filename_component(link_directory ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_directory})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endforeach()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()
