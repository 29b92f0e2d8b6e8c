# kord_library(NAME SOURCES... [DEPS libs...]): one engine subsystem library.
# Its public headers live in src/<name>/ and are included as "<name>/header.h".
function(kord_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kord_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kord_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kord_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_library(kord::${name} ALIAS kord_${name})
endfunction()

# kord_test(NAME SOURCES... [DEPS libs...] [LABELS labels...]): one GoogleTest
# executable registered with CTest, test by test.
function(kord_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kord_testsupport GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# kord_install_stripped(TARGET DESTINATION): installs a program or a driver
# library below the prefix, stripped, with its debug information in a file of
# its own under lib/debug (cmake/SplitDebug.cmake, run at install time). The
# build tree keeps its debug information.
function(kord_install_stripped target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination})
  if(KORD_SPLIT_DEBUG)
    install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/SplitDebug.cmake\")
kord_split_debug(\"${destination}/$<TARGET_FILE_NAME:${target}>\"
  \"${CMAKE_OBJCOPY}\" \"${CMAKE_STRIP}\" \"${CMAKE_READELF}\")")
  endif()
endfunction()
