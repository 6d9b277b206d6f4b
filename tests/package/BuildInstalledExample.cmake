# Installs BUILD_DIR into a new prefix under WORK_DIR, configures and builds the example in
# EXAMPLE_DIR against it, runs it and checks what it showed.
include(${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)

run("installing the package" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing of the source or build tree may be needed: the example sees the prefix only.
file(GLOB_RECURSE exported ${prefix}/lib/cmake/ZarnFile/*.cmake)
foreach(file ${exported})
    file(READ ${file} text)
    foreach(tree ${BUILD_DIR} ${EXAMPLE_DIR}/../..)
        get_filename_component(tree ${tree} REALPATH)
        string(FIND "${text}" "${tree}/" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${file} names ${tree}")
        endif()
    endforeach()
endforeach()

run("configuring the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run("building the example" ${CMAKE_COMMAND} --build ${build})
run("running the example" ${build}/minimal --screenshot ${WORK_DIR}/minimal.png)
if(NOT output MATCHES "books: 4 records, 4 rows shown")
    message(FATAL_ERROR "the example showed something else than its four books:\n${output}")
endif()
file(READ ${WORK_DIR}/minimal.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "the example saved no PNG image")
endif()
message(STATUS "${output}")
