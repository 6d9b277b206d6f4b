# Writes OUTPUT, a C++ file that registers the text of INPUT as FORM_CLASS's stored description.
file(READ ${INPUT} text)
string(FIND "${text}" ")zarn_form\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the text delimiter )zarn_form\"")
endif()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include \"TypInfo.h\"\n\n"
        "namespace {\nconst bool registered = (RegisterFormDescription(\"${FORM_CLASS}\", R\"zarn_form(${text})zarn_form\", \"${INPUT}\"), true);\n}\n")
