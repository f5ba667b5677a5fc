// The RPC channel beside its comparators, in one run: round trips between two
// processes over loopback (the endpoint's request/response; SOAP calls
// through a proxy: a 64-byte string and an echo of 1,000 structs, fresh and
// after 100 small calls) beside a gSOAP RPC/encoded echo of the same values
// on a kept-alive connection, with its default Content-Length transport (two
// serialising passes a message) and with HTTP chunking (one), and a bare TCP
// ping-pong of the same bytes. The first echo in new processes takes 15
// samples a round, beside gSOAP's and beside gSOAP writing xsi:type on every
// value with its names padded to our request's size (like for like). The
// SOAP writer and reader, write and read timed apart, stand beside gSOAP's
// C++ serializer and its C serializer (a program of its own) writing the
// same request into a string and reading it back, and beside pugixml parsing
// the same text in warm memory. Each row is judged against the fastest of its
// comparators. Each iteration is timed on its own, so every measure has its
// p50 and p99; the whole list runs in interleaved rounds (MHVX_BENCH_ROUNDS,
// default 5), the table takes each measure's median over the rounds and
// shows the range of the single rounds' ratios.
// After the rounds come the context switches, system calls (among them futex
// and membarrier, the memory manager's process-wide fence; counted by strace
// when it is installed) and CPU time per small round trip, ours beside
// gSOAP's, and the cost of the hand-offs' spin.
//
// Each round ends with the string echo: one string argument from 1 KiB to
// 48 MiB through a proxy to the test peer's Echo#1, beside gSOAP's
// echoString plain and typed (xsi:type on every value), each side a client
// program of its own with its own server on one kept-alive connection (both
// new each round), the three sides in turn at each size, the sizes in
// ascending order; then a call past the frame limit (a 70,778,880-byte
// string), refused, in a new client. Its own table follows the others:
// per-call p50 with ratios and verdicts against gSOAP typed, CPU time per
// call (user and system, client and server), fresh pages, the peaks
// (VmHWM) of both sides, the slow band around 64 KiB, the growth from 1 to
// 32 MiB and the refusal's time and peak. MHVX_BENCH_ONLY=string runs
// these rows alone (about a minute a round); with it a filter naming them,
// e.g. --benchmark_filter='StringEcho/(60000|65536|70000)/', runs those.
// `rpc_bench --string-echo` alone serves string_echo.h's commands on its
// standard input; with MHVX_PROBE_COUNT set its call is the peer's count of
// a one-text sequence (a large request, a small response) instead.
//
// Cores: the client (this process, with its queue and dispatcher threads)
// and the servers are each pinned to one core, taken from the cores the
// caller allows (taskset): the first for the client, the second for the
// servers; MHVX_BENCH_CPUS="<client>,<server>" names them instead, and one
// core named twice ("3,3") runs both on it.
//
// Divisions, in order: cores and process figures; peers; the bare TCP
// yardstick; endpoint requests; SOAP calls; echoes in new processes; SOAP
// text in one process; the rounds and the table; the string echo at sizes;
// per-round-trip figures; main.

#include "ciprpctypes/ciprpctypes_i.h"
#include "ciprpcvcsoap/ciprpcvc.h"
#include "ciprpcvcsoap/ciprpcvcsoap.h"
#include "page_faults.h"
#include "pugixml_floor.h"
#include "rpctest/peer_process.h"
#include "rpctest/rpc_test_streams.h"
#include "rpctest/rpcpeer_tcp.h"
#include "string_echo.h"
#include "support/rpcsoaptypes.h"
#include "timed_runs.h"
#include "vccomm/vconfcommqueue.h"

#ifdef GSOAP_SERVER_PATH
#include "gsoap_echo_client.h"
#endif

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Cores and process figures
// ---------------------------------------------------------------------------

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

struct Cores {
    int client = 0, server = 0, spare = -1;  // spare: a third allowed core, or -1
    std::string source;
};

const Cores& cores() {
    static const Cores c = [] {
        Cores r;
        const std::vector<int> cpus = allowedCpus();
        if (const char* e = std::getenv("MHVX_BENCH_CPUS");
            e != nullptr && std::sscanf(e, "%d,%d", &r.client, &r.server) == 2) {
            r.source = "MHVX_BENCH_CPUS";
        } else {
            r.client = cpus.empty() ? 0 : cpus[0];
            r.server = cpus.size() > 1 ? cpus[1] : r.client;
            r.source = "the caller's cores";
        }
        for (int cpu : cpus)
            if (cpu != r.client && cpu != r.server) {
                r.spare = cpu;
                break;
            }
        return r;
    }();
    return c;
}

void pinThread(pid_t tid, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    sched_setaffinity(tid, sizeof set, &set);  // best effort
}

std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> tids;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        closedir(d);
    }
    return tids;
}

// Every thread of this process onto `cpus`.
void pinProcess(const std::vector<int>& cpus) {
    for (pid_t tid : threadsOf(getpid()))
        pinThread(tid, cpus);
}

