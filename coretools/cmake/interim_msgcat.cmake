# The interim message catalogue's data file, compiled into coretools as a
# string (text/interim_msgcat_data.inc in the build tree).
set(interim_msgcat_txt "${CMAKE_CURRENT_SOURCE_DIR}/text/interim_msgcat.txt")
if(TARGET coretools AND EXISTS "${interim_msgcat_txt}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${interim_msgcat_txt}")
  file(READ "${interim_msgcat_txt}" interim_msgcat_text)
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/text/interim_msgcat_data.inc"
       CONTENT "static const char kInterimMsgcat[] = R\"msgcat(@interim_msgcat_text@)msgcat\";\n"
       @ONLY)
  target_include_directories(coretools PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/text")
endif()
