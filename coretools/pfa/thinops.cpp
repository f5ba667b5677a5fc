// Thin location operations: one method each, with the answer for a location
// type that lacks it (pfa.h, section 4).

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

namespace {

constexpr int kMissing = -1;

int versioning(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaLocGetVersioning);
}

// One bit of the versioning answer; `missing` when the location lacks it.
int versioningBit(const pfa* handle, int bit, int missing) {
    if (!pfa_is_valid(handle))
        return 0;
    const int bits = versioning(handle);
    if (bits == kMissing)
        return missing;
    return (bits & bit) ? 1 : 0;
}

}  // namespace

int pfa_case_sensitive_loc(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaCaseSensitiveLoc);
}

int pfa_loc_get_versioning(const pfa* handle) { return versioning(handle); }

int pfa_loc_versioning_flag1(const pfa* handle) { return versioningBit(handle, 1, 1); }
int pfa_loc_is_versioned(const pfa* handle) { return versioningBit(handle, 2, 1); }
int pfa_loc_versioning_flag4(const pfa* handle) { return versioningBit(handle, 4, 0); }

int pfa_loc_uses_inst_index(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaLocUsesInstIndex);
}
