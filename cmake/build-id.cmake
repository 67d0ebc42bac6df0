# build_id(ID DEBUG_FILE READELF PROGRAM): PROGRAM's GNU build-id, in hex,
# into ID, and into DEBUG_FILE the path, .build-id/NN/REST.debug, under which
# a debugger looks its debug file up in a debug directory. Stops where
# PROGRAM has no build-id. READELF is any readelf that reads PROGRAM.
function(build_id id debug_file readelf program)
  execute_process(COMMAND ${readelf} --notes ${program} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${program} has no GNU build-id, by which its debug symbols are found")
  endif()
  set(${id} ${CMAKE_MATCH_1}${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${debug_file} .build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug PARENT_SCOPE)
endfunction()
