// The table of named, overridable system calls (see winshim/syscall.h).
//
// Divisions, in order:
//   1. the real calls
//   2. the table
//   3. look-up and override
//   4. wrappers
#include "winshim/syscall.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace winshim::sys {
namespace {

// ================================================================ 1. the real calls

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// The leading :: matters in these forwarding functions: this namespace has a wrapper of the same
// name, and calling that one from here would go through the table and straight back to this
// function.
int realStat(const char* p, struct ::stat* st) { return ::stat(p, st); }
int realLstat(const char* p, struct ::stat* st) { return ::lstat(p, st); }
int realFstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
// The call goes through the raw system call number. syscall() returns a long, with -1 and errno on
// failure; a descriptor fits an int, so the cast loses nothing.
int realPidfdOpen(pid_t pid, unsigned int flags) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
// A null info is accepted by the kernel, which then fills in the signal details as kill() would.
int realPidfdSendSignal(int fd, int sig, siginfo_t* info, unsigned int flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, info, flags));
}
int realPipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }
int realStatvfs(const char* p, struct ::statvfs* st) { return ::statvfs(p, st); }
int realStatfs(const char* p, struct ::statfs* st) { return ::statfs(p, st); }
int realUname(struct ::utsname* u) { return ::uname(u); }
int realGetrusage(int who, struct ::rusage* u) { return ::getrusage(who, u); }
// The third argument is passed even for commands that take none, such as F_GETFL, where it is
// ignored. Commands that need a pointer must use realFcntlLock, because an int cannot carry a
// pointer on a 64-bit system.
int realFcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }  // fcntl is variadic
int realConnect(int fd, const struct sockaddr* a, socklen_t n) { return ::connect(fd, a, n); }
int realAccept4(int fd, struct sockaddr* a, socklen_t* n, int flags) {
    return ::accept4(fd, a, n, flags);
}
int realBind(int fd, const struct sockaddr* a, socklen_t n) { return ::bind(fd, a, n); }
int realGetsockname(int fd, struct sockaddr* a, socklen_t* n) { return ::getsockname(fd, a, n); }
int realEventfd(unsigned int initval, int flags) { return ::eventfd(initval, flags); }
int realSigaction(int sig, const struct ::sigaction* act, struct ::sigaction* old) {
    return ::sigaction(sig, act, old);
}
// openat is variadic like open, so this gives it one fixed signature that a table entry can be
// cast back to. The mode only counts when the flags can create a file.
int realOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
int realFstatat(int dirfd, const char* p, struct ::stat* st, int flags) {
    return ::fstatat(dirfd, p, st, flags);
}
// This reaches the same ::fcntl as realFcntl but with a pointer as the third argument. It has its
// own signature and therefore its own table entry.
int realFcntlLock(int fd, int cmd, struct ::flock* lock) { return ::fcntl(fd, cmd, lock); }
// The kernel's own call, never glibc's emulation of a reservation (which
// writes the file where the file system offers none).
int realFallocate(int fd, int mode, off_t offset, off_t len) {
    // Failure is reported as -1 with errno set, unlike posix_fallocate, which returns the error
    // number itself.
    return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, len));
}
// The second address and the last value are fixed at null and 0, so only operations that need
// neither, such as a plain wait or wake, can be expressed through this signature.
long realFutex(uint32_t* addr, int op, uint32_t val, const struct timespec* timeout) {
    return ::syscall(SYS_futex, addr, op, val, timeout, nullptr, 0);
}

// ================================================================ 2. the table

struct Entry {
    // Names are compared by content, and nextSystemCall hands these pointers out as its iteration
    // position.
    const char* name;                 // the call's name, as tests give it
    // Nothing changes this after the table is built; setSystemCall and resetSystemCalls rely on it
    // to undo an override.
    SyscallPtr original;              // the real call
    // Stores use release and loads use acquire, so a thread that picks up a new override also sees
    // what the installing thread wrote before storing it. The value is not null at any time,
    // because setSystemCall turns a null into the original.
    std::atomic<SyscallPtr> current;  // what the wrappers call
};

