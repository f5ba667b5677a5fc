#pragma once
// SOAP library: calls, responses, the serializer, client instances,
// transports, proxies and the proxy map.
//
// The texts are SOAP 1.1 envelopes in RPC style (docs/wire-format.md):
// a call is the Body element named by the call name with one child per
// parameter; a response is the element "<call>Response" with a "return"
// child, or a SOAP-ENV:Fault carrying the exception in its detail.
//
// Failures: every read or write failure (malformed text, unknown wire name,
// wrong kind, exceeded limit, missing parameter) raises cipXSerialization
// with a description. A fault read by the client is raised in the caller as
// the exception it carries, rebuilt as its own type; a fault whose exception
// cannot be rebuilt raises cipXSoapFault. A transport that answers a failure
// (beginCall false, no stream, sendRequest non-zero, no response) raises
// cipXSerialization; an exception thrown by the transport itself passes
// unchanged. Nothing is ever returned as a regular response after a failure.
//
// Threads: each serializer instance belongs to the thread that took it, and
// each use takes its own (getInstance / free), so a call served inside the
// wait of another call does not disturb it. The client registry is locked;
// no lock is held while a transport runs.
//
// Sections, in order: 1. SOAP proxy part; 2. Calls and responses; 3. Proxy map, encoder,
// transports, configuration; 4. Serializer; 5. Client.

#include <cstddef>
#include <string>
#include <utility>

#include "btk/stream.h"
#include "cipsoap/s11n.h"
#include "xobject/xcollections.h"
#include "xobject/xexception.h"

class cipXMLSoapMultipart;  // message-part descriptor; always null here

// The library's log area: level-3 trace lines of the SOAP layers.
#define CIPSOAP_LOG_AREA "CIPSOAP"

// ---------------------------------------------------------------------------
// 1. SOAP proxy part
// ---------------------------------------------------------------------------

// The part of a client proxy that the library knows: the endpoint URL and the
// remote object's name. Proxies derive from it (virtually) beside their
// interface and answer it from dyndowncast_i(cipGetRtti_soapproxy()).
class cipSoapProxy {
public:
    cipSoapProxy(const char* url, const char* name) : Url(url), Name(name) {}

    const xstring& getUrl() const noexcept { return Url; }
    const xstring& getName() const noexcept { return Name; }
    cipS11nContext* getContext() const noexcept { return Context; }

    xstring Url;
    xstring Name;
    cipS11nContext* Context = nullptr;
};

// The descriptor that names the proxy part ("cipsoap::SoapProxy").
xrttiobject* cipGetRtti_soapproxy();

// The proxy part of obj, or null (null and markers give null).
cipSoapProxy* cipSoapProxyOf(xobject* obj);

// ---------------------------------------------------------------------------
// 2. Calls and responses
// ---------------------------------------------------------------------------

class cipXMLSoapCall {
public:
    cipXMLSoapCall();
    ~cipXMLSoapCall();
    cipXMLSoapCall(const cipXMLSoapCall&) = delete;
    cipXMLSoapCall& operator=(const cipXMLSoapCall&) = delete;

    // Name, the descriptor the result is read with (null for none), the
    // parameter names and values (same length; "this" first by convention).
    // `flag` is kept and not used.
    void initialize(xstring name, xrtti* resultRtti, xrchandle<xstringsequence> names,
                    xrchandle<xanysequence> values, bool flag);

    xstring getName() const { return mName; }
    void setName(xstring name) { mName = std::move(name); }
    xrtti* getResultRtti() const noexcept { return mResult; }
    bool getFlag() const noexcept { return mFlag; }
    xrchandle<xstringsequence> getParamNames() const { return mNames; }
    xrchandle<xanysequence> getParamValues() const { return mValues; }
    int getParamCount() const;
    // The value of the parameter of that name. A parameter the call does not
    // carry raises cipXSerialization ("Missing parameter: <name>").
    xany getParamByName(const xstring& name) const;
    bool hasParam(const xstring& name) const;
    // Appends one parameter (creating the lists on first use).
    void addParam(const xstring& name, xany value);
    // Back to the empty call.
    void clear();

private:
    xstring mName;
    xrtti* mResult = nullptr;
    xrchandle<xstringsequence> mNames;
    xrchandle<xanysequence> mValues;
    bool mFlag = false;
};

enum cipXMLSoapResponseKind : int {
    cipXMLSoapResponseNone = 0,   // not set yet: writing it is a failure
    cipXMLSoapResponseVoid = 1,   // no value
    cipXMLSoapResponseValue = 2,  // a value (setObject)
    cipXMLSoapResponseFault = 3,  // a fault: code, string, the exception as object
};

