// The simulated NX: its installation as discovery reads it, the router's
// record of its calls, and the CAD side in a real second process reached
// over the real channel by the adapter's own connecting side.
//
// Divisions, in order:
//   1. The installation
//   2. The CAD side over the channel
//   3. The session script
#include <coretools/lang.h>
#include <gtest/gtest.h>

#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <adapter/nxadapter.h>
#include <appfilelocations.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winshim/path.h>
#include <winshim/registry.h>

#include <coretools/dirvars.h>
#include <coretools/msgfiles.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostclient.h"
#include "nxinstall.h"
#include "nxlauncher.h"
#include "session.h"
#include "tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh installation under a temporary root, shown to this process (and
// so to the processes it starts) through the environment.
struct Installation {
    TempDir temp;
    fs::path tmp = temp.path();
    NxInstallation nx;
    Installation() {
        std::string error;
        EXPECT_TRUE(
            makeNxInstallation((tmp / "root").string(), {NXSIM_PROGRAM, NXSIM_ROUTER}, nx, error))
            << error;
        for (const auto& [name, value] : nx.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("ZERITH_HVX_ROOT");
        ::unsetenv("MHVX_NXSIM_EXIT_IN");
    }
};

// Runs a program with an argument vector (no shell); its exit status.
int run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

// ===========================================================================
// 1. The installation
// ===========================================================================

TEST(NxInstallation, RegistryDriveAndFilesAsDiscoveryReadsThem) {
    Installation inst;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Unigraphics Solutions\\NX\\4.0", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char16_t value[64] = {};
    DWORD type = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(key, u"UGII_BASE_DIR", nullptr, &type,
                               reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(value), u"N:\\NX4");
    EXPECT_EQ(inst.nx.ugiiDir, "N:\\NX4\\ugii\\");

    // Through the drive map, names in any case (the Windows rule).
    for (const char* name :
         {"ugraf.exe", "UGS_ROUTER.EXE", "ugii_env.dat", "menus\\custom_dirs.dat_default"}) {
        const std::string path = winshim::toLinuxPath(inst.nx.ugiiDir + name);
        EXPECT_TRUE(fs::is_regular_file(path)) << name;
    }
    EXPECT_EQ(::access(winshim::toLinuxPath("N:\\NX4\\ugii\\ugraf.exe").c_str(), X_OK), 0);
    EXPECT_FALSE(fs::exists(inst.nx.ugiiLinuxDir + "/menus/custom_dirs.dat"));
    // A running NX is told by its executable's path read back as a Windows text.
    EXPECT_EQ(winshim::toWindowsPath(inst.nx.ugiiLinuxDir + "/ugraf.exe"),
              "N:\\NX4\\ugii\\ugraf.exe");
    EXPECT_EQ(readAll(inst.nx.ugiiLinuxDir + "/ugraf.exe"), readAll(NXSIM_PROGRAM));
}

// The product home holds the catalogue the build wrote, where the adapter
// finds its home and the catalogue loader finds the index.
TEST(NxInstallation, TheProductHomeHoldsTheBuiltCatalogue) {
    const TempDir temp;
    const fs::path tmp = temp.path();
    NxInstallation nx;
    std::string error;
    ASSERT_TRUE(makeNxInstallation((tmp / "root").string(),
                                   {NXSIM_PROGRAM, NXSIM_ROUTER, MHVX_MSGCAT_DIR}, nx, error))
        << error;
    for (const auto& [name, value] : nx.environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("ZERITH_HVX_ROOT");
    ::unsetenv("KDX_DIRECTORY");
    std::optional<std::string> home;
    ASSERT_EQ(findProductHome(home), kLocationOk);
    ASSERT_TRUE(home);
    EXPECT_EQ(*home, "N:\\hvx");
    EXPECT_EQ(readAll(fs::path(nx.appDataDir) / "Zerith/Morvane Halvex/hvx_home"), "N:\\hvx");
    const std::string text = winshim::toLinuxPath(*home + "\\text\\usascii");
    EXPECT_EQ(fs::canonical(text), fs::canonical(nx.textDir));
    std::u16string textDir;
    for (char c : text)
        textDir.push_back(static_cast<unsigned char>(c));
    kdx_dirvar_set(u"KDX_TEXT_DIR", textDir.c_str());
    KdxIDMsgInit(u"q7mhvx", 0);
    kdx_dirvar_set(u"KDX_TEXT_DIR", u"");
    const MsgStores* s = msg_stores();
    ASSERT_TRUE(msg_ensure_ID_file(85));
    EXPECT_STREQ(s->ids[85].text + s->ids[85].offsets[3], "Connection with %0w lost.");
    // The language extension file is found beside the catalogue's folder.
    ::setenv("KDX_DIRECTORY", home->c_str(), 1);
    EXPECT_EQ(langLoadExtTbl("kdx_i18n.res", 1), 0);
    ::unsetenv("KDX_DIRECTORY");
    EXPECT_EQ(langLoadExtTbl("kdx_i18n.res", 1), -1);
}

TEST(NxInstallation, TheRouterRecordsEachCallsArguments) {
    Installation inst;
    const std::string router = winshim::toLinuxPath("N:\\NX4\\ugii\\ugs_router.exe");
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"-ug", "-enable_cancel", "-version=V22.0", "C:\\models\\a b.prt"},
         "-ug\t-enable_cancel\t-version=V22.0\tC:\\\\models\\\\a b.prt"},
        {{"\"quoted\" x", "tab\there", "two\nlines"}, "\"quoted\" x\ttab\\there\ttwo\\nlines"},
        {{}, ""},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(run(router, c.args), 0);
        expected += std::string(c.line) + "\n";
    }
    EXPECT_EQ(readAll(inst.nx.routerLog), expected);
}