// Functions of many different types are stored under the one type SyscallPtr. That is sound only
// if each pointer is cast back to its exact own type before it is called, which is the job of the
// type given to call<>(). The casts silence the compiler, so a mismatch between an entry and its
// wrapper gives no error. The function appears twice, as the original and as the starting value of
// current.
#define WINSHIM_SYSCALL(name, fn)                                                    \
    {                                                                                \
        name, reinterpret_cast<SyscallPtr>(fn), { reinterpret_cast<SyscallPtr>(fn) } \
    }

// Index order is fixed: the wrappers below name their entry by index.
Entry aSyscall[] = {
    WINSHIM_SYSCALL("open", &realOpen),                          // 0
    WINSHIM_SYSCALL("close", &::close),                          // 1
    WINSHIM_SYSCALL("read", &::read),                            // 2
    WINSHIM_SYSCALL("write", &::write),                          // 3
    WINSHIM_SYSCALL("pread", &::pread),                          // 4
    WINSHIM_SYSCALL("lseek", &::lseek),                          // 5
    WINSHIM_SYSCALL("fsync", &::fsync),                          // 6
    WINSHIM_SYSCALL("ftruncate", &::ftruncate),                  // 7
    WINSHIM_SYSCALL("fstat", &realFstat),                        // 8
    WINSHIM_SYSCALL("stat", &realStat),                          // 9
    WINSHIM_SYSCALL("lstat", &realLstat),                        // 10
    WINSHIM_SYSCALL("access", &::access),                        // 11
    WINSHIM_SYSCALL("chmod", &::chmod),                          // 12
    WINSHIM_SYSCALL("unlink", &::unlink),                        // 13
    WINSHIM_SYSCALL("rmdir", &::rmdir),                          // 14
    WINSHIM_SYSCALL("mkdir", &::mkdir),                          // 15
    WINSHIM_SYSCALL("rename", &::rename),                        // 16
    WINSHIM_SYSCALL("opendir", &::opendir),                      // 17
    WINSHIM_SYSCALL("readdir", &::readdir),                      // 18
    WINSHIM_SYSCALL("closedir", &::closedir),                    // 19
    WINSHIM_SYSCALL("readlink", &::readlink),                    // 20
    WINSHIM_SYSCALL("getcwd", &::getcwd),                        // 21
    WINSHIM_SYSCALL("utimensat", &::utimensat),                  // 22
    WINSHIM_SYSCALL("posix_spawn", &::posix_spawn),              // 23
    WINSHIM_SYSCALL("fork", &::fork),                            // 24
    WINSHIM_SYSCALL("waitpid", &::waitpid),                      // 25
    WINSHIM_SYSCALL("waitid", &::waitid),                        // 26
    WINSHIM_SYSCALL("kill", &::kill),                            // 27
    WINSHIM_SYSCALL("pidfd_open", &realPidfdOpen),               // 28
    WINSHIM_SYSCALL("pidfd_send_signal", &realPidfdSendSignal),  // 29
    WINSHIM_SYSCALL("poll", &::poll),                            // 30
    WINSHIM_SYSCALL("pipe2", &realPipe2),                        // 31
    WINSHIM_SYSCALL("dup2", &::dup2),                            // 32
    WINSHIM_SYSCALL("renameat2", &::renameat2),                  // 33
    WINSHIM_SYSCALL("flock", &::flock),                          // 34
    WINSHIM_SYSCALL("statvfs", &realStatvfs),                    // 35
    WINSHIM_SYSCALL("statfs", &realStatfs),                      // 36
    WINSHIM_SYSCALL("inotify_init1", &::inotify_init1),          // 37
    WINSHIM_SYSCALL("inotify_add_watch", &::inotify_add_watch),  // 38
    WINSHIM_SYSCALL("chown", &::chown),                          // 39
    WINSHIM_SYSCALL("fchown", &::fchown),                        // 40
    WINSHIM_SYSCALL("faccessat", &::faccessat),                  // 41
    WINSHIM_SYSCALL("chdir", &::chdir),                          // 42
    WINSHIM_SYSCALL("gethostname", &::gethostname),              // 43
    WINSHIM_SYSCALL("getaddrinfo", &::getaddrinfo),              // 44
    WINSHIM_SYSCALL("uname", &realUname),                        // 45
    WINSHIM_SYSCALL("getpwuid_r", &::getpwuid_r),                // 46
    WINSHIM_SYSCALL("getpwnam_r", &::getpwnam_r),                // 47
    WINSHIM_SYSCALL("getgrgid_r", &::getgrgid_r),                // 48
    WINSHIM_SYSCALL("getgrnam_r", &::getgrnam_r),                // 49
    WINSHIM_SYSCALL("tcgetattr", &::tcgetattr),                  // 50
    WINSHIM_SYSCALL("tcsetattr", &::tcsetattr),                  // 51
    WINSHIM_SYSCALL("getrusage", &realGetrusage),                // 52
    WINSHIM_SYSCALL("sysconf", &::sysconf),                      // 53
    WINSHIM_SYSCALL("fcntl", &realFcntl),                        // 54
    WINSHIM_SYSCALL("socket", &::socket),                        // 55
    WINSHIM_SYSCALL("connect", &realConnect),                    // 56
    WINSHIM_SYSCALL("accept4", &realAccept4),                    // 57
    WINSHIM_SYSCALL("bind", &realBind),                          // 58
    WINSHIM_SYSCALL("listen", &::listen),                        // 59
    WINSHIM_SYSCALL("setsockopt", &::setsockopt),                // 60
    WINSHIM_SYSCALL("getsockopt", &::getsockopt),                // 61
    WINSHIM_SYSCALL("getsockname", &realGetsockname),            // 62
    WINSHIM_SYSCALL("shutdown", &::shutdown),                    // 63
    WINSHIM_SYSCALL("send", &::send),                            // 64
    WINSHIM_SYSCALL("recv", &::recv),                            // 65
    WINSHIM_SYSCALL("eventfd", &realEventfd),                    // 66
    WINSHIM_SYSCALL("sigaction", &realSigaction),                // 67
    WINSHIM_SYSCALL("futex", &realFutex),                        // 68
    WINSHIM_SYSCALL("madvise", &::madvise),                      // 69
    WINSHIM_SYSCALL("openat", &realOpenat),                      // 70
    WINSHIM_SYSCALL("fstatat", &realFstatat),                    // 71
    WINSHIM_SYSCALL("unlinkat", &::unlinkat),                    // 72
    WINSHIM_SYSCALL("fcntl_lock", &realFcntlLock),               // 73
    WINSHIM_SYSCALL("syncfs", &::syncfs),                        // 74
    WINSHIM_SYSCALL("linkat", &::linkat),                        // 75
    WINSHIM_SYSCALL("fchmod", &::fchmod),                        // 76
    WINSHIM_SYSCALL("posix_fallocate", &::posix_fallocate),      // 77
    WINSHIM_SYSCALL("flistxattr", &::flistxattr),                // 78
    WINSHIM_SYSCALL("fgetxattr", &::fgetxattr),                  // 79
    WINSHIM_SYSCALL("fsetxattr", &::fsetxattr),                  // 80
    WINSHIM_SYSCALL("fallocate", &realFallocate),                // 81
};
#undef WINSHIM_SYSCALL