class cipXMLSoapResponse {
public:
    cipXMLSoapResponse();
    ~cipXMLSoapResponse();
    cipXMLSoapResponse(const cipXMLSoapResponse&) = delete;
    cipXMLSoapResponse& operator=(const cipXMLSoapResponse&) = delete;

    void setKind(cipXMLSoapResponseKind kind) { mKind = kind; }
    void setKind(int kind) { mKind = static_cast<cipXMLSoapResponseKind>(kind); }
    cipXMLSoapResponseKind getKind() const noexcept { return mKind; }
    void setName(xstring name) { mName = std::move(name); }
    xstring getName() const { return mName; }
    void setObject(xany value) { mValue = std::move(value); }
    xany getObject() const { return mValue; }
    // The value where it lies, for a writer that only reads it (a copy of a
    // long text is dear).
    const xany& peekObject() const noexcept { return mValue; }
    // The value taken out, the response left with an uninitialised one.
    xany takeObject() noexcept { return std::exchange(mValue, xany()); }
    void setFaultCode(xstring code) { mFaultCode = std::move(code); }
    xstring getFaultCode() const { return mFaultCode; }
    void setFaultString(xstring text) { mFaultString = std::move(text); }
    xstring getFaultString() const { return mFaultString; }
    // The descriptor of the value: for reading, the one the value is read
    // with when the text does not name its type; for a fault, the exception's.
    void setReturnType(xrtti* rtti) { mReturnType = rtti; }
    xrtti* getReturnType() const noexcept { return mReturnType; }
    void clear();

private:
    cipXMLSoapResponseKind mKind = cipXMLSoapResponseNone;
    xstring mName;
    xany mValue;
    xstring mFaultCode;
    xstring mFaultString;
    xrtti* mReturnType = nullptr;
};

// ---------------------------------------------------------------------------
// 3. Proxy map, encoder, transports, configuration
// ---------------------------------------------------------------------------

// The table of objects an endpoint publishes, by proxy name. The writer asks
// it for the name of a local object it sends by reference (publishing it if
// needed); the reader asks it for the object of a name it receives.
class cipXMLSoapProxyMap {
public:
    virtual ~cipXMLSoapProxyMap();
    virtual xstring getObjectName(xrcunihandle<xobject> obj) = 0;
    // A null handle when there is no object of that name.
    virtual xrcunihandle<xobject> getObject(xstring name) = 0;
};

// Text encoder of a configuration: strings are UTF-8 on both sides, so it
// passes text unchanged; a subclass may convert.
class cipUTF8Encoder {
public:
    virtual ~cipUTF8Encoder();
    // Program text to wire text (before escaping) and back.
    virtual std::string encode(std::string_view text) const { return std::string(text); }
    virtual std::string decode(std::string_view text) const { return std::string(text); }
};

// One call's carrier, used once in this order: beginCall, getRequestStream
// (the library writes the request), sendRequest (0 = sent and answered),
// getResponseStream (null: no response), closeResponse, endCall.
class cipXMLSoapTransport {
public:
    virtual bool beginCall(const xstring& url) = 0;
    virtual btkOStream* getRequestStream(const xstring& action) = 0;
    virtual int sendRequest() = 0;
    virtual btkIStream* getResponseStream(xstring* contentType) = 0;
    virtual bool closeResponse() = 0;
    virtual bool endCall() = 0;
    virtual void releaseObject(xrcunihandle<xobject> obj) = 0;
    // Room for the request's text in a buffer the transport already holds:
    // true when it had one of at least `bytes`, `text` (what is written so
    // far) then moved into it and its old buffer given to the transport;
    // false, `text` untouched, otherwise. Asked while the request is written,
    // for long texts only.
    virtual bool roomForRequest(std::string& text, std::size_t bytes);
    virtual ~cipXMLSoapTransport();
};

class cipXMLSoapTransportFactory {
public:
    virtual ~cipXMLSoapTransportFactory();
    // A new transport for one call; the caller owns it.
    virtual cipXMLSoapTransport* createTransport() = 0;
};

// An endpoint's configuration (a value; pointers are not owned).
class cipXMLSoapConfig {
public:
    // Limits of a message read from a peer.
    static constexpr std::size_t kDefaultMaxMessageBytes = 64u << 20;  // 64 MiB
    static constexpr int kDefaultMaxDepth = 128;                       // element nesting
    static constexpr std::size_t kDefaultMaxElements = 1000000;        // elements per message
    static constexpr int kHardMaxDepth = 1000;                         // ceiling of the setting

