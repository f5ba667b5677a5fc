// The adapter core's load-time set-up: the connection log area and the
// descriptor of XComm.
//
// Nothing else needs to refer to this unit: whatever links adapter must link
// it whole, or the initialiser is dropped.
#include <btk/log.h>

#include "adapter/xcomm.h"

namespace {

struct AdapterRegistrar {
    AdapterRegistrar() {
        btkLogManager::CreateArea("MHVX_COMM", "Log area MHVX_COMM");
        XComm::getClassRtti();
    }
};

const AdapterRegistrar kRegistrar;

}  // namespace
