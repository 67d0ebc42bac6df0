# Installation and the Debian package: the program, its man page and its docs.
include(GNUInstallDirs)
set(DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

# Debian keeps man pages and changelogs gzip-compressed, reproducibly (-n).
function(gzip_file source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9n -c ${source} > ${output}
                     DEPENDS ${source}
                     VERBATIM)
endfunction()
gzip_file(${PROJECT_SOURCE_DIR}/doc/modemfind.1 ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz)
gzip_file(${PROJECT_SOURCE_DIR}/doc/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

install(TARGETS modemfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${DOC_DIR})

# Reproducible artefacts: every time in them is SOURCE_DATE_EPOCH, by
# default the last commit's date (without git, the changelog's), so that the
# bytes are a function of the sources alone. CPack stamps the .deb's members
# and files with it when it is in its environment.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE source_date_epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT source_date_epoch)
    file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog trailer REGEX "^ -- ")
    string(REGEX REPLACE "^.*>  " "" changelog_date "${trailer}")
    execute_process(COMMAND date -d "${changelog_date}" +%s OUTPUT_VARIABLE source_date_epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack-environment.cmake
     CONTENT "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} @source_date_epoch@)\nendif()\n"
     @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-environment.cmake)

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "modemfind maintainers <maintainers@modemfind.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MODEMFIND_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(MODEMFIND_STATIC)
  # Nothing from the board but its kernel; lintian is told why the binary is static.
  install(FILES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${PROJECT_NAME})
else()
  # libstdc++ and libgcc are linked in; the newest C library symbol used is GLIBC_2.34.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the AT port of a SIM7600E-H cellular modem and open it")
set(CPACK_PACKAGE_DESCRIPTION
    "The SIMCom SIM7600E-H shows up on USB as several serial terminals.
modemfind tries ttyUSB1 to ttyUSB3 and then every tty in /dev, sends
\"AT\" and the model query \"AT+CGMM\" on each, opens the one that
identifies itself as the SIM7600E-H at 115200 bit/s 8N1, and logs a
short report on standard error. It needs access to the serial devices:
run it as root or as a member of the dialout group.")
# SHA256SUMS beside the artefacts, once the package is made: `sha256sum -c`
# checks a copy.
set(CPACK_MODEMFIND_OUTPUT ${CMAKE_CURRENT_BINARY_DIR})
if(MODEMFIND_STATIC)
  set(CPACK_MODEMFIND_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-${MODEMFIND_ARCHITECTURE}.tar.gz)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)
include(CPack)

# For boards without dpkg: the program, its man page, README and copyright in
# one directory, packed reproducibly. Built with everything else.
if(MODEMFIND_STATIC)
  set(archive ${PROJECT_NAME}-${PROJECT_VERSION}-${MODEMFIND_ARCHITECTURE})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${archive})  # ${staged}.tar.gz is CPACK_MODEMFIND_ARCHIVE
  add_custom_command(OUTPUT ${staged}.tar.gz
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:modemfind> ${PROJECT_SOURCE_DIR}/doc/modemfind.1
                             ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright ${staged}
                     COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w
                             --mtime=@${source_date_epoch} -czf ${staged}.tar.gz
                             -C ${CMAKE_CURRENT_BINARY_DIR} ${archive}
                     DEPENDS modemfind ${PROJECT_SOURCE_DIR}/doc/modemfind.1 ${PROJECT_SOURCE_DIR}/README.md
                             ${PROJECT_SOURCE_DIR}/doc/copyright
                     VERBATIM)
  add_custom_target(archive ALL DEPENDS ${staged}.tar.gz)
endif()
