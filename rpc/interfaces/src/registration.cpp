// The load-time registration of the remoted interfaces under "cadrpc": each
// interface's wire descriptor (proxy factory and operation dictionary) is
// built, attached to its reflection descriptor and registered before the
// library's first call.
//
// Nothing else needs to refer to this unit: whatever links rpcinterfaces
// must link it whole, or the initialiser is dropped.
#include <appadapter_i/registration.h>

#include "adapter_x12_proxy.h"
#include "appadapter_x12_proxy.h"
#include "cadadapter_l01_proxy.h"

namespace {

struct InterfaceRegistrar {
    InterfaceRegistrar() {
        appadapterRegisterModules();  // the reflection descriptors first
        registerS11nInterfaces_adapter_x12();
        registerS11nUri_cadrpc();
        registerS11nInterfaces_appadapter_x12();
        registerS11nInterfaces_cadadapter_l01();
    }
};

const InterfaceRegistrar kRegistrar;

}  // namespace
