#pragma once
// The RPC endpoint as a SOAP peer, its SOAP transport, and the RPC thread.
//
// `cipRpcVCSoap` serves incoming SOAP requests through its embedded server on
// strings and plugs its own transport into the SOAP library's client under
// the endpoint's name, so SOAP calls made for that name travel as request
// and response messages of the endpoint. Client and server share one proxy
// map of published objects. `stop` withdraws the configuration and the map
// from the client, so a call made for the name afterwards raises instead of
// using what the stop freed.
//
// `cipRpcVCSoapTransport` carries one call through the phases of
// `cipRpcVCSoapTransport::Phase`. `sendRequest` answers non-zero whenever no
// response came (connection failed or lost), so the library never reads a
// failure as a response.
//
// `cipRpcVCSoapThread` runs one endpoint on a thread of its own; a subclass
// supplies `createEndpoint` and `run`. Stopping is cooperative: `run` looks
// at `isStopRequested`, and `terminate` (and the destructor) ask it to stop
// and wait for it.
//
// Threads: an endpoint and its transports belong to the thread that drives
// it (the SOAP call runs on the thread that pumps).

#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpcvcsoap/cipsoapserver.h"

#include "cipsoap/soap.h"

#include <atomic>
#include <memory>

class cipRpcVCSoap;

// ===========================================================================
// Transport
// ===========================================================================

class cipRpcVCSoapTransport : public cipXMLSoapTransport {
public:
    // The phases of one call, in order.
    enum class Phase {
        New = 0,             // made, no call begun
        Begun = 1,           // beginCall accepted
        RequestOut = 2,      // request stream handed out
        Sent = 3,            // request sent, the wait ended
        ResponseOut = 4,     // response stream handed out
        ResponseClosed = 5,  // response stream closed
        Ended = 6,           // endCall
    };

    explicit cipRpcVCSoapTransport(cipRpcVCSoap* endpoint) : mEndpoint(endpoint) {}
    ~cipRpcVCSoapTransport() override;

    bool beginCall(const xstring& url) override;
    btkOStream* getRequestStream(const xstring& action) override;
    int sendRequest() override;
    btkIStream* getResponseStream(xstring* contentType) override;
    bool closeResponse() override;
    bool endCall() override;
    void releaseObject(xrcunihandle<xobject> obj) override;
    // From the endpoint's kept buffers or its connection's input buffer
    // (cipRpcVC::roomForText).
    bool roomForRequest(std::string& text, std::size_t bytes) override;

    Phase getState() const { return mState; }

private:
    cipRpcVCSoap* mEndpoint;
    std::unique_ptr<btkMemStream> mStream;  // the request, then the response
    Phase mState = Phase::New;
};

class cipRpcVCSoapTransportFactory : public cipXMLSoapTransportFactory {
public:
    explicit cipRpcVCSoapTransportFactory(cipRpcVCSoap* endpoint) : mEndpoint(endpoint) {}
    cipXMLSoapTransport* createTransport() override { return new cipRpcVCSoapTransport(mEndpoint); }

private:
    cipRpcVCSoap* mEndpoint;
};

// ===========================================================================
// cipRpcVCSoap
// ===========================================================================

class cipRpcVCSoap : public cipRpcVC, public cipRpcVCRequestHandler {
public:
    explicit cipRpcVCSoap(const char* name);
    // Withdraws what it registered for its name; stops a live endpoint.
    ~cipRpcVCSoap() override;

    // Starts the comm stack (port as cipRpcVC::initComm) and installs the
    // transport factory, the configuration and the proxy map for the name.
    // On a live endpoint it first withdraws the earlier registration,
    // waiting for the calls of other threads through it, and only then
    // shuts the earlier stack down.
    virtual void initComm(int port);
    // Withdraws the registrations for the name (waiting for the calls of
    // other threads through them), clears the published objects, frees the
    // transport factory and shuts the stack down.
    virtual void stop();

    // A proxy of the peer's object `objectId` of the interface named
    // `typeName` ("appadapter_x12::AppAdapter_X12"). The id marker 1 (the
    // pointer value) names "<typeName>#<n>" with the next number of the
    // process.
    xrcunihandle<xobject> getRemoteObject(const char* typeName, const char* objectId);
    void setCallHandler(cipXMLSoapCallHandler* handler) { mServer.setCallHandler(handler); }
    // Effective for the next initComm.
    void setEncoder(cipUTF8Encoder* encoder) { mEncoder = encoder; }
    // The SOAP client of the endpoint's name; call free() on it when done.
    cipXMLSoapClient* getSoapClient();

    cipXMLSoapRpcServerOnStrings* getServer() { return &mServer; }
    cipXMLSoapProxyMapDict* getProxyMap() { return mServer.getProxyMap(); }

    // Serves one SOAP request text (the endpoint's request handler).
    btkZString handleRequest(btkZString request) override;
    // A response too long for a frame is answered with a fault carrying
    // cipXRpc with `why`, which the requester's call raises.
    btkZString refusedResponse(const std::string& why) override;

private:
    void withdrawRegistrations();

    // Present from initComm to stop. Declared before the server, whose
    // configuration points at it, so it outlives the server.
    std::unique_ptr<cipRpcVCSoapTransportFactory> mTransportFactory;
    cipXMLSoapRpcServerOnStrings mServer;
    cipUTF8Encoder* mEncoder = nullptr;
};

// ===========================================================================
// cipRpcVCSoapThread
// ===========================================================================

class cipRpcVCSoapThread {
public:
    cipRpcVCSoapThread(const char* name, int port);
    // As terminate.
    virtual ~cipRpcVCSoapThread();
    cipRpcVCSoapThread(const cipRpcVCSoapThread&) = delete;
    cipRpcVCSoapThread& operator=(const cipRpcVCSoapThread&) = delete;

    // Starts the thread; the second form connects to the peer after start.
    // Throws cipXRpc "<name>: comm thread failed to start".
    void start();
    void start(int peerPort, const char* peerName);
    // Waits for the thread to end, then stops the endpoint and forgets it.
    void join();
    // As join, asking the thread to stop first.
    void requestStopAndJoin();
    // Cooperative: asks the thread to stop and waits for it (a thread is
    // never killed: it could hold locks of the comm stack).
    void terminate();
    // The thread's first step without a thread: create and start the endpoint.
    void createAndStartEndpoint();
    void stopEndpoint();

    xstring getName() const { return mName; }
    int getPort();
    cipRpcVCSoap* getEndpoint() const { return mEndpoint.load(); }
    bool isStopRequested() const { return mStopRequested.load(); }

protected:
    // The endpoint to run, owned by the subclass; it must outlive the thread.
    virtual cipRpcVCSoap* createEndpoint() = 0;
    // The thread's work while the endpoint is up; should return once
    // isStopRequested answers true.
    virtual void run() = 0;

private:
    static void commThreadRun(thrThread* thread);
    void logLine(const std::string& text);
    void endThread(bool requestStop);

    xstring mName;
    int mPort;
    int mPeerPort = 0;
    xstring mPeerName{""};
    std::unique_ptr<thrThread> mThread;
    std::atomic<bool> mStopRequested{false};
    std::atomic<cipRpcVCSoap*> mEndpoint{nullptr};  // set and cleared by the running thread
};
