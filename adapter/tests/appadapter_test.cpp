// The application adapter with its CAD session: the answers without a
// connection, the session check, and a scripted CAD side in a second process
// over the real channel (launch, handshake, state reset, forwarded calls,
// the loss and the silence of the CAD side, a call past the frame limit),
// then the adapter used after its session is gone, and initialize beside a
// release and another thread's call.
#include <gtest/gtest.h>

#include <adapter/appadapter.h>
#include <adapter/conflicts.h>
#include <adapter/onehostthread.h>
#include <adapter/xcomm.h>
#include <btk/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <vccomm/vccommrectypes.h>
#include <winshim/shell.h>
#include <winshim/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "killdeadline.h"
#include "peerlauncher.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

// A fresh product root (its ".rpc" folder holds the handshake).
struct ProductRoot : TempDir {
    ProductRoot() { ::setenv("ZERITH_HVX_ROOT", path().c_str(), 1); }
    ~ProductRoot() { ::unsetenv("ZERITH_HVX_ROOT"); }
    std::string rpc() const { return *this / ".rpc"; }
};

// The failure's class name and description, or "none".
std::string failure(const std::function<void()>& f) {
    std::string text = "none";
    xtry<cipXException>(f, [&](cipXException* e) {
        text = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
    });
    return text;
}

// The host's client: records the state resets and the location questions.
class RecordingClient : public Client_X12_i {
public:
    void requestStateReset() override {
        ++resets;
        if (onReset)
            onReset();
        if (refuseReset)
            xthrow(xrcunihandle<xthrowable>(new XAA_i(xstring("host refuses"), nullptr)));
    }
    xstring getDefaultLocation() override {
        ++locationCalls;
        return xstring(location.c_str());
    }
    int resets = 0;
    int locationCalls = 0;
    bool refuseReset = false;
    std::string location = "LOC-7";  // getDefaultLocation's answer
    std::function<void()> onReset;   // what the host does inside the reset
};

// Counts launches; never starts anything.
class CountingLauncher : public CadLauncher {
public:
    bool isCadRunning() override { return false; }
    int launchCad() override {
        ++launches;
        return 0;
    }
    bool hasLaunchFailed() override { return true; }
    void setClient(xrchandle<Client_X12> c) override { client = std::move(c); }
    void onConnected() override {}
    int launches = 0;
    xrchandle<Client_X12> client;
};

xrchandle<AppDescriptor_L01> descriptor() {
    return xrchandle<AppDescriptor_L01>(new AppDescriptor_L01_i(
        xstring("NX"), xstring("NX"), xstring("NX"), xstring("NX 4"), xstring("NX"), xstring("4")));
}

xrchandle<mhvxAppAdapter_clnt> makeAdapter(CadSession* s, xrchandle<AppRegistrar_L01> reg = {}) {
    return xrchandle<mhvxAppAdapter_clnt>(
        new mhvxAppAdapter_clnt("NX", s, s, descriptor(), std::move(reg)));
}

xrchandle<DBModelSeq_X12> models(std::initializer_list<const char*> names) {
    xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
    for (const char* n : names)
        seq->append(xrchandle<DBModel_X12>(new DBModel_X12_i(xstring(n), xstring(), xstring(),
                                                             xstring(), nullptr, nullptr, nullptr,
                                                             XREAL_NULL, xstring())));
    return seq;
}

const char* kLost = "mhvxcommexc::XComm: Connection with NX lost.";
const char* kNoConnection = "mhvxcommexc::XComm: Failed to establish connection with NX.";

}  // namespace

// ===========================================================================
// Without a connection
// ===========================================================================

