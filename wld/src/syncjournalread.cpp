// Reading a sync-down journal and recovering the journals of dead
// processes (wld/syncjournal.h, rules 7 to 11, 18 and 19), and the call's
// own roll-back over its journal as the disk holds it.
//
// Divisions, in order:
//   1. reading a journal
//   2. taking and recovering journals
//   3. entry points

#include "wld/syncjournal.h"

#include "syncjournalparts.h"

#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

// The shared parts are this file's own: looked up as if declared here.
using namespace wldjournal;

// ---------------------------------------------------------------------------
// 1. reading a journal
// ---------------------------------------------------------------------------

namespace wldjournal {

// Reads the journal line by line within the caps; false (with why) when
// it is larger or a line longer than they allow.
bool readCapped(int fd, std::vector<std::string>& lines, bool& cutShort, std::string& why) {
    std::string pending;
    char buffer[4096];
    size_t total = 0;
    for (;;) {
        const ssize_t n = ws::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
        if (total > kSyncJournalMaxBytes) {
            why = "is larger than " + std::to_string(kSyncJournalMaxBytes) + " bytes";
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(std::move(pending));
                pending.clear();
            } else if (pending.size() + 1 >= kSyncJournalMaxLine) {
                why = "has a line longer than " + std::to_string(kSyncJournalMaxLine) + " bytes";
                return false;
            } else {
                pending += buffer[i];
            }
        }
    }
    // A last line without its line feed was cut short: its change was never
    // made.
    cutShort = !pending.empty() || lines.empty();
    if (cutShort)
        lines.push_back(std::move(pending));
    return true;
}

// A path field of the record as a relative path: form 2 as written, form
// 1 an absolute path inside the root.
bool pathField(const std::string& field, int form, const std::string& root, std::string& rel) {
    if (form == 1) {
        if (field.size() <= root.size() + 1 || field.compare(0, root.size(), root) != 0 ||
            field[root.size()] != '/')
            return false;
        rel = field.substr(root.size() + 1);
    } else {
        rel = field;
    }
    std::vector<std::string> steps;
    return stepsOf(rel, steps);
}

// One `done` record after its `fetch`, as its form writes it.
bool parseDone(const std::vector<std::string>& f, int form, const std::string& root,
               std::vector<Change>& changes) {
    std::string rel;
    if (f.size() != (form == 1 ? 4u : 6u) || !pathField(f[1], form, root, rel) || changes.empty() ||
        changes.back().kind != "fetch" || changes.back().a != rel || changes.back().hasDone)
        return false;
    Change& fetched = changes.back();
    // A size is an off_t: from 0 to the signed 64-bit maximum.
    constexpr unsigned long long kMostSize = std::numeric_limits<long long>::max();
    unsigned long long size = 0;
    if (form == 3) {
        if (!digitsOf(f[2], fetched.dev) || !digitsOf(f[3], fetched.inode) ||
            !digitsOf(f[4], size, kMostSize) || !timeOf(f[5], fetched.mtime))
            return false;
    } else if (!digitsOf(f[2], size, kMostSize) || !timeOf(f[3], fetched.mtime) ||
               (form == 2 && (!timeOf(f[4], fetched.ctime) || !digitsOf(f[5], fetched.inode)))) {
        return false;
    }
    fetched.size = static_cast<long long>(size);
    fetched.hasDone = true;
    return true;
}

// "undone <line>" or "kept <line>": the change of that line, and for a kept
// one the setting aside of the same path before it, are not undone again.
bool parseMark(const std::vector<std::string>& f, std::vector<Change>& changes) {
    unsigned long long line = 0;
    if (f.size() != 2 || !digitsOf(f[1], line))
        return false;
    for (Change& earlier : changes) {
        if (earlier.line != static_cast<long long>(line))
            continue;
        if (f[0] == "undone") {
            earlier.undone = true;
            return true;
        }
        earlier.settled = true;
        for (Change& aside : changes)
            if (aside.kind == "aside" && aside.line < earlier.line && aside.a == earlier.a)
                aside.settled = true;
        return true;
    }
    return false;
}

// "take <line> <name>": the entry at the path of that line's `fetch` is
// moved to the private name beside it, to be judged there.
bool parseTake(const std::vector<std::string>& f, std::vector<Change>& changes) {
    unsigned long long line = 0;
    if (f.size() != 3 || !digitsOf(f[1], line))
        return false;
    for (Change& fetched : changes)
        if (fetched.line == static_cast<long long>(line) && fetched.kind == "fetch") {
            if (!isPrivateNameOf(f[2], tailOf(fetched.a), kNewMark))
                return false;
            fetched.taken.push_back(f[2]);
            return true;
        }
    return false;
}

