// The demo's run step as a user runs it: the host harness loads the adapter
// library and drives the simulated NX of a fresh installation, each a real
// process talking over a real socket. The harness's exit status and the
// transcript's key lines are the checks.
//
// Divisions, in order:
//   1. Running the harness; deaf ports and other NX installations
//   2. The demo session and the router
//   3. NX dying and stale handshakes
//   4. Two adapters in one host; a release inside the host's callback
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <adapter/onehostthread.h>
#include <appfilelocations.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <winshim/path.h>

#include "nxinstall.h"
#include "tempdir.h"

extern char** environ;

// ===========================================================================
// 1. Running the harness; deaf ports and other NX installations
// ===========================================================================

namespace {

namespace fs = std::filesystem;

struct HostRun {
    TempDir temp;
    fs::path tmp = temp.path();
    NxInstallation nx;
    std::string adapters;  // the harness's number of adapters, when given
    std::string turns;     // and how they take turns
    // A program and its arguments that the harness runs under: it is given
    // the harness's command line and runs it.
    std::vector<std::string> wrapper;
    int status = -1;
    std::string transcript;
    // The router's log once it holds n calls (the routers run on after the
    // harness has ended): waits on the log's changes, at most 10 seconds.
    std::vector<std::string> routerCalls(size_t n) const {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd, nx.ugiiLinuxDir.c_str(), IN_MODIFY | IN_CREATE);
        std::vector<std::string> calls;
        for (int rounds = 0; rounds < 100; ++rounds) {
            calls.clear();
            std::ifstream log(nx.routerLog);
            for (std::string l; std::getline(log, l);)
                calls.push_back(l);
            if (calls.size() >= n)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                break;
            char events[4096];
            [[maybe_unused]] ssize_t got = ::read(fd, events, sizeof events);
        }
        ::close(fd);
        return calls;
    }
    bool has(const std::string& line) const {
        return ("\n" + transcript).find("\n" + line + "\n") != std::string::npos;
    }
};

// Makes an installation (a run's later sessions use the one it made: an NX
// of an earlier session that is just ending may still hold its executable),
// then runs the harness on the script with the installation's variables and
// the extra ones (no shell). before() runs once the installation exists,
// with the harness's environment.
void runHost(HostRun& run, const std::string& script, const std::vector<std::string>& extraEnv,
             const std::function<void(char**)>& before = {}) {
    const fs::path& tmp = run.tmp;
    NxInstallation& nx = run.nx;
    std::string error;
    if (nx.ugiiLinuxDir.empty()) {
        EXPECT_TRUE(makeNxInstallation((tmp / "nx").string(),
                                       {NXSIM_PROGRAM, NXSIM_ROUTER, MHVX_MSGCAT_DIR}, nx, error))
            << error;
    }
    std::ofstream(tmp / "session") << script;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("ZERITH_", 0) != 0 && v.rfind("MHVX_", 0) != 0 && v.rfind("APPDATA=", 0) != 0)
            env.push_back(v);
    }
    for (const auto& [name, value] : nx.environment())
        env.push_back(name + "=" + value);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    if (before)
        before(envp.data());

    const std::string out = (tmp / "transcript").string();
    std::vector<std::string> args = run.wrapper;
    for (const std::string& a : {std::string(HOST_PROGRAM), std::string(HOST_LIBRARY),
                                 (tmp / "session").string(), (tmp / "work").string()})
        args.push_back(a);
    if (!run.adapters.empty())
        args.push_back(run.adapters);
    if (!run.turns.empty())
        args.push_back(run.turns);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        ::waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(out);
    std::stringstream all;
    all << in.rdbuf();
    run.transcript = all.str();
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(start, 0) == 0)
            found.push_back(l);
    return found;
}

// The processes whose executable is the given file.
std::vector<pid_t> processesRunning(const std::string& exe) {
    std::vector<pid_t> pids;
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(exe, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const pid_t pid = std::atoi(e.path().filename().c_str());
        std::error_code rc;
        if (pid > 0 && fs::read_symlink(e.path() / "exe", rc) == want && !rc)
            pids.push_back(pid);
    }
    return pids;
}

// The installation's handshake folder, as both halves compute it.
std::string rpcFolder(const NxInstallation& nx) {
    for (const auto& [name, value] : nx.environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("ZERITH_HVX_ROOT");
    mhvxAppFileLocationsImpl locations;
    return winshim::toLinuxPath(locations.getLocation("RPC").str());
}

void writeHandshake(const NxInstallation& nx, const std::string& text) {
    const std::string dir = rpcFolder(nx);
    fs::create_directories(dir);
    std::ofstream(dir + "/AdapterUG22.handshake") << text << "\n";
    std::ofstream(dir + "/AdapterUG22.handshake_lock");
}

bool handshakeLeft(const NxInstallation& nx) {
    const std::string dir = rpcFolder(nx);
    return fs::exists(dir + "/AdapterUG22.handshake") ||
           fs::exists(dir + "/AdapterUG22.handshake_lock");
}

// The pid of a process that has ended and been reaped.
pid_t deadPid() {
    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) == 0)
        ::waitpid(pid, &status, 0);
    return pid;
}

// A loopback port that is bound but never listens: connecting is refused.
struct DeafPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    DeafPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~DeafPort() { ::close(fd); }
};

// Another NX of the installation (publishing under another name): NX runs,
// so the host launches nothing and takes the handshake it finds.
struct OtherNx {
    pid_t pid = -1;
    void start(const NxInstallation& nx, char** envp) {
        std::vector<std::string> env = {"MHVX_NXSIM_NAME=OtherAdapter"};
        for (char** e = envp; *e; ++e)
            env.push_back(*e);
        std::vector<char*> ev;
        for (std::string& v : env)
            ev.push_back(v.data());
        ev.push_back(nullptr);
        std::string exe = nx.ugiiLinuxDir + "/ugraf.exe";
        char* argv[] = {exe.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, ev.data()), 0);
    }
    ~OtherNx() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

}  // namespace

// ===========================================================================
// 2. The demo session and the router
// ===========================================================================

