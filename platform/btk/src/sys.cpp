#include "sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace btksys {

namespace {

// Microsoft C runtime rules: argv[0] runs to the closing quote (no escapes)
// or the first blank; later arguments honour quotes and backslash escapes.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    std::string first;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"')
            first += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && line[i] != ' ' && line[i] != '\t')
            first += line[i++];
    }
    if (first.empty() && i >= n)
        return args;
    args.push_back(first);
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace

std::string nativePath(const std::string& text) {
    std::string s = text;
    bool windows = s.find('\\') != std::string::npos ||
                   (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0])));
    if (!windows)
        return s;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    if (s.size() >= 2 && s[1] == ':') {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        std::string var = std::string("MHVX_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        std::string out;
        if (root)
            out.append(root);
        else if (drive != 'C')
            out.append("/nonexistent-drive-").push_back(drive);
        if (s.size() > 2 && s[2] != '/')
            out.push_back('/');
        out.append(s, 2, std::string::npos);
        s.swap(out);
        if (s.empty())
            s.push_back('/');
    }
    return s;
}

int openFile(const std::string& path, int flags, mode_t mode) {
    return ::open(nativePath(path).c_str(), flags | O_CLOEXEC, mode);
}

bool statPath(const std::string& path, struct stat& st, bool followLinks) {
    std::string p = nativePath(path);
    return (followLinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) == 0;
}

bool accessPath(const std::string& path, int mode) { return ::access(nativePath(path).c_str(), mode) == 0; }

bool makeDir(const std::string& path, mode_t mode) { return ::mkdir(nativePath(path).c_str(), mode) == 0; }

bool removeFile(const std::string& path) { return ::unlink(nativePath(path).c_str()) == 0; }

bool removeDir(const std::string& path) { return ::rmdir(nativePath(path).c_str()) == 0; }

bool renameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, nativePath(from).c_str(), AT_FDCWD, nativePath(to).c_str(), RENAME_NOREPLACE) == 0;
}

bool listDir(const std::string& path, std::vector<std::string>& names) {
    DIR* d = ::opendir(nativePath(path).c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    return true;
}

bool currentDir(std::string& out) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf))
        return false;
    out = buf;
    return true;
}

bool spawn(const std::string& commandLine, const std::string& workDir, pid_t& pid) {
    std::vector<std::string> args;
    struct stat st{};
    // A command line that names an existing file as a whole runs that file.
    if (statPath(commandLine, st, true) && S_ISREG(st.st_mode))
        args.push_back(commandLine);
    else
        args = splitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
        errno = EINVAL;
        return false;
    }
    std::string program = nativePath(args[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string dir = workDir.empty() ? std::string() : nativePath(workDir);
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    return true;
}

int reapChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool processRuns(pid_t pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // A zombie has ended: look at its state in procfs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    size_t close = line.rfind(')');
    return !(close != std::string::npos && close + 2 < line.size() &&
             (line[close + 2] == 'Z' || line[close + 2] == 'X'));
}

}  // namespace btksys
