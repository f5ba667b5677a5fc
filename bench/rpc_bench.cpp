// The RPC channel beside its comparators, in one run: round trips between two
// processes over loopback (the endpoint's request/response; SOAP calls
// through a proxy: a 64-byte string and an echo of 1,000 structs) beside a
// gSOAP RPC/encoded echo of the same values and a bare TCP ping-pong of the
// same bytes; and the SOAP writer and reader beside pugixml's bare parse of
// the same text. Each iteration is timed on its own, so every measure has
// its p50 and p99; a table of them and of the goals ends the run.
//
// The client (this process, with its queue and dispatcher threads) and the
// servers (the endpoint tests' peer program and the gSOAP server) are each
// pinned to one core: MHVX_BENCH_CPUS="<client>,<server>" (default "0,1").

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "peer/rpcpeer_tcp.h"
#include "peer_process.h"
#include "rpc_test_streams.h"
#include "support/rpcsoaptypes.h"
#include "timed_runs.h"

#ifdef GSOAP_SERVER_PATH
#include "gsoap_echo_client.h"
#endif

#include <benchmark/benchmark.h>
#include <sched.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Cores
// ---------------------------------------------------------------------------

std::pair<int, int> benchCpus() {
    int client = 0, server = 1;
    if (const char* e = std::getenv("MHVX_BENCH_CPUS"))
        std::sscanf(e, "%d,%d", &client, &server);
    return {client, server};
}

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // best effort: fewer cores, no pinning
}

// ---------------------------------------------------------------------------
// Peers, started on first use and kept for the run
// ---------------------------------------------------------------------------

struct Peers {
    std::unique_ptr<PeerProcess> vcPeer, soapPeer, tcpPeer, gsoapPeer;
    cipRpcVC host{"benchhost"};
    cipRpcVCSoap soapHost{"benchsoaphost"};
    int tcp = -1;
    xrcunihandle<xobject> echo;
#ifdef GSOAP_SERVER_PATH
    std::unique_ptr<GsoapEchoClient> gsoap;
#endif

    Peers() {
        // The servers inherit the server core; then this process moves to its own.
        const auto [clientCpu, serverCpu] = benchCpus();
        pinTo(serverCpu);
        vcPeer = std::make_unique<PeerProcess>(RPCPEER_PATH,
                                               std::vector<std::string>{"vc", "benchpeer"});
        soapPeer = std::make_unique<PeerProcess>(RPCPEER_PATH,
                                                 std::vector<std::string>{"soap", "benchsoappeer"});
        tcpPeer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"tcpecho"});
#ifdef GSOAP_SERVER_PATH
        gsoapPeer = std::make_unique<PeerProcess>(GSOAP_SERVER_PATH, std::vector<std::string>{});
#endif
        pinTo(clientCpu);

        EnableThreading();
        registerRpcTestTypes();
        host.initComm(-1);
        host.connectToPort(std::stoi(vcPeer->expect("PORT")), "benchpeer");
        host.waitForConnection();
        soapHost.initComm(-1);
        soapHost.connectToPort(std::stoi(soapPeer->expect("PORT")), "benchsoappeer");
        soapHost.waitForConnection();
        echo = soapHost.getRemoteObject("rpctest::Echo", "Echo#1");
        tcp = rpcTcpConnect(std::stoi(tcpPeer->expect("PORT")));
#ifdef GSOAP_SERVER_PATH
        gsoap = std::make_unique<GsoapEchoClient>(std::stoi(gsoapPeer->expect("PORT")));
#endif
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

// ---------------------------------------------------------------------------
// The bare TCP yardstick
// ---------------------------------------------------------------------------

