// The host harness plays the host: it loads the adapter library and runs a
// session script against NX through it, printing the transcript.
//
//   mhvx_host <library> <session script> <work folder>
//             [<adapters> [at-once|threads|release-in:<callback>[+app|+thread]|
//                          exit-in:<callback>]]
//
// With a number of adapters, the entry is called that many times and each
// adapter drives the script in turn, once the NX of the one before has ended
// (they find NX under the same name, so one NX serves one at a time); with
// "at-once", as soon as the one before has been released. With "threads"
// (two adapters) the host breaks its one-thread rule: adapter 2 drives the
// script (only its workspace steps when it has some; in
// "<work folder>/second") on a second thread, started inside
// adapter 1's first callback of its session, and that callback returns once
// adapter 2 is done (at most 10 s); adapter 2's transcript and failure
// follow. Adapter 2 refused by the one-thread rule is the expected outcome;
// any other failure of it ends the harness with 1. Then, NX having ended, a
// new adapter from the entry drives the script on the main thread.
// With "release-in:<callback>" (one adapter, a script without workspace
// steps, a callback of the host's client) the host drops its only handle of
// the adapter inside the session's first callback of that name ("+app": its
// application adapter's handles too; "+thread": a thread started there
// drops it as soon as an NX process runs, at most 10 s later) and carries
// on: the step that was running must fail with the library's exception
// ("+thread": unless the release came once the last step's call had
// returned, so that no step was left to fail), and the harness, after
// naming the NX processes left, waits for them to end; it exits 0 when they
// all ended after that failure, else 1 (also when the callback never came,
// so nothing was released). With "exit-in:<callback>"
// a thread started inside that callback releases the adapter and calls
// exit(0) while the callback sleeps 5 s: the process must end with 0 during
// that sleep; if the callback returns, the harness exits 1.
// The work folder receives "models" (the files the script writes),
// "workspace" (where saves go; the WLD of the workspace steps), "cache"
// (the host's content cache) and "application.log" (below). NX is found as
// the library finds it, from this process's environment (the simulated
// installation's variables).
// Exits 0 when every step passed; otherwise 1 after a line naming the step.
// The harness waits for each NX to end (at most 10 s) through a process
// descriptor, or where pidfd_open is refused by NX's state in /proc; where
// it can do neither, the step "NX exit" fails saying it cannot tell and why.
// With VC_LOG_DIR set, the comm logs' "Shutdown RPC." lines close the
// session.
// The host's application log is "<work folder>/application.log", started
// afresh each run: before the first adapter is made, the base library's
// current logger is tied to it (level 0), as a host ties it to its own
// application log; the WLD adapter ties its logger to the current one, so
// the workspace recovery's level-0 lines (a file left in place with its
// original kept beside it, a journal left alone) reach it. The transcript
// closes with the file's path and its lines: this run's only.
#include <btk/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <winshim/path.h>
#include <winshim/registry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter_x12_i.h"
#include "hostclient.h"
#include "session.h"
#include "xtext.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer. Its runtime's __tls_get_addr interceptor (GCC
// 12's) can take a thread-local block of a library loaded at run time for one
// with an old C library header and record a bogus range for it; the leak
// check's tracer then faults at exit ("Tracer caught signal 11") and a run
// whose session passed ends with 1. The host is the program that loads the
// library at run time: the call is not intercepted here (leaks are still
// checked; such blocks are not searched for pointers).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kNxExitWaitMs = 10000;
// How long a "+thread" release waits for NX to start; how long an "exit-in:"
// callback sleeps while the other thread exits.
constexpr int kNxStartWaitMs = 10000;
constexpr int kExitSleepMs = 5000;

// How a step refused by the host's one-thread rule fails (the library's
// XComm text begins so).
constexpr const char* kOneThreadRefusal =
    "mhvxcommexc::XComm: The host calls the CAD connection from one thread at a time";

// A record's value in brief: text as it is, anything else by its kind.
std::string xanyToHostText(const xany& v) {
    std::string out;
    xtry<cipXException>(
        [&] {
            out.assign(1, '"');
            out.append(text(v.toXString()));
            out.push_back('"');
        },
        [&](cipXException*) { out = "(not a text)"; });
    return out;
}

