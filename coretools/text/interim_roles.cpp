// The search-role switches that the directory variables set, before the
// object search that reads them is built: only the switches are kept.

#include "coretools/dirvars.h"

namespace {
int gDefSearchRole = 0;
int gTempOverrideRole = 0;
}  // namespace

int kdx_set_def_search_role(int on) {
    const int previous = gDefSearchRole;
    gDefSearchRole = on;
    return previous;
}

int kdx_get_def_search_role() { return gDefSearchRole; }

int kdx_set_temp_override_role(int on) {
    const int previous = gTempOverrideRole;
    gTempOverrideRole = on;
    return previous;
}

int kdx_get_temp_override_role() { return gTempOverrideRole; }
