// The library's entry and the NX adapter over a simulated NX installation
// (a mapped drive, a file-backed registry, a compiled router that reports its
// arguments through a FIFO): the object graph, NX discovery, models opened
// through the router, the launch failures, and the process, registry and
// file helpers against real children and files.
//
// Divisions, in order:
//   1. Fixtures: the simulated installation, the host's client and factory
//   2. Entry and object graph
//   3. NX discovery
//   4. Opening models through the router
//   5. Launching NX from the host's registration
//   6. Process helpers against real children
//   7. Registry and file helpers
#include <gtest/gtest.h>

#include <adapter/helpers.h>
#include <adapter/nxadapter.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winshim/registry.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nxfixture.h"
#include "tempdir.h"

extern char** environ;

// ===========================================================================
// 1. Fixtures: the simulated installation, the host's client and factory
// ===========================================================================

namespace {

namespace fs = std::filesystem;

std::string nxFailure(const std::function<void()>& f) {
    std::string text = "none";
    xtry<cipXException>(f, [&](cipXException* e) {
        text = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
    });
    return text;
}

void writeNxFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A simulated workstation: drive Q: is a temporary folder, the registry lives
// in it, and the product root too.
class Nx : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MHVX_DRIVE_Q", root.c_str(), 1);
        ::setenv("MHVX_REGISTRY_DIR", (root / "reg").c_str(), 1);
        ::setenv("ZERITH_HVX_ROOT", (root / "home").c_str(), 1);
        for (const char* v :
             {"UGII_ENV_FILE", "UGII_CUSTOM_DIRECTORY_FILE", "UGII_DEFAULT_MENU_DIR", "HOMEDRIVE",
              "HOMEPATH", "MHVX_NX_ENABLE_ASYNC_COMM"})
            ::unsetenv(v);
        router = std::make_unique<RouterLog>(root);
    }
    void TearDown() override {
        router.reset();
        for (const char* v :
             {"MHVX_DRIVE_Q", "MHVX_REGISTRY_DIR", "ZERITH_HVX_ROOT", "MHVX_NX_ENABLE_ASYNC_COMM"})
            ::unsetenv(v);
    }
    void registerNx(const char* version, const std::string& base) {
        ::registerNx(root / "reg", version, base);
    }
    void installNx() { ::installNx(root, root / "reg"); }
    std::vector<std::string> routerLines(std::size_t n) { return router->lines(n); }
    TempDir mTemp;
    fs::path root = mTemp.path();
    std::unique_ptr<RouterLog> router;
};

// The host's client: its registration answers the start command given.
class NxHostClient : public Client_X12_i {
public:
    explicit NxHostClient(bool* destroyed = nullptr) : mDestroyed(destroyed) {}
    ~NxHostClient() override {
        if (mDestroyed)
            *mDestroyed = true;
    }
    xrchandle<AppRegistration_L01> getAppRegistration() override { return registration; }
    xrchandle<AppRegistration_L01> registration;

private:
    bool* mDestroyed;
};

class HostFactory : public ClientFactory_X12_i {
public:
    xrchandle<Client_X12> getClient(const char* name) override {
        names.push_back(name);
        return client;
    }
    xrchandle<Client_X12> client;
    std::vector<std::string> names;
};

// A registration whose "CADStartupCommand" record holds the value; without
// a value (nullptr) the map has no such record; without a map (noMap) the
// registration has none.
xrchandle<AppRegistration_L01> registration(const xany* value, bool noMap = false) {
    xrchandle<AppRegRecordMap_L01> map;
    if (!noMap) {
        map = AppRegRecordMap_L01::create();
        if (value)
            map->set("CADStartupCommand",
                     xrchandle<AppRegRecord_L01>(new AppRegRecord_L01_i(
                         xstring("CADStartupCommand"), *value, 1, xstring("Start"), 1, 1, 1)));
    }
    return xrchandle<AppRegistration_L01>(
        new AppRegistration_L01_i(xstring("AdapterUG22"), xstring("AdapterUG22"), map));
}

xrchandle<DBModelSeq_X12> modelsAt(std::vector<const char*> roots) {
    xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
    for (const char* r : roots) {
        xrchandle<ContentItem_X12> content;
        if (r)
            content =
                new ContentItem_X12_i(xstring("c"), xstring(), xstring(),
                                      xstring(r == std::string("<null>") ? nullptr : r), nullptr);
        seq->append(xrchandle<DBModel_X12>(new DBModel_X12_i(xstring("m"), xstring(), xstring(),
                                                             xstring(), content, nullptr, nullptr,
                                                             XREAL_NULL, xstring())));
    }
    return seq;
}

}  // namespace

// ===========================================================================
// 2. Entry and object graph
// ===========================================================================

