# One static library per top folder: every .cpp below the folder, headers
# beside their sources, includes rooted at the repository.
function(extract_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test executable per top folder, from tests/<folder>/.
function(extract_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPS} GTest::gmock_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_tests PRIVATE
    EXTRACT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    EXTRACT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test suites named *Slow* carry the CTest label slow, which the default
  # run leaves out (scripts/test --slow runs them).
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Slow*.*"
    PROPERTIES ENVIRONMENT "EXTRACT_BIN=$<TARGET_FILE:extract>")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "*Slow*.*"
    PROPERTIES LABELS slow ENVIRONMENT "EXTRACT_BIN=$<TARGET_FILE:extract>")
endfunction()
