#pragma once
// The file layer's write method replaced, for the tests that fail a model's
// writes: a model's stream is a C stream whose writes never reach the call
// table, so such a test puts its own write method where the plain files'
// one stands, in every location type that writes through it.
//
//   replaceFileWrite   puts `replacement` in place for the rest of the
//                      process (a forked child, as a rule) and answers the
//                      plain method, which the replacement calls on

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

namespace ugctest {

using FileWrite = int (*)(pfa*, pfa_stream*, void*, int, int);

inline FileWrite replaceFileWrite(FileWrite replacement) {
    const int code = pfa_loc_method_descs[PfaWriteFile].code;
    pfaloc_entry plain = nullptr;
    pfaloc_get_func_low(PfaStdFilesystem, PfaWriteFile, code, &plain);
    for (int type = 1; type < PFA_LOC_TYPES; ++type) {
        pfaloc_entry entry = nullptr;
        if (pfa_loc_type_registered(type) &&
            pfaloc_get_func_low(type, PfaWriteFile, code, &entry) && entry == plain &&
            pfa_loc_register_append(type)) {
            pfa_loc_method_register(type, PfaWriteFile, code, pfaloc_entry_of(replacement));
            pfa_loc_register_setup(0);
        }
    }
    return reinterpret_cast<FileWrite>(plain);
}

}  // namespace ugctest