// Context switches (voluntary and not) and CPU time of every thread of a process.
struct ProcessFigures {
    long long switches = 0;
    long long cpuNs = 0;
};

ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures f;
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    for (pid_t tid : threadsOf(pid)) {
        std::ifstream status(base + std::to_string(tid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                f.switches += std::atoll(line.c_str() + line.find(':') + 1);
        std::ifstream sched(base + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (sched >> ns)
            f.cpuNs += ns;
    }
    return f;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---------------------------------------------------------------------------
// Peers, started on first use and kept for the run
// ---------------------------------------------------------------------------

struct Peers {
    // gsoapChunkPeer: the gSOAP server answering with HTTP chunking.
    std::unique_ptr<PeerProcess> vcPeer, soapPeer, tcpPeer, gsoapPeer, gsoapChunkPeer;
    cipRpcVC host{"benchhost"};
    cipRpcVCSoap soapHost{"benchsoaphost"};
    int tcp = -1;
    xrcunihandle<xobject> echo;
#ifdef GSOAP_SERVER_PATH
    std::unique_ptr<GsoapEchoClient> gsoap, gsoapChunked;
#endif

    Peers() {
        // The servers inherit the server core; then this process moves to its
        // own, before the channel starts its threads.
        pinThread(0, {cores().server});
        vcPeer = std::make_unique<PeerProcess>(RPCPEER_PATH,
                                               std::vector<std::string>{"vc", "benchpeer"});
        soapPeer = std::make_unique<PeerProcess>(RPCPEER_PATH,
                                                 std::vector<std::string>{"soap", "benchsoappeer"});
        tcpPeer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"tcpecho"});
#ifdef GSOAP_SERVER_PATH
        gsoapPeer = std::make_unique<PeerProcess>(GSOAP_SERVER_PATH, std::vector<std::string>{});
        gsoapChunkPeer =
            std::make_unique<PeerProcess>(GSOAP_SERVER_PATH, std::vector<std::string>{"chunk"});
#endif
        pinThread(0, {cores().client});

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
        gsoapChunked =
            std::make_unique<GsoapEchoClient>(std::stoi(gsoapChunkPeer->expect("PORT")), true);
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

RpcEcho* echoProxy() { return RpcEcho::softcast(peers().echo.get()); }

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
constexpr int kSmallCallsBetween = 100;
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

bool smallCall() {
    static const xstring text(kSmallText);
    return echoProxy()->echo(text) == text;
}

void BM_SoapStringCall(benchmark::State& state) {
    peers();
    timed(state, smallCall);
}
BENCHMARK(BM_SoapStringCall)->UseManualTime();

void BM_SoapStringCallTcp(benchmark::State& state) {
    tcpPingPong(state, soapCallText("echo", {{"text", xany(kSmallText)}}));
}
BENCHMARK(BM_SoapStringCallTcp)->UseManualTime();

// The 1,000-struct echo; with `between` small calls (not timed) before each
// timed echo, as in a long-running host that mixes its calls. Counts the
// page faults of the timed calls.
void echoStructs(benchmark::State& state, int between) {
    RpcEcho* echo = echoProxy();
    const pid_t server = peers().soapPeer->pid();
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    long faults = 0, serverFaults = 0;
    bool failed = false;
    timed(
        state,
        [&] {
            const long before = minorFaults(), serverBefore = minorFaultsOf(server);
            xrchandle<xanysequence> back = echo->echoItems(items.get());
            faults += minorFaults() - before;
            serverFaults += minorFaultsOf(server) - serverBefore;
            return !back.isNull() && back->length() == kItems;
        },
        [&] {
            for (int i = 0; i < between && !failed; ++i)
                failed = !smallCall();
            return !failed;
        });
    if (state.iterations() > 0) {
        state.counters["faults_per_call"] = static_cast<double>(faults) / state.iterations();
        state.counters["server_faults_per_call"] =
            static_cast<double>(serverFaults) / state.iterations();
    }
}

void BM_SoapEcho1000Structs(benchmark::State& state) { echoStructs(state, 0); }
BENCHMARK(BM_SoapEcho1000Structs)->UseManualTime();

void BM_SoapEcho1000StructsAfterSmallCalls(benchmark::State& state) {
    echoStructs(state, kSmallCallsBetween);
}
BENCHMARK(BM_SoapEcho1000StructsAfterSmallCalls)->UseManualTime();

void BM_SoapEcho1000StructsTcp(benchmark::State& state) {
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    tcpPingPong(state,
                soapCallText("echoItems", {{"items", xany(static_cast<xobject*>(items.get()))}}));
}
BENCHMARK(BM_SoapEcho1000StructsTcp)->UseManualTime();

#ifdef GSOAP_SERVER_PATH
// gSOAP's default transport writes each message twice (a counting pass for
// Content-Length); with HTTP chunking once. Both are measured, and the
// table judges against the faster.
void gsoapStringCall(benchmark::State& state, GsoapEchoClient& g) {
    timed(state, [&] { return g.echoString(kSmallText); });
}

void BM_GsoapStringCall(benchmark::State& state) { gsoapStringCall(state, *peers().gsoap); }
BENCHMARK(BM_GsoapStringCall)->UseManualTime();

void BM_GsoapStringCallChunked(benchmark::State& state) {
    gsoapStringCall(state, *peers().gsoapChunked);
}
BENCHMARK(BM_GsoapStringCallChunked)->UseManualTime();

void gsoapEcho(benchmark::State& state, GsoapEchoClient& g, pid_t server) {
    g.prepareItems(kItems);
    long faults = 0, serverFaults = 0;
    timed(state, [&] {
        const long before = minorFaults(), serverBefore = minorFaultsOf(server);
        const bool ok = g.echoItems();
        faults += minorFaults() - before;
        serverFaults += minorFaultsOf(server) - serverBefore;
        return ok;
    });
    if (state.iterations() > 0) {
        state.counters["faults_per_call"] = static_cast<double>(faults) / state.iterations();
        state.counters["server_faults_per_call"] =
            static_cast<double>(serverFaults) / state.iterations();
    }
}

void BM_GsoapEcho1000Structs(benchmark::State& state) {
    gsoapEcho(state, *peers().gsoap, peers().gsoapPeer->pid());
}
BENCHMARK(BM_GsoapEcho1000Structs)->UseManualTime();

void BM_GsoapEcho1000StructsChunked(benchmark::State& state) {
    gsoapEcho(state, *peers().gsoapChunked, peers().gsoapChunkPeer->pid());
}
BENCHMARK(BM_GsoapEcho1000StructsChunked)->UseManualTime();
#endif

// ---------------------------------------------------------------------------
// Echoes in new processes
// ---------------------------------------------------------------------------

// This program's own path, for its child runs.
std::string selfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One fresh run: a new client process (this program with "--fresh-echo")
// starts its own server, makes one small call (connection up, code loaded)
// and then the 1,000-struct echo, the first big call of both processes; it
// prints "FRESH <us> <client faults> <server faults>". gSOAP's fresh runs are
// the same steps in its own client program (gsoap/gsoap_fresh_client.cpp).
int freshEchoChild() {
    pinThread(0, {cores().server});
    auto server =
        std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"soap", "freshpeer"});
    pinThread(0, {cores().client});
    const int port = std::stoi(server->expect("PORT"));
    using Clock = std::chrono::steady_clock;
    double us = 0;
    long faults = 0, serverFaults = 0;
    bool ok = false;
    EnableThreading();
    registerRpcTestTypes();
    cipRpcVCSoap host("freshhost");
    host.initComm(-1);
    host.connectToPort(port, "freshpeer");
    host.waitForConnection();
    xrcunihandle<xobject> echo = host.getRemoteObject("rpctest::Echo", "Echo#1");
    RpcEcho* proxy = RpcEcho::softcast(echo.get());
    const xstring small(kSmallText);
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    if (proxy != nullptr && proxy->echo(small) == small) {
        const long before = minorFaults(), serverBefore = minorFaultsOf(server->pid());
        const auto start = Clock::now();
        xrchandle<xanysequence> back = proxy->echoItems(items.get());
        ok = !back.isNull() && back->length() == kItems;
        us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        faults = minorFaults() - before;
        serverFaults = minorFaultsOf(server->pid()) - serverBefore;
    }
    echo.reset();
    host.stop();
    if (!ok)
        return 1;
    std::printf("FRESH %.1f %ld %ld\n", us, faults, serverFaults);
    std::fflush(stdout);
    return 0;
}

// Samples per round of the fresh echoes (each starts two processes): a
// fresh process's time varies by tens of percent from start to start.
constexpr int kFreshSamples = 15;

// Runs `argv` (a fresh client) once per iteration and times what it prints.
void freshEcho(benchmark::State& state, const std::string& program,
               const std::vector<std::string>& args) {
    // The child takes the same two cores, though it starts on the client's.
    const std::string cpus = std::to_string(cores().client) + "," + std::to_string(cores().server);
    setenv("MHVX_BENCH_CPUS", cpus.c_str(), 1);
    std::vector<double> us;
    double faults = 0, serverFaults = 0;
    for (auto _ : state) {
        double t = 0, f = 0, sf = 0;
        try {
            PeerProcess child(program, args);
            if (std::sscanf(child.expect("FRESH").c_str(), "%lf %lf %lf", &t, &f, &sf) != 3)
                t = 0;
        } catch (const std::exception&) {
            t = 0;
        }
        if (t <= 0) {
            state.SkipWithError("fresh echo failed");
            return;
        }
        state.SetIterationTime(t / 1e6);
        us.push_back(t);
        faults += f;
        serverFaults += sf;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us.back();
    state.counters["faults_per_call"] = faults / static_cast<double>(us.size());
    state.counters["server_faults_per_call"] = serverFaults / static_cast<double>(us.size());
}

void BM_SoapEcho1000StructsFresh(benchmark::State& state) {
    freshEcho(state, selfPath(), {"--fresh-echo"});
}
BENCHMARK(BM_SoapEcho1000StructsFresh)->Iterations(kFreshSamples)->UseManualTime();

#ifdef GSOAP_FRESH_PATH
void BM_GsoapEcho1000StructsFresh(benchmark::State& state) {
    freshEcho(state, GSOAP_FRESH_PATH, {});
}
BENCHMARK(BM_GsoapEcho1000StructsFresh)->Iterations(kFreshSamples)->UseManualTime();

void BM_GsoapEcho1000StructsFreshChunked(benchmark::State& state) {
    freshEcho(state, GSOAP_FRESH_PATH, {"--chunk"});
}
BENCHMARK(BM_GsoapEcho1000StructsFreshChunked)->Iterations(kFreshSamples)->UseManualTime();
#endif

#ifdef GSOAP_TYPED_FRESH_PATH
// Bytes of item names added to gSOAP's typed request so that its text is as
// long as ours; settled once, from both texts' sizes.
std::size_t gTypedPadding = 0, gTypedTextBytes = 0, gOurRequestBytes = 0;

std::size_t typedPadding() {
    static const bool settled = [] {
        xrchandle<xanysequence> items = makeRpcItems(kItems);
        gOurRequestBytes =
            soapCallText("echoItems", {{"items", xany(static_cast<xobject*>(items.get()))}}).size();
        PeerProcess sizer(GSOAP_TYPED_FRESH_PATH, {"--size"});
        gTypedTextBytes = std::strtoull(sizer.expect("SIZE").c_str(), nullptr, 10);
        if (gOurRequestBytes > gTypedTextBytes)
            gTypedPadding = gOurRequestBytes - gTypedTextBytes;
        return true;
    }();
    (void)settled;
    return gTypedPadding;
}

// gSOAP writing xsi:type on every value, its item names padded so that its
// request is as long as ours: the fresh echo like for like.
void BM_GsoapTypedEcho1000StructsFresh(benchmark::State& state) {
    freshEcho(state, GSOAP_TYPED_FRESH_PATH, {"--pad", std::to_string(typedPadding())});
}
BENCHMARK(BM_GsoapTypedEcho1000StructsFresh)->Iterations(kFreshSamples)->UseManualTime();

void BM_GsoapTypedEcho1000StructsFreshChunked(benchmark::State& state) {
    freshEcho(state, GSOAP_TYPED_FRESH_PATH, {"--pad", std::to_string(typedPadding()), "--chunk"});
}
BENCHMARK(BM_GsoapTypedEcho1000StructsFreshChunked)->Iterations(kFreshSamples)->UseManualTime();
#endif

// ---------------------------------------------------------------------------
// SOAP text in one process
// ---------------------------------------------------------------------------

void itemsCall(cipXMLSoapCall& call, xanysequence* items) {
    fillRpcTestCall(call, "echoItems", xany::null(),
                    {{"items", xany(static_cast<xobject*>(items))}}, xanysequence::getClassRtti());
}

// Text sizes of the write + read rows, printed under the table.
std::size_t gOurTextBytes = 0, gGsoapTextBytes = 0, gGsoapCTextBytes = 0;

// Times `body` per iteration as timed() does, counting this process's page
// faults per iteration.
template <class Body>
void timedWithFaults(benchmark::State& state, Body&& body) {
    long faults = 0;
    timed(state, [&] {
        const long before = minorFaults();
        const bool ok = body();
        faults += minorFaults() - before;
        return ok;
    });
    if (state.iterations() > 0)
        state.counters["faults_per_call"] = static_cast<double>(faults) / state.iterations();
}

// p50 and p99 of `us` as the counters "<prefix>p50_us" and "<prefix>p99_us".
void percentiles(benchmark::State& state, const std::string& prefix, std::vector<double> us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
    };
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
}

// Times write() and read() of each iteration apart (the iteration's time is
// their sum), with this process's page faults of each: counters "p50_us"
// (write + read), "write_p50_us", "read_p50_us" and their p99s and faults.
// read() also frees what the iteration made.
template <class Write, class Read>
void timedWriteRead(benchmark::State& state, Write&& write, Read&& read) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> both, written, readBack;
    long writeFaults = 0, readFaults = 0;
    for (auto _ : state) {
        const long f0 = minorFaults();
        const auto t0 = Clock::now();
        const bool wrote = write();
        const auto t1 = Clock::now();
        const long f1 = minorFaults();
        const auto t2 = Clock::now();
        const bool ok = wrote && read();
        const auto t3 = Clock::now();
        const long f2 = minorFaults();
        if (!ok) {
            state.SkipWithError("write or read failed");
            return;
        }
        const double w = std::chrono::duration<double>(t1 - t0).count();
        const double r = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(w + r);
        both.push_back((w + r) * 1e6);
        written.push_back(w * 1e6);
        readBack.push_back(r * 1e6);
        writeFaults += f1 - f0;
        readFaults += f2 - f1;
    }
    percentiles(state, "", both);
    percentiles(state, "write_", written);
    percentiles(state, "read_", readBack);
    const double n = static_cast<double>(both.size());
    state.counters["faults_per_call"] = static_cast<double>(writeFaults + readFaults) / n;
    state.counters["write_faults_per_call"] = static_cast<double>(writeFaults) / n;
    state.counters["read_faults_per_call"] = static_cast<double>(readFaults) / n;
}