TEST_F(Nx, TheObjectGraphAndTheDescriptor) {
    xrchandle<Adapter_X12> a = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
    // The start-up ran once: a second entry does not open the catalogue again.
    ::unsetenv("KDX_TEXT_DIR");
    xrchandle<Adapter_X12> b = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
    EXPECT_EQ(std::getenv("KDX_TEXT_DIR"), nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_STREQ(a->giveRtti()->getName(), "adapter_x12::Adapter_X12");

    // Before the application adapter: a new descriptor per call.
    xrchandle<AppDescriptor_L01> d1 = a->getAppDescriptor(), d2 = a->getAppDescriptor();
    EXPECT_NE(d1.get(), d2.get());
    EXPECT_EQ(d1->getName().str(), "AdapterUG22");
    EXPECT_EQ(d1->getDisplayName().str(), "NX 4");
    EXPECT_EQ(d1->getAppPrefSectionName().str(), "Unigraphics");
    EXPECT_EQ(d1->getVersionPrefSectionName().str(), "NX4");
    EXPECT_EQ(d1->getAuthoringAppName().str(), "UG");
    EXPECT_EQ(d1->getAuthoringAppVersion().str(), "22");
    EXPECT_EQ(d2->getName().str(), "AdapterUG22");

    // Before initialize: null, then the uninitialised adapter; an initialize
    // afterwards is not passed on.
    EXPECT_TRUE(a->getAppAdapter().isNull());
    xrchandle<AppAdapter_X12> app = a->getAppAdapter();
    ASSERT_FALSE(app.isNull());
    xrchandle<HostFactory> late(new HostFactory());
    a->initialize(xrchandle<ClientFactory_X12>(late.get()));
    EXPECT_EQ(a->getAppAdapter().get(), app.get());
    EXPECT_TRUE(late->names.empty());
    // Now one descriptor, and the NX capabilities (asynchronous comm off).
    EXPECT_EQ(a->getAppDescriptor().get(), a->getAppDescriptor().get());
    EXPECT_EQ(a->getAppDescriptor().get(), app->getAppDescriptor().get());
    EXPECT_TRUE(app->isContentInSessionLocked());
    EXPECT_FALSE(app->isSupportedSetPopulateSystemParamsArgMetadata());
    EXPECT_TRUE(app->isSupportedOpenInSession());
    EXPECT_FALSE(app->isSupportedNDPropagateNoMod());
    EXPECT_FALSE(app->isSupportedAsyncPropagateUpdates());
    EXPECT_FALSE(app->isSupportedEnableCommands());
    EXPECT_FALSE(app->isSupportedEraseFromSession());
    EXPECT_FALSE(app->isSupportedSetDefaultLocation());
    EXPECT_EQ(app->getSaveModelsMode(), 0);
    EXPECT_EQ(app->isPresentModelInSession(), 0);
    EXPECT_FALSE(app->getAppRegistrar().isNull());
    xrchandle<WLDAdapterFactory_X12> wld = a->getWLDAdapterFactory();
    EXPECT_EQ(a->getWLDAdapterFactory().get(), wld.get());
    const xrchandle<WLDAdapter_X12> wldAdapter = wld->create(nullptr);  // a new NX WLD adapter
    ASSERT_FALSE(wldAdapter.isNull());
    EXPECT_NE(wld->create(nullptr), wldAdapter);

    // After initialize: the client factory is asked once, for the Name.
    bool clientGone = false;
    xrchandle<HostFactory> factory(new HostFactory());
    factory->client = new NxHostClient(&clientGone);
    b->initialize(xrchandle<ClientFactory_X12>(factory.get()));
    xrchandle<AppAdapter_X12> bApp = b->getAppAdapter();
    EXPECT_EQ(b->getAppAdapter().get(), bApp.get());
    EXPECT_EQ(factory->names, std::vector<std::string>{"AdapterUG22"});

    // Released by the host, the graph goes with its host client (the
    // registrar's back reference keeps nothing alive).
    factory->client = nullptr;
    factory = nullptr;
    bApp = nullptr;
    b = nullptr;
    EXPECT_TRUE(clientGone);

    // The application adapter kept after its Adapter_X12 is released: its
    // session is gone, and the adapter says so instead of touching it.
    a = nullptr;
    EXPECT_EQ(nxFailure([&] { app->setDefaultLocation("L", "D"); }),
              "appadapter_x12::XAAOpNotApplicable: mhvxAppAdapter_clnt::setDefaultLocation");
    EXPECT_EQ(nxFailure([&] { app->isPresentModelInSession(); }),
              "appadapter_x12::XAAOpNotApplicable: mhvxAppAdapter_clnt::isPresentModelInSession");
}

TEST_F(Nx, AsynchronousCommunicationSwitchesTheCapabilitiesOn) {
    ::setenv("MHVX_NX_ENABLE_ASYNC_COMM", "", 1);
    EXPECT_TRUE(isAsyncCommEnabled());
    xrchandle<mhvxCadAdapterProvider_ug> provider(new mhvxCadAdapterProvider_ug());
    xrchandle<AppAdapter_X12> app = provider->getAppAdapter();
    EXPECT_TRUE(app->isSupportedAsyncPropagateUpdates());
    EXPECT_TRUE(app->isSupportedEnableCommands());
    EXPECT_TRUE(app->isSupportedEraseFromSession());
    EXPECT_TRUE(app->isSupportedSetDefaultLocation());
    EXPECT_EQ(provider->getAppAdapter().get(), app.get());
}

// ===========================================================================
// 3. NX discovery
// ===========================================================================

TEST_F(Nx, TheNxFolderByVersionAndRegistry) {
    EXPECT_TRUE(getUgiiDir("22").isNull());  // not registered
    EXPECT_TRUE(getRouterPath().isNull());
    registerNx("4.0", "Q:\\nx4");
    registerNx("5.0", "Q:\\nx5\\");
    struct Case {
        const char* version;
        const char* folder;  // nullptr: null
    };
    const Case cases[] = {{"22", "Q:\\nx4\\ugii\\"},
                          {"23", "Q:\\nx5\\ugii\\"},
                          {"24", nullptr},
                          {"2", nullptr},
                          {"", nullptr}};
    for (const Case& c : cases) {
        const xstring dir = getUgiiDir(c.version);
        if (c.folder)
            EXPECT_EQ(dir.str(), c.folder) << c.version;
        else
            EXPECT_TRUE(dir.isNull()) << c.version;
    }
    EXPECT_TRUE(getRouterPath().isNull());  // registered, no router
    installNx();
    EXPECT_EQ(getRouterPath().str(), "Q:\\nx4\\ugii\\\\ugs_router.exe");
    EXPECT_STREQ(getCadExecutableName(), "ugraf.exe");

    // PATH: the NX folder in front, as a Linux folder, once.
    ::setenv("PATH", "/usr/bin:/bin", 1);
    prependUgiiToPath();
    prependUgiiToPath();
    EXPECT_EQ(std::string(std::getenv("PATH")), (root / "nx4/ugii").string() + ":/usr/bin:/bin");
}

TEST_F(Nx, TheEnvironmentAndCustomDirectoriesFiles) {
    EXPECT_TRUE(getUgiiEnvFile("22").isNull());
    EXPECT_TRUE(getCustomDirsFile("22").isNull());  // no NX folder: null, no failure
    installNx();
    EXPECT_TRUE(getUgiiEnvFile("22").isNull());
    writeNxFile(root / "nx4/ugii/ugii_env.dat", "x");
    EXPECT_EQ(getUgiiEnvFile("22").str(), "Q:\\nx4\\ugii\\ugii_env.dat");
    ::setenv("HOMEDRIVE", "Q:", 1);
    ::setenv("HOMEPATH", "\\me", 1);
    writeNxFile(root / "me/ugii_env.dat", "x");
    EXPECT_EQ(getUgiiEnvFile("22").str(), "Q:\\me\\ugii_env.dat");
    ::setenv("UGII_ENV_FILE", "Q:\\nowhere\\env.dat", 1);
    EXPECT_EQ(getUgiiEnvFile("22").str(), "Q:\\nowhere\\env.dat");  // taken unchecked

    // Nothing anywhere: the failure; then the template copied.
    EXPECT_EQ(nxFailure([] { getCustomDirsFile("22"); }),
              "mhvxapplaunchexc::XApplicationLaunch: The NX custom directories file could not be "
              "provided.");
    writeNxFile(root / "nx4/ugii/menus/custom_dirs.dat_default", "line 1\nline 2\n");
    EXPECT_EQ(getCustomDirsFile("22").str(), "Q:\\nx4\\ugii\\menus\\custom_dirs.dat");
    EXPECT_EQ(readFile(root / "nx4/ugii/menus/custom_dirs.dat"), "line 1\nline 2\n");
    ::setenv("UGII_DEFAULT_MENU_DIR", "Q:\\menus", 1);
    writeNxFile(root / "menus/custom_dirs.dat", "y");
    EXPECT_EQ(getCustomDirsFile("22").str(), "Q:\\menus\\custom_dirs.dat");
    ::setenv("UGII_CUSTOM_DIRECTORY_FILE", "Q:\\none.dat", 1);
    EXPECT_EQ(getCustomDirsFile("22").str(), "Q:\\none.dat");
}

// ===========================================================================
// 4. Opening models through the router
// ===========================================================================

TEST_F(Nx, OpenInSessionStartsTheRouterOncePerModel) {
    xrchandle<mhvxCadAdapterProvider_ug> provider(new mhvxCadAdapterProvider_ug());
    xrchandle<AppAdapter_X12> app = provider->getAppAdapter();
    EXPECT_EQ(nxFailure([&] { app->openInSession(modelsAt({"Q:\\w\\a.prt"})); }),
              "appadapter_x12::XAA: Failed to launch Unigraphics - Unable to retrieve UG Router "
              "path.");
    installNx();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // A model without content and one without a root path are skipped; a
    // quote in a path stays inside its one argument.
    app->openInSession(
        modelsAt({"Q:\\w\\a b.prt", nullptr, "<null>", "Q:\\w\\c\" -x.prt", "Q:\\w\\d.prt"}));
    const std::string start = "Q:\\nx4\\ugii\\\\ugs_router.exe|-ug|-enable_cancel|-version=V22.0|";
    const std::vector<std::string> want = {start + "Q:\\w\\a b.prt", start + "Q:\\w\\c\" -x.prt",
                                           start + "Q:\\w\\d.prt"};
    EXPECT_EQ(routerLines(3), want);
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind((root / "nx4/ugii").string() + ":", 0), 0u);

    // A router that cannot be started.
    fs::permissions(root / "nx4/ugii/ugs_router.exe", fs::perms::owner_read);
    EXPECT_EQ(nxFailure([&] { app->openInSession(modelsAt({"Q:\\w\\a.prt"})); }),
              "appadapter_x12::XAA: Failed to launch Unigraphics - Unable to create process to "
              "launch.");
}

