# zarn_form_description(target FormClass file.dfm [NO_CHECK]): compiles the form description into
# target and registers it as the stored description of FormClass (read by Application->CreateForm).
# The description is checked while building: a fault (an unknown class or property, a bad value,
# a reference to a component that does not exist) stops the build as FILE:LINE: message, with
# the values allowed. NO_CHECK skips that, for a description of classes of the program's own,
# which the checker cannot know.
include_guard(GLOBAL)
set(ZARN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedDescription.cmake CACHE INTERNAL "")
function(zarn_form_description target form_class file)
    cmake_parse_arguments(ZF "NO_CHECK" "" "" ${ARGN})
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(base ${file} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${base}.cpp)
    # The checker: in the source tree the target being built, in an installed package its copy.
    if(DEFINED ZARN_FORMCHECK)
        set(checker ${ZARN_FORMCHECK})
    elseif(TARGET ZarnFile::formcheck)
        set(checker ZarnFile::formcheck)
    endif()
    set(check "")
    if(checker AND NOT ZF_NO_CHECK)
        # No display while building; the leak report of a sanitizer build is for the tests.
        set(check COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:${checker}> ${abs})
    endif()
    add_custom_command(OUTPUT ${out}
        ${check}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DFORM_CLASS=${form_class} -P ${ZARN_EMBED_SCRIPT}
        DEPENDS ${abs} ${ZARN_EMBED_SCRIPT} ${checker}
        COMMENT "Checking and embedding form description ${base}")
    target_sources(${target} PRIVATE ${out})
    target_link_libraries(${target} PRIVATE ZarnFile::streaming)
endfunction()
