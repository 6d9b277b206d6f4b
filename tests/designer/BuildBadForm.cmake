file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK} -G ${GENERATOR}
    -DFORMCHECK=${FORMCHECK} -DFORMS=${FORMS} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "configuring failed: ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(code EQUAL 0)
    message(FATAL_ERROR "the bad description built:\n${out}")
endif()
foreach(expected
        "${PROJECT}/Bad.dfm:9: invalid value for Grid.Columns[0].ColumnAlign: TA_RightJustify is not a value of TColumnAlignType; the values allowed are CA_Left, CA_Center, CA_Right"
        "${PROJECT}/Bad.dfm:14: component dsNowhere named by Edit.DataSource does not exist; the form's TZarnFileDataSource components are dsMain"
        "${PROJECT}/Bad.dfm:15: unknown property Colour of class TZarnFileDBEdit")
    string(FIND "${out}${err}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the build did not say\n  ${expected}\nit said:\n${out}${err}")
    endif()
endforeach()
