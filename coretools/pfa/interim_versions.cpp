// Version selection before the versions module is built: selector 0 is the
// handle's own version; 1 (newest) and 2 (next) take the name as given.

#include "coretools/pfa.h"

int pfa_resolve_version(const pfa* handle, int selector, int* version) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!version || selector < 0 || selector > 2)
        return PFA_E_INVALID_INPUT;
    *version = handle->version;
    return 0;
}

int pfa_put_version_sel(pfa* handle, int selector, int* version) {
    int resolved = 0;
    const int status = pfa_resolve_version(handle, selector, &resolved);
    if (status)
        return status;
    if (version)
        *version = resolved;
    return pfa_put_version(handle, resolved);
}
