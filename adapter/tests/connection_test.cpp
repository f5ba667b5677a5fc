// The adapter core's connection: the connection exception, the handshake
// files in a temporary folder, the connection-text parse, and a connection
// to a listening CAD side in a second process (a call each way, then the
// peer's loss).
#include <gtest/gtest.h>

#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <adapter/xcomm.h>
#include <btk/log.h>
#include <ciprpcvcsoap/cipsoapserver.h>
#include <rpcinterfaces/dispatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "peerlauncher.h"
#include "support.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

// Runs f and gives back the description of the XComm it raises. The preset text stays when the
// handler never runs, so a check against an expected message then shows "no XComm" in its failure
// output instead of an empty string.
std::string xcommText(const std::function<void()>& f) {
    std::string text = "no XComm";
    xtry<XComm>(f, [&](XComm* e) { text = e->getDescription().str(); });
    return text;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller's next line looks at it. An existing file is cut to nothing first; a new one gets its
// mode from the umask.
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Lines of the connection log area.
class LogLines : public btkLogSink {
public:
    // The mutex guards appends that may come from several threads. Tests read the lines without
    // it, so a reader must take the sink out of the log manager first.
    void Write(const btkLogRecord& r) override {
        std::lock_guard<std::mutex> g(mMutex);
        lines.push_back(r.text);
    }
    std::vector<std::string> lines;
    std::mutex mMutex;
};

}  // namespace

// ===========================================================================
// XComm
// ===========================================================================

TEST(XComm, IsAnRpcExceptionCaughtAsAnyOfItsClasses) {
    std::string asRpc, asException;
    // Raised as the derived class and caught by its base, so the handler must be chosen along the
    // class chain and not by an exact type match.
    xtry<cipXRpc>([] { throwXComm(xstring("lost")); },
                  [&](cipXRpc* e) { asRpc = e->getDescription().str(); });
    xtry<cipXException>([] { throwXComm(xstring("lost")); },
                        [&](cipXException* e) {
                            asException = std::string(e->giveRtti()->getName());
                            // The handler holds only a base pointer; softcast must find the
                            // derived class behind it and not give null.
                            EXPECT_NE(XComm::softcast(e), nullptr);
                        });
    EXPECT_EQ(asRpc, "lost");
    EXPECT_EQ(asException, "mhvxcommexc::XComm");
    auto* rtti = XComm::getClassRtti();
    ASSERT_EQ(rtti->getBaseCount(), 1);
    EXPECT_STREQ(rtti->getBase(0)->getName(), "ciprpctypes::XRpc");
    EXPECT_NE(cipRttiFindInMap("mhvxcommexc::XComm"), nullptr);  // registered at load

    xrchandle<cipXRpc> plain(new cipXRpc_i(xstring("plain")));
    std::string mismatch;
    // A cast that doesn't fit raises instead of giving null as a softcast may. The exception's
    // type name is the class that was asked for, not the class of the object.
    xtry<cipXTypeMismatch>([&] { XComm::cast(xAsObject(plain.get())); },
                           [&](cipXTypeMismatch* e) { mismatch = e->getTypeName().str(); });
    EXPECT_EQ(mismatch, "mhvxcommexc::XComm");
    EXPECT_EQ(xcommText([] { throwXCommMessage(msgid::kConnectionLost, xstring("NX")); }),
              "Connection with NX lost.");
}

// ===========================================================================
// Handshake files
// ===========================================================================

