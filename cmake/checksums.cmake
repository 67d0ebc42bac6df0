# Run by CPack once the package is made, before it is copied out of its
# staging directory (CPACK_PACKAGE_FILES): writes SHA256SUMS for it and the
# archive, if any (CPACK_MODEMFIND_ARCHIVE), into the build directory
# (CPACK_MODEMFIND_OUTPUT), in the form `sha256sum -c` reads.
set(sums "")
foreach(artefact IN LISTS CPACK_PACKAGE_FILES CPACK_MODEMFIND_ARCHIVE)
  file(SHA256 ${artefact} digest)
  get_filename_component(name ${artefact} NAME)
  string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE ${CPACK_MODEMFIND_OUTPUT}/SHA256SUMS "${sums}")
