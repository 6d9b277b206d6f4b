# Installing the libraries as the CMake package ZarnFile:
#
#   find_package(ZarnFile CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE ZarnFile::components ZarnFile::fileengine)
#   zarn_form_description(app TMainForm MainForm.dfm)
#
# Headers go to one folder, include/ZarnFile, as the tree's own code includes them (by file
# name). A library whose classes a program may meet only in a form description (the components,
# the desktop-database table) is linked whole through its package target, because nothing in the
# program names a symbol of the file that registers them and the linker would drop it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZARN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarnFile)
set(ZARN_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ZarnFile)

# Libraries with their name in the package; the ones suffixed _code are reached through the
# whole-archive targets below.
set(zarn_packaged
    zarn_core core zarn_com com zarn_streaming streaming zarn_ui ui zarn_engine engine
    zarn_dbmethods dbmethods zarn_db db_code zarn_fileengine_impl fileengine_code
    zarn_components components_code)

set(libraries "")
while(zarn_packaged)
    list(POP_FRONT zarn_packaged target name)
    list(APPEND libraries ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
    # The folders a library publishes: its headers are installed, and an installed library
    # finds them in include/ZarnFile instead.
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${dirs})
        file(GLOB headers ${dir}/*.h)
        install(FILES ${headers} DESTINATION ${ZARN_INCLUDE_DIR})
    endforeach()
    set(interface "$<INSTALL_INTERFACE:${ZARN_INCLUDE_DIR}>")
    foreach(dir ${dirs})
        list(APPEND interface "$<BUILD_INTERFACE:${dir}>")
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${interface}")
    if(NOT TARGET ZarnFile::${name})
        add_library(ZarnFile::${name} ALIAS ${target})
    endif()
endwhile()

# The headers are C++20.
target_compile_features(zarn_core INTERFACE cxx_std_20)
# A program linking libraries built with the sanitizers needs their runtimes.
if(ZARN_SANITIZE)
    target_link_options(zarn_core INTERFACE "$<INSTALL_INTERFACE:-fsanitize=address,undefined>")
endif()

# LINK_LIBRARY names a target, which an export does not rename: each tree gets its own.
function(zarn_link_whole target library exported)
    target_link_libraries(${target} INTERFACE
        "$<BUILD_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>>"
        "$<INSTALL_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,ZarnFile::${exported}>>")
endfunction()

add_library(zarn_package_components INTERFACE)
set_target_properties(zarn_package_components PROPERTIES EXPORT_NAME components)
zarn_link_whole(zarn_package_components zarn_components components_code)

add_library(zarn_package_fileengine INTERFACE)
set_target_properties(zarn_package_fileengine PROPERTIES EXPORT_NAME fileengine)
zarn_link_whole(zarn_package_fileengine zarn_fileengine_impl fileengine_code)

add_library(zarn_package_platform INTERFACE)
set_target_properties(zarn_package_platform PROPERTIES EXPORT_NAME platform)
target_link_libraries(zarn_package_platform INTERFACE zarn_core zarn_com zarn_streaming zarn_ui)
zarn_link_whole(zarn_package_platform zarn_db db_code)

# The same names inside the tree, for code that builds either way.
foreach(name components fileengine platform)
    add_library(ZarnFile::${name} ALIAS zarn_package_${name})
endforeach()

install(TARGETS ${libraries} zarn_package_components zarn_package_fileengine zarn_package_platform
    EXPORT ZarnFileTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET fds)
    install(TARGETS fds RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET zarn-designer)
    install(TARGETS zarn-designer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The checker that zarn_form_description runs, as ZarnFile::formcheck.
if(TARGET zarn-formcheck)
    set_target_properties(zarn-formcheck PROPERTIES EXPORT_NAME formcheck)
    install(TARGETS zarn-formcheck EXPORT ZarnFileTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(EXPORT ZarnFileTargets NAMESPACE ZarnFile:: DESTINATION ${ZARN_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZarnFileConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ZarnFileConfig.cmake INSTALL_DESTINATION ${ZARN_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZarnFileConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/ZarnFileConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ZarnFileConfigVersion.cmake
    ${CMAKE_CURRENT_LIST_DIR}/ZarnForms.cmake ${CMAKE_CURRENT_LIST_DIR}/EmbedDescription.cmake
    DESTINATION ${ZARN_PACKAGE_DIR})
