# SPDX-License-Identifier: GPL-3.0-or-later
# Linux-side peers kept between a CTest set-up and a clean-up step
# (tests/support/peer_keeper.cpp), for tests that cannot start a Linux
# program themselves (the Windows build's, under wine):
#
#   extract_kept_peer(<name> PORT <pattern> [FIXTURE <fixture>] COMMAND <program> [arguments])
#
# starts the peer on <name>_peer_started and stops it on <name>_peer_stopped;
# tests name the fixture (<name>_peer unless FIXTURE names one several peers
# share) in their FIXTURES_REQUIRED and read the port with
# testsupport::kept_peer_port("<name>") (tests/support/peer_keeper.h).
# The peer's working folder is testsupport::kept_peer_dir("<name>"), where a
# command can leave what the tests need (certificates); it is emptied first.
if(EXTRACT_WINDOWS)
  # Built for the host by scripts/test --windows before the cross build.
  set(EXTRACT_PEER_KEEPER ${PROJECT_BINARY_DIR}/host/peer_keeper CACHE FILEPATH "The Linux peer keeper")
else()
  set(EXTRACT_PEER_KEEPER $<TARGET_FILE:peer_keeper>)
endif()

function(extract_kept_peer name)
  cmake_parse_arguments(ARG "" "PORT;FIXTURE" "COMMAND" ${ARGN})
  if(NOT ARG_FIXTURE)
    set(ARG_FIXTURE ${name}_peer)
  endif()
  if(NOT ARG_PORT OR NOT ARG_COMMAND)
    message(FATAL_ERROR "extract_kept_peer(${name}) needs PORT and COMMAND")
  endif()
  set(dir ${PROJECT_BINARY_DIR}/tests/peers/${name})
  add_test(NAME ${name}_peer_folder COMMAND /bin/sh -c "rm -rf \"$1\" && mkdir -p \"$1\"" sh ${dir})
  set_tests_properties(${name}_peer_folder PROPERTIES FIXTURES_SETUP ${name}_peer_folder)
  add_test(NAME ${name}_peer_started
           COMMAND ${EXTRACT_PEER_KEEPER} start ${dir}.state "${ARG_PORT}" -- ${ARG_COMMAND}
           WORKING_DIRECTORY ${dir})
  add_test(NAME ${name}_peer_stopped COMMAND ${EXTRACT_PEER_KEEPER} stop ${dir}.state)
  set_tests_properties(${name}_peer_started PROPERTIES FIXTURES_SETUP ${ARG_FIXTURE}
                       FIXTURES_REQUIRED ${name}_peer_folder TIMEOUT 60)
  set_tests_properties(${name}_peer_stopped PROPERTIES FIXTURES_CLEANUP ${ARG_FIXTURE} TIMEOUT 60)
endfunction()
