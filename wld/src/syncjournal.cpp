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

// One count for the whole process, shared by every adapter's journals,
// unpack folders and new-file names. Each adapter is driven from one host
// thread, but a host may drive two adapters from two threads at once, and
// both draw names from this count: atomic, so no two draws race or take
// the same number, without a lock.
std::atomic<unsigned> gJournalCount{0};

// How many fresh private names a step tries before it gives up.
constexpr int kNameTries = 100;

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

// A time exactly as timeText writes it (rule 8): one optional '-' before the
// seconds (a time before 1970), their digits, a point, then 1-9 digits of
// nanoseconds; nothing else is taken.
bool timeOf(const std::string& text, struct timespec& t) {
    const size_t point = text.find('.');
    const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    if (point == std::string::npos || !numeral(text, from, point) || point - from > 18 ||
        (from == 1 && text[1] == '0') || !numeral(text, point + 1, text.size()) ||
        text.size() - point - 1 > 9)
        return false;
    t.tv_sec = static_cast<time_t>(std::strtoll(text.c_str(), nullptr, 10));
    t.tv_nsec = std::strtol(text.c_str() + point + 1, nullptr, 10);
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

}  // namespace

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
        const std::string pid = std::to_string(::getpid());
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

mhvxJournalLine mhvxSyncJournal::done(const std::string& path, const std::string& madeAt) {
    if (mRoot.empty())
        return mhvxJournalLine::off();
    std::string a;
    struct ::stat st;
    if (!relative(path, a) || ws::lstat(madeAt.c_str(), &st) != 0)
        return written(false);
    // A made file's data is on the disk before its record (rule 5): a power loss
    // never leaves its visible name on an inode of the call's cut to
    // nothing, which a recovery would take for the user's. A link or a
    // folder holds no data of its own.
    if (S_ISREG(st.st_mode)) {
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

bool mhvxSyncJournal::commit() { return !mFd.valid() || record("commit"); }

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

// ---------------------------------------------------------------------------
// 3. recovering journals of dead processes
// ---------------------------------------------------------------------------

namespace {

using Log = std::function<void(int, const std::string&)>;

struct Change {
    int line = 0;
    std::string kind, a, b;
    int form = 3;
    bool hasDone = false;
    // done, as its form holds it: form 1 size and modification time; form
    // 2 also change time and inode; form 3 device, inode, size and
    // modification time.
    long long size = 0;
    struct timespec mtime {
    }, ctime{};
    unsigned long long dev = 0, inode = 0;
    // fetch: the private names beside its path that an undo moved what
    // stood there to, to judge it where only that undo reaches it (`take`).
    std::vector<std::string> taken;
    // aside of form 3: the original's device and inode.
    bool hasOriginal = false;
    unsigned long long originalDev = 0, originalInode = 0;
    bool undone = false;
    bool settled = false;  // its place holds what is not the call's: left so
};

bool sameIdentity(const struct ::stat& st, unsigned long long dev, unsigned long long inode) {
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One journal being recovered: its folder, its open file and its records.
struct Recovery {
    int rootFd = -1;
    int fd = -1;
    std::string name;   // the journal's name in the root
    std::string shown;  // the journal's path, for the log
    const Log* log = nullptr;
    // The call's own roll-back hears of each step it could not undo by the
    // step's line instead of the log, and of a mark it could not write by
    // note (its detail log).
    const std::function<void(int, const std::string&)>* failed = nullptr;
    const std::function<void(const std::string&)>* note = nullptr;
    int current = 0;                               // the line of the step being undone
    int appended = 0;                              // lines written
    size_t appendedBytes = 0;                      // the bytes the journal grew by
    bool torn = false;                             // a line was cut short: nothing more is written
    bool complete = true;                          // every change undone or settled
    const std::vector<Change>* changes = nullptr;  // the records, in order
    std::set<int> undoneNow;                       // lines undone (or found undone) by this run
    std::set<int> settledNow;                      // lines settled by this run
    std::set<std::string> settledPaths;            // paths settled by this run
    std::set<std::string> failedPaths;             // a file of the call's that stayed
    std::set<int>* settledOut = nullptr;           // the call's own roll-back: its settled lines

    void error(const std::string& text) {
        tell(text);
        complete = false;
    }

    void tell(const std::string& text) {
        if (failed)
            (*failed)(current, text);
        else
            (*log)(0, "sync journal " + shown + ": " + text);
    }

    // Appends one line and flushes it; true when it is on the disk. A mark
    // that cannot be written never stops the roll-back: every undo step
    // recognises what is already done.
    bool mark(const std::string& text) {
        struct ::stat st;
        size_t grew = 0;
        bool flushed = false;
        const std::string line = text + "\n";
        if (ws::fstat(fd, &st) == 0)
            flushed = appendJournalLine(fd, static_cast<size_t>(st.st_size), line, torn, grew);
        if (grew == line.size()) {
            ++appended;
        } else {
            const std::string why = "\"" + text + "\" could not be written to the journal";
            if (note) {
                if (*note)
                    (*note)(shown + ": " + why);
            } else {
                (*log)(0, "sync journal " + shown + ": " + why);
            }
        }
        appendedBytes += grew;
        return flushed;
    }

    void markUndone(int line) {
        undoneNow.insert(line);
        mark("undone\t" + std::to_string(line));
    }

    // The place of change c holds what is not the call's (rule 16): it stays, and so
    // does the original set aside for it, under its private name. Said once
    // ("kept <line>", flushed); no later roll-back acts on that line or on
    // the setting aside of the same path.
    void settle(const Change& c, const std::string& text) {
        settledNow.insert(c.line);
        if (settledOut)
            settledOut->insert(c.line);
        settledPaths.insert(c.a);
        mark("kept\t" + std::to_string(c.line));
        tell(text);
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

    // Whether st is the original an earlier `aside` of c's path set apart.
    bool isOriginalOf(const Change& c, const struct ::stat& st) const {
        for (const Change& d : *changes)
            if (d.line < c.line && d.kind == "aside" && d.a == c.a && d.hasOriginal &&
                sameIdentity(st, d.originalDev, d.originalInode))
                return true;
        return false;
    }

    // Whether st is the file c's `done` recorded, provably the call's
    // (rule 6); taken: st is of the entry a `take` moved to a private name.
    bool matchesDone(const Change& c, const struct ::stat& st, bool taken = false) const {
        if (!c.hasDone || st.st_size != c.size || !sameTime(st.st_mtim, c.mtime))
            return false;
        if (c.form == 3)
            return sameIdentity(st, c.dev, c.inode);
        // Form 2 held the change time: a later step of the call that moved
        // this file away and back changed it, and so did the take's move,
        // nothing else.
        return c.form == 1 || (static_cast<unsigned long long>(st.st_ino) == c.inode &&
                               (taken || sameTime(st.st_ctim, c.ctime) || movedBack(c)));
    }

    // The test at a fetched path, in order (rule 13): the original set aside for it
    // (the step is done), the file as the call wrote it (taken away and
    // removed), anything else (the user's: settled). A private name holds
    // only the call's. What an earlier run of this step took away to judge
    // is judged first: only this step writes those names.
    void undoFetch(const Change& c) {
        for (const std::string& name : c.taken)
            if (!judgeTaken(c, name))
                return;
        std::vector<std::string> steps;
        ws::UniqueFd parent;
        struct ::stat st;
        for (bool taken = false;; taken = true) {
            if (!reach(c.a, c.line, steps, parent, st))
                return;
            const std::string& tail = steps.back();
            const bool isDir = S_ISDIR(st.st_mode);
            if (isDir && stemmed(tail, kUnpackStem)) {
                if (removeTreeAt(parent.get(), tail))
                    markUndone(c.line);
                else
                    error("the unpack folder " + c.a + " could not be removed");
                return;
            }
            if (isDir) {
                if (ws::unlinkat(parent.get(), tail.c_str(), AT_REMOVEDIR) == 0 ||
                    errno == ENOTEMPTY || errno == EEXIST)
                    markUndone(c.line);
                else
                    error("the folder " + c.a + " could not be removed");
                return;
            }
            if (isOriginalOf(c, st)) {
                markUndone(c.line);
                return;
            }
            // A private name is reached by the call alone: removed by name.
            if (marked(tail, kNewMark)) {
                removeByName(c, parent.get(), tail);
                return;
            }
            if (matchesDone(c, st)) {
                if (taken) {
                    error(c.a + " changed while it was judged: kept");
                    return;
                }
                if (!take(c, parent.get(), tail))
                    return;
                continue;
            }
            settle(c, c.a + " does not match what the call wrote: left in place" +
                          keptText(c, "; the original stays as "));
            return;
        }
    }

    // The private name the `aside` before c kept c's original under, after
    // lead ("" without one).
    std::string keptText(const Change& c, const std::string& lead) const {
        std::string kept;
        for (const Change& d : *changes)
            if (d.line < c.line && d.kind == "aside" && d.a == c.a)
                kept = d.b;
        return kept.empty() ? kept : lead + kept;
    }

    void removeByName(const Change& c, int parent, const std::string& tail) {
        if (ws::unlinkat(parent, tail.c_str(), 0) == 0 || errno == ENOENT) {
            markUndone(c.line);
        } else {
            failedPaths.insert(c.a);
            error(c.a + " could not be removed");
        }
    }

    // Takes the call's file away from its visible path to remove it (rule 14), so
    // that an entry another process swaps in after the test never goes
    // instead: a `take` record (flushed) names a free private name beside
    // the path, the entry is moved there without replacing, and is judged
    // there, where only this step reaches it. Where the journal cannot hold
    // the record, no private name may hide what it moves: the file is
    // removed by name after the test, as the record's mark failure says.
    // True when the path is to be tested again.
    bool take(const Change& c, int parent, const std::string& tail) {
        std::string name;
        struct ::stat st;
        (void)claimFreeName(
            [&] {
                return "." + tail + kNewMark + std::to_string(::getpid()) + "-" +
                       std::to_string(gJournalCount++);
            },
            [&](const std::string& candidate) {
                if (ws::fstatat(parent, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                    errno != ENOENT)
                    return mhvxNameTry::Taken;
                name = candidate;
                return mhvxNameTry::Claimed;
            });
        if (name.empty() || !mark("take\t" + std::to_string(c.line) + "\t" + escaped(name))) {
            removeByName(c, parent, tail);
            return false;
        }
        if (ws::renameat2(parent, tail.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == ENOENT)
                return true;  // gone meanwhile: nothing of the call's stands there
            failedPaths.insert(c.a);
            error(c.a + " could not be moved to " + name + " (" + std::strerror(errno) + "): kept");
            return false;
        }
        if (ws::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error(name + " cannot be judged (" + std::strerror(errno) + "): kept");
            return false;
        }
        return judge(c, parent, tail, name, st);
    }

    // What a `take` of c moved to the private name `name`, if it is there.
    bool judgeTaken(const Change& c, const std::string& name) {
        std::vector<std::string> steps;
        (void)stepsOf(c.a, steps);
        const ws::UniqueFd parent(walkToParent(rootFd, steps));
        struct ::stat st;
        if (!parent.valid() ||
            ws::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return true;  // never moved there, or judged already
            error(c.a + " cannot be reached below the root (" + std::strerror(errno) + "): kept");
            return false;
        }
        return judge(c, parent.get(), steps.back(), name, st);
    }

    // Judges what stands at a private name of c's path, moved there by a
    // `take`: the call's file is removed; anything else goes back to the
    // path, never over a file, and where the path was taken meanwhile it
    // stays under the private name, said once. True when the path is to be
    // tested again.
    bool judge(const Change& c, int parent, const std::string& tail, const std::string& name,
               const struct ::stat& st) {
        if (!S_ISDIR(st.st_mode) && !isOriginalOf(c, st) && matchesDone(c, st, true)) {
            if (ws::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
                return true;
            failedPaths.insert(c.a);
            error(name + " could not be removed");
            return false;
        }
        if (ws::renameat2(parent, name.c_str(), parent, tail.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST) {
            settle(c, c.a +
                          " was taken while the recovery judged what stood there: that stays as " +
                          name + keptText(c, "; the original stays as "));
            return false;
        }
        error(name + " could not go back to " + c.a + " (" + std::strerror(errno) + "): kept");
        return false;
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

    // aside or move: back to its path, never over a file (rule 17). The original
    // already there is a step done; a place taken by the user is settled.
    void undoMove(const Change& c) {
        if (c.kind == "aside" && settledPaths.count(c.a)) {
            settledNow.insert(c.line);  // its path's fetch was settled
            if (settledOut)
                settledOut->insert(c.line);
            return;
        }
        std::vector<std::string> from, to;
        (void)stepsOf(c.a, from);
        if (c.hasOriginal) {
            ws::UniqueFd at;
            struct ::stat now;
            if (look(from, at, now) == 0 && sameIdentity(now, c.originalDev, c.originalInode)) {
                markUndone(c.line);
                return;
            }
        }
        ws::UniqueFd kept;
        struct ::stat st;
        if (!reach(c.b, c.line, to, kept, st))
            return;
        const ws::UniqueFd back(walkToParent(rootFd, from));
        if (back.get() >= 0 && ws::renameat2(kept.get(), to.back().c_str(), back.get(),
                                             from.back().c_str(), RENAME_NOREPLACE) == 0) {
            markUndone(c.line);
            return;
        }
        const int saved = errno;
        if (back.get() >= 0 && saved == EEXIST && !failedPaths.count(c.a)) {
            settle(c, c.a + " holds a file the call did not write; the original stays as " + c.b);
            return;
        }
        error(c.b + " could not go back to " + c.a + " (" + std::strerror(saved) + "): kept");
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
};

// The one undo routine of a call, for its own roll-back and for the
// recovery alike (rule 15): every change after line `after` that is
// neither undone nor settled, newest first (rule 12).
void undoChanges(Recovery& r, const std::vector<Change>& changes, int after) {
    r.changes = &changes;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (it->undone || it->settled || it->line <= after)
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

bool digitsOf(const std::string& text, unsigned long long& value) {
    if (!numeral(text, 0, text.size()) || text.size() > 19)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// One `done` record after its `fetch`, as its form writes it.
bool parseDone(const std::vector<std::string>& f, int form, const std::string& root,
               std::vector<Change>& changes) {
    std::string rel;
    if (f.size() != (form == 1 ? 4u : 6u) || !pathField(f[1], form, root, rel) || changes.empty() ||
        changes.back().kind != "fetch" || changes.back().a != rel || changes.back().hasDone)
        return false;
    Change& fetched = changes.back();
    unsigned long long size = 0;
    if (form == 3) {
        if (!digitsOf(f[2], fetched.dev) || !digitsOf(f[3], fetched.inode) ||
            !digitsOf(f[4], size) || !timeOf(f[5], fetched.mtime))
            return false;
    } else if (!digitsOf(f[2], size) || !timeOf(f[3], fetched.mtime) ||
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

// Opens and locks the journal `name` of the root, as a recovery takes it
// (rule 7):
// never a link, a FIFO or a device, only a regular file of this user within
// the caps, never one another holds the lock of. False (logged) when it
// is left alone.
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

}  // namespace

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
