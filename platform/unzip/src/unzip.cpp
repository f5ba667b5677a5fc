// UnZip's alternate main entry on the unzip program.
//
// Divisions, in order:
//   1. the program run (spawn, output to a sink, exit status)
//   2. the argument vector (options, archive, patterns, target)
//   3. the archive's end record (empty archives)
//   4. extraction guards (links on the way, links leading out, progress)
//   5. the entry points
#include "unzip/unzip.h"

#include "btk/string.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {
namespace ws = winshim::sys;

std::atomic<UzpProgressFn*> gProgress{nullptr};

constexpr int kError = 2;
constexpr int kNotZip = 9;
constexpr int kBadOptions = 10;
constexpr int kNoMatch = 11;
constexpr int kStopped = 80;
constexpr int kNotStarted = -1;

// ================================================================ 1. the program run

using Sink = std::function<void(const char* data, size_t size)>;

class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return mFd; }
    void Reset(int fd = -1) {
        if (mFd >= 0)
            ws::close(mFd);
        mFd = fd;
    }

private:
    int mFd;
};

// Runs unzip with `args` (without argv[0]); its standard output goes to `sink`.
int runUnzip(const std::vector<std::string>& args, const Sink& sink) {
    std::string program;
    std::string named;
    if (!winshim::findProgram(winshim::getEnvironment("MHVX_UNZIP", named) ? named : "unzip",
                              program))
        return kNotStarted;
    std::vector<std::string> argv{"unzip"};
    argv.insert(argv.end(), args.begin(), args.end());

    Fd devNull(ws::open("/dev/null", O_RDWR | O_CLOEXEC));
    int fds[2];
    if (devNull.Get() < 0 || ws::pipe2(fds, O_CLOEXEC) != 0)
        return kNotStarted;
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    winshim::StartOptions options;
    options.inheritDescriptors = false;
    options.stdIn = devNull.Get();
    options.stdOut = writeEnd.Get();
    options.stdErr = devNull.Get();
    options.newSession = true;
    pid_t pid = -1;
    if (!winshim::startProcess(program, argv, options, pid))
        return kNotStarted;
    writeEnd.Reset();  // the child holds the only write end: end of data when it ends

    char buf[16384];
    for (;;) {
        ssize_t n = ws::read(readEnd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (sink)
            sink(buf, static_cast<size_t>(n));
    }
    int status = kNotStarted;
    const bool ended = winshim::waitChild(pid, -1, &status) == winshim::kWaitEnded;
    // The child's record (and its process descriptor) goes with the run.
    winshim::releaseChild(pid);
    return ended ? status : kNotStarted;
}

// ================================================================ 2. the argument vector

struct Command {
    std::vector<std::string> options;   // before the archive
    std::string archive;                // mapped
    std::vector<std::string> patterns;  // after the archive
    bool hasFolder = false;
    std::string folder = ".";  // mapped; "." when none was given
    bool extracts = false;
    bool plain = false;  // a form this file does not look into: passed as it is
};

// A path text through the boundary, never reading as an option (the
// boundary drops a leading "./").
bool pathArgument(const std::string& text, std::string& path) {
    if (!winshim::toLinuxPath(text, path))
        return false;
    if (!path.empty() && path[0] == '-')
        path = "./" + path;
    return true;
}

// The vector as unzip reads it, with the archive and the folder mapped.
// False (result in `error`) when the boundary refuses one of them.
bool parse(int argc, char* argv[], Command& c, int& error) {
    bool haveArchive = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        if (a == "-d" && i + 1 < argc) {
            std::string text = argv[++i] ? argv[i] : "";
            if (!pathArgument(text, c.folder)) {
                error = kBadOptions;
                return false;
            }
            c.hasFolder = true;
        } else if (!haveArchive && !a.empty() && a[0] == '-') {
            c.options.push_back(a);
        } else if (!haveArchive) {
            if (!pathArgument(a, c.archive)) {
                error = kNotZip;
                return false;
            }
            haveArchive = true;
        } else {
            if (!a.empty() && a[0] == '-')
                c.plain = true;  // an exclusion list or a late option
            c.patterns.push_back(a);
        }
    }
    c.plain = c.plain || !haveArchive || c.options.empty();
    if (!c.plain)
        c.extracts = c.options[0].find_first_of("lvtZpcz") == std::string::npos;
    return true;
}

std::vector<std::string> vectorOf(const Command& c, const std::vector<std::string>& patterns) {
    std::vector<std::string> args = c.options;
    args.push_back(c.archive);
    args.insert(args.end(), patterns.begin(), patterns.end());
    if (c.hasFolder) {
        args.push_back("-d");
        args.push_back(c.folder);
    }
    return args;
}

// ================================================================ 3. the end record

