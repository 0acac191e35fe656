# Build cost: the product libraries compile as unity batches, and every library and test binary
# uses a precompiled header of the standard and third-party headers most sources include (GCC).
option(CORVANE_UNITY "Compile the product libraries in unity batches" ON)
option(CORVANE_PCH "Precompile the common standard and third-party headers (GCC only)" ON)
set(CORVANE_UNITY_BATCH 8 CACHE STRING "Most sources of one folder in one unity batch")

set(CORVANE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstring>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <system_error> <thread> <tuple> <type_traits> <unordered_map> <utility> <variant> <vector>
  <asio.hpp> <fmt/format.h>)
set(CORVANE_TEST_PCH_HEADERS ${CORVANE_PCH_HEADERS} <future> <fstream> <gtest/gtest.h>)

# Sources that include RESTinio: they must see it before asio, so they take no precompiled
# header (found when cmake runs: a file that starts including it needs a fresh configure).
function(_corvane_split_restinio sources plain_out restinio_out)
  set(plain "")
  set(restinio "")
  foreach(source ${sources})
    file(STRINGS ${source} hits
      REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](restinio/|service/network/detail/restinio\\.hpp)")
    if(hits)
      list(APPEND restinio ${source})
    else()
      list(APPEND plain ${source})
    endif()
  endforeach()
  set(${plain_out} "${plain}" PARENT_SCOPE)
  set(${restinio_out} "${restinio}" PARENT_SCOPE)
endfunction()

# corvane_precompiled_headers(TARGET library|test): TARGET uses the shared precompiled header of
# its kind. One per kind: libraries build -fPIC, test binaries -fPIE, and GCC takes a precompiled
# header only where the flags and definitions it was made with hold. Its owner is an object library
# with just the common ones, so no target's own definitions reach the others.
function(corvane_precompiled_headers target kind)
  if(NOT CORVANE_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(owner corvane_pch_${kind})
  if(NOT TARGET ${owner})
    set(stub ${PROJECT_BINARY_DIR}/${owner}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "")
    endif()
    add_library(${owner} OBJECT ${stub})
    if(kind STREQUAL "test")
      target_link_libraries(${owner} PRIVATE corvane_thirdparty GTest::gtest)
      target_precompile_headers(${owner} PRIVATE ${CORVANE_TEST_PCH_HEADERS})
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    else()
      target_link_libraries(${owner} PRIVATE corvane_thirdparty)
      target_precompile_headers(${owner} PRIVATE ${CORVANE_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Unity batches of up to CORVANE_UNITY_BATCH sources, of one folder each unless ACROSS_FOLDERS.
function(_corvane_unity target sources)
  cmake_parse_arguments(ARG "ACROSS_FOLDERS" "" "" ${ARGN})
  if(NOT CORVANE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source ${sources})
    set(key ${target})
    if(NOT ARG_ACROSS_FOLDERS)
      get_filename_component(folder ${source} DIRECTORY)
      file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
      string(MAKE_C_IDENTIFIER "${folder}" key)
    endif()
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${CORVANE_UNITY_BATCH}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${key}_${batch})
  endforeach()
endfunction()

# corvane_component(NAME folder DEPS ...): one static library for a source folder,
# every .cpp below it, include root at src/.
function(corvane_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # Header-only until its first source file lands.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE corvane_thirdparty ${ARG_DEPS})
    return()
  endif()
  _corvane_split_restinio("${sources}" sources restinio_sources)
  set(restinio_objects "")
  if(restinio_sources)
    # Built apart without the precompiled header, in batches of their own, archived with the rest.
    add_library(${name}_restinio OBJECT ${restinio_sources})
    target_include_directories(${name}_restinio PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name}_restinio PUBLIC corvane_thirdparty ${ARG_DEPS})
    _corvane_unity(${name}_restinio "${restinio_sources}" ACROSS_FOLDERS)
    set(restinio_objects $<TARGET_OBJECTS:${name}_restinio>)
  endif()
  add_library(${name} STATIC ${sources} ${restinio_objects})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC corvane_thirdparty ${ARG_DEPS})
  _corvane_unity(${name} "${sources}")
  corvane_precompiled_headers(${name} library)
endfunction()

# corvane_test_binary(NAME DEPS ... [DIRS ...] [ONLY_DIRS] [OWN_MAIN]): one gtest binary from
# every .cpp in the current test folder (unless ONLY_DIRS) and in the DIRS below it, registered
# with ctest; OWN_MAIN when one of its sources defines main. A binary with no sources is skipped.
# Test sources compile one by one: names in their anonymous namespaces repeat from file to file.
function(corvane_test_binary name)
  cmake_parse_arguments(ARG "ONLY_DIRS;OWN_MAIN" "" "DEPS;LABELS;DIRS" ${ARGN})
  set(globs "")
  if(NOT ARG_ONLY_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(dir ${ARG_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  _corvane_split_restinio("${sources}" plain restinio_sources)
  if(restinio_sources)
    set_source_files_properties(${restinio_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  corvane_precompiled_headers(${name} test)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${name};${ARG_LABELS}")
endfunction()
