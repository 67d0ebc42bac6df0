# embedded_sources(OUT LIBRARY...): the Debian source packages, with their
# exact versions, of the LIBRARY files (libc.a, libstdc++.a) that the C++
# compiler links, as Built-Using lists them ("gcc-12 (= 12.2.0-14)"), into
# OUT. Empty where dpkg does not know the files (a toolchain of one's own).
function(embedded_sources out)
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
    # dpkg-query -S names a package that several architectures may hold
    # (Multi-Arch: same, as libstdc++-12-dev:amd64) with its architecture,
    # so that the look-up below reads that one package's record alone.
    string(REGEX REPLACE "^([^, ]+): .*" "\\1" package "${owner}")
    source_of(source ${package})
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# source_of(OUT PACKAGE): the source packages, "name (= version)", that the
# installed PACKAGE's files were built from. A native library package is its
# own source's; Debian's cross toolchain repacks another architecture's
# libraries (libc6-dev-armel-cross, 2.36-8cross1, from cross-toolchain-base)
# and records what it repacked, among the sources it was built with, in its
# own Built-Using: the one whose version its own version extends with
# "cross" ("glibc (= 2.36-8)"; not "binutils (= 2.40-2)"). Such a package's
# files come from both: the repacked source and its own ("cross-toolchain-base
# (= 66)"), which built them.
function(source_of out package)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}\n\${source:Package} (= \${source:Version})\n\${Built-Using}"
                          ${package}
                  OUTPUT_VARIABLE record COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" record "${record}")
  list(GET record 0 version)
  list(GET record 1 source)
  list(LENGTH record fields)
  if(fields GREATER 2)
    list(GET record 2 built_using)
    string(REPLACE ", " ";" built_using "${built_using}")
    foreach(candidate IN LISTS built_using)
      string(REGEX REPLACE "^[^ ]+ \\(= (.+)\\)$" "\\1cross" repacked "${candidate}")
      string(FIND "${version}" "${repacked}" at)
      if(at EQUAL 0)
        set(${out} "${candidate};${source}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  if(version MATCHES "cross")
    message(FATAL_ERROR "${package} ${version} records no source it repacked in its Built-Using: cannot tell what the program embeds")
  endif()
  set(${out} "${source}" PARENT_SCOPE)
endfunction()
