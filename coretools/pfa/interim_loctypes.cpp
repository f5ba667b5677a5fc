// The standard location types before their methods are built: the types are
// registered (so names of them are known to be types of the layer) with no
// methods yet.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

int pfafs_register() {
    pfa_loc_register_setup(PfaStdFilesystem);
    pfa_loc_register_setup(0);
    pfastdio_register();
    return 0;
}

int pfastdio_register() {
    if (!pfa_loc_register_setup(PfaStdio))
        return 0;
    return pfa_loc_register_setup(0);
}

int pfaunc_register() {
    if (!pfa_loc_register_setup(PfaUNC))
        return 0;
    pfa_loc_type_inherit_methods(PfaUNC, PfaStdFilesystem);
    return pfa_loc_register_setup(0);
}
