// The case-variant search before the file utilities are built: the name as
// given.

#include "coretools/pfa.h"

int pfa_find_case_variant(pfa* file) { return pfa_access(file, 0) ? 1 : 0; }
