// Client instances and their calls.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cipsoap/soap.h"
#include "errors.h"
#include "serializerhold.h"

struct cipXMLSoapClientRegistry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<cipXMLSoapClient>> clients;
    std::map<std::string, cipXMLSoapConfig> configs;
    std::map<std::string, cipXMLSoapProxyMap*> maps;
    // Who made each name's registration (absent: set without a maker).
    std::map<std::string, const void*> owners;
    // A made registration that a later maker's replaced, oldest first: it
    // comes back when the later one is withdrawn, and goes for good when
    // its own maker withdraws (that maker's factory and map may be gone).
    struct Shadowed {
        const void* owner;
        cipXMLSoapConfig config;
        cipXMLSoapProxyMap* map;
    };
    std::map<std::string, std::vector<Shadowed>> shadowed;

    cipXMLSoapClient* instance(const std::string& url) {
        std::lock_guard<std::mutex> g(lock);
        auto& slot = clients[url];
        if (!slot)
            slot.reset(new cipXMLSoapClient(url.c_str()));
        return slot.get();
    }
};

namespace {

// Kept for the process: proxies hold client pointers without releasing them.
cipXMLSoapClientRegistry& clientRegistry() {
    static auto* r = new cipXMLSoapClientRegistry;
    return *r;
}

std::string textOf(const char* s) {
    return (s == nullptr || xIsMarker(s)) ? std::string() : std::string(s);
}

[[noreturn]] void raiseFault(const cipXMLSoapResponse& r) {
    const xany detail = r.getObject();
    if (detail.getKind() == xany::Object) {
        if (cipXException* ex = cipXException::softcast(detail.toObject())) {
            xthrow(xrcunihandle<xthrowable>(ex));
        }
    }
    std::string text = "SOAP fault " + std::string(r.getFaultCode().view()) + ": ";
    text += detail.getKind() == xany::String ? std::string(detail.toXString().view())
                                             : std::string(r.getFaultString().view());
    const std::string code(r.getFaultCode().view());
    const std::string str(r.getFaultString().view());
    xthrow(xrcunihandle<xthrowable>(
        new cipXSoapFault(text.c_str(), code.c_str(), str.c_str(), detail)));
}

}  // namespace

cipXMLSoapClient* cipXMLSoapClient::getInstance(const char* url) {
    return clientRegistry().instance(textOf(url));
}

void cipXMLSoapClient::free() {}

void cipXMLSoapClient::setServerConfig(const char* name, const cipXMLSoapConfig& config) {
    auto& r = clientRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.configs[textOf(name)] = config;
    r.owners.erase(textOf(name));
    r.shadowed.erase(textOf(name));
}

void cipXMLSoapClient::setServerProxyMap(const char* name, cipXMLSoapProxyMap* map) {
    auto& r = clientRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.maps[textOf(name)] = map;
    r.owners.erase(textOf(name));
    r.shadowed.erase(textOf(name));
}

void cipXMLSoapClient::registerServer(const char* name, const cipXMLSoapConfig& config,
                                      cipXMLSoapProxyMap* map, const void* owner) {
    auto& r = clientRegistry();
    const std::string key = textOf(name);
    std::lock_guard<std::mutex> g(r.lock);
    auto& earlier = r.shadowed[key];
    std::erase_if(earlier, [owner](const auto& e) { return e.owner == owner; });
    if (const auto it = r.owners.find(key); it != r.owners.end() && it->second != owner)
        earlier.push_back({it->second, r.configs[key], r.maps[key]});
    r.configs[key] = config;
    r.maps[key] = map;
    r.owners[key] = owner;
}

bool cipXMLSoapClient::withdrawServer(const char* name, const void* owner) {
    auto& r = clientRegistry();
    const std::string key = textOf(name);
    std::lock_guard<std::mutex> g(r.lock);
    if (owner == nullptr)
        return false;
    auto& earlier = r.shadowed[key];
    const auto it = r.owners.find(key);
    if (it == r.owners.end() || it->second != owner)
        return std::erase_if(earlier, [owner](const auto& e) { return e.owner == owner; }) != 0;
    if (earlier.empty()) {
        r.owners.erase(it);
        r.configs.erase(key);
        r.maps.erase(key);
        r.shadowed.erase(key);
    } else {
        it->second = earlier.back().owner;
        r.configs[key] = earlier.back().config;
        r.maps[key] = earlier.back().map;
        earlier.pop_back();
    }
    return true;
}

