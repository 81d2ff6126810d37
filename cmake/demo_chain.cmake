# SPDX-License-Identifier: GPL-3.0-or-later
# A small current-format backup chain written by the Linux demo-chain
# writer (cli/demo) in a CTest set-up step, for tests of both builds that
# read it back; under wine it is a chain a Linux program wrote.
#
#   extract_demo_chain_step(<folder> [FIXTURE <fixture>])
#
# adds the step <folder>_demo_chain_made, the set-up of <fixture>
# (<folder>_demo_chain unless FIXTURE names another), which tests name in
# their FIXTURES_REQUIRED. It writes into <build>/tests/<folder>/demo_chain:
#   chain/     the backup files: web01 (job WebJob, plain) and db01 (job
#              DbJob, encrypted with the password), each a full backup
#              (.ksf) and two increments (.ksi) of 1 MiB images, blocks of
#              64 KiB stored uncompressed, with LZ4 and with zlib
#   sources/<backup file stem>/<file>   each backup's files as its restore
#              must give them back (the writer's own record of them)
#   password.txt   db01's password, "demo chain password"
# The Windows build runs the writer scripts/test --windows built for the
# host (<build>/host/extract_demo_chain), the Linux build its own.
function(extract_demo_chain_step folder)
  cmake_parse_arguments(ARG "" "FIXTURE" "" ${ARGN})
  if(NOT ARG_FIXTURE)
    set(ARG_FIXTURE ${folder}_demo_chain)
  endif()
  if(EXTRACT_WINDOWS)
    set(writer ${PROJECT_BINARY_DIR}/host/extract_demo_chain)
  else()
    set(writer $<TARGET_FILE:extract_demo_chain>)
  endif()
  add_test(NAME ${folder}_demo_chain_made
           COMMAND ${CMAKE_COMMAND} -DWRITER=${writer} -DDIR=${PROJECT_BINARY_DIR}/tests/${folder}/demo_chain
                   "-DPASSWORD=demo chain password" -P ${PROJECT_SOURCE_DIR}/cmake/demo_chain_write.cmake)
  set_tests_properties(${folder}_demo_chain_made PROPERTIES FIXTURES_SETUP ${ARG_FIXTURE} TIMEOUT 120)
endfunction()