// ================================================================ 3. look-up and override

template <std::size_t I, typename F>
F* call() {
    return reinterpret_cast<F*>(aSyscall[I].current.load(std::memory_order_acquire));
}

// Look-up is a linear scan, used for managing overrides; the wrappers avoid it by indexing the
// table directly.
Entry* find(const char* name) {
    // strcmp must not be given a null pointer, so a null name is treated like an unknown one.
    if (!name)
        return nullptr;
    // The match is exact and case-sensitive: "Open" does not find "open".
    for (auto& e : aSyscall)
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

}  // namespace

// Returns false, leaving the table as it was, when the name is not in it. The replacement must
// have exactly the type its wrapper calls through: one for "open" takes (const char*, int, mode_t)
// and is not variadic like the libc function.
bool setSystemCall(const char* name, SyscallPtr fn) {
    Entry* e = find(name);
    if (!e)
        return false;
    // A null fn restores the real call, however many overrides came before: setSystemCall("read",
    // nullptr) puts ::read back. A thread that has already loaded the old pointer still finishes
    // its call with the old function.
    e->current.store(fn ? fn : e->original, std::memory_order_release);
    return true;
}

// This gives the function in force now, which may be an override. Null means an unknown name, and
// the caller must cast the result back to the call's own type before using it.
SyscallPtr getSystemCall(const char* name) {
    Entry* e = find(name);
    return e ? e->current.load(std::memory_order_acquire) : nullptr;
}

