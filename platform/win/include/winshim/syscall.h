// winshim/syscall.h: the table of named, overridable system calls.
//
// Every file-system, process and socket call of this layer (and of the layers
// above it: the base library's files, processes and sockets, the comm queue's
// wake-up descriptor) goes through one table of function pointers, one entry
// per named call. A test can swap an
// entry by name for a stand-in that fails on purpose (a write that fills the
// disk, a folder that refuses deletion, a process that cannot start, a peer
// that resets the connection) even when it runs as root, and restore the
// original afterwards.
//
//   using winshim::sys::setSystemCall;
//   setSystemCall("unlink", reinterpret_cast<winshim::sys::SyscallPtr>(+[](const char*) {
//       errno = EACCES; return -1; }));
//   ... code under test ...
//   setSystemCall("unlink", nullptr);            // back to the real unlink
//
// or, scoped: winshim::sys::ScopedOverride o("unlink", &myUnlink);
//
// Callers use the typed wrappers below (winshim::sys::open, ...): each calls the
// current pointer of its entry. Their signatures are those of the POSIX calls.
// Paths given to them are Linux paths: translate Windows texts first with
// winshim::toLinuxPath (winshim/path.h).
//
// Entries (names): open close read write pread lseek fsync ftruncate fstat
// stat lstat access chmod unlink rmdir mkdir rename opendir readdir closedir
// readlink getcwd utimensat posix_spawn fork waitpid waitid kill pidfd_open
// pidfd_send_signal poll pipe2 dup2 renameat2 flock statvfs statfs
// inotify_init1 inotify_add_watch chown fchown faccessat chdir gethostname
// getaddrinfo uname getpwuid_r getpwnam_r getgrgid_r getgrnam_r tcgetattr
// tcsetattr getrusage sysconf fcntl socket connect accept4 bind listen
// setsockopt getsockopt getsockname shutdown send recv eventfd sigaction
// futex madvise openat fstatat unlinkat fcntl_lock syncfs linkat fchmod
// posix_fallocate flistxattr fgetxattr fsetxattr fallocate.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

struct addrinfo;
struct passwd;
struct group;
struct termios;
struct rusage;
struct utsname;
struct flock;