    cipXMLSoapConfig() = default;

    void setSoapTransportFactory(cipXMLSoapTransportFactory* f) noexcept { mFactory = f; }
    cipXMLSoapTransportFactory* getSoapTransportFactory() const noexcept { return mFactory; }
    void setEncoder(cipUTF8Encoder* e) noexcept { mEncoder = e; }
    cipUTF8Encoder* getEncoder() const noexcept { return mEncoder; }

    void setMaxMessageBytes(std::size_t n) noexcept { mMaxBytes = n; }
    std::size_t getMaxMessageBytes() const noexcept { return mMaxBytes; }
    // Clamped to 1 .. kHardMaxDepth (reading and writing recurse per level).
    void setMaxDepth(int n) noexcept {
        mMaxDepth = n < 1 ? 1 : (n > kHardMaxDepth ? kHardMaxDepth : n);
    }
    int getMaxDepth() const noexcept { return mMaxDepth; }
    void setMaxElements(std::size_t n) noexcept { mMaxElements = n; }
    std::size_t getMaxElements() const noexcept { return mMaxElements; }
    // Calls and responses in the common shapes are read straight into
    // objects; off, every text is read through the parsed document (the two
    // give the same objects and refusals; for comparing them).
    void setDirectRead(bool on) noexcept { mDirectRead = on; }
    bool getDirectRead() const noexcept { return mDirectRead; }

private:
    cipXMLSoapTransportFactory* mFactory = nullptr;
    cipUTF8Encoder* mEncoder = nullptr;
    std::size_t mMaxBytes = kDefaultMaxMessageBytes;
    int mMaxDepth = kDefaultMaxDepth;
    std::size_t mMaxElements = kDefaultMaxElements;
    bool mDirectRead = true;
};

// The named configuration: default limits, no transport, no encoder.
cipXMLSoapConfig cipXMLcreateSoapConfigQVX05();

// Bytes the reader's parser has asked for so far in this process (its pages
// come from the kept block pool); for tests and benchmarks.
std::size_t cipXMLSoapParserBytes();

// ---------------------------------------------------------------------------
// 4. Serializer
// ---------------------------------------------------------------------------

class cipXMLSoapSerializer {
public:
    // A new instance for one use; release it with free().
    static cipXMLSoapSerializer* getInstance();
    void free();

    void setConfig(const cipXMLSoapConfig& config) { mConfig = config; }
    const cipXMLSoapConfig& getConfig() const noexcept { return mConfig; }
    // The name of the endpoint this serializer writes and reads for: the URL
    // given to proxies made for references that the peer owns.
    void setServerUrl(const xstring& url) { mServerUrl = url; }
    void setServerUrl(const char* url) { mServerUrl = xstring(url); }
    const xstring& getServerUrl() const noexcept { return mServerUrl; }
    void setProxyMap(cipXMLSoapProxyMap* map) noexcept { mProxyMap = map; }
    cipXMLSoapProxyMap* getProxyMap() const noexcept { return mProxyMap; }
    // The transport a call's request is written for: a long text's room is
    // taken from the buffers it holds before fresh memory (not owned; null:
    // none).
    void setRequestTransport(cipXMLSoapTransport* transport) noexcept { mTransport = transport; }

    // Each writes one whole text to the stream, or nothing when it fails.
    void writeSoapCallToXML(btkOStream& out, const cipXMLSoapCall& call,
                            cipS11nContext* ctx = nullptr, cipXMLSoapMultipart* parts = nullptr);
    void writeSoapResponseToXML(btkOStream& out, const cipXMLSoapResponse& response,
                                cipS11nContext* ctx = nullptr,
                                cipXMLSoapMultipart* parts = nullptr);
    void writeObjectToXML(btkOStream& out, const xany& value, cipS11nContext* ctx = nullptr,
                          cipXMLSoapMultipart* parts = nullptr);

    // Each reads the stream to its end (at most the configured size).
    // readSoapCallFromXML fills `call` (cleared first); readSoapResponseFromXML
    // fills `response`, reading an untyped value with its return type.
    void readSoapCallFromXML(btkIStream& in, cipXMLSoapCall& call, cipS11nContext* ctx = nullptr,
                             cipXMLSoapMultipart* parts = nullptr);
    void readSoapResponseFromXML(btkIStream& in, cipXMLSoapResponse& response,
                                 cipS11nContext* ctx = nullptr,
                                 cipXMLSoapMultipart* parts = nullptr);
    xany readObjectFromXML(btkIStream& in, cipS11nContext* ctx = nullptr,
                           cipXMLSoapMultipart* parts = nullptr);

