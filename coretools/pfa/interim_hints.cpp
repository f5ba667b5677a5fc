// Content hints before the hints module is built: no handle carries any.

#include "coretools/pfa.h"

int pfa_get_content_hints(const pfa* handle, const wchar16** model, int* dep_kind, int* flags,
                          const wchar16** category, int* n_props, const pfa_property** props) {
    if (model)
        *model = nullptr;
    if (dep_kind)
        *dep_kind = 0;
    if (flags)
        *flags = 0;
    if (category)
        *category = nullptr;
    if (n_props)
        *n_props = 0;
    if (props)
        *props = nullptr;
    if (!pfa_is_valid(handle) || !model || !dep_kind || !flags)
        return PFA_E_INVALID_INPUT;
    return PFA_E_NOT_FOUND;
}
