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