// ===========================================================================
// 5. Launching NX from the host's registration
// ===========================================================================

TEST_F(Nx, LaunchFailureTextsByTable) {
    const std::string launch = "mhvxapplaunchexc::XApplicationLaunch: ";
    const std::string missing = launch + "NX: the registration value ";
    CadLauncher_ug launcher;
    EXPECT_EQ(nxFailure([&] { launcher.launchCad(); }),
              launch +
                  "NX cannot be started or connected: the host gave the application adapter "
                  "no client.");

    xrchandle<NxHostClient> host(new NxHostClient());
    launcher.setClient(xrchandle<Client_X12>(host.get()));
    const xany null = xany::null(), uninit = xany::uninit(), number(static_cast<int32_t>(5)),
               empty(""), uninitText("uninit");
    struct Case {
        xrchandle<AppRegistration_L01> registration;
        std::string failure;
    };
    const Case cases[] = {
        {nullptr, missing + "AppRegistration is missing."},
        {registration(nullptr, true), missing + "AppRegRecordMap is missing."},
        {registration(nullptr), missing + "CADStartupCommand is missing."},
        {registration(&null), missing + "CADStartupCommand is missing."},
        {registration(&uninit), missing + "CADStartupCommand is missing."},
        {registration(&number), missing + "CADStartupCommand is missing."},
        {registration(&empty), launch + "NX could not be started."},
    };
    for (const Case& c : cases) {
        host->registration = c.registration;
        EXPECT_EQ(nxFailure([&] { launcher.launchCad(); }), c.failure);
    }
    // The text "uninit" is a command like any other: started, and it fails
    // there (no such program), which the launch does not check.
    host->registration = registration(&uninitText);
    EXPECT_EQ(nxFailure([&] { launcher.launchCad(); }), "none");
}

