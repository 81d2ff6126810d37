# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DWRITER=<extract_demo_chain> -DDIR=<folder> -DPASSWORD=<text> -P demo_chain_write.cmake
# Writes the demo chain of cmake/demo_chain.cmake afresh into DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(
  COMMAND ${WRITER} --image-size 1MiB --block-size 64KiB --increments 2 --codecs mixed --password ${PASSWORD}
          --sources ${DIR}/sources ${DIR}/chain
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 100)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WRITER} failed (${status}):\n${output}")
endif()
file(WRITE ${DIR}/password.txt "${PASSWORD}")
message(STATUS "${output}")
