// The CAD session.
#include "adapter/cadsession.h"

#include <optional>
#include <string>

#include "adapter/onehostthread.h"

#include "appfilelocations.h"

CadSession::CadSession(const char* name, const char* displayName, CadLauncher* launcher,
                       double timeout)
    : mLauncher(launcher), mTimeout(timeout), mDisplayName(displayName) {
    const std::string endpoint = std::string(name) + "Clnt";
    mConnection = std::make_unique<CadConnection>(endpoint.c_str(), displayName);
    mLocations = std::make_unique<mhvxAppFileLocationsImpl>();
    mConnector = std::make_unique<PeerConnector>(name, displayName, launcher, mConnection.get(),
                                                 mLocations.get());
}

CadSession::~CadSession() {
    // The connection first: it stops the endpoint, so no call of the CAD
    // side can reach the parts that go next.
    mConnection.reset();
    mLocations.reset();
    mConnector.reset();
}

bool CadSession::isConnected() { return mConnection->isConnected(); }

xrchandle<AppAdapter_X12> CadSession::getLaunchedAppAdapterProxy() {
    return getAppAdapterProxy(ProxyModeLaunch);
}

xrchandle<AppAdapter_X12> CadSession::getAppAdapterProxy(int mode) {
    if (!mConnector->waitForPeerHandshake(mTimeout, mode))
        return xrchandle<AppAdapter_X12>();
    if (mLauncher)
        mLauncher->onConnected();
    return mConnection->getRemoteAppAdapter();
}

void CadSession::onIdle() { mConnector->refresh(); }

void CadSession::setClient(xrchandle<Client_X12> client) {
    // Until the channel has been started nothing of it is shared: a host that
    // initializes a new adapter is not held to the one-thread rule.
    std::optional<OneHostThread> guard;
    if (mConnection->endpoint().isAlive())
        guard.emplace();
    if (mLauncher)
        mLauncher->setClient(client);
    mConnection->registerClient(std::move(client));
}

void CadSession::release() { mConnector->release(); }

void CadSession::shutdown() { mConnector->shutdown(); }
