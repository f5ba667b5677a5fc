# The catalogue's identifiers by name (coretools/msgids.h) are written with
# the catalogue, before any of this library's sources compile.
add_dependencies(wld coretools_msgcat)
