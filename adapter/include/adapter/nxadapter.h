#pragma once
// The library's entry and the NX adapter.
//
//   mhvxGetAdapter_X12          the exported entry: start-up once, then a new
//                               object graph per call
//   mhvxAdapter_clnt            Adapter_X12, which the host keeps
//   mhvxCadAdapterProvider_ug   builds the NX objects on first demand and
//                               owns the launcher and the session
//   mhvxWLDAdapterFactory_ug    WLDAdapterFactory_X12
//   CadLauncher_ug              whether NX runs; starts it with the host's
//                               registered "CADStartupCommand"
//   mhvxAppAdapter_clnt_ug      the application adapter for NX: opens models
//                               through NX's router, one process per model,
//                               unless asynchronous communication is on
//
// NX discovery: the installation folder from the registry, its "ugii" folder,
// NX's environment and custom-directories files, the router.
//
// Object graph and references (-> counted, ~> plain pointer):
//   host -> mhvxAdapter_clnt -> provider, WLD factory, client factory,
//                               application adapter
//   provider owns launcher and session, -> application adapter
//   application adapter ~> session, -> descriptor, registrar, client relay
//   registrar ~> application adapter (cleared when the adapter goes, so the
//                                     last host release frees them all)
// Released, the provider tells the application adapter to forget the
// session at once, then deletes the launcher and the session and lets the
// adapter go once no host call runs (runAfterHostCalls, onehostthread.h):
// a call that the release interrupted, from inside one of its callbacks or
// from another thread, ends at its next step and never runs on in them; a
// wait for an NX that the wait itself started first takes that NX's
// handshake and connects, so that the session's end ends that NX too.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "adapter/appadapter.h"
#include "adapter/nxregistrar.h"
#include "adapter_x12_i.h"
#include "wldadapter_x12_i.h"

// ===========================================================================
// NX build constants and discovery
// ===========================================================================

const char* nxInternalVersion();     // "22"
const char* nxMajorVersion();        // "4"
const char* nxVersionSectionName();  // "NX4"

// The NX folder (installation folder + "ugii\"), or null.
xstring getUgiiDir(const char* version);
xstring getUgiiEnvFile(const char* version);
// XApplicationLaunch when neither the environment nor NX provides the file.
xstring getCustomDirsFile(const char* version);
const char* getCadExecutableName();  // "ugraf.exe"
xstring getRouterPath();
// Puts the NX folder (as a Linux path) in front of PATH, once.
void prependUgiiToPath();
bool isAsyncCommEnabled();

// ===========================================================================
// Launcher and application adapter
// ===========================================================================

class CadLauncher_ug : public CadLauncher {
public:
    bool isCadRunning() override;
    std::vector<int> runningCadProcesses() override;
    // XApplicationLaunch when the host's registration gives no start
    // command: no client, registration, record map or record, or a value
    // that is not a set text; the message naming an empty command. Starts
    // nothing once released (the host may release inside its callbacks),
    // then answers 0; else the started process's id (0 when none started).
    int launchCad() override;
    bool hasLaunchFailed() override { return false; }
    // A host may initialize on another thread while a launch asks the client
    // for NX's registration: the launch keeps the client it asked.
    void setClient(xrchandle<Client_X12> client) override;
    bool hasClient() override;
    // XApplicationLaunch: NX can be neither started nor connected.
    [[noreturn]] void refuseWithoutClient() override;
    void onConnected() override {}
    // The provider is released (from any thread); deleted later.
    void release() { mReleased.store(true); }

private:
    std::mutex mClientLock;  // guards mClient
    xrchandle<Client_X12> mClient;
    std::atomic<bool> mReleased{false};
};

class mhvxAppRegistrar_ug;

class mhvxAppAdapter_clnt_ug : public mhvxAppAdapter_clnt, public AppRegistrarLink {
public:
    mhvxAppAdapter_clnt_ug(const char* name, CadSessionInterface* session, CadIdleInterface* idle,
                           xrchandle<AppDescriptor_L01> descriptor,
                           xrchandle<AppRegistrar_L01> registrar);
    ~mhvxAppAdapter_clnt_ug() override;

    // Without asynchronous communication: NX's router once per model with a
    // root path, as an argument vector; XAA when there is no router or a
    // router cannot be started.
    void openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) override;
    // Without asynchronous communication: 2 while the CAD side is connected,
    // else 0 (the CAD side is not asked).
    int isPresentModelInSession() override;

    // The registrar that refers back to this adapter (cleared at destruction).
    void setBackReference(mhvxAppRegistrar_ug* registrar) { mBackRef = registrar; }

    // What the registrar asks: a connected CAD side (mode 0, no waiting),
    // NX running, the host's showMsg through the client relay.
    bool isCadConnected() override;
    bool isCadRunning() override;
    bool showMessage(const char* text, int type) override;

private:
    mhvxAppRegistrar_ug* mBackRef = nullptr;
};

// ===========================================================================
// Provider, WLD adapter factory, Adapter_X12
// ===========================================================================

class mhvxCadAdapterProvider_ug : public virtual xobject {
public:
    ~mhvxCadAdapterProvider_ug() override;
    virtual xrchandle<AppAdapter_X12> getAppAdapter();
    virtual xrchandle<AppDescriptor_L01> getAppDescriptor();
    xrchandle<AppAdapter_X12> createAppAdapter();

private:
    std::unique_ptr<CadLauncher_ug> mLauncher;
    std::unique_ptr<CadSession> mSession;
    xrchandle<AppAdapter_X12> mAppAdapter;
    mhvxAppAdapter_clnt* mNxAdapter = nullptr;  // mAppAdapter's own class
};

class mhvxWLDAdapterFactory_ug : public WLDAdapterFactory_X12_i {
public:
    // Null until the NX WLD adapter exists in this library.
    xrchandle<WLDAdapter_X12> create(xrchandle<CMDBWSInfo_X12> workspace) override;
};

class mhvxAdapter_clnt : public Adapter_X12_i {
public:
    mhvxAdapter_clnt(xrchandle<mhvxCadAdapterProvider_ug> provider,
                     xrchandle<WLDAdapterFactory_X12> wldFactory);
    ~mhvxAdapter_clnt() override;
    void initialize(xrchandle<ClientFactory_X12> clientFactory) override;
    xrchandle<AppDescriptor_L01> getAppDescriptor() override;
    xrchandle<AppAdapter_X12> getAppAdapter() override;
    xrchandle<WLDAdapterFactory_X12> getWLDAdapterFactory() override;

private:
    xrchandle<mhvxCadAdapterProvider_ug> mProvider;
    xrchandle<AppAdapter_X12> mAppAdapter;
    xrchandle<WLDAdapterFactory_X12> mWldFactory;
    xrchandle<ClientFactory_X12> mClientFactory;
};

// The one-time start-up (threading, locale, catalogue); again after a failure.
void mhvxAdapterInitOnce();

extern "C" __attribute__((visibility("default"))) Adapter_X12* mhvxGetAdapter_X12();
