# Installation, the Debian packages and the archive: the program, its man
# page and its docs, the same bytes from any build of the same sources.
include(GNUInstallDirs)
set(DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
include(${CMAKE_CURRENT_LIST_DIR}/embedded.cmake)

# One version: the changelog's last entry names it and dates it, and a
# changed changelog configures the build again, so that no package leaves
# with an older entry's version or date.
set(changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
# Read with dpkg's own parser in every build, one with a toolchain file of
# its own for a system without dpkg too: a parser of ours could read another
# version or date than dpkg, which makes the packages, reads. Such a build
# gets the tool as it gets its compiler (Yocto: DEPENDS on dpkg-native).
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(NOT DPKG_PARSECHANGELOG)
  message(FATAL_ERROR "dpkg-parsechangelog (package dpkg-dev) is missing: the version and date of the program "
                      "and its packages are read from doc/changelog with it")
endif()
function(changelog_field out field)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${changelog} -S ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
changelog_field(changelog_version Version)
changelog_field(changelog_timestamp Timestamp)
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "dpkg-parsechangelog reads version ${changelog_version} in doc/changelog, CMakeLists.txt "
                      "read ${PROJECT_VERSION} in its first line: make the entry's first line plain")
endif()
# A packager's version (debian/rules: debian/changelog's upstream part) must be it too.
if(DEFINED MODEMFIND_EXPECTED_VERSION AND NOT MODEMFIND_EXPECTED_VERSION STREQUAL changelog_version)
  message(FATAL_ERROR "the package's upstream version is ${MODEMFIND_EXPECTED_VERSION}, doc/changelog's last entry "
                      "${changelog_version}: the program takes its version from doc/changelog, so make them one")
endif()
# The man page with the entry's version and date in its title.
execute_process(COMMAND date -u -d @${changelog_timestamp} +%Y-%m-%d OUTPUT_VARIABLE MODEMFIND_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(MODEMFIND_VERSION ${changelog_version})
configure_file(${PROJECT_SOURCE_DIR}/doc/modemfind.1 ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1 @ONLY)
# Reproducible artefacts: every time in them is SOURCE_DATE_EPOCH, by
# default the date of the changelog's last entry, which a git checkout and
# exported sources share.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(source_date_epoch ${changelog_timestamp})
endif()

# The debug symbols, for a debug package beside each program's
# (src/main splits them off): the same bytes from any build directory.
target_compile_options(project_options INTERFACE -g -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                                 -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

# What the program embeds, credited in the copyright file and the package's
# Built-Using, with the exact versions of the sources the toolchain's
# libraries were built from: libstdc++ and libgcc in every build, the C
# library too in a static one. Debian 12's Policy (4.6.2, 7.8) asks for
# Built-Using where a licence requires the source to be kept, as the GNU C
# Library's LGPL does; it has no Static-Built-Using, which its lintian
# does not know either.
set(built_using "")
if(MODEMFIND_STATIC OR MODEMFIND_STATIC_RUNTIME)
  embedded_sources(runtime_source libstdc++.a libgcc.a libgcc_eh.a)
  set(built_using ${runtime_source})
endif()
# origin_of(OUT SOURCES UPSTREAM): where the library built from Debian's
# SOURCES ("cross-toolchain-base (= 66), glibc (= 2.36-8)") comes from, for
# the copyright file; UPSTREAM where they are not known.
function(origin_of out sources upstream)
  string(REPLACE ", " ";" sources "${sources}")
  set(fetch "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^([^ ]+) \\(= (.+)\\)$")
      set(${out} "from ${upstream}" PARENT_SCOPE)
      return()
    endif()
    list(APPEND fetch "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endforeach()
  if(NOT fetch)
    set(${out} "from ${upstream}" PARENT_SCOPE)
    return()
  endif()
  list(LENGTH sources count)
  set(packages "package")
  if(count GREATER 1)
    set(packages "packages")
  endif()
  list(JOIN sources ", " sources)
  list(JOIN fetch " " fetch)
  set(${out} "built from the Debian source ${packages} ${sources},\n fetched by `apt-get source ${fetch}`;\n snapshot.debian.org keeps every version" PARENT_SCOPE)
endfunction()
set(MODEMFIND_EMBEDDED "")
if(MODEMFIND_STATIC)
  embedded_sources(c_library_source libc.a)
  list(APPEND built_using ${c_library_source})
  origin_of(origin "${c_library_source}" https://sourceware.org/glibc/)
  if(origin MATCHES "^built from the Debian")
    # scripts/library-sources.sh puts them there, as LGPL-2.1 section 6 asks.
    string(APPEND origin ".\n A release ships these source packages beside this package or tar.gz,\n in its sources directory")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/doc/copyright-glibc.in paragraphs)
  string(CONFIGURE "${paragraphs}" paragraphs @ONLY)
  string(APPEND MODEMFIND_EMBEDDED "${paragraphs}")
endif()
if(MODEMFIND_STATIC OR MODEMFIND_STATIC_RUNTIME)
  origin_of(origin "${runtime_source}" https://gcc.gnu.org/)
  # The exception's text, which /usr/share/common-licenses lacks, in full as
  # the copyright format holds text: each line indented, an empty one a ".".
  file(READ ${PROJECT_SOURCE_DIR}/doc/licenses/GCC-exception-3.1 gcc_exception)
  string(REGEX REPLACE "\n$" "" gcc_exception "${gcc_exception}")
  string(REPLACE "\n" "\n " gcc_exception " ${gcc_exception}")
  foreach(pass 1 2)  # the second for empty lines in a row
    string(REPLACE "\n \n" "\n .\n" gcc_exception "${gcc_exception}")
  endforeach()
  file(READ ${PROJECT_SOURCE_DIR}/doc/copyright-gcc.in paragraphs)
  string(CONFIGURE "${paragraphs}" paragraphs @ONLY)
  string(APPEND MODEMFIND_EMBEDDED "${paragraphs}")
endif()
string(REPLACE ", " ";" built_using "${built_using}")
list(REMOVE_DUPLICATES built_using)
list(SORT built_using)
list(JOIN built_using ", " built_using)
configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)

# Debian keeps man pages and docs gzip-compressed, reproducibly (-n).
function(gzip_file source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9n -c ${source} > ${output}
                     DEPENDS ${source}
                     VERBATIM)
endfunction()
gzip_file(${CMAKE_CURRENT_BINARY_DIR}/modemfind.1 ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz)
gzip_file(${changelog} ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
gzip_file(${PROJECT_SOURCE_DIR}/doc/README ${CMAKE_CURRENT_BINARY_DIR}/README.gz)
add_custom_target(docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                                   ${CMAKE_CURRENT_BINARY_DIR}/README.gz)

install(TARGETS modemfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.gz ${CMAKE_CURRENT_BINARY_DIR}/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${DOC_DIR})

# What lintian is told, each with its reason.
if(MODEMFIND_STATIC)
  # Debian Policy (10.1) allows a static program in Debian's archive only for
  # rescue or security: these packages are the project's own releases.
  set(release "# The project's own release for boards, not a package for Debian's archive, whose\n"
              "# package (built from debian/) links the program dynamically.\n")
  if(MODEMFIND_ARCHITECTURE STREQUAL armhf)
    set(reason "# Static: one program for every 32-bit ARM userland from ARMv6 on, Raspberry Pi OS's armhf\n"
               "# (ARMv6 code, where Debian's armhf C library is ARMv7) and Debian's armel alike.\n")
  elseif(MODEMFIND_ARCHITECTURE STREQUAL arm64)
    set(reason "# Static for the arm64 boards still on glibc 2.27 to 2.31 (Ubuntu 18.04 and 20.04 on Jetson boards):\n"
               "# built dynamically here it would need glibc 2.34 or later, and not install there.\n")
  else()
    set(reason "# Static for boards whose userland has another C library, or none.\n")
  endif()
  string(CONCAT overrides ${release} ${reason} "${PROJECT_NAME}: statically-linked-binary [usr/bin/${PROJECT_NAME}]\n")
else()
  string(CONCAT overrides
         "# Built with -D_FORTIFY_SOURCE=2: every call it could check has its size proven at compile\n"
         "# time, or a buffer whose size the compiler cannot see (a span), so none imports a _chk function.\n"
         "${PROJECT_NAME}: hardening-no-fortify-functions [usr/bin/${PROJECT_NAME}]\n")
  # Depends computed from the program's symbol versions, so that a new one
  # cannot be missed; without the tool there is no true package.
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is missing: the package's Depends cannot be computed without it")
  endif()
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides "${overrides}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})

# The release's source tarball, beside every build's packages and archive:
# what builds them, and what the LGPL's terms for relinking a static program
# ask to come with it. The same bytes from a checkout and from the sources
# unpacked from it (cmake/source-tarball.cmake); made anew at each build.
set(source_tarball ${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${changelog_version}.tar.gz)
add_custom_target(source_tarball ALL
                  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${source_tarball}
                          -DPREFIX=${PROJECT_NAME}-${changelog_version} -DSOURCE_DATE_EPOCH=${source_date_epoch}
                          -DEXCLUDE=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/source-tarball.cmake
                  BYPRODUCTS ${source_tarball}
                  VERBATIM)

# The architectures the program's packages are made for: its own, and for the
# 32-bit ARMv6 program Debian's armel too, whose userland runs it as well.
set(package_architectures ${MODEMFIND_ARCHITECTURE})
if(MODEMFIND_STATIC AND MODEMFIND_ARCHITECTURE STREQUAL armhf)
  list(APPEND package_architectures armel)
endif()

# CPack installs into a staging tree; dpkg's own tools make the packages of
# it (finish-package.cmake): the program's and its debug symbols', for each
# of those architectures.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-control.in ${CMAKE_CURRENT_BINARY_DIR}/debian-control @ONLY)
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/finish-package.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${changelog_version})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${changelog_version}-${MODEMFIND_ARCHITECTURE}-staging)  # its JSON description
set(CPACK_MODEMFIND_ARCHITECTURES ${package_architectures})
set(CPACK_MODEMFIND_SOURCE_TARBALL ${source_tarball})
set(CPACK_MODEMFIND_CONTROL ${CMAKE_CURRENT_BINARY_DIR}/debian-control)
set(CPACK_MODEMFIND_CHANGELOG ${changelog})
set(CPACK_MODEMFIND_CHANGELOG_ENTRY "${changelog_version} ${changelog_timestamp}")
set(CPACK_MODEMFIND_SOURCE_DATE_EPOCH ${source_date_epoch})
set(CPACK_MODEMFIND_BUILT_USING "${built_using}")
set(CPACK_MODEMFIND_SHLIBDEPS ${DPKG_SHLIBDEPS})
set(CPACK_MODEMFIND_DEBUG_DIR ${PROJECT_BINARY_DIR}/debug)
set(CPACK_MODEMFIND_OUTPUT ${CMAKE_CURRENT_BINARY_DIR})
if(MODEMFIND_STATIC)
  set(CPACK_MODEMFIND_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-${changelog_version}-${MODEMFIND_ARCHITECTURE}.tar.gz)
endif()
include(CPack)

# For boards without dpkg: the program, its man page, the user's README, the
# copyright file and the licence texts it names in one directory, packed
# reproducibly. Built with everything else.
if(MODEMFIND_STATIC)
  set(archive ${PROJECT_NAME}-${changelog_version}-${MODEMFIND_ARCHITECTURE})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${archive})  # ${staged}.tar.gz is CPACK_MODEMFIND_ARCHIVE
  set(contents ${CMAKE_CURRENT_BINARY_DIR}/modemfind.1 ${PROJECT_SOURCE_DIR}/doc/README ${CMAKE_CURRENT_BINARY_DIR}/copyright
               ${PROJECT_SOURCE_DIR}/doc/licenses/LGPL-2.1 ${PROJECT_SOURCE_DIR}/doc/licenses/GPL-3
               ${PROJECT_SOURCE_DIR}/doc/licenses/GCC-exception-3.1)
  add_custom_command(OUTPUT ${staged}.tar.gz
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:modemfind> ${contents} ${staged}
                     COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w
                             --mtime=@${source_date_epoch} -czf ${staged}.tar.gz
                             -C ${CMAKE_CURRENT_BINARY_DIR} ${archive}
                     COMMAND chmod 0644 ${staged}.tar.gz  # not the umask's
                     DEPENDS modemfind ${contents}
                     VERBATIM)
  add_custom_target(archive ALL DEPENDS ${staged}.tar.gz)
endif()