TEST(HandshakeFiles, TheProtocolInATemporaryFolder) {
    TempDir dir;
    const fs::path rpc = dir / ".rpc";
    FixedLocations where(rpc.string());
    // The files object is given the address of the locations, so the locations are declared first
    // and outlive it.
    HandshakeFiles files(&where);
    const fs::path hs = rpc / "NX.handshake", lock = rpc / "NX.handshake_lock";

    // The folder is made private on first use.
    EXPECT_EQ(files.getDirectory(), rpc.string());
    // Masking with perms::all leaves out bits such as "unknown", so the comparison is with plain
    // 0700: nobody but the owner may enter the folder.
    EXPECT_EQ(fs::status(rpc).permissions() & fs::perms::all, fs::perms::owner_all);

    xstring text;
    // Lock only: debris, deleted.
    writeFile(lock, "");
    EXPECT_FALSE(files.readHandshakeFile("NX", text));
    EXPECT_FALSE(fs::exists(lock));
    // Handshake only: still being written, left alone.
    writeFile(hs, "1 2 x\n");
    EXPECT_FALSE(files.readHandshakeFile("NX", text));
    EXPECT_TRUE(fs::exists(hs));
    fs::remove(hs);

    // Written, then read once and consumed.
    files.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
    // The writer leaves two files. The lock beside the handshake tells a reader that the text is
    // complete, which is why a handshake without one was left alone above.
    EXPECT_TRUE(files.hasLock("NX"));
    EXPECT_EQ(fs::status(hs).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A successful read removes both files, so the same peer can't be picked up twice from one
    // handshake.
    ASSERT_TRUE(files.readHandshakeFile("NX", text));
    EXPECT_EQ(text.str(), "4711 1234 NXPeer");
    EXPECT_FALSE(fs::exists(hs));
    EXPECT_FALSE(fs::exists(lock));

    // Two lines, each with its line end; a last line without one is not taken.
    writeFile(hs, "first\nsecond\npartial");
    writeFile(lock, "");
    // The file was made by an ordinary stream, so its mode depends on the umask. With a umask of
    // 002 it would be group-writable and refused, as the next case shows; 0600 keeps the result
    // the same on every machine.
    fs::permissions(hs, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(files.readHandshakeFile("NX", text));
    EXPECT_EQ(text.str(), "first\nsecond");

    // A handshake others may write is refused.
    writeFile(hs, "1 2 x\n");
    writeFile(lock, "");
    fs::permissions(hs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    EXPECT_EQ(xcommText([&] { files.readHandshakeFile("NX", text); }),
              "Failed to read hadshake file: " + hs.string());
    // One another user owns is refused (the tests may run as root).
    fs::permissions(hs, fs::perms::owner_read | fs::perms::owner_write);
    // Only root can give the file away, so for another user the condition stops at its first half
    // and the case is skipped. The mode is back at 0600 by now, which leaves the foreign owner as
    // the only reason for a refusal.
    if (::geteuid() == 0 && ::chown(hs.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(xcommText([&] { files.readHandshakeFile("NX", text); }),
                  "Failed to read hadshake file: " + hs.string());
    }
    // Whatever the refusals left in the folder, remove clears both names of the pair.
    files.remove("NX");
    EXPECT_FALSE(fs::exists(hs));
    EXPECT_FALSE(fs::exists(lock));

    // No folder, or a file where the folder should be.
    FixedLocations none("");
    // Even a mere query has to settle the folder first, so a missing location raises here instead
    // of answering "no lock".
    EXPECT_EQ(xcommText([&] { HandshakeFiles(&none).hasLock("NX"); }),
              "Failed to determine handshake file directory");
    writeFile(dir / "afile", "x");
    FixedLocations file(dir / "afile");
    // A plain file stands at the folder's path, and the message carries the path and the system's
    // text for ENOTDIR.
    EXPECT_EQ(xcommText([&] { HandshakeFiles(&file).hasLock("NX"); }),
              "Failed to determine handshake file directory: " + (dir / "afile") + ": " +
                  std::strerror(ENOTDIR));
}

namespace {

// A launcher that starts nothing: it counts the requests and runs a callback, so no handshake ever
// appears and the waits below end by timeout or by the failed flag.
class TestLauncher : public CadLauncher {
public:
    bool isCadRunning() override { return running; }
    int launchCad() override {
        ++launches;
        // An empty std::function throws when called, so the callback is optional only through this
        // check.
        if (onLaunch)
            onLaunch();
        return 0;
    }
    bool hasLaunchFailed() override { return failed; }
    void setClient(xrchandle<Client_X12>) override {}
    void onConnected() override {}
    bool running = false;
    bool failed = false;
    int launches = 0;
    std::function<void()> onLaunch;
};

}  // namespace

TEST(PeerConnector, StaleFilesGoBeforeTheLaunchAndTheWaitTimesOut) {
    TempDir dir;
    FixedLocations where(dir / ".rpc");
    HandshakeFiles files(&where);
    files.writeHandshakeFile("NX", xstring("1 1 stale"));
    CadConnection conn("NXClnt", "NX");
    TestLauncher launcher;
    bool staleGone = false;
    // Sampled inside the launch itself. A check after the wait could not tell whether the stale
    // files went before the peer started or later, when its fresh handshake might have been lost
    // with them.
    launcher.onLaunch = [&] { staleGone = !files.hasLock("NX"); };
    auto sink = std::make_shared<LogLines>();
    btkLogManager::SetAreaLevel("MHVX_COMM", 3);
    btkLogManager::AddSink(sink, "MHVX_COMM");
    PeerConnector connector("NX", "NX", &launcher, &conn, &where);

    // The same missing peer gives three outcomes by mode: NoConnect returns false, Connected
    // raises the lost connection, and Launch raises the failure to establish one.
    EXPECT_FALSE(connector.waitForPeerHandshake(0.05, ProxyModeNoConnect));
    EXPECT_EQ(xcommText([&] { connector.waitForPeerHandshake(0.05, ProxyModeConnected); }),
              "Connection with NX lost.");
    EXPECT_EQ(xcommText([&] { connector.waitForPeerHandshake(0.05, ProxyModeLaunch); }),
              "Failed to establish connection with NX.");
    // Three waits but one launch: the NoConnect and Connected modes must not start the CAD.
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_TRUE(staleGone);
    launcher.failed = true;
    // The failed flag has to end this wait long before its 30 seconds; the last expected log line
    // names the failed start and not a timeout.
    EXPECT_EQ(xcommText([&] { connector.waitForPeerHandshake(30, ProxyModeLaunch); }),
              "Failed to establish connection with NX.");
    // The sink leaves the manager before its lines are read, because the comparison below takes no
    // lock.
    btkLogManager::RemoveSink(sink);
    // Both launch failures raise the same text, so only the log line after each tells the timeout
    // from the peer that failed to start.
    const std::vector<std::string> want = {
        "Connection with peer NX lost.", "Failed to establish connection with NX.",
        "Timeout waiting for RPC handshake file.", "Failed to establish connection with NX.",
        "Peer application failed to start"};
    EXPECT_EQ(sink->lines, want);
}

// ===========================================================================
// Connection text
// ===========================================================================

TEST(CadConnection, ConnectionTextsByTable) {
    struct Case {
        const char* text;
        bool valid;
        int pid, port;
        const char* name;
    };
    // Fields are split at runs of blanks, tabs or line ends, and anything after the third is
    // ignored, so "4711\t1234\nNXPeer extra" gives 4711, 1234 and "NXPeer". Too few fields or a
    // number that is not one is refused, and so is 99999999999, which is above the 2147483647 a
    // 32-bit int can hold.
    const Case cases[] = {
        {"4711 1234 NXPeer", true, 4711, 1234, "NXPeer"},
        {"4711\t1234\nNXPeer extra", true, 4711, 1234, "NXPeer"},
        {"  4711   1234   NXPeer\n", true, 4711, 1234, "NXPeer"},
        {"4711 1234", false, 0, 0, ""},
        {"4711 port NXPeer", false, 0, 0, ""},
        {"pid 1234 NXPeer", false, 0, 0, ""},
        {"", false, 0, 0, ""},
        {"99999999999 1 x", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CadConnectParams p;
        EXPECT_EQ(CadConnection::parseConnectString(c.text, p), c.valid) << c.text;
        // For refused texts only the return value is checked; what the parameters hold then is
        // left open.
        if (c.valid) {
            EXPECT_EQ(p.pid, c.pid);
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.name, c.name);
        }
    }
    CadConnection conn("NXClnt", "NX");
    // The parse reports a bad text by its return value, while connect turns the same text into an
    // exception.
    EXPECT_EQ(xcommText([&] { conn.connect("4711 port NXPeer"); }),
              "Failed to establish connection with NX.");
    // A process that does not run.
    pid_t dead = ::fork();
    // The child leaves through _exit, so it runs none of the test program's exit handlers and
    // flushes no inherited buffers a second time.
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // The child has been waited for, so its pid no longer names a process. The text itself parses
    // well, which leaves the dead process as the reason for the failure.
    EXPECT_EQ(xcommText([&] { conn.connect((std::to_string(dead) + " 1 NXPeer").c_str()); }),
              "Failed to establish connection with NX.");
    EXPECT_FALSE(conn.isConnected());
}

// ===========================================================================
// Two processes
// ===========================================================================

namespace {

// The host's side of the callback. The location has five characters, and the peer answers with
// that length.
class HostClient : public Client_X12_i {
public:
    xstring getDefaultLocation() override { return xstring("LOC-7"); }
};

}  // namespace

TEST(CadConnection, AListeningPeerInAnotherProcessACallEachWayThenItsLoss) {
    TempDir dir;
    const std::string rpc = dir / ".rpc";
    FixedLocations where(rpc);
    PeerLauncher launcher(rpc);
    CadConnection conn("NXClnt", "NX");
    // Registered before the connection is made, so that the object is there when the peer calls
    // back in the middle of the host's first call.
    conn.registerClient(xrchandle<Client_X12>(new HostClient()));
    PeerConnector connector("NX", "NX", &launcher, &conn, &where);

    ASSERT_TRUE(connector.waitForPeerHandshake(20, ProxyModeLaunch));
    EXPECT_TRUE(connector.isConnected());
    // The endpoint must carry the shared handler for incoming calls, or the peer's callback would
    // have nowhere to go.
    EXPECT_EQ(conn.endpoint().getServer()->getCallHandler(), &rpcIncomingCallHandler());

    // The host calls the peer's "AppAdapter#1", which calls back "Client#1".
    xrchandle<AppAdapter_X12> app = conn.getRemoteAppAdapter();
    ASSERT_FALSE(app.isNull());
    // The 5 can only come from "LOC-7", so this one result shows the call out, the nested call
    // back into this process and both answers.
    EXPECT_EQ(app->getSaveModelsMode(), 5);  // strlen("LOC-7")
    // A second request gives the same object, not a new one for each request.
    EXPECT_EQ(conn.getRemoteAppAdapter().get(), app.get());

    // The peer dies in the middle of a call.
    bool raised = false;
    // Caught at the root exception class, as the test fixes only that the call ends with an
    // exception and doesn't hang, not which class reports the loss.
    xtry<cipXException>([&] { app->onIdle(); }, [&](cipXException*) { raised = true; });
    EXPECT_TRUE(raised);
    const int status = launcher.reap();
    // Status 3 shows that the peer ended by its own exit and was not killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    // The loss may be noticed a little after the process is gone. The poll is repeated up to 1000
    // times with at least a millisecond between, so a loss that is never seen fails the check
    // below and doesn't hang the test.
    for (int i = 0; i < 1000 && conn.pollConnected(); ++i)
        ::usleep(1000);
    EXPECT_EQ(xcommText([&] { connector.waitForPeerHandshake(1, ProxyModeConnected); }),
              "Connection with NX lost.");
}

// The listening side binds the loopback address only (the LAN queue's rule):
// the kernel's table lists its port as 127.0.0.1, in the listening state.
TEST(CadConnection, TheListeningSideBindsLoopbackOnly) {
    CadConnection listener("NXPeer", "NX");
    CadConnectParams p;
    ASSERT_TRUE(CadConnection::parseConnectString(listener.makeConnectString().c_str(), p));
    // The text a listener hands out is the one the parse takes: pid, port and its own name, here
    // all from this process.
    EXPECT_EQ(p.pid, static_cast<int>(::getpid()));
    EXPECT_EQ(p.name, "NXPeer");
    char port[8];
    // The kernel's table writes ports as four uppercase hex digits, so 1234 must be looked up as
    // "04D2". Four digits and the terminator fit the eight bytes.
    std::snprintf(port, sizeof port, "%04X", p.port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line, found;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        // A local address reads like "0100007F:04D2": eight address digits, a colon, then the port
        // from index 9. The length check keeps substr in range on short or empty fields, and state
        // 0A is a listening socket.
        if (local.size() > 9 && local.substr(9) == port && state == "0A")
            found = local.substr(0, 8);
    }
    EXPECT_EQ(found, "0100007F");  // 127.0.0.1, little-endian
}

// A connection text that names another endpoint than the one listening on
// the port: the listener refuses the connecting side at its identity. The
// wait for the connection ends with the failure, or, when the connection
// showed before the refusal, the first call fails at once instead of waiting
// for an answer that would never be taken.
TEST(CadConnection, AConnectionTextNamingAnotherEndpointFailsAtOnce) {
    CadConnection listener("NXPeer", "NX");
    CadConnectParams p;
    ASSERT_TRUE(CadConnection::parseConnectString(listener.makeConnectString().c_str(), p));
    // The pid and port are real and only the name is wrong, so the parse and the process check
    // pass and the refusal has to come from the listener.
    const std::string text =
        std::to_string(p.pid) + " " + std::to_string(p.port) + " NotTheListener";
    CadConnection conn("NXClnt", "NX");
    const std::string failure = xcommText([&] { conn.connectAndWait(text.c_str(), 30); });
    // The preset text means the wait ended without an exception, so the connection was seen before
    // the refusal arrived; which branch runs depends on timing, and both are correct.
    if (failure == "no XComm") {
        xrchandle<AppAdapter_X12> app = conn.getRemoteAppAdapter();
        ASSERT_FALSE(app.isNull());
        bool raised = false;
        xtry<cipXException>([&] { app->getSaveModelsMode(); },
                            [&](cipXException*) { raised = true; });
        EXPECT_TRUE(raised);
    } else {
        EXPECT_EQ(failure, "Failed to establish connection with NX.");
    }
    // On either path neither side may go on believing that it is connected.
    EXPECT_FALSE(conn.pollConnected());
    EXPECT_FALSE(listener.pollConnected());
}
