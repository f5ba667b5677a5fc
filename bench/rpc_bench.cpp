// Round trips between two processes over loopback: RPC request/response on
// the endpoint, SOAP calls through a proxy (one string; 1,000 structs), each
// beside a bare TCP ping-pong of the same request bytes in the same run. The
// ratios (endpoint time / bare TCP time) are printed at the end.
//
// The peers are the endpoint tests' peer program: "vc", "soap" and
// "tcpecho" modes, one process each, started once.

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "peer/rpcpeer_tcp.h"
#include "peer_process.h"
#include "rpc_test_streams.h"
#include "support/rpcsoaptypes.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Peers, started on first use and kept for the run
// ---------------------------------------------------------------------------

struct Peers {
    PeerProcess vcPeer{RPCPEER_PATH, {"vc", "benchpeer"}};
    PeerProcess soapPeer{RPCPEER_PATH, {"soap", "benchsoappeer"}};
    PeerProcess tcpPeer{RPCPEER_PATH, {"tcpecho"}};
    cipRpcVC host{"benchhost"};
    cipRpcVCSoap soapHost{"benchsoaphost"};
    int tcp = -1;
    xrcunihandle<xobject> echo;

    Peers() {
        EnableThreading();
        registerRpcTestTypes();
        host.initComm(-1);
        host.connectToPort(std::stoi(vcPeer.expect("PORT")), "benchpeer");
        host.waitForConnection();
        soapHost.initComm(-1);
        soapHost.connectToPort(std::stoi(soapPeer.expect("PORT")), "benchsoappeer");
        soapHost.waitForConnection();
        echo = soapHost.getRemoteObject("rpctest::Echo", "Echo#1");
        tcp = rpcTcpConnect(std::stoi(tcpPeer.expect("PORT")));
    }
    ~Peers() {
        echo.reset();
        if (tcp >= 0)
            close(tcp);
        host.shutdown();
        soapHost.stop();
    }
};

Peers& peers() {
    static Peers* p = new Peers();
    return *p;
}

void tcpPingPong(benchmark::State& state, const std::string& bytes) {
    Peers& p = peers();
    std::string back;
    for (auto _ : state) {
        if (!rpcTcpSendFrame(p.tcp, bytes) || !rpcTcpRecvFrame(p.tcp, back)) {
            state.SkipWithError("tcp echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()) * 2);
}

// The text of a SOAP call as the proxy sends it.
std::string soapCallText(const char* op, const std::vector<std::pair<std::string, xany>>& params) {
    cipXMLSoapCall call;
    fillRpcTestCall(call, op, xany(peers().echo.get()), params, cipGetRtti_any());
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    s->setProxyMap(peers().soapHost.getProxyMap());
    std::string text = s->writeSoapCall(call);
    s->free();
    return text;
}

// ---------------------------------------------------------------------------
// Endpoint request/response
// ---------------------------------------------------------------------------

std::string echoRequest(int64_t payload) {
    return "echo:" + std::string(static_cast<size_t>(payload), 'x');
}

void BM_RpcRoundTrip(benchmark::State& state) {
    Peers& p = peers();
    const std::string request = echoRequest(state.range(0));
    for (auto _ : state) {
        auto answer = rpcTestTryRequest(p.host, request);
        if (!answer) {
            state.SkipWithError("no response");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(request.size()) * 2);
}
BENCHMARK(BM_RpcRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

void BM_TcpPingPong(benchmark::State& state) { tcpPingPong(state, echoRequest(state.range(0))); }
BENCHMARK(BM_TcpPingPong)->Arg(64)->Arg(4096)->UseRealTime();

// ---------------------------------------------------------------------------
// SOAP calls
// ---------------------------------------------------------------------------

void BM_SoapStringCall(benchmark::State& state) {
    RpcEcho* echo = RpcEcho::softcast(peers().echo.get());
    const xstring text(std::string(64, 's'));
    for (auto _ : state)
        benchmark::DoNotOptimize(echo->echo(text));
}
BENCHMARK(BM_SoapStringCall)->UseRealTime();

void BM_SoapStringCallTcp(benchmark::State& state) {
    tcpPingPong(state, soapCallText("echo", {{"text", xany(std::string(64, 's'))}}));
}
BENCHMARK(BM_SoapStringCallTcp)->UseRealTime();

void BM_Soap1000StructsCall(benchmark::State& state) {
    RpcEcho* echo = RpcEcho::softcast(peers().echo.get());
    xrchandle<xanysequence> items = makeRpcItems(1000);
    for (auto _ : state) {
        if (echo->count(items.get()) != 1000) {
            state.SkipWithError("wrong count");
            break;
        }
    }
}
BENCHMARK(BM_Soap1000StructsCall)->UseRealTime();

void BM_Soap1000StructsCallTcp(benchmark::State& state) {
    xrchandle<xanysequence> items = makeRpcItems(1000);
    tcpPingPong(state,
                soapCallText("count", {{"items", xany(static_cast<xobject*>(items.get()))}}));
}
BENCHMARK(BM_Soap1000StructsCallTcp)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "RPC round trip 64 B / TCP", "BM_RpcRoundTrip/64/real_time",
               "BM_TcpPingPong/64/real_time");
    printRatio(reporter, "RPC round trip 4 KiB / TCP", "BM_RpcRoundTrip/4096/real_time",
               "BM_TcpPingPong/4096/real_time");
    printRatio(reporter, "SOAP string call / TCP", "BM_SoapStringCall/real_time",
               "BM_SoapStringCallTcp/real_time");
    printRatio(reporter, "SOAP 1,000 structs call / TCP", "BM_Soap1000StructsCall/real_time",
               "BM_Soap1000StructsCallTcp/real_time");
    benchmark::Shutdown();
    return 0;
}
