// Registration of the layer's own location types, at the first handle: the
// standard file system (then the standard streams, which take some of its
// methods), and the network paths, which start from all of its methods.
// Methods are entered in the order of the type's method list.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "pfainternal.h"

int pfafs_register() {
    if (pfa_loc_register_setup(PfaStdFilesystem)) {
        pfafs_register_names();
        pfafs_register_streams();
        pfafs_register_file_ops();
        pfafs_register_case_and_remote();
        pfafs_register_listings(PfaStdFilesystem);
        pfafs_register_attributes();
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
    pfaunc_register_attributes();
    return pfa_loc_register_setup(0);
}
