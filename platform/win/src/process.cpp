// Processes: command-line resolution, posix_spawn, waits by pid, detached
// starts, enumeration from /proc, and the Windows process calls on top.
//
// Divisions, in order:
//   1. program resolution (command line -> program + argv)
//   2. the child table and the reaper (children are reaped by pid only)
//   3. starting (direct and detached)
//   4. enumeration
//   5. Windows calls
#include "winshim/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "filehandle.h"
#include "internal.h"
#include "winshim/cmdline.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

// Turns a Windows-style command line into a program path and argument list, starts it with
// posix_spawn, and keeps a shared record for each directly started child until its last owner lets
// go. The starter and the process handles co-own that record. Whoever first notices the end reaps
// the child and stores the exit code there, so later askers read the stored value. Detached starts
// go through a short-lived intermediate process and get no record. The Windows calls sit on top:
// they look up a handle, then wait on, signal or query either the child record or a process
// descriptor of their own. Where both locks are needed, gChildMutex is taken before a record's
// mutex.
extern char** environ;

namespace winshim {
namespace {

// ================================================================ 1. resolution

bool isRunnableFile(const std::string& p) {
    // Accepts a regular file and does not look at its execute permission, so a file that may not
    // be executed is still chosen here and the refusal comes from the spawn.
    struct ::stat st;
    return sys::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for a dot in the last path component only, so a dotted folder does not count: for
// "C:\tools.v2\run" the component is "run" and the answer is false.
bool hasExtension(std::string_view text) {
    std::size_t sep = text.find_last_of("\\/:");
    std::string_view last = sep == std::string_view::npos ? text : text.substr(sep + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace

// Tries the name as written before the name with ".exe" added. For a bare name the whole PATH is
// searched for the first form before the second is tried, so "tool" in the last folder wins over
// "tool.exe" in the first. `program` is changed only on success.
bool findProgram(std::string_view text, std::string& program) {
    if (text.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> candidates{std::string(text)};
    if (!hasExtension(text))
        candidates.push_back(std::string(text) + ".exe");
    // A separator or a drive colon makes the text a path, which is tested where it points and not
    // searched for in PATH.
    bool bare = text.find_first_of("\\/:") == std::string_view::npos;
    for (const auto& c : candidates) {
        if (bare) {
            std::string path;
            if (!getEnvironment("PATH", path))
                path = "/usr/local/bin:/usr/bin:/bin";
            std::string_view dirs = path;
            // Splits PATH by hand. "/usr/bin::/bin" has colons at 8 and 9 and size 14, so i goes
            // 0, 9, 10 and then 15, which ends the loop. The `<=` also gives an empty last entry
            // its turn.
            for (std::size_t i = 0; i <= dirs.size();) {
                std::size_t j = dirs.find(':', i);
                if (j == std::string_view::npos)
                    j = dirs.size();
                std::string dir(dirs.substr(i, j - i));
                // Advanced before the empty-entry test, because the `continue` below would
                // otherwise look at the same position forever.
                i = j + 1;
                if (dir.empty())
                    continue;  // an empty entry would mean the current folder
                std::string p;
                if (toLinuxPath(dir + "/" + c, p) && isRunnableFile(p)) {
                    program = p;
                    return true;
                }
            }
        } else {
            std::string p;
            // A path that cannot be translated ends the search at once, with errno as the
            // translation left it rather than the ENOENT set at the end.
            if (!toLinuxPath(c, p))
                return false;
            if (isRunnableFile(p)) {
                program = p;
                return true;
            }
        }
    }
    errno = ENOENT;
    return false;
}

bool resolveCommandLine(std::string_view commandLine, std::string& program,
                        std::vector<std::string>& argv) {
    // An embedded NUL is refused because the arguments end up as C strings, which would be cut off
    // there without notice.
    if (commandLine.size() > kMaxCommandLine || commandLine.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    // The whole command line, unquoted, naming an existing file runs that file.
    if (!commandLine.empty() && commandLine[0] != '"' &&
        commandLine.find_first_of(" \t") != std::string_view::npos) {
        std::string p;
        if (toLinuxPath(commandLine, p) && isRunnableFile(p)) {
            program = p;
            // The unsplit text becomes the only argument. An existing file "C:\My Tools\run"
            // therefore starts with one argument, not with "C:\My" and "Tools\run".
            argv.assign(1, std::string(commandLine));
            return true;
        }
    }
    if (!splitCommandLine(commandLine, argv)) {
        errno = EINVAL;
        return false;
    }
    // Relies on a successful split leaving at least one argument, since argv[0] is read without a
    // check.
    return findProgram(argv[0], program);
}

namespace {

// ================================================================ 2. child table

struct Child {
    // Names this child only until it is reaped. After that the kernel may give the number to
    // another process, so signals and waits by pid must check `reaped` first.
    pid_t pid = 0;
    // Set before the record enters the table and not changed afterwards, which is why waiters may
    // read it without the mutex. It is -1 when no descriptor could be opened.
    int pidfd = -1;  // readable once the process has ended
    std::mutex m;    // guards the fields below
    bool reaped = false;
    int exitCode = 0;
    bool terminated = false;  // TerminateProcess gave terminateCode
    int terminateCode = 0;
    // Starts at 1 for the starter. CreateProcessA raises it to 3 with its two handles and then
    // drops the starter's share, leaving 2. A shared_ptr held during a wait keeps the memory alive
    // but is not counted here.
    int owners = 0;  // starter + process handles
    // The descriptor lives as long as the record: a waiter that has read it
    // must never poll a number that was closed (and perhaps reused) meanwhile.
    ~Child() {
        if (pidfd >= 0)
            // allow(hand-close): the child record owns the pidfd while a waiter may read it
            sys::close(pidfd);
    }
};

std::mutex gChildMutex;
// Allocated once and never freed, so the table stays usable while static objects are being
// destroyed at exit. Callers must hold gChildMutex.
std::map<pid_t, std::shared_ptr<Child>>& children() {
    static auto* m = new std::map<pid_t, std::shared_ptr<Child>>;
    return *m;
}

// A normal exit keeps its own status even if TerminateProcess was called too late to matter. For a
// death by signal, the code given to TerminateProcess wins; without one, SIGKILL (9) gives 128 + 9
// = 137.
int exitCodeOf(const siginfo_t& info, const Child& c) {
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    if (c.terminated)
        return c.terminateCode;
    return 128 + info.si_status;
}

// Reaps `c` if it has ended. Caller holds c.m. True once reaped.
bool reapIfEnded(Child& c, bool block) {
    // The kernel hands out an exit status once. Later callers must take the stored code, because a
    // second waitid on this pid would fail or could meet a new child with the same number.
    if (c.reaped)
        return true;
    siginfo_t info;
    // With WNOHANG, waitid returns 0 both for an ended child and for one still running; only
    // si_pid tells them apart. Clearing the structure first makes the zero test below dependable.
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = sys::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid == 0)
        return false;
    c.reaped = true;
    c.exitCode = exitCodeOf(info, c);
    return true;
}

// Waits until `fd` is readable or `timeoutMs` passes (-1: no limit). For a
// process descriptor or a change notification, kWaitEnded: the process ended,
// the notification fired.
WaitResult waitReadable(int fd, long long timeoutMs) {
    using clock = std::chrono::steady_clock;
    // The end time is fixed once, so a poll interrupted by a signal resumes with what is left
    // instead of starting the full timeout again.
    auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (true) {
        int slice = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            if (left < 0)
                left = 0;
            // poll takes an int, so a longer wait is done in pieces: 4294967294 ms becomes a slice
            // of 2147483647 and then a second one for the rest.
            slice = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        struct pollfd p {
            fd, POLLIN, 0
        };
        int r = sys::poll(&p, 1, slice);
        if (r > 0)
            return kWaitEnded;
        if (r < 0 && errno != EINTR)
            return kWaitFailed;
        // A poll that returns 0 is not enough by itself: it may have been one slice of a long
        // wait, or the remaining time was rounded down to whole milliseconds. Only the clock
        // decides that time is up.
        if (r == 0 && timeoutMs >= 0 && clock::now() >= deadline)
            return kWaitTimedOut;
    }
}

// Waits for `c` to end; once it has, the exit code is set.
WaitResult waitForChild(Child& c, long long timeoutMs, int* exitCode) {
    {
        // Tries a reap without blocking first, so a child that has already ended is reported even
        // with a timeout of 0. The lock is released before the sleep below, which lets
        // TerminateProcess take it and end the child being waited for.
        std::lock_guard<std::mutex> lock(c.m);
        if (reapIfEnded(c, false)) {
            if (exitCode)
                *exitCode = c.exitCode;
            return kWaitEnded;
        }
    }
    int fd = c.pidfd;
    if (fd >= 0) {
        WaitResult r = waitReadable(fd, timeoutMs);
        if (r != kWaitEnded)
            return r;
    } else if (timeoutMs >= 0) {
        return kWaitTimedOut;
    }
    // The descriptor only signals the end; the status still has to be collected. Several waiters
    // can wake together: the first to get the lock reaps, and the others find `reaped` set.
    // Without a descriptor, an unlimited wait blocks here with the lock held.
    std::lock_guard<std::mutex> lock(c.m);
    if (!reapIfEnded(c, true))
        return kWaitFailed;
    if (exitCode)
        *exitCode = c.exitCode;
    return kWaitEnded;
}

// Drops one owner; the last owner of an unreaped child hands it to a thread
// that waits for that pid alone.
void dropOwner(const std::shared_ptr<Child>& c) {
    bool last;
    {
        // Both locks are held so that reaching zero owners and leaving the table happen as one
        // step for findChild. This order, table first and record second, must be kept wherever
        // both are taken.
        std::lock_guard<std::mutex> lock(gChildMutex);
        std::lock_guard<std::mutex> l2(c->m);
        last = --c->owners <= 0;
        if (last) {
            auto it = children().find(c->pid);
            // Once a child is reaped its pid can be reused, and startProcess then puts a new
            // record under the same key. The comparison keeps a late owner of the old record from
            // erasing the new one.
            if (it != children().end() && it->second == c)
                children().erase(it);
        }
    }
    if (!last)
        return;
    // An ended child is reaped right here; a thread is started only for one that is still running,
    // which would otherwise stay a zombie after its end. The thread's copy of the shared_ptr keeps
    // the record and its descriptor alive.
    std::lock_guard<std::mutex> lock(c->m);
    if (c->reaped || reapIfEnded(*c, false))
        return;
    std::thread([c] {
        std::lock_guard<std::mutex> l(c->m);
        reapIfEnded(*c, true);
    }).detach();
}

// Returns a shared_ptr copy, so the record outlives the table lock even if another thread drops
// the last owner meanwhile. A null result means the pid was not started here or has been released.
std::shared_ptr<Child> findChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(gChildMutex);
    auto it = children().find(pid);
    return it == children().end() ? nullptr : it->second;
}

// ================================================================ 3. starting

// Everything posix_spawn needs, built before any fork so the intermediate
// child of a detached start allocates nothing.
struct SpawnPlan {
    // The pointer arrays below point into `args` and `envStore`. Those strings must not change
    // once the pointers are collected, and a plan must be used where it was built: a copy would
    // point into the original and destroy its spawn attributes twice.
    std::string program;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    std::string cwd;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Stays false when the constructor returns early, which happens only for an unusable working
    // folder. Callers must check it before spawn().
    bool ok = false;

    SpawnPlan(const std::string& prog, const std::vector<std::string>& a, const StartOptions& o)
        : program(prog), args(a) {
        // Initialized before anything that can return early, because the destructor destroys both
        // objects whether or not `ok` was reached.
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // Our own environment is copied under its lock: posix_spawn must not walk
        // an array that another thread's setenv may free.
        envStore = o.environment ? *o.environment : environmentSnapshot();
        for (auto& s : envStore)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        if (!o.currentDirectory.empty()) {
            if (!toLinuxPath(o.currentDirectory, cwd))
                return;
            struct ::stat st;
            if (sys::stat(cwd.c_str(), &st) != 0)
                return;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return;
            }
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        }
        // A negative descriptor means no redirection, so the child keeps the parent's stream. File
        // actions run in the order they are added: with stdOut 7, 7 is first duplicated onto 1 and
        // only then closed by closefrom. The other order would leave nothing to duplicate.
        if (o.stdIn >= 0)
            posix_spawn_file_actions_adddup2(&actions, o.stdIn, 0);
        if (o.stdOut >= 0)
            posix_spawn_file_actions_adddup2(&actions, o.stdOut, 1);
        if (o.stdErr >= 0)
            posix_spawn_file_actions_adddup2(&actions, o.stdErr, 2);
        if (!o.inheritDescriptors)
            posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // A blocked signal mask and ignored signals survive exec. The child therefore gets an
        // empty mask and default handling, whatever the calling thread had set. SIGKILL and
        // SIGSTOP are left out because their handling cannot be changed.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            (o.newSession ? POSIX_SPAWN_SETSID : 0));
        ok = true;
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // Returns the error number directly, as posix_spawn does, instead of setting errno; callers
    // transfer it themselves.
    int spawn(pid_t* pid) {
        return sys::posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
};

}  // namespace

// On success the caller owns one share of the child and must give it back with releaseChild or
// finishChild. Until then the record stays in the table, even after the child has ended.
bool startProcess(const std::string& program, const std::vector<std::string>& argv,
                  const StartOptions& options, pid_t& pid) {
    if (argv.empty()) {
        errno = EINVAL;
        return false;
    }
    SpawnPlan plan(program, argv, options);
    if (!plan.ok)
        return false;
    pid_t p = 0;
    if (int rc = plan.spawn(&p); rc != 0) {
        errno = rc;
        return false;
    }
    auto c = std::make_shared<Child>();
    c->pid = p;
    // Opening by number is sound at this point because the child has not been reaped: even if it
    // has already ended, its zombie keeps the pid from being reused.
    c->pidfd = sys::pidfd_open(p, 0);
    if (c->pidfd >= 0)
        sys::fcntl(c->pidfd, F_SETFD, FD_CLOEXEC);
    c->owners = 1;
    {
        std::lock_guard<std::mutex> lock(gChildMutex);
        // Assignment, not insertion: a record of an earlier, reaped child with the same pid may
        // still be listed because someone owns it, and the new child must replace it.
        children()[p] = c;
    }
    pid = p;
    return true;
}

bool startCommandLine(std::string_view commandLine, const StartOptions& options, pid_t& pid) {
    std::string program;
    std::vector<std::string> argv;
    if (!resolveCommandLine(commandLine, program, argv))
        return false;
    return startProcess(program, argv, options, pid);
}

// Starts the program as a grandchild. The intermediate process exits at once, so the program is no
// longer below this process and needs no reaping here. Its pid gets no table entry, so waitChild
// cannot be used on it.
bool startDetached(std::string_view commandLine, const StartOptions& options, pid_t* pid) {
    std::string program;
    std::vector<std::string> argv;
    if (!resolveCommandLine(commandLine, program, argv))
        return false;
    SpawnPlan plan(program, argv, options);
    if (!plan.ok)
        return false;
    int fds[2];
    // Close-on-exec keeps the started program from holding the write end, which would keep the
    // pipe open for as long as it runs.
    if (sys::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    struct Result {
        int rc;
        pid_t pid;
    } result{ECHILD, 0};
    pid_t mid = sys::fork();
    if (mid < 0) {
        int e = errno;
        // allow(hand-close): the spawn pipe's ends around a fork: each closed at the moment the
        // other side must see it
        sys::close(fds[0]);
        // allow(hand-close): the spawn pipe's ends around a fork: each closed at the moment the
        // other side must see it
        sys::close(fds[1]);
        errno = e;
        return false;
    }
    // After a fork in a threaded process, a lock held by another thread stays locked in the copy.
    // This branch therefore works from the ready-made plan, and it leaves through _exit so that
    // exit handlers and buffered output do not run a second time.
    if (mid == 0) {  // the intermediate: start the program, report, leave
        Result r{0, 0};
        r.rc = plan.spawn(&r.pid);
        ssize_t w = ::write(fds[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    // allow(hand-close): the spawn pipe's ends around a fork: each closed at the moment the other
    // side must see it
    sys::close(fds[1]);
    ssize_t n;
    do {
        n = sys::read(fds[0], &result, sizeof result);
    } while (n < 0 && errno == EINTR);
    // allow(hand-close): the spawn pipe's ends around a fork: each closed at the moment the other
    // side must see it
    sys::close(fds[0]);
    int status;
    // Collects the intermediate, which would otherwise remain as a zombie. Its status is not used;
    // the pipe message alone decides the result.
    while (sys::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file or a short read means the intermediate never finished its report, so it is
    // unknown whether the program started.
    if (n != static_cast<ssize_t>(sizeof result)) {
        errno = ECHILD;
        return false;
    }
    if (result.rc != 0) {
        errno = result.rc;
        return false;
    }
    if (pid)
        *pid = result.pid;
    return true;
}

WaitResult waitChild(pid_t pid, int timeoutMs, int* exitCode) {
    auto c = findChild(pid);
    if (!c) {
        errno = ECHILD;
        return kWaitFailed;
    }
    return waitForChild(*c, timeoutMs, exitCode);
}

void releaseChild(pid_t pid) {
    if (auto c = findChild(pid))
        dropOwner(c);
}

// Waits without limit and then gives up the starter's share even if the wait failed. Unless a
// handle still owns the child, the pid is unknown to waitChild afterwards.
WaitResult finishChild(pid_t pid, int* exitCode) {
    const WaitResult r = waitChild(pid, -1, exitCode);
    releaseChild(pid);
    return r;
}

// Counts children that still have an owner, including those that have ended and been reaped but
// not yet released.
std::size_t childRecordCount() {
    std::lock_guard<std::mutex> lock(gChildMutex);
    return children().size();
}

// ================================================================ 4. enumeration

std::vector<pid_t> listProcesses() {
    std::vector<pid_t> pids;
    if (DIR* d = sys::opendir("/proc")) {
        while (struct dirent* e = sys::readdir(d)) {
            char* end = nullptr;
            long v = std::strtol(e->d_name, &end, 10);
            // Keeps entries that are a number from start to end: "1234" passes, while for "self"
            // parsing stops at the "s" and the entry is skipped. The list is a snapshot, so a
            // listed process may be gone by the time it is used.
            if (end && *end == '\0' && v > 0 && e->d_name[0] != '\0')
                pids.push_back(static_cast<pid_t>(v));
        }
        sys::closedir(d);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool processExecutable(pid_t pid, std::string& linuxPath) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char buf[PATH_MAX + 16];
    ssize_t n = sys::readlink(link, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    // readlink adds no terminator, so the length has to come from its result.
    std::string p(buf, static_cast<std::size_t>(n));
    // The kernel adds this suffix to the link text once the executable has been removed or
    // replaced: "/opt/app (deleted)" is reported as "/opt/app".
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.size() > kDeleted.size() &&
        p.compare(p.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        p.resize(p.size() - kDeleted.size());
    linuxPath = std::move(p);
    return true;
}

}  // namespace winshim

// ================================================================ 5. Windows calls

namespace {

using winshim::detail::fail;
using winshim::detail::failErrno;
using winshim::detail::HandleObject;

// The token answered for a process's first module (its executable).
HMODULE const kMainModule = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x400000));
// A fixed value that is not in the handle table, so calls that accept it compare against it before
// looking a handle up.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Takes one of three forms: a child of ours, with `child` set and `pidfd` at -1; another process,
// with its own `pidfd`; or a recorded start, with pid 0, an eventfd in `pidfd` and `recordedCode`
// set. Closing it drops an owner in the first form and closes the descriptor in the others.
struct ProcessHandle : HandleObject {
    ProcessHandle(Kind k, pid_t p) : HandleObject(k), pid(p) {}
    ~ProcessHandle() override {
        if (child)
            winshim::dropOwner(child);
        if (pidfd >= 0)
            // allow(hand-close): the process handle object owns its pidfd
            winshim::sys::close(pidfd);
    }
    pid_t pid;
    std::shared_ptr<winshim::Child> child;  // set when the process is our child
    int pidfd = -1;                         // otherwise: our own descriptor of it
    int recordedCode = -1;                  // a recorded start: its exit code
};

// Process and thread handles are treated alike, so waiting on a thread handle waits for its
// process. The cast holds only while objects of these two kinds are created as ProcessHandle.
ProcessHandle* processOf(HANDLE h) {
    auto* o = winshim::detail::handleOf(h, HandleObject::Kind::process);
    if (!o)
        o = winshim::detail::handleOf(h, HandleObject::Kind::thread);
    return static_cast<ProcessHandle*>(o);
}

HANDLE newChildHandle(HandleObject::Kind k, const std::shared_ptr<winshim::Child>& c) {
    auto* h = new ProcessHandle(k, c->pid);
    {
        std::lock_guard<std::mutex> lock(c->m);
        // The share is counted before the handle is registered, so that a later close has one to
        // drop. c->m must not be held by the caller, as it is not recursive.
        ++c->owners;
    }
    h->child = c;
    return winshim::detail::registerHandle(h);
}

// Copies a text into a caller buffer as the module-name calls do: truncated
// to nSize - 1 and terminated; answers the characters copied.
DWORD copyOut(const std::string& s, LPSTR buf, DWORD nSize) {
    if (!buf || nSize == 0)
        return fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    // With nSize 4, "abcdef" is stored as "abc" plus the terminator, and the answer is 4 with
    // ERROR_INSUFFICIENT_BUFFER. "abc" fits and answers 3. A result equal to nSize thus means
    // truncation.
    std::size_t n = std::min<std::size_t>(s.size(), nSize - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    if (n < s.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    return static_cast<DWORD>(n);
}

// Returns -1 for something that is not a process handle. A recorded start gives 0, which callers
// let through as a valid answer.
pid_t pidOfHandle(HANDLE h) {
    if (h == kCurrentProcess)
        return ::getpid();
    auto* p = processOf(h);
    return p ? p->pid : -1;
}

bool moduleLinuxPath(pid_t pid, HMODULE mod, std::string& out) {
    if (mod == nullptr || mod == kMainModule)
        return winshim::processExecutable(pid, out);
    // dladdr knows only this process's address space, so for other processes nothing but the main
    // module can be named.
    if (pid != ::getpid())
        return false;
    Dl_info info;
    // The value must be exactly the base address of a loaded object. An address somewhere inside
    // one is not accepted as a module.
    if (!dladdr(reinterpret_cast<void*>(mod), &info) || !info.dli_fname ||
        info.dli_fbase != reinterpret_cast<void*>(mod))
        return false;
    if (info.dli_fname[0] == '\0')
        return winshim::processExecutable(pid, out);
    out = info.dli_fname;
    return true;
}

// A process handle for a recorded start: ended at once with `code`.
HANDLE recordedHandle(int code) {
    // An eventfd with a count of 1 is readable from the start, and poll does not use the count up.
    // Each wait on the handle therefore succeeds at once through the same path as a real process
    // descriptor.
    const int fd = winshim::sys::eventfd(1, EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* h = new ProcessHandle(HandleObject::Kind::process, 0);
    h->pidfd = fd;
    h->recordedCode = code;
    return winshim::detail::registerHandle(h);
}

// The descriptor behind a standard handle given to a child, or -1.
int stdDescriptor(HANDLE h) {
    auto* f = static_cast<winshim::detail::FileHandle*>(
        winshim::detail::handleOf(h, HandleObject::Kind::file));
    return f ? f->fd : -1;
}

}  // namespace

namespace winshim {
namespace {
// Guards the flag, the code and the list below. The flag and code are read under one lock, so a
// caller gets a matching pair.
std::mutex gRecordMutex;
bool gRecording = false;
int gRecordedCode = 0;
std::vector<std::string>& recorded() {
    static auto* v = new std::vector<std::string>;
    return *v;
}
}  // namespace

void setProcessRecording(bool on, int exitCode) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecording = on;
    gRecordedCode = exitCode;
}
bool processRecording(int* exitCode) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (exitCode)
        *exitCode = gRecordedCode;
    return gRecording;
}
void recordCommandLine(std::string commandLine) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    recorded().push_back(std::move(commandLine));
}
std::vector<std::string> recordedCommandLines() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    return recorded();
}
void clearRecordedCommandLines() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    recorded().clear();
}
}  // namespace winshim

// Checks recording first, then finds the program, builds the options and starts it, and finally
// turns the starter's share into two handles. The security attributes are ignored, and of the
// creation flags only DETACHED_PROCESS has an effect.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, STARTUPINFOA* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation) {
    if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (int code = 0; winshim::processRecording(&code)) {
        // In recording mode nothing is looked up or started, so even a command naming a missing
        // program succeeds and yields handles that have already ended.
        winshim::recordCommandLine(lpCommandLine ? lpCommandLine : lpApplicationName);
        HANDLE h = recordedHandle(code);
        if (!h)
            return failErrno(FALSE);
        lpProcessInformation->hProcess = h;
        lpProcessInformation->hThread = recordedHandle(code);
        lpProcessInformation->dwProcessId = 0;
        lpProcessInformation->dwThreadId = 0;
        return TRUE;
    }
    std::string program;
    std::vector<std::string> argv;
    std::string_view cmd = lpCommandLine ? lpCommandLine : "";
    // A given application name is taken as a path: no PATH search and no added ".exe". The command
    // line then supplies only the arguments, so its first word reaches the program as argv[0]
    // without having to match the file.
    if (lpApplicationName) {
        std::string app;
        if (!winshim::toLinuxPath(lpApplicationName, app))
            return failErrno(FALSE);
        struct ::stat st;
        if (winshim::sys::stat(app.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(ERROR_FILE_NOT_FOUND, FALSE);
        program = app;
        if (cmd.empty()) {
            argv.assign(1, lpApplicationName);
        } else if (!winshim::splitCommandLine(cmd, argv)) {
            return fail(ERROR_INVALID_PARAMETER, FALSE);
        }
    } else if (!winshim::resolveCommandLine(cmd, program, argv)) {
        return fail(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND, FALSE);
    }
    winshim::StartOptions options;
    if (lpCurrentDirectory)
        options.currentDirectory = lpCurrentDirectory;
    options.inheritDescriptors = bInheritHandles != FALSE;
    options.newSession = (dwCreationFlags & DETACHED_PROCESS) != 0;
    if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        options.stdIn = stdDescriptor(lpStartupInfo->hStdInput);
        options.stdOut = stdDescriptor(lpStartupInfo->hStdOutput);
        options.stdErr = stdDescriptor(lpStartupInfo->hStdError);
    }
    std::vector<std::string> env;
    if (lpEnvironment) {
        // The block is a run of terminated strings closed by an empty one. "A=1\0B=2\0\0" gives
        // two entries, with p moving 4 bytes each time. An empty block means an empty environment,
        // unlike a null pointer, which passes on our own.
        for (const char* p = static_cast<const char*>(lpEnvironment); *p; p += std::strlen(p) + 1)
            env.emplace_back(p);
        options.environment = &env;
    }
    pid_t pid;
    if (!winshim::startProcess(program, argv, options, pid)) {
        return fail(errno == ENOENT    ? ERROR_FILE_NOT_FOUND
                    : errno == ENOTDIR ? ERROR_DIRECTORY
                                       : winshim::detail::errorFromErrno(errno),
                    FALSE);
    }
    // Found for certain, because the starter's share from startProcess is still held. It must be
    // dropped only after both handles exist: dropped first, the count would reach 0 and the record
    // would leave the table.
    auto c = winshim::findChild(pid);
    lpProcessInformation->hProcess = newChildHandle(HandleObject::Kind::process, c);
    lpProcessInformation->hThread = newChildHandle(HandleObject::Kind::thread, c);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    winshim::dropOwner(c);  // the handles own it now
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds) {
    long long timeout = dwMilliseconds == INFINITE ? -1 : static_cast<long long>(dwMilliseconds);
    if (h == kCurrentProcess) {  // never ends while we run
        // An endless wait on ourselves could not return, so it is refused. A limited one just
        // sleeps, using a poll without descriptors.
        if (timeout < 0)
            return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
        winshim::sys::poll(nullptr, 0, static_cast<int>(std::min<long long>(timeout, INT_MAX)));
        return WAIT_TIMEOUT;
    }
    // Handle kinds are tried in turn: process or thread, then change notification, and whatever
    // remains goes to the synchronization objects.
    auto* p = processOf(h);
    auto* notification = p ? nullptr : winshim::detail::handleOf(h, HandleObject::Kind::notify);
    if (!p && !notification)
        return winshim::detail::waitSyncHandle(h, timeout);
    winshim::WaitResult r;
    if (notification) {
        r = winshim::waitReadable(winshim::detail::changeNotificationFd(notification), timeout);
    } else if (p->child) {
        r = winshim::waitForChild(*p->child, timeout, nullptr);
    } else {
        r = winshim::waitReadable(p->pidfd, timeout);
    }
    if (r == winshim::kWaitFailed)
        return failErrno(WAIT_FAILED);
    return r == winshim::kWaitEnded ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Lends the descriptor to a caller that polls several handles; the handle or child record still
// owns it, so the caller must not close it. Readability shows that the process ended but does not
// reap it. -1 also comes back for a child without a descriptor.
int winshim::detail::processWaitFd(HANDLE h) {
    auto* p = processOf(h);
    if (!p)
        return -1;
    return p->child ? p->child->pidfd : p->pidfd;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (hProcess == kCurrentProcess) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto* p = processOf(hProcess);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (p->child) {
        int code = 0;
        // A timeout of 0 only asks. If the child has ended, this call also reaps it, so reading
        // the exit code is enough to avoid a zombie.
        const winshim::WaitResult r = winshim::waitForChild(*p->child, 0, &code);
        if (r == winshim::kWaitFailed)
            return failErrno(FALSE);
        *lpExitCode = r == winshim::kWaitEnded ? static_cast<DWORD>(code) : STILL_ACTIVE;
        return TRUE;
    }
    // The kernel gives an exit status only to the parent, so for a foreign process the end can be
    // seen but not the code, and 0 is reported. A recorded start answers its stored code.
    const winshim::WaitResult r = winshim::waitReadable(p->pidfd, 0);
    if (r == winshim::kWaitFailed)
        return failErrno(FALSE);
    *lpExitCode = r != winshim::kWaitEnded ? STILL_ACTIVE
                  : p->recordedCode >= 0   ? static_cast<DWORD>(p->recordedCode)
                                           : 0;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto* p = processOf(hProcess);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    int fd = p->pidfd;
    if (p->child) {
        // Held from the `reaped` test until the signal is sent. A reap in between could free the
        // pid, and the plain kill below might then hit an unrelated process.
        std::lock_guard<std::mutex> lock(p->child->m);
        if (p->child->reaped)
            return fail(ERROR_ACCESS_DENIED, FALSE);
        // Stored before the signal so that whoever reaps the child sees it: with uExitCode 5,
        // exitCodeOf answers 5 instead of 137.
        p->child->terminated = true;
        p->child->terminateCode = static_cast<int>(uExitCode);
        fd = p->child->pidfd;
        if (fd < 0) {
            return winshim::sys::kill(p->pid, SIGKILL) == 0 ? TRUE : failErrno(FALSE);
        }
        return winshim::sys::pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0 ? TRUE
                                                                             : failErrno(FALSE);
    }
    // Must be answered before the signal call, because this handle's descriptor is an eventfd and
    // does not refer to a process.
    if (p->recordedCode >= 0)
        return fail(ERROR_ACCESS_DENIED, FALSE);
    if (winshim::sys::pidfd_send_signal(fd, SIGKILL, nullptr, 0) != 0) {
        // ESRCH means the process has already ended, which is answered the same way as for a
        // reaped child.
        return fail(errno == ESRCH ? ERROR_ACCESS_DENIED : winshim::detail::errorFromErrno(errno),
                    FALSE);
    }
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    pid_t pid = static_cast<pid_t>(dwProcessId);
    // Ids above the range of pid_t turn negative in the conversion and are refused here together
    // with 0.
    if (pid <= 0)
        return fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    if (auto c = winshim::findChild(pid)) {
        std::unique_lock<std::mutex> lock(c->m);
        // A handle to a living child shares its record and so can report the real exit code. Once
        // it is reaped the number may belong to someone else, so the search goes on with whatever
        // process has it now.
        if (!c->reaped) {
            // newChildHandle locks the same mutex, so keeping it here would deadlock.
            lock.unlock();
            return newChildHandle(HandleObject::Kind::process, c);
        }
    }
    int fd = winshim::sys::pidfd_open(pid, 0);
    if (fd < 0)
        return fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    winshim::sys::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto* h = new ProcessHandle(HandleObject::Kind::process, pid);
    h->pidfd = fd;
    return winshim::detail::registerHandle(h);
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD GetProcessId(HANDLE hProcess) {
    pid_t pid = pidOfHandle(hProcess);
    return pid < 0 ? fail(ERROR_INVALID_HANDLE, DWORD{0}) : static_cast<DWORD>(pid);
}

BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded) {
    if (!lpcbNeeded || (!lpidProcess && cb))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto pids = winshim::listProcesses();
    // Only whole entries are written: a `cb` of 10 holds two, and 8 is reported. The reported size
    // covers what was stored, not what exists, so a caller that gets `cb` back should retry with a
    // larger buffer.
    std::size_t n = std::min<std::size_t>(pids.size(), cb / sizeof(DWORD));
    for (std::size_t i = 0; i < n; ++i)
        lpidProcess[i] = static_cast<DWORD>(pids[i]);
    *lpcbNeeded = static_cast<DWORD>(n * sizeof(DWORD));
    return TRUE;
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
    pid_t pid = pidOfHandle(hProcess);
    if (pid < 0)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpcbNeeded)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string exe;
    // The path itself is not used; reading it shows that the process exists and may be inspected.
    // One module, the main one, is reported, and its size is given even when the array is missing
    // or too small.
    if (!winshim::processExecutable(pid, exe))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    if (lphModule && cb >= sizeof(HMODULE))
        lphModule[0] = kMainModule;
    *lpcbNeeded = sizeof(HMODULE);
    return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    pid_t pid = pidOfHandle(hProcess);
    if (pid < 0)
        return fail(ERROR_INVALID_HANDLE, DWORD{0});
    std::string p;
    if (!moduleLinuxPath(pid, hModule, p))
        return fail(ERROR_ACCESS_DENIED, DWORD{0});
    // Converted before copying, so truncation and the returned length refer to the Windows form of
    // the path.
    return copyOut(winshim::toWindowsPath(p), lpFilename, nSize);
}

DWORD GetModuleBaseNameA(HANDLE hProcess, HMODULE hModule, LPSTR lpBaseName, DWORD nSize) {
    pid_t pid = pidOfHandle(hProcess);
    if (pid < 0)
        return fail(ERROR_INVALID_HANDLE, DWORD{0});
    std::string p;
    if (!moduleLinuxPath(pid, hModule, p))
        return fail(ERROR_ACCESS_DENIED, DWORD{0});
    std::size_t slash = p.find_last_of('/');
    return copyOut(slash == std::string::npos ? p : p.substr(slash + 1), lpBaseName, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string p;
    // Null or the main token names our own executable. For a shared library, hModule must be its
    // load base, which is what GetModuleHandleExA answers for an address inside it.
    if (!moduleLinuxPath(::getpid(), hModule, p))
        return fail(ERROR_MOD_NOT_FOUND, DWORD{0});
    return copyOut(winshim::toWindowsPath(p), lpFilename, nSize);
}

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (!phModule)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    *phModule = nullptr;
    // With this flag lpModuleName is not text but an address in the wanted module. The answer is
    // the load base, the form moduleLinuxPath accepts.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        if (!dladdr(static_cast<const void*>(lpModuleName), &info) || !info.dli_fbase)
            return fail(ERROR_MOD_NOT_FOUND, FALSE);
        *phModule = static_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    if (!lpModuleName) {
        *phModule = kMainModule;
        return TRUE;
    }
    // Lookup by name is not offered: a name given without the address flag is reported as not
    // found, even for a loaded library.
    return fail(ERROR_MOD_NOT_FOUND, FALSE);
}