uint32_t le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// True when the file ends with a zip end record that counts no entries.
bool archiveIsEmpty(const std::string& path) {
    Fd fd(ws::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct ::stat st;
    if (fd.Get() < 0 || ws::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    constexpr long long kRecord = 22, kMaxComment = 65535;
    long long size = st.st_size;
    if (size < kRecord)
        return false;
    long long from = size > kRecord + kMaxComment ? size - kRecord - kMaxComment : 0;
    std::vector<unsigned char> tail(static_cast<size_t>(size - from));
    if (ws::pread(fd.Get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
        return false;
    for (long long at = static_cast<long long>(tail.size()) - kRecord; at >= 0; --at) {
        const unsigned char* r = tail.data() + at;
        if (std::memcmp(r, "PK\x05\x06", 4) != 0)
            continue;
        if (at + kRecord + le(r + 20, 2) != static_cast<long long>(tail.size()))
            continue;  // a comment that does not reach the end: not the record
        return le(r + 8, 2) == 0 && le(r + 10, 2) == 0 && le(r + 12, 4) == 0;
    }
    return false;
}

// ================================================================ 4. extraction guards

struct Entry {
    unsigned long size;
    std::string name;
};

// The entries that the patterns select, as unzip lists them.
int listEntries(const Command& c, std::vector<Entry>& entries) {
    Command list = c;
    list.options = {"-lqq"};
    list.hasFolder = false;
    std::string text;
    int result = runUnzip(vectorOf(list, c.patterns),
                          [&](const char* data, size_t size) { text.append(data, size); });
    size_t start = 0;
    while (result == 0 && start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        btkZString line(text.substr(start, end - start));
        start = end + 1;
        if (line.GetWordCount() >= 4)
            entries.push_back(
                {std::strtoul(line.GetWords()[0].c_str(), nullptr, 10), line.GetWordRange(3)});
    }
    return result;
}

// True when a folder that `name` will be written below (below `target`), or
// the folder `name` itself names, is an existing symbolic link. unzip drops
// empty, "." and ".." components and a leading "/", so they are skipped here.
bool crossesLink(const std::string& target, const std::string& name) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= name.size();) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        std::string part = name.substr(i, j - i);
        if (!part.empty() && part != "." && part != "..")
            parts.push_back(part);
        i = j + 1;
    }
    bool isFolder = !name.empty() && name.back() == '/';
    if (!isFolder && !parts.empty())
        parts.pop_back();  // a file in place of a link replaces the link
    std::string path = target;
    for (const auto& part : parts) {
        path += "/" + part;
        struct ::stat st;
        if (ws::lstat(path.c_str(), &st) != 0)
            return false;  // nothing further down exists yet
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

// True when a link stored as entry `name` with target `target` would lead
// out of the target folder: an absolute target, or one whose ".." climb
// above the folder from where the link stands.
bool leavesFolder(const std::string& name, const std::string& target) {
    if (target.empty() || target[0] == '/')
        return true;
    long depth = 0;
    const auto walk = [&](const std::string& path, bool dropLast) {
        std::vector<std::string> parts;
        for (size_t i = 0; i <= path.size();) {
            size_t j = path.find('/', i);
            if (j == std::string::npos)
                j = path.size();
            parts.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        if (dropLast)
            parts.pop_back();
        for (const auto& part : parts) {
            if (part == "..")
                --depth;
            else if (!part.empty() && part != ".")
                ++depth;
            if (depth < 0)
                return false;
        }
        return true;
    };
    return !walk(name, true) || !walk(target, false);
}

// The link entries (by their mode in the central directory, as zipinfo
// shows it) whose target leads out of the folder: unzip would make them.
std::set<std::string> linksLeaving(const Command& c) {
    std::string text;
    Command info = c;
    info.options = {"-Z"};
    info.hasFolder = false;
    if (runUnzip(vectorOf(info, c.patterns),
                 [&](const char* data, size_t size) { text.append(data, size); }) != 0)
        return {};
    std::set<std::string> leaving;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string row = text.substr(start, end - start);
        start = end + 1;
        btkZString line(row);
        if (row.empty() || row[0] != 'l' || line.GetWordCount() < 9)
            continue;
        const std::string name = line.GetWordRange(8);
        std::string target;
        Command read = c;
        read.options = {"-p"};
        read.hasFolder = false;
        if (runUnzip(vectorOf(read, {UzpPattern(name)}),
                     [&](const char* data, size_t size) { target.append(data, size); }) != 0 ||
            leavesFolder(name, target))
            leaving.insert(name);
    }
    return leaving;
}

int extract(const Command& c, const Sink& sink) {
    std::vector<Entry> entries;
    if (int listed = listEntries(c, entries); listed != 0)
        return listed;
    UzpProgressFn* progress = gProgress.load();
    const std::set<std::string> leaving = linksLeaving(c);
    bool linked = !leaving.empty();
    for (const auto& e : entries)
        linked = linked || crossesLink(c.folder, e.name);
    if (!progress && !linked)
        return runUnzip(vectorOf(c, c.patterns), sink);

    int result = 0;
    for (const auto& e : entries) {
        if (progress && progress(e.size) == 0)
            return kStopped;
        int one = crossesLink(c.folder, e.name) || leaving.count(e.name)
                      ? kError
                      : runUnzip(vectorOf(c, {UzpPattern(e.name)}), sink);
        if (result == 0)
            result = one;
    }
    return result;
}

}  // namespace

// ================================================================ 5. entry points

int UzpAltMain(int argc, char* argv[], UzpInit* init) {
    UzpMsgFn* msgfn = init ? init->msgfn : nullptr;
    Sink sink = [msgfn](const char* data, size_t size) {
        if (msgfn) {
            std::vector<unsigned char> copy(data, data + size);
            msgfn(nullptr, copy.data(), static_cast<unsigned long>(size), 0);
        }
    };
    Command c;
    int error = 0;
    if (argc < 1 || !argv || !parse(argc, argv, c, error))
        return argc < 1 || !argv ? kBadOptions : error;
    if (!c.plain && archiveIsEmpty(c.archive))
        return c.patterns.empty() ? 0 : kNoMatch;
    if (c.plain || !c.extracts)
        return runUnzip(vectorOf(c, c.patterns), sink);
    return extract(c, sink);
}

UzpProgressFn* UzpSetProgress(UzpProgressFn* callback) { return gProgress.exchange(callback); }

std::string UzpPattern(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if ((ch != '\0' && std::strchr("\\*?[]", ch)) || (i == 0 && ch == '-'))
            out += '\\';
        out += ch;
    }
    return out;
}