// ===========================================================================
// 2. The CAD side over the channel
// ===========================================================================

namespace {

// The host's client: records the CAD side's calls and answers them.
class RecordingClient : public Client_X12_i {
public:
    explicit RecordingClient(std::string managedDir) : mManagedDir(std::move(managedDir)) {}
    void requestStateReset() override { calls.push_back("requestStateReset"); }
    xstring getDefaultLocation() override {
        calls.push_back("getDefaultLocation");
        if (onDefaultLocation)
            onDefaultLocation();
        return xstring("WS1");
    }
    xstring getManagedDirectory(const char* locationId) override {
        calls.push_back(std::string("getManagedDirectory ") + locationId);
        return xstring(mManagedDir.c_str());
    }
    xrchandle<DBModelDict_X12> saveToWS(xrchandle<SavedDBModelSeq_X12> models, const char* app,
                                        const char* version, const char* locationId,
                                        xrchandle<AdapterConflicts_X12>) override {
        std::string line = std::string("saveToWS ") + app + " " + version + " " + locationId;
        for (int i = 0; i < models->length(); ++i) {
            xrchandle<DBModel_X12> m = models->get(i)->getModel();
            line += " " + m->getCadName().str() + "=" + m->getPrimaryContent()->getRootPath().str();
        }
        calls.push_back(line);
        return xrchandle<DBModelDict_X12>(DBModelDict_X12::create());
    }
    int notifyPropagateUpdatesContinue(const char* locationId,
                                       xrchandle<UpdatedDBModelSeq_X12> allow,
                                       xrchandle<UpdatedDBModelSeq_X12> prevent,
                                       xrchandle<xstringdictionary> reasons) override {
        calls.push_back(std::string("notifyPropagateUpdatesContinue ") + locationId + " " +
                        std::to_string(allow->length()) + " " + std::to_string(prevent->length()) +
                        " " + std::to_string(reasons->count()));
        return 1;
    }
    std::vector<std::string> calls;
    std::function<void()> onDefaultLocation;

private:
    std::string mManagedDir;
};

// The host's end: connection, client, connector, over an installation.
struct HostEnd {
    Installation inst;
    mhvxAppFileLocationsImpl locations;
    NxLauncher launcher;
    CadConnection connection{"AdapterUG22Clnt", "NX"};
    RecordingClient* client = nullptr;
    PeerConnector connector{"AdapterUG22", "NX", &launcher, &connection, &locations};

