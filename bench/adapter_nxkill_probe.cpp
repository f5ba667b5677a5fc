// What a large call meets when NX dies during it, as a host sees it: this
// program plays the host (it loads libmhvxadapter.so with dlopen, as the
// host harness does), starts the simulated NX of a new installation in a
// temporary folder by opening one model (asynchronous communication, as
// `bash mhvx.sh demo` runs), then for each case makes one call with a text
// of the given number of characters and kills NX (SIGKILL) that many
// milliseconds after the case began, unless the call has returned by then.
// Before each case NX runs and is connected (an open starts a new one when
// the case before left none). Not run by `bash mhvx.sh bench`: build the
// target adapter_nxkill_probe and run build/bench/adapter_nxkill_probe.
//
//   adapter_nxkill_probe [<characters> [<runs> [<call>:<ms>,...]]]
//
// <call> is test (an echo through `test`) or erase (`eraseFromSession` of a
// location no model has); <ms> is the kill's delay, "-" for no kill; a
// negative delay kills NX that long before the case begins. Default:
// 60,000,000 characters, 3 runs, test and erase at -, -400, -100, -20, -5,
// 0, 50, 100, 200, 400, 800, 1000 and 1200 ms. One line a case:
//
//   CASE <call> <ms> <run> | <answer> | <seconds> s | killed at <ms> |
//        called at <ms> | NX before <pids> after <pids> | new NX seen at <ms>
//
// Times count from the case's start. The host makes the call's text before
// the case begins, so the call goes in at once ("called at 0"); with
// MHVX_PROBE_TEXT_IN_CALL set it makes the text inside the case, as a host
// that makes it in the call's own expression, and "called at" says when the
// call went in. The answer is "answered <characters>" (test: the size of
// the text echoed), "answered true|false" (erase), or the exception's type
// and text. No verdict is judged here. MHVX_BENCH_TRANSCRIPT set: the
// host's calls and callbacks on standard error.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adapter_host.h"
#include "string_echo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running processes of that executable (its path resolved).
std::vector<pid_t> processesOf(const std::string& exe) {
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

std::string listed(const std::vector<pid_t>& pids) {
    if (pids.empty())
        return "none";
    std::string s;
    for (pid_t p : pids) {
        if (!s.empty())
            s.push_back(',');
        s.append(std::to_string(p));
    }
    return s;
}

bool contains(const std::vector<pid_t>& pids, pid_t p) {
    for (pid_t q : pids)
        if (q == p)
            return true;
    return false;
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr int kNoKill = INT_MIN;

struct Case {
    std::string call;  // test or erase
    int killMs;        // kNoKill: no kill; below 0: that long before the call
};

bool run(Adapter_X12& adapter, const NxInstallation& nx, const fs::path& work, std::size_t chars,
         int runs, const std::vector<Case>& cases, std::string& why) {
    Transcript t(std::getenv("MHVX_BENCH_TRANSCRIPT") ? stderr : nullptr);
    xrchandle<AppAdapter_X12> app = connectHost(adapter, t, nx, work);

    std::vector<SessionStep> steps;
    if (!parseSessionScript("file a.prt a, revision 1\nopen a:a.prt\n", steps, why))
        return false;
    SessionRunner runner(t, app, fs::absolute(work / "models").string());
    const std::string ugraf = nx.ugiiLinuxDir + "/ugraf.exe";
    const std::string text = stringEchoText(chars);

    for (const Case& c : cases) {
        for (int r = 1; r <= runs; ++r) {
            // NX runs and the session is connected to it.
            for (int tries = 0; !app->isPropagateUpdatePossible() || processesOf(ugraf).empty();
                 ++tries) {
                if (tries == 3) {
                    why = "NX not connected before the case: " + runner.failure();
                    return false;
                }
                SessionRunner again(t, app, fs::absolute(work / "models").string());
                again.run(steps);
            }
            const std::vector<pid_t> before = processesOf(ugraf);

            const bool textInCall = std::getenv("MHVX_PROBE_TEXT_IN_CALL") != nullptr;
            xany data;
            if (!textInCall)
                data = text.c_str();
            std::atomic<bool> returned{false};
            std::atomic<double> killedAt{-1}, newSeenAt{-1};
            std::atomic<bool> stop{false};
            double killedBefore = 0;
            if (c.killMs != kNoKill && c.killMs < 0) {
                const Clock::time_point k = Clock::now();
                for (pid_t p : before)
                    ::kill(p, SIGKILL);
                std::this_thread::sleep_until(k + std::chrono::milliseconds(-c.killMs));
                killedBefore = -msSince(k);
            }
            const Clock::time_point t0 = Clock::now();
            // Kills NX at the delay, unless the call has returned; watches
            // for an NX the case did not begin with.
            std::thread watcher([&] {
                while (!stop.load()) {
                    const double now = msSince(t0);
                    if (c.killMs != kNoKill && c.killMs >= 0 && killedAt.load() < 0 &&
                        now >= c.killMs && !returned.load()) {
                        for (pid_t p : before)
                            ::kill(p, SIGKILL);
                        killedAt = msSince(t0);
                    }
                    if (newSeenAt.load() < 0)
                        for (pid_t p : processesOf(ugraf))
                            if (!contains(before, p)) {
                                newSeenAt = msSince(t0);
                                break;
                            }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            std::string answer;
            double callAt = 0;  // when the host's text was made and the call went in
            const std::string raised = raisedBy([&] {
                if (c.call == "test") {
                    if (textInCall)
                        data = stringEchoText(chars).c_str();
                    callAt = msSince(t0);
                    xany back = app->test(1, std::move(data));
                    const xstring* s = back.peekString();
                    answer = s ? "answered " + std::to_string(s->str().size())
                               : std::string("answered a non-text");
                } else {
                    std::string made;
                    if (textInCall)
                        made = stringEchoText(chars);
                    const std::string& location = textInCall ? made : text;
                    callAt = msSince(t0);
                    answer = app->eraseFromSession(location.c_str()) ? "answered true"
                                                                     : "answered false";
                }
            });
            const double seconds = msSince(t0) / 1000.0;
            returned = true;
            // A moment for NX's end to be seen and a new NX to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
            watcher.join();
            const std::vector<pid_t> after = processesOf(ugraf);
            char line[512];
            std::snprintf(line, sizeof line, "%.3f s", seconds);
            std::string killed = "no kill";
            if (killedBefore < 0)
                killed = "killed at " + std::to_string(static_cast<int>(killedBefore));
            else if (killedAt.load() >= 0)
                killed = "killed at " + std::to_string(static_cast<int>(killedAt));
            std::string seen =
                newSeenAt.load() < 0
                    ? std::string("no new NX")
                    : "new NX seen at " + std::to_string(static_cast<int>(newSeenAt));
            std::printf(
                "CASE %s %s %d | %s | %s | %s | called at %d | NX before %s after %s | %s\n",
                c.call.c_str(), c.killMs == kNoKill ? "-" : std::to_string(c.killMs).c_str(), r,
                raised.empty() ? answer.c_str() : raised.c_str(), line, killed.c_str(),
                static_cast<int>(callAt), listed(before).c_str(), listed(after).c_str(),
                seen.c_str());
            std::fflush(stdout);
        }
    }
    return true;
}

bool parseCases(const char* spec, std::vector<Case>& cases) {
    std::string s = spec;
    std::size_t at = 0;
    while (at <= s.size()) {
        const std::size_t end = std::min(s.find(',', at), s.size());
        const std::string item = s.substr(at, end - at);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        Case c{item.substr(0, colon), kNoKill};
        const std::string ms = item.substr(colon + 1);
        if (c.call != "test" && c.call != "erase")
            return false;
        if (ms != "-")
            c.killMs = std::atoi(ms.c_str());
        cases.push_back(c);
        at = end + 1;
    }
    return !cases.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t chars = 60000000;
    int runs = 3;
    std::vector<Case> cases;
    if (argc > 1)
        chars = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    if (argc > 2)
        runs = std::atoi(argv[2]);
    if (argc > 3) {
        if (!parseCases(argv[3], cases))
            chars = 0;
    } else {
        for (const char* call : {"test", "erase"})
            for (int ms : {kNoKill, -400, -100, -20, -5, 0, 50, 100, 200, 400, 800, 1000, 1200})
                cases.push_back({call, ms});
    }
    if (argc > 4 || chars == 0 || runs < 1) {
        std::fprintf(stderr,
                     "usage: adapter_nxkill_probe [<characters> [<runs> [<call>:<ms>,...]]]\n");
        return 2;
    }

    return runAsHost(
        "adapter_nxkill_probe", "mhvx_nxkill_probe", "MHVX probe",
        [&](Adapter_X12& adapter, const NxInstallation& nx, const fs::path& work,
            std::string& why) { return run(adapter, nx, work, chars, runs, cases, why); });
}
