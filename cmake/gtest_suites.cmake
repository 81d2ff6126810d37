# SPDX-License-Identifier: GPL-3.0-or-later
# Run after a Windows test program is built: lists the tests TEST_FILTER selects and writes
# CTEST_FILE with one CTest entry per test suite, which runs exactly that suite's selected tests
# in one process (under wine a process costs a quarter of a second to start).
#
# -D TEST_EXECUTABLE, TEST_EMULATOR (wine-run), TEST_WORKING_DIR, TEST_FILTER, NAME_SUFFIX,
#    TEST_TIMEOUT (per test, seconds), PROPERTIES_FILE (property text set on every entry), CTEST_FILE,
#    ONE_EACH (an entry per test instead)
cmake_minimum_required(VERSION 3.25)
# A listing takes a few seconds; the bound is wide because .ci/run builds this leg at the lowest
# priority beside the Linux leg's tests, which may hold both cores for a while.
execute_process(
  COMMAND "${TEST_EMULATOR}" "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${TEST_FILTER}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 300
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()
file(READ "${PROPERTIES_FILE}" properties)

# Parameter comments may hold any character; names hold none of these.
string(REGEX REPLACE "  #[^\n]*" "" output "${output}")
string(REGEX REPLACE "[][;\r]" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")

set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^  +([^ ]+) *$")
    set(test "${CMAKE_MATCH_1}")
    if(suite AND NOT test MATCHES "^DISABLED_")
      list(APPEND "tests_${suite}" "${suite}.${test}")
    endif()
  elseif(line MATCHES "^([^ ]+)\\. *$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite)
    elseif(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
  else()
    # gmock_main's banner and anything else the program prints before the list.
    set(suite)
  endif()
endforeach()

if(ONE_EACH)
  # Every test a "suite" of its own.
  set(each_suites)
  foreach(suite IN LISTS suites)
    foreach(test IN LISTS "tests_${suite}")
      list(APPEND each_suites "${test}")
      set("tests_${test}" "${test}")
    endforeach()
  endforeach()
  set(suites ${each_suites})
endif()

set(script "")
foreach(suite IN LISTS suites)
  set(tests ${tests_${suite}})
  list(LENGTH tests count)
  if(count EQUAL 0)
    continue()
  endif()
  list(JOIN tests ":" filter)
  # A hang still ends the suite and not the run; the bound grows with the tests it holds.
  math(EXPR timeout "${TEST_TIMEOUT} + 30 * (${count} - 1)")
  if(timeout GREATER 900 AND TEST_TIMEOUT LESS 900)
    set(timeout 900)
  endif()
  set(name "${suite}${NAME_SUFFIX}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EMULATOR}]==] --suite ${count} [==[${TEST_EXECUTABLE}]==]"
    " [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " SKIP_RETURN_CODE 77 ${properties} TIMEOUT ${timeout})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