TEST(AppAdapter, WithoutAConnectionModeZeroCallsReturnAtOnce) {
    ProductRoot root;
    CountingLauncher launcher;
    CadSession session("NX", "NX", &launcher, 5.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    xrchandle<xstringsequence> strings(xstringsequence::create());

    // The capability answers of a fresh adapter.
    EXPECT_TRUE(app->isSupportedEnableCommands());
    EXPECT_TRUE(app->isSupportedSetDefaultLocation());
    EXPECT_TRUE(app->isSupportedOpenInSession());
    EXPECT_TRUE(app->isSupportedAsyncPropagateUpdates());
    EXPECT_FALSE(app->isContentInSessionLocked());
    EXPECT_TRUE(app->isSupportedNDPropagateNoMod());
    EXPECT_FALSE(app->isSupportedEraseFromSession());
    EXPECT_FALSE(app->isSupportedSetPopulateSystemParamsArgMetadata());
    EXPECT_EQ(app->getSaveModelsMode(), 0);
    EXPECT_EQ(app->getAppDescriptor()->getDisplayName().str(), "NX");

    EXPECT_EQ(failure([&] { app->setDefaultLocation("L", "D"); }), "none");
    EXPECT_EQ(failure([&] { app->propagateUpdates(nullptr); }), "none");
    EXPECT_EQ(failure([&] { app->enableCommands(strings, 1); }), "none");
    EXPECT_EQ(failure([&] { app->setPopulateSystemParamsArgMetadata(strings); }), "none");
    EXPECT_TRUE(app->eraseFromSession("L"));
    EXPECT_EQ(app->isPresentModelInSession(), 0);
    EXPECT_FALSE(app->isPropagateUpdatePossible());
    EXPECT_FALSE(app->isRequiredExplicitUpdateAbort(strings));
    app->setSupportedAsyncPropagateUpdates(false);
    EXPECT_FALSE(app->isRequiredExplicitUpdateAbort(strings));
    // Must be connected: fails, launches nothing, grants nothing.
    winshim::resetUiCallCounts();
    EXPECT_EQ(failure([&] { app->saveModels(models({"a"}), strings, "L", "D", 0, nullptr); }),
              kLost);
    EXPECT_EQ(winshim::uiCallCount("AllowSetForegroundWindow"), 0);
    EXPECT_EQ(launcher.launches, 0);

    // initialize hands a relay, not the host's object, to the launcher.
    xrchandle<RecordingClient> host(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));
    ASSERT_FALSE(launcher.client.isNull());
    EXPECT_NE(static_cast<void*>(launcher.client.get()), static_cast<void*>(host.get()));
    EXPECT_EQ(launcher.client->getDefaultLocation().str(), "LOC-7");
    EXPECT_EQ(host->locationCalls, 1);
}

TEST(AppAdapter, TheSessionCheckTextsByTable) {
    xrchandle<AppRegistrar_L01> registrar(new AppRegistrar_L01_i());
    xrchandle<mhvxAppAdapter_clnt> app(
        new mhvxAppAdapter_clnt("NX", nullptr, nullptr, descriptor(), registrar));
    xrchandle<xstringsequence> s(xstringsequence::create());
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {[&] { app->openInSession(nullptr); }, "mhvxAppAdapter_clnt::openInSession"},
        {[&] { app->setDefaultLocation("L", "D"); }, "mhvxAppAdapter_clnt::setDefaultLocation"},
        {[&] { app->saveModels(nullptr, s, "L", "D", 0, nullptr); },
         "mhvxAppAdapter_clnt::saveModel"},
        {[&] { app->propagateUpdates(nullptr); }, "mhvxAppAdapter_clnt::propagateUpdates"},
        {[&] { app->enableCommands(s, 1); }, "mhvxAppAdapter_clnt::enableCommands"},
        {[&] { app->eraseFromSession("L"); }, "mhvxAppAdapter_clnt::eraseFromSession"},
        {[&] { app->isPresentModelInSession(); }, "mhvxAppAdapter_clnt::isPresentModelInSession"},
        {[&] { app->setPopulateSystemParamsArgMetadata(s); },
         "mhvxAppAdapter_clnt::setPopulateSystemParamsArgMetadata"},
        {[&] { app->test(1, xany()); }, "mhvxAppAdapter_clnt::test"},
        {[&] { app->playCadTrailCommand(nullptr); }, "mhvxAppAdapter_clnt::playCadTrailCommand"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.call), std::string("appadapter_x12::XAAOpNotApplicable: ") + c.text);
    // Exceptions of this class are XAA too.
    bool isXAA = false;
    xtry<XAA>([&] { app->openInSession(nullptr); }, [&](XAA*) { isXAA = true; });
    EXPECT_TRUE(isXAA);
    // What needs no session still answers.
    EXPECT_EQ(app->getAppRegistrar().get(), registrar.get());
    EXPECT_EQ(app->getAppDescriptor()->getName().str(), "NX");
    EXPECT_FALSE(app->isPropagateUpdatePossible());
    EXPECT_FALSE(app->isRequiredExplicitUpdateAbort(s));
    EXPECT_EQ(failure([&] { app->onIdle(); }), "none");
    EXPECT_EQ(failure([&] { app->initialize(xrchandle<Client_X12>(new RecordingClient())); }),
              "none");
}

