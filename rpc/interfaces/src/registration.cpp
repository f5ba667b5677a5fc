// The load-time registration of the adapter's RPC modules, one initialiser
// in a fixed order: the reflection descriptors and the "cip" types first,
// then the remoted interfaces under "cadrpc", XAdapter, and each value
// module's field-name strings followed by its wire types.
//
// Nothing else needs to refer to this unit: whatever links rpcinterfaces
// must link it whole, or the initialiser is dropped. Another library's
// initialiser that needs these names first calls rpcinterfacesRegister.
#include "rpcinterfaces/registration.h"

#include <appadapter_i/registration.h>
#include <ciprpctypes/ciprpctypes_i.h>

#include "adapter_x12_proxy.h"
#include "adaptercmn_wire.h"
#include "appadapter_x12_proxy.h"
#include "appadapter_x12_wire.h"
#include "cadadapter_l01_proxy.h"
#include "cadadapter_l01_wire.h"
#include "mhvxcntmgmt_l01_wire.h"
#include "mhvxprefexc_wire.h"
#include "wldadapter_x12_wire.h"

namespace {

struct ModuleRegistrar {
    ModuleRegistrar() { rpcinterfacesRegister(); }
};

const ModuleRegistrar kRegistrar;

}  // namespace

void rpcinterfacesRegister() {
    static const bool kDone = [] {
        appadapterRegisterModules();  // the reflection descriptors
        ciprpctypesRegister();        // the "cip" types and "Description"
        rpcWireDescriptionName();

        registerS11nInterfaces_adapter_x12();  // Adapter_X12
        registerS11nUri_cadrpc();
        registerS11nInterfaces_appadapter_x12();
        registerS11nInterfaces_cadadapter_l01();  // Test_L01
        registerS11nUri_cadrpc();
        registerS11nUri_cadrpc();
        registerS11n_adaptercmn();  // XAdapter

        s11nFieldNames_appadapter_x12(nullptr);
        registerS11n_appadapter_x12();
        s11nFieldNames_cadadapter_l01(nullptr);
        registerS11n_cadadapter_l01();
        s11nFieldNames_wldadapter_x12(nullptr);
        registerS11n_wldadapter_x12();
        s11nFieldNames_mhvxcntmgmt_l01(nullptr);
        registerS11n_mhvxcntmgmt_l01();
        s11nFieldNames_mhvxprefexc(nullptr);
        registerS11n_mhvxprefexc();
        return true;
    }();
    (void)kDone;
}
