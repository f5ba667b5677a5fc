#pragma once
// The library's end of the channel to the CAD side.
//
//   CadRpcEndpoint   an RPC endpoint whose incoming calls go to the
//                    dispatcher of the called object's interface; it hands
//                    out the proxy of the peer's "AppAdapter#1" (or
//                    "Client#1") and publishes "Client#1" (or "AppAdapter#1")
//   CadConnection    turns a connection text ("<pid> <port> <endpoint name>")
//                    into a connection, waits for it, pumps it, and makes the
//                    text for a listening side
//
// Failures reach the caller as XComm. Host thread only: incoming calls run
// inside poll and the waits.

#include <ciprpcvcsoap/ciprpcvcsoap.h>

#include <memory>
#include <string>

#include "appadapter_x12_i.h"

// Connection states of the endpoint.
inline constexpr int kCadConnected = 201;
inline constexpr int kCadDisconnected = 200;

class CadRpcEndpoint : public cipRpcVCSoap {
public:
    explicit CadRpcEndpoint(const char* name);
    ~CadRpcEndpoint() override;

    // The proxy of the peer's "AppAdapter#1" (made once, kept across
    // reconnections) and of its "Client#1".
    xrchandle<AppAdapter_X12> getRemoteAppAdapter();
    xrchandle<Client_X12> getRemoteClient();
    // Publishes the object under "AppAdapter#1" / "Client#1" (replacing).
    void registerAppAdapter(xrchandle<AppAdapter_X12> adapter);
    void registerClient(xrchandle<Client_X12> client);

private:
    xrchandle<AppAdapter_X12> mAdapterProxy;
    xrchandle<Client_X12> mClientProxy;
};

// A parsed connection text.
struct CadConnectParams {
    int pid = 0;
    int port = 0;
    std::string name;
};

class CadConnection {
public:
    CadConnection(const char* endpointName, const char* displayName);
    virtual ~CadConnection();
    CadConnection(const CadConnection&) = delete;
    CadConnection& operator=(const CadConnection&) = delete;

    // "%d %d %s": this process, the listening port, the endpoint's name
    // (starts the endpoint listening when it was not started).
    virtual xstring makeConnectString();
    virtual int connectAndWait(const char* text, double seconds);
    virtual void connect(const char* text);
    // The listening side's wait for a peer.
    virtual int awaitConnection(double seconds);
    virtual void poll();
    virtual void stop();
    virtual bool pollConnected();
    virtual bool isConnected();

    xrchandle<AppAdapter_X12> getRemoteAppAdapter() { return mEndpoint->getRemoteAppAdapter(); }
    xrchandle<Client_X12> getRemoteClient() { return mEndpoint->getRemoteClient(); }
    void registerAppAdapter(xrchandle<AppAdapter_X12> a) { mEndpoint->registerAppAdapter(a); }
    void registerClient(xrchandle<Client_X12> c) { mEndpoint->registerClient(c); }

    CadRpcEndpoint& endpoint() { return *mEndpoint; }
    const xstring& getDisplayName() const { return mDisplayName; }

    // Parses a connection text; false when it is not valid.
    static bool parseConnectString(const char* text, CadConnectParams& out);
    // The process id of the peer last connected to (-1: none yet).
    int lastPeerPid() const { return mLastPeerPid; }

private:
    [[noreturn]] void failConnect(const std::string& reason);

    std::unique_ptr<CadRpcEndpoint> mEndpoint;
    xstring mDisplayName;
    int mLastPeerPid = -1;
};

// Writes one line to the connection log area "MHVX_COMM" when the level is
// enabled.
void cadCommLog(int level, const std::string& line);
