# SPDX-License-Identifier: GPL-3.0-or-later
# Build cost (docs/build-cost.md). A cold build on two cores must stay short
# while the code grows, so every library and test executable made here shares
# one set-up: precompiled headers, unity batches, and test sources compiled
# with less optimisation than the product. Each can be switched off to check
# that every file still compiles on its own (-DEXTRACT_PCH=OFF -DEXTRACT_UNITY=OFF).
option(EXTRACT_PCH "Precompile the headers most sources include" ON)
option(EXTRACT_UNITY "Compile sources in unity batches" ON)
set(EXTRACT_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a library")
set(EXTRACT_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a test executable")
set(EXTRACT_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation flag of test sources; empty keeps the build type's")

# Standard headers most sources include.
set(EXTRACT_PCH_STD
  <algorithm> <array> <atomic> <cerrno> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <exception> <functional> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept>
  <string> <string_view> <type_traits> <utility> <vector>)
# The project's own headers that many sources include, each with the folder
# that owns it: a target precompiles only those of its own folder and the
# folders it links, so the precompiled header never reaches up a layer.
set(EXTRACT_PCH_PROJECT
  core core/exc/exceptions.h
  core core/exc/rethrow.h
  core core/util/format.h
  core core/util/text_conv.h)
set(EXTRACT_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# The platform seam. Sources in a posix/ folder or named *_posix.cpp build
# for Linux only, those in a win/ folder or named *_win.cpp for Windows only;
# a file of one build for another reason is named in LINUX_ONLY or
# WINDOWS_ONLY (paths relative to the folder's CMakeLists.txt).
function(_extract_platform_sources out)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
  if(EXTRACT_WINDOWS)
    set(foreign "(^|/)posix/|_posix\\.cpp$")
    set(others ${ARG_LINUX_ONLY})
  else()
    set(foreign "(^|/)win/|_win\\.cpp$")
    set(others ${ARG_WINDOWS_ONLY})
  endif()
  set(sources "")
  foreach(file IN LISTS ARG_SOURCES)
    # Matched below the repository, whatever folder holds the checkout.
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
    if(NOT relative MATCHES "${foreign}")
      list(APPEND sources ${file})
    endif()
  endforeach()
  foreach(file IN LISTS others)
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "LINUX_ONLY/WINDOWS_ONLY names a file that does not exist: ${file}")
    endif()
    list(REMOVE_ITEM sources ${path})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Folders a target may see: its own and, through the libraries it links, those below.
function(_extract_folders_seen out own)
  set(seen ${own})
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      get_property(dep_seen TARGET ${dep} PROPERTY EXTRACT_FOLDERS_SEEN)
      if(dep_seen)
        list(APPEND seen ${dep_seen})
        continue()
      endif()
    endif()
    list(APPEND seen ${dep})
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Targets whose precompiled header holds only the shared set reuse the one
# of the first such target of their kind (libraries: core; tests: core's
# tests), so the standard headers, GoogleTest and the core headers are
# compiled once per kind instead of once per folder. A target with headers
# of its own (PCH) keeps a precompiled header of its own.
function(_extract_build_cost target batch_size kind extra_pch)
  get_property(seen TARGET ${target} PROPERTY EXTRACT_FOLDERS_SEEN)
  if(EXTRACT_PCH)
    set(headers ${EXTRACT_PCH_STD})
    set(pairs ${EXTRACT_PCH_PROJECT})
    while(pairs)
      list(POP_FRONT pairs folder header)
      if(folder IN_LIST seen)
        list(APPEND headers "${PROJECT_SOURCE_DIR}/${header}")
      endif()
    endwhile()
    list(APPEND headers ${extra_pch})
    get_property(shared GLOBAL PROPERTY EXTRACT_SHARED_PCH_${kind})
    get_property(shared_headers GLOBAL PROPERTY EXTRACT_SHARED_PCH_HEADERS_${kind})
    if(shared AND "${headers}" STREQUAL "${shared_headers}")
      target_precompile_headers(${target} REUSE_FROM ${shared})
    else()
      target_precompile_headers(${target} PRIVATE ${headers})
      if(NOT shared)
        set_property(GLOBAL PROPERTY EXTRACT_SHARED_PCH_${kind} ${target})
        set_property(GLOBAL PROPERTY EXTRACT_SHARED_PCH_HEADERS_${kind} "${headers}")
      endif()
    endif()
  endif()
  if(EXTRACT_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  endif()
endfunction()

# One static library per top folder: every .cpp below the folder, headers
# beside their sources, includes rooted at the repository.
# PCH: headers of the folder's own dependencies to precompile as well (the
# heavy third-party ones its sources include).
function(extract_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;PCH;LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  _extract_platform_sources(sources SOURCES ${sources} LINUX_ONLY ${ARG_LINUX_ONLY}
                            WINDOWS_ONLY ${ARG_WINDOWS_ONLY})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  _extract_folders_seen(seen ${name} ${ARG_DEPS})
  set_property(TARGET ${name} PROPERTY EXTRACT_FOLDERS_SEEN ${seen})
  _extract_build_cost(${name} ${EXTRACT_UNITY_BATCH_SIZE} library "${ARG_PCH}")
endfunction()

# The time limit of each Linux test entry, in seconds: a few times what the
# longest default test takes on two loaded cores, and more for those labelled
# slow. The sanitizers run tests several times slower.
set(EXTRACT_TEST_TIMEOUT 300 CACHE STRING "Time limit of a Linux test entry, seconds")
set(EXTRACT_SLOW_TEST_TIMEOUT 1800 CACHE STRING "Time limit of a Linux test entry labelled slow, seconds")
set(_extract_test_timeout ${EXTRACT_TEST_TIMEOUT})
set(_extract_slow_test_timeout ${EXTRACT_SLOW_TEST_TIMEOUT})
if(SANITIZE)
  math(EXPR _extract_test_timeout "${EXTRACT_TEST_TIMEOUT} * 4")
  math(EXPR _extract_slow_test_timeout "${EXTRACT_SLOW_TEST_TIMEOUT} * 4")
endif()

# One test executable per top folder, from tests/<folder>/.
# ENV_SET NAME=VALUE: a variable every test of the executable runs with.
# GROUP <gtest filter> GROUP_PROPERTIES <property value ...>: the tests the
# filter matches are registered apart, with these CTest properties as well
# (a RESOURCE_LOCK for tests that share one machine-wide peer). A group's
# tests carry no slow label of their own: a slow group names it among its
# properties (LABELS slow).
function(extract_tests name)
  cmake_parse_arguments(ARG "" "ENV_SET;GROUP" "DEPS;PCH;LINUX_ONLY;WINDOWS_ONLY;GROUP_PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  _extract_platform_sources(sources SOURCES ${sources} LINUX_ONLY ${ARG_LINUX_ONLY}
                            WINDOWS_ONLY ${ARG_WINDOWS_ONLY})
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPS} GTest::gmock_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_tests PRIVATE
    EXTRACT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    EXTRACT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(EXTRACT_TEST_OPTIMIZE)
    target_compile_options(${name}_tests PRIVATE ${EXTRACT_TEST_OPTIMIZE})
  endif()
  _extract_folders_seen(seen ${name} ${name} ${ARG_DEPS})
  set_property(TARGET ${name}_tests PROPERTY EXTRACT_FOLDERS_SEEN ${seen})
  _extract_build_cost(${name}_tests ${EXTRACT_TEST_UNITY_BATCH_SIZE} test "${EXTRACT_PCH_TEST};${ARG_PCH}")
  # Test suites named *Slow* carry the CTest label slow, which the default
  # run leaves out (scripts/test --slow runs them). Under wine discovery and
  # every test run through the emulator; a test there has a time limit of
  # its own, so a hang ends the test and not the run.
  if(EXTRACT_WINDOWS)
    set(environment "EXTRACT_TEST_SLOWDOWN=2")
    set(extra TIMEOUT 120)
    set(slow_extra TIMEOUT 120)
  else()
    set(environment "EXTRACT_BIN=$<TARGET_FILE:extract>")
    # A hang fails as its own entry, named, and not as the run's end.
    set(extra TIMEOUT ${_extract_test_timeout})
    set(slow_extra TIMEOUT ${_extract_slow_test_timeout})
    # Discovery and every test run through it: a test that ends the program early with status 0
    # fails instead of passing.
    set_property(TARGET ${name}_tests PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/test-run)
  endif()
  if(ARG_ENV_SET)
    # A second property: a list in one property value does not survive discovery.
    string(REGEX REPLACE "^([^=]+)=" "\\1=set:" modification "${ARG_ENV_SET}")
    list(APPEND extra ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  set(default_filter "-*Slow*.*")
  set(slow_filter "*Slow*.*")
  if(EXTRACT_WINDOWS)
    set(discover _extract_discover_suites)
    set(group_suffix TEST_SUFFIX ":group")
  else()
    set(discover gtest_discover_tests)
    set(group_suffix)
  endif()
  if(ARG_GROUP)
    set(default_filter "-*Slow*.*:${ARG_GROUP}")
    set(slow_filter "*Slow*.*-${ARG_GROUP}")
    cmake_language(CALL ${discover} ${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_GROUP}"
      ${group_suffix}
      PROPERTIES ENVIRONMENT "${environment}" ${extra} ${ARG_GROUP_PROPERTIES})
  endif()
  cmake_language(CALL ${discover} ${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${default_filter}"
    PROPERTIES ENVIRONMENT "${environment}" ${extra})
  cmake_language(CALL ${discover} ${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow_filter}"
    PROPERTIES LABELS slow ENVIRONMENT "${environment}" ${slow_extra})
endfunction()

# The Windows build's gtest_discover_tests: one CTest entry per test suite (cmake/gtest_suites.cmake),
# since under wine every process costs a quarter of a second to start and most tests take less.
# The entry runs wine-run --suite, which fails it unless every selected test ran, and reports a
# suite whose every test skipped as skipped. TEST_SUFFIX is added to the suite's name (a group
# may take part of a suite whose rest is registered apart); a TIMEOUT among the properties is
# per test; EXTRACT_PROCESS_PER_TEST ON among them gives each test an entry and a process of its
# own, for tests that falter when run after others in one process.
function(_extract_discover_suites target)
  cmake_parse_arguments(ARG "" "DISCOVERY_TIMEOUT;TEST_FILTER;TEST_SUFFIX" "PROPERTIES" ${ARGN})
  get_property(counter TARGET ${target} PROPERTY EXTRACT_SUITES_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY EXTRACT_SUITES_COUNTER ${counter})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites${counter}")
  # The properties go over in a file as CTest text: -D cannot carry a list of name/value pairs.
  set(timeout 1500)
  set(one_each OFF)
  set(text "")
  set(properties ${ARG_PROPERTIES})
  list(LENGTH properties length)
  set(index 0)
  while(index LESS length)
    math(EXPR value_index "${index} + 1")
    list(GET properties ${index} property)
    list(GET properties ${value_index} value)
    if(property STREQUAL "TIMEOUT")
      set(timeout ${value})
    elseif(property STREQUAL "EXTRACT_PROCESS_PER_TEST")
      set(one_each ${value})
    else()
      string(APPEND text "${property} [==[${value}]==] ")
    endif()
    math(EXPR index "${index} + 2")
  endwhile()
  file(WRITE ${base}_properties.txt "${text}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_tests.cmake
    COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_FILTER=${ARG_TEST_FILTER}"
            -D "NAME_SUFFIX=${ARG_TEST_SUFFIX}"
            -D "TEST_TIMEOUT=${timeout}"
            -D "ONE_EACH=${one_each}"
            -D "PROPERTIES_FILE=${base}_properties.txt"
            -D "CTEST_FILE=${base}_tests.cmake"
            -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    VERBATIM)
  file(WRITE ${base}_include.cmake
    "if(EXISTS \"${base}_tests.cmake\")\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# Stand-in libraries: what tests load at run time in place of the libraries
# the program binds by path. extract_standin(<name> [VERSION <a.b.c.d>]
# [TESTS <test targets>]) builds tests/standin/<name>/*.cpp once into the
# shared library standin/<name>.so of the build tree (in the Windows build
# standin/<name>.dll, with VERSION in its version resource; the Linux build
# has no version resources and keeps VERSION in the target property
# EXTRACT_STANDIN_VERSION). Tests find it through their EXTRACT_BINARY_DIR
# definition (tests/support/standin_path.h), so the definitions, and with
# them the shared precompiled header, stay the same for every test target;
# each test target named is built after the library.
function(extract_standin name)
  cmake_parse_arguments(ARG "" "VERSION" "TESTS" ${ARGN})
  set(target standin_${name})
  if(NOT TARGET ${target})
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/standin/${name}/*.cpp)
    if(NOT sources)
      message(FATAL_ERROR "extract_standin(${name}): no sources in tests/standin/${name}/")
    endif()
    add_library(${target} SHARED ${sources})
    # Only what a source marks for export leaves the library.
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ${name}
      PREFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standin
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standin
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  if(ARG_VERSION)
    set_property(TARGET ${target} PROPERTY EXTRACT_STANDIN_VERSION ${ARG_VERSION})
    if(EXTRACT_WINDOWS)
      string(REPLACE "." "," version_commas "${ARG_VERSION}")
      set(rc ${PROJECT_BINARY_DIR}/standin/${name}_version.rc)
      file(WRITE ${rc} "1 VERSIONINFO\n"
        "FILEVERSION ${version_commas}\nPRODUCTVERSION ${version_commas}\n"
        "FILEOS 0x40004\nFILETYPE 2\nBEGIN\n"
        "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904b0\"\n    BEGIN\n"
        "      VALUE \"FileVersion\", \"${ARG_VERSION}\"\n"
        "      VALUE \"ProductName\", \"stand-in ${name}\"\n"
        "    END\n  END\n"
        "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\n"
        "END\n")
      target_sources(${target} PRIVATE ${rc})
    endif()
  endif()
  foreach(test IN LISTS ARG_TESTS)
    add_dependencies(${test} ${target})
  endforeach()
endfunction()