void tcpPingPong(benchmark::State& state, const std::string& bytes) {
    Peers& p = peers();
    std::string back;
    timed(state, [&] { return rpcTcpSendFrame(p.tcp, bytes) && rpcTcpRecvFrame(p.tcp, back); });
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

constexpr int kItems = 1000;
const std::string kSmallText(64, 's');

// ---------------------------------------------------------------------------
// Endpoint request/response
// ---------------------------------------------------------------------------

std::string echoRequest(int64_t payload) {
    return "echo:" + std::string(static_cast<size_t>(payload), 'x');
}

void BM_RpcRoundTrip(benchmark::State& state) {
    Peers& p = peers();
    const std::string request = echoRequest(state.range(0));
    timed(state, [&] { return rpcTestTryRequest(p.host, request).has_value(); });
}
BENCHMARK(BM_RpcRoundTrip)->Arg(64)->Arg(4096)->UseManualTime();

void BM_TcpPingPong(benchmark::State& state) { tcpPingPong(state, echoRequest(state.range(0))); }
BENCHMARK(BM_TcpPingPong)->Arg(64)->Arg(4096)->UseManualTime();

// ---------------------------------------------------------------------------
// SOAP calls
// ---------------------------------------------------------------------------

void BM_SoapStringCall(benchmark::State& state) {
    RpcEcho* echo = RpcEcho::softcast(peers().echo.get());
    const xstring text(kSmallText);
    timed(state, [&] { return echo->echo(text) == text; });
}
BENCHMARK(BM_SoapStringCall)->UseManualTime();

void BM_SoapStringCallTcp(benchmark::State& state) {
    tcpPingPong(state, soapCallText("echo", {{"text", xany(kSmallText)}}));
}
BENCHMARK(BM_SoapStringCallTcp)->UseManualTime();

void BM_SoapEcho1000Structs(benchmark::State& state) {
    RpcEcho* echo = RpcEcho::softcast(peers().echo.get());
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    timed(state, [&] {
        xrchandle<xanysequence> back = echo->echoItems(items.get());
        return !back.isNull() && back->length() == kItems;
    });
}
BENCHMARK(BM_SoapEcho1000Structs)->UseManualTime();

void BM_SoapEcho1000StructsTcp(benchmark::State& state) {
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    tcpPingPong(state,
                soapCallText("echoItems", {{"items", xany(static_cast<xobject*>(items.get()))}}));
}
BENCHMARK(BM_SoapEcho1000StructsTcp)->UseManualTime();

#ifdef GSOAP_SERVER_PATH
void BM_GsoapStringCall(benchmark::State& state) {
    GsoapEchoClient& g = *peers().gsoap;
    timed(state, [&] { return g.echoString(kSmallText); });
}
BENCHMARK(BM_GsoapStringCall)->UseManualTime();

void BM_GsoapEcho1000Structs(benchmark::State& state) {
    GsoapEchoClient& g = *peers().gsoap;
    g.prepareItems(kItems);
    timed(state, [&] { return g.echoItems(); });
}
BENCHMARK(BM_GsoapEcho1000Structs)->UseManualTime();
#endif

// ---------------------------------------------------------------------------
// SOAP text in one process
// ---------------------------------------------------------------------------

void itemsCall(cipXMLSoapCall& call, xanysequence* items) {
    fillRpcTestCall(call, "echoItems", xany::null(),
                    {{"items", xany(static_cast<xobject*>(items))}}, xanysequence::getClassRtti());
}

void BM_SoapWriteRead1000Structs(benchmark::State& state) {
    registerRpcTestTypes();
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    cipXMLSoapCall call;
    itemsCall(call, items.get());
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    timed(state, [&] {
        const std::string text = ser->writeSoapCall(call);
        cipXMLSoapCall back;
        ser->readSoapCall(text, back);
        return back.getParamCount() == call.getParamCount();
    });
    ser->free();
}
BENCHMARK(BM_SoapWriteRead1000Structs)->UseManualTime();

void BM_PugixmlParse1000Structs(benchmark::State& state) {
    registerRpcTestTypes();
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    cipXMLSoapCall call;
    itemsCall(call, items.get());
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const std::string text = ser->writeSoapCall(call);
    ser->free();
    timed(state, [&] {
        pugi::xml_document doc;
        return static_cast<bool>(doc.load_buffer(text.data(), text.size(),
                                                 pugi::parse_default | pugi::parse_ws_pcdata,
                                                 pugi::encoding_utf8));
    });
}
BENCHMARK(BM_PugixmlParse1000Structs)->UseManualTime();

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

struct Figures {
    double p50 = 0, p99 = 0;
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            auto p50 = r.counters.find("p50_us");
            auto p99 = r.counters.find("p99_us");
            if (p50 != r.counters.end() && p99 != r.counters.end())
                figures[r.benchmark_name()] = {p50->second.value, p99->second.value};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figures> figures;
};

struct Row {
    const char* measure;
    const char* ours;
    const char* comparator;
    const char* comparatorName;
    double goal;  // the p50 ratio to stay at or under (0: none)
};

void printTable(const TableReporter& r) {
    const Row rows[] = {
        {"small call (64 B string)", "BM_SoapStringCall/manual_time",
         "BM_GsoapStringCall/manual_time", "gSOAP echo", 1.0},
        {"small call (64 B string)", "BM_SoapStringCall/manual_time",
         "BM_SoapStringCallTcp/manual_time", "bare TCP, same bytes", 2.0},
        {"echo of 1,000 structs", "BM_SoapEcho1000Structs/manual_time",
         "BM_GsoapEcho1000Structs/manual_time", "gSOAP echo", 1.0},
        {"echo of 1,000 structs", "BM_SoapEcho1000Structs/manual_time",
         "BM_SoapEcho1000StructsTcp/manual_time", "bare TCP, request bytes", 0},
        {"SOAP write + read, 1,000 structs", "BM_SoapWriteRead1000Structs/manual_time",
         "BM_PugixmlParse1000Structs/manual_time", "pugixml parse", 4.0},
        {"endpoint request 64 B", "BM_RpcRoundTrip/64/manual_time", "BM_TcpPingPong/64/manual_time",
         "bare TCP, same bytes", 0},
        {"endpoint request 4 KiB", "BM_RpcRoundTrip/4096/manual_time",
         "BM_TcpPingPong/4096/manual_time", "bare TCP, same bytes", 0},
    };
    std::printf("\n%-34s %10s %10s  %-24s %10s %10s %7s  %s\n", "measure", "ours p50", "ours p99",
                "comparator", "p50", "p99", "ratio", "goal");
    for (const Row& row : rows) {
        auto o = r.figures.find(row.ours);
        auto c = r.figures.find(row.comparator);
        if (o == r.figures.end() || c == r.figures.end() || c->second.p50 <= 0)
            continue;
        const double ratio = o->second.p50 / c->second.p50;
        std::string goal = "-";
        if (row.goal > 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "<= %.1fx %s", row.goal,
                          ratio <= row.goal ? "met" : "NOT met");
            goal = buf;
        }
        std::printf("%-34s %8.1fus %8.1fus  %-24s %8.1fus %8.1fus %6.2fx  %s\n", row.measure,
                    o->second.p50, o->second.p99, row.comparatorName, c->second.p50, c->second.p99,
                    ratio, goal.c_str());
    }
    auto e = r.figures.find("BM_SoapEcho1000Structs/manual_time");
    if (e != r.figures.end() && e->second.p50 > 0) {
        const double spread = e->second.p99 / e->second.p50;
        std::printf("%-34s p99/p50 %.2fx  goal <= 3.0x %s\n", "echo of 1,000 structs", spread,
                    spread <= 3.0 ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
