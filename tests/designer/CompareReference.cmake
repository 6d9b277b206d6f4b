execute_process(COMMAND ${FORMCHECK} --reference ${OUT} RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "zarn-formcheck --reference failed (${code}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REFERENCE} RESULT_VARIABLE differs)
if(differs)
    message(FATAL_ERROR "docs/components.md no longer matches the published declarations; write it again with\n"
        "  zarn-formcheck --reference docs/components.md\n(the current text is in ${OUT})")
endif()
