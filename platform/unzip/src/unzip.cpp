// UnZip's alternate main entry on the unzip program.
//
// Divisions, in order:
//   1. the program run (spawn, output to a sink, exit status)
//   2. the argument vector (options, archive, patterns, target)
//   3. the archive's end record and central directory (empty archives, names)
//   4. extraction guards (links on the way, links resolved through links,
//      progress)
//   5. the entry points
#include "unzip/unzip.h"

#include "winshim/env.h"
#include "winshim/linkwalk.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

using ws::UniqueFd;

// Runs unzip with `args` (without argv[0]); its standard output goes to `sink`.
int runUnzip(const std::vector<std::string>& args, const Sink& sink) {
    std::string program;
    std::string named;
    if (!winshim::findProgram(winshim::getEnvironment("MHVX_UNZIP", named) ? named : "unzip",
                              program))
        return kNotStarted;
    std::vector<std::string> argv{"unzip"};
    argv.insert(argv.end(), args.begin(), args.end());

    UniqueFd devNull(ws::open("/dev/null", O_RDWR | O_CLOEXEC));
    int fds[2];
    if (!devNull.valid() || ws::pipe2(fds, O_CLOEXEC) != 0)
        return kNotStarted;
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    winshim::StartOptions options;
    options.inheritDescriptors = false;
    options.stdIn = devNull.get();
    options.stdOut = writeEnd.get();
    options.stdErr = devNull.get();
    options.newSession = true;
    pid_t pid = -1;
    if (!winshim::startProcess(program, argv, options, pid))
        return kNotStarted;
    writeEnd.reset();  // the child holds the only write end: end of data when it ends

    char buf[16384];
    for (;;) {
        ssize_t n = ws::read(readEnd.get(), buf, sizeof buf);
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

// ================================================================ 3. end record, directory

uint32_t le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The end record's counts and where the central directory lies.
struct EndRecord {
    uint64_t entries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    long long directoryStart = 0;  // the directory's place, before the end record(s)
};

// Finds the end record of the zip file `fd` (`size` bytes); with a zip64
// record, its counts. The directory's place is taken from its size, so data
// before the archive (a self-extractor's stub) does not matter.
bool findEndRecord(int fd, long long size, EndRecord& end) {
    constexpr long long kRecord = 22, kMaxComment = 65535, kLocator = 20, kRecord64 = 56;
    if (size < kRecord)
        return false;
    long long from = size > kRecord + kMaxComment ? size - kRecord - kMaxComment : 0;
    std::vector<unsigned char> tail(static_cast<size_t>(size - from));
    if (ws::pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
        return false;
    for (long long at = static_cast<long long>(tail.size()) - kRecord; at >= 0; --at) {
        const unsigned char* r = tail.data() + at;
        if (std::memcmp(r, "PK\x05\x06", 4) != 0)
            continue;
        if (at + kRecord + le(r + 20, 2) != static_cast<long long>(tail.size()))
            continue;  // a comment that does not reach the end: not the record
        end.entries = le(r + 10, 2);
        end.directorySize = le(r + 12, 4);
        end.directoryOffset = le(r + 16, 4);
        long long recordAt = from + at;
        bool wide = end.entries == 0xFFFF || end.directorySize == 0xFFFFFFFF ||
                    end.directoryOffset == 0xFFFFFFFF;
        unsigned char z[kRecord64];
        if (wide && recordAt >= kLocator + kRecord64 &&
            ws::pread(fd, z, kRecord64, recordAt - kLocator - kRecord64) == kRecord64 &&
            std::memcmp(z, "PK\x06\x06", 4) == 0) {
            end.entries = le(z + 32, 4) | (uint64_t{le(z + 36, 4)} << 32);
            end.directorySize = le(z + 40, 4) | (uint64_t{le(z + 44, 4)} << 32);
            recordAt -= kLocator + kRecord64;
        }
        if (end.directorySize > static_cast<uint64_t>(recordAt))
            return false;
        end.directoryStart = recordAt - static_cast<long long>(end.directorySize);
        return true;
    }
    return false;
}

// True when the file ends with a zip end record that counts no entries.
bool archiveIsEmpty(const std::string& path) {
    UniqueFd fd(ws::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct ::stat st;
    if (!fd.valid() || ws::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    EndRecord end;
    return findEndRecord(fd.get(), st.st_size, end) && end.entries == 0 && end.directorySize == 0;
}

// The entry names of the archive's central directory, byte for byte, in order.
bool centralNames(const std::string& path, std::vector<std::string>& names) {
    UniqueFd fd(ws::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct ::stat st;
    EndRecord end;
    if (!fd.valid() || ws::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !findEndRecord(fd.get(), st.st_size, end))
        return false;
    std::vector<unsigned char> dir(static_cast<size_t>(end.directorySize));
    if (ws::pread(fd.get(), dir.data(), dir.size(), end.directoryStart) !=
        static_cast<ssize_t>(dir.size()))
        return false;
    constexpr size_t kHeader = 46;
    size_t at = 0;
    while (at + kHeader <= dir.size() && std::memcmp(dir.data() + at, "PK\x01\x02", 4) == 0) {
        const unsigned char* h = dir.data() + at;
        size_t nameSize = le(h + 28, 2);
        size_t next = at + kHeader + nameSize + le(h + 30, 2) + le(h + 32, 2);
        if (next > dir.size())
            return false;
        names.emplace_back(reinterpret_cast<const char*>(h + kHeader), nameSize);
        at = next;
    }
    return names.size() == end.entries;
}

// ================================================================ 4. extraction guards

struct Entry {
    unsigned long size;
    std::string name;
    bool refused;  // a name the listing cannot carry whole
};

// The lines of `text` (each ended by a line feed).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isControl(unsigned char ch) { return ch < 0x20 || ch == 0x7F; }

// How unzip's listings show `name`: a control code below blank as "^" and a letter.
std::string shownAs(const std::string& name) {
    std::string out;
    for (unsigned char ch : name) {
        if (ch < 0x20)
            out += {'^', static_cast<char>(ch + 0x40)};
        else
            out += static_cast<char>(ch);
    }
    return out;
}

// The entries that the patterns select. Names come whole, one a line, from
// zipinfo's one-name listing and sizes from the size column of the same
// entries' lines in unzip's listing; never split at blanks. A name with a
// control code is shown otherwise than written (a line feed as "^J"): such
// an entry, found by the archive's central directory, is refused.
int listEntries(const Command& c, std::vector<Entry>& entries) {
    Command list = c;
    list.hasFolder = false;
    std::string sized, named;
    list.options = {"-lqq"};
    int result = runUnzip(vectorOf(list, c.patterns),
                          [&](const char* data, size_t size) { sized.append(data, size); });
    if (result != 0)
        return result;
    list.options = {"-Z1"};
    result = runUnzip(vectorOf(list, c.patterns),
                      [&](const char* data, size_t size) { named.append(data, size); });
    if (result != 0)
        return result;
    std::vector<std::string> central;
    if (!centralNames(c.archive, central))
        return kError;
    std::vector<std::string> shownOtherwise;
    for (const auto& name : central)
        if (std::any_of(name.begin(), name.end(), [](unsigned char ch) { return isControl(ch); }))
            shownOtherwise.push_back(shownAs(name));
    std::vector<std::string> lines = linesOf(sized), names = linesOf(named);
    if (lines.size() != names.size())
        return kError;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string& line = lines[i];
        if (line.size() <= name.size() ||
            line.compare(line.size() - name.size(), std::string::npos, name) != 0)
            return kError;  // the two listings disagree
        bool refused =
            std::any_of(name.begin(), name.end(), [](unsigned char ch) { return isControl(ch); }) ||
            std::find(shownOtherwise.begin(), shownOtherwise.end(), name) != shownOtherwise.end();
        entries.push_back({std::strtoul(line.c_str(), nullptr, 10), name, refused});
    }
    return 0;
}

// The components of an entry name as unzip writes it: empty, "." and ".."
// components dropped (a leading "/" with them).
std::vector<std::string> nameParts(const std::string& name) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= name.size();) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        std::string part = name.substr(i, j - i);
        if (!part.empty() && part != "." && part != "..")
            parts.push_back(std::move(part));
        i = j + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// True when a folder that `name` will be written below (below `target`), or
// the folder `name` itself names, is an existing symbolic link.
bool crossesLink(const std::string& target, const std::string& name) {
    std::vector<std::string> parts = nameParts(name);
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

// Resolves links below a folder as the kernel would, holding the walk as
// components below the folder, so that a climb above it is seen whatever
// the order of the links on the way. Links are taken from the archive
// (name -> target, by the names unzip writes) first, then from the disk.
// A link leads out when its target is absolute, climbs above the folder
// from where the walk stands, or the walk runs through more links than the
// kernel follows (a loop).
class LinkWalk : winshim::LinkSteps<LinkWalk> {
    friend class winshim::LinkSteps<LinkWalk>;

public:
    LinkWalk(std::string folder, const std::map<std::string, std::string>* archive)
        : mFolder(std::move(folder)), mArchive(archive) {}

    // True when the link entry `name` (if one stands there) stays inside.
    // `place`, when given, receives where it stands below the folder: its
    // name with the links on the way resolved, or as written when they
    // lead out.
    bool staysInside(const std::string& name, std::string* place = nullptr) {
        std::vector<std::string> parts = nameParts(name);
        if (parts.empty())
            return true;
        const std::string key = joined(parts);
        if (place)
            *place = key;
        const std::string last = parts.back();
        parts.pop_back();
        mLinks = 0;
        std::vector<std::string> at;
        for (const auto& part : parts)
            if (!step(at, part))
                return false;
        at.push_back(last);
        if (place)
            *place = joined(at);
        // An entry of the archive is judged by its own target wherever the
        // links above it lead, and also from the folder its name names:
        // unzip makes links last, so it writes the entry below a real
        // folder of that name.
        std::string target;
        const bool own = mArchive && mArchive->count(key) != 0;
        if (own)
            target = mArchive->at(key);
        else if (!linkAt(joined(at), target))
            return true;  // no link made there
        at.pop_back();
        const bool named = own && at != parts;
        return walk(at, target) && (!named || walk(parts, target));
    }

private:
    bool linkAt(const std::string& key, std::string& target) const {
        if (mArchive) {
            if (auto it = mArchive->find(key); it != mArchive->end()) {
                target = it->second;
                return true;
            }
        }
        const std::string path = mFolder + "/" + key;
        struct ::stat st;
        if (ws::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return false;
        char buf[4096];
        const ssize_t n = ws::readlink(path.c_str(), buf, sizeof buf);
        // An unreadable link is taken as leading out.
        target = n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, n) : "/";
        return true;
    }

    int linkAtSteps(const std::vector<std::string>& at, std::string& target) const {
        return linkAt(joined(at), target) ? 1 : 0;
    }

    std::string mFolder;
    const std::map<std::string, std::string>* mArchive;
};

// Every link entry of the archive (by its mode in the central directory, as
// zipinfo shows it): `names` as listed, `targets` by the name unzip writes.
// False when the listing or a target cannot be read.
bool archiveLinks(const Command& c, std::vector<std::string>& names,
                  std::map<std::string, std::string>& targets) {
    std::string text;
    Command info = c;
    info.options = {"-Z"};
    info.hasFolder = false;
    if (runUnzip(vectorOf(info, {}),
                 [&](const char* data, size_t size) { text.append(data, size); }) != 0)
        return false;
    for (const std::string& row : linesOf(text)) {
        // The name follows the eighth column (the time) and one blank, whole.
        size_t at = 0;
        for (int column = 0; column < 8 && at != std::string::npos; ++column) {
            at = row.find_first_not_of(' ', at);
            at = at == std::string::npos ? at : row.find(' ', at);
        }
        if (row.empty() || row[0] != 'l' || at == std::string::npos || at + 1 >= row.size())
            continue;
        const std::string name = row.substr(at + 1);
        std::string target;
        Command read = c;
        read.options = {"-p"};
        read.hasFolder = false;
        if (runUnzip(vectorOf(read, {UzpPattern(name)}),
                     [&](const char* data, size_t size) { target.append(data, size); }) != 0)
            return false;
        names.push_back(name);
        targets[joined(nameParts(name))] = target;
    }
    return true;
}

// Removes the link at `place` (below `folder`), walking to it without
// following a link: a link on the way leaves it where it stands.
void removeLinkAt(const std::string& folder, const std::string& place) {
    const std::vector<std::string> parts = nameParts(place);
    if (parts.empty())
        return;
    UniqueFd dir(ws::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; dir.valid() && i + 1 < parts.size(); ++i)
        dir = UniqueFd(ws::openat(dir.get(), parts[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct ::stat st;
    if (dir.valid() &&
        ws::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        (void)ws::unlinkat(dir.get(), parts.back().c_str(), 0);
}

// After a run: each link entry resolved again, on disk only; one that now
// leads out (the folder changed while unzip ran, or an existing newer link
// was kept) is removed where it stands. False when one was found.
bool linksStayInside(const std::string& folder, const std::vector<std::string>& names) {
    // All judged before any goes: removing one changes where others lead.
    std::vector<std::string> leaving;
    LinkWalk disk(folder, nullptr);
    for (const auto& name : names) {
        std::string place;
        if (!disk.staysInside(name, &place))
            leaving.push_back(place);
    }
    for (const auto& place : leaving)
        removeLinkAt(folder, place);
    return leaving.empty();
}

int extract(const Command& c, const Sink& sink) {
    std::vector<Entry> entries;
    if (int listed = listEntries(c, entries); listed != 0)
        return listed;
    // The selected link entries, resolved through every link of the archive
    // and those already in the folder: one leading out refuses the run
    // before anything is written.
    std::vector<std::string> linkNames, selectedLinks;
    std::map<std::string, std::string> targets;
    if (!archiveLinks(c, linkNames, targets))
        return kError;
    LinkWalk planned(c.folder, &targets);
    for (const auto& name : linkNames) {
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.name == name; }))
            continue;
        if (!planned.staysInside(name))
            return kError;
        selectedLinks.push_back(name);
    }
    UzpProgressFn* progress = gProgress.load();
    bool oneByOne = false;
    for (const auto& e : entries)
        oneByOne = oneByOne || e.refused || crossesLink(c.folder, e.name);
    int result = 0;
    if (!progress && !oneByOne) {
        result = runUnzip(vectorOf(c, c.patterns), sink);
    } else {
        for (const auto& e : entries) {
            int one = kError;
            if (!e.refused && !crossesLink(c.folder, e.name)) {
                if (progress && progress(e.size) == 0) {
                    result = kStopped;
                    break;
                }
                one = runUnzip(vectorOf(c, {UzpPattern(e.name)}), sink);
            }
            if (result == 0)
                result = one;
        }
    }
    if (!linksStayInside(c.folder, selectedLinks) && (result == 0 || result == kStopped))
        result = kError;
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
