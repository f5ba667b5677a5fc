// Client instances and their calls.

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cipsoap/soap.h"
#include "errors.h"
#include "serializerhold.h"

// One lock, `lock`, over every member; a call holds it only to take a
// registration and to give it back, never while it runs.
struct cipXMLSoapClientRegistry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<cipXMLSoapClient>> clients;
    // What a name's calls use: its configuration and proxy map, and who
    // made them (null: set without a maker).
    struct Registration {
        const void* owner = nullptr;
        cipXMLSoapConfig config;
        cipXMLSoapProxyMap* map = nullptr;
        int calls = 0;  // calls running that took it
    };
    // Per name, the registration in use last; before it, made ones that a
    // later maker's replaced, oldest first. One comes back when those after
    // it are withdrawn, and goes for good when its own maker withdraws (that
    // maker's factory and map may be gone). Shared with the calls that took
    // one, so its count outlives its withdrawal.
    std::map<std::string, std::vector<std::shared_ptr<Registration>>> servers;
    // Signalled whenever a call gives its registration back.
    std::condition_variable callEnded;

    // The name's registration in use, made unowned and alone: what an
    // unowned set changes.
    Registration& unowned(const std::string& name) {
        auto& stack = servers[name];
        if (stack.empty())
            stack.push_back(std::make_shared<Registration>());
        stack.erase(stack.begin(), stack.end() - 1);
        stack.back()->owner = nullptr;
        return *stack.back();
    }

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

// The registrations the calls running on this thread took, one entry a
// call: a withdrawal on this thread does not wait for those (they wait for
// it, further up the stack).
thread_local std::vector<const cipXMLSoapClientRegistry::Registration*> tCallsHere;

// A call's hold of the registration it took, from the registry lock in
// exchange to exchange's leaving (a throw included).
class CallHold {
public:
    CallHold(cipXMLSoapClientRegistry& r, std::shared_ptr<cipXMLSoapClientRegistry::Registration> e)
        : r_(r), e_(std::move(e)) {  // with r.lock held
        // The entry first: its allocation may throw, and a count raised
        // before it would then stay raised, with no destructor to lower it,
        // and keep every later withdrawal waiting.
        tCallsHere.push_back(e_.get());
        ++e_->calls;
    }
    ~CallHold() {
        tCallsHere.pop_back();
        {
            std::lock_guard<std::mutex> g(r_.lock);
            --e_->calls;
        }
        r_.callEnded.notify_all();
    }
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;

private:
    cipXMLSoapClientRegistry& r_;
    std::shared_ptr<cipXMLSoapClientRegistry::Registration> e_;
};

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
    r.unowned(textOf(name)).config = config;
}

void cipXMLSoapClient::setServerProxyMap(const char* name, cipXMLSoapProxyMap* map) {
    auto& r = clientRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.unowned(textOf(name)).map = map;
}

void cipXMLSoapClient::registerServer(const char* name, const cipXMLSoapConfig& config,
                                      cipXMLSoapProxyMap* map, const void* owner) {
    auto& r = clientRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto& stack = r.servers[textOf(name)];
    std::erase_if(stack, [owner](const auto& e) { return e->owner == owner; });
    if (!stack.empty() && stack.back()->owner == nullptr)
        stack.pop_back();  // an unowned one is replaced, not kept
    auto made = std::make_shared<cipXMLSoapClientRegistry::Registration>();
    made->owner = owner;
    made->config = config;
    made->map = map;
    stack.push_back(std::move(made));
}

bool cipXMLSoapClient::withdrawServer(const char* name, const void* owner) {
    if (owner == nullptr)
        return false;
    auto& r = clientRegistry();
    std::unique_lock<std::mutex> g(r.lock);
    const auto it = r.servers.find(textOf(name));
    if (it == r.servers.end())
        return false;
    auto& stack = it->second;
    // Copied out before the stack changes: an allocation that fails here
    // leaves every registration where it stood, in its order.
    std::vector<std::shared_ptr<cipXMLSoapClientRegistry::Registration>> withdrawn;
    std::copy_if(stack.begin(), stack.end(), std::back_inserter(withdrawn),
                 [owner](const auto& e) { return e->owner == owner; });
    if (withdrawn.empty())
        return false;
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [owner](const auto& e) { return e->owner == owner; }),
                stack.end());
    if (stack.empty())
        r.servers.erase(it);
    // No new call takes it now; the running ones end before the maker may
    // delete its factory and map. Those running on this thread are below
    // this one on its stack and cannot end first.
    r.callEnded.wait(g, [&] {
        return std::all_of(withdrawn.begin(), withdrawn.end(), [](const auto& e) {
            return e->calls == std::count(tCallsHere.begin(), tCallsHere.end(), e.get());
        });
    });
    return true;
}

void cipXMLSoapClient::exchange(cipXMLSoapCall& call, cipS11nContext* ctx,
                                cipXMLSoapResponse& response) {
    const std::string url(mUrl.view());
    cipXMLSoapConfig config;
    cipXMLSoapProxyMap* map = nullptr;
    std::optional<CallHold> hold;  // the factory and map stay until it goes
    {
        auto& r = clientRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        if (auto it = r.servers.find(url); it != r.servers.end() && !it->second.empty()) {
            config = it->second.back()->config;
            map = it->second.back()->map;
            hold.emplace(r, it->second.back());
        }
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
    ser.s->setRequestTransport(t.get());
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
            return r.takeObject();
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
