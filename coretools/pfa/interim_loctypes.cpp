// The standard location types before their directory and attribute methods
// are built: names and streams of the standard file system, the network
// paths and the standard streams.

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
    pfastdio_register_methods();
    return pfa_loc_register_setup(0);
}

int pfaunc_register() {
    if (!pfa_loc_register_setup(PfaUNC))
        return 0;
    pfa_loc_type_inherit_methods(PfaUNC, PfaStdFilesystem);
    pfaunc_register_methods();
    return pfa_loc_register_setup(0);
}
