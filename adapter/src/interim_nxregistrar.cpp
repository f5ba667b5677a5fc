// Interim: the NX registrar's operations until NX registration is built
// here. Each raises XAAOpNotApplicable naming itself, so a host that asks
// early gets a failure, never an abort.
#include "adapter/appadapter.h"
#include "adapter/nxregistrar.h"

mhvxAppRegistrar_ug::mhvxAppRegistrar_ug() = default;
mhvxAppRegistrar_ug::~mhvxAppRegistrar_ug() = default;

xrchandle<AppRegistration_L01> mhvxAppRegistrar_ug::getAppRegistration() {
    throwOpNotApplicable("mhvxAppRegistrar_ug::getAppRegistration");
}

void mhvxAppRegistrar_ug::validateAppRegistration(xrchandle<AppRegistration_L01>) {
    throwOpNotApplicable("mhvxAppRegistrar_ug::validateAppRegistration");
}

void mhvxAppRegistrar_ug::installAdapter(xrchandle<AppRegistration_L01>, xrchandle<xstringsequence>,
                                         const char*) {
    throwOpNotApplicable("mhvxAppRegistrar_ug::installAdapter");
}

void mhvxAppRegistrar_ug::uninstallAdapter(xrchandle<AppRegistration_L01>) {
    throwOpNotApplicable("mhvxAppRegistrar_ug::uninstallAdapter");
}
