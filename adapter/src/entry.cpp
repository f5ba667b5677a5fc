// The library's entry and the adapter object graph: mhvxGetAdapter_X12, the
// start-up, mhvxAdapter_clnt, the NX provider and the WLD adapter factory.
#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "adapter/debuglog.h"
#include "adapter/nxadapter.h"
#include "adapter/nxregistrar.h"
#include "adapter/nxwldadapter.h"
#include "adapter/onehostthread.h"

namespace {

constexpr double kNxTimeout = 60.0;

// Set once the start-up has succeeded. The host makes its first call from
// one thread, but a second thread's first call must wait for the start-up
// rather than run it again beside it (it opens the message catalogue).
std::atomic<bool> sStartedUp{false};
std::mutex sStartupLock;

xrchandle<AppDescriptor_L01> localDescriptor() {
    // The message's insert is given empty; the major version is joined
    // after the text, never used as a format.
    xstring display;
    msg_id_to_xstring(&display, msgid::kNxDisplayName, u"");
    const std::string name = std::string("AdapterUG") + nxInternalVersion();
    return xrchandle<AppDescriptor_L01>(new AppDescriptor_L01_i(
        xstring(name), xstring(display.str() + nxMajorVersion()), xstring("Unigraphics"),
        xstring(nxVersionSectionName()), xstring("UG"), xstring(nxInternalVersion())));
}

}  // namespace

void mhvxAdapterInitOnce() {
    if (sStartedUp.load(std::memory_order_acquire))
        return;
    // A start-up that raised leaves the flag clear: the next call tries again.
    std::lock_guard<std::mutex> lock(sStartupLock);
    if (sStartedUp.load(std::memory_order_relaxed))
        return;
    initLocaleAndCatalogue();
    sStartedUp.store(true, std::memory_order_release);
}

Adapter_X12* mhvxGetAdapter_X12() {
    mhvxAdapterInitOnce();
    xrchandle<mhvxCadAdapterProvider_ug> provider(new mhvxCadAdapterProvider_ug());
    xrchandle<WLDAdapterFactory_X12> factory(new mhvxWLDAdapterFactory_ug());
    xrchandle<mhvxAdapter_clnt> adapter(new mhvxAdapter_clnt(provider, factory));
    // One reference for the caller.
    return adapter.detach();
}

// ===========================================================================
// mhvxAdapter_clnt
// ===========================================================================

mhvxAdapter_clnt::mhvxAdapter_clnt(xrchandle<mhvxCadAdapterProvider_ug> provider,
                                   xrchandle<WLDAdapterFactory_X12> wldFactory)
    : mProvider(std::move(provider)), mWldFactory(std::move(wldFactory)) {}

mhvxAdapter_clnt::~mhvxAdapter_clnt() {
    mClientFactory.reset();
    mWldFactory.reset();
    mAppAdapter.reset();
    mProvider.reset();
}

void mhvxAdapter_clnt::initialize(xrchandle<ClientFactory_X12> clientFactory) {
    mClientFactory = std::move(clientFactory);
}

xrchandle<AppDescriptor_L01> mhvxAdapter_clnt::getAppDescriptor() {
    return mProvider->getAppDescriptor();
}

xrchandle<AppAdapter_X12> mhvxAdapter_clnt::getAppAdapter() {
    if (mAppAdapter)
        return mAppAdapter;
    xrchandle<AppAdapter_X12> app = mProvider->getAppAdapter();
    xrchandle<AppDescriptor_L01> descriptor = getAppDescriptor();
    const xstring name = descriptor ? descriptor->getName() : xstring();
    if (name.isNull())
        return mAppAdapter = app;
    if (!mClientFactory) {
        mAppAdapter = app;
        DebugLogHolder::instance().log(
            1, "mhvxAdapter_clnt::getAppAdapter before initialize: the adapter has no client");
        return xrchandle<AppAdapter_X12>();
    }
    xrchandle<Client_X12> client = mClientFactory->getClient(name.c_str());
    if (!client)
        DebugLogHolder::instance().log(
            1,
            "mhvxAdapter_clnt::getAppAdapter: the client factory answered null: the adapter "
            "has no client");
    // Kept only once initialized: a call refused by the one-thread rule
    // leaves it to be initialized by the next.
    app->initialize(client);
    return mAppAdapter = app;
}

