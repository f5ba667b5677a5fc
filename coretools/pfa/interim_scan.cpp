// Directory scanning before the scanning module is built: a filtered
// listing finds nothing, and no user-interface manager offers parents.

#include "coretools/pfa.h"

#include "pfainternal.h"

int pfa_ui_mgr_parent(const pfa*, pfa*) { return PFA_E_NOT_FOUND; }
