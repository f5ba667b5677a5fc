// Threads, events, pipes, named mutexes and the waits over them.
//
// Divisions, in order:
//   1. threads: thread records and their start
//   2. events: event records
//   3. mutexes: named mutexes over lock files
//   4. waits: what a handle waits on, and waiting on any of several
//   5. threads: the thread calls
//   6. events: the event calls
//   7. pipes: anonymous pipes
//   8. waits: WaitForMultipleObjects and the single waits
//   9. named mutexes: the mutex calls; the runtime folder
#include "winshim/sync.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "filehandle.h"
#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/registry.h"
#include "winshim/syscall.h"

using winshim::detail::fail;
using winshim::detail::failErrno;
using winshim::detail::HandleObject;

namespace {

// ---------------------------------------------------------------- threads
struct ThreadState {
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    // Nothing reads this descriptor back, so once written it stays readable: every later wait on
    // the ended thread returns at once.
    int doneFd = -1;  // eventfd, written once the thread has ended
    std::atomic<bool> done{false};
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    ~ThreadState() {
        if (doneFd >= 0)
            // allow(hand-close): the thread state owns the eventfd a waiter polls
            winshim::sys::close(doneFd);
    }
    // The order matters: the code is stored first, then published by the release of `done`, and
    // only then are pollers woken. A waiter that wakes and calls GetExitCodeThread therefore sees
    // the real code, not STILL_ACTIVE.
    void finish(DWORD code) {
        exitCode.store(code, std::memory_order_relaxed);
        done.store(true, std::memory_order_release);
        const uint64_t one = 1;
        (void)!::write(doneFd, &one, sizeof one);
    }
};

// Shares the state with the running thread. Closing the handle early leaves the thread its state,
// and a thread that ends first leaves its exit code and doneFd to the handle.
struct ThreadHandle : HandleObject {
    explicit ThreadHandle(std::shared_ptr<ThreadState> s)
        : HandleObject(Kind::ownThread), state(std::move(s)) {}
    std::shared_ptr<ThreadState> state;
};

// The state of the calling thread when CreateThread started it (ExitThread).
thread_local std::shared_ptr<ThreadState>* tCurrent = nullptr;

// ExitThread unwinds to the thread's entry with this.
struct ThreadExit {
    DWORD code;
};

// Takes ownership of the heap-allocated shared_ptr that CreateThread passed, and drops that
// reference on return. The exit code comes either from the routine's return value or from a
// ThreadExit thrown further down the stack; both paths end in finish.
void* threadMain(void* arg) {
    std::unique_ptr<std::shared_ptr<ThreadState>> own(
        static_cast<std::shared_ptr<ThreadState>*>(arg));
    tCurrent = own.get();
    DWORD code;
    try {
        code = (*own)->routine((*own)->parameter);
    } catch (const ThreadExit& e) {
        code = e.code;
    }
    tCurrent = nullptr;
    (*own)->finish(code);
    return nullptr;
}

// ---------------------------------------------------------------- events
struct EventHandle : HandleObject {
    EventHandle(int f, bool manual) : HandleObject(Kind::event), fd(f), manualReset(manual) {}
    // allow(hand-close): the event handle object owns its eventfd
    ~EventHandle() override { winshim::sys::close(fd); }
    int fd;  // eventfd, non-blocking: readable while signalled
    bool manualReset;
    // Release/acquire pair between SetEvent and the wait it ends, so what the
    // setter wrote before is visible to the waiter (and to the race checker).
    std::atomic<uint64_t> sets{0};
};

// Takes the signal of an auto-reset event; false when another waiter took it.
bool consume(EventHandle* e) {
    if (e->manualReset) {
        (void)e->sets.load(std::memory_order_acquire);
        return true;
    }
    uint64_t v;
    const bool took = winshim::sys::read(e->fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
    (void)e->sets.load(std::memory_order_acquire);
    return took;
}

// ---------------------------------------------------------------- mutexes
struct MutexHandle : HandleObject {
    MutexHandle() : HandleObject(Kind::mutex) {}
    ~MutexHandle() override {
        if (ownFd >= 0)
            // allow(hand-close): the mutex handle object owns its two descriptors
            winshim::sys::close(ownFd);
        if (existsFd >= 0)
            // allow(hand-close): the mutex handle object owns its two descriptors
            winshim::sys::close(existsFd);
    }
    int existsFd = -1;          // shared lock while the handle is open: the mutex exists
    int ownFd = -1;             // exclusive lock while this handle owns the mutex
    std::atomic<int> count{0};  // recursive ownership by this handle
    std::atomic<pid_t> owner{0};
};

// Builds the two lock file paths for a name, e.g. "<folder>/<encoded>.exists" and
// "<folder>/<encoded>.own". The folder is created on the way if needed; a name that cannot be
// converted or encoded gives false with errno EINVAL.
bool mutexPaths(LPCSTR name, std::string& exists, std::string& own) {
    std::string folder;
    if (!winshim::runtimeFolder("mutex", folder))
        return false;
    bool ok = true;
    const std::u16string wide = winshim::toUtf16(name, &ok);
    std::string encoded;
    if (!ok || !winshim::encodeRegistryName(wide, encoded)) {
        errno = EINVAL;
        return false;
    }
    exists = folder + "/" + encoded + ".exists";
    own = folder + "/" + encoded + ".own";
    return true;
}

// Creates the file when absent, for opening as well as creating a mutex: the file's presence means
// nothing, only the locks on it do. O_CLOEXEC keeps an executed child from holding the lock on,
// and O_NOFOLLOW refuses a symbolic link as the last path component.
int openLockFile(const std::string& path) {
    return winshim::sys::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Waits until `fd` (a mutex's ownership file) is locked by us. timeoutMs -1: no limit.
DWORD lockOwn(MutexHandle* m, long long timeoutMs) {
    // The owning thread only counts up and makes no system call. Each such success needs its own
    // ReleaseMutex.
    if (m->count.load() > 0 && m->owner.load() == ::gettid()) {
        ++m->count;
        return WAIT_OBJECT_0;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(0LL, timeoutMs));
    while (true) {
        // flock has no timeout, so a limited wait tries without blocking and sleeps 1 ms between
        // tries. With a timeout of 0 there is one try, then WAIT_TIMEOUT, as the deadline has
        // already passed. An unlimited wait blocks in the kernel and does not use the deadline.
        const int r = winshim::sys::flock(m->ownFd, timeoutMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB);
        if (r == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return failErrno(WAIT_FAILED);
        if (clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m->owner.store(::gettid());
    m->count.store(1);
    return WAIT_OBJECT_0;
}

// Common path of CreateMutexA and OpenMutexA. Until registerHandle takes the object, the
// unique_ptr owns it, so each early return closes the descriptors opened so far and drops their
// locks.
HANDLE openMutex(LPCSTR name, bool create, bool initialOwner) {
    if (!name || !*name)
        return fail(create ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    std::string existsPath, ownPath;
    if (!mutexPaths(name, existsPath, ownPath))
        return fail(ERROR_ACCESS_DENIED, HANDLE{nullptr});
    auto m = std::make_unique<MutexHandle>();
    m->existsFd = openLockFile(existsPath);
    if (m->existsFd < 0)
        return failErrno(HANDLE{nullptr});
    // Nobody else holds the name's shared lock: the mutex did not exist.
    const bool existed = winshim::sys::flock(m->existsFd, LOCK_EX | LOCK_NB) != 0;
    if (!existed && !create)
        return fail(ERROR_FILE_NOT_FOUND, HANDLE{nullptr});
    // Turns the probe's exclusive lock into the shared one that marks the mutex as existing, or
    // takes the shared one if the probe failed. The first creator passes the probe and reports
    // ERROR_SUCCESS; a second one fails it against the first's shared lock and reports
    // ERROR_ALREADY_EXISTS. The call may block while another opener still holds its probe lock.
    if (winshim::sys::flock(m->existsFd, LOCK_SH) != 0)
        return failErrno(HANDLE{nullptr});
    m->ownFd = openLockFile(ownPath);
    if (m->ownFd < 0)
        return failErrno(HANDLE{nullptr});
    if (create && initialOwner && lockOwn(m.get(), -1) != WAIT_OBJECT_0)
        return failErrno(HANDLE{nullptr});
    HANDLE h = winshim::detail::registerHandle(m.release());
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// ---------------------------------------------------------------- waits
struct Waitable {
    int fd = -1;
    EventHandle* event = nullptr;
    const std::atomic<bool>* threadDone = nullptr;  // a thread's end, read with acquire
};

// Tries the handle kinds in turn and leaves anything else to processWaitFd. Mutexes have no branch
// here, since an flock cannot be polled; waitSyncHandle sends them to lockOwn instead.
bool waitableOf(HANDLE h, Waitable& w) {
    if (auto* o = winshim::detail::handleOf(h, HandleObject::Kind::ownThread)) {
        w.fd = static_cast<ThreadHandle*>(o)->state->doneFd;
        w.threadDone = &static_cast<ThreadHandle*>(o)->state->done;
        return true;
    }
    if (auto* o = winshim::detail::handleOf(h, HandleObject::Kind::event)) {
        w.event = static_cast<EventHandle*>(o);
        w.fd = w.event->fd;
        return true;
    }
    if (auto* o = winshim::detail::handleOf(h, HandleObject::Kind::notify)) {
        w.fd = winshim::detail::changeNotificationFd(o);
        return w.fd >= 0;
    }
    w.fd = winshim::detail::processWaitFd(h);
    return w.fd >= 0;
}

// Polls all descriptors and returns the lowest index that is ready and, for an auto-reset event,
// whose signal this caller managed to take. If another waiter was faster, the scan goes on and
// then polls again for the time left.
DWORD waitAny(const std::vector<Waitable>& ws, long long timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(0LL, timeoutMs));
    std::vector<pollfd> fds(ws.size());
    for (std::size_t i = 0; i < ws.size(); ++i)
        fds[i] = {ws[i].fd, POLLIN, 0};
    while (true) {
        int slice = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            // poll takes an int, so a longer wait is cut into slices: 3000000000 ms first polls
            // for 2147483647 ms, then loops for the rest. Fractions are cut off, so with 2.7 ms
            // left the slice is 2 and the last part runs with slices of 0. A passed deadline is
            // raised to 0, because a negative value would mean no limit.
            slice = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        const int r = winshim::sys::poll(fds.data(), fds.size(), slice);
        if (r < 0 && errno != EINTR)
            return failErrno(WAIT_FAILED);
        if (r > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & POLLNVAL)
                    return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // The ended thread's writes are the waiter's to read (and the
                // race checker's to see): acquire its release of `done`.
                if (ws[i].threadDone)
                    (void)ws[i].threadDone->load(std::memory_order_acquire);
                if (!ws[i].event || consume(ws[i].event))
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        }
        // Checked after the poll, so a timeout of 0 still looks at every handle once. An
        // interrupted poll also comes through here and goes on with the time left.
        if (timeoutMs >= 0 && clock::now() >= deadline)
            return WAIT_TIMEOUT;
    }
}

}  // namespace

// ---------------------------------------------------------------- threads
HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress)
        return fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    if (dwCreationFlags & 0x4)  // CREATE_SUSPENDED: no resume here
        return fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
    auto state = std::make_shared<ThreadState>();
    state->routine = lpStartAddress;
    state->parameter = lpParameter;
    state->doneFd = winshim::sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->doneFd < 0)
        return failErrno(HANDLE{nullptr});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads; their end is announced through doneFd and the shared state.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize > 0)
        pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN));
    // A second reference, for the new thread. threadMain frees it, so it may be deleted here only
    // when pthread_create failed.
    auto* arg = new std::shared_ptr<ThreadState>(state);
    auto* h = new ThreadHandle(state);
    HANDLE handle = winshim::detail::registerHandle(h);
    pthread_t tid;
    const int r = pthread_create(&tid, &attr, threadMain, arg);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete arg;
        CloseHandle(handle);
        // pthread_create returns its error instead of setting errno, which failErrno reads. Set
        // after CloseHandle, whose own calls could change errno.
        errno = r;
        return failErrno(HANDLE{nullptr});
    }
    if (lpThreadId)
        *lpThreadId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg) & 0xFFFFFFFFu);
    return handle;
}

