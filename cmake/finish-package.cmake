# Run by CPack (its External generator) once the project is installed into
# its staging tree: makes the Debian packages of it with dpkg's own tools,
# the program's and its debug symbols' (modemfind-dbgsym, laid out as
# dh_strip lays it out), in a debian/ directory as debhelper's, for each of
# CPACK_MODEMFIND_ARCHITECTURES, and SHA256SUMS for them, the archive, if
# any (CPACK_MODEMFIND_ARCHIVE), and the source tarball
# (CPACK_MODEMFIND_SOURCE_TARBALL), in the build directory
# (CPACK_MODEMFIND_OUTPUT), in the form `sha256sum -c` reads, mode 0644. By hand, only what dpkg leaves to debhelper: modes and times that
# do not follow the build, md5sums, the debug package's tree and fields.

# CPack reads its configuration before its preinstall step configures the
# build again: after a changelog entry added since, it would make a package
# of the old entry's version and date, with the new changelog inside.
set(entry "")
foreach(field Version Timestamp)
  execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_MODEMFIND_CHANGELOG} -S ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND entry ${value})
endforeach()
list(JOIN entry " " entry)
if(NOT entry STREQUAL CPACK_MODEMFIND_CHANGELOG_ENTRY)
  message(FATAL_ERROR "${CPACK_MODEMFIND_CHANGELOG} has changed since the build was configured "
                      "(last entry now ${entry}, was ${CPACK_MODEMFIND_CHANGELOG_ENTRY}): "
                      "build again (cmake --build) before packaging")
endif()

set(ENV{SOURCE_DATE_EPOCH} ${CPACK_MODEMFIND_SOURCE_DATE_EPOCH})
set(work ${CPACK_TEMPORARY_DIRECTORY}/deb)
set(debian ${work}/debian)
set(package ${CPACK_PACKAGE_NAME})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${debian}/${package}/DEBIAN ${debian}/${package}-dbgsym/DEBIAN)
file(COPY_FILE ${CPACK_MODEMFIND_CONTROL} ${debian}/control)
file(COPY_FILE ${CPACK_MODEMFIND_CHANGELOG} ${debian}/changelog)
file(RENAME ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX} ${debian}/${package}/usr)
set(program debian/${package}/usr/bin/${package})

# dpkg_run(COMMAND...): a dpkg tool, in the debian/ directory's parent.
function(dpkg_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The debug package's tree: the program's debug file where the debugger
# looks for it by the program's build-id, and its docs those of the program.
include(${CMAKE_CURRENT_LIST_DIR}/build-id.cmake)
build_id(build_id debug_file readelf ${work}/${program})
if(NOT EXISTS ${CPACK_MODEMFIND_DEBUG_DIR}/${debug_file})
  message(FATAL_ERROR "no debug file for the program's build-id ${build_id} in ${CPACK_MODEMFIND_DEBUG_DIR}: "
                      "only an optimised build (Release, MinSizeRel) splits its debug symbols off")
endif()
set(dbgsym ${debian}/${package}-dbgsym)
set(installed_debug_file ${dbgsym}/usr/lib/debug/${debug_file})
get_filename_component(directory ${installed_debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${dbgsym}/usr/share/doc ${directory})
file(COPY_FILE ${CPACK_MODEMFIND_DEBUG_DIR}/${debug_file} ${installed_debug_file})
file(CHMOD ${installed_debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CREATE_LINK ${package} ${dbgsym}/usr/share/doc/${package}-dbgsym SYMBOLIC)

# The substitutions: Depends as dpkg-shlibdeps computes it from the dynamic
# program (no Depends for a static one), Built-Using what it embeds.
file(WRITE ${debian}/${package}.substvars "shlibs:Depends=\n${package}:Built-Using=${CPACK_MODEMFIND_BUILT_USING}\n")
if(CPACK_MODEMFIND_SHLIBDEPS)
  list(GET CPACK_MODEMFIND_ARCHITECTURES 0 architecture)
  set(ENV{DEB_HOST_ARCH} ${architecture})
  dpkg_run(${CPACK_MODEMFIND_SHLIBDEPS} -Tdebian/${package}.substvars ${program})
endif()

set(artefacts "")
set(trees ${package} ${package}-dbgsym)
foreach(tree IN LISTS trees)
  set(root ${debian}/${tree})
  # md5sums of every file, as dh_md5sums writes them, for dpkg --verify.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${file})
      file(MD5 ${root}/${file} digest)
      string(APPEND sums "${digest}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  # dpkg-deb packs the modes it finds and only clamps later times to
  # SOURCE_DATE_EPOCH: the build's umask and the sources' times stay out.
  dpkg_run(chmod -R u=rwX,go=rX ${root})
endforeach()

foreach(architecture IN LISTS CPACK_MODEMFIND_ARCHITECTURES)
  set(ENV{DEB_HOST_ARCH} ${architecture})
  # The program's package as dpkg-gencontrol writes it; the debug package's
  # fields as debhelper gives them (dh_gencontrol).
  dpkg_run(dpkg-gencontrol -p${package} -P${debian}/${package} -T${debian}/${package}.substvars -f${debian}/files)
  dpkg_run(dpkg-gencontrol -p${package} -P${dbgsym} -T${debian}/${package}.substvars -f${debian}/files
           -DPackage=${package}-dbgsym "-DDepends=${package} (= \${binary:Version})"
           "-DDescription=debug symbols for ${package}" -DSection=debug -DPriority=optional
           -DAuto-Built-Package=debug-symbols -DBuild-Ids=${build_id}
           -UMulti-Arch -UBuilt-Using -UPre-Depends -URecommends -USuggests -UEnhances -UProvides)
  foreach(tree IN LISTS trees)
    set(root ${debian}/${tree})
    dpkg_run(chmod 0644 ${root}/DEBIAN/control)
    dpkg_run(find ${root} -exec touch -h -d @${CPACK_MODEMFIND_SOURCE_DATE_EPOCH} {} +)
    # One compressor thread on every machine, so that the bytes never hinge on
    # how xz's threaded encoder splits its input.
    set(deb ${work}/${tree}_${CPACK_PACKAGE_VERSION}_${architecture}.deb)
    dpkg_run(dpkg-deb --root-owner-group --threads-max=1 --build ${root} ${deb})
    list(APPEND artefacts ${deb})
  endforeach()
endforeach()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${artefacts})

set(sums "")
foreach(artefact IN LISTS artefacts CPACK_MODEMFIND_ARCHIVE CPACK_MODEMFIND_SOURCE_TARBALL)
  file(SHA256 ${artefact} digest)
  get_filename_component(name ${artefact} NAME)
  string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE ${CPACK_MODEMFIND_OUTPUT}/SHA256SUMS "${sums}")
file(CHMOD ${CPACK_MODEMFIND_OUTPUT}/SHA256SUMS PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
