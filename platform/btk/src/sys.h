#pragma once
// The base library's only contact with the operating system for files and
// processes. Each operation is one function here, taking the system's own
// path texts (Windows or Linux form), and each goes through the
// Windows-services layer (path boundary, command-line splitter, overridable
// call table); nothing else in this library calls the system for files or
// processes.

#include <sys/stat.h>
#include <sys/types.h>

#include "winshim/process.h"

#include <string>
#include <vector>

namespace btksys {

std::string nativePath(const std::string& text);                // Windows text -> Linux path
int openFile(const std::string& path, int flags, mode_t mode);  // -1 + errno
ssize_t readFd(int fd, void* buf, size_t n);
ssize_t writeFd(int fd, const void* buf, size_t n);
int closeFd(int fd);
bool statPath(const std::string& path, struct stat& st, bool followLinks);
bool accessPath(const std::string& path, int mode);
bool makeDir(const std::string& path, mode_t mode = 0777);  // one level, mode & ~umask
bool removeFile(const std::string& path);
bool removeDir(const std::string& path);  // empty folder only
bool renameNoReplace(const std::string& from, const std::string& to);
bool listDir(const std::string& path, std::vector<std::string>& names);  // without "." and ".."
bool currentDir(std::string& out);

// Starts a Windows command line (no shell) in `workDir` (empty: ours).
bool spawn(const std::string& commandLine, const std::string& workDir, pid_t& pid);
// Starts `program` (found as winshim::findProgram finds it) with `argv` as it
// stands (no command line, no shell) in `workDir` (empty: ours); descriptors
// above 2 are not passed on.
bool spawnArgv(const std::string& program, const std::vector<std::string>& argv,
               const std::string& workDir, pid_t& pid);
// Starts it not as our child (double fork); `pid` receives its pid.
bool spawnDetached(const std::string& commandLine, const std::string& workDir, pid_t& pid);
// Waits up to `timeoutMs` (-1: no limit); once ended, the exit code is set.
winshim::WaitResult waitChild(pid_t pid, int timeoutMs, int* exitCode);
// Gives up a child without waiting; it is reaped when it ends.
void releaseChild(pid_t pid);
bool processRuns(pid_t pid);
// Waits up to `timeoutMs` (-1: no limit) for a process that is not our child
// to end, waking as soon as it does. True once it has ended.
bool waitGone(pid_t pid, int timeoutMs);

}  // namespace btksys
