#pragma once
// The CAD session: what the host-side application adapter needs to reach the
// CAD side. It binds the launcher (owned by the provider), the connection,
// the peer connector that finds the CAD side through its handshake files,
// and the file locations that say where those files lie.
//
// The application adapter sees the session through two interfaces:
//   CadSessionInterface  connection state and the CAD side's "AppAdapter#1"
//                        proxy under a ProxyMode (handshake.h)
//   CadIdleInterface     the idle step and the client the CAD side calls
//
// Host thread only, no locks: getAppAdapterProxy and onIdle pump the
// connection, so the CAD side's calls are served inside them; isConnected
// does not pump. Failures are XComm, passed on unchanged.

#include <memory>

#include "adapter/cadconnection.h"
#include "adapter/handshake.h"
#include "appadapter_x12_i.h"

class mhvxAppFileLocationsImpl;

class CadSessionInterface {
public:
    virtual ~CadSessionInterface() = default;
    // Whether the connection is in the connected state (no pumping).
    virtual bool isConnected() = 0;
    // getAppAdapterProxy(ProxyModeLaunch).
    virtual xrchandle<AppAdapter_X12> getLaunchedAppAdapterProxy() = 0;
    // Null only in ProxyModeNoConnect while the CAD side is not connected.
    virtual xrchandle<AppAdapter_X12> getAppAdapterProxy(int mode) = 0;
    // The longest wait for the CAD side, in seconds; it bounds the readiness
    // wait of the application adapter too.
    virtual double getTimeout() = 0;
    // The name used in messages.
    virtual xstring getDisplayName() = 0;
};

class CadIdleInterface {
public:
    virtual ~CadIdleInterface() = default;
    // The peer connector's idle step (pumps; reconnects to a new handshake).
    virtual void onIdle() = 0;
    // Gives the client to the launcher, then publishes it as "Client#1"
    // (replacing an earlier one).
    virtual void setClient(xrchandle<Client_X12> client) = 0;
};

class CadSession : public CadSessionInterface, public CadIdleInterface {
public:
    // name: the CAD system's adapter name (its endpoint is name + "Clnt");
    // launcher: not owned, outlives the session.
    CadSession(const char* name, const char* displayName, CadLauncher* launcher, double timeout);
    ~CadSession() override;
    CadSession(const CadSession&) = delete;
    CadSession& operator=(const CadSession&) = delete;

    bool isConnected() override;
    xrchandle<AppAdapter_X12> getLaunchedAppAdapterProxy() override;
    xrchandle<AppAdapter_X12> getAppAdapterProxy(int mode) override;
    double getTimeout() override { return mTimeout; }
    xstring getDisplayName() override { return mDisplayName; }
    void onIdle() override;
    void setClient(xrchandle<Client_X12> client) override;
    // The session is released (from any thread; its deletion comes later): a
    // wait for the CAD side running now ends at its next step (after taking
    // the handshake of a CAD system it started: PeerConnector).
    void release();
    // The provider's last call before it deletes the session.
    void shutdown();

    CadConnection& connection() { return *mConnection; }

private:
    CadLauncher* mLauncher;
    double mTimeout;
    xstring mDisplayName;
    std::unique_ptr<CadConnection> mConnection;
    std::unique_ptr<mhvxAppFileLocationsImpl> mLocations;
    std::unique_ptr<PeerConnector> mConnector;
};