void cipXMLSoapClient::exchange(cipXMLSoapCall& call, cipS11nContext* ctx,
                                cipXMLSoapResponse& response) {
    const std::string url(mUrl.view());
    cipXMLSoapConfig config;
    cipXMLSoapProxyMap* map = nullptr;
    {
        auto& r = clientRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        if (auto it = r.configs.find(url); it != r.configs.end())
            config = it->second;
        if (auto it = r.maps.find(url); it != r.maps.end())
            map = it->second;
    }
    cipXMLSoapTransportFactory* factory = config.getSoapTransportFactory();
    if (!factory)
        cipsoap::raise("No transport for endpoint " + cipsoap::quote(url));
    std::unique_ptr<cipXMLSoapTransport> t(factory->createTransport());
    if (!t)
        cipsoap::raise("No transport for endpoint " + cipsoap::quote(url));

    if (!t->beginCall(mUrl))
        cipsoap::raise("Transport refused the call to " + cipsoap::quote(url));
    btkOStream* out = t->getRequestStream(call.getName());
    if (!out)
        cipsoap::raise("Transport gave no request stream");
    SerializerHold ser;
    ser.s->setConfig(config);
    ser.s->setServerUrl(mUrl);
    ser.s->setProxyMap(map);
    ser.s->writeSoapCallToXML(*out, call, ctx);
    const int rc = t->sendRequest();
    if (rc != 0)
        cipsoap::raise("Transport failed to send the request (" + std::to_string(rc) + ")");
    xstring contentType;
    btkIStream* in = t->getResponseStream(&contentType);
    if (!in)
        cipsoap::raise("No response to " + cipsoap::quote(call.getName().view()));
    response.setReturnType(call.getResultRtti());
    ser.s->readSoapResponseFromXML(*in, response, ctx);
    t->closeResponse();
    t->endCall();
}

xany cipXMLSoapClient::makeCall(cipXMLSoapCall& call, cipS11nContext* ctx) {
    cipXMLSoapResponse r;
    exchange(call, ctx, r);
    switch (r.getKind()) {
        case cipXMLSoapResponseFault:
            raiseFault(r);
        case cipXMLSoapResponseValue:
            return r.getObject();
        case cipXMLSoapResponseVoid:
            cipsoap::raise("Response to " + cipsoap::quote(call.getName().view()) +
                           " carries no value");
        default:
            break;
    }
    cipsoap::raise("Response without a kind");
}

void cipXMLSoapClient::makeVoidCall(cipXMLSoapCall& call, cipS11nContext* ctx) {
    cipXMLSoapResponse r;
    exchange(call, ctx, r);
    if (r.getKind() == cipXMLSoapResponseFault)
        raiseFault(r);
    if (r.getKind() == cipXMLSoapResponseNone)
        cipsoap::raise("Response without a kind");
}

xrcunihandle<xobject> cipXMLSoapClient::getRootObject(const char* reflectionName,
                                                      const char* objectName) {
    const std::string rname = textOf(reflectionName);
    xrtti* rtti = cipRttiFindInMap(rname.c_str());
    if (!rtti)
        cipsoap::raise("Unknown interface " + cipsoap::quote(rname));
    const cipS11nRtti* d = cipS11nRttiFindByRtti(rtti);
    if (!d || d->getS11nKind() != cipS11nKind::Proxy)
        cipsoap::raise("Interface " + cipsoap::quote(rname) + " is not remoted");
    auto factory = static_cast<const cipS11nRttiProxy*>(d)->getFactory();
    if (!factory)
        cipsoap::raise("No proxy factory for " + cipsoap::quote(rname));
    const std::string url(mUrl.view());
    xrcunihandle<xobject> h = factory(url.c_str(), textOf(objectName).c_str());
    if (!h)
        cipsoap::raise("Proxy factory of " + cipsoap::quote(rname) + " made nothing");
    return h;
}
