#pragma once
// The NX application registrar: the host's AppRegistrar_L01 for NX (the
// default registration of NX, its check, and the installation of the CAD-side
// files into NX and their removal).
//
// It refers back to the application adapter that holds it through a plain
// pointer, which the adapter clears when it goes: a counted reference would
// make a cycle that keeps both alive after the host let go.

#include "cadadapter_l01_i.h"

class mhvxAppAdapter_clnt_ug;

class mhvxAppRegistrar_ug : public AppRegistrar_L01_i {
public:
    mhvxAppRegistrar_ug();
    ~mhvxAppRegistrar_ug() override;

    xrchandle<AppRegistration_L01> getAppRegistration() override;
    void validateAppRegistration(xrchandle<AppRegistration_L01> registration) override;
    void installAdapter(xrchandle<AppRegistration_L01> registration,
                        xrchandle<xstringsequence> distroPath,
                        const char* adapterInstallDir) override;
    void uninstallAdapter(xrchandle<AppRegistration_L01> registration) override;

    void setAppAdapter(mhvxAppAdapter_clnt_ug* adapter) { mAppAdapter = adapter; }
    mhvxAppAdapter_clnt_ug* getAppAdapter() const { return mAppAdapter; }

private:
    mhvxAppAdapter_clnt_ug* mAppAdapter = nullptr;
};