// Parses the records after the header; false naming the first record that
// is not one of ours (rule 8). Each form has its records and their field counts:
//   form 3: aside 5, move 3, fetch 2, done 6, commit 1
//   form 2: aside 3, move 3, fetch 3, done 6, commit 1
//   form 1: aside 3, move 3, fetch 3, done 4, commit 1
// and in every form the recovery's own: undone 2, kept 2, take 3 (form 1's
// writer wrote none of them; a recovery appends them to a journal of any
// form).
bool parseChanges(const std::vector<std::string>& lines, size_t count, int form,
                  const std::string& root, std::vector<Change>& changes, bool& committed,
                  std::string& bad) {
    committed = false;
    for (size_t i = 1; i < count; ++i) {
        const std::vector<std::string> f = fieldsOf(lines[i]);
        bool ok = false;
        Change c;
        c.line = static_cast<int>(i);
        c.kind = f[0];
        c.form = form;
        struct timespec began {};
        if (f[0] == "commit" && f.size() == 1) {
            committed = ok = true;
        } else if (f[0] == "aside" && f.size() == (form == 3 ? 5u : 3u)) {
            ok = pathField(f[1], form, root, c.a) && pathField(f[2], form, root, c.b) &&
                 headOf(c.a) == headOf(c.b) && isKeptNameOf(tailOf(c.b), tailOf(c.a));
            if (ok && form == 3)
                ok = c.hasOriginal =
                    digitsOf(f[3], c.originalDev) && digitsOf(f[4], c.originalInode);
            if (ok)
                changes.push_back(c);
        } else if (f[0] == "move" && f.size() == 3) {
            ok = pathField(f[1], form, root, c.a) && pathField(f[2], form, root, c.b);
            if (ok)
                changes.push_back(c);
        } else if (f[0] == "fetch" && f.size() == (form == 3 ? 2u : 3u)) {
            // Forms 1 and 2 held when the write began; it is no longer
            // asked: a file without its `done` is never taken for the call's.
            ok = pathField(f[1], form, root, c.a) && (form == 3 || timeOf(f[2], began));
            if (ok)
                changes.push_back(c);
        } else if (f[0] == "done") {
            ok = parseDone(f, form, root, changes);
        } else if (f[0] == "undone" || f[0] == "kept") {
            ok = parseMark(f, changes);
        } else if (f[0] == "take") {
            ok = parseTake(f, changes);
        }
        if (!ok) {
            bad = "line " + std::to_string(i) + " (" + lines[i].substr(0, 200) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace wldjournal

// ---------------------------------------------------------------------------
// 2. taking and recovering journals
// ---------------------------------------------------------------------------

namespace wldjournal {

// Opens and locks the journal `name` of the root, as a recovery takes it
// (rule 7):
// never a link, a FIFO or a device, only a regular file of this user within
// the caps with no second link, never one another holds the lock of. False
// (logged) when it is left alone.
bool takeJournal(int rootFd, const std::string& name, const std::string& journal, const Log& log,
                 ws::UniqueFd& file, bool& locked) {
    const auto leave = [&](const std::string& why) {
        log(0, "sync journal " + journal + " " + why + ": left alone");
        return false;
    };
    // Never a link, never a wait on a FIFO or a device; marks are appended.
    file.reset(ws::openat(rootFd, name.c_str(),
                          O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return leave(std::string("cannot be opened (") + std::strerror(errno) + ")");
    struct ::stat st;
    if (ws::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return leave("is not a regular file");
    if (st.st_uid != ::geteuid())
        return leave("belongs to another user (" + std::to_string(st.st_uid) + ")");
    if (static_cast<size_t>(st.st_size) > kSyncJournalMaxBytes)
        return leave("is larger than " + std::to_string(kSyncJournalMaxBytes) + " bytes");
    // A journal with a second link (a workspace copied by hard links) is
    // shared with another folder: marks written for one would be trusted by
    // the other's recovery. It waits until that link is gone.
    if (st.st_nlink != 1)
        return leave("is shared with another link to its file (" + std::to_string(st.st_nlink) +
                     " links)");
    // One recoverer at a time, and never a live call's journal. The lock
    // does not tell its holder: a call or another recovery.
    struct ::flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked = false;
    if (ws::fcntl_lock(file.get(), F_OFD_SETLK, &lock) == 0) {
        locked = true;
    } else if (errno == EAGAIN || errno == EACCES) {
        log(3,
            "sync journal " + journal + " is in use (a live call or another recovery): left alone");
        return false;
    } else {
        log(0, "sync journal " + journal + " cannot be locked (" + std::strerror(errno) +
                   "): judged by its process alone");
    }
    struct ::stat named;
    if (locked && (ws::fstatat(rootFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                   named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
        log(3, "sync journal " + journal + " was replaced or removed meanwhile: left alone");
        return false;
    }
    return true;
}

// A journal whose first line was never written whole (a full disk, or the
// process died at once): no change was ever made. Removed unless its
// process (the one its name gives) may still be writing it.
void dropUnbegun(int rootFd, const std::string& name, const std::string& journal, bool locked,
                 const Log& log) {
    const size_t from = std::strlen(kJournalStem);
    std::string start;
    if (!locked && processStart(name.substr(from, name.find('-') - from), start)) {
        log(3, "sync journal " + journal + " is being begun: left alone");
        return;
    }
    (void)ws::unlinkat(rootFd, name.c_str(), 0);
    log(3, "sync journal " + journal + " ended before its first record: removed");
}

// What a journal holds, as readJournal reads it.
struct JournalRead {
    int form = 3;                 // its form (1, 2 or 3)
    std::string pid;              // its process, as its header names it
    std::vector<Change> changes;  // its records of changes, in order, marks applied
    bool committed = false;       // it holds a `commit` line
    bool unbegun = false;         // its first line was never written whole
    size_t cutAt = SIZE_MAX;      // the bytes of its whole lines when its last lacks its end
    std::string why;              // why it is not to be touched
};

// Reads the header and the records; false (with j.why) when the journal
// is not to be touched: not ours, another host's, a live process's.
bool readJournal(int fd, int rootFd, const std::string& root, JournalRead& j) {
    std::vector<std::string> lines;
    bool cutShort = false;
    if (!readCapped(fd, lines, cutShort, j.why))
        return false;
    const size_t shown = std::min(lines[0].size(), std::strlen(kMagic));
    if (lines.size() == 1 && cutShort &&
        std::string(kMagic).compare(0, shown, lines[0], 0, shown) == 0) {
        j.unbegun = true;
        return false;
    }
    const size_t count = cutShort ? lines.size() - 1 : lines.size();
    if (cutShort) {
        j.cutAt = 0;
        for (size_t i = 0; i < count; ++i)
            j.cutAt += lines[i].size() + 1;
    }
    const std::vector<std::string> header = count ? fieldsOf(lines[0]) : std::vector<std::string>();
    if (header.size() != 5 || header[0] != kMagic ||
        (header[1] != "1" && header[1] != "2" && header[1] != "3") ||
        !allDigits(header[3], 0, header[3].size()) || !allDigits(header[4], 0, header[4].size())) {
        j.why = "is not one this system wrote";
        return false;
    }
    j.form = header[1][0] - '0';
    const std::string& host = header[2];
    j.pid = header[3];
    if (host != hostName()) {
        j.why = "belongs to a process on host " + host;
        return false;
    }
    std::string start;
    if (processStart(j.pid, start) && start == header[4]) {
        j.why = "belongs to the live process " + j.pid;
        return false;
    }
    std::string bad;
    if (!parseChanges(lines, count, j.form, root, j.changes, j.committed, bad)) {
        j.why = "has a record that is not one of ours: " + bad;
        return false;
    }
    // Every path must be a walk of real folders below the root before
    // anything is touched.
    for (const Change& c : j.changes) {
        for (const std::string* rel : {&c.a, &c.b}) {
            std::vector<std::string> steps;
            if (rel->empty() || !stepsOf(*rel, steps))
                continue;
            const ws::UniqueFd parent(walkToParent(rootFd, steps));
            if (parent.get() < 0 && errno != ENOENT) {
                j.why = "names " + *rel + ", which leaves the root through a link";
                return false;
            }
        }
    }
    return true;
}

void recoverOne(const std::string& root, int rootFd, const std::string& name, const Log& log) {
    const std::string journal = root + "/" + name;
    ws::UniqueFd file;
    bool locked = false;
    if (!takeJournal(rootFd, name, journal, log, file, locked))
        return;
    JournalRead j;
    if (!readJournal(file.get(), rootFd, root, j)) {
        if (j.unbegun)
            dropUnbegun(rootFd, name, journal, locked, log);
        else
            log(0, "sync journal " + journal + " " + j.why + ": left alone");
        return;
    }
    Recovery r;
    r.rootFd = rootFd;
    r.fd = file.get();
    r.name = name;
    r.shown = journal;
    r.log = &log;
    // Its appends never follow a last line cut short: that line goes first
    // (rule 10).
    if (j.cutAt != SIZE_MAX && ws::ftruncate(file.get(), static_cast<off_t>(j.cutAt)) != 0)
        r.torn = true;
    if (j.committed) {
        // The call had committed: what it set aside goes, as the commit
        // would (rule 18).
        for (const Change& c : j.changes)
            if (c.kind == "aside")
                r.eraseKept(c);
    } else {
        undoChanges(r, j.changes, 0);
    }
    if (!r.complete) {
        log(0, "sync journal " + journal + " of the dead process " + j.pid +
                   " was not recovered in full: kept");
        return;
    }
    // Every change undone or settled: nothing is left for a later recovery
    // (rule 19).
    (void)ws::unlinkat(rootFd, name.c_str(), 0);
    log(3, std::string("sync journal ") + journal + " of the dead process " + j.pid +
               (j.committed ? ": its commit completed" : ": its call rolled back"));
}

// A journal its writer was still making under a private name when its
// process died (rule 11): it holds its header at most, never a change, so it goes
// once its lock is free and its process (on this host) is gone.
void removeUnpublished(const std::string& root, int rootFd, const std::string& name,
                       const Log& log) {
    const ws::UniqueFd file(
        ws::openat(rootFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct ::stat st, named;
    if (!file.valid() || ws::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || !lockJournal(file.get()))
        return;
    std::string text;
    (void)ws::readAll(file.get(), text, 4096);
    const size_t end = text.find('\n');
    const std::vector<std::string> header =
        end == std::string::npos ? std::vector<std::string>() : fieldsOf(text.substr(0, end));
    if (header.size() > 2 && header[2] != hostName())
        return;
    const size_t from = std::strlen(kJournalNewStem);
    std::string start;
    if (processStart(name.substr(from, name.find('-', from) - from), start))
        return;
    if (ws::fstatat(rootFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != st.st_dev || named.st_ino != st.st_ino ||
        ws::unlinkat(rootFd, name.c_str(), 0) != 0)
        return;
    log(3, "sync journal " + root + "/" + name + " of a dead process was never begun: removed");
}

}  // namespace wldjournal

// ---------------------------------------------------------------------------
// 3. entry points
// ---------------------------------------------------------------------------

bool mhvxSyncJournal::rollBack(int after,
                               const std::function<void(int line, const std::string&)>& failed,
                               const std::function<void(const std::string&)>& note) {
    if (!mFd.valid())
        return true;
    // The records as the disk holds them: what a recovery would read.
    const ws::UniqueFd root(ws::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const ws::UniqueFd file(ws::open(mPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> lines;
    bool cutShort = false;
    std::string why = "cannot be opened";
    std::vector<Change> changes;
    bool committed = false;
    std::string bad;
    if (root.get() < 0 || file.get() < 0 || !readCapped(file.get(), lines, cutShort, why) ||
        !parseChanges(lines, cutShort ? lines.size() - 1 : lines.size(), 3, mRoot, changes,
                      committed, bad)) {
        failed(0, "the journal " + mPath + " " + (bad.empty() ? why : "has " + bad) +
                      ": nothing rolled back");
        return false;
    }
    // What this call undid or settled is known even where its mark never
    // reached the disk: a second pass never redoes it (rule 15).
    for (Change& c : changes) {
        c.undone = c.undone || mUndone.count(c.line) != 0;
        c.settled = c.settled || mSettled.count(c.line) != 0;
    }
    Recovery r;
    r.rootFd = root.get();
    r.fd = mFd.get();
    r.shown = mPath;
    r.failed = &failed;
    r.note = &note;
    r.torn = mTorn;
    r.settledOut = &mSettled;
    undoChanges(r, changes, after);
    mLines += r.appended;
    mBytes += r.appendedBytes;
    mTorn = r.torn;
    mUndone.insert(r.undoneNow.begin(), r.undoneNow.end());
    return r.complete;
}

void recoverSyncJournals(const std::string& rootLinux, const Log& log) {
    // The root as the writer names it: without a separator at its end.
    std::string rootText = rootLinux;
    while (rootText.size() > 1 && rootText.back() == '/')
        rootText.pop_back();
    if (rootText.empty())
        return;
    const ws::UniqueFd root(ws::open(rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return;
    std::vector<std::string> journals, unpublished;
    if (DIR* dir = ws::opendir(rootText.c_str())) {
        while (const struct dirent* e = ws::readdir(dir)) {
            const std::string name = e->d_name;
            if (isJournalName(name))
                journals.push_back(name);
            else if (stemmed(name, kJournalNewStem))
                unpublished.push_back(name);
        }
        (void)ws::closedir(dir);
    }
    std::sort(journals.begin(), journals.end());
    for (const std::string& journal : journals)
        recoverOne(rootText, root.get(), journal, log);
    for (const std::string& name : unpublished)
        removeUnpublished(rootText, root.get(), name, log);
}
