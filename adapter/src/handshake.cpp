// The handshake files, the connecting role (PeerConnector) and the listening
// role (PeerPublisher).
//
// Divisions, in order:
//   1. folder entries: clearing a name, private creation, the owner test,
//      and the wait's wake-up (HandshakeWake: folder changes, CAD ends)
//   2. HandshakeFiles: the folder, the paths, writing, reading and removing
//      a handshake, and removing it when its publisher is released
//   3. PeerConnector: waiting for the peer's handshake and connecting
//   4. PeerPublisher: publishing, withdrawing, waiting for the connection
#include "adapter/handshake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <coretools/msgids.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adapter/cadconnection.h"
#include "adapter/xcomm.h"

// ===========================================================================
// Folder entries and the wait's wake-up
// ===========================================================================

namespace {

namespace ws = winshim::sys;

constexpr double kStep = 0.01;
constexpr double kRefreshInterval = 5.0;
// While waiting for a CAD system that was running at the start, when the
// launcher cannot name its processes.
constexpr double kRunningLookInterval = 0.1;
// While waiting for a handshake in a folder that cannot be watched.
constexpr double kFallbackLookInterval = 0.05;
// A handshake holds one short connect line: more than this is not read.
constexpr std::size_t kHandshakeReadLimit = 64 * 1024;
// The connect line a peer's handshake is matched by.
constexpr std::size_t kConnectStringReadLimit = 255;

void sleepStep() { std::this_thread::sleep_for(std::chrono::duration<double>(kStep)); }

bool exists(const std::string& path) {
    struct stat st;
    return ws::lstat(path.c_str(), &st) == 0;
}

// Frees a handshake name of whatever stands there: a file or link is
// deleted, an empty folder removed, and a folder with content (not ours to
// judge) moved aside beside it under "<name>.folder-moved-aside-<pid>-<n>",
// never over another entry, and logged. A folder left there would stop every
// later handshake. False, with errno, when the name stays taken.
bool clearEntry(const std::string& path) {
    struct stat st;
    if (ws::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ws::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (ws::rmdir(path.c_str()) == 0) {
        cadCommLog(0, "Removed an empty folder at handshake entry " + path);
        return true;
    }
    if (errno != ENOTEMPTY && errno != EEXIST)
        return false;
    static std::atomic<unsigned> sAside{0};
    for (int tries = 0; tries < 100; ++tries) {
        const std::string aside = path + ".folder-moved-aside-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(++sAside);
        if (ws::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            cadCommLog(0, "Moved the folder at handshake entry " + path + " aside to " + aside);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Stale entries: cleared as far as possible, a failure only logged (the
// next clearing before a launch names it to the host).
void unlinkIfThere(const std::string& path) {
    if (!clearEntry(path))
        cadCommLog(0, "Failed to clear handshake entry " + path + ": " + std::strerror(errno));
}

// An entry that must go before the CAD system can publish: XComm naming the
// path and the reason when it stays.
void clearOrThrow(const std::string& path) {
    if (!clearEntry(path))
        throwXComm(xstring(
            ("Failed to clear handshake entry " + path + ": " + std::strerror(errno)).c_str()));
}

// Creates (truncating) a file private to the user, never through a link.
int createPrivate(const std::string& path) {
    return ws::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Ours and writable by nobody else.
bool trusted(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Something other than a plain file where the handshake belongs (a FIFO, a
// folder, a socket, a device) would be refused on every later look: it goes
// (a folder with content moved aside).
void removeStranger(const std::string& path) {
    cadCommLog(0, "Removing handshake entry that is not a plain file: " + path);
    unlinkIfThere(path);
}

// The folder's failure: the fixed text, then "<folder>: <reason>" when known.
[[noreturn]] void noDirectory(const std::string& why) {
    throwXComm(
        xstring(("Failed to determine handshake file directory" + (why.empty() ? "" : ": " + why))
                    .c_str()));
}

// "<folder>: <the error's text>".
std::string reason(const std::string& dir, int error) { return dir + ": " + std::strerror(error); }

// What wakes the handshake wait: a change in the handshake folder (inotify:
// a name made, written or moved in), the end of each CAD process found
// running or of the one the wait started (its pidfd), and the session's
// release (`stop`, not owned, read by nobody: it stays readable once
// released, so a wait that goes on after it stops watching it). All only
// observe.
class HandshakeWake {
public:
    HandshakeWake(const std::string& folder, int stop)
        : mFolder(ws::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), mStop(stop) {
        constexpr uint32_t kChanges = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVE_SELF;
        if (mFolder.valid() && ws::inotify_add_watch(mFolder.get(), folder.c_str(), kChanges) < 0)
            mFolder.reset();
    }

    // False when the folder is not watched (then the wait looks on a timer).
    bool watchingFolder() const { return mFolder.valid(); }

    // Watches the ends of these processes instead of any watched before;
    // false when there are none, or one cannot be watched or has ended
    // already (not yet reaped: watching it would wake the wait at once).
    bool watchProcesses(const std::vector<int>& pids) {
        mProcesses.clear();
        std::vector<pollfd> fds;
        for (const int pid : pids) {
            ws::UniqueFd fd(ws::pidfd_open(pid, 0));
            if (!fd.valid())
                break;
            fds.push_back({fd.get(), POLLIN, 0});
            mProcesses.push_back(std::move(fd));
        }
        if (mProcesses.empty() || mProcesses.size() != pids.size() ||
            ws::poll(fds.data(), fds.size(), 0) != 0)
            mProcesses.clear();
        return !mProcesses.empty();
    }
    void forgetProcesses() { mProcesses.clear(); }
    bool watchingProcesses() const { return !mProcesses.empty(); }

    // The process the wait started, opened at once (its id may go to another
    // process once it has ended); watched only from followStarted on.
    void holdStarted(int pid) {
        if (pid > 0)
            mStarted.reset(ws::pidfd_open(pid, 0));
    }
    // Watches the started process's end instead of the release; false when
    // it has ended or cannot be watched.
    bool followStarted() {
        mStop = -1;
        mProcesses.clear();
        if (!mStarted.valid())
            return false;
        pollfd p{mStarted.get(), POLLIN, 0};
        if (ws::poll(&p, 1, 0) != 0)
            return false;
        mProcesses.push_back(std::move(mStarted));
        return true;
    }

    // Waits until the folder changes, a watched process ends, the session is
    // released or `seconds` pass. True when a watched process has ended.
    bool wait(double seconds) {
        std::vector<pollfd> fds;
        if (mStop >= 0)
            fds.push_back({mStop, POLLIN, 0});
        if (mFolder.valid())
            fds.push_back({mFolder.get(), POLLIN, 0});
        for (const ws::UniqueFd& p : mProcesses)
            fds.push_back({p.get(), POLLIN, 0});
        const double ms = std::ceil(std::max(seconds, 0.0) * 1000.0);
        const int timeout = ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
        if (ws::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno != EINTR)  // nothing to wait on: the timers take over
                *this = HandshakeWake();
            return false;
        }
        bool ended = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0 || fds[i].fd == mStop)
                continue;
            if (mFolder.valid() && fds[i].fd == mFolder.get())
                drainFolder(fds[i].revents);
            else
                ended = true;
        }
        return ended;
    }

private:
    HandshakeWake() = default;

    // Reads the folder's events; a folder moved or gone (its watch ended)
    // is no longer watched.
    void drainFolder(short revents) {
        bool lost = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; !lost && (n = ws::read(mFolder.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                lost = lost || (e->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (lost)
            mFolder.reset();
    }

    ws::UniqueFd mFolder;
    std::vector<ws::UniqueFd> mProcesses;
    ws::UniqueFd mStarted;
    int mStop = -1;
};

}  // namespace

// ===========================================================================
// HandshakeFiles
// ===========================================================================

std::string HandshakeFiles::getDirectory() {
    const xstring where = mLocations ? mLocations->getLocation("RPC") : xstring();
    std::string dir;
    if (where.isNull())
        noDirectory(mLocations ? mLocations->whyNoLocation("RPC") : std::string());
    if (!winshim::toLinuxPath(where.view(), dir) || dir.empty())
        noDirectory(where.str().empty() ? std::string() : where.str() + ": no such folder");
    // The folder is ours and private: made so when missing; refused when it
    // is not a folder of ours.
    struct stat st;
    if (ws::lstat(dir.c_str(), &st) != 0) {
        if (ws::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            noDirectory(reason(dir, errno));
        if (ws::lstat(dir.c_str(), &st) != 0)
            noDirectory(reason(dir, errno));
    }
    if (S_ISLNK(st.st_mode))
        noDirectory(dir + ": a link, not a folder");
    if (!S_ISDIR(st.st_mode))
        noDirectory(reason(dir, ENOTDIR));
    if (st.st_uid != ::geteuid())
        noDirectory(dir + ": owned by another user");
    if ((st.st_mode & 0077) != 0 && ws::chmod(dir.c_str(), 0700) != 0)
        noDirectory(reason(dir, errno));
    return dir;
}

std::string HandshakeFiles::whyNotWritable() {
    const std::string dir = getDirectory();
    if (ws::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::string();
    return reason(dir, errno);
}

void HandshakeFiles::getPaths(const char* name, std::string* handshake, std::string* lock) {
    const std::string base = getDirectory() + "/" + name;
    if (handshake)
        *handshake = base + ".handshake";
    if (lock)
        *lock = base + ".handshake_lock";
}

void HandshakeFiles::writeHandshakeFile(const char* name, const xstring& text) {
    std::string path, lock;
    getPaths(name, &path, &lock);
    ws::UniqueFd fd(createPrivate(path));
    if (!fd.valid())
        throwXComm(xstring(("Failed to open hadshake file for writing: " + path).c_str()));
    const bool written = ws::writeAll(fd.get(), text.str() + "\n");
    // Closed whether or not every byte went: the close's answer counts too.
    if (fd.close() != 0 || !written)
        throwXComm(xstring(("Failed to close hadshake file: " + path).c_str()));
    const ws::UniqueFd lockFd(createPrivate(lock));  // the lock is its name: closed at once
    if (!lockFd.valid())
        throwXComm(xstring(("Failed to create hadshake lock file: " + lock).c_str()));
}

bool HandshakeFiles::readHandshakeFile(const char* name, xstring& text) {
    std::string path, lock;
    getPaths(name, &path, &lock);
    if (!exists(lock))
        return false;
    if (!exists(path)) {
        unlinkIfThere(lock);
        return false;
    }
    // Never through a link, and never waiting for a FIFO's writer.
    const ws::UniqueFd fd(ws::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        unlinkIfThere(path);
        unlinkIfThere(lock);
        throwXComm(xstring(("Failed to open hadshake file for reading: " + path).c_str()));
    }
    struct stat st;
    if (ws::fstat(fd.get(), &st) != 0)
        throwXComm(xstring(("Failed to read hadshake file: " + path).c_str()));
    if (!S_ISREG(st.st_mode)) {
        removeStranger(path);
        unlinkIfThere(lock);
        throwXComm(xstring(("Failed to read hadshake file: " + path).c_str()));
    }
    // Not ours, or others may have written it: never read it.
    if (!trusted(st))
        throwXComm(xstring(("Failed to read hadshake file: " + path).c_str()));
    std::string content;
    if (!ws::readAll(fd.get(), content, kHandshakeReadLimit)) {
        unlinkIfThere(path);
        unlinkIfThere(lock);
        throwXComm(xstring(("Failed to read hadshake file: " + path).c_str()));
    }
    // Lines that end with a line end, joined with "\n"; a last line without
    // one is not taken.
    std::string joined;
    std::size_t start = 0;
    for (std::size_t nl; (nl = content.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (!joined.empty())
            joined += '\n';
        joined.append(content, start, nl - start);
    }
    unlinkIfThere(path);
    unlinkIfThere(lock);
    text = xstring(joined.c_str());
    return true;
}

bool HandshakeFiles::hasLock(const char* name) {
    std::string lock;
    getPaths(name, nullptr, &lock);
    return exists(lock);
}

void HandshakeFiles::remove(const char* name) {
    std::string path, lock;
    getPaths(name, &path, &lock);
    clearOrThrow(lock);
    clearOrThrow(path);
}

void HandshakeFiles::removeIfPublishedBy(const char* name, int pid) {
    xtry<XComm>(
        [&] {
            std::string path, lock;
            getPaths(name, &path, &lock);
            if (!exists(lock))
                return;
            const ws::UniqueFd fd(
                ws::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid())
                return;
            struct stat st;
            std::string text;
            if (ws::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st) ||
                !ws::readAll(fd.get(), text, kConnectStringReadLimit) || text.empty())
                return;
            CadConnectParams p;
            if (!CadConnection::parseConnectString(text.c_str(), p) || p.pid != pid)
                return;
            cadCommLog(2, "Removing the handshake of the released peer: " + path);
            unlinkIfThere(lock);
            unlinkIfThere(path);
        },
        [](XComm*) {});
}

void CadLauncher::refuseWithoutClient() {
    throwXComm(
        xstring("The host gave no client: the CAD system is neither started nor connected."));
}

// ===========================================================================
// PeerConnector
// ===========================================================================

PeerConnector::PeerConnector(const char* name, const char* displayName, CadLauncher* launcher,
                             CadConnection* connection, ucaFileLocations* locations)
    : mName(name),
      mDisplayName(displayName),
      mLauncher(launcher),
      mConnection(connection),
      mFiles(locations),
      mLastCheck(cadNowSeconds()),
      mReleasedWake(ws::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PeerConnector::~PeerConnector() = default;

void PeerConnector::release() {
    mReleased.store(true);
    if (mReleasedWake.valid()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ws::write(mReleasedWake.get(), &one, sizeof one);
    }
}

void PeerConnector::endIfReleased() {
    if (mReleased.load())
        endReleased("The session was released while waiting for the peer.");
}

void PeerConnector::endReleased(const char* why) {
    cadCommLog(0, "Connection with peer " + mDisplayName.str() + " lost.");
    cadCommLog(2, why);
    throwXCommMessage(msgid::kConnectionLost, mDisplayName);
}

bool PeerConnector::isConnected() { return mConnection->isConnected(); }

bool PeerConnector::waitForPeerHandshake(double timeout, int mode) {
    endIfReleased();
    if (mConnection->pollConnected())
        return true;
    if (mode == ProxyModeNoConnect)
        return false;
    if (mode == ProxyModeConnected) {
        cadCommLog(0, "Connection with peer " + mDisplayName.str() + " lost.");
        throwXCommMessage(msgid::kConnectionLost, mDisplayName);
    }
    // The CAD side publishes in the folder: one it cannot write fails the
    // wait now rather than at its end.
    if (const std::string why = mFiles.whyNotWritable(); !why.empty()) {
        cadCommLog(0, "Failed to establish connection with " + mDisplayName.str() + ".");
        cadCommLog(2, "Cannot write the RPC handshake folder " + why);
        throwXCommMessage(msgid::kNoConnection, mDisplayName, why);
    }
    // Without the host's client the CAD side is neither started nor
    // connected to: one found running, and its handshake, stay as they are.
    if (mLauncher && !mLauncher->hasClient()) {
        cadCommLog(2, "The host gave no client: " + mDisplayName.str() +
                          " is neither started nor connected.");
        mLauncher->refuseWithoutClient();
    }
    const double deadline = cadNowSeconds() + timeout;
    // Watched from before the first look: a handshake made between a look
    // and the wait still wakes it.
    HandshakeWake wake(mFiles.getDirectory(), mReleasedWake.get());
    bool launched = false;
    // The CAD process this wait started (0: none). Released, the wait goes
    // on for its handshake alone and connects to it, so that the session's
    // end ends it rather than leaving it running with its handshake
    // published; a CAD system found running is left as it is.
    int started = 0;
    auto launchWhenNotRunning = [&] {
        wake.forgetProcesses();
        if (!mLauncher)
            return;
        if (mLauncher->isCadRunning()) {
            // Listed again once watched: a listed process that ended and
            // whose id was taken meanwhile is not listed the second time.
            const std::vector<int> pids = mLauncher->runningCadProcesses();
            if (!wake.watchProcesses(pids) || mLauncher->runningCadProcesses() != pids)
                wake.forgetProcesses();
            return;
        }
        mFiles.remove(mName.c_str());  // an earlier run's handshake is never taken
        launched = true;
        started = mLauncher->launchCad();
        wake.holdStarted(started);
    };
    bool following = false;  // released after this wait started the CAD system
    auto followIfReleased = [&] {
        if (following || !mReleased.load())
            return;
        if (started <= 0)
            endIfReleased();
        following = true;
        cadCommLog(2,
                   "The session was released while the peer it started was starting: "
                   "waiting for its handshake, to end it with the session.");
        if (!wake.followStarted())
            endReleased("The peer started for the released session has ended.");
    };
    launchWhenNotRunning();
    // The launcher calls the host, which may release the session there.
    followIfReleased();
    xstring text;
    double now = cadNowSeconds(), nextLook = now + kRunningLookInterval;
    while (!mFiles.readHandshakeFile(mName.c_str(), text)) {
        followIfReleased();
        now = cadNowSeconds();
        const bool late = now > deadline;
        if (late || (mLauncher && mLauncher->hasLaunchFailed())) {
            if (following)
                endReleased(late ? "Timeout waiting for the RPC handshake file of the peer "
                                   "started for the released session."
                                 : "The peer started for the released session failed to start.");
            cadCommLog(0, "Failed to establish connection with " + mDisplayName.str() + ".");
            cadCommLog(2, late ? "Timeout waiting for RPC handshake file."
                               : "Peer application failed to start");
            throwXCommMessage(msgid::kNoConnection, mDisplayName);
        }
        // The CAD system found running may be one that is ending (a session
        // released just before): once it has gone, start one. Timers only
        // where there is nothing to watch.
        const bool lookForRunning = mLauncher && !launched && !wake.watchingProcesses();
        double wait = deadline - now;
        if (!wake.watchingFolder())
            wait = std::min(wait, kFallbackLookInterval);
        if (lookForRunning)
            wait = std::min(wait, nextLook - now);
        const bool ended = wake.wait(wait);
        if (following && ended)
            endReleased("The peer started for the released session has ended.");
        now = cadNowSeconds();
        if (ended || (lookForRunning && now >= nextLook)) {
            nextLook = now + kRunningLookInterval;
            if (!launched) {
                launchWhenNotRunning();
                followIfReleased();
            }
        }
    }
    // A handshake read just at the deadline still gets a short connection wait.
    const double left = deadline - now;
    const double connectFor = left > 1.0 ? left : 1.0;
    if (!mReleased.load()) {
        mConnection->connectAndWait(text.c_str(), connectFor);
        return true;
    }
    if (started <= 0)
        endIfReleased();
    // The peer this wait started: connected, it ends with the session (the
    // provider's deferred end closes the connection and removes a handshake
    // it published again). A connect that fails is logged by the connection
    // and ends the released wait all the same.
    bool connected = false;
    xtry<XComm>(
        [&] {
            mConnection->connectAndWait(text.c_str(), connectFor);
            connected = true;
        },
        [](XComm*) {});
    endReleased(connected ? "Connected to the peer started for the released session: it ends "
                            "with the session."
                          : "Failed to connect to the peer started for the released session.");
}

void PeerConnector::shutdown() {
    if (mConnection->lastPeerPid() != -1)
        mFiles.removeIfPublishedBy(mName.c_str(), mConnection->lastPeerPid());
}

void PeerConnector::refresh() {
    const double now = cadNowSeconds();
    // Without the host's client a CAD side found running is not connected
    // to (waitForPeerHandshake).
    const bool mayConnect = !mLauncher || mLauncher->hasClient();
    if (mayConnect && (!mConnection->pollConnected() || now - mLastCheck > kRefreshInterval)) {
        xstring text;
        const bool read = mFiles.readHandshakeFile(mName.c_str(), text);
        mLastCheck = now;
        if (read)
            mConnection->connect(text.c_str());
    }
    mConnection->poll();
}

// ===========================================================================
// PeerPublisher
// ===========================================================================

PeerPublisher::PeerPublisher(const char* name, const char* displayName, CadLauncher* launcher,
                             CadConnection* connection, ucaFileLocations* locations)
    : mName(name),
      mDisplayName(displayName),
      mLauncher(launcher),
      mConnection(connection),
      mFiles(locations) {}

PeerPublisher::~PeerPublisher() = default;

bool PeerPublisher::isConnected() { return mConnection->isConnected(); }

void PeerPublisher::publish() {
    mFiles.writeHandshakeFile(mName.c_str(), mConnection->makeConnectString());
}

void PeerPublisher::withdraw() { mFiles.remove(mName.c_str()); }

bool PeerPublisher::waitForPeerConnection(double timeout, int mode) {
    if (mConnection->pollConnected())
        return true;
    if (mode == ProxyModeNoConnect)
        return false;
    if (mode == ProxyModeConnected) {
        cadCommLog(0, "Connection with " + mDisplayName.str() + " lost.");
        throwXCommMessage(msgid::kConnectionLost, mDisplayName);
    }
    const double deadline = cadNowSeconds() + timeout;
    publish();
    if (mLauncher && !mLauncher->isCadRunning())
        mLauncher->launchCad();
    while (!mConnection->pollConnected()) {
        sleepStep();
        const bool late = cadNowSeconds() > deadline;
        if (late || (mLauncher && mLauncher->hasLaunchFailed())) {
            cadCommLog(0, "Failed to establish connection with " + mDisplayName.str() + ".");
            cadCommLog(
                2, late ? "Timeout waiting for connection." : "Peer application failed to start");
            throwXCommMessage(msgid::kNoConnection, mDisplayName);
        }
    }
    return true;
}

void PeerPublisher::refresh() {
    if (!mConnection->pollConnected() && !mFiles.hasLock(mName.c_str()))
        publish();
    mConnection->poll();
}
