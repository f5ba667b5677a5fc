// The platform identity before the identity module is built: never the
// Windows 95 family.

#include "coretools/procs.h"

int is_win95_platform() { return 0; }