// Walks the table in index order. Start with null to get "open", then pass each result back in:
// "open" gives "close", and "fallocate", the last entry, gives null.
const char* nextSystemCall(const char* name) {
    constexpr std::size_t n = sizeof(aSyscall) / sizeof(aSyscall[0]);
    if (!name)
        return aSyscall[0].name;
    // Stopping at i + 1 < n keeps aSyscall[i + 1] inside the array. The last name is therefore not
    // compared at all and falls through to the same null as an unknown name.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (std::strcmp(aSyscall[i].name, name) == 0)
            return aSyscall[i + 1].name;
    return nullptr;
}

// Entries are reset one at a time, so another thread may briefly see some restored and others not.
// A ScopedOverride still alive at this point will put its saved function back when it ends, which
// can bring an older override back after the reset.
void resetSystemCalls() {
    for (auto& e : aSyscall)
        e.current.store(e.original, std::memory_order_release);
}

// The function in force is saved in the initialiser list, before the body replaces it; the other
// order would save the override itself. The name pointer is kept for the destructor, so the string
// must outlive this object. The unnamed int has no effect here.
ScopedOverride::ScopedOverride(const char* name, SyscallPtr fn, int)
    : mName(name), mPrevious(getSystemCall(name)) {
    // The result is ignored: for an unknown name nothing is installed, and mPrevious is already
    // null. A null fn installs the real call for the scope.
    setSystemCall(name, fn);
}
ScopedOverride::~ScopedOverride() {
    // What returns is the function found at construction, not necessarily the original, so nested
    // overrides of one name must end in reverse order. If A is set and then B, ending B restores
    // A, and ending A restores what was there before. A null mPrevious means the name was unknown
    // and there is nothing to undo.
    if (mPrevious)
        setSystemCall(mName, mPrevious);
}

