# The form built in the designer by its test, made into a program against a library-only
# install (no GoogleTest, no Google Benchmark: both are refused to the configuration), then run
# on a table.
include(${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake)

file(REMOVE_RECURSE ${WORK})
set(FORM ${WORK}/MainForm.dfm)
run("building the form in the designer" ${CMAKE_COMMAND} -E env ZARN_DESIGNED_FORM=${FORM} ${DESIGNER_TESTS}
    --gtest_filter=DesignerTest.BuildsADataEntryFormFromNothingWithTheMouseAndTheKeys)
run("configuring the library-only build" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/lib -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DZARN_SANITIZE=${SANITIZE}
    -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCHMARKS=OFF -DZARN_BUILD_DEMO=OFF -DZARN_BUILD_DESIGNER=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
run("installing the libraries" ${CMAKE_COMMAND} --build ${WORK}/lib --target install -j 4)
file(GLOB_RECURSE built LIST_DIRECTORIES false ${WORK}/lib/*_tests ${WORK}/lib/*bench*)
if(built)
    message(FATAL_ERROR "the library-only build built tests or benchmarks: ${built}")
endif()
run("configuring the designed program" ${CMAKE_COMMAND} -S ${PROGRAM} -B ${WORK}/program -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${WORK}/prefix
    -DFORM=${FORM})
run("building the designed program" ${CMAKE_COMMAND} --build ${WORK}/program)
run("running the designed program" ${WORK}/program/designed ${WORK}/designed.png)
if(NOT output MATCHES "books: 3 records, 3 rows shown")
    message(FATAL_ERROR "the designed program showed something else than its three books:\n${output}")
endif()
message(STATUS "${output}")