    // Publishes the client, starts NX, connects, and pumps until ready() (NX
    // has asked for the state reset).
    void connect(xrchandle<Client_X12> hostClient, const std::function<bool()>& ready) {
        connection.registerClient(hostClient);
        ASSERT_TRUE(connector.waitForPeerHandshake(30, ProxyModeLaunch));
        const double deadline = cadNowSeconds() + 30;
        while (!ready() && connection.pollConnected() && cadNowSeconds() < deadline) {
        }
        ASSERT_TRUE(ready());
    }
    void start() {
        client = new RecordingClient(winshim::toWindowsPath(inst.nx.workspaceDir));
        connect(xrchandle<Client_X12>(client), [this] { return !client->calls.empty(); });
        ASSERT_EQ(client->calls, std::vector<std::string>{"requestStateReset"});
        client->calls.clear();
    }
    std::string rpcFolder() { return winshim::toLinuxPath(locations.getLocation("RPC").str()); }
};

xrchandle<DBModel_X12> model(const char* cadName, const std::string& path, const char* location) {
    xrchandle<ContentItem_X12> content(
        new ContentItem_X12_i(xstring("primary"), xstring(), xstring(), xstring(path.c_str()), {}));
    return xrchandle<DBModel_X12>(new DBModel_X12_i(xstring(cadName), xstring(), xstring(cadName),
                                                    xstring(), content, {}, {}, 0.0,
                                                    xstring(location)));
}

xrchandle<DBModelSeq_X12> models(std::initializer_list<xrchandle<DBModel_X12>> list) {
    xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
    for (const auto& m : list)
        seq->append(m);
    return seq;
}

}  // namespace

TEST(NxCadSide, OpenSaveUpdateEraseThenNxEndsWithTheConnection) {
    HostEnd host;
    // A stale handshake of a process that is gone is never taken.
    fs::create_directories(host.rpcFolder());
    std::ofstream(host.rpcFolder() + "/AdapterUG22.handshake") << "999999 1 AdapterUG22";
    std::ofstream(host.rpcFolder() + "/AdapterUG22.handshake_lock");
    ASSERT_NO_FATAL_FAILURE(host.start());
    xrchandle<AppAdapter_X12> app = host.connection.getRemoteAppAdapter();
    ASSERT_FALSE(app.isNull());

    // "Test#1" answers the map it is given.
    xrcunihandle<xobject> t =
        host.connection.endpoint().getRemoteObject("appadapter_x12::Test_X12", "Test#1");
    xrchandle<xstringdictionary> map(xstringdictionary::create());
    map->set("k", xstring("v"));
    xrchandle<xstringdictionary> back;
    xtry<cipXException>([&] { back = Test_X12::cast(t.get())->test(map); },
                        [](cipXException* e) { ADD_FAILURE() << e->getDescription().str(); });
    ASSERT_FALSE(back.isNull());
    xstring v;
    ASSERT_TRUE(back->find("k", &v));
    EXPECT_EQ(v.str(), "v");

    // Two models from a source folder; binary content survives the trip.
    const fs::path src = host.inst.tmp / "src";
    fs::create_directories(src);
    const std::string bytesA("part A\0\x01\xff\r\n", 12), bytesB = "assembly B";
    std::ofstream(src / "a.prt", std::ios::binary) << bytesA;
    std::ofstream(src / "b.prt", std::ios::binary) << bytesB;
    const std::string winSrc = winshim::toWindowsPath(src.string());
    auto a = model("a", winSrc + "\\a.prt", "WS1");
    auto b = model("b", winSrc + "\\b.prt", "WS1");
    app->openInSession(models({a, b}));
    EXPECT_EQ(app->isPresentModelInSession(), 2);

    // Save without a target: the CAD side asks the host where to.
    app->saveModels(models({a, b}), {}, "", "", 0, {});
    const std::string ws = winshim::toWindowsPath(host.inst.nx.workspaceDir);
    EXPECT_EQ(
        host.client->calls,
        (std::vector<std::string>{"getDefaultLocation", "getManagedDirectory WS1",
                                  "saveToWS UG 22 WS1 a=" + ws + "\\a.prt b=" + ws + "\\b.prt"}));
    EXPECT_EQ(readAll(host.inst.nx.workspaceDir + "/a.prt"), bytesA);
    EXPECT_EQ(readAll(host.inst.nx.workspaceDir + "/b.prt"), bytesB);

    // An update of a (b's new content), and one of a model not in session.
    std::ofstream(src / "a2.prt", std::ios::binary) << "part A, revision 2";
    xrchandle<UpdatedDBModelSeq_X12> updates(UpdatedDBModelSeq_X12::create());
    for (auto m : {model("a", winSrc + "\\a2.prt", "WS1"), model("z", winSrc + "\\z.prt", "WS1")})
        updates->append(
            xrchandle<UpdatedDBModel_X12>(new UpdatedDBModel_X12_i(m, {}, 0, 1, 0, xstring())));
    host.client->calls.clear();
    app->propagateUpdates(updates);
    EXPECT_EQ(host.client->calls,
              std::vector<std::string>{"notifyPropagateUpdatesContinue WS1 1 1 1"});
    // Saved to a named folder, a holds the update (under its new name).
    const fs::path other = host.inst.tmp / "other";
    fs::create_directories(other);
    app->saveModels(models({a}), {}, "WS2", winshim::toWindowsPath(other.string()).c_str(), 0, {});
    EXPECT_EQ(readAll(other / "a2.prt"), "part A, revision 2");

    // Errors come back as XAA naming the model.
    std::string text;
    int named = -1;
    xtry<XAA>([&] { app->openInSession(models({model("m", winSrc + "\\missing.prt", "WS1")})); },
              [&](XAA* e) {
                  text = e->getDescription().str();
                  named = e->getModels()->length();
              });
    EXPECT_EQ(text, "Cannot open " + winSrc + "\\missing.prt");
    EXPECT_EQ(named, 1);

    // a moved to WS2; b is erased with WS1.
    EXPECT_TRUE(app->eraseFromSession("WS1"));
    EXPECT_EQ(app->isPresentModelInSession(), 1);
    EXPECT_FALSE(app->eraseFromSession("WS1"));
    EXPECT_TRUE(app->eraseFromSession("WS2"));
    EXPECT_EQ(app->isPresentModelInSession(), 0);

    // The host closes the connection: NX ends by itself.
    app = xrchandle<AppAdapter_X12>();
    host.connection.stop();
    const int status = host.launcher.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NxCadSide, DyingInTheMiddleOfACallFailsThatCallAndLeavesNoChild) {
    HostEnd host;
    ::setenv("MHVX_NXSIM_EXIT_IN", "saveModels", 1);
    ASSERT_NO_FATAL_FAILURE(host.start());
    xrchandle<AppAdapter_X12> app = host.connection.getRemoteAppAdapter();
    bool raised = false;
    xtry<cipXException>([&] { app->saveModels(models({}), {}, "WS1", "C:\\ws", 0, {}); },
                        [&](cipXException*) { raised = true; });
    EXPECT_TRUE(raised);
    const int status = host.launcher.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_FALSE(host.connection.pollConnected());
}

