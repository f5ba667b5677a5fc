// The host's application adapter and the client relay.
#include "adapter/appadapter.h"

#include <winshim/shell.h>

#include <utility>

#include <coretools/msgids.h>

#include "adapter/onehostthread.h"
#include "adapter/xcomm.h"

namespace {

// Lets the CAD process bring its window to the front while it serves the
// call that follows (a counted no-op here).
void grantForeground() { AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace

void throwOpNotApplicable(const char* description) {
    xthrow(xrcunihandle<xthrowable>(new XAAOpNotApplicable_i(xstring(description))));
}

// ===========================================================================
// mhvxAppAdapter_clnt
// ===========================================================================

mhvxAppAdapter_clnt::mhvxAppAdapter_clnt(const char*, CadSessionInterface* session,
                                         CadIdleInterface* idle,
                                         xrchandle<AppDescriptor_L01> descriptor,
                                         xrchandle<AppRegistrar_L01> registrar)
    : AppAdapter_X12_i(nullptr),
      mSession(session),
      mIdle(idle),
      mSelf(std::make_shared<std::atomic<mhvxAppAdapter_clnt*>>(this)),
      mDescriptor(std::move(descriptor)),
      mRegistrar(std::move(registrar)) {}

mhvxAppAdapter_clnt::~mhvxAppAdapter_clnt() {
    forgetSession();
    // A relay a proxy map still holds marks nothing from now on.
    mSelf->store(nullptr);
    mRelay.reset();
    mRegistrar.reset();
    mDescriptor.reset();
}

void mhvxAppAdapter_clnt::forgetSession() {
    mSession.store(nullptr);
    mIdle.store(nullptr);
}

void mhvxAppAdapter_clnt::endIfReleased(CadSessionInterface* session) {
    if (mSession.load())
        return;
    // The session itself stays until the running call has left.
    const xstring name = session->getDisplayName();
    cadCommLog(0, "Connection with peer " + name.str() + " lost.");
    cadCommLog(2, "The session was released while a call was using it.");
    throwXCommMessage(msgid::kConnectionLost, name);
}

void mhvxAppAdapter_clnt::endForwardedIfReleased() {
    if (!mSession.load())
        throwXRpc("Connection with peer lost.");
}

xrchandle<AppAdapter_X12> mhvxAppAdapter_clnt::connectedProxy(CadSessionInterface* session) {
    xrchandle<AppAdapter_X12> proxy = session->getAppAdapterProxy(ProxyModeNoConnect);
    endIfReleased(session);
    return proxy;
}

xrchandle<AppAdapter_X12> mhvxAppAdapter_clnt::getCadAppAdapter() {
    // Read once: a release forgets them, but deletes nothing before the
    // running host call has left.
    CadSessionInterface* const session = mSession.load();
    CadIdleInterface* const idle = mIdle.load();
    if (!session)
        throwOpNotApplicable("mhvxAppAdapter_clnt::getCadAppAdapter");
    xrchandle<AppAdapter_X12> proxy = connectedProxy(session);
    if (proxy)
        return proxy;  // already connected: taken as ready
    mCadReady = false;
    proxy = session->getAppAdapterProxy(ProxyModeLaunch);
    endIfReleased(session);
    if (idle) {
        idle->onIdle();
        endIfReleased(session);
    }
    // Each round pumps the connection (waiting for input up to a
    // millisecond), so the CAD side's requestStateReset ends the wait as
    // soon as it arrives. A CAD side that connects but never asks for the
    // reset must not hold the host's thread for good: the wait is bounded
    // by the session's timeout.
    const double deadline = cadNowSeconds() + session->getTimeout();
    while (!mCadReady) {
        if (cadNowSeconds() > deadline) {
            const xstring name = session->getDisplayName();
            cadCommLog(0, "Failed to establish connection with " + name.str() + ".");
            cadCommLog(2, "Timeout waiting for the peer to request a state reset.");
            throwXCommMessage(msgid::kNoConnection, name);
        }
        proxy = session->getAppAdapterProxy(ProxyModeConnected);
        endIfReleased(session);
        if (idle) {
            idle->onIdle();
            endIfReleased(session);
        }
    }
    return proxy;
}

void mhvxAppAdapter_clnt::initialize(xrchandle<Client_X12> clientInstance) {
    // Not refused beside another thread's call (setClient takes the guard
    // once the channel runs), but a release keeps the session until this
    // has returned.
    const CountedHostCall call;
    // A null client is no client, as before the first initialize: no relay
    // (one would call through null), and the client kept so far goes.
    xrchandle<mhvxClientRelay> relay;
    if (clientInstance)
        relay = new mhvxClientRelay(std::move(clientInstance), this);
    {
        // Another thread's initialize waits here for these few steps only:
        // setClient passes or is refused at once, and what it replaces is
        // still held by mRelay, so no release under the lock runs the host's
        // code.
        const std::lock_guard<std::mutex> lock(mInitLock);
        // The session decides first: a setClient the one-thread rule refuses
        // leaves the relay it holds, and mRelay, as they were.
        if (CadIdleInterface* idle = mIdle.load())
            idle->setClient(xrchandle<Client_X12>(relay.get()));
        std::swap(mRelay, relay);
    }
    // relay now holds the one replaced: its release may run the host's old
    // client's destructor, outside the lock.
}

xrchandle<mhvxClientRelay> mhvxAppAdapter_clnt::getClientRelay() {
    const std::lock_guard<std::mutex> lock(mInitLock);
    return mRelay;
}

xrchandle<AppDescriptor_L01> mhvxAppAdapter_clnt::getAppDescriptor() { return mDescriptor; }

void mhvxAppAdapter_clnt::openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::openInSession");
    xrchandle<AppAdapter_X12> cad = getCadAppAdapter();
    grantForeground();
    cad->openInSession(std::move(modelsToOpen));
    endForwardedIfReleased();
}

unsigned char mhvxAppAdapter_clnt::isSupportedOpenInSession() { return mOpenInSession; }

void mhvxAppAdapter_clnt::setDefaultLocation(const char* locationId, const char* managedDir) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::setDefaultLocation");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        cad->setDefaultLocation(locationId, managedDir);
        endForwardedIfReleased();
    }
}

