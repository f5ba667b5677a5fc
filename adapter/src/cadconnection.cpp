// The CAD connection and its RPC endpoint.
#include "adapter/cadconnection.h"

#include <btk/log.h>
#include <btk/process.h>
#include <rpcinterfaces/dispatch.h>
#include <unistd.h>
#include <vccomm/vccommlog.h>

#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "adapter/handshake.h"
#include "adapter/xcomm.h"

namespace {

// Links this process to a CAD peer over an RPC channel and moves that channel forward by polling.
// One side writes a connect string with its process ID, port and endpoint name and can then wait
// in awaitConnection; the other side parses that string and connects to the port. Both waits
// alternate one poll with a short sleep until the state reads connected or the deadline passes.
// The endpoint is started on first need, and it hands out the peer's adapter and client objects
// through cached proxies.
constexpr double kStep = 0.01;

bool processRuns(int pid) { return btkProcess::GetProcessCurrentState(pid) == 1; }

void sleepStep() { std::this_thread::sleep_for(std::chrono::duration<double>(kStep)); }

}  // namespace

void cadCommLog(int level, const std::string& line) {
    if (btkLogManager::AreaIsLoggable("MHVX_COMM", level))
        btkLogGetOStream("MHVX_COMM", level) << line << "\n";
}

// Uses the steady clock, so a change of the system time can neither stretch nor cut a wait. Only
// the difference between two values has a meaning.
double cadNowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ===========================================================================
// CadRpcEndpoint
// ===========================================================================

CadRpcEndpoint::CadRpcEndpoint(const char* name) : cipRpcVCSoap(name) {
    setCallHandler(&rpcIncomingCallHandler());
}

CadRpcEndpoint::~CadRpcEndpoint() {
    if (isAlive())
        stop();
}

xrchandle<AppAdapter_X12> CadRpcEndpoint::getRemoteAppAdapter() {
    // The proxy is fetched on the first call and then kept. While the handle is still null, each
    // further call asks the peer again.
    if (mAdapterProxy.isNull()) {
        xrcunihandle<xobject> p = getRemoteObject("appadapter_x12::AppAdapter_X12", "AppAdapter#1");
        mAdapterProxy = xrchandle<AppAdapter_X12>(AppAdapter_X12::cast(p.get()));
    }
    return mAdapterProxy;
}

xrchandle<Client_X12> CadRpcEndpoint::getRemoteClient() {
    if (mClientProxy.isNull()) {
        xrcunihandle<xobject> p = getRemoteObject("appadapter_x12::Client_X12", "Client#1");
        mClientProxy = xrchandle<Client_X12>(Client_X12::cast(p.get()));
    }
    return mClientProxy;
}

void CadRpcEndpoint::registerAppAdapter(xrchandle<AppAdapter_X12> adapter) {
    // Published under the same name that getRemoteAppAdapter asks for, so the two texts have to
    // change together.
    getProxyMap()->putObject(xstring("AppAdapter#1"),
                             xrcunihandle<xobject>(xAsObject(adapter.get())));
}

void CadRpcEndpoint::registerClient(xrchandle<Client_X12> client) {
    getProxyMap()->putObject(xstring("Client#1"), xrcunihandle<xobject>(xAsObject(client.get())));
}

// ===========================================================================
// CadConnection
// ===========================================================================

CadConnection::CadConnection(const char* endpointName, const char* displayName)
    : mDisplayName(displayName) {
    vcCOUTInitialize(endpointName);
    mEndpoint = std::make_unique<CadRpcEndpoint>(endpointName);
}

CadConnection::~CadConnection() { mEndpoint.reset(); }

