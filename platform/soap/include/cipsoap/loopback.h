#pragma once
// An in-process loopback for tests: a client's request text is served by a
// server-side serializer and call handler of the same process, and its
// response (or fault) text is handed back. Both sides write and read real
// texts, so a call travels exactly as it would over a channel.
//
//   cipXMLSoapLoopbackServer server("Peer", &peerMap, handler);
//   cipXMLSoapLoopbackTransportFactory factory(server);
//   cipXMLSoapConfig config = cipXMLcreateSoapConfigQVX05();
//   config.setSoapTransportFactory(&factory);
//   cipXMLSoapClient::setServerConfig("Me", config);
//
// The server reads the call (references resolve in its own map, proxies are
// made with its own name as URL), takes the first parameter as the target,
// calls the handler and writes the response; an object-model exception on
// the way becomes a fault (the exception itself; if that cannot be written,
// its description as text; if that fails too, the exception leaves handle()).
// A first parameter that is not an object is answered with a fault.

#include <functional>
#include <string>
#include <vector>

#include "cipsoap/soap.h"

class cipXMLSoapLoopbackServer {
public:
    using Handler = std::function<void(xrcunihandle<xobject> target, cipXMLSoapCall& call,
                                       cipXMLSoapResponse& response)>;

    cipXMLSoapLoopbackServer(const char* name, cipXMLSoapProxyMap* map, Handler handler);

    void setConfig(const cipXMLSoapConfig& config) { mConfig = config; }
    const xstring& getName() const noexcept { return mName; }

    // One request text in, one response text out.
    std::string handle(const std::string& request);

private:
    std::string write(const cipXMLSoapResponse& response);

    xstring mName;
    cipXMLSoapProxyMap* mMap;
    Handler mHandler;
    cipXMLSoapConfig mConfig;
};

class cipXMLSoapLoopbackTransportFactory : public cipXMLSoapTransportFactory {
public:
    explicit cipXMLSoapLoopbackTransportFactory(cipXMLSoapLoopbackServer& server)
        : mServer(server) {}

    cipXMLSoapTransport* createTransport() override;

    // Test seams: rewrite the response text the client receives; make
    // sendRequest answer `rc` (non-zero) without serving; serve but hand back
    // no response stream.
    void setResponseFilter(std::function<std::string(const std::string&)> filter) {
        mFilter = std::move(filter);
    }
    void setSendResult(int rc) { mSendResult = rc; }
    void setDropResponse(bool drop) { mDrop = drop; }

    // Every request and response text that passed, in order.
    const std::vector<std::string>& messages() const noexcept { return mMessages; }
    void clearMessages() { mMessages.clear(); }

private:
    friend class cipXMLSoapLoopbackTransport;
    cipXMLSoapLoopbackServer& mServer;
    std::function<std::string(const std::string&)> mFilter;
    int mSendResult = 0;
    bool mDrop = false;
    std::vector<std::string> mMessages;
};