// The NX folder by the registry, as NX discovery reads it ("" when absent).
std::string registeredUgiiDir() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Unigraphics Solutions\\NX\\4.0", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return "";
    char16_t value[512] = {};
    DWORD type = 0, size = sizeof value - sizeof value[0];
    const LSTATUS rc = RegQueryValueExW(key, u"UGII_BASE_DIR", nullptr, &type,
                                        reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return "";
    std::string dir = xstring(value).str();
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    return dir + "ugii\\";
}

// A process as the harness saw it: its pid, and its start time (clock ticks
// after boot; 0 when unread), which tells a later process under a reused pid
// from it.
struct Seen {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// The process's state letter and start time, from /proc/<pid>/stat; false
// with errno when they cannot be read (ENOENT or ESRCH: no such process).
bool readStat(pid_t pid, char& state, unsigned long long& start) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    const int readErrno = errno;
    ::close(fd);
    if (n < 0) {
        errno = readErrno;
        return false;
    }
    buf[n] = '\0';
    // The command's name, in parentheses, may hold anything: the fields
    // follow its last ')'. State is the third field, the start time the
    // twenty-second.
    const char* close = std::strrchr(buf, ')');
    std::istringstream fields(close ? close + 1 : "");
    std::string skip;
    fields >> state;
    for (int field = 4; field < 22 && fields >> skip;)
        ++field;
    if (!close || !(fields >> start)) {
        errno = EPROTO;
        return false;
    }
    return true;
}

// The running processes whose executable is the given file.
std::vector<Seen> processesOf(const std::string& exe) {
    std::vector<Seen> seen;
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(exe, ec);
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::error_code rc;
        if (fs::read_symlink(fs::path("/proc") / e->d_name / "exe", rc) == want && !rc) {
            Seen s{pid, 0};
            char state = 0;
            if (!readStat(pid, state, s.start))
                s.start = 0;
            seen.push_back(s);
        }
    }
    if (proc)
        ::closedir(proc);
    return seen;
}

// How a wait for a process's end came out.
enum class Exit { ended, runs, unknown };

// Waits for the process seen to end, at most ms; a zombie counts as ended
// (the library's process layer reaps NX, not the harness), and so does a
// reused pid. With a process descriptor it sleeps until the end. Where
// pidfd_open is refused (a seccomp filter may answer ENOSYS or EPERM) it
// looks at the process's state in /proc every few milliseconds instead.
// unknown, with why, when it can do neither: "runs" only of a process it
// looked at for the whole time.
Exit awaitExit(const Seen& p, int ms, std::string& why) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(ms);
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    if (fd < 0 && errno == ESRCH)
        return Exit::ended;
    const int pidfdErrno = fd < 0 ? errno : 0;
    // Looked at once the descriptor is open, so that it names the process
    // seen, not one that took its pid since.
    auto ended = [&](bool& known) {
        char state = 0;
        unsigned long long start = 0;
        known = true;
        if (readStat(p.pid, state, start))
            return state == 'Z' || state == 'X' || (p.start != 0 && start != p.start);
        if (errno == ENOENT || errno == ESRCH)
            return true;
        known = false;
        why = std::string("pidfd_open: ") + (fd < 0 ? std::strerror(pidfdErrno) : "opened") +
              "; /proc/" + std::to_string(p.pid) + "/stat: " + std::strerror(errno);
        return false;
    };
    bool known = false;
    if (ended(known)) {
        if (fd >= 0)
            ::close(fd);
        return Exit::ended;
    }
    if (fd >= 0) {
        // The state unread: the descriptor alone tells.
        Exit r = Exit::runs;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            pollfd pf{fd, POLLIN, 0};
            const int n = ::poll(&pf, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (n == 1) {
                r = Exit::ended;
                break;
            }
            if (n < 0 && errno != EINTR) {
                why = std::string("poll on its process descriptor: ") + std::strerror(errno);
                r = Exit::unknown;
                break;
            }
            if (n == 0 && left <= 0)
                break;
        }
        ::close(fd);
        return r;
    }
    if (!known)
        return Exit::unknown;
    // No descriptor: the process's state, on a short timer.
    for (;;) {
        if (clock::now() >= end)
            return Exit::runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ended(known))
            return Exit::ended;
        if (!known)
            return Exit::unknown;
    }
}

