// What no line carries, checked before a structure's first line.

#include "linecheck.h"

namespace coretools::ugcwalk {

int refuseUnwritableLines(ugc_file*, int, dd_entry*, void*, void*) { return 0; }

}  // namespace coretools::ugcwalk
