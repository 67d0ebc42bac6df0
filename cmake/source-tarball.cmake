# The release's source tarball: the sources of SOURCE_DIR under PREFIX/ in
# OUTPUT (.tar.gz), the same bytes from a git checkout and from the sources
# exported or unpacked from this tarball, so that a build from it makes it
# again. In a git checkout the files are those git tracks, as they are in
# the working tree; elsewhere every file but those under EXCLUDE (a build
# directory inside the sources) and .git. Without debian/: Debian's
# packaging comes as a tarball of its own beside this one as its orig
# (3.0 (quilt)), and would change nothing in it otherwise. Modes are git's two (0644, 0755
# for an executable), whatever the umask; every time is SOURCE_DATE_EPOCH.
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... -DPREFIX=modemfind-0.1.0 -DSOURCE_DATE_EPOCH=... [-DEXCLUDE=...] -P source-tarball.cmake
foreach(required SOURCE_DIR OUTPUT PREFIX SOURCE_DATE_EPOCH)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "source-tarball.cmake: ${required} is not set")
  endif()
endforeach()
file(REAL_PATH ${SOURCE_DIR} SOURCE_DIR)

find_program(GIT git)
set(files "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
endif()
if(GIT AND NOT failed AND top STREQUAL SOURCE_DIR)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c core.quotePath=false ls-files OUTPUT_VARIABLE listed
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE "\n" ";" listed "${listed}")
  foreach(file IN LISTS listed)
    if(EXISTS ${SOURCE_DIR}/${file})  # a tracked file deleted in the working tree is not a source
      list(APPEND files ${file})
    endif()
  endforeach()
else()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^\\.git/")
  if(EXCLUDE)
    file(REAL_PATH ${EXCLUDE} EXCLUDE)
    file(RELATIVE_PATH excluded ${SOURCE_DIR} ${EXCLUDE})
    if(NOT excluded MATCHES "^\\.\\./" AND NOT excluded STREQUAL "")
      string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" excluded "${excluded}")
      list(FILTER files EXCLUDE REGEX "^${excluded}/")
    endif()
  endif()
endif()
list(FILTER files EXCLUDE REGEX "^debian/")
if(NOT files)
  message(FATAL_ERROR "source-tarball.cmake: no source files in ${SOURCE_DIR}")
endif()
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE ${OUTPUT}.files "${listing}\n")
execute_process(COMMAND tar --format=gnu --owner=0 --group=0 --numeric-owner --mode=u+rw,go+r,go-w,a+X
                            --mtime=@${SOURCE_DATE_EPOCH} --transform=s|^|${PREFIX}/| -C ${SOURCE_DIR}
                            --no-recursion --verbatim-files-from -T ${OUTPUT}.files -cf -
                COMMAND gzip -9n
                OUTPUT_FILE ${OUTPUT}.partial COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUTPUT}.files)
file(CHMOD ${OUTPUT}.partial PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME ${OUTPUT}.partial ${OUTPUT})
