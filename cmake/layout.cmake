# The board program's text in the order a run needs it, from
# cmake/layout-ARCHITECTURE.ld (scripts/layout.sh writes it from the pages
# runs on the emulated boards touch, with the link map beside the program).
# The list names members of the system libraries it was made from, and the
# hash of each: with any other library, a Debian update's, another
# toolchain's, it is not applied, and the build says so.
set(layout ${PROJECT_SOURCE_DIR}/cmake/layout-${MODEMFIND_ARCHITECTURE}.ld)
if(NOT EXISTS ${layout})
  return()
endif()
file(STRINGS ${layout} made_for REGEX "^   [^ ]+\\.a [0-9a-f]+$")
set(differing "")
foreach(entry IN LISTS made_for)
  string(REGEX MATCH "([^ ]+) ([0-9a-f]+)$" entry "${entry}")
  set(library ${CMAKE_MATCH_1})
  set(expected ${CMAKE_MATCH_2})
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(actual "")
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    file(SHA256 ${path} actual)
    # A library updated later makes the build check again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  endif()
  if(NOT actual STREQUAL expected)
    list(APPEND differing ${library})
  endif()
endforeach()
if(NOT made_for)
  set(differing "it names none")
endif()
if(differing)
  message(WARNING "${layout} was made for other system libraries than this toolchain links "
                  "(${differing}): the program's text is left in the default order; "
                  "scripts/layout.sh ${MODEMFIND_ARCHITECTURE} makes the list anew")
  return()
endif()
target_link_options(modemfind PRIVATE -Wl,-T,${layout})
set_property(TARGET modemfind APPEND PROPERTY LINK_DEPENDS ${layout})
