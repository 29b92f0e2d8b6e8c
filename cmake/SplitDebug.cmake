# Run by `cmake --install` for each installed program and driver library (see
# kord_install_stripped in KordHelpers.cmake), the way Debian's packages keep
# debug information: the installed file is stripped, and what a debugger needs
# goes into a file of its own under <prefix>/lib/debug, named by the file's
# build ID (.build-id/xx/yyyy.debug; <prefix>/lib/debug/<installed path>.debug
# when it has none), with a .gnu_debuglink in the stripped file naming it.
# A debugger that looks in <prefix>/lib/debug finds it by either name.
#
# The symbol table stays: the error reports' stack traces name functions from
# it (src/access/stacktrace.cpp), and it is small beside the debug sections.
# Honours DESTDIR and the prefix given to `cmake --install`. A file without
# debug information (a build without -g, or `cmake --install --strip`) is left
# as it is.
#
# kord_split_debug(<path below the prefix> <objcopy> <strip> <readelf>)
function(kord_split_debug relative objcopy strip readelf)
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(installed "${prefix}/${relative}")
  if(NOT EXISTS "${installed}" OR IS_SYMLINK "${installed}")
    return()
  endif()
  if(NOT objcopy OR NOT strip OR NOT readelf)
    message(WARNING "objcopy, strip or readelf not found: ${installed} keeps its debug information")
    return()
  endif()

  execute_process(COMMAND "${readelf}" -S -W "${installed}"
    OUTPUT_VARIABLE sections RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot read the sections of ${installed}: ${err}")
  endif()
  if(NOT sections MATCHES "[ \t]\\.debug_info[ \t]")
    message(STATUS "No debug information to keep: ${installed}")
    return()
  endif()

  execute_process(COMMAND "${readelf}" -n "${installed}" OUTPUT_VARIABLE notes ERROR_QUIET)
  if(notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    set(name "lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  else()
    set(name "lib/debug${CMAKE_INSTALL_PREFIX}/${relative}.debug")
  endif()
  set(debug "${prefix}/${name}")
  get_filename_component(folder "${debug}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(REMOVE "${debug}")

  message(STATUS "Installing: ${debug}")
  foreach(step
      "${objcopy};--only-keep-debug;--compress-debug-sections=zlib;${installed};${debug}"
      "${strip};--strip-debug;--remove-section=.comment;${installed}"
      "${objcopy};--add-gnu-debuglink=${debug};${installed}")
    execute_process(COMMAND ${step} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot split the debug information of ${installed} (${step}): ${err}")
    endif()
  endforeach()
  file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # Listed in install_manifest.txt like every other installed file.
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${CMAKE_INSTALL_PREFIX}/${name}"
      PARENT_SCOPE)
endfunction()