// ================================================================ 4. wrappers
int open(const char* p, int f, mode_t m) {
    // The wrappers add no checks or retries: arguments, result and errno pass through as the
    // function in the table leaves them. Here the mode is a required argument, even when no file
    // is created.
    return call<0, int(const char*, int, mode_t)>()(p, f, m);
}
int close(int fd) { return call<1, int(int)>()(fd); }
// readAll below reads through this wrapper, so an override of "read" affects it too.
ssize_t read(int fd, void* b, size_t n) { return call<2, ssize_t(int, void*, size_t)>()(fd, b, n); }
ssize_t write(int fd, const void* b, size_t n) {
    return call<3, ssize_t(int, const void*, size_t)>()(fd, b, n);
}
ssize_t pread(int fd, void* b, size_t n, off_t o) {
    return call<4, ssize_t(int, void*, size_t, off_t)>()(fd, b, n, o);
}
off_t lseek(int fd, off_t o, int w) { return call<5, off_t(int, off_t, int)>()(fd, o, w); }
int fsync(int fd) { return call<6, int(int)>()(fd); }
int ftruncate(int fd, off_t l) { return call<7, int(int, off_t)>()(fd, l); }
int fstat(int fd, struct ::stat* st) { return call<8, int(int, struct ::stat*)>()(fd, st); }
// The type is written struct ::stat because plain stat in this namespace names the wrapper
// function.
int stat(const char* p, struct ::stat* st) {
    return call<9, int(const char*, struct ::stat*)>()(p, st);
}
int lstat(const char* p, struct ::stat* st) {
    return call<10, int(const char*, struct ::stat*)>()(p, st);
}
int access(const char* p, int m) { return call<11, int(const char*, int)>()(p, m); }
int chmod(const char* p, mode_t m) { return call<12, int(const char*, mode_t)>()(p, m); }
int unlink(const char* p) { return call<13, int(const char*)>()(p); }
int rmdir(const char* p) { return call<14, int(const char*)>()(p); }
int mkdir(const char* p, mode_t m) { return call<15, int(const char*, mode_t)>()(p, m); }
int rename(const char* a, const char* b) { return call<16, int(const char*, const char*)>()(a, b); }
DIR* opendir(const char* p) { return call<17, DIR*(const char*)>()(p); }
// Null means either the end of the directory or an error. To tell them apart, a caller sets errno
// to 0 first and looks at it afterwards.
struct dirent* readdir(DIR* d) {
    return call<18, struct dirent*(DIR*)>()(d);
}
int closedir(DIR* d) { return call<19, int(DIR*)>()(d); }
ssize_t readlink(const char* p, char* b, size_t n) {
    return call<20, ssize_t(const char*, char*, size_t)>()(p, b, n);
}
char* getcwd(char* b, size_t n) { return call<21, char*(char*, size_t)>()(b, n); }
// An array parameter is really a pointer, so the type given to call<>() says const struct
// timespec*. The same holds for fds in pipe2 and for argv and envp in posix_spawn.
int utimensat(int d, const char* p, const struct timespec t[2], int f) {
    return call<22, int(int, const char*, const struct timespec*, int)>()(d, p, t, f);
}
// Failure comes back as an error number in the result rather than as -1 with errno, and a
// replacement has to follow the same convention.
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* a,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    return call<23, int(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const*, char* const*)>()(pid, path, a, attr,
                                                                                 argv, envp);
}
// The child gets a copy of the table with the overrides in force at that moment; later changes in
// either process do not reach the other.
pid_t fork() { return call<24, pid_t()>()(); }
pid_t waitpid(pid_t p, int* s, int o) { return call<25, pid_t(pid_t, int*, int)>()(p, s, o); }
int waitid(idtype_t t, id_t id, siginfo_t* i, int o) {
    return call<26, int(idtype_t, id_t, siginfo_t*, int)>()(t, id, i, o);
}
int kill(pid_t p, int s) { return call<27, int(pid_t, int)>()(p, s); }
int pidfd_open(pid_t p, unsigned int f) { return call<28, int(pid_t, unsigned int)>()(p, f); }
int pidfd_send_signal(int fd, int s, siginfo_t* i, unsigned int f) {
    return call<29, int(int, int, siginfo_t*, unsigned int)>()(fd, s, i, f);
}
int poll(struct pollfd* f, nfds_t n, int t) {
    return call<30, int(struct pollfd*, nfds_t, int)>()(f, n, t);
}
int pipe2(int fds[2], int f) { return call<31, int(int*, int)>()(fds, f); }
int dup2(int a, int b) { return call<32, int(int, int)>()(a, b); }
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    return call<33, int(int, const char*, int, const char*, unsigned int)>()(fromDir, from, toDir,
                                                                             to, flags);
}
int flock(int fd, int operation) { return call<34, int(int, int)>()(fd, operation); }
int statvfs(const char* p, struct ::statvfs* st) {
    return call<35, int(const char*, struct ::statvfs*)>()(p, st);
}
int statfs(const char* p, struct ::statfs* st) {
    return call<36, int(const char*, struct ::statfs*)>()(p, st);
}
int inotify_init1(int flags) { return call<37, int(int)>()(flags); }
int inotify_add_watch(int fd, const char* p, uint32_t mask) {
    return call<38, int(int, const char*, uint32_t)>()(fd, p, mask);
}
int chown(const char* p, uid_t u, gid_t g) {
    return call<39, int(const char*, uid_t, gid_t)>()(p, u, g);
}
int fchown(int fd, uid_t u, gid_t g) { return call<40, int(int, uid_t, gid_t)>()(fd, u, g); }
int faccessat(int dirfd, const char* p, int mode, int flags) {
    return call<41, int(int, const char*, int, int)>()(dirfd, p, mode, flags);
}
int chdir(const char* p) { return call<42, int(const char*)>()(p); }
int gethostname(char* name, size_t n) { return call<43, int(char*, size_t)>()(name, n); }
// A non-zero result is an EAI_ code, to be read with gai_strerror rather than taken as an errno
// value.
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
    return call<44, int(const char*, const char*, const struct addrinfo*, struct addrinfo**)>()(
        node, service, hints, res);
}
int uname(struct ::utsname* u) { return call<45, int(struct ::utsname*)>()(u); }
// This and the three look-ups after it return an error number. An entry that does not exist can
// come back as 0 with *out set to null, so both must be checked.
int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t n, struct passwd** out) {
    return call<46, int(uid_t, struct passwd*, char*, size_t, struct passwd**)>()(uid, pw, buf, n,
                                                                                  out);
}
int getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t n, struct passwd** out) {
    return call<47, int(const char*, struct passwd*, char*, size_t, struct passwd**)>()(
        name, pw, buf, n, out);
}
int getgrgid_r(gid_t gid, struct group* gr, char* buf, size_t n, struct group** out) {
    return call<48, int(gid_t, struct group*, char*, size_t, struct group**)>()(gid, gr, buf, n,
                                                                                out);
}
int getgrnam_r(const char* name, struct group* gr, char* buf, size_t n, struct group** out) {
    return call<49, int(const char*, struct group*, char*, size_t, struct group**)>()(name, gr, buf,
                                                                                      n, out);
}
int tcgetattr(int fd, struct termios* t) { return call<50, int(int, struct termios*)>()(fd, t); }
int tcsetattr(int fd, int when, const struct termios* t) {
    return call<51, int(int, int, const struct termios*)>()(fd, when, t);
}
int getrusage(int who, struct ::rusage* u) {
    return call<52, int(int, struct ::rusage*)>()(who, u);
}
long sysconf(int name) { return call<53, long(int)>()(name); }
// Only commands with an integer argument, or none, belong here; record locks go through
// fcntl_lock.
int fcntl(int fd, int cmd, int arg) { return call<54, int(int, int, int)>()(fd, cmd, arg); }
int socket(int domain, int type, int protocol) {
    return call<55, int(int, int, int)>()(domain, type, protocol);
}
int connect(int fd, const struct sockaddr* addr, socklen_t len) {
    return call<56, int(int, const struct sockaddr*, socklen_t)>()(fd, addr, len);
}
int accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
    return call<57, int(int, struct sockaddr*, socklen_t*, int)>()(fd, addr, len, flags);
}
int bind(int fd, const struct sockaddr* addr, socklen_t len) {
    return call<58, int(int, const struct sockaddr*, socklen_t)>()(fd, addr, len);
}
int listen(int fd, int backlog) { return call<59, int(int, int)>()(fd, backlog); }
int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
    return call<60, int(int, int, int, const void*, socklen_t)>()(fd, level, name, value, len);
}
int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    return call<61, int(int, int, int, void*, socklen_t*)>()(fd, level, name, value, len);
}
int getsockname(int fd, struct sockaddr* addr, socklen_t* len) {
    return call<62, int(int, struct sockaddr*, socklen_t*)>()(fd, addr, len);
}
int shutdown(int fd, int how) { return call<63, int(int, int)>()(fd, how); }
ssize_t send(int fd, const void* buf, size_t n, int flags) {
    return call<64, ssize_t(int, const void*, size_t, int)>()(fd, buf, n, flags);
}
ssize_t recv(int fd, void* buf, size_t n, int flags) {
    return call<65, ssize_t(int, void*, size_t, int)>()(fd, buf, n, flags);
}
int eventfd(unsigned int initval, int flags) {
    return call<66, int(unsigned int, int)>()(initval, flags);
}

