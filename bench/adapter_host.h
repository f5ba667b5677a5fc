#pragma once
// The host's part of the programs that drive the adapter library as a host
// does: a new installation of the simulated NX in a temporary folder, the
// library loaded with dlopen, the host's client given to it. A program
// using it is built with MHVX_ADAPTER_LIBRARY, NXSIM_PROGRAM, NXSIM_ROUTER
// and MHVX_MSGCAT_DIR defined (bench/cmake/adapter_host.cmake).

#include <btk/log.h>
#include <dlfcn.h>
#include <unistd.h>
#include <winshim/path.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "adapter_x12_i.h"
#include "hostclient.h"
#include "nxinstall.h"
#include "session.h"

// A step's answer as the host sees it: runs f, "" when it returned, else
// the exception's type and text.
template <typename F>
std::string raisedBy(F&& f) {
    std::string raised;
    xtry<cipXException>([&] { f(); },
                        [&](cipXException* e) {
                            raised = std::string(e->giveRtti()->getName()) + ": " +
                                     e->getDescription().str();
                        });
    return raised;
}

// The application adapter, once the host's client factory is given to the
// library and NX's registration to the client: the adapter's own, else the
// host's records of NX, as the host harness does. The client's folders are
// below work.
inline xrchandle<AppAdapter_X12> connectHost(Adapter_X12& adapter, Transcript& t,
                                             const NxInstallation& nx,
                                             const std::filesystem::path& work) {
    xrchandle<HostClient> client(new HostClient(
        t, winshim::toWindowsPath(std::filesystem::absolute(work / "workspace").string())));
    adapter.initialize(xrchandle<ClientFactory_X12>(new HostClientFactory(t, client)));
    xrchandle<AppAdapter_X12> app = adapter.getAppAdapter();
    xrchandle<AppRegistration_L01> registration;
    xtry<cipXException>([&] { registration = app->getAppRegistrar()->getAppRegistration(); },
                        [&](cipXException*) {});
    if (registration.isNull())
        registration = hostNxRegistration(nx.ugiiDir);
    client->setRegistration(registration);
    return app;
}

// Plays the host around body(adapter, nx, work, why), which answers false
// with why: a new NX installation in a temporary folder (in /dev/shm when it
// can be written), its environment set with asynchronous communication (NX
// is started by the first open, as the demo session runs), work/models and
// work/workspace made, the host's application log (logName, logTitle) tied
// before the library runs, the adapter library loaded. The exit code: 0
// when body answered true, else 1 with "<program>: <why>" on standard error.
template <typename Body>
int runAsHost(const char* program, const std::string& logName, const char* logTitle, Body&& body) {
    namespace fs = std::filesystem;
    using Entry = Adapter_X12* (*)();
    std::string folder = logName;
    std::replace(folder.begin(), folder.end(), '_', '-');
    std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    tmpl += "/" + folder + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "%s: no temporary folder\n", program);
        return 1;
    }
    const fs::path root = tmpl;
    std::string why;
    NxInstallation nx;
    if (!makeNxInstallation((root / "nx").string(), {NXSIM_PROGRAM, NXSIM_ROUTER, MHVX_MSGCAT_DIR},
                            nx, why)) {
        std::fprintf(stderr, "%s: %s\n", program, why.c_str());
        return 1;
    }
    for (const auto& [name, value] : nx.environment())
        setenv(name.c_str(), value.c_str(), 1);
    setenv("MHVX_NX_ENABLE_ASYNC_COMM", "1", 1);
    const fs::path work = root / "work";
    std::error_code ec;
    fs::create_directories(work / "models", ec);
    fs::create_directories(work / "workspace", ec);

    btkLogger* logger = btkLogManager::Create()->GetLogger(logName.c_str(), logTitle);
    logger->SetCurrent();
    btkLogManager::Create()->Tie(logName.c_str(), nullptr, work.c_str(), "application.log");

    int rc = 1;
    void* library = ::dlopen(MHVX_ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto entry =
        library ? reinterpret_cast<Entry>(::dlsym(library, "mhvxGetAdapter_X12")) : nullptr;
    if (!entry) {
        why = library ? "no mhvxGetAdapter_X12" : ::dlerror();
    } else {
        why.clear();
        const std::string raised = raisedBy([&] {
            xrchandle<Adapter_X12> adapter = xrchandle<Adapter_X12>::adopt(entry());
            rc = body(*adapter, static_cast<const NxInstallation&>(nx), work, why) ? 0 : 1;
        });
        if (!raised.empty())
            why = raised;
    }
    if (rc != 0)
        std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    // NX ends with the adapter; its files go with the folder.
    sleep(1);
    fs::remove_all(root, ec);
    return rc;
}