void soapWriteRead(benchmark::State& state, bool direct) {
    registerRpcTestTypes();
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    cipXMLSoapCall call;
    itemsCall(call, items.get());
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    cipXMLSoapConfig config = ser->getConfig();
    config.setDirectRead(direct);
    ser->setConfig(config);
    std::string text;
    timedWriteRead(
        state,
        [&] {
            text = ser->writeSoapCall(call);
            gOurTextBytes = text.size();
            return true;
        },
        [&] {
            bool ok;
            {
                cipXMLSoapCall back;
                ser->readSoapCall(text, back);
                ok = back.getParamCount() == call.getParamCount();
            }
            std::string().swap(text);
            return ok;
        });
    ser->free();
}

void BM_SoapWriteRead1000Structs(benchmark::State& state) { soapWriteRead(state, true); }
BENCHMARK(BM_SoapWriteRead1000Structs)->UseManualTime();

// The same with the direct read off: every text read through the parsed
// document, as before the direct read.
void BM_SoapWriteRead1000StructsDocument(benchmark::State& state) { soapWriteRead(state, false); }
BENCHMARK(BM_SoapWriteRead1000StructsDocument)->UseManualTime();

#ifdef GSOAP_SERVER_PATH
// gSOAP's generated C++ serializer writing its echo's request (envelope and
// 1,000 structs, RPC/encoded) through a string stream and reading it back,
// in this process.
void BM_GsoapWriteRead1000Structs(benchmark::State& state) {
    GsoapEchoClient g(0);  // no call goes out
    g.prepareItems(kItems);
    std::string text;
    timedWriteRead(
        state,
        [&] {
            const bool ok = g.writeRequest(text);
            gGsoapTextBytes = text.size();
            return ok;
        },
        [&] {
            const bool ok = g.readRequest(text);
            std::string().swap(text);
            return ok;
        });
}
BENCHMARK(BM_GsoapWriteRead1000Structs)->UseManualTime();
#endif