    // The same on plain texts.
    std::string writeSoapCall(const cipXMLSoapCall& call, cipS11nContext* ctx = nullptr);
    std::string writeSoapResponse(const cipXMLSoapResponse& response,
                                  cipS11nContext* ctx = nullptr);
    std::string writeObject(const xany& value, cipS11nContext* ctx = nullptr);
    void readSoapCall(std::string_view text, cipXMLSoapCall& call, cipS11nContext* ctx = nullptr);
    void readSoapResponse(std::string_view text, cipXMLSoapResponse& response,
                          cipS11nContext* ctx = nullptr);
    xany readObject(std::string_view text, cipS11nContext* ctx = nullptr);
    // Room of the copy kept for the next read of a text given as a view.
    std::size_t keptReadCapacity() const noexcept { return mReadCopy.capacity(); }

private:
    cipXMLSoapSerializer() = default;
    ~cipXMLSoapSerializer() = default;
    std::string readAll(btkIStream& in) const;
    // The buffer the next text is written into: an empty memory stream's
    // own, so its owner's kept capacity is written into.
    std::string takeStorage(btkOStream& out);

    // A copy of a text read from a view, parsed where it lies: kept for the
    // instance's next read (up to kKeptReadBytes), so the parser's copy does
    // not take fresh memory every time.
    static constexpr std::size_t kKeptReadBytes = std::size_t{16} << 20;
    std::string takeReadCopy();
    void keepReadCopy(std::string&& copy);

    cipXMLSoapConfig mConfig;
    std::string mStorage;
    std::string mReadCopy;
    xstring mServerUrl;
    cipXMLSoapProxyMap* mProxyMap = nullptr;
    cipXMLSoapTransport* mTransport = nullptr;
};

// ---------------------------------------------------------------------------
// 5. Client
// ---------------------------------------------------------------------------

// The calling side of one endpoint name. getInstance answers the one
// instance of that name (made on first use, kept for the process); free()
// is accepted and changes nothing.
class cipXMLSoapClient {
public:
    static cipXMLSoapClient* getInstance(const char* url);
    void free();

    // The configuration (transport factory, limits) and the proxy map used for
    // the calls of the endpoint `name`. A configuration without a factory, or
    // a null map, withdraws them (a later call then fails).
    static void setServerConfig(const char* name, const cipXMLSoapConfig& config);
    static void setServerProxyMap(const char* name, cipXMLSoapProxyMap* map);
    // Both at once, recorded as made by `owner` (an address only the
    // registering object uses), in front of what the name had; a
    // registration another maker made is kept behind it.
    static void registerServer(const char* name, const cipXMLSoapConfig& config,
                               cipXMLSoapProxyMap* map, const void* owner);
    // Withdraws the registration `owner` made and only that: an endpoint
    // that never registered the name leaves it alone; one whose registration
    // is in front hands the name back to the one it replaced, so a second
    // endpoint of the same name, set up and released beside a live one,
    // never takes away the live one's transport. Answers whether it withdrew,
    // once no call that took the registration runs any more (a call running
    // on the withdrawing thread excepted: it is further up that stack), so
    // the maker may then delete its factory and map. A call that starts
    // after it takes the next registration or raises "No transport".
    static bool withdrawServer(const char* name, const void* owner);

    const xstring& getUrl() const noexcept { return mUrl; }

    // Sends the call and blocks until its response; answers the value read
    // with the call's result descriptor. A fault raises the rebuilt exception.
    xany makeCall(cipXMLSoapCall& call, cipS11nContext* ctx);
    void makeVoidCall(cipXMLSoapCall& call, cipS11nContext* ctx);

    // A proxy for the object `objectName` of this endpoint, made by the
    // factory of the interface whose reflection descriptor is named
    // `reflectionName`. Raises cipXSerialization when the interface is unknown
    // or not remoted.
    xrcunihandle<xobject> getRootObject(const char* reflectionName, const char* objectName);

private:
    explicit cipXMLSoapClient(const char* url) : mUrl(url) {}
    void exchange(cipXMLSoapCall& call, cipS11nContext* ctx, cipXMLSoapResponse& response);
    friend struct cipXMLSoapClientRegistry;

    xstring mUrl;
};
