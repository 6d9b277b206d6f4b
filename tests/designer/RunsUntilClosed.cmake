# PROGRAM shows its form and runs until the form closes: after three seconds it still runs.
execute_process(COMMAND ${PROGRAM} TIMEOUT 3 RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code MATCHES "timeout")
    message(FATAL_ERROR "${PROGRAM} ended at once (${code}):\n${out}\n${err}")
endif()
