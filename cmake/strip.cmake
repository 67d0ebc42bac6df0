# Strips PROGRAM as dh_strip does. Always of the compilers' version strings
# (elsewhere its symbols stay, for the sanitizers' and debuggers' reports);
# where SPLIT is true, also of its symbols, which go first, their debug
# sections compressed, into DEBUG_DIR/.build-id/NN/REST.debug, named by the
# program's GNU build-id as the debug package installs them under
# /usr/lib/debug, and the program gets a link to that file. OBJCOPY, STRIP
# and READELF are the toolchain's.
if(NOT SPLIT)
  execute_process(COMMAND ${OBJCOPY} --remove-section=.comment ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/build-id.cmake)
build_id(id debug_file ${READELF} ${PROGRAM})
set(debug ${DEBUG_DIR}/${debug_file})
get_filename_component(directory ${debug} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${PROGRAM} ${debug}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${debug} ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)