// ===========================================================================
// The relay
// ===========================================================================

TEST(ClientRelay, PassesOnAndMarksReadyOnlyWhenTheHostAccepts) {
    xrchandle<mhvxAppAdapter_clnt> app(
        new mhvxAppAdapter_clnt("NX", nullptr, nullptr, descriptor(), nullptr));
    xrchandle<RecordingClient> host(new RecordingClient());
    xrchandle<mhvxClientRelay> relay(
        new mhvxClientRelay(xrchandle<Client_X12>(host.get()), app.get()));
    EXPECT_STREQ(relay->giveRtti()->getName(), "appadapter_x12::Client_X12");
    EXPECT_EQ(relay->getDefaultLocation().str(), "LOC-7");

    host->refuseReset = true;
    EXPECT_EQ(failure([&] { relay->requestStateReset(); }), "appadapter_x12::XAA: host refuses");
    EXPECT_FALSE(app->isCadReady());
    host->refuseReset = false;
    relay->requestStateReset();
    EXPECT_TRUE(app->isCadReady());
    EXPECT_EQ(host->resets, 2);

    // The relay may outlive its adapter (a proxy map still holds it): it
    // still passes on, and marks nothing.
    app = nullptr;
    relay->requestStateReset();
    EXPECT_EQ(host->resets, 3);
}

// ===========================================================================
// A scripted CAD side over the real channel
// ===========================================================================

TEST(AppAdapter, LaunchHandshakeStateResetThenTheForwardedCalls) {
    ProductRoot root;
    PeerLauncher launcher(root.rpc(), {"--reset"});
    CadSession session("NX", "NX", &launcher, 30.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    xrchandle<RecordingClient> host(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));

    // The first ready call launches, connects, waits for the reset.
    xany answer = app->test(1, xany("ping"));
    EXPECT_EQ(answer.toXString().str(), "ping");
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_EQ(host->resets, 1);
    EXPECT_TRUE(app->isCadReady());
    EXPECT_TRUE(session.isConnected());
    EXPECT_GE(launcher.connections, 1);

    // Connected: forwarded at once, with the foreground grant.
    winshim::resetUiCallCounts();
    app->openInSession(models({"a.prt", "b.prt"}));
    EXPECT_EQ(winshim::uiCallCount("AllowSetForegroundWindow"), 1);
    EXPECT_EQ(app->isPresentModelInSession(), 2);
    EXPECT_EQ(app->getSaveModelsMode(), 0);  // the adapter's own field
    EXPECT_TRUE(app->isPropagateUpdatePossible());
    xrchandle<xstringsequence> none(xstringsequence::create());
    EXPECT_FALSE(app->isRequiredExplicitUpdateAbort(none));
    app->setSupportedAsyncPropagateUpdates(false);
    EXPECT_TRUE(app->isRequiredExplicitUpdateAbort(none));
    EXPECT_EQ(launcher.launches, 1);

    // The CAD side drives the host's conflicts object through the
    // incoming-call dispatch: a choice that spreads, then an unknown key.
    mhvxModelConflictList withSave, withoutSave;
    for (const char* name : {"a.prt", "a.prt", "b.prt"}) {
        xrchandle<mhvxModelConflict> c(new mhvxModelConflict());
        c->setModel(models({name})->get(0));
        (withSave.size() < 2 ? withSave : withoutSave).push_back(c);
    }
    mhvxConflictSet set(withoutSave, withSave, nullptr, false);
    xrchandle<mhvxAdapterConflicts_clnt> conflicts(new mhvxAdapterConflicts_clnt(nullptr));
    answer = app->test(2, xany(xAsObject(conflicts.get())));
    EXPECT_EQ(answer.toXString().str(), "0=CLOSE_N_UPDATE|Unknown conflict description key: 99");
    EXPECT_EQ(conflicts->getConflicts()->count(), 3);
    mhvxConflictReset();
}

