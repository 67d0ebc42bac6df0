# debian_architecture(OUT TARGET STATIC): the Debian architecture of code
# built for the compiler's TARGET (as `-dumpmachine` prints it), into OUT,
# or a fatal error where it cannot be told: the packages and the archive are
# named by it, and a wrong name installs a program that cannot run. A static
# program needs no C library from the board, so its own may be any.
function(debian_architecture out target static)
  if(NOT target MATCHES "^([^-]+)-(.+-)?linux-(gnu|musl|uclibcgnu|uclibc)(eabihf|eabi)?$")
    message(FATAL_ERROR "cannot tell the Debian architecture of code for ${target}: set MODEMFIND_ARCHITECTURE")
  endif()
  set(cpu ${CMAKE_MATCH_1})
  set(libc ${CMAKE_MATCH_3})
  set(abi ${CMAKE_MATCH_4})
  if(NOT "${libc}" STREQUAL gnu AND NOT static)
    message(FATAL_ERROR "code for ${target} needs its own C library, which no Debian architecture has: "
                        "build it static or set MODEMFIND_ARCHITECTURE")
  endif()
  if(cpu STREQUAL x86_64 AND "${abi}" STREQUAL "")
    set(architecture amd64)
  elseif(cpu MATCHES "^i[3-6]86$" AND "${abi}" STREQUAL "")
    set(architecture i386)
  elseif(cpu STREQUAL aarch64 AND "${abi}" STREQUAL "")
    set(architecture arm64)
  elseif(cpu MATCHES "^arm(v[4-8][a-z]*)?$" AND "${abi}" STREQUAL eabihf)
    set(architecture armhf)
  elseif(cpu MATCHES "^arm(v[4-8][a-z]*)?$" AND "${abi}" STREQUAL eabi)
    set(architecture armel)
  else()
    message(FATAL_ERROR "cannot tell the Debian architecture of code for ${target}: set MODEMFIND_ARCHITECTURE")
  endif()
  set(${out} ${architecture} PARENT_SCOPE)
endfunction()
