// Directory scanning before the scanning module is built: a filtered
// listing finds nothing, and no user-interface manager offers parents.

#include "coretools/pfa.h"

#include "pfainternal.h"

int pfa_ui_mgr_parent(const pfa*, pfa*) { return PFA_E_NOT_FOUND; }

int pfa_scandir_filtered(pfa* dir, int, const wchar16*, int* count, pfa*** list, int) {
    if (!count || !list)
        return PFA_E_INVALID_INPUT;
    *count = 0;
    *list = nullptr;
    return pfa_is_valid(dir) ? 0 : PFA_E_CANT_OPEN;
}
