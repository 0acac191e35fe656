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
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC corvane_thirdparty ${ARG_DEPS})
endfunction()

# corvane_test_binary(NAME DEPS ... [DIRS ...] [ONLY_DIRS]): one gtest binary from every
# .cpp in the current test folder (unless ONLY_DIRS) and in the DIRS below it,
# registered with ctest. A binary with no sources yet is skipped.
function(corvane_test_binary name)
  cmake_parse_arguments(ARG "ONLY_DIRS" "" "DEPS;LABELS;DIRS" ${ARGN})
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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${name};${ARG_LABELS}")
endfunction()