// The host breaks off the connection while NX serves its call and waits
// for the host's answer: NX ends with a status of its own, not a crash.
TEST(NxCadSide, AConnectionBrokenDuringACallEndsNxWithAStatus) {
    HostEnd host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    xrchandle<AppAdapter_X12> app = host.connection.getRemoteAppAdapter();
    host.client->onDefaultLocation = [&] { host.connection.stop(); };
    xtry<cipXException>([&] { app->saveModels(models({}), {}, "", "", 0, {}); },
                        [&](cipXException*) {});
    const int status = host.launcher.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A second adapter beside a connected one: made, initialized and given its
// application adapter (a CAD session over the same endpoint name, never
// started) on another host thread, then released. The connected adapter's
// next call still reaches NX: the second one's endpoint takes away only what
// it registered itself, and it registered nothing.
TEST(NxCadSide, ASecondAdapterReleasedOnAnotherThreadLeavesTheConnectedOneWorking) {
    HostEnd host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    xrchandle<AppAdapter_X12> app = host.connection.getRemoteAppAdapter();
    EXPECT_EQ(app->isPresentModelInSession(), 0);

    class Factory : public ClientFactory_X12_i {
    public:
        xrchandle<Client_X12> getClient(const char*) override {
            return xrchandle<Client_X12>(new RecordingClient(""));
        }
    };
    std::string made;
    std::thread other([&] {
        xtry<cipXException>(
            [&] {
                xrchandle<Adapter_X12> second = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
                second->initialize(xrchandle<ClientFactory_X12>(new Factory()));
                made = second->getAppAdapter()->giveRtti()->getName();
            },
            [&](cipXException* e) { made = "raised " + e->getDescription().str(); });
    });
    other.join();
    EXPECT_EQ(made, "appadapter_x12::AppAdapter_X12");

    int present = -1;
    xtry<cipXException>([&] { present = app->isPresentModelInSession(); },
                        [](cipXException* e) { ADD_FAILURE() << e->getDescription().str(); });
    EXPECT_EQ(present, 0);

    app = xrchandle<AppAdapter_X12>();
    host.connection.stop();
    const int status = host.launcher.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ===========================================================================
// 3. The session script
// ===========================================================================

TEST(SessionScript, StepsFromTextAndTheirErrors) {
    std::vector<SessionStep> steps;
    std::string error;
    ASSERT_TRUE(
        parseSessionScript("# comment\n\nfile  a.prt  part  A, rev 1 \n"
                           "open a:a.prt b  # two models\nerase WS1 true\n",
                           steps, error));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[0].rest, "part  A, rev 1");
    EXPECT_EQ(steps[1].words, (std::vector<std::string>{"a:a.prt", "b"}));
    EXPECT_EQ(steps[2].verb, "erase");
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {{"open a\nclose a\n", "line 2: unknown step \"close\""},
                 {"save WS1\n", "line 1: too few words for \"save\""},
                 {"present\n", "line 1: too few words for \"present\""}};
    for (const Case& c : cases) {
        steps.clear();
        EXPECT_FALSE(parseSessionScript(c.text, steps, error));
        EXPECT_EQ(error, c.error);
    }
}

namespace {

// The demo's script over the channel, against the simulated NX.
struct ScriptRun {
    HostEnd host;
    Transcript transcript;
    bool passed = false;
    bool byException = false;  // the failed step failed by an exception raised
    std::string failure;

    // lastCallReturned: the runner's hook, given the transcript so far;
    // withClient: what the host's client is to do, before the run.
    explicit ScriptRun(const std::string& script,
                       std::function<void(const Transcript&)> lastCallReturned = {},
                       const std::function<void(HostClient&)>& withClient = {}) {
        xrchandle<HostClient> client(
            new HostClient(transcript, winshim::toWindowsPath(host.inst.nx.workspaceDir)));
        HostClient* raw = client.get();
        if (withClient)
            withClient(*raw);
        host.connect(xrchandle<Client_X12>(static_cast<Client_X12*>(raw)),
                     [raw] { return raw->stateResetAsked(); });
        std::vector<SessionStep> steps;
        EXPECT_TRUE(parseSessionScript(script, steps, failure)) << failure;
        // The workspace steps need the adapter library's entry; the host
        // harness's tests run them.
        const auto wld = std::find_if(steps.begin(), steps.end(),
                                      [](const SessionStep& s) { return s.verb == "wld"; });
        steps.erase(wld, steps.end());
        const fs::path models = host.inst.tmp / "models";
        fs::create_directories(models);
        SessionRunner runner(transcript, host.connection.getRemoteAppAdapter(), models.string());
        if (lastCallReturned)
            runner.onLastCallReturned([&] { lastCallReturned(transcript); });
        passed = runner.run(steps);
        byException = runner.failedByException();
        failure = runner.failure();
    }
    bool has(const std::string& line) const {
        for (const std::string& l : transcript.lines())
            if (l == line)
                return true;
        return false;
    }
};

}  // namespace

TEST(SessionScript, TheDemoSessionPassesWithItsCallbacksNested) {
    ScriptRun run(readAll(DEMO_SESSION));
    EXPECT_TRUE(run.passed) << run.failure;
    const std::string ws = winshim::toWindowsPath(run.host.inst.nx.workspaceDir);
    for (const std::string& line :
         {std::string("-> appadapter_x12-AppAdapter_X12-saveModels (bracket, plate to WS1, no "
                      "folder given)"),
          std::string("  <- appadapter_x12-Client_X12-getManagedDirectory (\"WS1\")"),
          "    = \"" + ws + "\"",
          std::string("  <- appadapter_x12-Client_X12-saveToWS (UG 22, \"WS1\", 2 models)"),
          "    file " + ws + "\\bracket.prt (20 bytes) for bracket",
          "    file " + ws + "\\bracket-2.prt (20 bytes) for bracket",
          std::string("  <- appadapter_x12-Client_X12-notifyPropagateUpdatesContinue (\"WS1\", "
                      "allow 1, prevent 0)"),
          std::string("-> appadapter_x12-AppAdapter_X12-eraseFromSession (WS1)"),
          std::string("  = true")})
        EXPECT_TRUE(run.has(line)) << line;
    EXPECT_EQ(readAll(run.host.inst.nx.workspaceDir + "/bracket-2.prt"), "bracket, revision 2\n");
}

// The hook a "+thread" release is ordered by: it runs once, as soon as the
// library call of the last step that calls the library has returned (after
// that call's nested callbacks, before its answer is written; file steps
// after it call nothing), and never when the run stops before that step.
TEST(SessionScript, TheLastCallsReturnIsMarkedOnceRightAfterThatCall) {
    const struct {
        const char* script;
        const char* lastLineBefore;  // null: the hook must not run
    } cases[] = {
        {"file a.prt A\nopen a:a.prt\npresent 1\n",
         "-> appadapter_x12-AppAdapter_X12-isPresentModelInSession ()"},
        {"file a.prt A\nopen a:a.prt\nerase WS1 true\nfile b.prt B\n",
         "-> appadapter_x12-AppAdapter_X12-eraseFromSession (WS1)"},
        {"file a.prt A\nopen a:a.prt\nupdate a:a.prt\n", "    = 1 (continue)"},
        {"file a.prt A\nopen a:a.prt\npresent 3\nerase WS1 true\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> at;  // the transcript's last line at each run of the hook
        ScriptRun run(c.script, [&](const Transcript& t) { at.push_back(t.lines().back()); });
        EXPECT_EQ(run.passed, c.lastLineBefore != nullptr) << run.failure;
        EXPECT_EQ(at, c.lastLineBefore ? std::vector<std::string>{c.lastLineBefore}
                                       : std::vector<std::string>{});
    }
}

// The host harness's verdict on a session in which the host released the
// adapter ("release-in:<callback>+thread"), decided by the order of the
// release and the last step's return, not by racing threads: here the
// release runs on the session's thread at a chosen point, and the channel's
// bare host end ignores it, as a library call that missed the release
// would. Every step passing is accepted only when the release came once the
// last step's call had returned; a release inside the last step's own
// callback, or an earlier step's, came before, so the run is refused. A
// failed step is accepted when the library raised its failure, never when
// the harness's own check of an answer failed it.
TEST(SessionScript, AReleaseIsAcceptedAfterTheLastCallReturnedOrWhenItFailedAStep) {
    const struct {
        const char* script;
        const char* releaseIn;  // the callback the release runs in; null: after the run
        bool passed;
        bool afterLastCall;
        bool byException;
        const char* verdict;
    } cases[] = {
        {"file a.prt A\nopen a:a.prt\nupdate a:a.prt\n", nullptr, true, true, false, ""},
        {"file a.prt A\nopen a:a.prt\nupdate a:a.prt\n", "notifyPropagateUpdatesContinue", true,
         false, false,
         "every step passed after the release in notifyPropagateUpdatesContinue+thread"},
        {"file a.prt A\nopen a:a.prt\npresent 1\n", "requestStateReset", true, false, false,
         "every step passed after the release in requestStateReset+thread"},
        {"file a.prt A\nopen a:a.prt\npresent 3\n", "requestStateReset", false, false, false,
         "the step did not fail with the library's exception"},
        {"open a:nowhere.prt\n", "requestStateReset", false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.releaseIn ? c.releaseIn : "(after the run)"));
        ReleaseOrder order;
        bool released = false;
        const auto release = [&] { order.release([&] { released = true; }); };
        ScriptRun run(
            c.script, [&](const Transcript&) { order.lastCallReturned(); },
            [&](HostClient& client) {
                if (c.releaseIn)
                    client.onCall(c.releaseIn, release);
            });
        if (!c.releaseIn)
            release();
        ASSERT_TRUE(released);
        EXPECT_EQ(run.passed, c.passed) << run.failure;
        EXPECT_EQ(order.afterLastCall(), c.afterLastCall);
        EXPECT_EQ(run.byException, c.byException);
        const std::string spec =
            std::string(c.releaseIn ? c.releaseIn : "notifyPropagateUpdatesContinue") + "+thread";
        EXPECT_EQ(releaseVerdict(spec, run.passed, order, run.byException), c.verdict);
    }
}

TEST(SessionScript, AStepThatFailsIsNamedAndEndsTheRun) {
    ScriptRun run("file a.prt A\nopen a:a.prt\npresent 3\nerase WS1 true\n");
    EXPECT_FALSE(run.passed);
    EXPECT_EQ(run.failure, "step 3 (present) failed: answered 1, expected 3");
    EXPECT_FALSE(run.has("-> appadapter_x12-AppAdapter_X12-eraseFromSession (WS1)"));

    ScriptRun missing("open a:nowhere.prt\n");
    EXPECT_FALSE(missing.passed);
    EXPECT_EQ(missing.failure.rfind("step 1 (open) failed: appadapter_x12::XAA: Cannot open ", 0),
              0u)
        << missing.failure;
}
