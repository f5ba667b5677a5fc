// The pages one large call takes through the adapter library, as a host
// sees them: this program plays the host (it loads libmhvxadapter.so with
// dlopen, as the host harness does), starts the simulated NX of a new
// installation in a temporary folder by opening one model (with
// asynchronous communication, as `bash mhvx.sh demo` runs), then calls
// eraseFromSession with a location of the given number of characters, again
// and again. Each call's host text is made anew, as a host's would be.
// For each call it prints the minor page faults (fresh pages) of this
// process, all its threads, in two spans: the call alone, and the host's
// making of the text with the call; each in pages and in texts (fresh bytes
// / the text's size). The figures after the first call are the steady ones.
//
//   adapter_erase_bench [<characters> [<calls>]]
//
// Default: 60,000,000 characters, then 48,000,000, 6 calls each (one
// process). Each size ends with "STEADY <characters> <median pages a call
// alone> <texts> <median pages with the text> <texts> <peak MiB>" over the
// calls after the first. No goal is judged here: the figures inform.
// MHVX_BENCH_TRANSCRIPT set: the host's calls and callbacks on standard
// error.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_host.h"
#include "page_faults.h"
#include "string_echo.h"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The run's steps against one adapter: NX started by an open, then the
// erase calls of each size. False with why.
bool run(Adapter_X12& adapter, const NxInstallation& nx, const fs::path& work,
         const std::vector<std::size_t>& sizes, int calls, std::string& why) {
    Transcript t(std::getenv("MHVX_BENCH_TRANSCRIPT") ? stderr : nullptr);
    xrchandle<AppAdapter_X12> app = connectHost(adapter, t, nx, work);

    // One model opened: NX runs and the application adapter is connected.
    std::vector<SessionStep> steps;
    if (!parseSessionScript("file a.prt a, revision 1\nopen a:a.prt\n", steps, why))
        return false;
    SessionRunner runner(t, app, fs::absolute(work / "models").string());
    if (!runner.run(steps)) {
        why = "starting NX: " + runner.failure();
        return false;
    }

    const long page = sysconf(_SC_PAGESIZE);
    for (std::size_t chars : sizes) {
        const double textPages = static_cast<double>(chars) / static_cast<double>(page);
        std::vector<double> alone, withText;
        resetPeakOf(getpid());
        for (int i = 0; i < calls; ++i) {
            const long f0 = minorFaults();
            const std::string text = stringEchoText(chars);
            const long f1 = minorFaults();
            // A location no model has: NX answers false.
            const bool erased = app->eraseFromSession(text.c_str());
            const long f2 = minorFaults();
            if (erased) {
                why = "eraseFromSession answered true";
                return false;
            }
            std::printf(
                "call %d of %zu characters: %ld pages alone (%.2f texts), %ld with the "
                "host's text (%.2f texts)\n",
                i + 1, chars, f2 - f1, static_cast<double>(f2 - f1) / textPages, f2 - f0,
                static_cast<double>(f2 - f0) / textPages);
            std::fflush(stdout);
            if (i > 0) {
                alone.push_back(static_cast<double>(f2 - f1));
                withText.push_back(static_cast<double>(f2 - f0));
            }
        }
        const double a = median(alone), w = median(withText);
        std::printf("STEADY %zu %.0f %.2f %.0f %.2f %.0f\n", chars, a, a / textPages, w,
                    w / textPages, static_cast<double>(statusKbOf(getpid(), "VmHWM")) / 1024.0);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {60000000, 48000000};
    int calls = 6;
    if (argc > 1)
        sizes = {static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))};
    if (argc > 2)
        calls = std::atoi(argv[2]);
    if (argc > 3 || sizes[0] == 0 || calls < 2) {
        std::fprintf(stderr, "usage: adapter_erase_bench [<characters> [<calls, 2 or more>]]\n");
        return 2;
    }

    return runAsHost("adapter_erase_bench", "mhvx_erase_bench", "MHVX bench",
                     [&](Adapter_X12& adapter, const NxInstallation& nx, const fs::path& work,
                         std::string& why) { return run(adapter, nx, work, sizes, calls, why); });
}