// Taking the type from the real function with decltype keeps the wrapper's cast in step with the
// table entry if that signature changes. Wrappers that spell the type out must be edited by hand.
int sigaction(int sig, const struct ::sigaction* act, struct ::sigaction* old) {
    return call<67, decltype(realSigaction)>()(sig, act, old);
}

long futex(uint32_t* addr, int op, uint32_t val, const struct timespec* timeout) {
    return call<68, decltype(realFutex)>()(addr, op, val, timeout);
}

int madvise(void* addr, size_t n, int advice) {
    return call<69, int(void*, size_t, int)>()(addr, n, advice);
}

int openat(int dirfd, const char* path, int flags, mode_t mode) {
    return call<70, decltype(realOpenat)>()(dirfd, path, flags, mode);
}

int fstatat(int dirfd, const char* path, struct ::stat* st, int flags) {
    return call<71, decltype(realFstatat)>()(dirfd, path, st, flags);
}

int unlinkat(int dirfd, const char* path, int flags) {
    return call<72, int(int, const char*, int)>()(dirfd, path, flags);
}

// The name "fcntl_lock" exists only in this table. Overriding "fcntl" leaves locking untouched,
// and the reverse, although both originals end in ::fcntl.
int fcntl_lock(int fd, int cmd, struct ::flock* lock) {
    return call<73, decltype(realFcntlLock)>()(fd, cmd, lock);
}

