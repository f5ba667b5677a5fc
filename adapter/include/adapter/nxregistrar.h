#pragma once
// The NX application registrar: the host's AppRegistrar_L01 for NX (the
// default registration of NX, its check, and the installation of the CAD-side
// files into NX and their removal).
//
// Installation copies the loader library and the menu file (for Japanese the
// EUC menu converted to Shift_JIS) from the first distribution folder that
// holds them into "<adapterInstallDir>\i486_nt\ugnx22\startup", lists
// "<adapterInstallDir>\i486_nt\ugnx22" in NX's custom_dirs.dat and adds the
// records CADRegisteredDirectory, GLIMMAR_HOME and ZIP_EXEC. Removal takes
// that line out again (the other lines are kept as they are; the file is
// replaced through a temporary file and a rename) and erases only the files
// the installation put there, and only when the registered folder has the
// form the installation gives it.
//
// Every failure raises XAA with a catalogue text; a registration value that
// is not a set text counts as a missing record.
//
// It refers back to the application adapter that holds it through a plain
// pointer, which the adapter clears when it goes: a counted reference would
// make a cycle that keeps both alive after the host let go. Host thread only.

#include "cadadapter_l01_i.h"

// What the registrar asks of the application adapter it belongs to.
class AppRegistrarLink {
public:
    virtual ~AppRegistrarLink() = default;
    // A session exists and its CAD-side proxy in mode 0 is not null.
    virtual bool isCadConnected() = 0;
    // NX's executable is running.
    virtual bool isCadRunning() = 0;
    // The host's showMsg through the client relay; false when there is no
    // relay (the host never initialised the adapter).
    virtual bool showMessage(const char* text, int type) = 0;
};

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

    void setAppAdapter(AppRegistrarLink* adapter) { mAppAdapter = adapter; }
    AppRegistrarLink* getAppAdapter() const { return mAppAdapter; }

private:
    bool isConnected();
    AppRegistrarLink* mAppAdapter = nullptr;
};
