# zarn_form_description(target FormClass file.dfm): compiles the form description into target
# and registers it as the stored description of FormClass (read by Application->CreateForm).
include_guard(GLOBAL)
set(ZARN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedDescription.cmake CACHE INTERNAL "")
function(zarn_form_description target form_class file)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(base ${file} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${base}.cpp)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DFORM_CLASS=${form_class} -P ${ZARN_EMBED_SCRIPT}
        DEPENDS ${abs} ${ZARN_EMBED_SCRIPT}
        COMMENT "Embedding form description ${base}")
    target_sources(${target} PRIVATE ${out})
    target_link_libraries(${target} PRIVATE ZarnFile::streaming)
endfunction()
