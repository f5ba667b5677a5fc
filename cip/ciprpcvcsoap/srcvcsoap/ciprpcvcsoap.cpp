// The SOAP peer endpoint, its transport and the RPC thread.
//
// Divisions, in order: the transport (one call's phases); cipRpcVCSoap (start,
// stop, proxies, serving); cipRpcVCSoapThread.

#include "ciprpcvcsoap/ciprpcvcsoap.h"

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvc_internal.h"

#include "btk/stream.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// Numbers the proxies that getRemoteObject names itself.
std::atomic<int> sRemoteObjectCounter{0};

}  // namespace

// ===========================================================================
// Transport
// ===========================================================================

cipRpcVCSoapTransport::~cipRpcVCSoapTransport() {
    if (mStream)
        mStream->Close();
}

bool cipRpcVCSoapTransport::beginCall(const xstring&) {
    if (mState != Phase::New)
        return false;
    mState = Phase::Begun;
    return true;
}

btkOStream* cipRpcVCSoapTransport::getRequestStream(const xstring&) {
    cipSoapTrace("Begin creating request mem stream");
    mStream = std::make_unique<btkMemStream>();
    mStream->Open(btkGetAsciiSerializer());
    if (mEndpoint != nullptr)
        mStream->Adopt(mEndpoint->takeTextBuffer());
    cipSoapTrace("End creating request mem stream");
    mState = Phase::RequestOut;
    return mStream.get();
}

int cipRpcVCSoapTransport::sendRequest() {
    // A failed (2) or lost (3) connection: nothing is sent and the call fails.
    const int status = mEndpoint ? mEndpoint->getStatus() : cipRpcVC::kStatusLost;
    if (status == cipRpcVC::kStatusLost || status == cipRpcVC::kStatusFailed) {
        // Nothing is sent; drop the request so it can never be read back
        // as if it were the response.
        mStream.reset();
        return 1;
    }
    const std::unique_ptr<btkMemStream> request = std::move(mStream);
    mStream = mEndpoint->sendRequestAndWait(request.get());
    mState = Phase::Sent;
    // No response means the connection failed or was lost during the wait.
    return mStream != nullptr ? 0 : 1;
}

btkIStream* cipRpcVCSoapTransport::getResponseStream(xstring* contentType) {
    if (mStream == nullptr)
        return nullptr;
    if (contentType)
        *contentType = xstring("text/xml");
    mState = Phase::ResponseOut;
    return mStream.get();
}

bool cipRpcVCSoapTransport::closeResponse() {
    cipSoapTrace("Begin closing response mem stream");
    if (mStream) {
        // Read: its buffer is kept for the next request when none is kept
        // (a large request lends it to the connection for its response), or
        // given back for the next large response to be received into.
        if (mEndpoint != nullptr) {
            std::string read = mStream->TakeData();
            if (mEndpoint->keptTextCapacity() == 0)
                mEndpoint->keepTextBuffer(std::move(read));
            else
                mEndpoint->giveReceiveBuffer(std::move(read));
        }
        mStream->Close();
        mStream.reset();
    }
    mState = Phase::ResponseClosed;
    return true;
}

bool cipRpcVCSoapTransport::endCall() {
    mState = Phase::Ended;
    return true;
}

void cipRpcVCSoapTransport::releaseObject(xrcunihandle<xobject> obj) { obj.reset(); }

bool cipRpcVCSoapTransport::roomForRequest(std::string& text, std::size_t bytes) {
    return mEndpoint != nullptr && mEndpoint->roomForText(text, bytes);
}

// ===========================================================================
// cipRpcVCSoap
// ===========================================================================

cipRpcVCSoap::cipRpcVCSoap(const char* name) : cipRpcVC(name), mServer(name) {}

cipRpcVCSoap::~cipRpcVCSoap() {
    if (isAlive())
        stop();
    withdrawRegistrations();
}

void cipRpcVCSoap::withdrawRegistrations() {
    // What this endpoint registered goes, so a late call raises instead of
    // reaching a deleted factory or map; only that: another endpoint of the
    // same name (a second adapter's, made and released beside a live one)
    // never takes away the transport the live one's calls use. Returns once
    // no call of another thread still runs through it.
    const std::string name = getName();
    cipXMLSoapClient::withdrawServer(name.c_str(), this);
}

void cipRpcVCSoap::initComm(int port) {
    // What an earlier start (initComm without stop) registered goes first,
    // once no call of another thread runs through it: the restart below
    // shuts that start's stack down, which such a call would still be using.
    withdrawRegistrations();
    mServer.getConfig()->setSoapTransportFactory(nullptr);
    mTransportFactory.reset();
    cipRpcVC::initComm(port);
    mTransportFactory = std::make_unique<cipRpcVCSoapTransportFactory>(this);

    cipXMLSoapConfig config = cipXMLcreateSoapConfigQVX05();
    config.setSoapTransportFactory(mTransportFactory.get());
    config.setEncoder(mEncoder);
    const std::string name = getName();
    cipXMLSoapClient::registerServer(name.c_str(), config, mServer.getProxyMap(), this);
    mServer.setConfig(config);
    setRequestHandler(this);
}