// Leaves by exception, so destructors on the thread's stack run. The exception has to reach
// threadMain: a catch-all that swallows it in between would keep the thread running.
void ExitThread(DWORD dwExitCode) {
    if (tCurrent)
        throw ThreadExit{dwExitCode};
    pthread_exit(nullptr);  // a thread this layer did not start
}

// The acquire on `done` pairs with the release in finish, which makes the relaxed read of the code
// sufficient. Until then the answer is STILL_ACTIVE.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto* t = static_cast<ThreadHandle*>(
        winshim::detail::handleOf(hThread, HandleObject::Kind::ownThread));
    if (!t)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpExitCode)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    *lpExitCode = t->state->done.load(std::memory_order_acquire)
                      ? t->state->exitCode.load(std::memory_order_relaxed)
                      : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateThread(HANDLE hThread, DWORD) {
    if (!winshim::detail::handleOf(hThread, HandleObject::Kind::ownThread))
        return fail(ERROR_INVALID_HANDLE, FALSE);
    return fail(ERROR_NOT_SUPPORTED, FALSE);
}

// ---------------------------------------------------------------- events
HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName && *lpName)
        return fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
    // The initial count is the initial state: 1 is readable and so signalled, 0 is not.
    // EFD_NONBLOCK is what lets consume, SetEvent and ResetEvent read an unsignalled event without
    // hanging.
    const int fd = winshim::sys::eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return failErrno(HANDLE{nullptr});
    return winshim::detail::registerHandle(new EventHandle(fd, bManualReset != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
    auto* e =
        static_cast<EventHandle*>(winshim::detail::handleOf(hEvent, HandleObject::Kind::event));
    if (!e)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    e->sets.fetch_add(1, std::memory_order_release);
    uint64_t v;
    // Draining first keeps repeated sets from adding up: on an event already set, the read takes
    // the 1 and the write puts it back. EAGAIN only says that the event was not signalled.
    if (winshim::sys::read(e->fd, &v, sizeof v) < 0 && errno != EAGAIN)  // keep the count at 1
        return failErrno(FALSE);
    const uint64_t one = 1;
    return winshim::sys::write(e->fd, &one, sizeof one) == sizeof one ? TRUE : failErrno(FALSE);
}

// Empties the counter, which ends the signalled state. An event that was not signalled gives
// EAGAIN, and that counts as success.
BOOL ResetEvent(HANDLE hEvent) {
    auto* e =
        static_cast<EventHandle*>(winshim::detail::handleOf(hEvent, HandleObject::Kind::event));
    if (!e)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    uint64_t v;
    if (winshim::sys::read(e->fd, &v, sizeof v) < 0 && errno != EAGAIN)
        return failErrno(FALSE);
    return TRUE;
}

// ---------------------------------------------------------------- pipes
BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, SECURITY_ATTRIBUTES* lpPipeAttributes,
                DWORD nSize) {
    if (!hReadPipe || !hWritePipe)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    // Inheritance is decided for both ends together: without bInheritHandle, O_CLOEXEC closes them
    // in an executed child.
    const bool inherit = lpPipeAttributes && lpPipeAttributes->bInheritHandle;
    int fds[2];
    if (winshim::sys::pipe2(fds, inherit ? 0 : O_CLOEXEC) != 0)
        return failErrno(FALSE);
    // The kernel rounds up to a page; the size asked for is a minimum there too.
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(nSize ? nSize : 2048));
    *hReadPipe = winshim::detail::registerHandle(new winshim::detail::FileHandle(fds[0]));
    *hWritePipe = winshim::detail::registerHandle(new winshim::detail::FileHandle(fds[1]));
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
    auto* f = static_cast<winshim::detail::FileHandle*>(
        winshim::detail::handleOf(hNamedPipe, HandleObject::Kind::file));
    if (!f || f->fd < 0)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    int avail = 0;
    if (::ioctl(f->fd, FIONREAD, &avail) != 0)
        return failErrno(FALSE);
    // The hang-up is reported only once the pipe is empty, so a reader first gets the data a
    // finished writer left behind.
    if (avail == 0) {  // nothing waiting: is the writing end gone?
        pollfd p{f->fd, POLLIN, 0};
        if (winshim::sys::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
            return fail(ERROR_BROKEN_PIPE, FALSE);
    }
    DWORD copied = 0;
    // Only sockets can be peeked with recv. With 10 bytes waiting in an anonymous pipe, the caller
    // gets 10 as the available total but 0 as bytes read, and its buffer stays untouched.
    if (lpBuffer && nBufferSize > 0 && avail > 0) {
        const ssize_t n = ::recv(f->fd, lpBuffer, std::min<DWORD>(nBufferSize, avail), MSG_PEEK);
        if (n >= 0) {
            copied = static_cast<DWORD>(n);
        } else {
            // Not a socket: a pipe cannot be peeked, so nothing is copied.
            copied = 0;
        }
    }
    if (lpBytesRead)
        *lpBytesRead = copied;
    if (lpTotalBytesAvail)
        *lpTotalBytesAvail = static_cast<DWORD>(avail);
    if (lpBytesLeftThisMessage)
        *lpBytesLeftThisMessage = 0;
    return TRUE;
}

