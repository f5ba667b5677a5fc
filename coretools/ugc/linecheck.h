#pragma once
// What no line carries: a structure about to be written as lines is
// checked before its first line, so that a refused one leaves nothing.

#include "coretools/ugc.h"

struct dd_entry;

namespace coretools::ugcwalk {

// 0 when every value of the structure has a line that carries it, else the
// writer's refusal status; nothing is written then.
int refuseUnwritableLines(ugc_file* h, int level, dd_entry* entry, void* structure, void* parent);

}  // namespace coretools::ugcwalk