void cipRpcVCSoap::stop() {
    // Withdrawn first: no call still runs through the map or the factory
    // when they go.
    withdrawRegistrations();
    mServer.getProxyMap()->clear();
    mServer.getConfig()->setSoapTransportFactory(nullptr);
    mTransportFactory.reset();
    this->shutdown();
}

xrcunihandle<xobject> cipRpcVCSoap::getRemoteObject(const char* typeName, const char* objectId) {
    xstring id;
    if (objectId == reinterpret_cast<const char*>(1)) {
        const int n = ++sRemoteObjectCounter;
        id.Printf("%s#%d", typeName, n);
    } else {
        id = xstring(objectId);
    }
    cipXMLSoapClient* client = cipXMLSoapClient::getInstance(std::string(getName()).c_str());
    xrcunihandle<xobject> proxy = client->getRootObject(typeName, id.c_str());
    client->free();
    return proxy;
}

cipXMLSoapClient* cipRpcVCSoap::getSoapClient() {
    return cipXMLSoapClient::getInstance(std::string(getName()).c_str());
}

btkZString cipRpcVCSoap::handleRequest(btkZString request) {
    // A large buffer the response is not written into goes back for the
    // next large request to be received into; a small one is let go.
    std::string spare;
    btkZString response(mServer.handleText(std::move(request), takeTextBuffer(), &spare));
    if (spare.capacity() >= btkSocketStream::kLargeInput)
        giveReceiveBuffer(std::move(spare));
    return response;
}

btkZString cipRpcVCSoap::refusedResponse(const std::string& why) {
    return btkZString(mServer.faultText(why));
}

// ===========================================================================
// cipRpcVCSoapThread
// ===========================================================================

cipRpcVCSoapThread::cipRpcVCSoapThread(const char* name, int port) : mName(name), mPort(port) {}

cipRpcVCSoapThread::~cipRpcVCSoapThread() { terminate(); }

void cipRpcVCSoapThread::start(int peerPort, const char* peerName) {
    mPeerPort = peerPort;
    mPeerName = xstring(peerName);
    start();
}

void cipRpcVCSoapThread::start() {
    auto thread = std::make_unique<thrThread>(false);
    thread->SetData(this);
    thread->SetExecuteHook(&cipRpcVCSoapThread::commThreadRun);
    mStopRequested = false;
    if (!thread->Execute(0, 0)) {
        xstring text;
        text.Printf("%s: comm thread failed to start", mName.c_str());
        throwXRpc(text.c_str());
    }
    mThread = std::move(thread);
}

void cipRpcVCSoapThread::endThread(bool requestStop) {
    if (requestStop)
        mStopRequested = true;
    if (mThread) {
        mThread->Wait();
        mThread.reset();
    }
    stopEndpoint();
}

void cipRpcVCSoapThread::join() { endThread(false); }
void cipRpcVCSoapThread::requestStopAndJoin() { endThread(true); }
void cipRpcVCSoapThread::terminate() { endThread(true); }

void cipRpcVCSoapThread::createAndStartEndpoint() {
    cipRpcVCSoap* endpoint = createEndpoint();
    mEndpoint = endpoint;
    endpoint->initComm(mPort);
}

void cipRpcVCSoapThread::stopEndpoint() {
    if (cipRpcVCSoap* endpoint = mEndpoint.exchange(nullptr))
        endpoint->stop();
}

int cipRpcVCSoapThread::getPort() {
    cipRpcVCSoap* endpoint = mEndpoint.load();
    return endpoint ? endpoint->getMyPort() : mPort;
}

void cipRpcVCSoapThread::logLine(const std::string& text) {
    if (!cipRpcCommLogOn())
        return;
    cipRpcCommLogLine("cipRpcVCSoapThread::commThreadRun " + mName.str() + " " +
                      std::to_string(thrThread::GetCurrentThreadId()) + " " + text);
}

void cipRpcVCSoapThread::commThreadRun(thrThread* thread) {
    auto* self = static_cast<cipRpcVCSoapThread*>(thread->GetData());
    std::cout << self->mName.str() << ": RPC thread started" << std::endl;
    xtry<xthrowable>(
        [self] {
            self->createAndStartEndpoint();
            if (self->mPeerPort != 0 && !self->mPeerName.view().empty())
                self->mEndpoint.load()->connectToPort(self->mPeerPort, self->mPeerName.c_str());
            self->run();
        },
        [self](xthrowable* e) {
            xobject* obj = xAsObject(e);
            if (cipXException* x = cipXException::softcast(obj))
                self->logLine(std::string(getCipTypeName(obj)) +
                              " caught: " + x->getDescription().str() + ".");
            else
                self->logLine(std::string(getCipTypeName(obj)) + " caught.");
        });
    self->stopEndpoint();
    self->logLine("RPC thread finished.");
}
