# Installation, the Debian package and the archive: the program, its man
# page and its docs, the same bytes from any build of the same sources.
include(GNUInstallDirs)
set(DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
include(${CMAKE_CURRENT_LIST_DIR}/embedded.cmake)

# Reproducible artefacts: every time in them is SOURCE_DATE_EPOCH, by
# default the date of the changelog's last entry, which a git checkout and
# exported sources share; CPack stamps the .deb's members and files with it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog trailers REGEX "^ -- ")
  list(GET trailers 0 trailer)
  string(REGEX REPLACE "^.*>  " "" changelog_date "${trailer}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC date -d "${changelog_date}" +%s
                  OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# What the static program embeds, credited in the copyright file and the
# package's Static-Built-Using (libstdc++ and libgcc in every build, the C
# library too in a static one).
set(embedded_libraries libstdc++.a libgcc.a libgcc_eh.a)
if(MODEMFIND_STATIC)
  list(APPEND embedded_libraries libc.a)
endif()
source_packages_of(embedded_sources ${embedded_libraries})
set(MODEMFIND_EMBEDDED_COMMENT "")
if(embedded_sources)
  if(MODEMFIND_STATIC)
    set(what "the GNU C Library (LGPL-2.1+), libstdc++ and libgcc (GPL-3+\n with the GCC Runtime Library Exception 3.1)")
    set(where "https://sourceware.org/glibc/\n and https://gcc.gnu.org/")
    set(licences "/usr/share/common-licenses/LGPL-2.1 and\n /usr/share/common-licenses/GPL-3")
  else()
    set(what "libstdc++ and libgcc (GPL-3+ with the GCC\n Runtime Library Exception 3.1)")
    set(where "https://gcc.gnu.org/")
    set(licences "/usr/share/common-licenses/GPL-3")
  endif()
  string(CONCAT MODEMFIND_EMBEDDED_COMMENT "\nComment: The program is linked statically with ${what}, built from\n"
                " the Debian source packages ${embedded_sources}.\n"
                " Their sources: `apt-get source` of those packages from the Debian\n"
                " archive, or ${where}. On Debian systems the licences are in\n ${licences};\n"
                " the exception is at https://www.gnu.org/licenses/gcc-exception-3.1.html.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)

# Debian keeps man pages and docs gzip-compressed, reproducibly (-n).
function(gzip_file source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9n -c ${source} > ${output}
                     DEPENDS ${source}
                     VERBATIM)
endfunction()
gzip_file(${PROJECT_SOURCE_DIR}/doc/modemfind.1 ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz)
gzip_file(${PROJECT_SOURCE_DIR}/doc/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
gzip_file(${PROJECT_SOURCE_DIR}/doc/README ${CMAKE_CURRENT_BINARY_DIR}/README.gz)
add_custom_target(docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                                   ${CMAKE_CURRENT_BINARY_DIR}/README.gz)

install(TARGETS modemfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.gz ${CMAKE_CURRENT_BINARY_DIR}/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${DOC_DIR})

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "modemfind maintainers <maintainers@modemfind.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MODEMFIND_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)  # as the serial tools: picocom, minicom
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Fields CPack does not know, added once the package is made
# (finish-package.cmake). A program with no library interface: any
# architecture's may satisfy a dependency on it.
set(CPACK_MODEMFIND_CONTROL_FIELDS "Multi-Arch: foreign")
if(embedded_sources)
  list(APPEND CPACK_MODEMFIND_CONTROL_FIELDS "Static-Built-Using: ${embedded_sources}")
endif()
# What lintian is told, each with its reason.
set(overrides "")
if(embedded_sources)
  string(APPEND overrides "# Static-Built-Using is Debian Policy's (4.6.2, 7.8); Debian 12's lintian does not know it yet.\n"
                          "${PROJECT_NAME}: unknown-field Static-Built-Using\n")
endif()
if(MODEMFIND_STATIC)
  if(MODEMFIND_ARCHITECTURE STREQUAL armhf)
    set(boards "every 32-bit ARM board from ARMv6 on")
  else()
    set(boards "every ${MODEMFIND_ARCHITECTURE} board")
  endif()
  string(APPEND overrides "# One program for ${boards}, whatever C library its userland has, or none.\n"
                          "${PROJECT_NAME}: statically-linked-binary [usr/bin/${PROJECT_NAME}]\n")
else()
  string(APPEND overrides "# Built with -D_FORTIFY_SOURCE=2: every call it could check has its size proven at compile\n"
                          "# time, or a buffer whose size the compiler cannot see (a span), so none imports a _chk function.\n"
                          "${PROJECT_NAME}: hardening-no-fortify-functions [usr/bin/${PROJECT_NAME}]\n")
  # Computed from the program's symbol versions, so that a new one cannot be missed.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
if(overrides)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides "${overrides}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()
# Modes fixed, whatever the build's umask: the control files', and the
# directories CPack makes; the ar members' are fixed after (finish-package.cmake).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the AT port of a SIM7600E-H cellular modem and open it")
set(CPACK_PACKAGE_DESCRIPTION
    "The SIMCom SIM7600E-H shows up on USB as several serial terminals.
modemfind tries ttyUSB1 to ttyUSB3 and then every tty in /dev, sends
\"AT\" and the model query \"AT+CGMM\" on each, opens the one that
identifies itself as the SIM7600E-H at 115200 bit/s 8N1, and logs a
short report on standard error. It needs access to the serial devices:
run it as root or as a member of the dialout group.")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack-environment.cmake
     CONTENT "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} @source_date_epoch@)\nendif()\n"
     @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-environment.cmake)
# Once the package is made: its ar members' modes fixed, and SHA256SUMS
# beside the artefacts, which `sha256sum -c` checks a copy with.
set(CPACK_MODEMFIND_OUTPUT ${CMAKE_CURRENT_BINARY_DIR})
if(MODEMFIND_STATIC)
  set(CPACK_MODEMFIND_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-${MODEMFIND_ARCHITECTURE}.tar.gz)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/finish-package.cmake)
include(CPack)

# For boards without dpkg: the program, its man page, the user's README and
# the copyright in one directory, packed reproducibly. Built with everything else.
if(MODEMFIND_STATIC)
  set(archive ${PROJECT_NAME}-${PROJECT_VERSION}-${MODEMFIND_ARCHITECTURE})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${archive})  # ${staged}.tar.gz is CPACK_MODEMFIND_ARCHIVE
  add_custom_command(OUTPUT ${staged}.tar.gz
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:modemfind> ${PROJECT_SOURCE_DIR}/doc/modemfind.1
                             ${PROJECT_SOURCE_DIR}/doc/README ${CMAKE_CURRENT_BINARY_DIR}/copyright ${staged}
                     COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w
                             --mtime=@${source_date_epoch} -czf ${staged}.tar.gz
                             -C ${CMAKE_CURRENT_BINARY_DIR} ${archive}
                     DEPENDS modemfind ${PROJECT_SOURCE_DIR}/doc/modemfind.1 ${PROJECT_SOURCE_DIR}/doc/README
                             ${CMAKE_CURRENT_BINARY_DIR}/copyright
                     VERBATIM)
  add_custom_target(archive ALL DEPENDS ${staged}.tar.gz)
endif()
