#pragma once
// The base library's only contact with the operating system for files and
// processes. Each operation is one function here, taking the system's own
// path texts (Windows or Linux form). These are direct POSIX calls with a
// minimal path mapping until the Windows-services layer's path boundary,
// command-line splitter and overridable call table take them over; nothing
// else in this library calls the system for files or processes.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace btksys {

std::string nativePath(const std::string& text);  // Windows text -> Linux path
int openFile(const std::string& path, int flags, mode_t mode);  // -1 + errno
bool statPath(const std::string& path, struct stat& st, bool followLinks);
bool accessPath(const std::string& path, int mode);
bool makeDir(const std::string& path, mode_t mode = 0777);  // one level, mode & ~umask
bool removeFile(const std::string& path);
bool removeDir(const std::string& path);                // empty folder only
bool renameNoReplace(const std::string& from, const std::string& to);
bool listDir(const std::string& path, std::vector<std::string>& names);  // without "." and ".."
bool currentDir(std::string& out);

// Splits a Windows command line and starts it with posix_spawn (no shell) in
// `workDir` (empty: ours). False + errno when it cannot start.
bool spawn(const std::string& commandLine, const std::string& workDir, pid_t& pid);
// Blocks until our child `pid` ends; its exit code (128 + signal when killed).
int reapChild(pid_t pid);
bool processRuns(pid_t pid);

}  // namespace btksys