TEST(AppAdapter, TheCadSideLostDuringTheReadinessWait) {
    ProductRoot root;
    // The CAD side dies just after the connection was made.
    PeerLauncher launcher(root.rpc());
    launcher.killOnConnect = true;
    CadSession session("NX", "NX", &launcher, 30.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    xrchandle<RecordingClient> host(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));

    EXPECT_EQ(failure([&] { app->openInSession(models({"a.prt"})); }), kLost);
    EXPECT_GE(launcher.connections, 1);
    EXPECT_EQ(host->resets, 0);
    EXPECT_TRUE(WIFSIGNALED(launcher.killedStatus)) << launcher.killedStatus;
}

TEST(AppAdapter, ACadSideThatNeverResetsFailsAfterTheTimeout) {
    ProductRoot root;
    PeerLauncher launcher(root.rpc());
    // The timeout covers the CAD side's start and handshake as well: long
    // enough for a sanitized start on a busy machine, so only the readiness
    // wait can run out.
    CadSession session("NX", "NX", &launcher, 8.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    app->initialize(xrchandle<Client_X12>(new RecordingClient()));

    EXPECT_EQ(failure([&] { app->test(1, xany("ping")); }), kNoConnection);
    EXPECT_TRUE(session.isConnected());
    EXPECT_FALSE(app->isCadReady());
}

// A call whose frame (its SOAP text and envelope) is past the connection's
// limit, lowered here, fails at once on the host's thread with the channel's
// text naming both sizes; nothing of it reaches the CAD side, which keeps
// the connection, its process and the models it has open, so the next call
// passes. One byte past the limit is refused, a frame at it passes. The
// host's answer to a callback past the limit is not sent either: the CAD
// side's call fails with the same text for "response", and its answer
// brings that failure back to the host. The limit is above the size from
// which a request's buffer is lent for its response, as the real one is.
TEST(AppAdapter, ACallPastTheFrameLimitFailsAloneAndTheSessionCarriesOn) {
    constexpr std::size_t kLimit = 200000;
    static_assert(kLimit > btkSocketStream::kLargeInput + 4096);
    ProductRoot root;
    PeerLauncher launcher(root.rpc(), {"--reset"});
    CadSession session("NX", "NX", &launcher, 10.0);
    session.connection().endpoint().setMaxFrameSize(kLimit);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    xrchandle<RecordingClient> host(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));
    app->openInSession(models({"a.prt"}));
    ASSERT_EQ(app->isPresentModelInSession(), 1);
    KillDeadline deadline(launcher.pid(), std::chrono::seconds(10));

    // Sizes are frame sizes: the first refusal tells the bytes around the
    // model's name, which stay the same while the message numbers keep
    // their number of digits.
    const auto digits = [](int32_t n) { return std::to_string(n).size(); };
    for (int32_t next = NextMessageSID() + 1; digits(next) != digits(next + 1000);)
        next = NextMessageSID() + 1;
    const std::string limitText =
        " bytes is past the frame limit of " + std::to_string(kLimit) + " bytes.";
    const std::string request = "ciprpctypes::XRpc: Failed to send request: its frame of ";
    const std::string large(kLimit, 'm');
    const std::string first = failure([&] { app->openInSession(models({large.c_str()})); });
    ASSERT_EQ(first.rfind(request, 0), 0u) << first;
    const std::size_t frame = std::stoul(first.substr(request.size()));
    ASSERT_GT(frame, large.size());
    EXPECT_EQ(first, request + std::to_string(frame) + limitText);
    const auto openFramed = [&](std::size_t length) {
        const std::string name(length - (frame - large.size()), 'm');
        return failure([&] { app->openInSession(models({name.c_str()})); });
    };
    EXPECT_EQ(openFramed(kLimit + 1), request + std::to_string(kLimit + 1) + limitText);
    EXPECT_EQ(openFramed(kLimit), "none");
    EXPECT_EQ(app->isPresentModelInSession(), 2);

    // The CAD side asks for the host's default location inside its answer.
    host->location = large;
    xrchandle<AppAdapter_X12> cad = session.getAppAdapterProxy(ProxyModeConnected);
    const std::string answer = failure([&] { cad->getSaveModelsMode(); });
    EXPECT_EQ(answer.rfind("ciprpctypes::XRpc: Failed to send response: its frame of ", 0), 0u)
        << answer;
    EXPECT_TRUE(answer.ends_with(limitText)) << answer;
    host->location = "LOC-7";
    EXPECT_EQ(failure([&] { EXPECT_EQ(cad->getSaveModelsMode(), 5); }), "none");
    EXPECT_EQ(host->locationCalls, 2);

    EXPECT_EQ(app->isPresentModelInSession(), 2);
    EXPECT_TRUE(deadline.done()) << "a call waited: the CAD side was ended";
    EXPECT_TRUE(session.isConnected());
    EXPECT_EQ(launcher.launches, 1);
    int status = 0;
    EXPECT_FALSE(launcher.tryReap(&status)) << "the CAD side ended: " << status;
}

