# run(WHAT COMMAND...): runs a step of a build-and-run test; a failure ends the test naming the
# step, with what it wrote. What it wrote to the standard output is left in `output`.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()
