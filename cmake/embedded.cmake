# source_packages_of(OUT LIBRARY...): the Debian source packages, with their
# exact versions, of the LIBRARY files (libc.a, libstdc++.a) that the C++
# compiler links, as Static-Built-Using lists them ("gcc-12 (= 12.2.0-14)"),
# into OUT. Empty where dpkg does not know the files (a toolchain of one's own).
function(source_packages_of out)
  set(sources "")
  foreach(library IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      continue()  # this compiler has no such library
    endif()
    file(REAL_PATH "${path}" path)
    execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      message(STATUS "${library}: no Debian package holds ${path}; the package names no embedded sources")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE "^([^:, ]+).*" "\\1" package "${owner}")
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${package}
                    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
