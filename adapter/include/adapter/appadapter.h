#pragma once
// The host's side of the application adapter and the relay the CAD side
// calls the host through.
//
//   mhvxAppAdapter_clnt  AppAdapter_X12 for the host: capability questions
//                        from its own fields, session questions from the CAD
//                        session, model operations forwarded to the CAD
//                        side's "AppAdapter#1" proxy
//   mhvxClientRelay      Client_X12 around the host's client, published as
//                        "Client#1": passes every call on; requestStateReset
//                        also marks the CAD side ready
//
// How an operation gets the CAD side's proxy (ProxyMode, handshake.h):
//   mode 0  setDefaultLocation, propagateUpdates, enableCommands,
//           eraseFromSession, isPresentModelInSession,
//           setPopulateSystemParamsArgMetadata: without a connection they
//           return at once (nothing done, true, 0)
//   mode 1  saveModels: without a connection XComm msgid::kConnectionLost
//   ready   openInSession, playCadTrailCommand, test: getCadAppAdapter
//           launches when needed and waits until the CAD side has asked for
//           a state reset, at most the session's timeout (XComm msgid::kNoConnection)
//
// The session belongs to the provider. Released, the provider calls
// forgetSession at once (from any thread) and deletes the session only once
// no host call runs (initialize counts, though the one-thread rule holds it
// only inside the session's setClient): the checked operations then raise
// XAAOpNotApplicable with their texts and the others do nothing, so a host
// that keeps the adapter longer never reaches freed memory. A call that was running ends at
// its next step: inside getCadAppAdapter's waits, or before it forwards,
// with XComm msgid::kConnectionLost (a wait for a CAD system that it started
// itself first connects to it, so that the session's end ends it:
// PeerConnector, handshake.h); after a forwarded call that served the
// release, with the RPC layer's XRpc "Connection with peer lost.".
//
// Host thread only (the session pointers are atomic for a release from
// another thread); the CAD side's calls are served inside the waits (through
// the relay), nested in whatever operation waits. One lock, the adapter's
// initialize lock, makes a misusing host's initialize calls on several
// threads run one at a time: it covers the session's setClient (which passes
// or is refused at once by the one-thread rule, and calls none of the host's
// code) and the keeping of the new relay; the relay replaced is released
// after it, since its release may run the host's old client's destructor.
//
// Every relay the adapter makes reads the adapter through one shared slot,
// which the adapter's destructor empties: a state reset that reaches any of
// them, the newest or one an initialize on another thread is just
// replacing, marks the same adapter, and a relay that outlives the adapter
// (a proxy map still holds it) reaches nothing. A null client gets no relay:
// the adapter is without a client, as before its first initialize, and an
// operation that has to start NX or connect to one found running fails
// before it reads NX's handshake (XApplicationLaunch): NX's first call back
// would reach nothing. An NX already connected stays connected.

#include <atomic>
#include <memory>
#include <mutex>

#include "adapter/cadsession.h"
#include "appadapter_x12_i.h"
#include "cadadapter_l01_i.h"

class mhvxClientRelay;

class mhvxAppAdapter_clnt : public AppAdapter_X12_i {
public:
    // name is accepted and not kept; session and idle are the two interfaces
    // of one session (either may be null: no session).
    mhvxAppAdapter_clnt(const char* name, CadSessionInterface* session, CadIdleInterface* idle,
                        xrchandle<AppDescriptor_L01> descriptor,
                        xrchandle<AppRegistrar_L01> registrar);
    ~mhvxAppAdapter_clnt() override;

