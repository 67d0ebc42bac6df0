# Run by CPack once the package is made, before it is copied out of its
# staging directory (CPACK_PACKAGE_FILES); finishes what CPack cannot do:
#  - control fields it does not know (CPACK_MODEMFIND_CONTROL_FIELDS, lines
#    such as "Multi-Arch: foreign"), added to the control file;
#  - an Installed-Size that depends on the files alone: CPack's follows the
#    blocks its staging directory takes, which differ from one file system
#    to another;
#  - modes that do not follow the build's umask: CPack gives the ar members
#    those of its scratch files, so the members are packed again in ar's
#    deterministic mode (0644, owner 0, time 0), in their order;
#  - SHA256SUMS for the package and the archive, if any
#    (CPACK_MODEMFIND_ARCHIVE), in the build directory (CPACK_MODEMFIND_OUTPUT),
#    in the form `sha256sum -c` reads.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(parts ${deb}.parts)
  file(REMOVE_RECURSE ${parts})
  file(MAKE_DIRECTORY ${parts}/control)
  execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${parts} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar -xzf ../control.tar.gz WORKING_DIRECTORY ${parts}/control COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB data RELATIVE ${parts} ${parts}/data.tar.*)
  # One paragraph: CPack ends it with a blank line.
  file(READ ${parts}/control/control control)
  string(REGEX REPLACE "\n+$" "\n" control "${control}")
  # As dpkg-gencontrol counts it: each file's size in KiB, rounded up, and 1
  # for each directory, the top one too.
  file(ARCHIVE_EXTRACT INPUT ${parts}/${data} DESTINATION ${parts}/data)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${parts}/data/*)
  set(installed_kib 1)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry})
      math(EXPR installed_kib "${installed_kib} + 1")
    else()
      file(SIZE ${entry} bytes)
      math(EXPR installed_kib "${installed_kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_kib}\n" control "${control}")
  foreach(field IN LISTS CPACK_MODEMFIND_CONTROL_FIELDS)
    string(APPEND control "${field}\n")
  endforeach()
  file(WRITE ${parts}/control/control "${control}")
  execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=0644
                          --mtime=@$ENV{SOURCE_DATE_EPOCH} -czf ../control.tar.gz ./control ./md5sums
                  WORKING_DIRECTORY ${parts}/control COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${deb})
  execute_process(COMMAND ar rcD ${deb} debian-binary control.tar.gz ${data} WORKING_DIRECTORY ${parts}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${parts})
endforeach()

set(sums "")
foreach(artefact IN LISTS CPACK_PACKAGE_FILES CPACK_MODEMFIND_ARCHIVE)
  file(SHA256 ${artefact} digest)
  get_filename_component(name ${artefact} NAME)
  string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE ${CPACK_MODEMFIND_OUTPUT}/SHA256SUMS "${sums}")