xrchandle<WLDAdapterFactory_X12> mhvxAdapter_clnt::getWLDAdapterFactory() { return mWldFactory; }

// ===========================================================================
// mhvxCadAdapterProvider_ug
// ===========================================================================

mhvxCadAdapterProvider_ug::~mhvxCadAdapterProvider_ug() {
    if (!mLauncher && !mSession && !mAppAdapter)
        return;
    // At once: the adapter may outlive the session (the host may keep it), so
    // it forgets the session, and a call running now (this release may come
    // from inside its callback, or from another thread) ends at its next step
    // and starts no NX.
    if (mLauncher)
        mLauncher->release();
    if (mNxAdapter)
        mNxAdapter->forgetSession();
    if (mSession)
        mSession->release();
    // The deletions, in their order, once no host call runs: a call running
    // now still stands in the launcher, the session and the adapter.
    struct Parts {
        std::unique_ptr<CadLauncher_ug> launcher;
        std::unique_ptr<CadSession> session;
        xrchandle<AppAdapter_X12> appAdapter;
        void end() {
            launcher.reset();
            if (session)
                session->shutdown();
            session.reset();
            appAdapter.reset();
        }
    };
    auto parts = std::make_shared<Parts>(
        Parts{std::move(mLauncher), std::move(mSession), std::move(mAppAdapter)});
    runAfterHostCalls([parts] { parts->end(); });
}

xrchandle<AppAdapter_X12> mhvxCadAdapterProvider_ug::getAppAdapter() {
    if (!mAppAdapter) {
        mhvxAdapterInitOnce();
        createAppAdapter();
    }
    return mAppAdapter;
}

xrchandle<AppDescriptor_L01> mhvxCadAdapterProvider_ug::getAppDescriptor() {
    if (mAppAdapter)
        return mAppAdapter->getAppDescriptor();
    return localDescriptor();
}

xrchandle<AppAdapter_X12> mhvxCadAdapterProvider_ug::createAppAdapter() {
    mLauncher = std::make_unique<CadLauncher_ug>();
    xrchandle<AppDescriptor_L01> descriptor = getAppDescriptor();
    const xstring name = descriptor->getName(), displayName = descriptor->getDisplayName();
    mSession = std::make_unique<CadSession>(name.str().c_str(), displayName.str().c_str(),
                                            mLauncher.get(), kNxTimeout);
    xrchandle<mhvxAppRegistrar_ug> registrar(new mhvxAppRegistrar_ug());
    xrchandle<mhvxAppAdapter_clnt_ug> adapter(
        new mhvxAppAdapter_clnt_ug(name.c_str(), mSession.get(), mSession.get(), descriptor,
                                   xrchandle<AppRegistrar_L01>(registrar.get())));
    registrar->setAppAdapter(adapter.get());
    adapter->setBackReference(registrar.get());
    const bool async = isAsyncCommEnabled();
    adapter->setContentInSessionLocked(true);
    adapter->setSupportedSetPopulateSystemParamsArgMetadata(false);
    adapter->setSupportedOpenInSession(true);
    adapter->setSupportedNDPropagateNoMod(false);
    adapter->setSupportedAsyncPropagateUpdates(async);
    adapter->setSupportedEnableCommands(async);
    adapter->setSupportedEraseFromSession(async);
    adapter->setSupportedSetDefaultLocation(async);
    mNxAdapter = adapter.get();
    mAppAdapter = xrchandle<AppAdapter_X12>(adapter.get());
    return mAppAdapter;
}

// ===========================================================================
// mhvxWLDAdapterFactory_ug
// ===========================================================================

xrchandle<WLDAdapter_X12> mhvxWLDAdapterFactory_ug::create(xrchandle<CMDBWSInfo_X12> workspace) {
    return xrchandle<WLDAdapter_X12>(new mhvxWLDAdapter_ug(std::move(workspace)));
}
