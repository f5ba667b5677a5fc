# The text services convert through ICU (stream converters, character
# classes); libwinshim supplies the code pages they share.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(btk PRIVATE ICU::uc)
