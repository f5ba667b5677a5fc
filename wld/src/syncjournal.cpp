// The on-disk journal of a syncDown call: its names, fields and processes,
// and the writer (wld/syncjournal.h). The undo steps are in
// syncjournalundo.cpp, reading and recovering journals in
// syncjournalread.cpp; what the three share is declared in
// syncjournalparts.h.
//
// Divisions, in order:
//   1. names, fields and processes
//   2. writing a journal

#include "wld/syncjournal.h"

#include "syncjournalparts.h"

#include <btk/fs.h>
#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

// The shared parts are this file's own: looked up as if declared here.
using namespace wldjournal;

// ---------------------------------------------------------------------------
// 1. names, fields and processes
// ---------------------------------------------------------------------------

namespace wldjournal {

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

// Digits from `from` to `to` as std::to_string writes a number: no sign,
// blank or leading zero (a lone "0" aside).
bool numeral(const std::string& text, size_t from, size_t to) {
    return allDigits(text, from, to) && (to - from == 1 || text[from] != '0');
}

// The value of text[from, to) in T, which from_chars reads whole: false
// when it holds anything else or lies outside T's range.
template <class T>
bool valueOf(const std::string& text, size_t from, size_t to, T& value) {
    const char* end = text.data() + to;
    const auto [stop, error] = std::from_chars(text.data() + from, end, value);
    return error == std::errc() && stop == end;
}

// A time exactly as timeText writes it (rule 8): one optional '-' before the
// seconds (a time before 1970), their digits, a point, then 1-9 digits of
// nanoseconds; nothing else is taken. The seconds take every value of a
// signed 64-bit time_t, and none past it.
bool timeOf(const std::string& text, struct timespec& t) {
    static_assert(sizeof(time_t) == sizeof(long long), "seconds are written as 64-bit");
    const size_t point = text.find('.');
    const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    long long seconds = 0;
    long nanoseconds = 0;
    if (point == std::string::npos || !numeral(text, from, point) ||
        (from == 1 && text[1] == '0') || !numeral(text, point + 1, text.size()) ||
        text.size() - point - 1 > 9 || !valueOf(text, 0, point, seconds) ||
        !valueOf(text, point + 1, text.size(), nanoseconds))
        return false;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = nanoseconds;
    return true;
}

// A number exactly as std::to_string writes an unsigned one (rule 8), at
// most `most`: every value of an unsigned 64-bit field by default, and
// none past it.
bool digitsOf(const std::string& text, unsigned long long& value, unsigned long long most) {
    unsigned long long read = 0;
    if (!numeral(text, 0, text.size()) || !valueOf(text, 0, text.size(), read) || read > most)
        return false;
    value = read;
    return true;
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

}  // namespace wldjournal

namespace wldjournal {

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

// "." <tail> <mark> "<pid>-<n>": a private name beside a file named tail.
bool isPrivateNameOf(const std::string& name, const std::string& tail, const char* mark) {
    return name.size() > tail.size() + 1 && name[0] == '.' &&
           name.compare(1, tail.size(), tail) == 0 &&
           name.compare(1 + tail.size(), std::strlen(mark), mark) == 0 &&
           pidAndNumber(name, 1 + tail.size() + std::strlen(mark));
}

// The set-aside name of a file named tail.
bool isKeptNameOf(const std::string& kept, const std::string& tail) {
    return isPrivateNameOf(kept, tail, kKeepMark);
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
// without following a link at any step (rule 9). -1 with errno: ENOENT when a
// folder on the way is missing, ELOOP or ENOTDIR when one is a link or no
// folder.
int walkToParent(int rootFd, const std::vector<std::string>& steps) {
    ws::UniqueFd fd(ws::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; fd.valid() && i + 1 < steps.size(); ++i) {
        ws::UniqueFd next(ws::openat(fd.get(), steps[i].c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int saved = errno;
        fd = std::move(next);  // the folder left behind is closed
        errno = saved;
    }
    return fd.release();
}

// Removes the folder `name` in the open folder parent with everything in
// it; a link inside is removed, never followed. False when something stayed.
bool removeTreeAt(int parent, const std::string& name, int depth) {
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
// with O_APPEND and flushes it (rule 3); false when it could not be written whole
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

// Takes the journal's lock without waiting (rule 2); false when another
// holds it.
// A file system without such locks (ENOLCK and the like) leaves the
// header's process test alone.
bool lockJournal(int fd) {
    struct ::flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ws::fcntl_lock(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// A file's identity as a `done` record of form 3 holds it: device, inode,
// size and modification time. The change time is not part of it: a rename
// renews it.
std::string identityText(const struct ::stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + "\t" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\t" +
           std::to_string(st.st_size) + "\t" + timeText(st.st_mtim);
}

}  // namespace wldjournal

bool claimFreeName(const std::function<std::string()>& next,
                   const std::function<mhvxNameTry(const std::string&)>& tryName) {
    for (int tried = 0; tried < kNameTries; ++tried) {
        switch (tryName(next())) {
            case mhvxNameTry::Claimed:
                return true;
            case mhvxNameTry::Failed:
                return false;
            case mhvxNameTry::Taken:
                break;
        }
    }
    return false;
}

namespace {
std::atomic<pid_t> gFixedProcessId{0};
}  // namespace

pid_t wldProcessId() {
    const pid_t fixed = gFixedProcessId.load();
    return fixed != 0 ? fixed : ::getpid();
}

void wldSetProcessIdForTests(pid_t pid) { gFixedProcessId.store(pid); }

std::string wldUnpackFolderName() {
    return kUnpackStem + std::to_string(wldProcessId()) + "-" + std::to_string(gJournalCount++);
}

std::string wldNewFileName(const std::string& linuxPath) {
    return headOf(linuxPath) + "/." + tailOf(linuxPath) + kNewMark +
           std::to_string(wldProcessId()) + "-" + std::to_string(gJournalCount++);
}

bool removeWldPrivateTree(const std::string& linuxPath) {
    if (!isWldPrivateName(tailOf(linuxPath)))
        return false;
    const ws::UniqueFd parent(
        ws::open(headOf(linuxPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.get() >= 0 && removeTreeAt(parent.get(), tailOf(linuxPath));
}

int openWldFolder(const std::string& rootLinux, const std::string& linuxFolder) {
    std::string root = rootLinux;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const bool below = !root.empty() && linuxFolder.compare(0, root.size(), root) == 0 &&
                       (linuxFolder.size() == root.size() || linuxFolder[root.size()] == '/');
    if (!below)
        return ws::open(linuxFolder.c_str(), flags | O_NOFOLLOW);
    ws::UniqueFd fd(ws::open(root.c_str(), flags));
    for (size_t from = root.size(); fd.valid() && from < linuxFolder.size();) {
        size_t cut = linuxFolder.find('/', from + 1);
        if (cut == std::string::npos)
            cut = linuxFolder.size();
        const std::string step = linuxFolder.substr(from + 1, cut - from - 1);
        from = cut;
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            errno = EINVAL;
            return -1;
        }
        ws::UniqueFd next(ws::openat(fd.get(), step.c_str(), flags | O_NOFOLLOW));
        const int saved = errno;
        fd = std::move(next);
        errno = saved;
    }
    return fd.release();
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
    mSyncfsReports = syncfsReportsWriteBackErrors();
}

bool syncfsReportsWriteBackErrors() {
    struct ::utsname u {};
    if (ws::uname(&u) != 0)
        return false;
    // "<major>.<minor>" and anything after: 5.8 reports a file system's
    // write-back errors through syncfs, an older kernel only the flush's own.
    const std::string release(u.release, ::strnlen(u.release, sizeof u.release));
    const size_t dot = release.find('.');
    const size_t end =
        dot == std::string::npos
            ? dot
            : std::min(release.find_first_not_of("0123456789", dot + 1), release.size());
    unsigned major = 0, minor = 0;
    if (end == std::string::npos || !valueOf(release, 0, dot, major) ||
        !valueOf(release, dot + 1, end, minor))
        return false;
    return major > 5 || (major == 5 && minor >= 8);
}

mhvxFolderFlush::mhvxFolderFlush(const mhvxSyncJournal& journal, const std::string& linuxFolder) {
    if (!journal.mRoot.empty() && journal.mSyncfsReports)
        mFd.reset(openWldFolder(journal.mRoot, linuxFolder));
}

bool mhvxFolderFlush::flush() { return mFd.valid() && ws::syncfs(mFd.get()) == 0; }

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
    // yet: the recovery will find the same walk (rule 4).
    const ws::UniqueFd root(ws::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return false;
    const ws::UniqueFd parent(walkToParent(root.get(), steps));
    return parent.get() >= 0 || errno == ENOENT;
}

namespace {

// Makes a call's journal in the root, locked and holding its header (one
// line, its end included) before its name appears (rule 1), so that a recovery never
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
    if (!file.valid() &&
        !claimFreeName(
            [&] { return kJournalNewStem + pid + "-" + std::to_string(gJournalCount++); },
            [&](const std::string& name) {
                file.reset(ws::openat(dir.get(), name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                      0600));
                if (!file.valid())
                    return errno == EEXIST ? mhvxNameTry::Taken : mhvxNameTry::Failed;
                temp = name;
                return mhvxNameTry::Claimed;
            }))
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
    std::string named;
    if (!claimFreeName([&] { return kJournalStem + pid + "-" + std::to_string(gJournalCount++); },
                       [&](const std::string& name) {
                           const int made = temp.empty()
                                                ? ws::linkat(AT_FDCWD, unnamed.c_str(), dir.get(),
                                                             name.c_str(), AT_SYMLINK_FOLLOW)
                                                : ws::renameat2(dir.get(), temp.c_str(), dir.get(),
                                                                name.c_str(), RENAME_NOREPLACE);
                           if (made != 0)
                               return errno == EEXIST ? mhvxNameTry::Taken : mhvxNameTry::Failed;
                           named = name;
                           return mhvxNameTry::Claimed;
                       }))
        return fail();
    // A folder that cannot be flushed at all (EINVAL) is taken as it is.
    if (ws::fsync(dir.get()) != 0 && errno != EINVAL) {
        (void)ws::unlinkat(dir.get(), named.c_str(), 0);
        return false;
    }
    path = root + "/" + named;
    fd = std::move(file);
    return true;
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
        const std::string pid = std::to_string(wldProcessId());
        if (!processStart(pid, start))
            return false;
        const std::string header =
            std::string(kMagic) + "\t3\t" + escaped(hostName()) + "\t" + pid + "\t" + start + "\n";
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

mhvxJournalLine mhvxSyncJournal::aside(const std::string& from, const std::string& to) {
    std::string a, b;
    struct ::stat st;
    if (mRoot.empty())
        return mhvxJournalLine::off();
    if (!relative(from, a) || !relative(to, b) || ws::lstat(from.c_str(), &st) != 0)
        return written(false);
    // The original's device and inode: an undo finding it at its path
    // knows that step is done.
    return written(record("aside\t" + escaped(a) + "\t" + escaped(b) + "\t" +
                          std::to_string(static_cast<unsigned long long>(st.st_dev)) + "\t" +
                          std::to_string(static_cast<unsigned long long>(st.st_ino))));
}

mhvxJournalLine mhvxSyncJournal::move(const std::string& from, const std::string& to) {
    std::string a, b;
    if (mRoot.empty())
        return mhvxJournalLine::off();
    if (!relative(from, a) || !relative(to, b))
        return written(false);
    return written(record("move\t" + escaped(a) + "\t" + escaped(b)));
}

mhvxJournalLine mhvxSyncJournal::fetch(const std::string& path) {
    std::string a;
    if (mRoot.empty())
        return mhvxJournalLine::off();
    if (!relative(path, a))
        return written(false);
    return written(record("fetch\t" + escaped(a)));
}

mhvxJournalLine mhvxSyncJournal::done(const std::string& path, const std::string& madeAt,
                                      bool flushed) {
    if (mRoot.empty())
        return mhvxJournalLine::off();
    std::string a;
    struct ::stat st;
    if (!relative(path, a) || ws::lstat(madeAt.c_str(), &st) != 0)
        return written(false);
    // A made file's data is on the disk before its record (rule 5): a power loss
    // never leaves its visible name on an inode of the call's cut to
    // nothing, which a recovery would take for the user's. A link or a
    // folder holds no data of its own; a file a syncfs flushed is not
    // flushed again.
    if (S_ISREG(st.st_mode) && !flushed) {
        const ws::UniqueFd made(
            ws::open(madeAt.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct ::stat opened;
        if (!made.valid() || ws::fstat(made.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino || ws::fsync(made.get()) != 0)
            return written(false);
        st = opened;
    }
    return written(record("done\t" + escaped(a) + "\t" + identityText(st)));
}

bool mhvxSyncJournal::undone(int line) {
    if (line > 0)
        mUndone.insert(line);
    return !mFd.valid() || line <= 0 || record("undone\t" + std::to_string(line));
}

mhvxCommit mhvxSyncJournal::commit() {
    if (!mFd.valid())
        return mhvxCommit::Flushed;  // nothing journalled: nothing to roll back
    const size_t start = mBytes;
    const int lines = mLines;
    if (record("commit"))
        return mhvxCommit::Flushed;
    if (mLines == lines)
        return mhvxCommit::Missing;
    // Written whole, its flush failed: a recovery would read it and erase
    // the originals, whatever the call does next. Cut off, the journal
    // holds what it held before the line, known again: marks may follow
    // (rules 3 and 20).
    if (ws::ftruncate(mFd.get(), static_cast<off_t>(start)) != 0)
        return mhvxCommit::Unflushed;
    mBytes = start;
    mLines = lines;
    mTorn = false;
    return mhvxCommit::Missing;
}

bool mhvxSyncJournal::finish(const std::function<void(const std::string&)>& note) {
    // Removed while still locked: no recovery takes it in between. One
    // that stays is still held, its lock too, so that the call can still
    // roll itself back from it (rule 20).
    if (mFd.valid() && ws::unlink(mPath.c_str()) != 0 && errno != ENOENT) {
        if (note)
            note("could not remove the journal " + mPath + " (" + std::strerror(errno) +
                 "): it stays for a recovery once this process has ended");
        return false;
    }
    abandon();
    return true;
}

void mhvxSyncJournal::abandon() {
    mFd.reset();
    mPath.clear();
    mRoot.clear();
    mLines = 0;
    mRefusals = 0;
    mBytes = 0;
    mTorn = false;
    mUndone.clear();
    mSettled.clear();
}