#ifdef GSOAP_C_SERIAL_PATH
// gSOAP's C serializer (soapcpp2 -c, libgsoap) doing the same into a string,
// in a program of its own (gSOAP's C and C++ runtimes cannot share one): its
// figures are taken over as this benchmark's.
void BM_GsoapCWriteRead1000Structs(benchmark::State& state) {
    std::map<std::string, std::vector<double>> lines;
    try {
        PeerProcess child(GSOAP_C_SERIAL_PATH, {std::to_string(kItems)});
        while (auto line = child.readLine()) {
            std::istringstream words(*line);
            std::string key;
            words >> key;
            for (double v; words >> v;)
                lines[key].push_back(v);
        }
        if (child.finish() != 0)
            lines.clear();
    } catch (const std::exception&) {
        lines.clear();
    }
    auto has = [&](const char* key, std::size_t n) { return lines[key].size() >= n; };
    if (!has("WRITE", 2) || !has("READ", 2) || !has("BOTH", 2) || !has("FAULTS", 2) ||
        !has("BYTES", 1)) {
        for (auto _ : state)
            state.SkipWithError("the C serializer's program failed");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(lines["BOTH"][0] / 1e6);
    state.counters["p50_us"] = lines["BOTH"][0];
    state.counters["p99_us"] = lines["BOTH"][1];
    state.counters["write_p50_us"] = lines["WRITE"][0];
    state.counters["write_p99_us"] = lines["WRITE"][1];
    state.counters["read_p50_us"] = lines["READ"][0];
    state.counters["read_p99_us"] = lines["READ"][1];
    state.counters["write_faults_per_call"] = lines["FAULTS"][0];
    state.counters["read_faults_per_call"] = lines["FAULTS"][1];
    state.counters["faults_per_call"] = lines["FAULTS"][0] + lines["FAULTS"][1];
    gGsoapCTextBytes = static_cast<std::size_t>(lines["BYTES"][0]);
}
BENCHMARK(BM_GsoapCWriteRead1000Structs)->Iterations(1)->UseManualTime();
#endif

// pugixml (the shared library, not the reader's private copy) parsing our
// text with its document, buffer and pages kept: its faults per parse show
// whether it was warm.
void BM_PugixmlParse1000Structs(benchmark::State& state) {
    registerRpcTestTypes();
    xrchandle<xanysequence> items = makeRpcItems(kItems);
    cipXMLSoapCall call;
    itemsCall(call, items.get());
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const std::string text = ser->writeSoapCall(call);
    ser->free();
    PugixmlWarmParser parser(text);
    timedWithFaults(state, [&] { return parser.parse(); });
}
BENCHMARK(BM_PugixmlParse1000Structs)->UseManualTime();

// ---------------------------------------------------------------------------
// The rounds and the table
// ---------------------------------------------------------------------------

// One measure's figures, one entry a round in round order. A benchmark that
// times parts of its iterations apart ("write_p50_us") gives a measure of
// each part, named "<benchmark>#<part>".
struct Figures {
    std::vector<double> p50, p99, faults, serverFaults;
};

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            for (const std::string part : {"", "write_", "read_"}) {
                auto p50 = r.counters.find(part + "p50_us");
                auto p99 = r.counters.find(part + "p99_us");
                if (p50 == r.counters.end() || p99 == r.counters.end())
                    continue;
                std::string name = r.benchmark_name();
                if (!part.empty())
                    name += "#" + part.substr(0, part.size() - 1);
                Figures& f = figures[name];
                f.p50.push_back(p50->second.value);
                f.p99.push_back(p99->second.value);
                auto faults = r.counters.find(part + "faults_per_call");
                if (faults != r.counters.end())
                    f.faults.push_back(faults->second.value);
                auto serverFaults = r.counters.find(part + "server_faults_per_call");
                if (serverFaults != r.counters.end())
                    f.serverFaults.push_back(serverFaults->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figures> figures;
};

struct Comparator {
    std::string name;
    const char* label;
};

struct Row {
    const char* measure;
    std::string ours;
    // Judged against the one of these with the lowest median p50.
    std::vector<Comparator> comparators;
    double goal;  // the p50 ratio to stay at or under (0: none)
};

// The fresh echoes' names carry their fixed sample count.
std::string freshName(const char* benchmark) {
    return std::string(benchmark) + "/iterations:" + std::to_string(kFreshSamples) + "/manual_time";
}

void printTable(const TableReporter& r, int rounds) {
    const std::string mt = "/manual_time";
    const std::string cSerial = "BM_GsoapCWriteRead1000Structs/iterations:1/manual_time";
    const std::vector<Comparator> gsoapSmall = {
        {"BM_GsoapStringCall" + mt, "gSOAP, kept alive"},
        {"BM_GsoapStringCallChunked" + mt, "gSOAP chunked, kept alive"}};
    const std::vector<Comparator> gsoapEcho = {
        {"BM_GsoapEcho1000Structs" + mt, "gSOAP, kept alive"},
        {"BM_GsoapEcho1000StructsChunked" + mt, "gSOAP chunked, kept alive"}};
    auto serializers = [&](const std::string& part) {
        return std::vector<Comparator>{
            {cSerial + part, "gSOAP C serializer"},
            {"BM_GsoapWriteRead1000Structs" + mt + part, "gSOAP C++ serializer"}};
    };
    const Row rows[] = {
        {"small call (64 B string)", "BM_SoapStringCall" + mt, gsoapSmall, 1.0},
        {"small call (64 B string)",
         "BM_SoapStringCall" + mt,
         {{"BM_SoapStringCallTcp" + mt, "bare TCP, same bytes"}},
         0},
        {"echo of 1,000 structs", "BM_SoapEcho1000Structs" + mt, gsoapEcho, 1.0},
        {"echo, first in new processes",
         freshName("BM_SoapEcho1000StructsFresh"),
         {{freshName("BM_GsoapEcho1000StructsFresh"), "gSOAP, new processes"},
          {freshName("BM_GsoapEcho1000StructsFreshChunked"), "gSOAP chunked, new proc."}},
         1.0},
        {"echo, first in new processes",
         freshName("BM_SoapEcho1000StructsFresh"),
         {{freshName("BM_GsoapTypedEcho1000StructsFresh"), "gSOAP typed+padded, new"},
          {freshName("BM_GsoapTypedEcho1000StructsFreshChunked"), "gSOAP typed+padded chunked"}},
         1.0},
        {"echo, after 100 small calls", "BM_SoapEcho1000StructsAfterSmallCalls" + mt, gsoapEcho,
         1.0},
        {"echo, after 100 small calls",
         "BM_SoapEcho1000StructsAfterSmallCalls" + mt,
         {{"BM_SoapEcho1000Structs" + mt, "our echo, back to back"}},
         1.2},
        {"echo of 1,000 structs",
         "BM_SoapEcho1000Structs" + mt,
         {{"BM_SoapEcho1000StructsTcp" + mt, "bare TCP, request bytes"}},
         0},
        {"SOAP write, 1,000 structs", "BM_SoapWriteRead1000Structs" + mt + "#write",
         serializers("#write"), 1.0},
        {"SOAP read, 1,000 structs", "BM_SoapWriteRead1000Structs" + mt + "#read",
         serializers("#read"), 1.0},
        {"SOAP write + read, 1,000 structs", "BM_SoapWriteRead1000Structs" + mt, serializers(""),
         1.0},
        {"SOAP write + read, 1,000 structs",
         "BM_SoapWriteRead1000Structs" + mt,
         {{"BM_PugixmlParse1000Structs" + mt, "pugixml parse, warm"}},
         0},
        {"SOAP write + read, 1,000 structs",
         "BM_SoapWriteRead1000Structs" + mt,
         {{"BM_SoapWriteRead1000StructsDocument" + mt, "ours, through the document"}},
         0},
        {"endpoint request 64 B",
         "BM_RpcRoundTrip/64" + mt,
         {{"BM_TcpPingPong/64" + mt, "bare TCP, same bytes"}},
         0},
        {"endpoint request 4 KiB",
         "BM_RpcRoundTrip/4096" + mt,
         {{"BM_TcpPingPong/4096" + mt, "bare TCP, same bytes"}},
         0},
    };
    std::printf("\nmedians of %d interleaved rounds; client on core %d, servers on core %d (%s)\n",
                rounds, cores().client, cores().server, cores().source.c_str());
    std::printf(
        "comparator: the fastest of the row's (by median p50); rounds: the lowest and\n"
        "highest ratio of a single round\n");
    // A goal is judged on medians of at least five rounds only.
    constexpr int kRoundsForGoals = 5;
    if (rounds < kRoundsForGoals)
        std::printf("fewer than %d rounds: goals not judged\n", kRoundsForGoals);
    std::printf("%-33s %10s %10s  %-26s %10s %10s %7s %11s  %s\n", "measure", "ours p50",
                "ours p99", "comparator", "p50", "p99", "ratio", "rounds", "goal");
    for (const Row& row : rows) {
        auto o = r.figures.find(row.ours);
        if (o == r.figures.end())
            continue;
        const Figures* best = nullptr;
        const char* label = nullptr;
        for (const Comparator& c : row.comparators) {
            auto f = r.figures.find(c.name);
            if (f == r.figures.end() || median(f->second.p50) <= 0)
                continue;
            if (best == nullptr || median(f->second.p50) < median(best->p50)) {
                best = &f->second;
                label = c.label;
            }
        }
        if (best == nullptr)
            continue;
        const double op50 = median(o->second.p50), cp50 = median(best->p50);
        const double ratio = op50 / cp50;
        double low = 0, high = 0;
        const std::size_t n = std::min(o->second.p50.size(), best->p50.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double one = best->p50[i] > 0 ? o->second.p50[i] / best->p50[i] : 0;
            low = i == 0 ? one : std::min(low, one);
            high = i == 0 ? one : std::max(high, one);
        }
        char range[32];
        std::snprintf(range, sizeof range, "%.2f-%.2f", low, high);
        std::string goal = "none, informs only";
        if (row.goal > 0) {
            char buf[64];
            if (rounds >= kRoundsForGoals)
                std::snprintf(buf, sizeof buf, "<= %.1fx %s", row.goal,
                              ratio <= row.goal ? "met" : "NOT met");
            else
                std::snprintf(buf, sizeof buf, "<= %.1fx informs only (fewer than %d rounds)",
                              row.goal, kRoundsForGoals);
            goal = buf;
        }
        std::printf("%-33s %8.1fus %8.1fus  %-26s %8.1fus %8.1fus %6.2fx %11s  %s\n", row.measure,
                    op50, median(o->second.p99), label, cp50, median(best->p99), ratio, range,
                    goal.c_str());
    }
    std::printf("\npage faults per call (medians over the rounds)    %10s %10s\n", "client",
                "server");
    const std::pair<const char*, std::string> faultRows[] = {
        {"echo, back to back", "BM_SoapEcho1000Structs" + mt},
        {"echo, after 100 small calls", "BM_SoapEcho1000StructsAfterSmallCalls" + mt},
        {"echo, first in new processes", freshName("BM_SoapEcho1000StructsFresh")},
        {"gSOAP echo, kept alive", "BM_GsoapEcho1000Structs" + mt},
        {"gSOAP echo chunked, kept alive", "BM_GsoapEcho1000StructsChunked" + mt},
        {"gSOAP echo, new processes", freshName("BM_GsoapEcho1000StructsFresh")},
        {"gSOAP echo chunked, new processes", freshName("BM_GsoapEcho1000StructsFreshChunked")},
        {"gSOAP typed+padded echo, new processes", freshName("BM_GsoapTypedEcho1000StructsFresh")},
        {"gSOAP typed+padded chunked, new processes",
         freshName("BM_GsoapTypedEcho1000StructsFreshChunked")},
        {"SOAP write (one process)", "BM_SoapWriteRead1000Structs" + mt + "#write"},
        {"SOAP read (one process)", "BM_SoapWriteRead1000Structs" + mt + "#read"},
        {"SOAP write + read (one process)", "BM_SoapWriteRead1000Structs" + mt},
        {"SOAP write + read, through the document", "BM_SoapWriteRead1000StructsDocument" + mt},
        {"gSOAP C++ serializer write", "BM_GsoapWriteRead1000Structs" + mt + "#write"},
        {"gSOAP C++ serializer read", "BM_GsoapWriteRead1000Structs" + mt + "#read"},
        {"gSOAP C serializer write (own process)", cSerial + "#write"},
        {"gSOAP C serializer read (own process)", cSerial + "#read"},
        {"pugixml parse, warm", "BM_PugixmlParse1000Structs" + mt},
    };
    for (const auto& [label, name] : faultRows) {
        auto e = r.figures.find(name);
        if (e == r.figures.end() || e->second.faults.empty())
            continue;
        std::printf("%-48s %10.1f", label, median(e->second.faults));
        if (!e->second.serverFaults.empty())
            std::printf(" %10.1f", median(e->second.serverFaults));
        std::printf("\n");
    }
    if (gOurTextBytes > 0)
        std::printf(
            "request text of the 1,000 structs: ours %zu bytes, gSOAP C++ %zu, gSOAP C %zu\n",
            gOurTextBytes, gGsoapTextBytes, gGsoapCTextBytes);
#ifdef GSOAP_TYPED_FRESH_PATH
    if (gTypedTextBytes > 0)
        std::printf(
            "fresh echo like for like: gSOAP typed request %zu bytes + %zu bytes of names "
            "= our proxy's request, %zu bytes\n",
            gTypedTextBytes, gTypedPadding, gOurRequestBytes);
#endif
}

// ---------------------------------------------------------------------------
// The string echo at sizes
// ---------------------------------------------------------------------------

// One string argument echoed, from 1 KiB to 48 MiB, by three client
// programs each with its own server and one kept-alive connection: ours
// (this program with "--string-echo", the test peer's Echo#1), gSOAP's plain
// and gSOAP's typed (gsoap/gsoap_string_client.cpp). Each is a process of its
// own, so that its peak and CPU time are its calls' alone, and so that this
// program's own heap, which the other rows are measured in, is left as it
// was. In each round every size runs on the three sides in turn, from the
// smallest up, in client and server programs new to the round: a process's
// heap after a 48 MiB call is not the one a round starts from (the C
// library's allocator raises its thresholds once it has freed large
// blocks), so every round would otherwise differ from the first.
struct EchoSize {
    std::size_t bytes;
    const char* label;
    int warm, calls;  // calls not timed, then timed, per round
};

const EchoSize kEchoSizes[] = {
    {1024, "1 KiB", 5, 400},     {16384, "16 KiB", 3, 200},
    {60000, "60,000 B", 2, 40},  {65536, "64 KiB (65,536 B)", 2, 40},
    {70000, "70,000 B", 2, 40},  {262144, "256 KiB", 1, 20},
    {1u << 20, "1 MiB", 1, 8},   {8u << 20, "8 MiB", 1, 3},
    {32u << 20, "32 MiB", 0, 1}, {48u << 20, "48 MiB", 0, 1},
};
constexpr std::size_t kEchoSizeCount = sizeof kEchoSizes / sizeof kEchoSizes[0];

std::size_t echoSizeIndex(std::size_t bytes) {
    for (std::size_t i = 0; i < kEchoSizeCount; ++i)
        if (kEchoSizes[i].bytes == bytes)
            return i;
    return kEchoSizeCount;
}

// The text past the frame limit whose refusal is timed.
constexpr std::size_t kOversizeBytes = 70778880;

enum EchoSide { kOurs, kGsoapPlain, kGsoapTyped, kEchoSides };
const char* const kEchoSideNames[kEchoSides] = {"ours", "gSOAP plain", "gSOAP typed"};

// One side's timed calls at one size in one round (as string_echo.h answers).
struct EchoBatch {
    double p50 = 0;
    int calls = 0;
    CpuUs client, server;
    long clientPeak = 0, serverPeak = 0, clientBefore = 0, serverBefore = 0;  // kB
    long clientFaults = 0, serverFaults = 0;
};

std::vector<EchoBatch> gEcho[kEchoSides][kEchoSizeCount];  // one a round

// Our client program: a client of the test peer's Echo#1, the peer started
// for it on the server core. With `oversize` > 0 it makes one call of that
// many bytes, which the frame limit refuses, and prints "OVERSIZE <us>
// <client user us> <client system us> <server user us> <server system us>
// <client peak kB> <server peak kB> <client resident kB before> <server
// resident kB before> <next call passed: 0|1>" and "REFUSAL <text>";
// otherwise it prints "READY <server pid>" and serves string_echo.h's
// commands.
int stringEchoChild(std::size_t oversize) {
    pinThread(0, {cores().server});
    auto server =
        std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"soap", "stringpeer"});
    pinThread(0, {cores().client});
    const int port = std::stoi(server->expect("PORT"));
    const pid_t serverPid = server->pid();
    EnableThreading();
    registerRpcTestTypes();
    cipRpcVCSoap host("stringhost");
    host.initComm(-1);
    host.connectToPort(port, "stringpeer");
    host.waitForConnection();
    int rc = 1;
    {
        xrcunihandle<xobject> echo = host.getRemoteObject("rpctest::Echo", "Echo#1");
        RpcEcho* proxy = RpcEcho::softcast(echo.get());
        const xstring small(kSmallText);
        auto call = [&](const xstring& text, std::string* failure) {
            try {
                return proxy->echo(text) == text;
            } catch (xthrowable* raw) {
                xcaught<xthrowable> e(raw);
                cipXException* x = cipXException::softcast(xAsObject(e.get()));
                if (failure != nullptr)
                    *failure = std::string(e->getCipTypeName()) + ": " +
                               (x != nullptr ? x->getDescription().str() : std::string());
                return false;
            }
        };
        if (proxy != nullptr && call(small, nullptr)) {
            if (oversize > 0) {
                const xstring text(stringEchoText(oversize));
                const pid_t self = getpid();
                const long before = statusKbOf(self, "VmRSS");
                const long serverBefore = statusKbOf(serverPid, "VmRSS");
                resetPeakOf(self);
                resetPeakOf(serverPid);
                const CpuUs c0 = selfCpuUs(), s0 = cpuUsOf(serverPid);
                std::string refusal = "none: the call passed";
                const auto t0 = std::chrono::steady_clock::now();
                const bool passed = call(text, &refusal);
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
                const CpuUs c1 = selfCpuUs(), s1 = cpuUsOf(serverPid);
                const long peak = statusKbOf(self, "VmHWM");
                const long serverPeak = statusKbOf(serverPid, "VmHWM");
                const bool next = call(small, nullptr);
                std::printf("OVERSIZE %.0f %.0f %.0f %.0f %.0f %ld %ld %ld %ld %d\n", us,
                            c1.user - c0.user, c1.system - c0.system, s1.user - s0.user,
                            s1.system - s0.system, peak, serverPeak, before, serverBefore,
                            next ? 1 : 0);
                std::printf("REFUSAL %s\n", refusal.c_str());
                std::fflush(stdout);
                rc = passed ? 1 : 0;
            } else {
                struct Client {
                    std::function<bool(const xstring&)> echo;
                    xstring text;
                    void prepare(std::string t) { text = xstring(std::move(t)); }
                    bool call() { return echo(text); }
                } client{[&](const xstring& t) { return call(t, nullptr); }, {}};
                // MHVX_PROBE_COUNT: a large argument, a small result (count
                // of a one-text sequence) in place of the echo.
                xrchandle<xanysequence> items;
                std::size_t itemsBytes = 0;
                if (std::getenv("MHVX_PROBE_COUNT") != nullptr)
                    client.echo = [&](const xstring& t) {
                        if (!items || itemsBytes != t.length()) {
                            itemsBytes = t.length();
                            items = xrchandle<xanysequence>(xanysequence::create());
                            items->append(xany(t));
                        }
                        return proxy->count(items.get()) == 1;
                    };
                std::printf("READY %d\n", static_cast<int>(serverPid));
                std::fflush(stdout);
                rc = serveStringEchoes(client, serverPid);
            }
        }
    }
    host.stop();
    return rc;
}

