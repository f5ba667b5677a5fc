// The shell registration of versioned extensions before the shell module is
// built: without the maker's setting nothing is registered.

#include "coretools/appmode.h"

int register_versioned_file_exts(int) { return 0; }
