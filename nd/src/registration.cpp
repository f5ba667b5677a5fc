// The load-time registration of the neutral-data wire bindings: one
// initialiser for the library, after the RPC modules (their "cip"
// collections carry neutral-data fields). The system's own classes come
// first, then the model library's modules in the byte order of their names;
// each module builds its field-name strings and then runs its registrar,
// which binds "mhvx" again (harmless) and registers its types in order.
//
// Nothing refers to this unit: whatever links nd must link it whole, or the
// initialiser is dropped.
#include <ndmodel/registration.h>
#include <rpcinterfaces/registration.h>

#include "ndpobject_j01_wire.h"

namespace {

struct NdRegistrar {
    NdRegistrar() {
        rpcinterfacesRegister();
        ndmodelRegisterModules();  // the reflection descriptors

        s11nFieldNames_ndpobject_j01(nullptr);
        registerModule_ndpobject_j01();
    }
};

const NdRegistrar kRegistrar;

}  // namespace