TEST_F(Nx, TheStartCommandRunsWholeNeverAShorterPrefix) {
    // The registered default: an unquoted path with blanks. A program at a
    // shorter prefix of it must not run.
    fs::create_directories(root / "Program Files/UGS");
    fs::copy_file(ADAPTER_TEST_ROUTER, root / "Program Files/UGS/ugraf.exe");
    fs::copy_file(ADAPTER_TEST_ROUTER, root / "Program.exe");
    xrchandle<NxHostClient> host(new NxHostClient());
    const xany command("Q:\\Program Files\\UGS\\ugraf.exe");
    host->registration = registration(&command);
    CadLauncher_ug launcher;
    launcher.setClient(xrchandle<Client_X12>(host.get()));
    launcher.launchCad();
    EXPECT_EQ(routerLines(1), std::vector<std::string>{"Q:\\Program Files\\UGS\\ugraf.exe"});
}

// The host's client whose answer runs `during` first (a host may release
// the adapter inside its callback).
class ReleasingHostClient : public NxHostClient {
public:
    using NxHostClient::NxHostClient;
    xrchandle<AppRegistration_L01> getAppRegistration() override {
        if (during)
            during();
        return registration;
    }
    std::function<void()> during;
};

// Released inside the host's answer, the launch starts nothing and reports
// none; otherwise it reports the process it started (the handshake wait of a
// released session ends only that one).
TEST_F(Nx, TheLaunchReportsTheProcessItStartedAndNoneOnceReleased) {
    fs::create_directories(root / "bin");
    fs::copy_file(ADAPTER_TEST_ROUTER, root / "bin/tool.exe");
    const xany command("Q:\\bin\\tool.exe --sleep");
    xrchandle<ReleasingHostClient> host(new ReleasingHostClient());
    host->registration = registration(&command);
    CadLauncher_ug released;
    released.setClient(xrchandle<Client_X12>(host.get()));
    host->during = [&] { released.release(); };
    EXPECT_EQ(released.launchCad(), 0);
    EXPECT_TRUE(processIdsOf("Q:\\bin\\tool.exe", true).empty());

    host->during = nullptr;
    CadLauncher_ug launcher;
    launcher.setClient(xrchandle<Client_X12>(host.get()));
    const int pid = launcher.launchCad();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(processIdsOf("Q:\\bin\\tool.exe", true), std::vector<int>{pid});
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

// The host initializes again on another thread while the launch asks its
// client for NX's registration: the client asked, whose only holder was the
// launcher, lives until it has answered, and goes once the launch is done.
TEST_F(Nx, AClientReplacedWhileTheLaunchAsksItLivesUntilItHasAnswered) {
    bool destroyed = false;
    auto* asked = new ReleasingHostClient(&destroyed);
    const xany empty("");
    asked->registration = registration(&empty);  // a command that starts nothing
    CadLauncher_ug launcher;
    launcher.setClient(xrchandle<Client_X12>(asked));
    asked->during = [&] {
        std::thread([&] { launcher.setClient(xrchandle<Client_X12>(new NxHostClient())); }).join();
        EXPECT_FALSE(destroyed) << "the client was released while it answered";
    };
    EXPECT_NE(nxFailure([&] { launcher.launchCad(); }), "none");
    EXPECT_TRUE(destroyed);
}

// The host's client that takes NX's state reset.
class ReadyHostClient : public NxHostClient {
public:
    using NxHostClient::NxHostClient;
    void requestStateReset() override {}
};

namespace {

// The ways a host leaves the application adapter without a client: each
// gives the adapter of `a` a null client, or a client factory it never asks,
// and answers its application adapter. replacedGone is set once the real
// client a null replaced has gone.
struct NullClientEntry {
    const char* entry;
    std::function<xrchandle<AppAdapter_X12>(Adapter_X12*)> giveNull;
};

std::vector<NullClientEntry> nullClientEntries(bool* replacedGone) {
    return {
        {"initialize with null",
         [](Adapter_X12* a) {
             EXPECT_TRUE(a->getAppAdapter().isNull());  // no client factory yet
             xrchandle<AppAdapter_X12> app = a->getAppAdapter();
             app->initialize(nullptr);
             return app;
         }},
        {"initialize with null after a real client",
         [replacedGone](Adapter_X12* a) {
             *replacedGone = false;
             xrchandle<HostFactory> factory(new HostFactory());
             factory->client = new ReadyHostClient(replacedGone);
             a->initialize(xrchandle<ClientFactory_X12>(factory.get()));
             xrchandle<AppAdapter_X12> app = a->getAppAdapter();
             factory->client = nullptr;
             EXPECT_FALSE(*replacedGone);
             app->initialize(nullptr);
             EXPECT_TRUE(*replacedGone) << "the client replaced by null is still held";
             return app;
         }},
        {"getAppAdapter with a factory answering null",
         [](Adapter_X12* a) {
             xrchandle<HostFactory> factory(new HostFactory());
             a->initialize(xrchandle<ClientFactory_X12>(factory.get()));
             xrchandle<AppAdapter_X12> app = a->getAppAdapter();
             EXPECT_EQ(factory->names, std::vector<std::string>{"AdapterUG22"});
             return app;
         }},
        {"initialize between a null getAppAdapter and the next",
         [](Adapter_X12* a) {
             EXPECT_TRUE(a->getAppAdapter().isNull());  // no client factory yet
             // A factory with a real client: asked, it would give one.
             xrchandle<HostFactory> factory(new HostFactory());
             factory->client = new ReadyHostClient();
             a->initialize(xrchandle<ClientFactory_X12>(factory.get()));
             xrchandle<AppAdapter_X12> app = a->getAppAdapter();
             EXPECT_TRUE(factory->names.empty()) << "the factory was asked";
             factory->client = nullptr;
             return app;
         }},
    };
}

const char* const kNoClient =
    "mhvxapplaunchexc::XApplicationLaunch: NX cannot be started or connected: the host gave the "
    "application adapter no client.";

// Whether both handshake files of the name are in the folder.
bool handshakePublished(const fs::path& rpc, const std::string& name) {
    return fs::exists(rpc / (name + ".handshake")) && fs::exists(rpc / (name + ".handshake_lock"));
}

}  // namespace

// A null client is no client, by either entry: the open that has to start NX
// fails with the text that says so, and the host's process lives. A real
// client given afterwards makes the next open pass: its registered command
// starts the scripted CAD side, which asks for the state reset and serves
// the open. A null given after a real client drops that one.
TEST_F(Nx, ANullClientIsNoClientUntilTheHostGivesOne) {
    ::setenv("MHVX_NX_ENABLE_ASYNC_COMM", "", 1);
    fs::create_directories(root / "bin");
    fs::copy_file(ADAPTER_TEST_PEER, root / "bin/peer.exe");
    bool replacedGone = false;
    const std::vector<NullClientEntry> rows = nullClientEntries(&replacedGone);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].entry);
        // A handshake folder per row: a CAD side of an earlier row that is
        // still ending never serves this one.
        const fs::path home = root / ("home" + std::to_string(i));
        ::setenv("ZERITH_HVX_ROOT", home.c_str(), 1);
        xrchandle<Adapter_X12> a = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
        xrchandle<AppAdapter_X12> app;
        EXPECT_EQ(nxFailure([&] { app = rows[i].giveNull(a.get()); }), "none");
        ASSERT_FALSE(app.isNull());
        // The CAD side an earlier row's release killed may still be ending:
        // the refused open must add none to those.
        const std::vector<int> ending = processIdsOf("Q:\\bin\\peer.exe", true);
        EXPECT_EQ(nxFailure([&] { app->openInSession(modelsAt({"Q:\\w\\a.prt"})); }), kNoClient);
        for (int id : processIdsOf("Q:\\bin\\peer.exe", true))
            EXPECT_NE(std::find(ending.begin(), ending.end(), id), ending.end())
                << "the refused open started a CAD side";

        xrchandle<ReadyHostClient> host(new ReadyHostClient());
        const xany command(
            ("Q:\\bin\\peer.exe \"" + (home / ".rpc").string() + "\" AdapterUG22 --reset").c_str());
        host->registration = registration(&command);
        app->initialize(xrchandle<Client_X12>(host.get()));
        EXPECT_EQ(nxFailure([&] { app->openInSession(modelsAt({"Q:\\w\\a.prt"})); }), "none");
        EXPECT_EQ(app->isPresentModelInSession(), 1);
        // Released, the session closes the connection and the CAD side ends.
        app = nullptr;
        a = nullptr;
        killProcesses("Q:\\bin\\peer.exe", true);
    }
}

