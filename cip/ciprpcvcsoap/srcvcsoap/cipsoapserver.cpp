// The SOAP server on strings and the proxy map.

#include "ciprpcvcsoap/cipsoapserver.h"

#include <vector>

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvc_internal.h"

#include "btk/log.h"
#include "btk/stream.h"
#include "cipsoap/fault.h"

#include <cstring>
#include <memory>

namespace {

// One serializer use: taken, given the server's settings, always freed.
class SerializerUse {
public:
    SerializerUse(const cipXMLSoapConfig& config, const xstring& name, cipXMLSoapProxyMap* map)
        : mSerializer(cipXMLSoapSerializer::getInstance()) {
        mSerializer->setConfig(config);
        mSerializer->setServerUrl(name);
        mSerializer->setProxyMap(map);
    }
    // Runs on a throw too, so a request that cannot be read still gives its serializer back.
    ~SerializerUse() { mSerializer->free(); }
    // A copy would free the same serializer twice.
    SerializerUse(const SerializerUse&) = delete;
    SerializerUse& operator=(const SerializerUse&) = delete;
    cipXMLSoapSerializer* operator->() const { return mSerializer; }

private:
    cipXMLSoapSerializer* mSerializer;
};

std::unique_ptr<char[]> newText(const std::string& text) {
    // One byte more than the text, for the closing NUL: "abc" takes 4 bytes, an empty text 1.
    auto out = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(out.get(), text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace

// ===========================================================================
// Proxy map
// ===========================================================================

cipXMLSoapProxyMapDict::~cipXMLSoapProxyMapDict() { mObjects.removeAll(); }

// Searches by address, so an object already held, also one added through putObject, gets its
// existing name back. The lock spans search and insertion: two threads asking for the same new
// object cannot both add it.
xstring cipXMLSoapProxyMapDict::getObjectName(xrcunihandle<xobject> obj) {
    xobject* target = obj.get();
    const std::lock_guard<std::mutex> lock(mLock);
    const int n = mObjects.count();
    for (int i = 0; i < n; ++i) {
        xrcunihandle<xobject> held;
        if (mObjects.getAt(i, &held) && held.get() == target) {
            xstring name;
            mObjects.getKeyAt(i, &name);
            return name;
        }
    }
    xstring name;
    // The address tells apart objects of one type: a type Foo at 0x7f10 becomes "Foo#0x7f10".
    name.Printf("%s#%p", getCipTypeName(target), static_cast<void*>(target));
    mObjects.set(name.c_str(), obj);
    return name;
}

xrcunihandle<xobject> cipXMLSoapProxyMapDict::getObject(xstring name) {
    xrcunihandle<xobject> found;
    const std::lock_guard<std::mutex> lock(mLock);
    // An unknown name gives an empty handle, not a failure.
    if (!mObjects.find(name.c_str(), &found))
        return xrcunihandle<xobject>();
    return found;
}

void cipXMLSoapProxyMapDict::putObject(xstring name, xrcunihandle<xobject> obj) {
    // The replaced object goes after the lock: its release may run code.
    xrcunihandle<xobject> replaced;
    // Declared after replaced, so it is destroyed first and unlocks before the old object goes.
    // std::mutex is not recursive: a release that called back into this map under the lock would
    // block itself.
    const std::lock_guard<std::mutex> lock(mLock);
    // Must come before set(), which puts the new object in the old one's place.
    mObjects.find(name.c_str(), &replaced);
    mObjects.set(name.c_str(), std::move(obj));
}

void cipXMLSoapProxyMapDict::clear() {
    std::vector<xrcunihandle<xobject>> withdrawn;  // released after the lock
    const std::lock_guard<std::mutex> lock(mLock);
    const int n = mObjects.count();
    for (int i = 0; i < n; ++i) {
        xrcunihandle<xobject> held;
        if (mObjects.getAt(i, &held))
            withdrawn.push_back(std::move(held));
    }
    // The handles in withdrawn still hold their objects here, so emptying the map is not their
    // last release.
    mObjects.removeAll();
}

int cipXMLSoapProxyMapDict::count() {
    const std::lock_guard<std::mutex> lock(mLock);
    return mObjects.count();
}

// ===========================================================================
// Server
// ===========================================================================

cipXMLSoapRpcServerOnStrings::cipXMLSoapRpcServerOnStrings(const char* name)
    : mName(name ? name : ""), mConfig(cipXMLcreateSoapConfigQVX05()) {}

cipXMLSoapRpcServerOnStrings::~cipXMLSoapRpcServerOnStrings() { mCallHandler = nullptr; }

std::string cipXMLSoapRpcServerOnStrings::writeResponse(const cipXMLSoapResponse& response,
                                                        std::string&& storage) {
    cipSoapTrace(("** Send RPC response " + response.getName().str()).c_str());
    cipSoapTrace("Begin creating response mem stream");
    btkMemStream stream;
    stream.Open(btkGetAsciiSerializer());
    stream.Adopt(std::move(storage));
    cipSoapTrace("End creating response mem stream");
    cipSoapTrace("Begin response SOAP s11n");
    {
        // The scope gives the serializer back before the text is taken out of the stream.
        SerializerUse serializer(mConfig, mName, &mProxyMap);
        serializer->writeSoapResponseToXML(stream, response, nullptr, nullptr);
    }
    cipSoapTrace("End response SOAP s11n");
    cipSoapTrace("Begin response conversion to string");
    std::string text = stream.TakeData();
    cipSoapTrace("End response conversion to string");
    stream.Close();
    return text;
}

std::unique_ptr<char[]> cipXMLSoapRpcServerOnStrings::handle(const char* request) {
    return newText(handleText(std::string(request ? request : "")));
}

// Reads the call, hands it to the handler and writes the response. A thrown xthrowable pointer
// becomes a fault text; an exception of another kind leaves to the caller.
std::string cipXMLSoapRpcServerOnStrings::handleText(std::string&& request, std::string&& storage,
                                                     std::string* spare) {
    btkLocalLogger logger(
        btkLogger::CreateNestedOnCurrent("cipsoap_srv", "CIP SOAP Server", nullptr));
    // Declared outside the try because the catch needs its name: a failing call "getSize" is
    // answered as "getSizeFault".
    cipXMLSoapCall call;
    try {
        // The system's own trace texts ("convertion" included): kept verbatim.
        cipSoapTrace("Begin request convertion from string");
        {
            btkMemStream stream;
            stream.Open(btkGetAsciiSerializer());
            // Up to the first NUL, as the text form of the request reads.
            const std::size_t nul = request.find('\0');
            // Cuts the length only: the capacity stays, so the whole buffer can still be reused
            // below.
            if (nul != std::string::npos)
                request.resize(nul);
            stream.Adopt(std::move(request));
            cipSoapTrace("End request convertion from string");
            cipSoapTrace("Begin request SOAP des11n");
            {
                SerializerUse serializer(mConfig, mName, &mProxyMap);
                serializer->readSoapCallFromXML(stream, call, nullptr, nullptr);
            }
            cipSoapTrace("End request SOAP des11n");
            cipSoapTrace(("** Receive RPC request " + call.getName().str()).c_str());
            // Read: the request's buffer (mapped already) takes the response
            // when no larger one was kept.
            std::string read = stream.TakeData();
            // Compares capacities, not lengths: with 4096 bytes in the request's buffer and 1000
            // in storage they change places, and the 1000 go to spare. On a tie storage stays.
            if (read.capacity() > storage.capacity())
                storage.swap(read);
            // Handed over before the handler runs, so the caller has this buffer even when the
            // handler fails, but not when reading the request did.
            if (spare != nullptr)
                *spare = std::move(read);
            stream.Close();
        }

        cipXMLSoapResponse response;
        response.setName(call.getName() + "Response");

        // The target by position. A value that is not an object raises
        // cipXTypeMismatch here, which is answered as a fault.
        xrchandle<xanysequence> params = call.getParamValues();
        // A call without a parameter list is reported as a bad index 0, and so answered as a
        // fault.
        if (params.isNull())
            ciphThrowInvalidSeqIndex(nullptr, 0);
        // A named local, so the value the raw pointer below comes from lives until the handler is
        // done.
        const xany first = params->get(0);
        cipSoapTrace("Begin request handling");
        xobject* targetObject = first.toObject();
        xrcunihandle<xobject> target(targetObject);
        // Checked after the target, so a call with an unusable target gets that fault first,
        // handler or not.
        if (mCallHandler == nullptr)
            throwXRpc("No call handler is installed.");
        mCallHandler->handleCall(target, &call, &response);
        cipSoapTrace("End request handling");

        // The move happens inside writeResponse. If writing fails after it, the catch below still
        // passes a valid string, just no longer this buffer.
        return writeResponse(response, std::move(storage));
    } catch (xthrowable* raw) {
        xcaught<xthrowable> failure(raw);
        const xstring faultName = call.getName() + "Fault";
        // The lambda holds storage by reference and is good only during this call. A failure while
        // writing the fault is not caught here again; it goes to the caller.
        return cipXMLSoapWriteFault(failure, faultName,
                                    [this, &storage](const cipXMLSoapResponse& fault) {
                                        return writeResponse(fault, std::move(storage));
                                    });
    }
}

std::string cipXMLSoapRpcServerOnStrings::faultText(const std::string& description) {
    try {
        // Thrown only to be caught below, so that a plain description takes the same path to a
        // fault text as a failed call.
        throwXRpc(description.c_str());
    } catch (xthrowable* raw) {
        xcaught<xthrowable> failure(raw);
        // The call's name is not at hand: the fault is named as a call
        // without a name would be; the requester reads any fault.
        return cipXMLSoapWriteFault(failure, xstring("Fault"),
                                    [this](const cipXMLSoapResponse& fault) {
                                        return writeResponse(fault, std::string());
                                    });
    }
}
