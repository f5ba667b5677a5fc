# The adapter's message catalogue, written at build time from its table by
# the catalogue generator: the index q7mhvx.ndx and its numbered files, in
# <build>/coretools/text/catalogue/usascii/ (installed under
# "<product home>/text/usascii/"), and the header of the identifiers' names,
# coretools/msgids.h in <build>/coretools/text/catalogue/include/ (targets
# that include it depend on coretools_msgcat). The text tests run the same
# generator for their fixtures.
set(msgcat_generator "${CMAKE_CURRENT_SOURCE_DIR}/text/catalogue/msgcatgen.py")
set(msgcat_table "${CMAKE_CURRENT_SOURCE_DIR}/text/catalogue/q7mhvx.table")
set(msgcat_out "${CMAKE_CURRENT_BINARY_DIR}/text/catalogue/usascii")
set(msgcat_include "${CMAKE_CURRENT_BINARY_DIR}/text/catalogue/include")
# The version text the message files are stamped with: the release number
# times 10 and the build date code.
set(MHVX_KDX_VERSION_TEXT "2902008090")
if(TARGET coretools AND EXISTS "${msgcat_table}")
  add_custom_command(
    OUTPUT "${msgcat_out}/q7mhvx.ndx" "${msgcat_include}/coretools/msgids.h"
    COMMAND Python3::Interpreter "${msgcat_generator}" --table "${msgcat_table}"
            --out "${msgcat_out}" --index q7mhvx.ndx --version "${MHVX_KDX_VERSION_TEXT}"
            --names "${msgcat_include}/coretools/msgids.h"
    DEPENDS "${msgcat_generator}" "${msgcat_table}"
    COMMENT "Writing the adapter's message catalogue")
  add_custom_target(coretools_msgcat ALL
    DEPENDS "${msgcat_out}/q7mhvx.ndx" "${msgcat_include}/coretools/msgids.h")
  target_include_directories(coretools PUBLIC "$<BUILD_INTERFACE:${msgcat_include}>")
  set_property(GLOBAL PROPERTY MHVX_MSGCAT_DIR "${msgcat_out}")
endif()
if(TARGET coretools_text_tests)
  add_dependencies(coretools_text_tests coretools_msgcat)
  target_compile_definitions(coretools_text_tests PRIVATE
    MHVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MHVX_MSGCAT_GENERATOR="${msgcat_generator}"
    MHVX_MSGCAT_TABLE="${msgcat_table}"
    MHVX_MSGCAT_DIR="${msgcat_out}"
    MHVX_MSGCAT_INCLUDE="${msgcat_include}"
    MHVX_KDX_VERSION_TEXT="${MHVX_KDX_VERSION_TEXT}")
endif()