// An NX found running (the scripted CAD side as the installation's
// executable, its handshake published) while the host has given no client:
// NX's first call back, its state reset, would reach nothing. By either
// entry, a call that would connect to it is refused before the handshake is
// read, and the host's idle call connects nothing; NX is left as it was,
// running with its handshake published. Once the host gives a client, the
// next open connects to that NX and starts none (the registered command
// would start another program).
TEST_F(Nx, WithoutAClientAnNxFoundRunningIsLeftAsItWasUntilTheHostGivesOne) {
    ::setenv("MHVX_NX_ENABLE_ASYNC_COMM", "", 1);
    installNx();
    fs::copy_file(ADAPTER_TEST_PEER, root / "nx4/ugii/ugraf.exe");
    fs::create_directories(root / "bin");
    fs::copy_file(ADAPTER_TEST_PEER, root / "bin/peer.exe");
    bool replacedGone = false;
    const std::vector<NullClientEntry> entries = nullClientEntries(&replacedGone);
    struct Row {
        const NullClientEntry* entry;
        const char* call;
        std::function<void(AppAdapter_X12*)> run;
        const char* failure;
    };
    const auto open = [](AppAdapter_X12* app) { app->openInSession(modelsAt({"Q:\\w\\a.prt"})); };
    const Row rows[] = {
        {&entries[0], "openInSession", open, kNoClient},
        {&entries[1], "openInSession", open, kNoClient},
        {&entries[2], "openInSession", open, kNoClient},
        {&entries[0], "test", [](AppAdapter_X12* app) { app->test(1, xany(int32_t{7})); },
         kNoClient},
        {&entries[2], "onIdle", [](AppAdapter_X12* app) { app->onIdle(); }, "none"},
    };
    const std::string nxExe = (root / "nx4/ugii/ugraf.exe").string();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(std::string(r.entry->entry) + ", " + r.call);
        const fs::path home = root / ("home" + std::to_string(i));
        const fs::path rpc = home / ".rpc";
        ::setenv("ZERITH_HVX_ROOT", home.c_str(), 1);
        // NX left running by an earlier host: it has published its handshake
        // in the folder, private to the user, that the host made.
        fs::create_directories(rpc);
        fs::permissions(rpc, fs::perms::owner_all, fs::perm_options::replace);
        const std::string rpcText = rpc.string();
        char* argv[] = {const_cast<char*>(nxExe.c_str()), const_cast<char*>(rpcText.c_str()),
                        const_cast<char*>("AdapterUG22"), const_cast<char*>("--reset"), nullptr};
        pid_t nx = -1;
        ASSERT_EQ(::posix_spawn(&nx, nxExe.c_str(), nullptr, nullptr, argv, environ), 0);
        for (int waited = 0; !handshakePublished(rpc, "AdapterUG22") && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(handshakePublished(rpc, "AdapterUG22"));

        xrchandle<Adapter_X12> a = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
        xrchandle<AppAdapter_X12> app;
        EXPECT_EQ(nxFailure([&] { app = r.entry->giveNull(a.get()); }), "none");
        ASSERT_FALSE(app.isNull());
        EXPECT_EQ(nxFailure([&] { r.run(app.get()); }), r.failure);
        EXPECT_TRUE(handshakePublished(rpc, "AdapterUG22"));
        // Nothing connects to that NX: pumped for half a second (a presence
        // question pumps the connection), the session stays unconnected. A
        // connection begun by the call would be made by then, and the
        // handshake NX publishes again once its first is taken would hide it.
        bool connected = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!connected && std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(app->isPresentModelInSession(), 0);
            connected = app->isPropagateUpdatePossible();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(connected) << "connected to the NX found running";
        EXPECT_EQ(::waitpid(nx, nullptr, WNOHANG), 0) << "NX found running has ended";

        xrchandle<ReadyHostClient> host(new ReadyHostClient());
        const xany command(
            ("Q:\\bin\\peer.exe \"" + rpc.string() + "\" AdapterUG22 --reset").c_str());
        host->registration = registration(&command);
        app->initialize(xrchandle<Client_X12>(host.get()));
        EXPECT_EQ(nxFailure([&] {
                      app->openInSession(modelsAt({"Q:\\w\\a.prt", "Q:\\w\\b.prt"}));
                  }),
                  "none");
        EXPECT_EQ(app->isPresentModelInSession(), 2);  // served by the NX found running
        EXPECT_TRUE(processIdsOf("Q:\\bin\\peer.exe", true).empty()) << "another NX started";
        EXPECT_EQ(processIdsOf("Q:\\nx4\\ugii\\ugraf.exe", true), std::vector<int>{nx});
        app = nullptr;
        a = nullptr;
        killProcesses("Q:\\bin\\peer.exe", true);
        ::kill(nx, SIGKILL);
        ::waitpid(nx, nullptr, 0);
    }
}

