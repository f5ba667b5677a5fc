// Calls, responses, the proxy part and the small interfaces' destructors.

#include "cipsoap/soap.h"
#include "errors.h"

// Holds the data of a SOAP call and of a response between the program and the serializer, and
// finds the proxy part of an object. A call keeps its parameters as two parallel sequences, names
// and values, in which equal positions belong together. The lookups go through getParamCount,
// which keeps their indexes valid in both. The destructors of the small interfaces are defined
// here as well.
cipXMLSoapProxyMap::~cipXMLSoapProxyMap() = default;
cipUTF8Encoder::~cipUTF8Encoder() = default;
cipXMLSoapTransport::~cipXMLSoapTransport() = default;
cipXMLSoapTransportFactory::~cipXMLSoapTransportFactory() = default;

// A transport holds no buffers unless it says so.
bool cipXMLSoapTransport::roomForRequest(std::string&, std::size_t) { return false; }

// ---------------------------------------------------------------------------
// Proxy part
// ---------------------------------------------------------------------------

xrttiobject* cipGetRtti_soapproxy() {
    // Built and registered on the first call. Initialisation of a local static runs once even with
    // several threads, so all callers get the same descriptor.
    static xrttiobject* desc = [] {
        auto* d = new xrttiobject();
        d->initializeRttiObject("cipsoap::SoapProxy", 1, 0, nullptr);
        cipRttiAddToMap(d);
        return d;
    }();
    return desc;
}

cipSoapProxy* cipSoapProxyOf(xobject* obj) {
    // A marker is no real object, so it has to be sorted out before the virtual cast is called
    // through the pointer.
    if (xIsNullOrMarker(obj))
        return nullptr;
    return static_cast<cipSoapProxy*>(obj->dyndowncast_i(cipGetRtti_soapproxy()));
}

// ---------------------------------------------------------------------------
// cipXMLSoapCall
// ---------------------------------------------------------------------------

cipXMLSoapCall::cipXMLSoapCall() = default;
cipXMLSoapCall::~cipXMLSoapCall() = default;

// Takes the sequences as they are, without comparing their lengths.
void cipXMLSoapCall::initialize(xstring name, xrtti* resultRtti, xrchandle<xstringsequence> names,
                                xrchandle<xanysequence> values, bool flag) {
    mName = std::move(name);
    mResult = resultRtti;
    mNames = std::move(names);
    mValues = std::move(values);
    mFlag = flag;
}

int cipXMLSoapCall::getParamCount() const {
    const int n = mNames ? mNames->size() : 0;
    const int v = mValues ? mValues->size() : 0;
    // With three names and two values the count is 2, and the third name is then unknown to
    // hasParam and getParamByName too. A missing sequence counts as 0.
    return n < v ? n : v;
}

bool cipXMLSoapCall::hasParam(const xstring& name) const {
    const int n = getParamCount();
    for (int i = 0; i < n; ++i) {
        if (mNames->get(i) == name)
            return true;
    }
    return false;
}

xany cipXMLSoapCall::getParamByName(const xstring& name) const {
    const int n = getParamCount();
    for (int i = 0; i < n; ++i) {
        // The first match wins when a name occurs twice. A name that is not found raises an error,
        // so ask hasParam first for an optional parameter.
        if (mNames->get(i) == name)
            return mValues->get(i);
    }
    cipsoap::raise("Missing parameter: " + std::string(name.view()));
}

void cipXMLSoapCall::addParam(const xstring& name, xany value) {
    // Sequences are made on first use. Those given to initialize are extended, not replaced.
    if (!mNames)
        mNames = xstringsequence::create();
    if (!mValues)
        mValues = xanysequence::create();
    mNames->append(name);
    mValues->append(std::move(value));
}

void cipXMLSoapCall::clear() {
    mName = xstring();
    mResult = nullptr;
    // Lets go of the sequences without emptying them, so another holder still sees their content.
    mNames = nullptr;
    mValues = nullptr;
    mFlag = false;
}

// ---------------------------------------------------------------------------
// cipXMLSoapResponse
// ---------------------------------------------------------------------------

cipXMLSoapResponse::cipXMLSoapResponse() = default;
cipXMLSoapResponse::~cipXMLSoapResponse() = default;

void cipXMLSoapResponse::clear() {
    // With this kind the response cannot be written: writeSoapResponse refuses it until another
    // kind is set.
    mKind = cipXMLSoapResponseNone;
    mName = xstring();
    mValue = xany();
    mFaultCode = xstring();
    mFaultString = xstring();
    mReturnType = nullptr;
}

cipXMLSoapConfig cipXMLcreateSoapConfigQVX05() { return cipXMLSoapConfig(); }
