// The on-disk journal of a syncDown call and its recovery after the call's
// process died (wld/syncjournal.h).
//
// Divisions, in order:
//   1. names, fields and processes
//   2. writing a journal
//   3. recovering journals of dead processes

#include "wld/syncjournal.h"

#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// 1. names, fields and processes
// ---------------------------------------------------------------------------

namespace {

namespace ws = winshim::sys;

constexpr const char* kMagic = "mhvx-sync-journal";
constexpr const char* kJournalStem = ".mhvxjournal";
constexpr const char* kKeepMark = ".mhvxkeep";

std::atomic<unsigned> gJournalCount{0};
std::atomic<unsigned> gRecoveredCount{0};

bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// "<digits>-<digits>" from `from` to the end.
bool pidAndNumber(const std::string& text, size_t from) {
    const size_t dash = text.find('-', from);
    return dash != std::string::npos && allDigits(text, from, dash) &&
           allDigits(text, dash + 1, text.size());
}

// A field with '%', tab, line feed and carriage return escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(unescaped(line.substr(from, tab == std::string::npos ? tab : tab - from)));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

std::string timeText(const struct timespec& t) {
    return std::to_string(static_cast<long long>(t.tv_sec)) + "." +
           std::to_string(static_cast<long>(t.tv_nsec));
}

bool timeOf(const std::string& text, struct timespec& t) {
    char* end = nullptr;
    t.tv_sec = static_cast<time_t>(std::strtoll(text.c_str(), &end, 10));
    if (!end || *end != '.')
        return false;
    const char* nsec = end + 1;
    t.tv_nsec = std::strtol(nsec, &end, 10);
    return end && *end == '\0' && end != nsec;
}

bool notBefore(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

std::string hostName() {
    char name[256] = {};
    if (ws::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

bool readAll(const std::string& path, std::string& text) {
    const int fd = ws::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ws::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            (void)ws::close(fd);
            return n == 0;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The start time of a running process (field 22 of /proc/<pid>/stat, in
// clock ticks since boot); false when there is no such process or it has
// ended (a zombie waits only to be reaped).
bool processStart(const std::string& pid, std::string& start) {
    std::string text;
    if (!readAll("/proc/" + pid + "/stat", text))
        return false;
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos)
        return false;
    std::vector<std::string> fields;
    for (size_t at = paren + 1; at < text.size();) {
        const size_t begin = text.find_first_not_of(" \n", at);
        if (begin == std::string::npos)
            break;
        const size_t end = text.find_first_of(" \n", begin);
        fields.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        at = end == std::string::npos ? text.size() : end;
    }
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return false;
    start = fields[19];
    return true;
}

std::string tailOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string headOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

bool isSyncJournalName(const std::string& name) {
    const size_t stem = std::strlen(kJournalStem);
    if (name.compare(0, stem, kJournalStem) == 0 && pidAndNumber(name, stem))
        return true;
    const size_t mark = name.rfind(kKeepMark);
    return name.size() > 1 && name[0] == '.' && mark != std::string::npos && mark > 0 &&
           pidAndNumber(name, mark + std::strlen(kKeepMark));
}

// ---------------------------------------------------------------------------
// 2. writing a journal
// ---------------------------------------------------------------------------

mhvxSyncJournal::~mhvxSyncJournal() { abandon(); }

void mhvxSyncJournal::begin(std::string rootLinux) {
    abandon();
    mRoot = std::move(rootLinux);
}

bool mhvxSyncJournal::record(const std::string& line) {
    if (mRoot.empty())
        return true;  // no call in progress: nothing to journal
    if (mFd < 0) {
        std::string start;
        const std::string pid = std::to_string(::getpid());
        if (!processStart(pid, start))
            return false;
        for (int attempt = 0; attempt < 100 && mFd < 0; ++attempt) {
            mPath = mRoot + "/" + kJournalStem + pid + "-" + std::to_string(gJournalCount++);
            mFd = ws::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
            if (mFd < 0 && errno != EEXIST)
                break;
        }
        if (mFd < 0) {
            mPath.clear();
            return false;
        }
        if (!record(std::string(kMagic) + "\t1\t" + escaped(hostName()) + "\t" + pid + "\t" +
                    start)) {
            finish();
            return false;
        }
        // The journal's own name reaches the disk before any change.
        const int dir = ws::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)ws::fsync(dir);
            (void)ws::close(dir);
        }
    }
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ws::write(mFd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return ws::fsync(mFd) == 0;
}

bool mhvxSyncJournal::aside(const std::string& from, const std::string& to) {
    return record("aside\t" + escaped(from) + "\t" + escaped(to));
}

bool mhvxSyncJournal::move(const std::string& from, const std::string& to) {
    return record("move\t" + escaped(from) + "\t" + escaped(to));
}

bool mhvxSyncJournal::fetch(const std::string& path) {
    // File times come from the coarse clock: a file the write makes is
    // never older than this.
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return record("fetch\t" + escaped(path) + "\t" + timeText(now));
}

bool mhvxSyncJournal::done(const std::string& path) {
    if (mRoot.empty())
        return true;
    struct ::stat st;
    if (ws::lstat(path.c_str(), &st) != 0)
        return false;
    return record("done\t" + escaped(path) + "\t" + std::to_string(st.st_size) + "\t" +
                  timeText(st.st_mtim));
}

bool mhvxSyncJournal::commit() { return mFd < 0 || record("commit"); }

void mhvxSyncJournal::finish() {
    if (mFd >= 0) {
        (void)ws::close(mFd);
        (void)ws::unlink(mPath.c_str());
    }
    mFd = -1;
    mPath.clear();
    mRoot.clear();
}

void mhvxSyncJournal::abandon() {
    if (mFd >= 0)
        (void)ws::close(mFd);
    mFd = -1;
    mPath.clear();
    mRoot.clear();
}

// ---------------------------------------------------------------------------
// 3. recovering journals of dead processes
// ---------------------------------------------------------------------------

namespace {

struct Change {
    std::string kind, a, b;
    struct timespec began {};
    bool hasDone = false;
    long long size = 0;
    struct timespec time {};
};

// Moves what stands at path aside under a private name beside it.
bool keepAside(const std::string& path, std::string& kept) {
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        kept = headOf(path) + "/." + tailOf(path) + kKeepMark + pid + "-" +
               std::to_string(gRecoveredCount++ + 1000000u);
        if (ws::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void recoverOne(const std::string& journal, const std::function<void(const std::string&)>& log) {
    std::string text;
    if (!readAll(journal, text)) {
        log("sync journal " + journal + " cannot be read: left alone");
        return;
    }
    const size_t shown = std::min(text.size(), std::strlen(kMagic));
    if (text.find('\n') == std::string::npos &&
        std::string(kMagic).compare(0, shown, text, 0, shown) == 0) {
        // Its first line was never written whole (a full disk, or the
        // process died at once): no change was ever made. Its process is
        // the one its name gives.
        const std::string name = tailOf(journal);
        const size_t from = std::strlen(kJournalStem);
        std::string start;
        if (processStart(name.substr(from, name.find('-') - from), start)) {
            log("sync journal " + journal + " is being begun: left alone");
            return;
        }
        (void)ws::unlink(journal.c_str());
        log("sync journal " + journal + " ended before its first record: removed");
        return;
    }
    std::vector<std::vector<std::string>> lines;
    // A last line without its line feed was cut short: its change was never made.
    for (size_t from = 0;;) {
        const size_t end = text.find('\n', from);
        if (end == std::string::npos)
            break;
        lines.push_back(fieldsOf(text.substr(from, end - from)));
        from = end + 1;
    }
    if (lines.empty() || lines[0].size() != 5 || lines[0][0] != kMagic || lines[0][1] != "1") {
        log("sync journal " + journal + " is not one this system wrote: left alone");
        return;
    }
    const std::string& host = lines[0][2];
    const std::string& pid = lines[0][3];
    if (host != hostName()) {
        log("sync journal " + journal + " belongs to a process on host " + host + ": left alone");
        return;
    }
    std::string start;
    if (processStart(pid, start) && start == lines[0][4]) {
        log("sync journal " + journal + " belongs to the live process " + pid + ": left alone");
        return;
    }

    std::vector<Change> changes;
    bool committed = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string>& f = lines[i];
        if (f[0] == "commit") {
            committed = true;
        } else if ((f[0] == "aside" || f[0] == "move") && f.size() == 3) {
            changes.push_back({f[0], f[1], f[2]});
        } else if (f[0] == "fetch" && f.size() == 3) {
            Change c{f[0], f[1], std::string()};
            if (timeOf(f[2], c.began))
                changes.push_back(c);
        } else if (f[0] == "done" && f.size() == 4) {
            for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
                if (it->kind == "fetch" && it->a == f[1]) {
                    it->hasDone = timeOf(f[3], it->time);
                    it->size = std::atoll(f[2].c_str());
                    break;
                }
            }
        }
    }

    bool complete = true;
    if (committed) {
        // The call had committed: what it set aside goes, as the commit would.
        for (const Change& c : changes) {
            struct ::stat st;
            if (c.kind == "aside" && ws::lstat(c.b.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                ws::unlink(c.b.c_str()) != 0) {
                log("sync journal " + journal + ": " + c.b + " could not be erased");
                complete = false;
            }
        }
    } else {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            const Change& c = *it;
            struct ::stat st;
            if (c.kind == "fetch") {
                if (ws::lstat(c.a.c_str(), &st) != 0)
                    continue;  // never written, or gone already
                if (S_ISDIR(st.st_mode)) {
                    if (ws::rmdir(c.a.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
                        log("sync journal " + journal + ": the folder " + c.a +
                            " could not be removed");
                        complete = false;
                    }
                    continue;
                }
                const bool same = c.hasDone ? st.st_size == c.size &&
                                                  st.st_mtim.tv_sec == c.time.tv_sec &&
                                                  st.st_mtim.tv_nsec == c.time.tv_nsec
                                            : notBefore(st.st_mtim, c.began);
                if (same && ws::unlink(c.a.c_str()) == 0)
                    continue;
                std::string kept;
                if (!same && keepAside(c.a, kept)) {
                    log("sync journal " + journal + ": " + c.a +
                        " changed since the call wrote it: kept as " + kept);
                    continue;
                }
                log("sync journal " + journal + ": " + c.a + " could not be removed");
                complete = false;
                continue;
            }
            // aside or move: back to its path, never over a file.
            if (ws::lstat(c.b.c_str(), &st) != 0)
                continue;  // never moved, or back already
            if (ws::renameat2(AT_FDCWD, c.b.c_str(), AT_FDCWD, c.a.c_str(), RENAME_NOREPLACE) == 0)
                continue;
            log("sync journal " + journal + ": " + c.b + " could not go back to " + c.a + " (" +
                std::strerror(errno) + "): kept");
            complete = false;
        }
    }
    if (!complete) {
        log("sync journal " + journal + " of the dead process " + pid +
            " was not recovered in full: kept");
        return;
    }
    (void)ws::unlink(journal.c_str());
    log(std::string("sync journal ") + journal + " of the dead process " + pid +
        (committed ? ": its commit completed" : ": its call rolled back"));
}

}  // namespace

void recoverSyncJournals(const std::string& rootLinux,
                         const std::function<void(const std::string&)>& log) {
    if (rootLinux.empty())
        return;
    std::vector<std::string> journals;
    if (DIR* dir = ws::opendir(rootLinux.c_str())) {
        while (const struct dirent* e = ws::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.compare(0, std::strlen(kJournalStem), kJournalStem) == 0 &&
                isSyncJournalName(name))
                journals.push_back(rootLinux + "/" + name);
        }
        (void)ws::closedir(dir);
    }
    for (const std::string& journal : journals)
        recoverOne(journal, log);
}