namespace {

std::string gUnwritable;  // the folder refuseWriting answers for

// Write access to gUnwritable refused, as the kernel refuses it to a user
// other than root; every other question passes on.
int refuseWriting(int dirfd, const char* path, int mode, int flags) {
    if (path == gUnwritable && (mode & W_OK)) {
        errno = EACCES;
        return -1;
    }
    return ::faccessat(dirfd, path, mode, flags);
}

}  // namespace

// What stands in place of the handshake folder: a file, a link to a folder,
// a folder the CAD side cannot write. The first call that needs the CAD
// side fails at once, before anything is started, with the connection's
// own text first, then the folder and the reason.
TEST(AppAdapter, AHandshakeFolderThatCannotServeFailsAtOnceNamingItAndTheReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string& rpc)> make;
        std::string failure;  // "%s" stands for the folder
    } cases[] = {
        {"a file", [](const std::string& rpc) { std::ofstream(rpc) << "x"; },
         "mhvxcommexc::XComm: Failed to determine handshake file directory: %s: " +
             std::string(std::strerror(ENOTDIR))},
        {"a link to a folder",
         [](const std::string& rpc) {
             fs::create_directory(rpc + ".real");
             fs::create_directory_symlink(rpc + ".real", rpc);
         },
         "mhvxcommexc::XComm: Failed to determine handshake file directory: %s: a link, not a "
         "folder"},
        {"a read-only folder",
         [](const std::string& rpc) {
             fs::create_directory(rpc);
             fs::permissions(rpc, fs::perms::owner_read | fs::perms::owner_exec);
         },
         std::string(kNoConnection) + ": %s: " + std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProductRoot root;
        c.make(root.rpc());
        // Root writes into a read-only folder: the call table answers as the
        // kernel answers everyone else.
        gUnwritable = root.rpc();
        winshim::sys::ScopedOverride refuse("faccessat", &refuseWriting);
        PeerLauncher launcher(root.rpc(), {"--reset"});
        CadSession session("NX", "NX", &launcher, 10.0);
        xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
        app->initialize(xrchandle<Client_X12>(new RecordingClient()));

        std::string want = c.failure;
        want.replace(want.find("%s"), 2, root.rpc());
        EXPECT_EQ(failure([&] { app->test(1, xany("ping")); }), want);
        EXPECT_EQ(launcher.launches, 0);
        EXPECT_FALSE(session.isConnected());
    }
}

// ===========================================================================
// After the session
// ===========================================================================