// ===========================================================================
// 6. Process helpers against real children
// ===========================================================================

TEST_F(Nx, ProcessesFoundCountedAndEndedByModule) {
    installNx();
    CadLauncher_ug launcher;
    EXPECT_FALSE(launcher.isCadRunning());
    fs::copy_file(ADAPTER_TEST_ROUTER, root / "nx4/ugii/ugraf.exe");
    std::string prog = (root / "nx4/ugii/ugraf.exe").string(), arg = "--sleep";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    // Every process is looked at, however many run.
    EXPECT_TRUE(launcher.isCadRunning());
    EXPECT_EQ(countProcesses("q:\\NX4\\ugii\\UGRAF.EXE", true), 1);
    EXPECT_GE(countProcesses("UGRAF.exe", false), 1);
    EXPECT_EQ(countProcesses("ugraf.exe", true), 0);  // a base name is not a full path
    EXPECT_EQ(killProcesses("Q:\\nx4\\ugii\\ugraf.exe", true), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(launcher.isCadRunning());
}

TEST_F(Nx, ShellProcessAnswersByTheExitCode) {
    fs::create_directories(root / "bin");
    fs::copy_file(ADAPTER_TEST_ROUTER, root / "bin/tool.exe");
    EXPECT_TRUE(ProcessHelper::shellProcess("Q:\\bin\\tool.exe --exit 0", false, "", 10000));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ProcessHelper::shellProcess("Q:\\bin\\tool.exe --exit 3", false, "", 10000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ProcessHelper::shellProcess: exit code error = 3 for process Q:\\bin\\tool.exe "
              "--exit 3\n");
    // Still running with no wait: true.
    EXPECT_TRUE(ProcessHelper::shellProcess("Q:\\bin\\tool.exe --sleep", false, "", 0));
    killProcesses("Q:\\bin\\tool.exe", true);
    EXPECT_FALSE(ProcessHelper::shellProcess("Q:\\bin\\missing.exe", false, "", 0));
}

// ===========================================================================
// 7. Registry and file helpers
// ===========================================================================

TEST_F(Nx, RegistryValuesByFullPath) {
    const std::u16string key = u"HKEY_CURRENT_USER\\Software\\Mhvx\\Test";
    EXPECT_EQ(regRootKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(regRootKey(u"HKEY_NOWHERE\\x"), nullptr);
    EXPECT_FALSE(regReadString(key, u"Name").has_value());
    EXPECT_TRUE(regWriteString(key, u"Name", u"value"));
    EXPECT_EQ(regReadString(key, u"NAME"), std::u16string(u"value"));
    EXPECT_TRUE(regValueExists(key, u"name"));
    EXPECT_TRUE(regWriteDword(key, u"Count", 7));
    uint32_t n = 0;
    EXPECT_TRUE(regReadDword(key, u"Count", n));
    EXPECT_EQ(n, 7u);
    EXPECT_FALSE(regReadDword(key, u"Name", n));             // a text is not read as a number
    EXPECT_FALSE(regReadString(key, u"Count").has_value());  // nor a number as text
    writeNxFile(root / "reg/HKEY_CURRENT_USER/Software/Mhvx/Test/@Expand",
                "REG_EXPAND_SZ\n%MHVX_X%\\y\n");
    ::setenv("MHVX_X", "Q:\\x", 1);
    EXPECT_EQ(regReadString(key, u"Expand"), std::u16string(u"Q:\\x\\y"));
    EXPECT_FALSE(regWriteString(u"HKEY_NOWHERE\\x", u"a", u"b"));
    EXPECT_TRUE(regOpenOrCreateKey(key + u"\\Leaf"));
    EXPECT_FALSE(regDeleteKey(key.substr(0, key.rfind(u'\\'))));  // has sub-keys
    EXPECT_TRUE(regDeleteKey(key + u"\\Leaf"));
    EXPECT_FALSE(regDeleteKey(u"HKEY_CURRENT_USER"));
}

TEST_F(Nx, FileHelpers) {
    // Copies: empty, one whole block, a block and a remainder.
    for (std::size_t size : {std::size_t{0}, std::size_t{32768}, std::size_t{40000}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        writeNxFile(root / "src.bin", bytes);
        EXPECT_EQ(copyFileBinary("Q:\\src.bin", "Q:\\dst.bin"), 0) << size;
        EXPECT_EQ(readFile(root / "dst.bin"), bytes) << size;
    }
    EXPECT_EQ(copyFileBinary("Q:\\none.bin", "Q:\\dst.bin"), -1);
    EXPECT_EQ(copyFileW(nullptr, u"Q:\\dst.bin"), -1);

    // Folders answer their real result.
    EXPECT_TRUE(makeDirs("Q:\\a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    writeNxFile(root / "plain", "x");
    EXPECT_FALSE(makeDirs("Q:\\plain\\sub"));
    EXPECT_FALSE(FileSystem::instance().makeDir("Q:\\plain", 0755));
    EXPECT_EQ(makeCompanionDir(u"Q:\\a\\b.prt"), u"Q:\\a\\b.prt.dir\\");
    EXPECT_TRUE(fs::is_directory(root / "a/b.prt.dir"));

    // Edits: each occurrence once, the rest unchanged, no file left behind.
    writeNxFile(root / "edit.txt", "aXa aXa\nno match\r\nXa");
    EXPECT_EQ(replaceInFile("Xa", "XaXa", "Q:\\edit.txt"), 0);
    EXPECT_EQ(readFile(root / "edit.txt"), "aXaXa aXaXa\nno match\r\nXaXa");
    EXPECT_EQ(replaceInFile("a", "b", "Q:\\missing.txt"), -1);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(root))
        files += e.path().filename().string().rfind("edit.txt", 0) == 0;
    EXPECT_EQ(files, 1u);

    // Profile text loses its trailing white space.
    writeNxFile(root / "p.ini", "[s]\nk=value \t\n");
    char buf[64];
    EXPECT_EQ(readIniText("s", "k", "d", buf, sizeof buf, "Q:\\p.ini"), 5);
    EXPECT_STREQ(buf, "value");
    EXPECT_STREQ(exceptionCodeName(0xC0000005), "Access Violation.");
    EXPECT_STREQ(exceptionCodeName(0x00000102), "Timeout.");
    EXPECT_STREQ(exceptionCodeName(0x12345678), "");
}
