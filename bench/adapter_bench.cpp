// What one call of the adapter's channel costs: the host's end (the CAD
// connection and its peer connector, as the adapter library uses them)
// calling the simulated NX in a second process over loopback, beside a bare
// TCP ping-pong that moves the same number of bytes.
//
//   BM_TestCall         Test_X12 test with a one-entry map ("Test#1")
//   BM_SaveModels1000   saveModels of 1,000 session models into a workspace
//                       folder, with the CAD side's saveToWS call back into
//                       the host inside it (1,000 small files written)
//   BM_TcpSameBytes*    one frame each way, sized so that the two carry the
//                       bytes the call moved in both directions together
//
// The bytes of a call are measured once, on the connection's own socket
// (TCP_INFO: bytes acknowledged and received) around one call. Ratios of
// the mean times end the run; p50 and p99 are the counters of each row.
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <appfilelocations.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winshim/path.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "nxinstall.h"
#include "nxlauncher.h"
#include "ratio_reporter.h"
#include "rpctest/peer_process.h"
#include "rpctest/rpcpeer_tcp.h"
#include "tcp_bytes.h"
#include "timed_runs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kModels = 1000;

class BenchClient : public Client_X12_i {
public:
    void requestStateReset() override { ready = true; }
    xrchandle<DBModelDict_X12> saveToWS(xrchandle<SavedDBModelSeq_X12> models, const char*,
                                        const char*, const char*,
                                        xrchandle<AdapterConflicts_X12>) override {
        saved = models->length();
        return xrchandle<DBModelDict_X12>(DBModelDict_X12::create());
    }
    bool ready = false;
    int saved = 0;
};

struct Session {
    fs::path tmp;
    NxInstallation nx;
    std::unique_ptr<mhvxAppFileLocationsImpl> locations;
    NxLauncher launcher;
    std::unique_ptr<CadConnection> connection;
    std::unique_ptr<PeerConnector> connector;
    BenchClient* client = new BenchClient();
    xrchandle<AppAdapter_X12> app;
    xrcunihandle<xobject> test;
    xrchandle<xstringdictionary> smallMap;
    xrchandle<DBModelSeq_X12> models;
    std::string ws;
    std::unique_ptr<PeerProcess> tcpPeer;
    int tcp = -1;
    uint64_t testBytes = 0, saveBytes = 0;

    Session() {
        // On tmpfs when there is one: each save rewrites 1,000 files in NX, and on a
        // busy disk their write-back, not the call, would make up the figure.
        std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        tmpl += "/mhvx-adapter-bench-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("no temporary folder for the benchmark");
        tmp = tmpl;
        std::string error;
        if (!makeNxInstallation((tmp / "root").string(), {NXSIM_PROGRAM, NXSIM_ROUTER}, nx, error))
            throw std::runtime_error(error);
        for (const auto& [name, value] : nx.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("ZERITH_HVX_ROOT");
        locations = std::make_unique<mhvxAppFileLocationsImpl>();
        connection = std::make_unique<CadConnection>("AdapterUG22Clnt", "NX");
        connection->registerClient(xrchandle<Client_X12>(client));
        connector = std::make_unique<PeerConnector>("AdapterUG22", "NX", &launcher,
                                                    connection.get(), locations.get());
        connector->waitForPeerHandshake(60, ProxyModeLaunch);
        while (!client->ready && connection->pollConnected()) {
        }
        app = connection->getRemoteAppAdapter();
        test = connection->endpoint().getRemoteObject("appadapter_x12::Test_X12", "Test#1");
        smallMap = xrchandle<xstringdictionary>(xstringdictionary::create());
        smallMap->set("key", xstring("value"));

        // 1,000 models of 64 bytes each, opened once.
        const fs::path src = tmp / "src";
        fs::create_directories(src);
        const std::string winSrc = winshim::toWindowsPath(src.string());
        models = xrchandle<DBModelSeq_X12>(DBModelSeq_X12::createCapacity(kModels));
        for (int i = 0; i < kModels; ++i) {
            const std::string name = "model" + std::to_string(i);
            std::ofstream(src / (name + ".prt")) << std::string(64, 'x');
            xrchandle<ContentItem_X12> content(
                new ContentItem_X12_i(xstring("primary"), xstring("file"), xstring("primary"),
                                      xstring((winSrc + "\\" + name + ".prt").c_str()), {}));
            models->append(xrchandle<DBModel_X12>(new DBModel_X12_i(
                xstring(name.c_str()), xstring(), xstring(name.c_str()),
                xstring(std::to_string(i).c_str()), content, {}, {}, 1.0e9 + i, xstring("WS1"))));
        }
        app->openInSession(models);
        ws = winshim::toWindowsPath(nx.workspaceDir);

        // The bytes of each call, before the yardstick's socket exists.
        TcpBytes before = tcpBytes();
        testCall();
        TcpBytes after = tcpBytes();
        testBytes = (after.sent - before.sent) + (after.received - before.received);
        before = tcpBytes();
        saveCall();
        after = tcpBytes();
        saveBytes = (after.sent - before.sent) + (after.received - before.received);

        tcpPeer = std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"tcpecho"});
        tcp = rpcTcpConnect(std::stoi(tcpPeer->expect("PORT")));
    }
    ~Session() {
        if (tcp >= 0)
            ::close(tcp);
        app = xrchandle<AppAdapter_X12>();
        test.reset();
        connection->stop();
        launcher.reap();
        fs::remove_all(tmp);
    }
    bool testCall() {
        xrchandle<xstringdictionary> back = Test_X12::cast(test.get())->test(smallMap);
        return back->count() == 1;
    }
    bool saveCall() {
        client->saved = 0;
        app->saveModels(models, {}, "WS1", ws.c_str(), 0, {});
        return client->saved == kModels;
    }
};