// ---------------------------------------------------------------- waits
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles)
        return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    if (bWaitAll)
        return fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    std::vector<Waitable> ws(nCount);
    // All handles are resolved before the wait starts, so a bad one fails the call before any
    // auto-reset event has been consumed.
    for (DWORD i = 0; i < nCount; ++i) {
        if (!waitableOf(lpHandles[i], ws[i]))
            return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    return waitAny(ws, dwMilliseconds == INFINITE ? -1 : static_cast<long long>(dwMilliseconds));
}

// The single wait: a mutex is locked through lockOwn, anything else becomes a one-element waitAny.
// A negative timeout means no limit.
DWORD winshim::detail::waitSyncHandle(HANDLE h, long long timeoutMs) {
    if (auto* m = static_cast<MutexHandle*>(handleOf(h, HandleObject::Kind::mutex)))
        return lockOwn(m, timeoutMs);
    Waitable w;
    if (!waitableOf(h, w))
        return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    return waitAny({w}, timeoutMs);
}

// ---------------------------------------------------------------- named mutexes
HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL bInitialOwner, LPCSTR lpName) {
    return openMutex(lpName, true, bInitialOwner != FALSE);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return openMutex(lpName, false, false); }

BOOL ReleaseMutex(HANDLE hMutex) {
    auto* m =
        static_cast<MutexHandle*>(winshim::detail::handleOf(hMutex, HandleObject::Kind::mutex));
    if (!m)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (m->count.load() <= 0 || m->owner.load() != ::gettid())
        return fail(ERROR_NOT_OWNER, FALSE);
    // Only the last release unlocks the file: after two successful waits the first call takes the
    // count from 2 to 1 and keeps the lock, the second reaches 0 and lets other handles in.
    if (--m->count == 0) {
        m->owner.store(0);
        winshim::sys::flock(m->ownFd, LOCK_UN);
    }
    return TRUE;
}

// Picks the base folder from the first non-empty variable, else from the user id: user 1000 asking
// for "mutex" gets "/tmp/mhvx-1000/mutex". mkdir makes one level only, so the base's parent must
// exist. On failure `folder` is left empty.
bool winshim::runtimeFolder(const char* sub, std::string& folder) {
    folder.clear();
    std::string base;
    if (const char* d = std::getenv("MHVX_RUNTIME_DIR"); d && *d) {
        base = d;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        base = std::string(x) + "/mhvx";
    } else {
        base = "/tmp/mhvx-" + std::to_string(::getuid());
    }
    auto privateFolder = [](const std::string& p) {
        if (winshim::sys::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct ::stat st;
        if (winshim::sys::lstat(p.c_str(), &st) != 0)
            return false;
        // An existing folder is accepted only if it is a real directory of this user with no group
        // or other permissions: mode 0750 leaves 050 after the mask and is refused. lstat does not
        // follow links, so a symbolic link fails the directory test.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            errno = EACCES;
            return false;
        }
        return true;
    };
    if (!privateFolder(base))
        return false;
    std::string p = base;
    if (sub && *sub) {
        p += "/";
        p += sub;
        if (!privateFolder(p))
            return false;
    }
    folder = p;
    return true;
}
