// The load-time registration of the neutral-data wire bindings: one
// initialiser for the library, after the RPC modules (their "cip"
// collections carry neutral-data fields). It walks the module table below:
// each module builds its field-name strings and then runs its registrar,
// which binds "mhvx" again (harmless) and registers its types in order. A
// new module adds its row in its place.
//
// Nothing refers to the initialiser: whatever links nd must link it whole,
// or it is dropped.
#include "nd/registration.h"

#include <ndmodel/registration.h>
#include <rpcinterfaces/registration.h>

#include "nd3pobject_j01_wire.h"
#include "ndpobject_j01_wire.h"

namespace {

// The system's own classes first, then the model library's modules in the
// byte order of their names.
// The own classes' registrar builds their reflection descriptors in its
// registration order, the one their class unit gives (registerTypes_ of
// that unit, the register-all operation, is not called).
const NdModule kModules[] = {
    {"nd3pobject_j01", &s11nFieldNames_nd3pobject_j01, &registerModule_nd3pobject_j01},
    {"ndpobject_j01", &s11nFieldNames_ndpobject_j01, &registerModule_ndpobject_j01},
};

struct NdRegistrar {
    NdRegistrar() {
        rpcinterfacesRegister();
        ndmodelRegisterModules();  // the reflection descriptors
        for (const NdModule& m : kModules) {
            m.fieldNames(nullptr);
            m.registrar();
        }
    }
};

const NdRegistrar kRegistrar;

}  // namespace

const NdModule* ndModules(int* count) {
    if (count)
        *count = static_cast<int>(sizeof kModules / sizeof kModules[0]);
    return kModules;
}