// Waits until a process of the executable runs; false at the time limit.
// A tool's look on a short timer: a process not yet started has nothing to
// wait on.
bool awaitStart(const std::string& exe, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (processesOf(exe).empty()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How the host lets the adapter go inside its callback ("release-in:" and
// "exit-in:"), and what came of it.
struct Release {
    std::string callback;      // the callback's name
    std::string spec;          // as given, after the mode's colon
    bool app = false;          // "+app": the application adapter's handles too
    bool thread = false;       // "+thread": on another thread, once NX runs
    bool exit = false;         // "exit-in:": on another thread, which then exits
    bool happened = false;     // the host released the adapter
    bool byException = false;  // the failed step failed by the library's exception
    ReleaseOrder order;        // "+thread": the release and the last step's return
};

// Parses "<callback>[+app|+thread]" (release-in) or "<callback>" (exit-in)
// into a fresh Release; false with why.
bool parseRelease(const std::string& spec, bool exit, Release& r, std::string& why) {
    r.spec = spec;
    r.exit = exit;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t plus = spec.find('+', at);
        parts.push_back(spec.substr(at, plus - at));
        if (plus == std::string::npos)
            break;
        at = plus + 1;
    }
    r.callback = parts[0];
    if (!HostClient::isCallback(r.callback)) {
        why = "not a callback of the host's client: \"" + r.callback + "\"";
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        bool& flag = parts[i] == "app" ? r.app : r.thread;
        if (exit || (parts[i] != "app" && parts[i] != "thread") || flag) {
            why = "not a way to release: " + spec;
            return false;
        }
        flag = true;
    }
    // The session's thread runs on while the other thread releases: the
    // application adapter's handles stay the session's.
    if (r.app && r.thread) {
        why = "+app and +thread together: " + spec;
        return false;
    }
    return true;
}

using Entry = Adapter_X12* (*)();

// Drives the script through one adapter from the entry, then releases it.
// False with the step and the failure; nx receives the NX processes running
// when the session ended.
// inSession runs inside the first callback of the session's steps.
// release: the callback inside which the host lets the adapter go (then nx
// receives the NX processes running when the step failed).
bool driveAdapter(Transcript& t, xrchandle<Adapter_X12> adapter, const fs::path& work,
                  const std::vector<SessionStep>& steps, std::string& step, std::string& raised,
                  std::vector<Seen>& nx, std::function<void()> inSession = {},
                  Release* release = nullptr) {
    xrchandle<HostClient> client(
        new HostClient(t, winshim::toWindowsPath(fs::absolute(work / "workspace").string())));
    const std::string ugii = registeredUgiiDir();
    const std::string nxExe = winshim::toLinuxPath(ugii + "ugraf.exe");
    bool passed = false;
    xtry<cipXException>(
        [&] {
            step = "initialize";
            t.line("-> adapter_x12-Adapter_X12-initialize (host client factory)");
            adapter->initialize(xrchandle<ClientFactory_X12>(new HostClientFactory(t, client)));
            {
                Transcript::Nested in(t);
                t.line("= done");
            }
            step = "getAppDescriptor";
            t.line("-> adapter_x12-Adapter_X12-getAppDescriptor ()");
            {
                xrchandle<AppDescriptor_L01> d = adapter->getAppDescriptor();
                Transcript::Nested in(t);
                t.line("Name " + text(d->getName()));
                t.line("DisplayName " + text(d->getDisplayName()));
                t.line("AppPrefSectionName " + text(d->getAppPrefSectionName()));
                t.line("VersionPrefSectionName " + text(d->getVersionPrefSectionName()));
                t.line("AuthoringAppName " + text(d->getAuthoringAppName()));
                t.line("AuthoringAppVersion " + text(d->getAuthoringAppVersion()));
            }
            step = "getAppAdapter";
            t.line("-> adapter_x12-Adapter_X12-getAppAdapter ()");
            xrchandle<AppAdapter_X12> app;
            {
                Transcript::Nested in(t);
                app = adapter->getAppAdapter();
                t.line("= " + std::string(app->giveRtti()->getName()));
            }
            // The host's registration of NX: the adapter's own default when its
            // registrar gives one, else the host's records of the registered NX.
            step = "registration";
            t.line("-> cadadapter_l01-AppRegistrar_L01-getAppRegistration ()");
            {
                Transcript::Nested in(t);
                xrchandle<AppRegistration_L01> registration;
                xtry<cipXException>(
                    [&] { registration = app->getAppRegistrar()->getAppRegistration(); },
                    [&](cipXException* e) {
                        t.line("! " + std::string(e->giveRtti()->getName()) + ": " +
                               e->getDescription().str());
                    });
                if (registration.isNull()) {
                    registration = hostNxRegistration(ugii);
                    t.line("= the host's own records (NX folder " + ugii + ")");
                } else {
                    t.line("= " + text(registration->getAppName()));
                    xrchandle<AppRegRecordMap_L01> map = registration->getRegRecordMap();
                    Transcript::Nested records(t);
                    xrchandle<AppRegRecord_L01> r;
                    for (int i = 0; !map.isNull() && map->getAt(i, &r); ++i)
                        t.line(text(r->getName()) + " " + xanyToHostText(r->getValue()));
                }
                client->setRegistration(registration);
            }
            step = "session";
            SessionRunner runner(t, app, fs::absolute(work / "models").string());
            if (!release)
                runner.useWorkspace(adapter, fs::absolute(work / "workspace").string(),
                                    fs::absolute(work / "cache").string());
            if (inSession)
                client->onNextCall(std::move(inSession));
            std::thread releaser;
            if (release && release->thread)
                runner.onLastCallReturned([&] { release->order.lastCallReturned(); });
            if (release)
                client->onCall(release->callback, [&] {
                    if (release->exit) {
                        // The process ends on the other thread while this
                        // callback sleeps; the line after the sleep shows
                        // that it did not.
                        t.line("host starts a thread that releases the adapter and exits");
                        release->happened = true;
                        std::thread([&] {
                            adapter = xrchandle<Adapter_X12>();
                            t.line("host has released the adapter on another thread");
                            t.line("host exits (status 0) on another thread");
                            std::exit(0);
                        }).detach();
                        std::this_thread::sleep_for(std::chrono::milliseconds(kExitSleepMs));
                        t.line("host's callback returns after its sleep");
                        return;
                    }
                    if (release->thread) {
                        t.line("host starts a thread that releases the adapter once NX runs");
                        releaser = std::thread([&] {
                            awaitStart(nxExe, kNxStartWaitMs);
                            // A release once the last step's call has
                            // returned could fail no step.
                            release->order.release([&] { adapter = xrchandle<Adapter_X12>(); });
                            // Once dropped: the line follows the release.
                            t.line("host has released the adapter on another thread");
                            release->happened = true;
                        });
                        return;
                    }
                    t.line(std::string("host releases the adapter") +
                           (release->app ? " and the application adapter" : ""));
                    adapter = xrchandle<Adapter_X12>();
                    if (release->app) {
                        app = xrchandle<AppAdapter_X12>();
                        runner.dropApp();
                    }
                    release->happened = true;
                });
            const bool ran = runner.run(steps);
            if (releaser.joinable())
                releaser.join();
            if (!ran) {
                raised = runner.failure();
                if (release) {
                    release->byException = runner.failedByException();
                    nx = processesOf(nxExe);
                }
                return;
            }
            nx = processesOf(nxExe);
            step = "release";
            t.line("release the application adapter and the adapter");
            app = xrchandle<AppAdapter_X12>();
            adapter = xrchandle<Adapter_X12>();
            passed = true;
        },
        [&](cipXException* e) {
            raised = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
        });
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: mhvx_host <library> <session script> <work folder> "
                     "[<adapters> [at-once|threads|release-in:<callback>[+app|+thread]|"
                     "exit-in:<callback>]]\n");
        return 2;
    }
    Transcript t(stdout);
    auto failed = [&](const std::string& step, const std::string& why) {
        t.line("FAILED step " + step + ": " + why);
        return 1;
    };

    std::ifstream scriptFile(argv[2]);
    std::stringstream script;
    script << scriptFile.rdbuf();
    std::vector<SessionStep> steps;
    std::string error;
    if (!scriptFile || !parseSessionScript(script.str(), steps, error))
        return failed("script", scriptFile ? error : std::string("cannot read ") + argv[2]);
    const fs::path work = argv[3];
    std::error_code ec;
    fs::create_directories(work / "models", ec);
    fs::create_directories(work / "workspace", ec);
    if (ec)
        return failed("work folder", ec.message());

    // The application log, before anything of the library runs; started
    // afresh, so a reused work folder's earlier lines never show as this
    // session's.
    const fs::path applicationLog = fs::absolute(work / "application.log", ec);
    std::error_code gone;
    fs::remove(applicationLog, gone);
    btkLogger* hostLogger = btkLogManager::Create()->GetLogger("mhvx_host", "MHVX host");
    hostLogger->SetCurrent();
    btkLogManager::SetAreaLevel("mhvx_host", 0);
    if (ec ||
        !btkLogManager::Create()->Tie("mhvx_host", nullptr, applicationLog.parent_path().c_str(),
                                      applicationLog.filename().c_str()))
        return failed("work folder", "cannot open " + applicationLog.string());

    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return failed("load", ::dlerror());
    t.line(std::string("library loaded: ") + argv[1]);
    auto entry = reinterpret_cast<Entry>(::dlsym(library, "mhvxGetAdapter_X12"));
    if (!entry)
        return failed("entry", "no mhvxGetAdapter_X12");

    int adapters = 1;
    if (argc >= 5 && (adapters = std::atoi(argv[4])) < 1)
        return failed("arguments", std::string("not a number of adapters: ") + argv[4]);
    const std::string turns = argc == 6 ? argv[5] : "";
    Release release;
    const bool releasing = turns.rfind("release-in:", 0) == 0 || turns.rfind("exit-in:", 0) == 0;
    // A mode that is right but for the number of adapters names that number.
    const int wanted = turns == "threads" ? 2 : releasing ? 1 : 0;
    if (wanted != 0 && adapters != wanted)
        return failed("arguments", turns.substr(0, turns.find(':')) + " takes " +
                                       (wanted == 1 ? "one adapter" : "two adapters") + ", not " +
                                       std::to_string(adapters));
    if (!turns.empty() && turns != "at-once" && wanted == 0)
        return failed("arguments", "not a way to take turns: " + turns);
    if (releasing) {
        const bool exit = turns.rfind("exit-in:", 0) == 0;
        std::string why;
        if (!parseRelease(turns.substr(turns.find(':') + 1), exit, release, why))
            return failed("arguments", why);
        // A release ends the session: its workspace steps would only fail
        // by the harness's own lack of a workspace.
        for (const SessionStep& s : steps)
            if (isWorkspaceStep(s))
                return failed("arguments", turns.substr(0, turns.find(':')) +
                                               " takes a script without workspace steps (line " +
                                               std::to_string(s.line) + ": " + s.verb + ")");
    }
    // Every adapter exists before the first drives its session.
    std::vector<xrchandle<Adapter_X12>> all;
    std::string raised;
    xtry<cipXException>(
        [&] {
            for (int i = 0; i < adapters; ++i) {
                t.line("-> mhvxGetAdapter_X12 ()");
                all.push_back(xrchandle<Adapter_X12>::adopt(entry()));
                Transcript::Nested in(t);
                t.line("= " + std::string(all.back()->giveRtti()->getName()));
            }
        },
        [&](cipXException* e) {
            raised = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
        });
    if (!raised.empty())
        return failed("entry", raised);
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (all[i].get() == all[j].get())
                return failed("entry", "the same adapter twice");
    // Waits for each NX process to end; "" once all have, else why not (the
    // first that still runs, or that the harness cannot tell of). An NX that
    // outlived the session after it is listed by both: it is named once.
    auto awaitNx = [&](const std::vector<Seen>& nx) {
        for (size_t i = 0; i < nx.size(); ++i) {
            const Seen& p = nx[i];
            if (std::any_of(nx.begin(), nx.begin() + static_cast<std::ptrdiff_t>(i),
                            [&](const Seen& q) { return q.pid == p.pid && q.start == p.start; }))
                continue;
            const std::string name = "NX (pid " + std::to_string(p.pid) + ")";
            std::string why;
            switch (awaitExit(p, kNxExitWaitMs, why)) {
                case Exit::ended:
                    t.line(name + " exited");
                    continue;
                case Exit::runs:
                    return name + " still runs";
                case Exit::unknown:
                    return "cannot tell whether " + name + " has ended: " + why;
            }
        }
        return std::string();
    };
    if (turns == "threads") {
        xrchandle<Adapter_X12> second = std::move(all[1]);
        Transcript secondT;
        std::string secondStep, secondRaised;
        std::vector<Seen> secondNx;
        bool secondPassed = false, secondDone = false;
        std::mutex m;
        std::condition_variable cv;
        std::thread other;
        const fs::path secondWork = work / "second";
        fs::create_directories(secondWork / "models", ec);
        fs::create_directories(secondWork / "workspace", ec);
        const auto wld = std::find_if(steps.begin(), steps.end(),
                                      [](const SessionStep& s) { return s.verb == "wld"; });
        const std::vector<SessionStep> secondSteps(wld == steps.end() ? steps.begin() : wld,
                                                   steps.end());
        auto startSecond = [&] {
            t.line("adapter 2 starts on a second thread");
            other = std::thread([&] {
                secondPassed = driveAdapter(secondT, std::move(second), secondWork, secondSteps,
                                            secondStep, secondRaised, secondNx);
                std::lock_guard<std::mutex> lock(m);
                secondDone = true;
                cv.notify_all();
            });
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return secondDone; });
        };
        t.line("adapter 1 of 2");
        std::string step;
        std::vector<Seen> nx;
        const bool passed =
            driveAdapter(t, std::move(all[0]), work, steps, step, raised, nx, startSecond);
        if (other.joinable())
            other.join();
        t.line("adapter 2, on the second thread:");
        {
            Transcript::Nested in(t);
            for (const std::string& line : secondT.lines())
                t.line(line);
        }
        t.line(secondPassed ? "adapter 2 passed"
                            : "adapter 2 FAILED step " + secondStep + ": " + secondRaised);
        if (!passed)
            return failed(step, raised);
        if (!secondPassed && secondRaised.find(kOneThreadRefusal) == std::string::npos)
            return 1;  // the line above names adapter 2's step
        nx.insert(nx.end(), secondNx.begin(), secondNx.end());
        if (const std::string why = awaitNx(nx); !why.empty())
            return failed("NX exit", why);
        t.line("a new adapter from the entry, on the main thread");
        all.clear();
        all.push_back(xrchandle<Adapter_X12>::adopt(entry()));
    }
    if (releasing) {
        std::string step;
        std::vector<Seen> nx;
        const bool passed =
            driveAdapter(t, std::move(all[0]), work, steps, step, raised, nx, {}, &release);
        if (!release.happened)
            return failed(
                release.exit ? "exit" : "release",
                "no " + release.callback + " callback came: the host never released the adapter");
        if (release.exit)
            return failed("exit", "the host did not exit inside " + release.callback);
        const std::string refused =
            releaseVerdict(release.spec, passed, release.order, release.byException);
        if (!passed)
            t.line("after the release, step " + step + " failed: " + raised);
        if (!refused.empty())
            return failed("release", refused);
        if (passed)
            t.line(
                "the release came after the last step's call had returned: no step was left "
                "to fail");
        t.line("NX processes left: " + std::to_string(nx.size()));
        if (const std::string why = awaitNx(nx); !why.empty())
            return failed("NX exit", why);
        t.line("released inside " + release.spec);
        return 0;
    }
    std::vector<Seen> released;
    for (size_t i = 0; i < all.size(); ++i) {
        if (adapters > 1 && turns != "threads")
            t.line("adapter " + std::to_string(i + 1) + " of " + std::to_string(adapters));
        std::string step;
        std::vector<Seen> nx;
        if (!driveAdapter(t, std::move(all[i]), work, steps, step, raised, nx))
            return failed(step, raised);
        released.insert(released.end(), nx.begin(), nx.end());
        if (turns != "at-once")
            if (const std::string why = awaitNx(std::exchange(released, {})); !why.empty())
                return failed("NX exit", why);
    }
    if (const std::string why = awaitNx(released); !why.empty())
        return failed("NX exit", why);
    if (const char* logs = std::getenv("VC_LOG_DIR")) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(logs, ec))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::ifstream in(f);
            for (std::string line; std::getline(in, line);)
                if (line.find("Shutdown RPC.") != std::string::npos)
                    t.line("comm log " + f.filename().string() + ": " + line);
        }
    }
    {
        std::ifstream file(applicationLog);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        t.line("application log " + applicationLog.string() + " (" + std::to_string(lines.size()) +
               (lines.size() == 1 ? " line)" : " lines)"));
        Transcript::Nested in(t);
        for (const std::string& line : lines)
            t.line(line);
    }
    t.line("session passed");
    return 0;
}
