// The library's one load-time initialiser: the model modules' descriptors.
#include "ndmodel/registration.h"

#include "ndpobject_j01_i.h"

void ndmodelRegisterModules() {
    static const bool done = [] {
        registerTypes_ndpobject_j01();
        return true;
    }();
    (void)done;
}

namespace {

struct ModuleRegistrar {
    ModuleRegistrar() { ndmodelRegisterModules(); }
};

const ModuleRegistrar kRegistrar;

}  // namespace
