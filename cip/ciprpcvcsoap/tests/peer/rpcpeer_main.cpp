// The second process of the endpoint's two-process tests and benchmarks.
//
//   rpcpeer vc <name>        an endpoint named <name> that listens on a free
//                            port, prints "PORT <n>", serves the test handler
//                            with its idle pump until standard input closes
//   rpcpeer soap <name>      a SOAP endpoint publishing an Echo object under
//                            "Echo#1", served by the test call handler;
//                            its echo("back:<text>") answers what the
//                            connected peer's own Echo#1 echoes of <text>,
//                            asked inside that call, and its
//                            echo("sum:<text>") answers rpcTestDigest(<text>)
//   rpcpeer tcpecho          a bare TCP echo of length-prefixed frames on a
//                            free loopback port ("PORT <n>"), one connection
//
// Failures raised inside the pump are printed as "EXC <description>" and the
// pump goes on.

#include "../rpc_test_handler.h"
#include "../support/rpcsoaptypes.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "rpctest/rpcpeer_tcp.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lines from standard input, taken without blocking. False once standard
// input reached its end (the test's signal to finish).
bool readCommands(std::string& pending, std::vector<std::string>& lines) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return true;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return false;
    pending.append(buf, static_cast<size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
    }
    return true;
}

void report(const char* key, const std::string& text) {
    std::printf("%s %s\n", key, text.c_str());
    std::fflush(stdout);
}

// Commands: "call <request>" sends a request to the connected peer and
// prints "REPLY <response>" (or "REPLY <no response>").
void runCommand(cipRpcVC& endpoint, const std::string& line) {
    if (line.rfind("call ", 0) == 0)
        report("REPLY", rpcTestRequest(endpoint, line.substr(5)));
    if (line == "status")
        report("STATUS", std::to_string(endpoint.getStatus()));
}

// Pumps the endpoint until standard input closes, running the commands that
// arrive and reporting failures raised inside the pump.
template <class Commands>
void pump(cipRpcVC& endpoint, Commands runCommand) {
    std::string pending;
    std::vector<std::string> lines;
    while (readCommands(pending, lines)) {
        try {
            for (const auto& line : lines)
                runCommand(line);
            lines.clear();
            endpoint.pollOnce();
        } catch (xthrowable* raw) {
            lines.clear();
            xcaught<xthrowable> e(raw);
            cipXException* x = cipXException::softcast(xAsObject(e.get()));
            report("EXC", x ? x->getDescription().str() : std::string(e->getCipTypeName()));
        }
    }
}

int runEndpoint(const char* name) {
    EnableThreading();
    cipRpcVC endpoint(name);
    RpcTestHandler handler(endpoint);
    endpoint.setRequestHandler(&handler);
    endpoint.initComm(0);
    report("PORT", std::to_string(endpoint.getMyPort()));
    pump(endpoint, [&](const std::string& line) { runCommand(endpoint, line); });
    endpoint.shutdown();
    return 0;
}

// An Echo whose echo of "back:<text>" is a call back to the peer's Echo#1,
// made while the peer's call waits.
class CallingBackEcho : public RpcEchoImpl {
public:
    explicit CallingBackEcho(cipRpcVCSoap& endpoint) : mEndpoint(endpoint) {}
    xstring echo(const xstring& text) override {
        // Looked at where it lies: a large text is copied once, as returned.
        const std::string_view said = text.view();
        if (said.rfind("sum:", 0) == 0)
            return xstring(rpcTestDigest(said.substr(4)));
        if (said.rfind("back:", 0) != 0)
            return text;
        xrcunihandle<xobject> proxy = mEndpoint.getRemoteObject("rpctest::Echo", "Echo#1");
        return RpcEcho::softcast(proxy.get())->echo(xstring(said.substr(5)));
    }

private:
    cipRpcVCSoap& mEndpoint;
};

// A SOAP endpoint that publishes an Echo object under "Echo#1".
// Commands: "remoteids" prints "IDS <name> <name>" of two proxies named by
// the endpoint itself; "calls" prints "CALLS <n>" (calls served so far).
int runSoapEndpoint(const char* name) {
    EnableThreading();
    registerRpcTestTypes();
    cipRpcVCSoap endpoint(name);
    RpcTestCallHandler handler;
    endpoint.setCallHandler(&handler);
    endpoint.getProxyMap()->putObject(xstring("Echo#1"),
                                      xrcunihandle<xobject>(static_cast<xobject*>(
                                          static_cast<RpcEcho*>(new CallingBackEcho(endpoint)))));
    endpoint.initComm(0);
    report("PORT", std::to_string(endpoint.getMyPort()));
    pump(endpoint, [&](const std::string& line) {
        if (line == "remoteids") {
            std::string ids;
            for (int i = 0; i < 2; ++i) {
                xrcunihandle<xobject> proxy =
                    endpoint.getRemoteObject("rpctest::Echo", reinterpret_cast<const char*>(1));
                cipSoapProxy* part = cipSoapProxyOf(proxy.get());
                ids += (i ? " " : "") + (part ? part->getName().str() : std::string("none"));
            }
            report("IDS", ids);
        }
        if (line == "calls")
            report("CALLS", std::to_string(handler.calls));
    });
    endpoint.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "vc") == 0)
        return runEndpoint(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "soap") == 0)
        return runSoapEndpoint(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "tcpecho") == 0)
        return rpcPeerTcpEcho();
    std::fprintf(stderr, "usage: rpcpeer vc <name> | soap <name> | tcpecho\n");
    return 2;
}