// The provider deletes the session while the host may keep the adapter: the
// adapter forgets it first, so nothing reaches freed memory (ASan checks).
TEST(AppAdapter, UsedAfterItsSessionIsGone) {
    ProductRoot root;
    CountingLauncher launcher;
    auto session = std::make_unique<CadSession>("NX", "NX", &launcher, 5.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(session.get());
    app->initialize(xrchandle<Client_X12>(new RecordingClient()));
    app->forgetSession();
    session->shutdown();
    session.reset();

    EXPECT_EQ(failure([&] { app->setDefaultLocation("L", "D"); }),
              "appadapter_x12::XAAOpNotApplicable: mhvxAppAdapter_clnt::setDefaultLocation");
    EXPECT_EQ(failure([&] { app->playCadTrailCommand(nullptr); }),
              "appadapter_x12::XAAOpNotApplicable: mhvxAppAdapter_clnt::playCadTrailCommand");
    EXPECT_EQ(failure([&] { app->onIdle(); }), "none");
    EXPECT_EQ(failure([&] { app->initialize(xrchandle<Client_X12>(new RecordingClient())); }),
              "none");
    EXPECT_FALSE(app->isPropagateUpdatePossible());
    EXPECT_FALSE(app->isRequiredExplicitUpdateAbort(nullptr));
}

// ===========================================================================
// initialize beside other threads
// ===========================================================================

namespace {

// What a session shows of its setClient and of its deletion.
struct SetClientProbe {
    bool holds = false;  // setClient waits for letGo
    std::latch entered{1}, letGo{1};
    std::atomic<bool> inside{false}, gone{false}, goneWhileInside{false};
    std::thread::id goneOn;
};

// setClient once inside: the session may be deleted meanwhile (the fault
// looked for), so the wait touches the probe only.
void insideSetClient(SetClientProbe& p) {
    p.inside = true;
    p.entered.count_down();
    if (p.holds)
        p.letGo.wait();
    p.inside = false;
}

class ProbedIdle : public CadIdleInterface {
public:
    explicit ProbedIdle(SetClientProbe& probe) : mProbe(probe) {}
    ~ProbedIdle() override {
        mProbe.goneWhileInside = mProbe.inside.load();
        mProbe.goneOn = std::this_thread::get_id();
        mProbe.gone = true;
    }
    void onIdle() override {}
    void setClient(xrchandle<Client_X12>) override { insideSetClient(mProbe); }

private:
    SetClientProbe& mProbe;
};

}  // namespace

// The host releases on another thread while initialize hands the client to
// the session: the session's deletion waits until initialize has returned,
// and runs on its thread.
TEST(AppAdapter, AReleaseWhileInitializeRunsDeletesTheSessionAfterItReturns) {
    SetClientProbe probe;
    probe.holds = true;
    auto* idle = new ProbedIdle(probe);
    xrchandle<mhvxAppAdapter_clnt> app(
        new mhvxAppAdapter_clnt("NX", nullptr, idle, descriptor(), nullptr));
    std::thread::id initializedOn;
    std::thread host([&] {
        initializedOn = std::this_thread::get_id();
        app->initialize(xrchandle<Client_X12>(new RecordingClient()));
    });
    probe.entered.wait();
    // The release, as the provider makes it.
    app->forgetSession();
    runAfterHostCalls([idle] { delete idle; });
    EXPECT_FALSE(probe.gone);
    probe.letGo.count_down();
    host.join();
    EXPECT_TRUE(probe.gone);
    EXPECT_FALSE(probe.goneWhileInside);
    EXPECT_EQ(probe.goneOn, initializedOn);
}

// A host initializes a new adapter on a second thread while its first
// thread is inside a call: not refused, and not held until that call leaves.
TEST(AppAdapter, InitializeOnASecondThreadBesideARunningCallPasses) {
    SetClientProbe probe;
    ProbedIdle idle(probe);
    xrchandle<mhvxAppAdapter_clnt> app(
        new mhvxAppAdapter_clnt("NX", nullptr, &idle, descriptor(), nullptr));
    std::future<std::string> initialized;
    {
        const OneHostThread call;
        initialized = std::async(std::launch::async, [&] {
            return failure([&] { app->initialize(xrchandle<Client_X12>(new RecordingClient())); });
        });
        ASSERT_EQ(initialized.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "initialize waits for the other thread's call";
    }
    EXPECT_EQ(initialized.get(), "none");
    EXPECT_TRUE(probe.entered.try_wait());
}

namespace {

// A session whose channel runs: its setClient holds the one-thread rule and
// keeps the client it publishes.
class RunningChannelIdle : public CadIdleInterface {
public:
    void onIdle() override {}
    void setClient(xrchandle<Client_X12> c) override {
        const OneHostThread guard;
        client = std::move(c);
    }
    xrchandle<Client_X12> client;
};

}  // namespace

// Inside the CAD side's state reset, served on the host's thread during its
// open, a second host thread initializes the same adapter. The rule refuses
// it, and the refusal changes nothing: the reset still marks the CAD side
// ready and the session keeps the client it had. An initialize that passes
// later publishes its relay; the relay it replaced still belongs to the same
// adapter, so a reset that reaches it (one dispatched just before the
// publication) marks that adapter too.
TEST(AppAdapter, AnInitializeTheOneThreadRuleRefusesChangesNothing) {
    RunningChannelIdle idle;
    xrchandle<mhvxAppAdapter_clnt> app(
        new mhvxAppAdapter_clnt("NX", nullptr, &idle, descriptor(), nullptr));
    xrchandle<RecordingClient> host(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));
    const xrchandle<Client_X12> published = idle.client;
    ASSERT_TRUE(published);

    xrchandle<RecordingClient> other(new RecordingClient());
    std::string refused;
    host->onReset = [&] {
        refused = std::async(std::launch::async, [&] {
                      return failure([&] { app->initialize(xrchandle<Client_X12>(other.get())); });
                  }).get();
    };
    {
        const OneHostThread openInSession;
        published->requestStateReset();
    }
    EXPECT_EQ(refused, std::string("mhvxcommexc::XComm: ") + kOneHostThreadRule);
    EXPECT_TRUE(app->isCadReady()) << "the refused initialize cut the reset off its adapter";
    EXPECT_EQ(idle.client.get(), published.get());
    EXPECT_EQ(host->resets, 1);
    EXPECT_EQ(other->resets, 0);

    host->onReset = nullptr;
    app->initialize(xrchandle<Client_X12>(other.get()));
    ASSERT_NE(idle.client.get(), published.get());
    app->setCadReady(false);
    published->requestStateReset();
    EXPECT_TRUE(app->isCadReady()) << "the replaced relay no longer marks its adapter";
    EXPECT_EQ(host->resets, 2);
    app->setCadReady(false);
    idle.client->requestStateReset();
    EXPECT_TRUE(app->isCadReady());
    EXPECT_EQ(other->resets, 1);
}

namespace {

// The adapter's newest relay, for the tests.
class ExposedAdapter : public mhvxAppAdapter_clnt {
public:
    ExposedAdapter(CadSessionInterface* session, CadIdleInterface* idle)
        : mhvxAppAdapter_clnt("NX", session, idle, descriptor(), nullptr) {}
    using mhvxAppAdapter_clnt::getClientRelay;
};

// A session whose first setClient waits until it is let go; it counts the
// threads inside setClient at once and keeps the client last published.
class HeldIdle : public CadIdleInterface {
public:
    void onIdle() override {}
    void setClient(xrchandle<Client_X12> c) override {
        std::unique_lock<std::mutex> lock(mLock);
        const bool first = entries++ == 0;
        mostInside = std::max(mostInside, ++inside);
        mChanged.notify_all();
        if (first)
            mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return letGo; });
        client = std::move(c);
        --inside;
    }
    // Whether setClient has been entered `count` times within `bound`.
    bool enteredWithin(int count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, bound, [&] { return entries >= count; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mLock);
        letGo = true;
        mChanged.notify_all();
    }
    int entries = 0, inside = 0, mostInside = 0;
    bool letGo = false;
    xrchandle<Client_X12> client;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
};

}  // namespace

