#pragma once
// The SOAP server on strings and the proxy map of published objects.
//
// `cipXMLSoapRpcServerOnStrings::handle` turns the text of one incoming SOAP
// request into the text of its response: it reads the call (references to
// published objects resolve through the proxy map), takes the target object
// from the call's first parameter, hands target, call and a response named
// "<call>Response" to the installed call handler, and writes the response.
// An object-model exception raised anywhere on the way becomes a fault named
// "<call>Fault" whose code and string are the exception's type name and
// whose detail is the exception itself; a first parameter that is not an
// object is such a failure too, so a peer can never stop the process.
//
// `cipXMLSoapProxyMapDict` is the table of published objects by proxy name:
// fixed names ("Client#1", "AppAdapter#1") through putObject, and
// "<type name>#<address>" for objects the writer sends by reference. It holds
// one reference to each object while it is published.
//
// Threads: the server has no lock; it belongs to the thread that drives the
// endpoint. The map takes a lock of its own: a host may publish its client
// from another thread while that thread starts the endpoint and serves the
// first calls. References the map lets go are released outside the lock.

#include "cipsoap/soap.h"
#include "xobject/xcollections.h"

#include <memory>
#include <mutex>

// Receives each incoming call with its target.
class cipXMLSoapCallHandler {
public:
    virtual ~cipXMLSoapCallHandler() = default;
    // Dispatches `call` to `target` (possibly null) and fills `response`,
    // or raises an object-model exception, which becomes a fault.
    virtual void handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                            cipXMLSoapResponse* response) = 0;
};

class cipXMLSoapProxyMapDict : public cipXMLSoapProxyMap {
public:
    cipXMLSoapProxyMapDict() = default;
    ~cipXMLSoapProxyMapDict() override;
    cipXMLSoapProxyMapDict(const cipXMLSoapProxyMapDict&) = delete;
    cipXMLSoapProxyMapDict& operator=(const cipXMLSoapProxyMapDict&) = delete;

    // The name the object is published under; an object not yet published
    // gets "<type name>#<address>".
    xstring getObjectName(xrcunihandle<xobject> obj) override;
    // A null handle when no object has that name; a null name raises cipXNull.
    xrcunihandle<xobject> getObject(xstring name) override;
    // Publishes obj under name, replacing what was there; a null name raises
    // cipXNull.
    virtual void putObject(xstring name, xrcunihandle<xobject> obj);
    // Withdraws every object, releasing each reference.
    virtual void clear();

    int count();

private:
    std::mutex mLock;  // guards mObjects
    xtcdictionary<xrcunihandle<xobject>> mObjects;
};

class cipXMLSoapRpcServerOnStrings {
public:
    explicit cipXMLSoapRpcServerOnStrings(const char* name);
    virtual ~cipXMLSoapRpcServerOnStrings();
    cipXMLSoapRpcServerOnStrings(const cipXMLSoapRpcServerOnStrings&) = delete;
    cipXMLSoapRpcServerOnStrings& operator=(const cipXMLSoapRpcServerOnStrings&) = delete;

    cipXMLSoapProxyMapDict* getProxyMap() { return &mProxyMap; }
    cipXMLSoapConfig* getConfig() { return &mConfig; }
    void setConfig(const cipXMLSoapConfig& config) { mConfig = config; }
    void setCallHandler(cipXMLSoapCallHandler* handler) { mCallHandler = handler; }
    cipXMLSoapCallHandler* getCallHandler() const { return mCallHandler; }

    // Serves one request; answers the response (or fault) text as a new
    // NUL-terminated array. Raises only when not even a fault could be
    // written.
    std::unique_ptr<char[]> handle(const char* request);
    // The same on a text it takes over, answering the text itself: the
    // endpoint's request handler passes the received text through without
    // copies.
    // `storage`: a buffer the response is written into (its capacity kept
    // by the caller between requests). The request's buffer takes the
    // response instead when it is the larger; `spare`, when given, gets the
    // one of the two that is not used.
    std::string handleText(std::string&& request, std::string&& storage = std::string(),
                           std::string* spare = nullptr);

    // The text of a fault carrying a cipXRpc with `description`, for a call
    // whose own response could not be sent.
    std::string faultText(const std::string& description);

private:
    std::string writeResponse(const cipXMLSoapResponse& response, std::string&& storage);

    xstring mName;
    cipXMLSoapCallHandler* mCallHandler = nullptr;
    cipXMLSoapProxyMapDict mProxyMap;
    cipXMLSoapConfig mConfig;
};