TEST(HostHarness, TheDemoSessionThroughTheLibraryPasses) {
    std::ifstream demo(DEMO_SESSION);
    std::stringstream script;
    script << demo.rdbuf();
    HostRun run;
    const std::string logs = "/tmp/mhvx-host-logs-" + std::to_string(::getpid());
    fs::create_directories(logs);
    runHost(run, script.str(),
            {"MHVX_NX_ENABLE_ASYNC_COMM=", "MHVX_NXSIM_TRANSCRIPT=1", "VC_LOG_DIR=" + logs});
    fs::remove_all(logs);
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    for (const char* line : {
             "-> mhvxGetAdapter_X12 ()",
             "  Name AdapterUG22",
             "  AuthoringAppName UG",
             "  <- appadapter_x12-Client_X12-getAppRegistration ()",
             "  NX: host connected; serving AppAdapter#1, calling Client#1 requestStateReset",
             "  <- appadapter_x12-Client_X12-requestStateReset ()",
             "-> appadapter_x12-AppAdapter_X12-saveModels (bracket, plate to WS1, no folder given)",
             "  <- appadapter_x12-Client_X12-saveToWS (UG 22, \"WS1\", 2 models)",
             "-> appadapter_x12-AppAdapter_X12-eraseFromSession (WS1)",
             "  NX: connection closed by the host; exiting",
             "session passed",
         })
        EXPECT_TRUE(run.has(line)) << line << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find("cipRpcVC::shutdown AdapterUG22Clnt "), std::string::npos);
    EXPECT_NE(run.transcript.find(" Shutdown RPC.\n"), std::string::npos);
    // The installation carries the language extension file: no complaint.
    EXPECT_EQ(run.transcript.find("could not be opened"), std::string::npos) << run.transcript;

    // The workspace steps, whole: every call, the host's callbacks, the
    // conflicts and the files after each step (the work folder as <work>).
    const size_t from = run.transcript.find("-> adapter_x12-Adapter_X12-getWLDAdapterFactory");
    const size_t to = run.transcript.find("release the application adapter");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << run.transcript;
    std::string steps = run.transcript.substr(from, to - from);
    const std::string work = winshim::toWindowsPath((run.tmp / "work").string());
    for (size_t at; (at = steps.find(work)) != std::string::npos;)
        steps.replace(at, work.size(), "<work>");
    // The conflicts' text is the catalogue's (in both failed calls); its
    // insert is the workspace file's name, not the content's name template.
    const std::string conflict = "conflict, severity 3, nut.prt: ";
    size_t at = 0;
    for (int n = 0; n < 2; ++n) {
        at = steps.find(conflict, at);
        ASSERT_NE(at, std::string::npos) << steps;
        const size_t end = steps.find('\n', at);
        EXPECT_EQ(steps.substr(at + conflict.size(), end - at - conflict.size()),
                  "The file of nut.prt could not be placed in the workspace.")
            << steps;
        at += conflict.size();
        steps.replace(at, end - at, "<text>");
    }
    const std::string files1 =
        "  files in the workspace:\n"
        "    bracket-2.prt: \"bracket, revision 2\"\n"
        "    bracket.prt: \"bracket, revision 1\"\n"
        "    plate.prt: \"plate, revision 1\"\n";
    const std::string files2 =
        "  files in the workspace:\n"
        "    bracket-3.prt: \"bracket, revision 2\"\n"
        "    bracket.prt: \"bracket, revision 1\"\n"
        "    plate.prt: \"plate, revision 2\"\n"
        "    washer.prt: \"washer, revision 1\"\n";
    const std::string copy = "  <- wldadapter_x12-WLDClient_X12-copyContentTo (";
    const std::string status = "-> wldadapter_x12-WLDAdapter_X12-getModelSyncStatus (";
    EXPECT_EQ(steps,
              "-> adapter_x12-Adapter_X12-getWLDAdapterFactory ()\n"
              "  = wldadapter_x12::WLDAdapterFactory_X12\n"
              "-> wldadapter_x12-WLDAdapterFactory_X12-create (WS1)\n"
              "  = wldadapter_x12::WLDAdapter_X12\n"
              "-> wldadapter_x12-WLDAdapter_X12-setWLDClient (the host's WLD client)\n"
              "  = done\n"
              "-> wldadapter_x12-WLDAdapter_X12-getCachedPath ()\n"
              "  <- wldadapter_x12-WLDClient_X12-getWLDRoot (WS1, UG, create)\n"
              "    = \"<work>\\workspace\"\n"
              "  = \"<work>\\workspace\"\n"
              "-> wldadapter_x12-WLDAdapter_X12-getEditor ()\n"
              "  = wldadapter_x12::WLDEditor\n" +
                  files1 +
                  "-> wldadapter_x12-WLDEditor-syncUp (bracket.prt from "
                  "<work>\\workspace\\bracket-2.prt)\n"
                  "  <- wldadapter_x12-WLDClient_X12-copyContentFrom (bracket.prt, "
                  "<work>\\workspace\\bracket-2.prt)\n"
                  "    = true (cache revision bracket.prt.1)\n"
                  "  = null\n"
                  "-> wldadapter_x12-WLDEditor-syncUp (plate.prt from "
                  "<work>\\workspace\\plate.prt)\n"
                  "  <- wldadapter_x12-WLDClient_X12-copyContentFrom (plate.prt, "
                  "<work>\\workspace\\plate.prt)\n"
                  "    = true (cache revision plate.prt.1)\n"
                  "  = null\n" +
                  files1 +
                  "host's cache gets plate.prt.2 (plate, revision 2)\n"
                  "host's cache gets washer.prt.1 (washer, revision 1)\n"
                  "-> wldadapter_x12-WLDEditor-syncDown (=plate.prt, +washer.prt, "
                  "bracket.prt>bracket-3.prt)\n" +
                  copy + "plate.prt.2 -> plate.prt)\n    = true\n" + copy +
                  "washer.prt.1 -> washer.prt)\n    = true\n" + copy +
                  "bracket.prt.1 -> bracket-3.prt)\n    = true\n"
                  "  = 0 conflicts\n" +
                  files2 + status + "plate.prt)\n  = Same 1\n" + status +
                  "washer.prt)\n  = Same 1\n" + status + "bracket-3.prt)\n  = Same 1\n" +
                  "host's cache gets plate.prt.3 (plate, revision 3)\n"
                  "host's cache gets nut.prt.1 (nut, revision 1)\n"
                  "-> wldadapter_x12-WLDEditor-syncDown (-washer.prt, =plate.prt, +nut.prt!)\n" +
                  copy + "plate.prt.3 -> plate.prt)\n    = true\n" + copy +
                  "nut.prt.1 -> nut.prt)\n    = false (the cache cannot give the file)\n"
                  "  = 1 conflict\n"
                  "    conflict, severity 3, nut.prt: <text>\n"
                  "    every item rolled back; the host keeps its records\n" +
                  files2 + status + "plate.prt)\n  = Same 1\n" + status +
                  "washer.prt)\n  = Same 1\n" +
                  "-> wldadapter_x12-WLDEditor-syncDown (+bracket.prt, +nut.prt!)\n" + copy +
                  "bracket.prt.1 -> bracket.prt)\n    = true\n" + copy +
                  "nut.prt.1 -> nut.prt)\n    = false (the cache cannot give the file)\n"
                  "  = 1 conflict\n"
                  "    conflict, severity 3, nut.prt: <text>\n"
                  "    every item rolled back; the host keeps its records\n" +
                  files2 +
                  "-> wldadapter_x12-WLDEditor-removeFilesNotInModels (plate.prt, washer.prt, "
                  "bracket-3.prt)\n"
                  "  = true\n"
                  "  files in the workspace:\n"
                  "    bracket-3.prt: \"bracket, revision 2\"\n"
                  "    plate.prt: \"plate, revision 2\"\n"
                  "    washer.prt: \"washer, revision 1\"\n");
}