unsigned char mhvxAppAdapter_clnt::isSupportedSetDefaultLocation() { return mSetDefaultLocation; }

void mhvxAppAdapter_clnt::saveModels(xrchandle<DBModelSeq_X12> modelsToSave,
                                     xrchandle<xstringsequence> formats,
                                     const char* targetLocationId, const char* targetManagedDir,
                                     unsigned char forceSaveDependents,
                                     xrchandle<DBModelSeq_X12> forceSaveModels) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::saveModel");
    xrchandle<AppAdapter_X12> cad = call.session()->getAppAdapterProxy(ProxyModeConnected);
    endIfReleased(call.session());
    grantForeground();
    cad->saveModels(std::move(modelsToSave), std::move(formats), targetLocationId, targetManagedDir,
                    forceSaveDependents, std::move(forceSaveModels));
    endForwardedIfReleased();
}

int mhvxAppAdapter_clnt::getSaveModelsMode() { return mSaveModelsMode; }

void mhvxAppAdapter_clnt::propagateUpdates(xrchandle<UpdatedDBModelSeq_X12> updatedModels) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::propagateUpdates");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        cad->propagateUpdates(std::move(updatedModels));
        endForwardedIfReleased();
    }
}

unsigned char mhvxAppAdapter_clnt::isSupportedAsyncPropagateUpdates() { return mAsyncPropagate; }

unsigned char mhvxAppAdapter_clnt::isContentInSessionLocked() { return mContentLocked; }

unsigned char mhvxAppAdapter_clnt::isRequiredExplicitUpdateAbort(xrchandle<xstringsequence>) {
    const HostCall call;
    // Through the interface: a subclass's answer counts.
    if (static_cast<AppAdapter_X12*>(this)->isSupportedAsyncPropagateUpdates())
        return false;
    CadSessionInterface* const session = mSession.load();
    return session && session->isConnected();
}

unsigned char mhvxAppAdapter_clnt::isSupportedNDPropagateNoMod() { return mNDPropagateNoMod; }

void mhvxAppAdapter_clnt::enableCommands(xrchandle<xstringsequence> commands,
                                         unsigned char enable) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::enableCommands");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        cad->enableCommands(std::move(commands), enable);
        endForwardedIfReleased();
    }
}

unsigned char mhvxAppAdapter_clnt::isSupportedEnableCommands() { return mEnableCommands; }

unsigned char mhvxAppAdapter_clnt::isPropagateUpdatePossible() {
    const HostCall call;
    CadSessionInterface* const session = mSession.load();
    return session && session->isConnected();
}

unsigned char mhvxAppAdapter_clnt::eraseFromSession(const char* locationID) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::eraseFromSession");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        const unsigned char erased = cad->eraseFromSession(locationID);
        endForwardedIfReleased();
        return erased;
    }
    return true;
}

unsigned char mhvxAppAdapter_clnt::isSupportedEraseFromSession() { return mEraseFromSession; }

int mhvxAppAdapter_clnt::isPresentModelInSession() {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::isPresentModelInSession");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        const int present = cad->isPresentModelInSession();
        endForwardedIfReleased();
        return present;
    }
    return 0;
}

void mhvxAppAdapter_clnt::setPopulateSystemParamsArgMetadata(xrchandle<xstringsequence> metadata) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::setPopulateSystemParamsArgMetadata");
    if (xrchandle<AppAdapter_X12> cad = connectedProxy(call.session())) {
        cad->setPopulateSystemParamsArgMetadata(std::move(metadata));
        endForwardedIfReleased();
    }
}

unsigned char mhvxAppAdapter_clnt::isSupportedSetPopulateSystemParamsArgMetadata() {
    return mPopulateMetadata;
}

void mhvxAppAdapter_clnt::onIdle() {
    const HostCall call;
    if (CadIdleInterface* idle = mIdle.load())
        idle->onIdle();
}

xrchandle<AppRegistrar_L01> mhvxAppAdapter_clnt::getAppRegistrar() { return mRegistrar; }

void mhvxAppAdapter_clnt::playCadTrailCommand(xrchandle<CadTrailCommand_L01> cmd) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::playCadTrailCommand");
    getCadAppAdapter()->playCadTrailCommand(std::move(cmd));
    endForwardedIfReleased();
}

xany mhvxAppAdapter_clnt::test(int testId, xany data) {
    const HostCall call(mSession, "mhvxAppAdapter_clnt::test");
    xany answer = getCadAppAdapter()->test(testId, std::move(data));
    endForwardedIfReleased();
    return answer;
}

// ===========================================================================
// mhvxClientRelay
// ===========================================================================

mhvxClientRelay::mhvxClientRelay(xrchandle<Client_X12> client, mhvxAppAdapter_clnt* adapter)
    : Client_X12_delegate(std::move(client)),
      mAdapter(adapter ? adapter->mSelf
                       : std::make_shared<std::atomic<mhvxAppAdapter_clnt*>>(nullptr)) {}

void mhvxClientRelay::requestStateReset() {
    Client_X12_delegate::requestStateReset();
    // Read after the host's reset: a host that released the adapter inside
    // it emptied the slot.
    if (mhvxAppAdapter_clnt* adapter = mAdapter->load())
        adapter->setCadReady(true);
}
