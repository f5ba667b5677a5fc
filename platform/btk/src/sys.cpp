/*
 * Wraps file, folder and process operations in small functions that report failure by their return
 * value. The path functions map the text first and stop on an empty result, before any system
 * call, so the errno set by the mapping stays in place. The process starters fill a StartOptions
 * and hand back a pid. That pid goes to waitChild or releaseChild when the process is our child,
 * and to processRuns or waitGone when it is not.
 */
#include "sys.h"

#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>

#include <cerrno>
#include <climits>

// Every call below goes through the Windows-services layer: its path boundary
// and its table of overridable system calls, so tests can make any of them
// fail on purpose.

namespace btksys {

namespace {
namespace ws = winshim::sys;

// The mapped path, or "" (errno set) for a text the boundary refuses.
std::string mapped(const std::string& text) { return winshim::toLinuxPath(text); }
}  // namespace

std::string nativePath(const std::string& text) { return mapped(text); }

int openFile(const std::string& path, int flags, mode_t mode) {
    std::string p = mapped(path);
    // O_CLOEXEC is added whatever the caller passes, so the descriptor closes in a program started
    // by exec.
    return p.empty() ? -1 : ws::open(p.c_str(), flags | O_CLOEXEC, mode);
}

ssize_t readFd(int fd, void* buf, size_t n) { return ws::read(fd, buf, n); }
ssize_t writeFd(int fd, const void* buf, size_t n) { return ws::write(fd, buf, n); }
// allow(hand-close): the base library's close wrapper over the table, which its file and stream
// classes call
int closeFd(int fd) { return ws::close(fd); }

bool statPath(const std::string& path, struct stat& st, bool followLinks) {
    std::string p = mapped(path);
    // With followLinks false the link itself is described, so a link whose target is gone is still
    // found.
    return !p.empty() && (followLinks ? ws::stat(p.c_str(), &st) : ws::lstat(p.c_str(), &st)) == 0;
}

bool accessPath(const std::string& path, int mode) {
    std::string p = mapped(path);
    return !p.empty() && ws::access(p.c_str(), mode) == 0;
}

bool makeDir(const std::string& path, mode_t mode) {
    std::string p = mapped(path);
    return !p.empty() && ws::mkdir(p.c_str(), mode) == 0;
}

bool removeFile(const std::string& path) {
    std::string p = mapped(path);
    return !p.empty() && ws::unlink(p.c_str()) == 0;
}

bool removeDir(const std::string& path) {
    std::string p = mapped(path);
    return !p.empty() && ws::rmdir(p.c_str()) == 0;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    std::string f = mapped(from), t = mapped(to);
    // RENAME_NOREPLACE makes the check and the rename one step: an existing target fails the call
    // and is not overwritten, even if it appears at the last moment.
    return !f.empty() && !t.empty() &&
           ws::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0;
}

bool listDir(const std::string& path, std::vector<std::string>& names) {
    std::string p = mapped(path);
    DIR* d = p.empty() ? nullptr : ws::opendir(p.c_str());
    if (!d)
        return false;
    while (dirent* e = ws::readdir(d)) {
        // The name is copied at once because the entry may be overwritten by the next readdir.
        // Names are added to what the vector already holds.
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ws::closedir(d);
    return true;
}

bool currentDir(std::string& out) {
    char buf[PATH_MAX];
    if (!ws::getcwd(buf, sizeof buf))
        return false;
    out = buf;
    return true;
}

bool spawn(const std::string& commandLine, const std::string& workDir, pid_t& pid) {
    winshim::StartOptions options;
    options.currentDirectory = workDir;
    return winshim::startCommandLine(commandLine, options, pid);
}

bool spawnArgv(const std::string& program, const std::vector<std::string>& argv,
               const std::string& workDir, pid_t& pid) {
    std::string path;
    // `program` serves only to find the executable; it is not added to argv, which must hold at
    // least one element.
    if (argv.empty() || !winshim::findProgram(program, path))
        return false;
    winshim::StartOptions options;
    options.currentDirectory = workDir;
    options.inheritDescriptors = false;
    return winshim::startProcess(path, argv, options, pid);
}

bool spawnDetached(const std::string& commandLine, const std::string& workDir, pid_t& pid) {
    winshim::StartOptions options;
    options.currentDirectory = workDir;
    return winshim::startDetached(commandLine, options, &pid);
}

winshim::WaitResult waitChild(pid_t pid, int timeoutMs, int* exitCode) {
    return winshim::waitChild(pid, timeoutMs, exitCode);
}

void releaseChild(pid_t pid) { winshim::releaseChild(pid); }

bool processRuns(pid_t pid) {
    // kill gives zero and negative pids a group meaning, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks that the pid exists. EPERM still proves a process
    // is there, one we may not signal.
    if (ws::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // A zombie has ended: look at its state in procfs.
    ws::UniqueFd fd(
        ws::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return true;
    char buf[512];
    ssize_t got = ws::read(fd.get(), buf, sizeof buf - 1);
    fd.reset();
    size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    std::string line(buf, n);
    // The state letter follows the command name in parentheses, and that name may itself hold ')',
    // so the last one counts. In "42 (a) b) Z 1" it is at index 8 and the state at index 10.
    size_t close = line.rfind(')');
    return !(close != std::string::npos && close + 2 < line.size() &&
             (line[close + 2] == 'Z' || line[close + 2] == 'X'));
}

bool waitGone(pid_t pid, int timeoutMs) {
    if (!processRuns(pid))
        return true;
    ws::UniqueFd fd(ws::pidfd_open(pid, 0));
    // Without a pidfd there is nothing to wait on, so one check decides at once, whatever the
    // timeout.
    if (!fd.valid())
        return !processRuns(pid);
    struct pollfd p {
        fd.get(), POLLIN, 0
    };
    int r;
    do {
        r = ws::poll(&p, 1, timeoutMs);  // EINTR restarts the whole limit: rare, and never shorter
    } while (r < 0 && errno == EINTR);
    fd.reset();
    // A pidfd becomes readable when its process ends. After a timeout or a poll error, a last look
    // at the process decides.
    return r > 0 || !processRuns(pid);
}

}  // namespace btksys
