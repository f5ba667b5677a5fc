// The handshake files against what may stand in their place (a FIFO no peer
// ever writes, a folder, a socket, a link, a file of another user), their
// trust checks failed through the call table, the removal of a handshake a
// released peer published again, and what wakes the wait for a handshake
// (seen through the call table).
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <adapter/xcomm.h>
#include <btk/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winshim/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "peerlauncher.h"
#include "support.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace ws = winshim::sys;

std::string handshakeXcomm(const std::function<void()>& f) {
    std::string text = "no XComm";
    xtry<XComm>(f, [&](XComm* e) { text = e->getDescription().str(); });
    return text;
}

void writeHandshakeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class HandshakeEntries : public ::testing::Test {
protected:
    void SetUp() override {
        btkLogManager::SetAreaLevel("MHVX_COMM", 3);
        btkLogManager::AddSink(mLog, "MHVX_COMM");
        ASSERT_EQ(mFiles.getDirectory(), mRpc.string());
    }
    void TearDown() override {
        btkLogManager::RemoveSink(mLog);
        ws::resetSystemCalls();
    }
    std::string read() {
        xstring text;
        return handshakeXcomm([&] {
            if (!mFiles.readHandshakeFile("NX", text))
                throwXComm(xstring("false"));
        });
    }

    TempDir mDir;
    fs::path mRpc = fs::path(mDir.path()) / ".rpc";
    FixedLocations mWhere{mRpc.string()};
    HandshakeFiles mFiles{&mWhere};
    fs::path mHs = mRpc / "NX.handshake", mLock = mRpc / "NX.handshake_lock";
    std::shared_ptr<btkLogCapture> mLog = std::make_shared<btkLogCapture>();

    // The entries set aside for `entry`, sorted by name.
    std::vector<fs::path> movedAside(const fs::path& entry) {
        std::vector<fs::path> found;
        const std::string prefix = entry.filename().string() + ".folder-moved-aside-";
        for (const auto& e : fs::directory_iterator(mRpc))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    bool logged(const std::string& part) {
        for (const auto& t : mLog->Texts())
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    static std::string readFile(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(HandshakeEntries, AnEntryThatIsNotAPlainFileIsRefusedOnceAndRemoved) {
    int peer = -1;  // a FIFO's writer that never writes
    struct Case {
        const char* what;
        std::function<void()> make;
        bool removed;
        const char* refusal;
    } cases[] = {
        {"fifo without a writer", [&] { ASSERT_EQ(::mkfifo(mHs.c_str(), 0600), 0); }, true,
         "Failed to read hadshake file: "},
        {"fifo with a silent writer",
         [&] {
             ASSERT_EQ(::mkfifo(mHs.c_str(), 0600), 0);
             peer = ::open(mHs.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(peer, 0);
         },
         true, "Failed to read hadshake file: "},
        {"empty folder", [&] { fs::create_directory(mHs); }, true,
         "Failed to read hadshake file: "},
        {"socket",
         [&] {
             int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(mHs.string().size(), sizeof a.sun_path);
             std::strcpy(a.sun_path, mHs.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(s);
         },
         true, "Failed to open hadshake file for reading: "},
        {"link to a file of ours",
         [&] {
             writeHandshakeFile(mRpc / "elsewhere", "1 2 x\n");
             fs::create_symlink(mRpc / "elsewhere", mHs);
         },
         true, "Failed to open hadshake file for reading: "},
    };
    for (const auto& c : cases) {
        c.make();
        writeHandshakeFile(mLock, "");
        mLog->Clear();
        EXPECT_EQ(read(), c.refusal + mHs.string()) << c.what;
        EXPECT_EQ(fs::exists(fs::symlink_status(mHs)), !c.removed) << c.what;
        EXPECT_FALSE(fs::exists(mLock)) << c.what;
        if (peer >= 0)
            ::close(peer);
        peer = -1;
        // The next look finds nothing: no second refusal.
        EXPECT_EQ(read(), "false") << c.what;
        std::error_code ec;
        fs::remove_all(mHs, ec);
    }
    EXPECT_TRUE(fs::exists(mRpc / "elsewhere"));  // a link's target is left alone
}

TEST_F(HandshakeEntries, AFolderWithContentIsRefusedAndMovedAsideWithItsContent) {
    fs::create_directory(mHs);
    writeHandshakeFile(mHs / "inside", "kept");
    writeHandshakeFile(mLock, "");
    EXPECT_EQ(read(), "Failed to read hadshake file: " + mHs.string());
    EXPECT_FALSE(fs::exists(mHs));
    EXPECT_FALSE(fs::exists(mLock));
    const std::vector<fs::path> aside = movedAside(mHs);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0] / "inside"), "kept");
    EXPECT_TRUE(logged(mHs.string() + " aside to " + aside[0].string()));
    EXPECT_EQ(read(), "false");
}

// What stands at either name when the connecting side clears them before it
// starts the CAD system: files and empty folders go, a folder with content is
// moved aside under a name that says so (never over another entry) and
// logged, so the CAD system can publish.
TEST_F(HandshakeEntries, ClearingRemovesEmptyFoldersAndMovesFoldersWithContentAside) {
    struct Case {
        const char* what;
        fs::path at;
        bool content;
    } cases[] = {
        {"empty folder at the lock", mLock, false},
        {"empty folder at the handshake", mHs, false},
        {"folder with content at the lock", mLock, true},
        {"folder with content at the handshake", mHs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(c.at);
        if (c.content)
            writeHandshakeFile(c.at / "note", "the user's");
        // An earlier entry set aside under the first name is never replaced.
        fs::create_directory(c.at.string() + ".folder-moved-aside-" + std::to_string(::getpid()) +
                             "-1");
        mLog->Clear();
        EXPECT_EQ(handshakeXcomm([&] { mFiles.remove("NX"); }), "no XComm");
        EXPECT_FALSE(fs::exists(fs::symlink_status(mHs)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(mLock)));
        const std::vector<fs::path> aside = movedAside(c.at);
        ASSERT_EQ(aside.size(), c.content ? 2u : 1u);
        if (c.content) {
            EXPECT_EQ(readFile(aside[1] / "note"), "the user's");
            EXPECT_TRUE(logged(c.at.string() + " aside to " + aside[1].string()));
        }
        // The files can be made and read again.
        mFiles.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
        xstring text;
        ASSERT_TRUE(mFiles.readHandshakeFile("NX", text));
        EXPECT_EQ(text.str(), "4711 1234 NXPeer");
        for (const fs::path& p : aside)
            fs::remove_all(p);
    }
}

// ---------------------------------------------------------------- call table

int foreignFstat(int fd, struct ::stat* st) {
    int r = ::fstat(fd, st);
    st->st_uid = ::geteuid() + 1;
    return r;
}

int othersMayWrite(int fd, struct ::stat* st) {
    int r = ::fstat(fd, st);
    st->st_mode |= S_IWOTH;
    return r;
}

int foreignFolder(const char* path, struct ::stat* st) {
    int r = ::lstat(path, st);
    if (r == 0 && S_ISDIR(st->st_mode))
        st->st_uid = ::geteuid() + 1;
    return r;
}

int refuseChmod(const char*, mode_t) {
    errno = EPERM;
    return -1;
}

ssize_t diskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

ssize_t writeTwoBytes(int fd, const void* buf, size_t n) { return ::write(fd, buf, n < 2 ? n : 2); }

int closeFails(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

int createFails(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

ssize_t readFails(int, void*, size_t) {
    errno = EIO;
    return -1;
}

TEST_F(HandshakeEntries, TrustChecksFailedByName) {
    const std::string hs = mHs.string(), lock = mLock.string();
    struct Case {
        const char* call;
        ws::SyscallPtr fn;
        bool write;  // else read a handshake written beforehand
        std::string refusal;
        bool hsKept, lockKept;
    } cases[] = {
        {"fstat", reinterpret_cast<ws::SyscallPtr>(&foreignFstat), false,
         "Failed to read hadshake file: " + hs, true, true},
        {"fstat", reinterpret_cast<ws::SyscallPtr>(&othersMayWrite), false,
         "Failed to read hadshake file: " + hs, true, true},
        {"read", reinterpret_cast<ws::SyscallPtr>(&readFails), false,
         "Failed to read hadshake file: " + hs, false, false},
        {"lstat", reinterpret_cast<ws::SyscallPtr>(&foreignFolder), false,
         "Failed to determine handshake file directory: " + mRpc.string() +
             ": owned by another user",
         true, true},
        {"write", reinterpret_cast<ws::SyscallPtr>(&diskFull), true,
         "Failed to close hadshake file: " + hs, true, false},
        {"close", reinterpret_cast<ws::SyscallPtr>(&closeFails), true,
         "Failed to close hadshake file: " + hs, true, false},
        {"open", reinterpret_cast<ws::SyscallPtr>(&createFails), true,
         "Failed to open hadshake file for writing: " + hs, false, false},
        {"write", reinterpret_cast<ws::SyscallPtr>(&writeTwoBytes), true, "no XComm", true, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(mHs, ec);
        fs::remove(mLock, ec);
        if (!c.write)
            mFiles.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
        ASSERT_TRUE(ws::setSystemCall(c.call, c.fn));
        std::string got = c.write ? handshakeXcomm([&] {
            mFiles.writeHandshakeFile("NX", xstring("4711 1234 NXPeer"));
        })
                                  : read();
        ws::resetSystemCalls();
        EXPECT_EQ(got, c.refusal) << c.call;
        EXPECT_EQ(fs::exists(mHs), c.hsKept) << c.call << " " << c.refusal;
        EXPECT_EQ(fs::exists(mLock), c.lockKept) << c.call << " " << c.refusal;
    }
    // The last case's partial writes went on until all was written.
    xstring text;
    ASSERT_TRUE(mFiles.readHandshakeFile("NX", text));
    EXPECT_EQ(text.str(), "4711 1234 NXPeer");
}

int refuseRename(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}

// A launcher that only counts its launches.
class ClearingLauncher : public CadLauncher {
public:
    bool isCadRunning() override { return false; }
    int launchCad() override {
        ++launches;
        return 0;
    }
    bool hasLaunchFailed() override { return false; }
    void setClient(xrchandle<Client_X12>) override {}
    void onConnected() override {}
    int launches = 0;
};

// A folder with content that cannot be moved aside: the wait for the CAD
// side fails at once, before anything is started, naming the entry and the
// reason; the folder and its content stay.
TEST_F(HandshakeEntries, AnEntryThatCannotBeClearedFailsTheWaitNamingPathAndReason) {
    for (const fs::path& at : {mLock, mHs}) {
        SCOPED_TRACE(at.string());
        fs::create_directory(at);
        writeHandshakeFile(at / "note", "the user's");
        ClearingLauncher launcher;
        CadConnection connection("NXClnt", "NX");
        PeerConnector connector("NX", "NX", &launcher, &connection, &mWhere);
        ws::ScopedOverride o("renameat2", &refuseRename);
        EXPECT_EQ(handshakeXcomm([&] { connector.waitForPeerHandshake(5.0, ProxyModeLaunch); }),
                  "Failed to clear handshake entry " + at.string() + ": " + std::strerror(EACCES));
        EXPECT_EQ(launcher.launches, 0);
        EXPECT_EQ(readFile(at / "note"), "the user's");
        fs::remove_all(at);
    }
}

TEST_F(HandshakeEntries, AFolderThatCannotBeMadePrivateIsRefused) {
    fs::permissions(mRpc, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ws::ScopedOverride o("chmod", &refuseChmod);
    EXPECT_EQ(handshakeXcomm([&] { mFiles.getDirectory(); }),
              "Failed to determine handshake file directory: " + mRpc.string() + ": " +
                  std::strerror(EPERM));
}

// ---------------------------------------------------- a released publisher

// Only a complete handshake (text and lock) that names the released process
// goes: another process's handshake, or one still being written (no lock
// yet), is left for the session that will take it.
TEST_F(HandshakeEntries, RemovingTheHandshakeOfAReleasedPublisherByCase) {
    constexpr int kReleased = 4711;
    struct Case {
        const char* what;
        int named;  // the process the handshake names
        bool lock;
        bool removed;
    } cases[] = {
        {"complete, naming the released process", kReleased, true, true},
        {"complete, naming another process", kReleased + 1, true, false},
        {"naming the released process, without its lock", kReleased, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::to_string(c.named) + " 1234 NXPeer";
        mFiles.writeHandshakeFile("NX", xstring(text.c_str()));
        if (!c.lock) {
            ASSERT_TRUE(fs::remove(mLock));
        }
        mFiles.removeIfPublishedBy("NX", kReleased);
        EXPECT_EQ(fs::exists(mHs), !c.removed);
        EXPECT_EQ(fs::exists(mLock), c.lock && !c.removed);
        if (!c.removed) {
            EXPECT_EQ(readFile(mHs), text + "\n");
        }
        std::error_code ec;
        fs::remove(mHs, ec);
        fs::remove(mLock, ec);
    }
}

// The peer connected to publishes its handshake again (as a CAD side whose
// wait published it while our connection was being accepted): the session's
// end removes it, so the next session never takes the handshake of a peer
// that is ending.
TEST_F(HandshakeEntries, TheSessionsEndRemovesAHandshakeThePeerPublishedAgain) {
    PeerLauncher launcher(mRpc.string());
    CadConnection connection("NXClnt", "NX");
    PeerConnector connector("NX", "NX", &launcher, &connection, &mWhere);
    ASSERT_TRUE(connector.waitForPeerHandshake(20, ProxyModeLaunch));
    xrchandle<AppAdapter_X12> app = connection.getRemoteAppAdapter();
    ASSERT_FALSE(app.isNull());
    // The peer answers once both files stand.
    app->test(3, xany());
    ASSERT_TRUE(fs::exists(mLock));
    CadConnectParams published;
    ASSERT_TRUE(CadConnection::parseConnectString(readFile(mHs).c_str(), published));
    EXPECT_EQ(published.pid, connection.lastPeerPid());
    connector.shutdown();
    EXPECT_FALSE(fs::exists(mHs));
    EXPECT_FALSE(fs::exists(mLock));
}

// ===========================================================================
// What wakes the wait for a handshake
// ===========================================================================

// What the handshake wait was seen to wait on, through the call table: the
// folder watch it made, the process it watched, and each of its blocking
// waits (those that include the folder watch). The session's release wake
// is in every wait and counts as neither.
struct WaitSeen {
    std::atomic<int> folderWatch{-1};
    std::atomic<int> releaseWake{-1};
    std::atomic<int> watchedPid{0};
    std::mutex m;
    std::function<void()> atFirstWait;  // run once, before the first wait blocks
    std::vector<int> timeouts;          // each wait's time limit (ms)
    std::vector<bool> folderWoke, processWoke;
};
WaitSeen* gSeen = nullptr;

int seenInotifyInit(int flags) {
    const int fd = ::inotify_init1(flags);
    gSeen->folderWatch = fd;
    return fd;
}

int seenEventfd(unsigned int initval, int flags) {
    const int fd = ::eventfd(initval, flags);
    gSeen->releaseWake = fd;
    return fd;
}

int seenPidfdOpen(pid_t pid, unsigned int flags) {
    gSeen->watchedPid = pid;
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

// The folder watch once closed: nothing after is the wait's.
constexpr int kWatchClosed = -2;

int seenClose(int fd) {
    if (fd >= 0 && fd == gSeen->folderWatch)
        gSeen->folderWatch = kWatchClosed;
    return ::close(fd);
}

int noInotify(int) {
    errno = EMFILE;
    return -1;
}

// The waits of the handshake wait: those on the folder watch, or, where
// there is none, those on nothing but the release wake.
int seenPoll(struct pollfd* fds, nfds_t n, int timeout) {
    const int folder = gSeen->folderWatch, release = gSeen->releaseWake;
    if (folder == kWatchClosed)
        return ::poll(fds, n, timeout);
    const bool waits =
        folder < 0 ? std::all_of(fds, fds + n, [&](const pollfd& p) { return p.fd == release; })
                   : std::any_of(fds, fds + n, [&](const pollfd& p) { return p.fd == folder; });
    if (!waits)
        return ::poll(fds, n, timeout);
    std::function<void()> first;
    {
        std::lock_guard<std::mutex> g(gSeen->m);
        first = std::exchange(gSeen->atFirstWait, {});
    }
    if (first)
        first();
    const int r = ::poll(fds, n, timeout);
    std::lock_guard<std::mutex> g(gSeen->m);
    gSeen->timeouts.push_back(timeout);
    bool byFolder = false, byProcess = false;
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].fd != release)
            (fds[i].fd == folder ? byFolder : byProcess) |= fds[i].revents != 0;
    gSeen->folderWoke.push_back(byFolder);
    gSeen->processWoke.push_back(byProcess);
    return r;
}

// The wait's limit in these tests: far above any step a timer would take,
// so a wait that blocks for less than kAtLeastMs is cut into steps.
constexpr double kWaitSeconds = 10.0;
constexpr int kAtLeastMs = 2000;

// A handshake no process could have published: taking it ends the wait with
// the connection's failure, which names the text.
constexpr const char* kUnusable = "not a connection";

class HandshakeWait : public HandshakeEntries {
protected:
    void SetUp() override {
        HandshakeEntries::SetUp();
        gSeen = &mSeen;
    }
    void TearDown() override {
        HandshakeEntries::TearDown();  // the call table as it was
        gSeen = nullptr;
    }
    // Waits through a connector with the launcher; the XComm text. With
    // watchable false, no folder watch can be made.
    std::string wait(CadLauncher* launcher, bool watchable = true, double seconds = kWaitSeconds) {
        ws::ScopedOverride watch("inotify_init1", watchable ? &seenInotifyInit : &noInotify);
        ws::ScopedOverride process("pidfd_open", &seenPidfdOpen);
        ws::ScopedOverride blocking("poll", &seenPoll);
        ws::ScopedOverride closing("close", &seenClose);
        ws::ScopedOverride wake("eventfd", &seenEventfd);
        CadConnection connection("NXClnt", "NX");
        PeerConnector connector("NX", "NX", launcher, &connection, &mWhere);
        mConnector = &connector;
        const std::string raised =
            handshakeXcomm([&] { connector.waitForPeerHandshake(seconds, ProxyModeLaunch); });
        mConnector = nullptr;
        return raised;
    }
    bool tookTheHandshake() {
        return logged(std::string("Invalid connection parameters: ") + kUnusable + ".") &&
               !fs::exists(mHs) && !fs::exists(mLock);
    }

    WaitSeen mSeen;
    PeerConnector* mConnector = nullptr;  // while wait runs
};

// The handshake made while the wait blocks wakes it through the folder's
// watch, and is taken at once: one wait, up to the deadline, not a step.
TEST_F(HandshakeWait, AHandshakeMadeWhileWaitingWakesTheWaitThroughTheFolder) {
    mSeen.atFirstWait = [&] { mFiles.writeHandshakeFile("NX", xstring(kUnusable)); };
    const std::string raised = wait(nullptr);
    EXPECT_TRUE(tookTheHandshake()) << raised;
    std::lock_guard<std::mutex> g(mSeen.m);
    ASSERT_EQ(mSeen.timeouts.size(), 1u);
    EXPECT_GE(mSeen.timeouts[0], kAtLeastMs);
    EXPECT_TRUE(mSeen.folderWoke[0]);
}

// The session released from another thread while the wait blocks (with no
// handshake to come): the wait wakes and ends as a lost connection, not at
// its deadline with the failed one.
TEST_F(HandshakeWait, ASessionReleasedFromAnotherThreadEndsTheWaitAsALostConnection) {
    mSeen.atFirstWait = [&] { std::thread([&] { mConnector->release(); }).join(); };
    EXPECT_EQ(wait(nullptr), "Connection with NX lost.");
    std::lock_guard<std::mutex> g(mSeen.m);
    ASSERT_EQ(mSeen.timeouts.size(), 1u);
    EXPECT_FALSE(mSeen.folderWoke[0]);
}

// Where the folder cannot be watched, the wait looks at it on a timer: it
// blocks on nothing, for a short while, and still takes the handshake.
TEST_F(HandshakeWait, WhereTheFolderCannotBeWatchedTheWaitLooksOnATimer) {
    mSeen.atFirstWait = [&] { mFiles.writeHandshakeFile("NX", xstring(kUnusable)); };
    const std::string raised = wait(nullptr, false);
    EXPECT_TRUE(tookTheHandshake()) << raised;
    std::lock_guard<std::mutex> g(mSeen.m);
    ASSERT_FALSE(mSeen.timeouts.empty());  // the first: the wait's (later ones pump the connection)
    EXPECT_LE(mSeen.timeouts[0], 100);
    EXPECT_GT(mSeen.timeouts[0], 0);
}

// A launcher whose CAD system is a child of the test that runs until it is
// ended; a launch makes the unusable handshake (as a started CAD side would
// make one).
class EndingLauncher : public CadLauncher {
public:
    explicit EndingLauncher(ucaFileLocations* where) : mWhere(where) {
        char sleep[] = "sleep", forever[] = "600";
        char* argv[] = {sleep, forever, nullptr};
        if (::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0)
            child = -1;
    }
    ~EndingLauncher() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    bool isCadRunning() override {
        if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child)
            child = 0;
        return child > 0;
    }
    std::vector<int> runningCadProcesses() override {
        return child > 0 ? std::vector<int>{child} : std::vector<int>{};
    }
    int launchCad() override {
        ++launches;
        HandshakeFiles(mWhere).writeHandshakeFile("NX", xstring(kUnusable));
        return 0;
    }
    bool hasLaunchFailed() override { return false; }
    void setClient(xrchandle<Client_X12>) override {}
    void onConnected() override {}

    pid_t child = -1;
    int launches = 0;

private:
    ucaFileLocations* mWhere;
};

// The CAD system found running ends while the wait blocks: its end wakes
// the wait through the process's descriptor, and the wait starts one at once
// (never on a timer's next look).
TEST_F(HandshakeWait, TheEndOfTheCadSystemFoundRunningWakesTheWaitWhichStartsOne) {
    EndingLauncher launcher(&mWhere);
    ASSERT_GT(launcher.child, 0);
    const pid_t running = launcher.child;
    mSeen.atFirstWait = [&] { ::kill(running, SIGKILL); };
    const std::string raised = wait(&launcher);
    EXPECT_TRUE(tookTheHandshake()) << raised;
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_EQ(mSeen.watchedPid, running);
    std::lock_guard<std::mutex> g(mSeen.m);
    ASSERT_EQ(mSeen.timeouts.size(), 1u);
    EXPECT_GE(mSeen.timeouts[0], kAtLeastMs);
    EXPECT_TRUE(mSeen.processWoke[0]);
}

// A launcher that starts a child standing for the CAD system (it runs until
// ended), reports it as started and publishes nothing; `instead`, when set,
// runs in place of the start (as a host's callback may release the session
// before anything starts), and then nothing is started.
class StartingLauncher : public CadLauncher {
public:
    ~StartingLauncher() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    bool isCadRunning() override { return false; }
    int launchCad() override {
        ++launches;
        if (instead) {
            instead();
            return 0;
        }
        char sleep[] = "sleep", forever[] = "600";
        char* argv[] = {sleep, forever, nullptr};
        if (::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0)
            child = -1;
        return child > 0 ? child : 0;
    }
    bool hasLaunchFailed() override { return false; }
    void setClient(xrchandle<Client_X12>) override {}
    void onConnected() override {}

    std::function<void()> instead;
    pid_t child = 0;
    int launches = 0;
};

// Released from another thread while the wait blocks for the CAD system it
// started: the wait goes on (the release, readable from then on, no longer
// wakes it), takes the handshake that system makes a little later and
// connects to it (the connection's failure names the text), then ends as a
// lost connection, so the session's end can end that system.
TEST_F(HandshakeWait, ReleasedAfterStartingTheCadSystemTheWaitTakesItsHandshakeThenEnds) {
    StartingLauncher launcher;
    std::thread publisher;
    mSeen.atFirstWait = [&] {
        std::thread([&] { mConnector->release(); }).join();
        publisher = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            mFiles.writeHandshakeFile("NX", xstring(kUnusable));
        });
    };
    const std::string raised = wait(&launcher);
    if (publisher.joinable())
        publisher.join();
    EXPECT_EQ(raised, "Connection with NX lost.");
    EXPECT_TRUE(tookTheHandshake());
    EXPECT_TRUE(logged("Failed to connect to the peer started for the released session."));
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_EQ(mSeen.watchedPid, launcher.child);
    std::lock_guard<std::mutex> g(mSeen.m);
    // The wait the release woke, then those the handshake's writing woke (up
    // to one per file event): never a round that the release alone ended,
    // nor a short step.
    ASSERT_GE(mSeen.timeouts.size(), 2u);
    EXPECT_LE(mSeen.timeouts.size(), 5u);
    for (std::size_t i = 0; i < mSeen.timeouts.size(); ++i) {
        EXPECT_GE(mSeen.timeouts[i], kAtLeastMs) << i;
        EXPECT_TRUE(i == 0 || mSeen.folderWoke[i]) << i;
    }
}

// Released, and the CAD system the wait started ends before it made a
// handshake: its end wakes the wait, which ends as a lost connection at once
// (not at its deadline) and starts nothing more.
TEST_F(HandshakeWait, ReleasedAfterStartingTheCadSystemTheWaitEndsWhenThatSystemEnds) {
    StartingLauncher launcher;
    mSeen.atFirstWait = [&] {
        std::thread([&] { mConnector->release(); }).join();
        std::lock_guard<std::mutex> g(mSeen.m);
        mSeen.atFirstWait = [&] { ::kill(launcher.child, SIGKILL); };
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(&launcher), "Connection with NX lost.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(logged("The peer started for the released session has ended."));
    EXPECT_EQ(launcher.launches, 1);
    std::lock_guard<std::mutex> g(mSeen.m);
    ASSERT_EQ(mSeen.timeouts.size(), 2u);
    EXPECT_GE(mSeen.timeouts[1], kAtLeastMs);
    EXPECT_TRUE(mSeen.processWoke[1]);
}

// Released, and the CAD system the wait started runs on without making a
// handshake: the wait ends at its deadline, as a lost connection (the call
// was released), not as a failed start.
TEST_F(HandshakeWait, ReleasedAfterStartingASilentCadSystemTheWaitEndsAtItsDeadlineAsLost) {
    StartingLauncher launcher;
    mSeen.atFirstWait = [&] { std::thread([&] { mConnector->release(); }).join(); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(&launcher, true, 0.5), "Connection with NX lost.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(
        logged("Timeout waiting for the RPC handshake file of the peer started for the "
               "released session."));
    std::lock_guard<std::mutex> g(mSeen.m);
    EXPECT_LE(mSeen.timeouts.size(), 3u);  // the release's round, then to the deadline
}

// Released inside the launch before anything started: nothing to wait for,
// so the wait ends at once as a lost connection, without blocking.
TEST_F(HandshakeWait, ReleasedInsideTheLaunchBeforeAStartTheWaitEndsAtOnce) {
    StartingLauncher launcher;
    launcher.instead = [&] { mConnector->release(); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(&launcher), "Connection with NX lost.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_EQ(launcher.child, 0);
    std::lock_guard<std::mutex> g(mSeen.m);
    EXPECT_TRUE(mSeen.timeouts.empty());
}

}  // namespace
