// The on-disk journal of a syncDown call and its recovery after the call's
// process died (wld/syncjournal.h).
//
// Divisions, in order:
//   1. names, fields and processes
//   2. writing a journal
//   3. recovering journals of dead processes

#include "wld/syncjournal.h"

#include <btk/fs.h>
#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// 1. names, fields and processes
// ---------------------------------------------------------------------------

namespace {

namespace ws = winshim::sys;

constexpr const char* kMagic = "mhvx-sync-journal";
constexpr const char* kJournalStem = ".mhvxjournal";
// A journal being made where the file system has no unnamed files: renamed
// to a journal's name once locked and headed.
constexpr const char* kJournalNewStem = ".mhvxjournalnew";
constexpr const char* kKeepMark = ".mhvxkeep";
constexpr const char* kNewMark = ".mhvxnew";
constexpr const char* kUnpackStem = ".mhvxunpack";

std::atomic<unsigned> gJournalCount{0};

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

// Decodes a field into `out`; false when it holds what escaped() never
// writes: a NUL, or a '%' that is not one of its four escapes.
bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0')
            return false;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::string code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "09")
            out += '\t';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return false;
        i += 2;
    }
    return true;
}

// The fields of a line. A line holding anything the writer never writes
// reads as one empty field, which no header and no record is: the journal
// is then not one of ours.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        fields.emplace_back();
        if (!unescaped(line.substr(from, tab == std::string::npos ? tab : tab - from),
                       fields.back()))
            return {std::string()};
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
    const ws::UniqueFd fd(ws::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && ws::readAll(fd.get(), text, std::numeric_limits<std::size_t>::max());
}

