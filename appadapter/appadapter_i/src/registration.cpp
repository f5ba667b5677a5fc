// The load-time registration of the interface modules: every descriptor is
// built and in the type map before the library's first call. One initialiser
// runs the module registrars in dependency order; descriptor getters are lazy
// and idempotent, so the order decides only the map's insertion order.
//
// Nothing else needs to refer to this unit: whatever links appadapter_i must
// link it whole, or the initialiser is dropped.
#include "appadapter_i/registration.h"

#include "adapter_x12_i.h"
#include "adaptercmn_i.h"
#include "appadapter_x12_i.h"
#include "cadadapter_l01_i.h"
#include "mhvxapplaunchexc_i.h"
#include "mhvxcntmgmt_l01_i.h"
#include "mhvxprefexc_i.h"
#include "wldadapter_x12_i.h"

void appadapterRegisterModules() {
    static const bool done = [] {
        registerTypes_adapter_x12();
        registerTypes_adaptercmn();
        registerTypes_appadapter_x12();
        registerTypes_cadadapter_l01();
        registerTypes_wldadapter_x12();
        registerTypes_mhvxcntmgmt_l01();
        registerTypes_mhvxprefexc();
        registerTypes_mhvxapplaunchexc();
        return true;
    }();
    (void)done;
}

namespace {

struct ModuleRegistrar {
    ModuleRegistrar() { appadapterRegisterModules(); }
};

const ModuleRegistrar kRegistrar;

}  // namespace
