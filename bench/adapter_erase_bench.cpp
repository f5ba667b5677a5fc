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

#include <btk/log.h>
#include <dlfcn.h>
#include <unistd.h>
#include <winshim/path.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_x12_i.h"
#include "hostclient.h"
#include "nxinstall.h"
#include "page_faults.h"
#include "session.h"
#include "string_echo.h"

namespace {

namespace fs = std::filesystem;

using Entry = Adapter_X12* (*)();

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
    xrchandle<HostClient> client(
        new HostClient(t, winshim::toWindowsPath(fs::absolute(work / "workspace").string())));
    adapter.initialize(xrchandle<ClientFactory_X12>(new HostClientFactory(t, client)));
    xrchandle<AppAdapter_X12> app = adapter.getAppAdapter();
    xrchandle<AppRegistration_L01> registration;
    xtry<cipXException>([&] { registration = app->getAppRegistrar()->getAppRegistration(); },
                        [&](cipXException*) {});
    // As the host harness: its own records of NX when the adapter gives none.
    if (registration.isNull())
        registration = hostNxRegistration(nx.ugiiDir);
    client->setRegistration(registration);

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

    std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    tmpl += "/mhvx-erase-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "adapter_erase_bench: no temporary folder\n");
        return 1;
    }
    const fs::path root = tmpl;
    std::string why;
    NxInstallation nx;
    if (!makeNxInstallation((root / "nx").string(), {NXSIM_PROGRAM, NXSIM_ROUTER, MHVX_MSGCAT_DIR},
                            nx, why)) {
        std::fprintf(stderr, "adapter_erase_bench: %s\n", why.c_str());
        return 1;
    }
    for (const auto& [name, value] : nx.environment())
        setenv(name.c_str(), value.c_str(), 1);
    // Asynchronous communication, as the demo session runs: NX is started by
    // the first open.
    setenv("MHVX_NX_ENABLE_ASYNC_COMM", "1", 1);
    const fs::path work = root / "work";
    std::error_code ec;
    fs::create_directories(work / "models", ec);
    fs::create_directories(work / "workspace", ec);

    // The host's application log, tied before the library runs, as a host does.
    btkLogger* logger = btkLogManager::Create()->GetLogger("mhvx_erase_bench", "MHVX bench");
    logger->SetCurrent();
    btkLogManager::Create()->Tie("mhvx_erase_bench", nullptr, work.c_str(), "application.log");

    int rc = 1;
    void* library = ::dlopen(MHVX_ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto entry =
        library ? reinterpret_cast<Entry>(::dlsym(library, "mhvxGetAdapter_X12")) : nullptr;
    if (!entry) {
        why = library ? "no mhvxGetAdapter_X12" : ::dlerror();
    } else {
        xtry<cipXException>(
            [&] {
                xrchandle<Adapter_X12> adapter = xrchandle<Adapter_X12>::adopt(entry());
                rc = run(*adapter, nx, work, sizes, calls, why) ? 0 : 1;
            },
            [&](cipXException* e) {
                why = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
            });
    }
    if (rc != 0)
        std::fprintf(stderr, "adapter_erase_bench: %s\n", why.c_str());
    // NX ends with the adapter; its files go with the folder.
    sleep(1);
    fs::remove_all(root, ec);
    return rc;
}