// Without asynchronous communication the router starts once per model, with
// its exact arguments (a quote in a name stays inside its argument), and
// nothing connects.
TEST(HostHarness, WithoutAsynchronousCommunicationTheRouterRunsOncePerModel) {
    HostRun run;
    runHost(run, "file a.prt A\nfile b\"q.prt B\nopen a:a.prt b:b\"q.prt\npresent 0\n", {});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    // The routers run side by side: their lines come in either order.
    std::vector<std::string> calls = run.routerCalls(2);
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("-ug\t-enable_cancel\t-version=V22.0\t", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("\\\\models\\\\a.prt"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("\\\\models\\\\b\"q.prt"), std::string::npos) << calls[1];
}

// A host whose seccomp filter refuses pidfd_open, with ENOSYS or EPERM (a
// container's filter that does not list the call): the harness cannot take
// a process descriptor of NX, so it watches NX's state in /proc until NX has
// ended, never calling it still running unseen. The session passes with each
// NX seen to end, named once, and none left. NX lingering after the host
// closed makes the harness wait for it rather than find it gone; with two
// adapters at once the first one's NX, lingering 2 s, may still run when
// the second session ends (the library under such a filter does not see it
// and starts its own beside it), so both sessions list it. The filter holds
// for the library and NX too: the session itself passes under it.
TEST(HostHarness, UnderAFilterRefusingPidfdOpenTheHarnessWaitsForNxToEnd) {
    std::ifstream demo(DEMO_SESSION);
    std::stringstream demoScript;
    demoScript << demo.rdbuf();
    struct Case {
        const char* refusal;  // what the filter answers
        std::string script;
        const char* exitAfter;  // MHVX_NXSIM_EXIT_AFTER_MS
        const char* adapters;   // and how they take turns: "" for one
        const char* turns;
        size_t nx;  // the NX processes started
    };
    const std::string shortScript = "file a.prt A\nopen a:a.prt\nsave WS1 a\nerase WS1 true\n";
    for (const Case& c : {
             Case{"ENOSYS", demoScript.str(), "0", "", "", 1},
             Case{"EPERM", demoScript.str(), "0", "", "", 1},
             Case{"ENOSYS", shortScript, "300", "", "", 1},
             Case{"EPERM", shortScript, "300", "", "", 1},
             Case{"ENOSYS", "file a.prt A\nopen a:a.prt\npresent 1\n", "2000", "2", "at-once", 2},
         }) {
        SCOPED_TRACE(std::string(c.refusal) + ", NX ends " + c.exitAfter + " ms after the host, " +
                     (*c.adapters ? std::string(c.adapters) + " adapters " + c.turns
                                  : std::string("one adapter")));
        HostRun run;
        run.wrapper = {WITHOUT_PIDFD_OPEN, c.refusal};
        run.adapters = c.adapters;
        run.turns = c.turns;
        runHost(run, c.script,
                {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1",
                 std::string("MHVX_NXSIM_EXIT_AFTER_MS=") + c.exitAfter});
        if (exitCode(run.status) == 77)
            GTEST_SKIP() << run.transcript;
        EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
        EXPECT_TRUE(run.has("session passed")) << run.transcript;
        EXPECT_EQ(run.transcript.find("still runs"), std::string::npos) << run.transcript;
        auto exited = linesStartingWith(run.transcript, "NX (pid ");
        EXPECT_EQ(exited.size(), c.nx) << run.transcript;
        for (const std::string& line : exited)
            EXPECT_NE(line.find(") exited"), std::string::npos) << run.transcript;
        std::sort(exited.begin(), exited.end());
        EXPECT_EQ(std::unique(exited.begin(), exited.end()), exited.end()) << run.transcript;
        EXPECT_TRUE(processesRunning(run.nx.ugiiLinuxDir + "/ugraf.exe").empty()) << run.transcript;
    }
}

// ===========================================================================
// 3. NX dying and stale handshakes
// ===========================================================================

// NX dies inside a call it serves: the library's request finds the peer
// lost, so the transport fails to send it (status 1) and the SOAP client
// raises cipXSerialization with that text, at once, for each call that
// reaches NX; the harness ends, naming the step. (saveModels in five ways:
// right after the open, two models, after a present, after an update, to
// another location.)
TEST(HostHarness, NxDyingInsideACallFailsThatStepWithTheTransportsFailure) {
    struct Case {
        const char* operation;  // MHVX_NXSIM_EXIT_IN
        const char* script;     // after "file a.prt A" and "file b.prt B"
        const char* step;       // the failing step, as the harness names it
    };
    const std::string failure =
        " failed: cipXSerialization: Transport failed to send the request (1)";
    for (const Case c : {
             Case{"openInSession", "open a:a.prt\n", "step 3 (open)"},
             Case{"isPresentModelInSession", "open a:a.prt\npresent 1\n", "step 4 (present)"},
             Case{"saveModels", "open a:a.prt\nsave WS1 a\npresent 1\n", "step 4 (save)"},
             Case{"saveModels", "open a:a.prt b:b.prt\nsave WS1 a b\n", "step 4 (save)"},
             Case{"saveModels", "open a:a.prt\npresent 1\nsave WS1 a\n", "step 5 (save)"},
             Case{"saveModels", "open a:a.prt\nupdate a:b.prt\nsave WS1 a\n", "step 5 (save)"},
             Case{"saveModels", "open a:a.prt\nsave WS2 a\n", "step 4 (save)"},
             Case{"propagateUpdates", "open a:a.prt\nupdate a:b.prt\n", "step 4 (update)"},
             Case{"eraseFromSession", "open a:a.prt\nerase WS1 true\n", "step 4 (erase)"},
         }) {
        SCOPED_TRACE(std::string(c.operation) + ": " + c.script);
        HostRun run;
        runHost(run, std::string("file a.prt A\nfile b.prt B\n") + c.script,
                {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1",
                 std::string("MHVX_NXSIM_EXIT_IN=") + c.operation});
        EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
        EXPECT_EQ(linesStartingWith(run.transcript, "  NX: started as ").size(), 1u)
            << run.transcript;
        EXPECT_TRUE(run.has(std::string("FAILED ") + c.step + failure)) << run.transcript;
        EXPECT_FALSE(run.has("session passed"));
    }
}

// NX is not running: a save as the session's first call raises XComm with
// the lost connection's text and starts nothing; an update as the first
// call answers done and starts nothing either.
TEST(HostHarness, AFirstSaveOrUpdateStartsNoNx) {
    struct Case {
        const char* script;
        int exit;
        const char* line;  // the transcript's line showing the answer
    };
    for (const Case c : {
             Case{"file a.prt A\nsave WS1 a\n", 1,
                  "FAILED step 2 (save) failed: mhvxcommexc::XComm: Connection with NX 4 lost."},
             Case{"file a.prt A\nupdate a:a.prt\npresent 0\n", 0, "session passed"},
         }) {
        SCOPED_TRACE(c.script);
        HostRun run;
        runHost(run, c.script, {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
        EXPECT_EQ(exitCode(run.status), c.exit) << run.transcript;
        EXPECT_TRUE(run.has(c.line)) << run.transcript;
        EXPECT_EQ(run.transcript.find("NX: "), std::string::npos) << run.transcript;
        EXPECT_TRUE(run.routerCalls(0).empty());
        EXPECT_TRUE(processesRunning(run.nx.ugiiLinuxDir + "/ugraf.exe").empty());
    }
}

// NX dies as soon as the host has connected: the open fails with the
// connection's loss (or, when NX was gone before the host saw it connected,
// with the failed connection), in the installed catalogue's words with NX's
// display name inserted.
TEST(HostHarness, NxDyingOnConnectFailsTheOpenWithTheCataloguesText) {
    HostRun run;
    runHost(run, "file a.prt A\nopen a:a.prt\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_EXIT_IN=connect"});
    EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
    EXPECT_TRUE(run.has("  DisplayName NX 4")) << run.transcript;
    const std::string failed = "FAILED step 2 (open) failed: mhvxcommexc::XComm: ";
    EXPECT_TRUE(run.has(failed + "Connection with NX 4 lost.") ||
                run.has(failed + "Failed to establish connection with NX 4."))
        << run.transcript;
}

// A handshake of a process that has ended, left from an earlier run, while
// NX does not run: the host deletes it before it starts NX and connects to
// the new one. (NX may publish again while the host's connection is being
// accepted; whatever is left is NX's own, never the stale text.)
TEST(HostHarness, AStaleHandshakeOfAnEndedProcessIsClearedBeforeNxStarts) {
    HostRun run;
    const std::string stale = std::to_string(deadPid()) + " 1 AdapterUG22";
    runHost(run, "file a.prt A\nopen a:a.prt\npresent 1\n", {"MHVX_NX_ENABLE_ASYNC_COMM=1"},
            [&](char**) { writeHandshake(run.nx, stale); });
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    EXPECT_NE(run.transcript.find(") exited\n"), std::string::npos) << run.transcript;
    std::ifstream left(rpcFolder(run.nx) + "/AdapterUG22.handshake");
    std::string text;
    std::getline(left, text);
    EXPECT_NE(text, stale);
}

// Folders at the handshake's two names, left by hand or by another program:
// the host clears them before it starts NX (the empty one removed, the one
// with content moved aside with its content), so NX can publish and the
// session passes.
TEST(HostHarness, FoldersAtTheHandshakesNamesAreClearedBeforeNxStarts) {
    HostRun run;
    std::string rpc;
    runHost(run, "file a.prt A\nopen a:a.prt\npresent 1\n", {"MHVX_NX_ENABLE_ASYNC_COMM=1"},
            [&](char**) {
                rpc = rpcFolder(run.nx);
                fs::create_directories(rpc + "/AdapterUG22.handshake_lock");
                fs::create_directories(rpc + "/AdapterUG22.handshake");
                std::ofstream(rpc + "/AdapterUG22.handshake/note") << "the user's";
            });
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(rpc))
        if (e.path().filename().string().rfind("AdapterUG22.handshake.folder-moved-aside-", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream note(aside[0] / "note");
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "the user's");
    EXPECT_FALSE(fs::is_directory(rpc + "/AdapterUG22.handshake_lock"));
    EXPECT_FALSE(fs::is_directory(rpc + "/AdapterUG22.handshake"));
}

// NX runs, so nothing is launched and the handshake found is taken; it names
// a process that has ended, or a running process that does not listen on
// the port. The step fails at once (no wait for the time limit): the ended
// process with the connection failure, the refused connection with the
// RPC layer's failure passed on. Either way the files are consumed.
TEST(HostHarness, AHandshakeOfNoListenerWhileNxRunsFailsTheStep) {
    struct Case {
        const char* what;
        bool ownerRuns;
        const char* failure;  // "%d" stands for the port
    };
    for (const Case c : {
             Case{"ended process", false,
                  "mhvxcommexc::XComm: Failed to establish connection with NX 4."},
             Case{"running process, no listener", true,
                  "ciprpctypes::XRpc: Failed to connect to peer AdapterUG22 on port %d"},
         }) {
        SCOPED_TRACE(c.what);
        HostRun run;
        OtherNx other;
        DeafPort deaf;
        ASSERT_NE(deaf.port, 0);
        runHost(run, "file a.prt A\nopen a:a.prt\n", {"MHVX_NX_ENABLE_ASYNC_COMM=1"},
                [&](char** envp) {
                    other.start(run.nx, envp);
                    const pid_t owner = c.ownerRuns ? ::getpid() : deadPid();
                    writeHandshake(run.nx, std::to_string(owner) + " " + std::to_string(deaf.port) +
                                               " AdapterUG22");
                });
        std::string failure = c.failure;
        if (const size_t at = failure.find("%d"); at != std::string::npos)
            failure.replace(at, 2, std::to_string(deaf.port));
        EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
        EXPECT_TRUE(run.has("FAILED step 2 (open) failed: " + failure)) << run.transcript;
        EXPECT_FALSE(run.has("session passed"));
        EXPECT_FALSE(handshakeLeft(run.nx));
    }
}

// What stands in place of the installation's handshake folder: a file, a
// link to a folder, a folder that cannot be written. The open fails (before
// NX is started: the adapter's tests count the launches) with the
// connection's text first, then the folder and the reason.
namespace {

struct UnservingFolder {
    const char* what;
    std::function<void(const std::string& rpc)> make;
    std::string failure;  // "%s" stands for the folder
};

void expectTheOpenFailsNamingTheFolder(const UnservingFolder& c) {
    SCOPED_TRACE(c.what);
    HostRun run;
    std::string rpc;
    runHost(run, "file a.prt A\nopen a:a.prt\n", {"MHVX_NX_ENABLE_ASYNC_COMM=1"}, [&](char**) {
        rpc = rpcFolder(run.nx);  // made as the adapter makes it
        c.make(rpc);
    });
    std::string failure = c.failure;
    failure.replace(failure.find("%s"), 2, rpc);
    EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
    EXPECT_TRUE(run.has("FAILED step 2 (open) failed: " + failure)) << run.transcript;
    std::error_code ec;
    fs::permissions(rpc, fs::perms::owner_all, ec);
}

}  // namespace

TEST(HostHarness, AHandshakeFolderThatCannotServeFailsTheOpenNamingItAndTheReason) {
    const UnservingFolder cases[] = {
        {"a file",
         [](const std::string& rpc) {
             fs::remove(rpc);
             std::ofstream(rpc) << "x";
         },
         "mhvxcommexc::XComm: Failed to determine handshake file directory: %s: " +
             std::string(std::strerror(ENOTDIR))},
        {"a link to a folder",
         [](const std::string& rpc) {
             fs::rename(rpc, rpc + ".real");
             fs::create_directory_symlink(rpc + ".real", rpc);
         },
         "mhvxcommexc::XComm: Failed to determine handshake file directory: %s: a link, not a "
         "folder"},
    };
    for (const UnservingFolder& c : cases)
        expectTheOpenFailsNamingTheFolder(c);
}

// The read-only row stands apart: root writes into a read-only folder, and
// the harness is a process of its own, so under root (as CI runs) only this
// one reports Skipped; the adapter's tests show the row through the call
// table.
TEST(HostHarness, AReadOnlyHandshakeFolderFailsTheOpenNamingItAndTheReason) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into a read-only folder";
    expectTheOpenFailsNamingTheFolder(
        {"a read-only folder",
         [](const std::string& rpc) {
             fs::permissions(rpc, fs::perms::owner_read | fs::perms::owner_exec);
         },
         "mhvxcommexc::XComm: Failed to establish connection with NX 4.: %s: " +
             std::string(std::strerror(EACCES))});
}

// ===========================================================================
// 4. Two adapters in one host; a release inside the host's callback
// ===========================================================================

// Two adapters from the entry in one host: two graphs with a session each.
// They find NX under the same name, so they take turns: the second, made
// before the first drives anything, starts an NX of its own once the first
// one's has ended, and NX calls back the second adapter's client.
TEST(HostHarness, TwoAdaptersInOneHostEachDriveASessionOfTheirOwn) {
    HostRun run;
    run.adapters = "2";
    runHost(run, "file a.prt A\nopen a:a.prt\nsave WS1 a\nerase WS1 true\npresent 0\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    const size_t second = run.transcript.find("\nadapter 2 of 2\n");
    ASSERT_NE(second, std::string::npos) << run.transcript;
    const std::string first = run.transcript.substr(0, second),
                      next = run.transcript.substr(second);
    EXPECT_EQ(linesStartingWith(first, "-> mhvxGetAdapter_X12 ()").size(), 2u) << run.transcript;
    for (const std::string& half : {first, next}) {
        EXPECT_EQ(linesStartingWith(half, "  NX: started as ").size(), 1u) << run.transcript;
        EXPECT_EQ(
            linesStartingWith(half, "  <- appadapter_x12-Client_X12-requestStateReset").size(), 1u)
            << run.transcript;
        EXPECT_EQ(linesStartingWith(half, "  <- appadapter_x12-Client_X12-saveToWS").size(), 1u)
            << run.transcript;
    }
    const auto exited1 = linesStartingWith(first, "NX (pid ");
    const auto exited2 = linesStartingWith(next, "NX (pid ");
    ASSERT_EQ(exited1.size(), 1u) << run.transcript;
    ASSERT_EQ(exited2.size(), 1u) << run.transcript;
    EXPECT_NE(exited1[0], exited2[0]);
}

// Sessions one after the other in one host thread, each opened as soon as
// the one before released its adapter, while the released NX still takes a
// while to end (still listening): the next session never takes a handshake
// the released NX left, and once that NX has ended it starts its own.
TEST(HostHarness, ASessionOpenedRightAfterAReleaseStartsItsOwnNxOnceTheOldOneEnds) {
    HostRun run;
    run.adapters = "2";
    run.turns = "at-once";
    runHost(
        run, "file a.prt A\nopen a:a.prt\npresent 1\n",
        {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1", "MHVX_NXSIM_EXIT_AFTER_MS=150"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    EXPECT_EQ(linesStartingWith(run.transcript, "  NX: started as ").size(), 2u) << run.transcript;
    EXPECT_EQ(linesStartingWith(run.transcript, "NX (pid ").size(), 2u) << run.transcript;
}

// The host breaks its one-thread rule: while the first adapter's open waits
// inside its first callback, a second thread drives a second adapter. Its
// first call into the CAD connection gets XComm stating the rule, touching
// nothing: the first session goes on and passes, no second NX starts, and a
// new adapter's session on the main thread afterwards passes too.
TEST(HostHarness, ASecondHostThreadIsRefusedByTheOneThreadRuleAndTheNextSessionPasses) {
    HostRun run;
    run.adapters = "2";
    run.turns = "threads";
    runHost(run, "file a.prt A\nopen a:a.prt\nsave WS1 a\nerase WS1 true\npresent 0\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    // Inside the open (under its first callback).
    EXPECT_NE(run.transcript.find("\n  adapter 2 starts on a second thread\n"), std::string::npos)
        << run.transcript;
    EXPECT_TRUE(run.has(std::string("adapter 2 FAILED step session: step 2 (open) failed: "
                                    "mhvxcommexc::XComm: ") +
                        kOneHostThreadRule))
        << run.transcript;
    const size_t next = run.transcript.find("\na new adapter from the entry, on the main thread\n");
    ASSERT_NE(next, std::string::npos) << run.transcript;
    const std::string first = run.transcript.substr(0, next), after = run.transcript.substr(next);
    // One NX for the first session (none for the refused one), one after.
    EXPECT_EQ(linesStartingWith(first, "  NX: started as ").size(), 1u) << run.transcript;
    EXPECT_EQ(linesStartingWith(first, "  <- appadapter_x12-Client_X12-saveToWS").size(), 1u)
        << run.transcript;
    EXPECT_EQ(linesStartingWith(after, "  NX: started as ").size(), 1u) << run.transcript;
    EXPECT_EQ(linesStartingWith(after, "  <- appadapter_x12-Client_X12-saveToWS").size(), 1u)
        << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
}

// A workspace session on a second thread beside an NX session is not bound
// to one thread: while the first adapter's open waits inside its first
// callback, a second adapter drives only the workspace steps, and both pass.
TEST(HostHarness, AWorkspaceSessionOnASecondThreadBesideAnNxSessionPasses) {
    HostRun run;
    run.adapters = "2";
    run.turns = "threads";
    runHost(run,
            "file a.prt A\nopen a:a.prt\npresent 1\nwld WS1\ncache washer.prt washer 1\n"
            "syncdown 0 +washer.prt\nstatus washer.prt\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("adapter 2 passed")) << run.transcript;
    const size_t second = run.transcript.find("\nadapter 2, on the second thread:\n");
    ASSERT_NE(second, std::string::npos) << run.transcript;
    const std::string on2 = run.transcript.substr(second);
    const size_t sync = on2.find("\n  -> wldadapter_x12-WLDEditor-syncDown (+washer.prt)\n");
    ASSERT_NE(sync, std::string::npos) << run.transcript;
    EXPECT_NE(on2.find("\n    = 0 conflicts\n", sync), std::string::npos) << run.transcript;
    EXPECT_EQ(linesStartingWith(on2, "  -> appadapter_x12-AppAdapter_X12-").size(), 0u)
        << run.transcript;
    std::ifstream washer(run.tmp / "work/second/workspace/washer.prt");
    std::string text;
    std::getline(washer, text);
    EXPECT_EQ(text, "washer 1");
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
}

// The demo session with a second adapter on a second thread: adapter 2's
// sync up sends bracket's file up to a cache that does not take it (its own
// workspace holds no file NX saved). The text names the file sent up, not
// the content's Name template.
TEST(HostHarness, TheDemoOnTwoThreadsNamesTheFileTheCacheDidNotTake) {
    std::ifstream demo(DEMO_SESSION);
    std::stringstream script;
    script << demo.rdbuf();
    HostRun run;
    run.adapters = "2";
    run.turns = "threads";
    runHost(run, script.str(), {"MHVX_NX_ENABLE_ASYNC_COMM=1"});
    const std::string raised =
        "! mhvxcntmgmt_l01::XWLDContentEditor: The content cache did not take the file of ";
    const auto lines = linesStartingWith(run.transcript, "    " + raised);
    ASSERT_EQ(lines.size(), 1u) << run.transcript;
    EXPECT_EQ(lines[0].substr(4 + raised.size()), "bracket-2.prt.") << run.transcript;
    EXPECT_EQ(run.transcript.find("{$"), std::string::npos) << run.transcript;
}

// Adapter 2 on the second thread fails other than by the one-thread rule
// (its workspace steps in a workspace of its own, where NX saved nothing):
// the harness says so and exits 1, though adapter 1's session passed.
TEST(HostHarness, ASecondThreadsSessionFailingOtherwiseFailsTheHarness) {
    HostRun run;
    run.adapters = "2";
    run.turns = "threads";
    runHost(run, "file a.prt A\nopen a:a.prt\nsave WS1 a\nwld WS1\nsyncup a.prt\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1"});
    EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
    const std::string failed = "adapter 2 FAILED step session: step 5 (syncup) failed: ";
    EXPECT_EQ(linesStartingWith(run.transcript, failed).size(), 1u) << run.transcript;
    EXPECT_FALSE(run.has("session passed")) << run.transcript;
}

// Whether every process of the executable has ended within ms. The test
// knows them only by their executable, so it looks on a short timer.
bool noneLeftWithin(const std::string& exe, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!processesRunning(exe).empty()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends what a failed case left running, so that later cases start clean.
void killLeft(const std::string& exe) {
    for (const pid_t pid : processesRunning(exe))
        ::kill(pid, SIGKILL);
    noneLeftWithin(exe, 5000);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The host drops its only adapter handle inside its own callback of the
// session's first open or of a later forwarded call (with "+app" its
// application adapter's handles too) and carries on. Nothing of the released
// adapter runs on in freed memory (a crash ends the harness by a signal);
// the running step fails at its next step with the library's exception: the
// lost connection inside the open's waits (at once, with no NX started, when
// the release comes inside the launcher's own question), the RPC layer's
// loss inside a forwarded call. No NX starts after the release, and the NX
// that runs ends.
TEST(HostHarness, AReleaseInsideTheHostsOwnCallbackEndsTheRunningStepAndNxEnds) {
    struct Case {
        const char* callback;  // release-in:<callback>[+app]
        const char* script;    // after "file a.prt A"
        const char* failure;   // how the step fails
        size_t nxStarted;      // NX processes the session started
    };
    const std::string lost = "step 2 (open) failed: mhvxcommexc::XComm: Connection with NX 4 lost.";
    for (const Case c : {
             // NX is not running: the launcher asks the host for NX's command.
             Case{"getAppRegistration", "open a:a.prt\n", lost.c_str(), 0},
             Case{"getAppRegistration+app", "open a:a.prt\n", lost.c_str(), 0},
             // NX has connected; the open waits for its state reset.
             Case{"requestStateReset", "open a:a.prt\n", lost.c_str(), 1},
             Case{"requestStateReset+app", "open a:a.prt\n", lost.c_str(), 1},
             // NX asks where to save inside the forwarded save.
             Case{"getManagedDirectory", "open a:a.prt\nsave WS1 a\npresent 1\n",
                  "step 3 (save) failed: ciprpctypes::XRpc: Connection with peer lost.", 1},
             Case{"getManagedDirectory+app", "open a:a.prt\nsave WS1 a\n",
                  "step 3 (save) failed: ciprpctypes::XRpc: Connection with peer lost.", 1},
         }) {
        SCOPED_TRACE(c.callback);
        HostRun run;
        run.adapters = "1";
        run.turns = std::string("release-in:") + c.callback;
        const auto start = std::chrono::steady_clock::now();
        runHost(run, std::string("file a.prt A\n") + c.script,
                {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
        // No NX was started, so nothing is waited for: the open fails at
        // once, not at the end of NX's 60 s.
        if (c.nxStarted == 0) {
            EXPECT_LT(secondsSince(start), 8.0) << run.transcript;
        }
        EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
        EXPECT_NE(run.transcript.find("host releases the adapter"), std::string::npos)
            << run.transcript;
        EXPECT_TRUE(run.has(std::string("after the release, step session failed: ") + c.failure))
            << run.transcript;
        EXPECT_EQ(linesStartingWith(run.transcript, "  NX: started as ").size(), c.nxStarted)
            << run.transcript;
        EXPECT_TRUE(run.has(std::string("released inside ") + c.callback)) << run.transcript;
        EXPECT_TRUE(processesRunning(run.nx.ugiiLinuxDir + "/ugraf.exe").empty());
    }
}

// The harness says only what happened: a callback that never comes, a name
// that is no callback of the host's client, a script whose failing step
// would fail by the harness's own lack of a workspace, and a mode given the
// wrong number of adapters each end the run with 1 and a line saying why,
// never with "released inside".
TEST(HostHarness, AReleaseThatCannotHappenFailsTheHarness) {
    struct Case {
        const char* turns;
        const char* script;  // after "file a.prt A"
        const char* line;    // the closing line
        const char* adapters = "1";
    };
    for (const Case c : {
             Case{"release-in:showMsg", "open a:a.prt\npresent 1\n",
                  "FAILED step release: no showMsg callback came: the host never released the "
                  "adapter"},
             Case{"release-in:getAppRegistraton", "open a:a.prt\n",
                  "FAILED step arguments: not a callback of the host's client: "
                  "\"getAppRegistraton\""},
             Case{"release-in:getManagedDirectory+ap", "open a:a.prt\n",
                  "FAILED step arguments: not a way to release: getManagedDirectory+ap"},
             Case{"release-in:getManagedDirectory", "open a:a.prt\nsave WS1 a\nwld WS1\nsyncup a\n",
                  "FAILED step arguments: release-in takes a script without workspace steps "
                  "(line 4: wld)"},
             Case{"exit-in:getAppRegistraton", "open a:a.prt\n",
                  "FAILED step arguments: not a callback of the host's client: "
                  "\"getAppRegistraton\""},
             // A mode right but for the number of adapters names that number.
             Case{"release-in:getAppRegistration", "open a:a.prt\n",
                  "FAILED step arguments: release-in takes one adapter, not 2", "2"},
             Case{"exit-in:getAppRegistration", "open a:a.prt\n",
                  "FAILED step arguments: exit-in takes one adapter, not 3", "3"},
             Case{"threads", "open a:a.prt\n",
                  "FAILED step arguments: threads takes two adapters, not 1"},
         }) {
        SCOPED_TRACE(c.turns);
        HostRun run;
        run.adapters = c.adapters;
        run.turns = c.turns;
        runHost(run, std::string("file a.prt A\n") + c.script, {"MHVX_NX_ENABLE_ASYNC_COMM=1"});
        EXPECT_EQ(exitCode(run.status), 1) << run.transcript;
        EXPECT_TRUE(run.has(c.line)) << run.transcript;
        EXPECT_EQ(run.transcript.find("released inside"), std::string::npos) << run.transcript;
        EXPECT_TRUE(noneLeftWithin(run.nx.ugiiLinuxDir + "/ugraf.exe", 10000));
    }
}

// The host releases on another thread while the open waits for the NX it
// has just started (NX takes a while before it publishes its handshake). The
// open fails with the lost connection, and that NX ends with the call: none
// of the session's NX is left after it (not at NX's own 60 s), its handshake
// is gone, and a new host afterwards starts an NX of its own rather than
// being served by the one the released call started.
TEST(HostHarness, AReleaseOnAnotherThreadWhileTheOpenWaitsForItsNxEndsThatNx) {
    HostRun run;
    run.adapters = "1";
    run.turns = "release-in:getAppRegistration+thread";
    runHost(run, "file a.prt A\nopen a:a.prt\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1",
             "MHVX_NXSIM_START_AFTER_MS=1500"});
    const std::string exe = run.nx.ugiiLinuxDir + "/ugraf.exe";
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_NE(run.transcript.find("host has released the adapter on another thread\n"),
              std::string::npos)
        << run.transcript;
    EXPECT_TRUE(
        run.has("after the release, step session failed: step 2 (open) failed: "
                "mhvxcommexc::XComm: Connection with NX 4 lost."))
        << run.transcript;
    EXPECT_EQ(linesStartingWith(run.transcript, "  NX: started as ").size(), 1u) << run.transcript;
    EXPECT_TRUE(run.has("released inside getAppRegistration+thread")) << run.transcript;
    EXPECT_TRUE(noneLeftWithin(exe, 3000));
    EXPECT_FALSE(handshakeLeft(run.nx));

    // A plain session afterwards, over the same installation.
    run.turns.clear();
    runHost(run, "file a.prt A\nopen a:a.prt\npresent 1\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_EQ(linesStartingWith(run.transcript, "  NX: started as ").size(), 1u) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    killLeft(exe);
}

// The host releases the adapter on another thread and exits there while its
// session's thread is inside a forwarded save's callback, which sleeps: the
// process ends with status 0 at once (the callback never returns), nothing
// the release kept runs or is destroyed on the way out, NX ends with its
// connection, and a session afterwards over the same handshake folder passes.
TEST(HostHarness, AHostThatExitsOnAnotherThreadInsideACallbackEndsCleanlyAndNxEnds) {
    HostRun run;
    run.adapters = "1";
    run.turns = "exit-in:getManagedDirectory";
    runHost(run, "file a.prt A\nopen a:a.prt\nsave WS1 a\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
    const std::string exe = run.nx.ugiiLinuxDir + "/ugraf.exe";
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status) << "\n"
                                       << run.transcript;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.transcript;
    EXPECT_NE(run.transcript.find("host exits (status 0) on another thread\n"), std::string::npos)
        << run.transcript;
    EXPECT_EQ(run.transcript.find("host's callback returns after its sleep"), std::string::npos)
        << run.transcript;
    EXPECT_TRUE(noneLeftWithin(exe, 5000));

    // A plain session afterwards, over the same handshake folder.
    run.turns.clear();
    runHost(run, "file a.prt A\nopen a:a.prt\nsave WS1 a\npresent 1\n",
            {"MHVX_NX_ENABLE_ASYNC_COMM=1", "MHVX_NXSIM_TRANSCRIPT=1"});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("session passed")) << run.transcript;
    killLeft(exe);
}

// ===========================================================================
// 5. The application log
// ===========================================================================

// A host process died inside a sync down, and the user then edited the file
// it was writing: the journal's `done` does not match the file at its name.
// The first workspace step of the next host recovers that journal, leaving
// the file in place with the original kept beside it, and says so at level
// 0 through the base library's logger, which the harness ties to
// "<work folder>/application.log" before it makes the first adapter; the
// transcript's closing lines name that file and show the line.
TEST(HostHarness, TheRecoverysLevelZeroLineReachesTheApplicationLog) {
    HostRun run;
    const fs::path ws = run.tmp / "work" / "workspace";
    fs::create_directories(ws);
    std::ofstream(ws / ".bolt.prt.mhvxkeep99-7") << "bolt, the user's\n";
    std::ofstream(ws / "bolt.prt") << "bolt ne\n";
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::ofstream(ws / ".mhvxjournal99-7")
        << "mhvx-sync-journal\t2\t" << host << "\t" << deadPid() << "\t1\n"
        << "aside\tbolt.prt\t.bolt.prt.mhvxkeep99-7\nfetch\tbolt.prt\t0.0\n"
        << "done\tbolt.prt\t7\t1.0\t1.0\t1\n";
    runHost(run, "wld WS1\nstatus bolt.prt\n", {});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;

    const fs::path log = run.tmp / "work" / "application.log";
    std::ifstream in(log);
    std::vector<std::string> lines;
    std::string all;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
        all += l + "\n";
    }
    const std::string said = "bolt.prt does not match what the call wrote: left in place";
    const auto named = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(said) != std::string::npos && l.find(".bolt.prt.mhvxkeep99-7") != l.npos &&
               l.find(" mhvx_host 0 ") != std::string::npos;
    });
    EXPECT_EQ(named, 1) << "application log:\n" << all << run.transcript;
    EXPECT_TRUE(run.has("application log " + fs::absolute(log).string() + " (" +
                        std::to_string(lines.size()) + (lines.size() == 1 ? " line)" : " lines)")))
        << run.transcript;
    const auto shown = linesStartingWith(run.transcript, "  ");
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [&](const std::string& l) { return l.find(said) != l.npos; }),
              1)
        << run.transcript;
    std::ifstream kept(ws / ".bolt.prt.mhvxkeep99-7");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "bolt, the user's");

    // The same work folder again: nothing is left to recover, and the
    // application log starts afresh, so the first run's line is neither in
    // the file nor in this run's transcript.
    runHost(run, "wld WS1\nstatus bolt.prt\n", {});
    EXPECT_EQ(exitCode(run.status), 0) << run.transcript;
    EXPECT_TRUE(run.has("application log " + fs::absolute(log).string() + " (0 lines)"))
        << run.transcript;
    EXPECT_EQ(run.transcript.find(said), std::string::npos) << run.transcript;
}