    // The operations of AppAdapter_X12, in slot order.
    void initialize(xrchandle<Client_X12> clientInstance) override;
    xrchandle<AppDescriptor_L01> getAppDescriptor() override;
    void openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) override;
    unsigned char isSupportedOpenInSession() override;
    void setDefaultLocation(const char* locationId, const char* managedDir) override;
    unsigned char isSupportedSetDefaultLocation() override;
    void saveModels(xrchandle<DBModelSeq_X12> modelsToSave, xrchandle<xstringsequence> formats,
                    const char* targetLocationId, const char* targetManagedDir,
                    unsigned char forceSaveDependents,
                    xrchandle<DBModelSeq_X12> forceSaveModels) override;
    int getSaveModelsMode() override;
    void propagateUpdates(xrchandle<UpdatedDBModelSeq_X12> updatedModels) override;
    unsigned char isSupportedAsyncPropagateUpdates() override;
    unsigned char isContentInSessionLocked() override;
    unsigned char isRequiredExplicitUpdateAbort(xrchandle<xstringsequence> models) override;
    unsigned char isSupportedNDPropagateNoMod() override;
    void enableCommands(xrchandle<xstringsequence> commands, unsigned char enable) override;
    unsigned char isSupportedEnableCommands() override;
    unsigned char isPropagateUpdatePossible() override;
    unsigned char eraseFromSession(const char* locationID) override;
    unsigned char isSupportedEraseFromSession() override;
    int isPresentModelInSession() override;
    void setPopulateSystemParamsArgMetadata(xrchandle<xstringsequence> metadata) override;
    unsigned char isSupportedSetPopulateSystemParamsArgMetadata() override;
    void onIdle() override;
    xrchandle<AppRegistrar_L01> getAppRegistrar() override;
    void playCadTrailCommand(xrchandle<CadTrailCommand_L01> cmd) override;
    xany test(int testId, xany data) override;

    // Capability setters.
    void setSupportedEnableCommands(bool on) { mEnableCommands = on; }
    void setSupportedSetDefaultLocation(bool on) { mSetDefaultLocation = on; }
    void setSupportedOpenInSession(bool on) { mOpenInSession = on; }
    void setSupportedAsyncPropagateUpdates(bool on) { mAsyncPropagate = on; }
    void setContentInSessionLocked(bool on) { mContentLocked = on; }
    void setSupportedNDPropagateNoMod(bool on) { mNDPropagateNoMod = on; }
    void setSupportedEraseFromSession(bool on) { mEraseFromSession = on; }
    void setSupportedSetPopulateSystemParamsArgMetadata(bool on) { mPopulateMetadata = on; }
    void setSaveModelsMode(int mode) { mSaveModelsMode = mode; }

    // The CAD side's proxy once it is connected and has asked for a state
    // reset (launching and waiting when needed); never null.
    xrchandle<AppAdapter_X12> getCadAppAdapter();

    // Set by the relay when the CAD side asked for a state reset.
    void setCadReady(bool ready) { mCadReady.store(ready); }
    bool isCadReady() const { return mCadReady.load(); }
    // The provider is releasing the session (it deletes it later).
    void forgetSession();

protected:
    CadSessionInterface* getSession() { return mSession.load(); }
    // What a HostCall reads the session from.
    const std::atomic<CadSessionInterface*>& sessionSlot() const { return mSession; }
    // The newest relay, counted, taken under the initialize lock; null until
    // initialize made one, and after an initialize given no client.
    xrchandle<mhvxClientRelay> getClientRelay();

private:
    // The CAD side's proxy when it is connected (mode 0), after the pump.
    xrchandle<AppAdapter_X12> connectedProxy(CadSessionInterface* session);
    // After a step that served the CAD side's calls: XComm, the lost
    // connection, when the session was released there.
    void endIfReleased(CadSessionInterface* session);
    // After a forwarded call: XRpc, the lost peer, when the session was
    // released inside it.
    void endForwardedIfReleased();

    bool mEnableCommands = true;
    bool mSetDefaultLocation = true;
    bool mOpenInSession = true;
    bool mAsyncPropagate = true;
    bool mContentLocked = false;
    bool mNDPropagateNoMod = true;
    bool mEraseFromSession = false;
    bool mPopulateMetadata = false;
    int mSaveModelsMode = 0;
    std::atomic<CadSessionInterface*> mSession;
    std::atomic<CadIdleInterface*> mIdle;
    // What every relay of this adapter marks through; emptied as it goes.
    const std::shared_ptr<std::atomic<mhvxAppAdapter_clnt*>> mSelf;
    std::mutex mInitLock;  // initialize's publication and mRelay
    xrchandle<mhvxClientRelay> mRelay;
    xrchandle<AppDescriptor_L01> mDescriptor;
    xrchandle<AppRegistrar_L01> mRegistrar;
    std::atomic<bool> mCadReady{false};

    friend class mhvxClientRelay;
};

class mhvxClientRelay : public Client_X12_delegate {
public:
    // adapter: the application adapter that made the relay (or null); the
    // relay reaches it through the adapter's shared slot, so it may outlive
    // the adapter in a proxy map.
    mhvxClientRelay(xrchandle<Client_X12> client, mhvxAppAdapter_clnt* adapter);

    // Passes on, then marks the CAD side ready on the adapter, if it is still
    // there; a host exception leaves the mark as it was and goes back to the
    // CAD side as the call's fault.
    void requestStateReset() override;

private:
    const std::shared_ptr<std::atomic<mhvxAppAdapter_clnt*>> mAdapter;
};

// Raises XAAOpNotApplicable with the description; never returns.
[[noreturn]] void throwOpNotApplicable(const char* description);