// Reads "pid port name": "4711 5000 Clnt" gives pid 4711, port 5000 and name Clnt. Words after the
// third are ignored, and out is written only on success.
bool CadConnection::parseConnectString(const char* text, CadConnectParams& out) {
    // Pointer values 1 and 2 are treated as markers, not as addresses of text, and are refused
    // like null before anything is read.
    if (!text || reinterpret_cast<std::uintptr_t>(text) <= 2)
        return false;
    const xstring t(text);
    const char* seps = " \t\n";
    if (t.GetNWords(seps) < 3)
        return false;
    auto toInt = [](const std::string& w, int& v) {
        char* end = nullptr;
        const long n = std::strtol(w.c_str(), &end, 10);
        // strtol stops at the first character it can't use, so "50x" leaves end on the x and is
        // refused. An empty word would pass that test and needs its own.
        if (w.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX)
            return false;
        v = static_cast<int>(n);
        return true;
    };
    CadConnectParams p;
    if (!toInt(t.GetWord(0, seps).str(), p.pid) || !toInt(t.GetWord(1, seps).str(), p.port))
        return false;
    p.name = t.GetWord(2, seps).str();
    out = p;
    return true;
}

// The reason goes to the log only; the exception carries the display name. Callers count on this
// not returning: connect would otherwise go on with parameters that were not parsed.
void CadConnection::failConnect(const std::string& reason) {
    cadCommLog(0, "Failed to establish connection with " + mDisplayName.str() + ".\n" + reason);
    throwXCommMessage(msgid::kNoConnection, mDisplayName);
}

xstring CadConnection::makeConnectString() {
    if (!mEndpoint->isAlive())
        mEndpoint->initComm(0);
    xstring text;
    text.Printf("%d %d %s", static_cast<int>(getpid()), mEndpoint->getMyPort(),
                mEndpoint->getName().c_str());
    return text;
}

void CadConnection::connect(const char* text) {
    if (!mEndpoint->isAlive())
        mEndpoint->initComm(-1);
    CadConnectParams p;
    if (!parseConnectString(text, p)) {
        const std::string shown =
            text && reinterpret_cast<std::uintptr_t>(text) > 2 ? std::string(text) : std::string();
        failConnect("Invalid connection parameters: " + shown + ".");
    }
    // An earlier peer that still runs under another pid leads to a log line only, and the connect
    // goes on. -1 means that there was no earlier peer.
    if (mLastPeerPid != -1 && mLastPeerPid != p.pid && processRuns(mLastPeerPid)) {
        cadCommLog(0, "More than one instance of " + mDisplayName.str() + " is running.");
        xstring unused;
        const std::u16string wide = mDisplayName.wide();
        msg_id_to_xstring(&unused, msgid::kMoreInstances, wide.c_str());
    }
    // Stands after the parsing, so a malformed text fails even while a connection is up.
    if (isConnected())
        return;
    if (!processRuns(p.pid))
        failConnect("Process with ID " + std::to_string(p.pid) + " is not running.");
    mEndpoint->connectToPort(p.port, p.name.c_str());
    mLastPeerPid = p.pid;
}

int CadConnection::connectAndWait(const char* text, double seconds) {
    // Taken before connect, so the time spent there counts against the given seconds.
    const double deadline = cadNowSeconds() + seconds;
    connect(text);
    while (!isConnected()) {
        mEndpoint->pollOnce();
        if (isConnected())
            break;
        // A peer that refused us (it is not the endpoint the text named)
        // will not connect however long we wait.
        if (mEndpoint->getStatus() == CadRpcEndpoint::kStatusLost)
            failConnect("Connection with peer lost.");
        sleepStep();
        // Tested after a poll and a sleep, so even a wait of zero seconds gets one poll.
        if (cadNowSeconds() > deadline)
            failConnect("Connection timeout.");
    }
    return kCadConnected;
}

int CadConnection::awaitConnection(double seconds) {
    if (!mEndpoint->isAlive())
        mEndpoint->initComm(0);
    if (isConnected())
        return kCadConnected;
    const double deadline = cadNowSeconds() + seconds;
    while (!isConnected()) {
        mEndpoint->pollOnce();
        if (isConnected())
            break;
        sleepStep();
        if (cadNowSeconds() > deadline)
            throwXComm(xstring("Wait for connection timeout"));
    }
    return kCadConnected;
}

void CadConnection::poll() {
    if (mEndpoint->isAlive())
        mEndpoint->pollOnce();
}

void CadConnection::stop() {
    if (mEndpoint->isAlive())
        mEndpoint->stop();
}

bool CadConnection::pollConnected() {
    poll();
    return isConnected();
}

bool CadConnection::isConnected() { return mEndpoint->GetState() == kCadConnected; }