// The start time of a running process (field 22 of /proc/<pid>/stat, in
// clock ticks since boot); false when there is no such process or it has
// ended (a zombie waits only to be reaped). Only a pid of digits is looked
// up: nothing else names a process's own file.
bool processStart(const std::string& pid, std::string& start) {
    std::string text;
    if (!allDigits(pid, 0, pid.size()) || pid.size() > 10 ||
        !readAll("/proc/" + pid + "/stat", text))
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

// A Linux name's last part: a backslash belongs to the name.
std::string tailOf(const std::string& path) { return std::string(btkPathTail(path, "/")); }

std::string headOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

namespace {

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "<stem><pid>-<n>" exactly.
bool stemmed(const std::string& name, const char* stem) {
    const size_t n = std::strlen(stem);
    return name.compare(0, n, stem) == 0 && pidAndNumber(name, n);
}

// "." <name> <mark> "<pid>-<n>" with a non-empty name.
bool marked(const std::string& name, const char* mark) {
    const size_t at = name.rfind(mark);
    return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
           pidAndNumber(name, at + std::strlen(mark));
}

// The journal's own name, exactly as the writer makes it.
bool isJournalName(const std::string& name) { return stemmed(name, kJournalStem); }

// "." <tail> ".mhvxkeep<pid>-<n>": the set-aside name of a file named tail.
bool isKeptNameOf(const std::string& kept, const std::string& tail) {
    return kept.size() > tail.size() + 1 && kept[0] == '.' &&
           kept.compare(1, tail.size(), tail) == 0 &&
           kept.compare(1 + tail.size(), std::strlen(kKeepMark), kKeepMark) == 0 &&
           pidAndNumber(kept, 1 + tail.size() + std::strlen(kKeepMark));
}

// The steps of a relative path; false for an absolute path or an empty,
// "." or ".." step.
bool stepsOf(const std::string& rel, std::vector<std::string>& steps) {
    steps.clear();
    if (rel.empty() || rel[0] == '/')
        return false;
    for (size_t from = 0;;) {
        const size_t cut = rel.find('/', from);
        const std::string step = rel.substr(from, cut == std::string::npos ? cut : cut - from);
        if (step.empty() || step == "." || step == ".." || step.find('\0') != std::string::npos)
            return false;
        steps.push_back(step);
        if (cut == std::string::npos)
            return true;
        from = cut + 1;
    }
}

// Opens the folder holding the last step of steps, walking from rootFd
// without following a link at any step. -1 with errno: ENOENT when a
// folder on the way is missing, ELOOP or ENOTDIR when one is a link or no
// folder.
int walkToParent(int rootFd, const std::vector<std::string>& steps) {
    int fd = ws::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i + 1 < steps.size(); ++i) {
        const int next =
            ws::openat(fd, steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        (void)ws::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// Removes the folder `name` in the open folder parent with everything in
// it; a link inside is removed, never followed. False when something stayed.
bool removeTreeAt(int parent, const std::string& name, int depth = 0) {
    const int fd =
        ws::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const ws::UniqueFd folder(fd);
    std::vector<std::string> names;
    // The open folder read by its descriptor's name: the walk stays on it.
    if (DIR* dir = ws::opendir(("/proc/self/fd/" + std::to_string(fd)).c_str())) {
        while (const struct dirent* e = ws::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        (void)ws::closedir(dir);
    } else {
        return false;
    }
    bool ok = true;
    for (const std::string& entry : names) {
        struct ::stat st;
        if (ws::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ok = depth < 256 && removeTreeAt(fd, entry, depth + 1) && ok;
        else if (ws::unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    }
    return ws::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// Appends one line (its end included) to a journal of `size` bytes opened
// with O_APPEND and flushes it; false when it could not be written whole
// and flushed. A line cut short (a full disk) is cut off again, so the next
// one never follows half a line; where that fails too, `torn` is set and
// nothing more is written, and the reader passes over a last line without
// its end. A line written whole counts (`grew` is its size) even when its
// flush fails; then `torn` is set too: what the disk holds is unknown, so
// nothing more is written. Answers the bytes the file grew by in `grew`.
bool appendJournalLine(int fd, size_t size, const std::string& text, bool& torn, size_t& grew) {
    grew = 0;
    if (torn || size + text.size() > kSyncJournalMaxBytes)
        return false;
    size_t written = 0;
    if (!ws::writeAll(fd, text, &written)) {
        if (written > 0 && ws::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            grew = written;
            torn = true;
        }
        return false;
    }
    grew = written;
    if (ws::fsync(fd) != 0) {
        torn = true;
        return false;
    }
    return true;
}

// Takes the journal's lock without waiting; false when another holds it.
// A file system without such locks (ENOLCK and the like) leaves the
// header's process test alone.
bool lockJournal(int fd) {
    struct ::flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ws::fcntl_lock(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

std::string fieldText(const struct ::stat& st) {
    return std::to_string(st.st_size) + "\t" + timeText(st.st_mtim) + "\t" + timeText(st.st_ctim) +
           "\t" + std::to_string(st.st_ino);
}

}  // namespace

std::string wldUnpackFolderName() {
    return kUnpackStem + std::to_string(::getpid()) + "-" + std::to_string(gJournalCount++);
}

std::string wldNewFileName(const std::string& linuxPath) {
    return headOf(linuxPath) + "/." + tailOf(linuxPath) + kNewMark + std::to_string(::getpid()) +
           "-" + std::to_string(gJournalCount++);
}

bool removeWldPrivateTree(const std::string& linuxPath) {
    if (!isWldPrivateName(tailOf(linuxPath)))
        return false;
    const ws::UniqueFd parent(
        ws::open(headOf(linuxPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.get() >= 0 && removeTreeAt(parent.get(), tailOf(linuxPath));
}

bool isWldPrivateName(const std::string& name) {
    const std::string low = lowered(name);
    return stemmed(low, kJournalStem) || stemmed(low, kJournalNewStem) ||
           stemmed(low, kUnpackStem) || marked(low, kKeepMark) || marked(low, kNewMark);
}

bool hasWldPrivateStep(const std::string& path) {
    for (size_t from = 0;;) {
        const size_t cut = path.find_first_of("/\\", from);
        if (isWldPrivateName(path.substr(from, cut == std::string::npos ? cut : cut - from)))
            return true;
        if (cut == std::string::npos)
            return false;
        from = cut + 1;
    }
}

// ---------------------------------------------------------------------------
// 2. writing a journal
// ---------------------------------------------------------------------------

mhvxSyncJournal::~mhvxSyncJournal() { abandon(); }

void mhvxSyncJournal::begin(std::string rootLinux) {
    abandon();
    mRoot = std::move(rootLinux);
    while (mRoot.size() > 1 && mRoot.back() == '/')
        mRoot.pop_back();
}

bool mhvxSyncJournal::relative(const std::string& path, std::string& rel) const {
    if (path.size() <= mRoot.size() + 1 || path.compare(0, mRoot.size(), mRoot) != 0 ||
        path[mRoot.size()] != '/')
        return false;
    // Separators doubled or a "." step on the way are dropped; ".." is not.
    rel.clear();
    for (size_t from = mRoot.size() + 1; from <= path.size();) {
        size_t cut = path.find('/', from);
        if (cut == std::string::npos)
            cut = path.size();
        const std::string step = path.substr(from, cut - from);
        if (step == "..")
            return false;
        if (!step.empty() && step != ".")
            rel.append(rel.empty() ? "" : "/").append(step);
        from = cut + 1;
    }
    std::vector<std::string> steps;
    if (!stepsOf(rel, steps))
        return false;
    // Every folder on the way is a real folder below the root, or not made
    // yet: the recovery will find the same walk.
    const ws::UniqueFd root(ws::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return false;
    const ws::UniqueFd parent(walkToParent(root.get(), steps));
    return parent.get() >= 0 || errno == ENOENT;
}

namespace {

// Makes a call's journal in the root, locked and holding its header (one
// line, its end included) before its name appears, so that a recovery never
// finds it unlocked or empty: an unnamed file (O_TMPFILE) linked to a free
// journal name, or, where the file system makes none, a file of a private
// name renamed to one without replacing. The root is flushed, so the name is
// on the disk before any change. False when it could not be made, or when
// another holds its lock.
bool makeJournal(const std::string& root, const std::string& pid, const std::string& header,
                 ws::UniqueFd& fd, std::string& path) {
    const ws::UniqueFd dir(ws::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return false;
    std::string temp;  // the private name, where there is no unnamed file
    ws::UniqueFd file(ws::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600));
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = kJournalNewStem + pid + "-" + std::to_string(gJournalCount++);
        file.reset(ws::openat(dir.get(), temp.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST)
            return false;
    }
    if (!file.valid())
        return false;
    const auto fail = [&] {
        if (!temp.empty())
            (void)ws::unlinkat(dir.get(), temp.c_str(), 0);
        return false;
    };
    bool torn = false;
    size_t grew = 0;
    if (!lockJournal(file.get()) || !appendJournalLine(file.get(), 0, header, torn, grew))
        return fail();
    const std::string unnamed = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kJournalStem + pid + "-" + std::to_string(gJournalCount++);
        const int made =
            temp.empty()
                ? ws::linkat(AT_FDCWD, unnamed.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW)
                : ws::renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE);
        if (made != 0 && errno == EEXIST)
            continue;
        if (made != 0)
            return fail();
        // A folder that cannot be flushed at all (EINVAL) is taken as it is.
        if (ws::fsync(dir.get()) != 0 && errno != EINVAL) {
            (void)ws::unlinkat(dir.get(), name.c_str(), 0);
            return false;
        }
        path = root + "/" + name;
        fd = std::move(file);
        return true;
    }
    return fail();
}

}  // namespace

bool mhvxSyncJournal::record(const std::string& line) {
    if (mRoot.empty())
        return true;  // no call in progress: nothing to journal
    if (line.size() + 1 > kSyncJournalMaxLine || mBytes + line.size() + 1 > kSyncJournalMaxBytes)
        return false;
    if (!mFd.valid()) {
        // Its lock is held for the call's life: a recovery never takes the
        // journal of a live call.
        std::string start;
        const std::string pid = std::to_string(::getpid());
        if (!processStart(pid, start))
            return false;
        const std::string header =
            std::string(kMagic) + "\t2\t" + escaped(hostName()) + "\t" + pid + "\t" + start + "\n";
        if (header.size() > kSyncJournalMaxLine || !makeJournal(mRoot, pid, header, mFd, mPath)) {
            mPath.clear();
            return false;
        }
        mBytes = header.size();
        mLines = 0;
    }
    size_t grew = 0;
    const bool whole = appendJournalLine(mFd.get(), mBytes, line + "\n", mTorn, grew);
    mBytes += grew;
    // A line written whole counts, flushed or not: `undone` of the last
    // line names it.
    if (grew == line.size() + 1)
        ++mLines;
    return whole;
}

bool mhvxSyncJournal::aside(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!mRoot.empty() && (!relative(from, a) || !relative(to, b)))
        return false;
    return record("aside\t" + escaped(a) + "\t" + escaped(b));
}

bool mhvxSyncJournal::move(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!mRoot.empty() && (!relative(from, a) || !relative(to, b)))
        return false;
    return record("move\t" + escaped(a) + "\t" + escaped(b));
}

bool mhvxSyncJournal::fetch(const std::string& path) {
    std::string a;
    if (!mRoot.empty() && !relative(path, a))
        return false;
    // File times come from the coarse clock: a file the write makes is
    // never older than this.
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return record("fetch\t" + escaped(a) + "\t" + timeText(now));
}

bool mhvxSyncJournal::done(const std::string& path) {
    if (mRoot.empty())
        return true;
    std::string a;
    struct ::stat st;
    if (!relative(path, a) || ws::lstat(path.c_str(), &st) != 0)
        return false;
    return record("done\t" + escaped(a) + "\t" + fieldText(st));
}

bool mhvxSyncJournal::undone(int line) {
    return !mFd.valid() || line <= 0 || record("undone\t" + std::to_string(line));
}

bool mhvxSyncJournal::commit() { return !mFd.valid() || record("commit"); }

void mhvxSyncJournal::finish() {
    // Removed while still locked: no recovery takes it in between.
    if (mFd.valid())
        (void)ws::unlink(mPath.c_str());
    mFd.reset();
    mPath.clear();
    mRoot.clear();
    mLines = 0;
    mBytes = 0;
    mTorn = false;
}

void mhvxSyncJournal::abandon() {
    mFd.reset();
    mPath.clear();
    mRoot.clear();
    mLines = 0;
    mBytes = 0;
    mTorn = false;
}

// ---------------------------------------------------------------------------
// 3. recovering journals of dead processes
// ---------------------------------------------------------------------------

namespace {

using Log = std::function<void(int, const std::string&)>;

struct Change {
    int line = 0;
    std::string kind, a, b;
    struct timespec began {};
    bool hasDone = false;
    bool fullDone = false;  // form 2: change time and inode too
    int form = 2;
    long long size = 0;
    struct timespec mtime {
    }, ctime{};
    unsigned long long inode = 0;
    bool undone = false;
};

// One journal being recovered: its folder, its open file and its records.
struct Recovery {
    int rootFd = -1;
    int fd = -1;
    std::string name;   // the journal's name in the root
    std::string shown;  // the journal's path, for the log
    const Log* log = nullptr;
    // The call's own roll-back hears of each step it could not undo by the
    // step's line instead of the log.
    const std::function<void(int, const std::string&)>* failed = nullptr;
    int current = 0;           // the line of the step being undone
    int appended = 0;          // `undone` lines written
    size_t appendedBytes = 0;  // the bytes the journal grew by
    bool torn = false;         // a line was cut short: nothing more is written
    bool complete = true;

    void error(const std::string& text) {
        if (failed)
            (*failed)(current, text);
        else
            (*log)(0, "sync journal " + shown + ": " + text);
        complete = false;
    }

    // Appends "undone <line>" and flushes it; a failure only means a replay
    // redoes a step that is already done, which is safe.
    void markUndone(int line) {
        undoneNow.insert(line);
        struct ::stat st;
        size_t grew = 0;
        const std::string text = "undone\t" + std::to_string(line) + "\n";
        if (ws::fstat(fd, &st) == 0)
            (void)appendJournalLine(fd, static_cast<size_t>(st.st_size), text, torn, grew);
        if (grew == text.size())
            ++appended;
        appendedBytes += grew;
    }

    // What stands at a relative path, walked without links; 0 with st
    // filled, ENOENT when nothing stands there, another errno when the walk
    // cannot be made.
    int look(const std::vector<std::string>& steps, ws::UniqueFd& parent, struct ::stat& st) {
        parent.reset(walkToParent(rootFd, steps));
        if (!parent.valid())
            return errno == ENOENT ? ENOENT : (errno ? errno : EIO);
        if (ws::fstatat(parent.get(), steps.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        return 0;
    }

    // Looks at what stands at the path of change `line`; false when that
    // step has nothing left to do: nothing stands there (never done, or
    // undone already: marked undone) or it cannot be reached (kept, logged).
    bool reach(const std::string& path, int line, std::vector<std::string>& steps,
               ws::UniqueFd& parent, struct ::stat& st) {
        (void)stepsOf(path, steps);
        const int seen = look(steps, parent, st);
        if (seen == ENOENT)
            markUndone(line);
        else if (seen != 0)
            error(path + " cannot be reached below the root (" + std::strerror(seen) + "): kept");
        return seen == 0;
    }

    void undoFetch(const Change& c) {
        std::vector<std::string> steps;
        ws::UniqueFd parent;
        struct ::stat st;
        if (!reach(c.a, c.line, steps, parent, st))
            return;
        if (S_ISDIR(st.st_mode) && stemmed(steps.back(), kUnpackStem)) {
            // A private unpack folder holds only what the call unpacked.
            if (removeTreeAt(parent.get(), steps.back()))
                markUndone(c.line);
            else
                error("the unpack folder " + c.a + " could not be removed");
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (ws::unlinkat(parent.get(), steps.back().c_str(), AT_REMOVEDIR) == 0 ||
                errno == ENOTEMPTY || errno == EEXIST)
                markUndone(c.line);
            else
                error("the folder " + c.a + " could not be removed");
            return;
        }
        bool same = false;
        if (c.hasDone) {
            // A later step of the call that moved this file away and back
            // (undone) changed its change time, nothing else.
            same =
                st.st_size == c.size && st.st_mtim.tv_sec == c.mtime.tv_sec &&
                st.st_mtim.tv_nsec == c.mtime.tv_nsec &&
                (!c.fullDone ||
                 (static_cast<unsigned long long>(st.st_ino) == c.inode &&
                  ((st.st_ctim.tv_sec == c.ctime.tv_sec && st.st_ctim.tv_nsec == c.ctime.tv_nsec) ||
                   movedBack(c))));
        } else {
            // A write cut short (also unzip's, whose members carry the
            // archive's dates): its change time is no older than the write.
            // Form 1 asked the modification time too.
            same =
                notBefore(st.st_ctim, c.began) && (c.form == 2 || notBefore(st.st_mtim, c.began));
        }
        if (!same) {
            // Not the call's file: it stays where the user sees it, and so
            // does the original set aside for its place.
            std::string kept;
            for (const Change& d : *changes)
                if (d.line < c.line && d.kind == "aside" && d.a == c.a)
                    kept = d.b;
            error(c.a + " does not match what the call wrote: left in place" +
                  (kept.empty() ? std::string() : "; the original stays as " + kept));
            mismatched.push_back(c.a);
            return;
        }
        if (ws::unlinkat(parent.get(), steps.back().c_str(), 0) == 0 || errno == ENOENT)
            markUndone(c.line);
        else
            error(c.a + " could not be removed");
    }

    // Whether a later change of the call moved the file at c's path away
    // and it was moved back.
    bool movedBack(const Change& c) const {
        for (const Change& d : *changes)
            if (d.line > c.line && d.kind != "fetch" && d.a == c.a &&
                (d.undone || undoneNow.count(d.line)))
                return true;
        return false;
    }

    // aside or move: back to its path, never over a file.
    void undoMove(const Change& c) {
        std::vector<std::string> from, to;
        (void)stepsOf(c.a, from);
        ws::UniqueFd kept;
        struct ::stat st;
        if (!reach(c.b, c.line, to, kept, st))
            return;
        if (std::find(mismatched.begin(), mismatched.end(), c.a) != mismatched.end()) {
            error(c.a + " holds a file the call did not write; the original stays as " + c.b);
            return;
        }
        const ws::UniqueFd back(walkToParent(rootFd, from));
        if (back.get() < 0 || ws::renameat2(kept.get(), to.back().c_str(), back.get(),
                                            from.back().c_str(), RENAME_NOREPLACE) != 0) {
            error(c.b + " could not go back to " + c.a + " (" + std::strerror(errno) + "): kept");
            return;
        }
        markUndone(c.line);
    }

    void eraseKept(const Change& c) {
        std::vector<std::string> steps;
        (void)stepsOf(c.b, steps);
        ws::UniqueFd parent;
        struct ::stat st;
        const int seen = look(steps, parent, st);
        if (seen == ENOENT || (seen == 0 && S_ISDIR(st.st_mode)))
            return;
        if (seen != 0 || ws::unlinkat(parent.get(), steps.back().c_str(), 0) != 0)
            error(c.b + " could not be erased");
    }

    std::vector<std::string> mismatched;
    const std::vector<Change>* changes = nullptr;
    std::set<int> undoneNow;  // lines undone (or found undone) by this run
};

// The one undo routine of a call, for its own roll-back and for the
// recovery alike: every change after line `after` that no `undone` line
// marks, newest first.
void undoChanges(Recovery& r, const std::vector<Change>& changes, int after) {
    r.changes = &changes;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (it->undone || it->line <= after)
            continue;
        r.current = it->line;
        if (it->kind == "fetch")
            r.undoFetch(*it);
        else
            r.undoMove(*it);
    }
}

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

// Parses the records after the header; false naming the first record that
// is not one of ours.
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
        if (f[0] == "commit" && f.size() == 1) {
            committed = ok = true;
        } else if ((f[0] == "aside" || f[0] == "move") && f.size() == 3) {
            ok = pathField(f[1], form, root, c.a) && pathField(f[2], form, root, c.b);
            if (ok && f[0] == "aside")
                ok = headOf(c.a) == headOf(c.b) && isKeptNameOf(tailOf(c.b), tailOf(c.a));
            if (ok)
                changes.push_back(c);
        } else if (f[0] == "fetch" && f.size() == 3) {
            ok = pathField(f[1], form, root, c.a) && timeOf(f[2], c.began);
            if (ok)
                changes.push_back(c);
        } else if (f[0] == "done" && f.size() == (form == 1 ? 4u : 6u)) {
            std::string rel;
            ok = pathField(f[1], form, root, rel) && !changes.empty() &&
                 changes.back().kind == "fetch" && changes.back().a == rel &&
                 allDigits(f[2], 0, f[2].size()) && timeOf(f[3], changes.back().mtime);
            if (ok && form == 2)
                ok = timeOf(f[4], changes.back().ctime) && allDigits(f[5], 0, f[5].size());
            if (ok) {
                Change& fetched = changes.back();
                fetched.hasDone = true;
                fetched.fullDone = form == 2;
                fetched.size = std::atoll(f[2].c_str());
                if (form == 2)
                    fetched.inode = std::strtoull(f[5].c_str(), nullptr, 10);
            }
        } else if (f[0] == "undone" && f.size() == 2 && allDigits(f[1], 0, f[1].size())) {
            const int line = std::atoi(f[1].c_str());
            for (Change& earlier : changes)
                if (earlier.line == line) {
                    earlier.undone = ok = true;
                }
        }
        if (!ok) {
            bad = "line " + std::to_string(i) + " (" + lines[i].substr(0, 200) + ")";
            return false;
        }
    }
    return true;
}

void recoverOne(const std::string& root, int rootFd, const std::string& name, const Log& log) {
    const std::string journal = root + "/" + name;
    const auto leave = [&](const std::string& why) {
        log(0, "sync journal " + journal + " " + why + ": left alone");
    };
    // Never a link, never a wait on a FIFO or a device.
    const ws::UniqueFd file(ws::openat(
        rootFd, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        leave(std::string("cannot be opened (") + std::strerror(errno) + ")");
        return;
    }
    struct ::stat st;
    if (ws::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        leave("is not a regular file");
        return;
    }
    if (st.st_uid != ::geteuid()) {
        leave("belongs to another user (" + std::to_string(st.st_uid) + ")");
        return;
    }
    if (static_cast<size_t>(st.st_size) > kSyncJournalMaxBytes) {
        leave("is larger than " + std::to_string(kSyncJournalMaxBytes) + " bytes");
        return;
    }
    // One recoverer at a time, and never a live call's journal.
    struct ::flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool locked = false;
    if (ws::fcntl_lock(file.get(), F_OFD_SETLK, &lock) == 0) {
        locked = true;
    } else if (errno == EAGAIN || errno == EACCES) {
        log(3, "sync journal " + journal + " is in use by a live call: left alone");
        return;
    } else {
        log(0, "sync journal " + journal + " cannot be locked (" + std::strerror(errno) +
                   "): judged by its process alone");
    }
    struct ::stat named;
    if (locked && (ws::fstatat(rootFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                   named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
        log(3, "sync journal " + journal + " was replaced or removed meanwhile: left alone");
        return;
    }

    std::vector<std::string> lines;
    bool cutShort = false;
    std::string why;
    if (!readCapped(file.get(), lines, cutShort, why)) {
        leave(why);
        return;
    }
    const size_t shown = std::min(lines[0].size(), std::strlen(kMagic));
    if (lines.size() == 1 && cutShort &&
        std::string(kMagic).compare(0, shown, lines[0], 0, shown) == 0) {
        // Its first line was never written whole (a full disk, or the
        // process died at once): no change was ever made. Its process is
        // the one its name gives.
        const size_t from = std::strlen(kJournalStem);
        std::string start;
        if (!locked && processStart(name.substr(from, name.find('-') - from), start)) {
            log(3, "sync journal " + journal + " is being begun: left alone");
            return;
        }
        (void)ws::unlinkat(rootFd, name.c_str(), 0);
        log(3, "sync journal " + journal + " ended before its first record: removed");
        return;
    }
    const size_t count = cutShort ? lines.size() - 1 : lines.size();
    const std::vector<std::string> header = count ? fieldsOf(lines[0]) : std::vector<std::string>();
    if (header.size() != 5 || header[0] != kMagic || (header[1] != "1" && header[1] != "2") ||
        !allDigits(header[3], 0, header[3].size()) || !allDigits(header[4], 0, header[4].size())) {
        leave("is not one this system wrote");
        return;
    }
    const int form = header[1] == "1" ? 1 : 2;
    const std::string& host = header[2];
    const std::string& pid = header[3];
    if (host != hostName()) {
        leave("belongs to a process on host " + host);
        return;
    }
    std::string start;
    if (processStart(pid, start) && start == header[4]) {
        leave("belongs to the live process " + pid);
        return;
    }

    std::vector<Change> changes;
    bool committed = false;
    std::string bad;
    if (!parseChanges(lines, count, form, root, changes, committed, bad)) {
        leave("has a record that is not one of ours: " + bad);
        return;
    }
    // Every path must be a walk of real folders below the root before
    // anything is touched.
    for (const Change& c : changes) {
        for (const std::string* rel : {&c.a, &c.b}) {
            std::vector<std::string> steps;
            if (rel->empty() || !stepsOf(*rel, steps))
                continue;
            const ws::UniqueFd parent(walkToParent(rootFd, steps));
            if (parent.get() < 0 && errno != ENOENT) {
                leave("names " + *rel + ", which leaves the root through a link");
                return;
            }
        }
    }

    Recovery r;
    r.rootFd = rootFd;
    r.fd = file.get();
    r.name = name;
    r.shown = journal;
    r.log = &log;
    // Its appends never follow a last line cut short: that line goes first.
    size_t whole = 0;
    for (size_t i = 0; i < count; ++i)
        whole += lines[i].size() + 1;
    if (cutShort && ws::ftruncate(file.get(), static_cast<off_t>(whole)) != 0)
        r.torn = true;
    if (committed) {
        // The call had committed: what it set aside goes, as the commit would.
        for (const Change& c : changes)
            if (c.kind == "aside")
                r.eraseKept(c);
    } else {
        undoChanges(r, changes, 0);
    }
    if (!r.complete) {
        log(0, "sync journal " + journal + " of the dead process " + pid +
                   " was not recovered in full: kept");
        return;
    }
    (void)ws::unlinkat(rootFd, name.c_str(), 0);
    log(3, std::string("sync journal ") + journal + " of the dead process " + pid +
               (committed ? ": its commit completed" : ": its call rolled back"));
}

// A journal its writer was still making under a private name when its
// process died: it holds its header at most, never a change, so it goes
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

}  // namespace

bool mhvxSyncJournal::rollBack(int after,
                               const std::function<void(int line, const std::string&)>& failed) {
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
        !parseChanges(lines, cutShort ? lines.size() - 1 : lines.size(), 2, mRoot, changes,
                      committed, bad)) {
        failed(0, "the journal " + mPath + " " + (bad.empty() ? why : "has " + bad) +
                      ": nothing rolled back");
        return false;
    }
    Recovery r;
    r.rootFd = root.get();
    r.fd = mFd.get();
    r.shown = mPath;
    r.failed = &failed;
    r.torn = mTorn;
    undoChanges(r, changes, after);
    mLines += r.appended;
    mBytes += r.appendedBytes;
    mTorn = r.torn;
    return r.complete;
}

void recoverSyncJournals(const std::string& rootLinux, const Log& log) {
    if (rootLinux.empty())
        return;
    const ws::UniqueFd root(ws::open(rootLinux.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return;
    std::vector<std::string> journals, unpublished;
    if (DIR* dir = ws::opendir(rootLinux.c_str())) {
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
        recoverOne(rootLinux, root.get(), journal, log);
    for (const std::string& name : unpublished)
        removeUnpublished(rootLinux, root.get(), name, log);
}
