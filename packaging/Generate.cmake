# Writes what a program generates from its own command line into a file:
#   cmake -DPROGRAM=path -DWHAT=bash -DOUT=file -P Generate.cmake
execute_process(COMMAND ${PROGRAM} --generate ${WHAT}
  OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --generate ${WHAT} failed (${status}): ${errors}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