// Two host threads initialize one adapter at once, before its channel runs:
// the second's setClient waits until the first's initialize has left it, and
// the relay kept is the one the session holds.
TEST(AppAdapter, InitializeCallsOnTwoThreadsRunOneAtATime) {
    HeldIdle idle;
    xrchandle<ExposedAdapter> app(new ExposedAdapter(nullptr, &idle));
    xrchandle<RecordingClient> first(new RecordingClient()), second(new RecordingClient());
    std::thread a([&] { app->initialize(xrchandle<Client_X12>(first.get())); });
    ASSERT_TRUE(idle.enteredWithin(1, std::chrono::seconds(30)));
    std::thread b([&] { app->initialize(xrchandle<Client_X12>(second.get())); });
    // Today's fault: the second enters at once, beside the first.
    EXPECT_FALSE(idle.enteredWithin(2, std::chrono::milliseconds(500)))
        << "the second initialize ran its setClient while the first was inside";
    idle.release();
    a.join();
    b.join();
    EXPECT_EQ(idle.entries, 2);
    EXPECT_EQ(idle.mostInside, 1);
    // The second published last and is kept.
    const xrchandle<mhvxClientRelay> kept = app->getClientRelay();
    ASSERT_TRUE(kept);
    EXPECT_EQ(static_cast<void*>(idle.client.get()), static_cast<void*>(kept.get()));
    kept->requestStateReset();
    EXPECT_EQ(second->resets, 1);
    EXPECT_EQ(first->resets, 0);
    EXPECT_TRUE(app->isCadReady());
}