// The children start on this process's core; they pin themselves to the
// run's two cores.
void shareCores() {
    const std::string cpus = std::to_string(cores().client) + "," + std::to_string(cores().server);
    setenv("MHVX_BENCH_CPUS", cpus.c_str(), 1);
}

// The CPU time a side's two programs take while no call is under way, as a
// share of one core: a server that wakes to poll counts it in every call's
// CPU time. Measured once, on the first start.
struct IdleCpu {
    double client = -1, server = -1;
};
IdleCpu gIdle[kEchoSides];

IdleCpu idleCpu(pid_t client, pid_t server) {
    constexpr double kIdleUs = 1e6;
    const CpuUs c0 = cpuUsOf(client), s0 = cpuUsOf(server);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(kIdleUs)));
    const CpuUs c1 = cpuUsOf(client), s1 = cpuUsOf(server);
    return {(c1.user + c1.system - c0.user - c0.system) / kIdleUs,
            (s1.user + s1.system - s0.user - s0.system) / kIdleUs};
}

// The round under way (counted by main) and each side's client program,
// started on the round's first use and kept for the round.
int gRound = 0;
std::unique_ptr<PeerProcess> gEchoClients[kEchoSides];
int gEchoClientRounds[kEchoSides] = {-1, -1, -1};

PeerProcess* echoClient(EchoSide side) {
    std::unique_ptr<PeerProcess>& p = gEchoClients[side];
    if (p && gEchoClientRounds[side] == gRound)
        return p.get();
    p.reset();
    gEchoClientRounds[side] = gRound;
    std::string program;
    std::vector<std::string> args;
    if (side == kOurs) {
        program = selfPath();
        args = {"--string-echo"};
    }
#ifdef GSOAP_STRING_PATH
    if (side == kGsoapPlain)
        program = GSOAP_STRING_PATH;
    if (side == kGsoapTyped)
        program = GSOAP_TYPED_STRING_PATH;
#endif
    if (program.empty())
        return nullptr;
    shareCores();
    try {
        p = std::make_unique<PeerProcess>(program, args);
        const pid_t server = static_cast<pid_t>(std::stol(p->expect("READY")));
        if (gIdle[side].client < 0)
            gIdle[side] = idleCpu(p->pid(), server);
    } catch (const std::exception&) {
        p.reset();
    }
    return p.get();
}

