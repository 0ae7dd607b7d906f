include(GoogleTest)

# A GoogleTest program. CTest runs each of its tests in a process of its own.
function(korvane_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES")
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -O1)
  target_link_libraries(${name} PRIVATE ${arg_USES} test_support GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endfunction()

# Makes the library `name` of every source in and below `folder`, and the program `name_test` of the `*_test.cpp` files
# among them. Users of the library also get what it `USES`, but not what it `HIDES`.
function(korvane_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES;HIDES")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_USES} PRIVATE ${arg_HIDES})
  if(tests)
    korvane_tests(${name}_test SOURCES ${tests} USES ${name})
  endif()
endfunction()

# The libFuzzer program of `tests/fuzz/name_fuzz.cpp`. Other builds link it with a program that replays its seeds,
# `tests/fuzz/seeds/name`, as the test `FuzzSeeds.name`.
function(korvane_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  if(KORVANE_FUZZ)
    add_executable(${name}_fuzz ${name}_fuzz.cpp)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name}_fuzz)
  else()
    add_executable(${name}_fuzz ${name}_fuzz.cpp replay.cpp)
    add_test(NAME FuzzSeeds.${name} COMMAND ${name}_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
    set_tests_properties(FuzzSeeds.${name} PROPERTIES TIMEOUT 180)
  endif()
  target_link_libraries(${name}_fuzz PRIVATE ${arg_USES} test_support)
endfunction()

# Lets the library `name` include each `path/some_name.js` below `folder` as "path/some_name.js.h", which defines its
# text as `SOME_NAME_JS`.
function(korvane_embed_scripts name folder)
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/*.js)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scripts})
  set(embedded ${PROJECT_BINARY_DIR}/embedded)
  foreach(script ${scripts})
    file(READ ${script} text)
    cmake_path(GET script STEM stem)
    string(TOUPPER ${stem}_JS constant)
    file(CONFIGURE OUTPUT ${embedded}/${script}.h @ONLY CONTENT [[
#pragma once
#include <string_view>
namespace korvane {
inline constexpr std::string_view @constant@ = R"javascript(@text@)javascript";
}
]])
  endforeach()
  target_include_directories(${name} PRIVATE ${embedded})
endfunction()