// A misusing host: two threads each initialize a fresh adapter many times at
// once, with nothing connected. Every relay is released once (the base
// library aborts a second release), and the relay kept is the one the
// session's launcher and proxy map hold.
TEST(AppAdapter, ManyInitializeCallsOnTwoThreadsAtOnceLoseAndDoubleReleaseNothing) {
    ProductRoot root;
    for (int round = 0; round < 20; ++round) {
        CountingLauncher launcher;
        CadSession session("NX", "NX", &launcher, 5.0);
        xrchandle<ExposedAdapter> app(new ExposedAdapter(&session, &session));
        std::latch start(2);
        auto calls = [&] {
            start.arrive_and_wait();
            for (int i = 0; i < 500; ++i)
                app->initialize(xrchandle<Client_X12>(new RecordingClient()));
        };
        std::thread other(calls);
        calls();
        other.join();
        const xrchandle<mhvxClientRelay> kept = app->getClientRelay();
        ASSERT_TRUE(kept);
        EXPECT_EQ(static_cast<void*>(launcher.client.get()), static_cast<void*>(kept.get()));
    }
}

namespace {

// The scripted CAD side's launcher, whose setClient, armed for one thread,
// says it has been entered and then waits (bounded) until let go.
class HoldingPeerLauncher : public PeerLauncher {
public:
    using PeerLauncher::PeerLauncher;
    void setClient(xrchandle<Client_X12> c) override {
        if (std::this_thread::get_id() == armedFor) {
            std::unique_lock<std::mutex> lock(mLock);
            entered = true;
            mChanged.notify_all();
            letGoInTime = mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return letGo; });
        }
        PeerLauncher::setClient(std::move(c));
    }
    bool waitEntered(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, bound, [&] { return entered; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mLock);
        letGo = true;
        mChanged.notify_all();
    }
    std::atomic<std::thread::id> armedFor{};
    bool entered = false, letGo = false, letGoInTime = false;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
};

}  // namespace

// A second thread's initialize, accepted before the channel runs, is held
// between the session's check of the channel and its publication until the
// CAD side's state reset, dispatched to the relay published before, has
// begun on the host's thread; the reset then waits until that initialize
// has returned. The reset still marks the adapter ready, and the open
// passes.
TEST(AppAdapter, AnInitializePublishedDuringTheStateResetLosesNoReadyMark) {
    ProductRoot root;
    HoldingPeerLauncher launcher(root.rpc(), {"--reset"});
    CadSession session("NX", "NX", &launcher, 10.0);
    xrchandle<mhvxAppAdapter_clnt> app = makeAdapter(&session);
    xrchandle<RecordingClient> host(new RecordingClient()), other(new RecordingClient());
    app->initialize(xrchandle<Client_X12>(host.get()));

    std::promise<void> returned;
    std::shared_future<void> secondReturned = returned.get_future().share();
    bool returnedInTime = false;
    host->onReset = [&] {
        launcher.release();
        returnedInTime =
            secondReturned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    std::string secondFailure;
    std::thread second([&] {
        launcher.armedFor = std::this_thread::get_id();
        secondFailure = failure([&] { app->initialize(xrchandle<Client_X12>(other.get())); });
        returned.set_value();
    });
    ASSERT_TRUE(launcher.waitEntered(std::chrono::seconds(30)));

    const std::string opened = failure([&] { app->test(1, xany("ping")); });
    launcher.release();  // should the reset never have come
    second.join();
    EXPECT_EQ(opened, "none");
    EXPECT_TRUE(app->isCadReady());
    EXPECT_EQ(secondFailure, "none");
    EXPECT_TRUE(launcher.letGoInTime) << "the state reset never began while initialize was held";
    EXPECT_TRUE(returnedInTime);
    EXPECT_EQ(host->resets, 1);
    // The second initialize's relay is the one published.
    ASSERT_TRUE(launcher.client);
    EXPECT_EQ(launcher.client->getDefaultLocation().str(), "LOC-7");
    EXPECT_EQ(other->locationCalls, 1);
    EXPECT_EQ(host->locationCalls, 0);
}
