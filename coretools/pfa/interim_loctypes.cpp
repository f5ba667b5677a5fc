// The standard location types before their directory and attribute methods
// are built: the standard file system has its name and stream methods, the
// other two types are registered with nothing of their own yet.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "pfainternal.h"

int pfafs_register() {
    if (pfa_loc_register_setup(PfaStdFilesystem)) {
        pfafs_register_names();
        pfafs_register_streams();
        pfafs_register_case();
        pfa_loc_register_setup(0);
    }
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
    // Network names are claimed by a claim of the type's own; until it
    // exists, the type claims nothing rather than every name type 1 takes.
    pfa_loc_method_unregister(PfaUNC, PfaClaimLocation);
    return pfa_loc_register_setup(0);
}