void stopEchoClients() {
    for (auto& p : gEchoClients)
        p.reset();
}

// One side's calls at one size: the client program times them; the
// iterations take its times over.
void stringEcho(benchmark::State& state, EchoSide side, std::size_t index) {
    const EchoSize& size = kEchoSizes[index];
    PeerProcess* client = echoClient(side);
    EchoBatch b;
    std::vector<double> us;
    if (client != nullptr) {
        try {
            client->send("echo " + std::to_string(size.bytes) + " " + std::to_string(size.warm) +
                         " " + std::to_string(size.calls));
            std::istringstream words(client->expect("ECHO"));
            words >> b.calls >> b.client.user >> b.client.system >> b.server.user >>
                b.server.system >> b.clientPeak >> b.serverPeak >> b.clientBefore >>
                b.serverBefore >> b.clientFaults >> b.serverFaults;
            for (double t; words >> t;)
                us.push_back(t);
        } catch (const std::exception&) {
            // The program ended: the next size starts a new one.
            gEchoClients[side].reset();
        }
    }
    if (us.empty() || static_cast<int>(us.size()) != b.calls) {
        for (auto _ : state)
            state.SkipWithError("string echo failed");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(us[std::min(i++, us.size() - 1)] / 1e6);
    percentiles(state, "", us);
    b.p50 = state.counters["p50_us"];
    gEcho[side][index].push_back(b);
}

// The over-size call, in a new client program each round (its peak is the
// call's alone).
struct OversizeRun {
    double us = 0;
    CpuUs client, server;
    long clientPeak = 0, serverPeak = 0, clientBefore = 0, serverBefore = 0;
    int nextPassed = 0;
};
std::vector<OversizeRun> gOversize;
std::string gRefusal;

void BM_StringEchoOversize(benchmark::State& state) {
    OversizeRun r;
    bool ok = false;
    shareCores();
    try {
        PeerProcess child(selfPath(), {"--oversize", std::to_string(kOversizeBytes)});
        std::istringstream words(child.expect("OVERSIZE"));
        ok = static_cast<bool>(words >> r.us >> r.client.user >> r.client.system >> r.server.user >>
                               r.server.system >> r.clientPeak >> r.serverPeak >> r.clientBefore >>
                               r.serverBefore >> r.nextPassed);
        gRefusal = child.expect("REFUSAL");
        ok = child.finish() == 0 && ok;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        for (auto _ : state)
            state.SkipWithError("the over-size call was not refused");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(r.us / 1e6);
    state.counters["p50_us"] = r.us;
    state.counters["p99_us"] = r.us;
    gOversize.push_back(r);
}

// Registered after the other rows: they close each round.
void registerStringEchoes() {
    static const char* const names[kEchoSides] = {"BM_StringEcho", "BM_GsoapStringEcho",
                                                  "BM_GsoapTypedStringEcho"};
    for (std::size_t i = 0; i < kEchoSizeCount; ++i)
        for (int side = 0; side < kEchoSides; ++side) {
#ifndef GSOAP_STRING_PATH
            if (side != kOurs)
                continue;
#endif
            benchmark::RegisterBenchmark(
                (std::string(names[side]) + "/" + std::to_string(kEchoSizes[i].bytes)).c_str(),
                [side, i](benchmark::State& state) {
                    stringEcho(state, static_cast<EchoSide>(side), i);
                })
                ->Iterations(kEchoSizes[i].calls)
                ->UseManualTime();
        }
    benchmark::RegisterBenchmark("BM_StringEchoOversize", BM_StringEchoOversize)
        ->Iterations(1)
        ->UseManualTime();
}

std::string timeText(double us) {
    char buf[32];
    if (us <= 0)
        std::snprintf(buf, sizeof buf, "-");
    else if (us < 1000)
        std::snprintf(buf, sizeof buf, "%.1fus", us);
    else if (us < 1e6)
        std::snprintf(buf, sizeof buf, "%.2fms", us / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.3fs", us / 1e6);
    return buf;
}

std::string cpuText(double us) { return us > 0 ? timeText(us) : "0"; }

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

// 70778880 as "70,778,880".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

template <class Field>
double medianOf(const std::vector<EchoBatch>& batches, Field field) {
    std::vector<double> v;
    for (const EchoBatch& b : batches)
        v.push_back(static_cast<double>(field(b)));
    return median(v);
}

double p50Of(EchoSide side, std::size_t bytes) {
    const std::size_t i = echoSizeIndex(bytes);
    return i < kEchoSizeCount ? medianOf(gEcho[side][i], [](const EchoBatch& b) { return b.p50; })
                              : 0;
}

// One side's CPU time per call at size `i`, over every round's timed calls:
// "<client> + <server>", or with `split` "<user>+<system> | <user>+<system>".
std::string cpuCell(EchoSide side, std::size_t i, bool split) {
    CpuUs c, s;
    int calls = 0;
    for (const EchoBatch& b : gEcho[side][i]) {
        c.user += b.client.user;
        c.system += b.client.system;
        s.user += b.server.user;
        s.system += b.server.system;
        calls += b.calls;
    }
    if (calls == 0)
        return "-";
    if (!split)
        return cpuText((c.user + c.system) / calls) + " + " + cpuText((s.user + s.system) / calls);
    return cpuText(c.user / calls) + "+" + cpuText(c.system / calls) + " | " +
           cpuText(s.user / calls) + "+" + cpuText(s.system / calls);
}

// Whether any side measured size `i` (a filter may leave sizes out).
bool measured(std::size_t i) {
    for (const auto& side : gEcho)
        if (!side[i].empty())
            return true;
    return false;
}

// "met" or "NOT met" for a figure against its bound, judged on five rounds
// or more only.
std::string verdict(double value, double bound, int rounds) {
    constexpr int kRoundsForGoals = 5;
    if (value <= 0 || bound <= 0)
        return "not measured";
    if (rounds < kRoundsForGoals)
        return "informs only (fewer than 5 rounds)";
    return value <= bound ? "met" : "NOT met";
}

void printStringEchoes(int rounds) {
    bool any = false;
    for (std::size_t i = 0; i < kEchoSizeCount; ++i)
        any = any || measured(i);
    if (!any)
        return;
    std::printf(
        "\nstring echo, one string argument, each side its own client and server program on "
        "one\nkept-alive connection, new each round; client on core %d, server on core %d (%s); "
        "load\naverage %s\n",
        cores().client, cores().server, cores().source.c_str(), loadAverage().c_str());
    std::printf(
        "time: median over %d rounds of each round's p50 per call; rounds: lowest and highest\n"
        "single-round ratio to gSOAP typed; goal: at or below gSOAP typed by wall time\n",
        rounds);
    std::printf(
        "CPU: client + server per call, user and system together (split below)\n"
        "%-18s %6s %10s %12s %7s %12s %7s %11s %19s %19s  %s\n",
        "text", "calls", "ours", "gSOAP plain", "ratio", "gSOAP typed", "ratio", "rounds",
        "CPU ours", "CPU gSOAP typed", "goal (<= typed)");
    for (std::size_t i = 0; i < kEchoSizeCount; ++i) {
        if (!measured(i))
            continue;
        const double ours = p50Of(kOurs, kEchoSizes[i].bytes);
        const double plain = p50Of(kGsoapPlain, kEchoSizes[i].bytes);
        const double typed = p50Of(kGsoapTyped, kEchoSizes[i].bytes);
        double low = 0, high = 0;
        const std::size_t n = std::min(gEcho[kOurs][i].size(), gEcho[kGsoapTyped][i].size());
        for (std::size_t r = 0; r < n; ++r) {
            const double one = gEcho[kOurs][i][r].p50 / gEcho[kGsoapTyped][i][r].p50;
            low = r == 0 ? one : std::min(low, one);
            high = r == 0 ? one : std::max(high, one);
        }
        char range[32] = "-";
        if (n > 0)
            std::snprintf(range, sizeof range, "%.2f-%.2f", low, high);
        auto ratio = [&](double c) {
            char buf[16] = "-";
            if (ours > 0 && c > 0)
                std::snprintf(buf, sizeof buf, "%.2fx", ours / c);
            return std::string(buf);
        };
        std::printf("%-18s %6d %10s %12s %7s %12s %7s %11s %19s %19s  %s\n", kEchoSizes[i].label,
                    kEchoSizes[i].calls, timeText(ours).c_str(), timeText(plain).c_str(),
                    ratio(plain).c_str(), timeText(typed).c_str(), ratio(typed).c_str(), range,
                    cpuCell(kOurs, i, false).c_str(), cpuCell(kGsoapTyped, i, false).c_str(),
                    verdict(ours, typed, rounds).c_str());
    }

    std::printf(
        "\nCPU time per call, user + system (client | server), over every round's timed calls\n"
        "(client: its own getrusage; server: /proc/<pid>/stat, in 10 ms ticks)\n");
    std::printf("%-18s", "text");
    for (const char* side : kEchoSideNames)
        std::printf(" %37s", side);
    std::printf("\n");
    for (std::size_t i = 0; i < kEchoSizeCount; ++i) {
        if (!measured(i))
            continue;
        std::printf("%-18s", kEchoSizes[i].label);
        for (int side = 0; side < kEchoSides; ++side)
            std::printf(" %37s", cpuCell(static_cast<EchoSide>(side), i, true).c_str());
        std::printf("\n");
    }

    std::printf("idle, 1 s with no call, share of a core, client | server:");
    for (int side = 0; side < kEchoSides; ++side)
        if (gIdle[side].client >= 0)
            std::printf("%s %s %.0f%% | %.0f%%", side == 0 ? "" : ";", kEchoSideNames[side],
                        gIdle[side].client * 100, gIdle[side].server * 100);
    std::printf("\n");

    std::printf(
        "\nminor page faults (fresh pages) per call, client | server, over every "
        "round's timed calls\n");
    std::printf("%-18s", "text");
    for (const char* side : kEchoSideNames)
        std::printf(" %37s", side);
    std::printf("\n");
    for (std::size_t i = 0; i < kEchoSizeCount; ++i) {
        if (!measured(i))
            continue;
        std::printf("%-18s", kEchoSizes[i].label);
        for (int side = 0; side < kEchoSides; ++side) {
            double faults = 0, serverFaults = 0;
            int calls = 0;
            for (const EchoBatch& b : gEcho[side][i]) {
                faults += static_cast<double>(b.clientFaults);
                serverFaults += static_cast<double>(b.serverFaults);
                calls += b.calls;
            }
            char cell[64] = "-";
            if (calls > 0)
                std::snprintf(cell, sizeof cell, "%.1f | %.1f", faults / calls,
                              serverFaults / calls);
            std::printf(" %37s", cell);
        }
        std::printf("\n");
    }

    std::printf(
        "\npeak resident size over the timed calls, MiB, client | server (median over the rounds;\n"
        "VmHWM, started afresh before the calls from the resident size then, shown in brackets)\n");
    std::printf("%-18s", "text");
    for (const char* side : kEchoSideNames)
        std::printf(" %37s", side);
    std::printf("\n");
    for (std::size_t i = 0; i < kEchoSizeCount; ++i) {
        if (kEchoSizes[i].bytes < (1u << 20) || !measured(i))
            continue;
        std::printf("%-18s", kEchoSizes[i].label);
        for (int side = 0; side < kEchoSides; ++side) {
            const auto& v = gEcho[side][i];
            char cell[64] = "-";
            if (!v.empty())
                std::snprintf(cell, sizeof cell, "%.0f (%.0f) | %.0f (%.0f)",
                              mib(medianOf(v, [](const EchoBatch& b) { return b.clientPeak; })),
                              mib(medianOf(v, [](const EchoBatch& b) { return b.clientBefore; })),
                              mib(medianOf(v, [](const EchoBatch& b) { return b.serverPeak; })),
                              mib(medianOf(v, [](const EchoBatch& b) { return b.serverBefore; })));
            std::printf(" %37s", cell);
        }
        std::printf("\n");
    }

    std::printf("\nfigures of the string echo (medians over the rounds)\n");
    const double at60k = p50Of(kOurs, 60000), at64k = p50Of(kOurs, 65536),
                 at70k = p50Of(kOurs, 70000);
    const double typed60k = p50Of(kGsoapTyped, 60000), typed64k = p50Of(kGsoapTyped, 65536),
                 typed70k = p50Of(kGsoapTyped, 70000);
    const double band = std::max(at60k > 0 ? at64k / at60k : 0, at70k > 0 ? at64k / at70k : 0);
    std::printf(
        "no slow band: ours 64 KiB / 60,000 B %.2fx, 64 KiB / 70,000 B %.2fx (gSOAP typed %.2fx, "
        "%.2fx); goal <= 1.2x: %s\n",
        at60k > 0 ? at64k / at60k : 0, at70k > 0 ? at64k / at70k : 0,
        typed60k > 0 ? typed64k / typed60k : 0, typed70k > 0 ? typed64k / typed70k : 0,
        verdict(band, 1.2, rounds).c_str());
    auto growth = [](EchoSide side, std::size_t from, std::size_t to) {
        const double a = p50Of(side, from), b = p50Of(side, to);
        return a > 0 && b > 0 ? (b / static_cast<double>(to)) / (a / static_cast<double>(from)) : 0;
    };
    const double ours132 = growth(kOurs, 1u << 20, 32u << 20);
    const double typed132 = growth(kGsoapTyped, 1u << 20, 32u << 20);
    std::printf(
        "growth, per-byte time 32 MiB / 1 MiB: ours %.2fx, gSOAP typed %.2fx, gSOAP plain %.2fx; "
        "goal ours <= typed's: %s\n",
        ours132, typed132, growth(kGsoapPlain, 1u << 20, 32u << 20),
        verdict(ours132, typed132, rounds).c_str());
    std::printf(
        "growth, per-byte time 32 MiB / 8 MiB (informs only): ours %.2fx, gSOAP typed "
        "%.2fx, gSOAP plain %.2fx\n",
        growth(kOurs, 8u << 20, 32u << 20), growth(kGsoapTyped, 8u << 20, 32u << 20),
        growth(kGsoapPlain, 8u << 20, 32u << 20));
    const std::size_t at32 = echoSizeIndex(32u << 20);
    const auto& ours32 = gEcho[kOurs][at32];
    const auto& typed32 = gEcho[kGsoapTyped][at32];
    if (!ours32.empty() && !typed32.empty()) {
        auto peak = [](const std::vector<EchoBatch>& v, bool server) {
            return medianOf(
                v, [server](const EchoBatch& b) { return server ? b.serverPeak : b.clientPeak; });
        };
        const double text = static_cast<double>(32u << 20) / 1024.0;  // kB
        for (bool server : {false, true})
            std::printf(
                "32 MiB peak, %s: ours %.0f MiB, gSOAP typed %.0f MiB (plain %.0f MiB); goal "
                "<= typed's + 32 MiB: %s\n",
                server ? "server" : "client", mib(peak(ours32, server)), mib(peak(typed32, server)),
                gEcho[kGsoapPlain][at32].empty() ? 0.0
                                                 : mib(peak(gEcho[kGsoapPlain][at32], server)),
                verdict(peak(ours32, server), peak(typed32, server) + text, rounds).c_str());
    }
    if (!gOversize.empty()) {
        std::vector<double> us, cu, cs, peak, held, speak;
        int next = 0;
        for (const OversizeRun& r : gOversize) {
            us.push_back(r.us);
            cu.push_back(r.client.user);
            cs.push_back(r.client.system);
            peak.push_back(static_cast<double>(r.clientPeak));
            held.push_back(static_cast<double>(r.clientBefore));
            speak.push_back(static_cast<double>(r.serverPeak));
            next += r.nextPassed;
        }
        std::printf(
            "over-size call, %s-byte string, new client each round (%zu rounds, no comparator):\n"
            "  refused after %s; client CPU %s user + %s system; client peak %.0f MiB (%.0f MiB "
            "resident before, the text held), server peak %.0f MiB; next call passed in %d of "
            "%zu\n  refusal: %s\n",
            grouped(kOversizeBytes).c_str(), gOversize.size(), timeText(median(us)).c_str(),
            timeText(median(cu)).c_str(), timeText(median(cs)).c_str(),
            mib(static_cast<long>(median(peak))), mib(static_cast<long>(median(held))),
            mib(static_cast<long>(median(speak))), next, gOversize.size(), gRefusal.c_str());
    }
}

// ---------------------------------------------------------------------------
// Per-round-trip figures
// ---------------------------------------------------------------------------

struct SyscallCounts {
    bool counted = false;
    // Per call; membarrier: the process-wide fences of the memory manager,
    // which a thread pays when it changes another running thread's manager.
    double futex = 0, membarrier = 0, total = 0;
};

// Runs `calls` calls of `call` with strace counting the system calls of
// every thread of `pid`; nothing counted when strace is missing or cannot
// attach.
SyscallCounts countSyscalls(pid_t pid, int calls, const std::function<bool()>& call) {
    SyscallCounts result;
    const std::string out = "/tmp/mhvx_rpc_bench_strace_" + std::to_string(getpid());
    std::vector<std::string> args{"strace", "-qq", "-c", "-o", out};
    const std::vector<pid_t> tids = threadsOf(pid);
    for (pid_t tid : tids) {
        args.push_back("-p");
        args.push_back(std::to_string(tid));
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t tracer = -1;
    const int rc = posix_spawnp(&tracer, "strace", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return result;
    // Attached once every thread names a tracer.
    auto attached = [&] {
        for (pid_t tid : tids) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                                 "/status");
            std::string line;
            bool traced = false;
            while (std::getline(status, line))
                if (line.rfind("TracerPid:", 0) == 0)
                    traced = std::atoi(line.c_str() + 10) != 0;
            if (!traced)
                return false;
        }
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!attached() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ok = attached();
    if (ok)
        for (int i = 0; i < calls; ++i)
            call();
    kill(tracer, SIGINT);
    int status = 0;
    while (waitpid(tracer, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ok)
        return result;
    std::ifstream in(out);
    std::string line;
    double futex = 0, membarrier = 0, total = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 5 || w.back() == "total" || w.back() == "syscall" ||
            w[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        const double n = std::atof(w[3].c_str());
        total += n;
        if (w.back() == "futex")
            futex += n;
        if (w.back() == "membarrier")
            membarrier += n;
    }
    std::remove(out.c_str());
    result.counted = total > 0;
    result.futex = futex / calls;
    result.membarrier = membarrier / calls;
    result.total = total / calls;
    return result;
}

struct RoundTrip {
    double clientSwitches = 0, serverSwitches = 0, clientCpuUs = 0, serverCpuUs = 0;
    SyscallCounts clientCalls, serverCalls;
};

RoundTrip measureRoundTrips(pid_t server, const std::function<bool()>& call) {
    constexpr int kCalls = 2000, kTracedCalls = 300;
    RoundTrip r;
    for (int i = 0; i < 100; ++i)
        call();
    const ProcessFigures c0 = figuresOf(getpid()), s0 = figuresOf(server);
    for (int i = 0; i < kCalls; ++i)
        call();
    const ProcessFigures c1 = figuresOf(getpid()), s1 = figuresOf(server);
    r.clientSwitches = double(c1.switches - c0.switches) / kCalls;
    r.serverSwitches = double(s1.switches - s0.switches) / kCalls;
    r.clientCpuUs = double(c1.cpuNs - c0.cpuNs) / kCalls / 1000;
    r.serverCpuUs = double(s1.cpuNs - s0.cpuNs) / kCalls / 1000;
    if (const char* e = std::getenv("MHVX_BENCH_STRACE");
        e == nullptr || std::strcmp(e, "0") != 0) {
        r.clientCalls = countSyscalls(getpid(), kTracedCalls, call);
        r.serverCalls = countSyscalls(server, kTracedCalls, call);
    }
    return r;
}

void printRoundTrip(const char* who, const RoundTrip& r) {
    std::printf("%-22s switches %5.1f + %5.1f   CPU %6.1fus + %6.1fus", who, r.clientSwitches,
                r.serverSwitches, r.clientCpuUs, r.serverCpuUs);
    if (r.clientCalls.counted && r.serverCalls.counted)
        std::printf(
            "   futex %5.1f + %5.1f   membarrier %3.1f + %3.1f   system calls %5.1f + %5.1f",
            r.clientCalls.futex, r.serverCalls.futex, r.clientCalls.membarrier,
            r.serverCalls.membarrier, r.clientCalls.total, r.serverCalls.total);
    else
        std::printf("   system calls: not counted (strace missing or not permitted)");
    std::printf("\n");
}

// p50 of `n` small calls, in microseconds.
double smallCallP50(int n) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        smallCall();
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    return median(us);
}

void printPerRoundTrip() {
    Peers& p = peers();
    std::printf("\nper small round trip (client + server; context switches of every thread)\n");
    printRoundTrip("ours", measureRoundTrips(p.soapPeer->pid(), smallCall));
#ifdef GSOAP_SERVER_PATH
    printRoundTrip("gSOAP, kept alive", measureRoundTrips(p.gsoapPeer->pid(), [&] {
                       return p.gsoap->echoString(kSmallText);
                   }));
    printRoundTrip("gSOAP chunked", measureRoundTrips(p.gsoapChunkPeer->pid(), [&] {
                       return p.gsoapChunked->echoString(kSmallText);
                   }));
    std::printf("gSOAP connections opened by the run: %d (chunked: %d)\n", p.gsoap->connections(),
                p.gsoapChunked->connections());
#endif
    // The hand-offs' spin: off while the client has one core; with a second
    // core for the client, its cost in CPU time against what it saves.
    std::printf("hand-off spin on the client core: %d us\n", vcCommGetSpinMicroseconds());
    if (cores().spare < 0) {
        std::printf("spin with two client cores: not measured (no third core allowed)\n");
        return;
    }
    pinProcess({cores().client, cores().spare});
    for (int spin : {-1, 0}) {
        vcCommSetSpinMicroseconds(spin);
        const double p50 = smallCallP50(2000);
        const RoundTrip r = [&] {
            const char* saved = std::getenv("MHVX_BENCH_STRACE");
            setenv("MHVX_BENCH_STRACE", "0", 1);
            RoundTrip t = measureRoundTrips(p.soapPeer->pid(), smallCall);
            if (saved)
                setenv("MHVX_BENCH_STRACE", saved, 1);
            else
                unsetenv("MHVX_BENCH_STRACE");
            return t;
        }();
        std::printf(
            "two client cores, spin %2d us: small call p50 %6.1fus, client CPU %6.1fus, "
            "switches %5.1f + %5.1f\n",
            vcCommGetSpinMicroseconds(), p50, r.clientCpuUs, r.clientSwitches, r.serverSwitches);
    }
    vcCommSetSpinMicroseconds(-1);
    pinProcess({cores().client});
    vcCommSetSpinMicroseconds(-1);
}

}  // namespace

// ---------------------------------------------------------------------------
// main
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--fresh-echo") == 0)
        return freshEchoChild();
    if (argc == 2 && std::strcmp(argv[1], "--string-echo") == 0)
        return stringEchoChild(0);
    if (argc == 3 && std::strcmp(argv[1], "--oversize") == 0)
        return stringEchoChild(std::strtoull(argv[2], nullptr, 10));
    registerStringEchoes();
    benchmark::Initialize(&argc, argv);
    const char* only = std::getenv("MHVX_BENCH_ONLY");
    const bool onlyStrings = only != nullptr && std::strcmp(only, "string") == 0;
    // Within the string rows a --benchmark_filter of the caller's holds.
    if (onlyStrings && benchmark::GetBenchmarkFilter().find("StringEcho") == std::string::npos)
        benchmark::SetBenchmarkFilter("StringEcho");
    int rounds = 5;
    if (const char* e = std::getenv("MHVX_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(e));
    std::printf("load average at start: %s\n", loadAverage().c_str());
    TableReporter reporter;
    for (int round = 0; round < rounds; ++round) {
        gRound = round;
        std::printf("== round %d of %d\n", round + 1, rounds);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    stopEchoClients();
    if (!onlyStrings) {
        printTable(reporter, rounds);
        if (!reporter.figures.empty())
            printPerRoundTrip();
    }
    printStringEchoes(rounds);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