// Made on first use, ended by main so NX exits and the folder goes.
std::unique_ptr<Session>& sessionHolder() {
    static std::unique_ptr<Session> s;
    return s;
}

Session& session() {
    if (!sessionHolder())
        sessionHolder() = std::make_unique<Session>();
    return *sessionHolder();
}

bool guarded(bool (Session::*call)()) {
    bool ok = false;
    xtry<cipXException>([&] { ok = (session().*call)(); }, [](cipXException*) {});
    return ok;
}

void BM_TestCall(benchmark::State& state) {
    session();
    timed(state, [] { return guarded(&Session::testCall); });
    state.counters["bytes"] = static_cast<double>(session().testBytes);
}
BENCHMARK(BM_TestCall)->UseManualTime()->MinTime(1.0);

void BM_SaveModels1000(benchmark::State& state) {
    session();
    timed(state, [] { return guarded(&Session::saveCall); });
    state.counters["bytes"] = static_cast<double>(session().saveBytes);
}
BENCHMARK(BM_SaveModels1000)->UseManualTime()->MinTime(2.0);

// Half the call's bytes each way.
void tcpSameBytes(benchmark::State& state, uint64_t bytes) {
    const std::string frame(bytes / 2 > 4 ? bytes / 2 - 4 : 1, 'x');
    std::string back;
    timed(state, [&] {
        return rpcTcpSendFrame(session().tcp, frame) && rpcTcpRecvFrame(session().tcp, back);
    });
}

void BM_TcpSameBytesAsTestCall(benchmark::State& state) {
    tcpSameBytes(state, session().testBytes);
}
BENCHMARK(BM_TcpSameBytesAsTestCall)->UseManualTime()->MinTime(1.0);

void BM_TcpSameBytesAsSaveModels1000(benchmark::State& state) {
    tcpSameBytes(state, session().saveBytes);
}
BENCHMARK(BM_TcpSameBytesAsSaveModels1000)->UseManualTime()->MinTime(1.0);

}  // namespace

// The full name a benchmark ran under (its options follow a "/").
static std::string ranAs(const RatioReporter& r, const std::string& name) {
    for (const auto& [key, time] : r.times)
        if (key.rfind(name + "/", 0) == 0)
            return key;
    return name;
}

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "Test_X12 call / TCP", ranAs(reporter, "BM_TestCall"), "TCP",
             ranAs(reporter, "BM_TcpSameBytesAsTestCall"), Goal::none());
    printRow(reporter, "saveModels 1,000 / TCP", ranAs(reporter, "BM_SaveModels1000"), "TCP",
             ranAs(reporter, "BM_TcpSameBytesAsSaveModels1000"), Goal::none());
    sessionHolder().reset();
    benchmark::Shutdown();
    return 0;
}