int syncfs(int fd) { return call<74, int(int)>()(fd); }

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return call<75, int(int, const char*, int, const char*, int)>()(fromDir, from, toDir, to,
                                                                    flags);
}

int fchmod(int fd, mode_t mode) { return call<76, int(int, mode_t)>()(fd, mode); }

// This returns an error number and leaves errno out of it. glibc may write to the file to reserve
// the space where the file system cannot, which the fallocate wrapper does not do.
int posix_fallocate(int fd, off_t offset, off_t len) {
    return call<77, int(int, off_t, off_t)>()(fd, offset, len);
}

// With n equal to 0 the result is the size needed and the list is not written; fgetxattr works the
// same way. The list may grow between the two calls, so the second can still fail with ERANGE.
ssize_t flistxattr(int fd, char* list, size_t n) {
    return call<78, ssize_t(int, char*, size_t)>()(fd, list, n);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) {
    return call<79, ssize_t(int, const char*, void*, size_t)>()(fd, name, value, n);
}

int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
    return call<80, int(int, const char*, const void*, size_t, int)>()(fd, name, value, n, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
    return call<81, decltype(realFallocate)>()(fd, mode, offset, len);
}

// ---------------------------------------------------------------- whole reads and writes

bool readAll(int fd, std::string& out, std::size_t limit) {
    // Data is appended to what out already holds, and got counts only the new bytes. Growing by at
    // most 64 KiB a round means a very large limit does not allocate that much memory up front.
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t got = 0;
    // Reaching the limit ends the loop with true, just like the end of the file, so the result
    // does not say whether more data was left. A limit of 0 returns true without reading.
    while (got < limit) {
        // With a limit of 100000 and full reads, the first round asks for 65536 bytes and the
        // second for the remaining 34464.
        const std::size_t want = std::min(kChunk, limit - got);
        const std::size_t at = out.size();
        // The string must really have this length before read writes into it. Growing may move the
        // buffer, so data() is fetched again after each resize.
        out.resize(at + want);
        const ssize_t n = read(fd, out.data() + at, want);
        // The unused tail is cut off before the result is examined, so no exit leaves padding
        // behind. If out held 10 bytes and 300 arrive, it ends at 310; on an error or end of file
        // it returns to 10.
        out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        // A signal arrived before any data, so the same read is tried again with got unchanged.
        // Anything placed between the read and this test must leave errno alone.
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes from earlier rounds stay in out. A non-blocking descriptor with no data ready also
        // ends here, with EAGAIN.
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // A short read, common with pipes and sockets, is not the end: the loop carries on until a
        // read returns 0 or the limit is reached.
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// written may be null. Otherwise it receives the number of bytes accepted, on failure as well as
// success, so a caller can tell how far a broken write got.
bool writeAll(int fd, const void* data, std::size_t n, std::size_t* written) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    bool whole = true;
    // With n equal to 0 there is no write at all, and the result is true with a count of 0.
    while (done < n) {
        // A short write continues where it stopped: if 600 of 1000 bytes are taken, the next call
        // starts at offset 600 and offers 400.
        const ssize_t w = write(fd, bytes + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since repeating a write that makes no progress
        // could loop forever. In that case errno need not hold a reason.
        if (w <= 0) {
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (written)
        *written = done;
    return whole;
}

}  // namespace winshim::sys