namespace winshim::sys {

using SyscallPtr = void (*)();

// Replaces the entry `name` with `fn`; nullptr restores the original.
// Returns false (and changes nothing) when no entry has that name.
bool setSystemCall(const char* name, SyscallPtr fn);
// The entry's current pointer, or nullptr for an unknown name.
SyscallPtr getSystemCall(const char* name);
// The entry after `name` in table order (nullptr: the first); nullptr at end.
const char* nextSystemCall(const char* name);
// Restores every entry to its original.
void resetSystemCalls();

// Overrides one entry for the lifetime of the object, then restores the
// pointer that was there before.
class ScopedOverride {
public:
    template <typename F>
    ScopedOverride(const char* name, F* fn)
        : ScopedOverride(name, reinterpret_cast<SyscallPtr>(fn), 0) {}
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    ScopedOverride(const char* name, SyscallPtr fn, int);
    const char* mName;
    SyscallPtr mPrevious;
};

// ---------------------------------------------------------------- wrappers
int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
ssize_t pread(int fd, void* buf, size_t n, off_t off);
off_t lseek(int fd, off_t off, int whence);
int fsync(int fd);
int ftruncate(int fd, off_t len);
int fstat(int fd, struct ::stat* st);
int stat(const char* path, struct ::stat* st);
int lstat(const char* path, struct ::stat* st);
int access(const char* path, int mode);
int chmod(const char* path, mode_t mode);
int unlink(const char* path);
int rmdir(const char* path);
int mkdir(const char* path, mode_t mode);
int rename(const char* from, const char* to);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
ssize_t readlink(const char* path, char* buf, size_t n);
char* getcwd(char* buf, size_t n);
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
pid_t fork();
pid_t waitpid(pid_t pid, int* status, int options);
int waitid(idtype_t type, id_t id, siginfo_t* info, int options);
int kill(pid_t pid, int sig);
int pidfd_open(pid_t pid, unsigned int flags);
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned int flags);
int poll(struct pollfd* fds, nfds_t n, int timeout);
int pipe2(int fds[2], int flags);
int dup2(int from, int to);
// flags: RENAME_NOREPLACE etc. from <stdio.h>
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
// operation: LOCK_SH, LOCK_EX, LOCK_UN (| LOCK_NB) from <sys/file.h>
int flock(int fd, int operation);
int statvfs(const char* path, struct ::statvfs* st);
int statfs(const char* path, struct ::statfs* st);
int inotify_init1(int flags);
int inotify_add_watch(int fd, const char* path, uint32_t mask);
int chown(const char* path, uid_t owner, gid_t group);
int fchown(int fd, uid_t owner, gid_t group);
// flags: AT_EACCESS tests with the effective ids
int faccessat(int dirfd, const char* path, int mode, int flags);
int chdir(const char* path);
int gethostname(char* name, size_t n);
// The answer is released with ::freeaddrinfo (an override must allocate alike).
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res);
int uname(struct ::utsname* u);
int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t n, struct passwd** out);
int getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t n, struct passwd** out);
int getgrgid_r(gid_t gid, struct group* gr, char* buf, size_t n, struct group** out);
int getgrnam_r(const char* name, struct group* gr, char* buf, size_t n, struct group** out);
int tcgetattr(int fd, struct termios* t);
int tcsetattr(int fd, int when, const struct termios* t);
int getrusage(int who, struct ::rusage* usage);
long sysconf(int name);
// Only the three-argument form with an int: F_GETFL, F_SETFL, F_GETFD, F_SETFD.
int fcntl(int fd, int cmd, int arg = 0);
// ---------------------------------------------------------------- sockets
int socket(int domain, int type, int protocol);
int connect(int fd, const struct sockaddr* addr, socklen_t len);
int accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags);
int bind(int fd, const struct sockaddr* addr, socklen_t len);
int listen(int fd, int backlog);
int setsockopt(int fd, int level, int name, const void* value, socklen_t len);
int getsockopt(int fd, int level, int name, void* value, socklen_t* len);
int getsockname(int fd, struct sockaddr* addr, socklen_t* len);
int shutdown(int fd, int how);
ssize_t send(int fd, const void* buf, size_t n, int flags);
ssize_t recv(int fd, void* buf, size_t n, int flags);
// flags: EFD_NONBLOCK, EFD_CLOEXEC, EFD_SEMAPHORE from <sys/eventfd.h>
int eventfd(unsigned int initval, int flags);
// ---------------------------------------------------------------- signals
int sigaction(int sig, const struct ::sigaction* act, struct ::sigaction* old);
// ---------------------------------------------------------------- futexes
// The four-argument forms only (FUTEX_WAIT, FUTEX_WAKE, with or without
// FUTEX_PRIVATE_FLAG, from <linux/futex.h>): `timeout` is relative, for
// FUTEX_WAIT; the answer is the kernel's (-1 and errno on failure).
long futex(uint32_t* addr, int op, uint32_t val, const struct timespec* timeout);
// ---------------------------------------------------------------- memory
// advice: MADV_* from <sys/mman.h>
int madvise(void* addr, size_t n, int advice);
// Calls relative to an open folder, for walks that follow no link.
int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
int fstatat(int dirfd, const char* path, struct ::stat* st, int flags);
int unlinkat(int dirfd, const char* path, int flags);
// fcntl's lock commands (F_SETLK, F_OFD_SETLK, F_GETLK...), which take a
// struct flock.
int fcntl_lock(int fd, int cmd, struct ::flock* lock);
// Flushes the whole file system that holds the open file `fd`.
int syncfs(int fd);
// flags: AT_EMPTY_PATH, AT_SYMLINK_FOLLOW; a name that exists fails (EEXIST).
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags);
int fchmod(int fd, mode_t mode);
// Reserves [offset, offset + len) on disk; answers 0 or an errno value
// (EOPNOTSUPP where the file system cannot), never -1.
int posix_fallocate(int fd, off_t offset, off_t len);
// Extended attributes of an open file (<sys/xattr.h>).
ssize_t flistxattr(int fd, char* list, size_t n);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t n);
// flags: XATTR_CREATE, XATTR_REPLACE
int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags);
// The kernel's fallocate(2): mode 0 reserves [offset, offset + len) and may
// grow the file; FALLOC_FL_KEEP_SIZE reserves blocks past the end without
// changing the size. 0, or -1 with errno (EOPNOTSUPP where the file system
// offers no reservation; never glibc's emulation).
int fallocate(int fd, int mode, off_t offset, off_t len);

// ---------------------------------------------------------------- descriptors
// The one owner of a descriptor: closes it (through the table) when it goes
// out of scope or is reset; moves, never copies. -1 holds nothing.
//
//   UniqueFd fd(winshim::sys::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd.valid()) return false;
//   ... fd.get() ...                     // closed on every way out
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return mFd; }
    bool valid() const noexcept { return mFd >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(mFd, -1); }
    // Closes the one held (if any) and holds `fd`; the one held given
    // again stays open.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(mFd, fd);
        if (old >= 0 && old != fd)
            (void)winshim::sys::close(old);
    }
    // Closes the one held and answers close's answer (0 when none is held),
    // for a writer that must know its bytes reached the file.
    int close() noexcept {
        const int old = release();
        return old >= 0 ? winshim::sys::close(old) : 0;
    }

private:
    int mFd;  // -1: none
};

// Appends what `fd` reads to `out`, through the table's read, until end of
// file or until `limit` bytes have been read (the file may hold more).
// Retries EINTR and short reads. False (errno set) when a read fails; what was
// read before the failure stays in `out`.
bool readAll(int fd, std::string& out, std::size_t limit);
// Writes all `n` bytes through the table's write, retrying EINTR and short
// writes. False when a write fails or writes nothing (errno set by a failing
// write); `written`, when given, receives how many bytes reached the file.
bool writeAll(int fd, const void* data, std::size_t n, std::size_t* written = nullptr);
inline bool writeAll(int fd, const std::string& data, std::size_t* written = nullptr) {
    return writeAll(fd, data.data(), data.size(), written);
}

}  // namespace winshim::sys
