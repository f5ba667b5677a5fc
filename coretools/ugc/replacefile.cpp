// Files replaced the way a careful editor saves them: the one way every path
// that replaces an existing model file (a whole-file write, an output
// handle's close, an edit's recompressed file, the tag pack) puts a complete
// temporary in its place, and the temporaries themselves.
//
// A temporary is made beside the file (or in the process's temporary folder
// when that folder takes no new file), private until it is placed. An
// existing file is replaced by a rename only when the temporary could take
// its owner, group, mode and extended attributes and the file has one link;
// otherwise the accepted content is copied over the file in place. A new
// version takes its name only where no file has it.

#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/ugcfile.h"
#include "coretools/ugctag.h"

#include "openfiles.h"
#include "ugcinternal.h"

#include "winshim/path.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace coretools::ugcopen;
namespace ws = winshim::sys;

namespace {

// The mark between the file's own name and the random part of a temporary.
constexpr const char kTempMark[] = ".mhvxtmp";
// Bytes a name may have on the file systems the files live on.
constexpr size_t kNameMax = 255;
// The random part make_temp_file_name adds.
constexpr size_t kTokenBytes = 12;
// Links followed before a name counts as a loop (the kernel's own limit).
constexpr int kLinkHops = 40;
// The copy's piece.
constexpr size_t kCopyPiece = 1 << 16;
// The start of a file written over in place that stays spoiled until every
// other byte is written and synced; its first byte is written last, alone.
constexpr size_t kFirstBlock = 4096;
// What the spoiled block begins with; NUL bytes fill the rest of it. A
// first line that is one NUL byte: no reader takes a NUL as a header's
// start, a level's digit, a marker's "#", a field name's "@" or a binary
// part's first byte, so a model's open refuses the file and a structure's
// read finds a line without a level (a format error). The LF makes it a
// line: a block of NUL bytes alone has none, and a file with no line in
// it reads as an empty structure at 0. It sits at the second byte so that
// any write of the block that wrote two bytes wrote it too.
constexpr char kSpoiledStart[] = {'\0', '\n'};
// Times a name is judged before its placing gives up: once, then again
// each time another file took the name between the judging and the rename.
constexpr int kJudgings = 3;

std::string folderOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// A UTF-8 text cut to at most n bytes, never inside a character.
std::string cutUtf8(const std::string& text, size_t n) {
    if (text.size() <= n)
        return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

// What the calling thread's last placing left besides the file: a file
// partly written and the temporary holding its whole content, or a file
// holding the new content and the temporary's name holding another
// program's file. Each thread's own: a host's thread asks after its own
// save, whatever other threads save meanwhile.
struct LeftFiles {
    int kind = UGC_LEFT_NOTHING;
    std::string file;
    std::string kept;
};
thread_local LeftFiles tLeft;

// The record taken, and the failure reported at the banner level (a host
// that set the error log flag sees it; a normal run with the default flags
// prints nothing).
void noteLeftFiles(int kind, const std::string& file, const std::string& kept) {
    tLeft.kind = kind;
    // An exhausted memory keeps the kind without the names: nothing after
    // a placing may throw.
    try {
        tLeft.file = file;
        tLeft.kept = kept;
    } catch (const std::bad_alloc&) {
        tLeft.file.clear();
        tLeft.kept.clear();
    }
    if (kind == UGC_LEFT_PARTLY_COPIED)
        log_level_error("ugc_place_file", 'E',
                        "%s is partly written; its whole new content is kept in %s", file.c_str(),
                        kept.c_str());
    else
        log_level_error("ugc_place_file", 'E',
                        "%s holds the new content; %s holds another program's file, put under "
                        "that name meanwhile",
                        file.c_str(), kept.c_str());
}

// A name into a caller's buffer of UGC_LEFT_NAME_BYTES, cut at a character.
void giveName(char* out, const std::string& name) {
    if (!out)
        return;
    const std::string cut = cutUtf8(name, UGC_LEFT_NAME_BYTES - 1);
    std::memcpy(out, cut.c_str(), cut.size() + 1);
}

// The permissions a direct create gives (0666 less the umask, read without
// changing it).
mode_t createMode() {
    mode_t mask = 022;
    // allow(call-table): reads the process's own umask from the kernel's status text, not a user's
    // file
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

void syncFolder(const std::string& folder) {
    const ws::UniqueFd fd(ws::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ws::fsync(fd.get());
}

// Every extended attribute of an open file, name and value; false when they
// cannot be read (a file system without them has none).
bool attributesOf(int fd, std::vector<std::pair<std::string, std::string>>* out) {
    out->clear();
    ssize_t n = ws::flistxattr(fd, nullptr, 0);
    if (n < 0)
        return errno == ENOTSUP;
    if (n == 0)
        return true;
    std::string names(static_cast<size_t>(n), '\0');
    n = ws::flistxattr(fd, names.data(), names.size());
    if (n < 0)
        return false;
    names.resize(static_cast<size_t>(n));
    for (size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty())
            continue;
        ssize_t v = ws::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (v < 0)
            return false;
        std::string value(static_cast<size_t>(v), '\0');
        v = ws::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (v < 0)
            return false;
        value.resize(static_cast<size_t>(v));
        out->emplace_back(name, value);
    }
    return true;
}

bool sameAttributes(std::vector<std::pair<std::string, std::string>> a,
                    std::vector<std::pair<std::string, std::string>> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// The temporary takes the file's owner and group (where the process may),
// then its mode (after the owner, which clears set-id bits), then its
// extended attributes; true only when each reads back equal.
bool takeAttributes(int temp, const struct stat& made, int file, const struct stat& want) {
    struct stat st = made;
    if ((st.st_uid != want.st_uid || st.st_gid != want.st_gid) &&
        ws::fchown(temp, want.st_uid, want.st_gid) != 0)
        return false;
    if (ws::fchmod(temp, want.st_mode & 07777) != 0)
        return false;
    std::vector<std::pair<std::string, std::string>> wanted;
    std::vector<std::pair<std::string, std::string>> had;
    if (!attributesOf(file, &wanted))
        return false;
    // One that cannot be set may be there already (a label the folder
    // gives): the reading back judges.
    for (const auto& [name, value] : wanted)
        (void)ws::fsetxattr(temp, name.c_str(), value.data(), value.size(), 0);
    if (ws::fstat(temp, &st) != 0 || st.st_uid != want.st_uid || st.st_gid != want.st_gid ||
        (st.st_mode & 07777) != (want.st_mode & 07777))
        return false;
    return attributesOf(temp, &had) && sameAttributes(wanted, had);
}

// The file's blocks for `length` bytes reserved without changing its size
// (FALLOC_FL_KEEP_SIZE; glibc's emulation would write through the file):
// 0, also where the system offers no reservation; else an errno value,
// *changed set when the file may differ from its `had` bytes.
int reserveLength(int file, off_t length, off_t had, bool* changed) {
    if (ws::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, length) == 0)
        return 0;
    const int refused = errno;
    if (refused == EOPNOTSUPP || refused == ENOSYS)
        return 0;
    // A reservation that failed may still have taken blocks past the end
    // (ext4 keeps what it allocated): the old length given back frees them,
    // every byte as it was. Where even that fails, the file is answered as
    // changed, its content kept in the temporary.
    if (ws::ftruncate(file, had) != 0) {
        *changed = true;
        return refused;
    }
    return refused == EINVAL ? 0 : refused;
}

// The accepted content copied over the open file: the new length reserved
// first where the system can, so that a full disk fails before a byte
// changes; then the file's first block spoiled, the rest copied and synced,
// and the first block written last and synced, so that a copy cut anywhere
// leaves a file the library refuses. 0, else an errno value with *changed
// telling whether a byte of the file may have changed (the temporary then
// keeps the whole content).
int copyOver(int temp, int file, bool* changed) {
    *changed = false;
    struct stat st {};
    struct stat had {};
    if (ws::fstat(temp, &st) != 0 || ws::fstat(file, &had) != 0)
        return errno;
    const off_t length = st.st_size;
    if (length > 0) {
        const int refused = reserveLength(file, length, had.st_size, changed);
        if (refused != 0)
            return refused;
    }
    // A failure before the first byte changes gives back the blocks the
    // reservation took past the end: the file as it was, its blocks too.
    // Where that fails, the file is answered as changed, its content kept
    // in the temporary.
    const auto unchanged = [&](int failed) {
        if (!*changed && length > 0 && ws::ftruncate(file, had.st_size) != 0)
            *changed = true;
        return failed;
    };
    // As large as the content needs, at most a piece; not filled: every
    // byte used is read into it first.
    const size_t room = static_cast<size_t>(std::clamp<off_t>(length, 1, kCopyPiece));
    const std::unique_ptr<char[]> piece(new char[room]);
    const size_t first = static_cast<size_t>(std::min<off_t>(length, kFirstBlock));
    size_t put = 0;
    if (first > 0) {
        std::memset(piece.get(), 0, first);
        std::memcpy(piece.get(), kSpoiledStart, std::min(first, sizeof kSpoiledStart));
        if (ws::lseek(file, 0, SEEK_SET) != 0)
            return unchanged(errno ? errno : EIO);
        const bool spoiled = ws::writeAll(file, piece.get(), first, &put);
        // A first write that wrote nothing left the file as it was.
        if (!spoiled && put == 0)
            return unchanged(errno ? errno : EIO);
        *changed = true;
        if (!spoiled)
            return errno ? errno : EIO;
    }
    *changed = true;
    if (ws::lseek(temp, static_cast<off_t>(first), SEEK_SET) != static_cast<off_t>(first))
        return errno ? errno : EIO;
    for (;;) {
        const ssize_t got = ws::read(temp, piece.get(), room);
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (!ws::writeAll(file, piece.get(), static_cast<size_t>(got)))
            return errno ? errno : EIO;
    }
    if (ws::ftruncate(file, length) != 0 || ws::fsync(file) != 0)
        return errno;
    if (first > 0) {
        size_t got = 0;
        while (got < first) {
            const ssize_t n =
                ws::pread(temp, piece.get() + got, first - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            got += static_cast<size_t>(n);
        }
        // The block past the spoiled start first, then its LF's byte, then
        // its first byte, each alone (a write of one byte is never cut): a
        // write cut anywhere leaves the spoiled first line, or its NUL
        // before the whole of the rest; until the first byte is in, the
        // file stays spoiled. A failing sync spoils it again, so that only
        // a synced whole is ever read.
        const size_t spoilt = std::min(first, sizeof kSpoiledStart);
        const size_t from[] = {spoilt, 1, 0};
        const size_t to[] = {first, std::min<size_t>(first, 2), 1};
        for (int step = 0; step < 3; ++step) {
            const off_t at = static_cast<off_t>(from[step]);
            if (from[step] < to[step] &&
                (ws::lseek(file, at, SEEK_SET) != at ||
                 !ws::writeAll(file, piece.get() + from[step], to[step] - from[step])))
                return errno ? errno : EIO;
        }
        if (ws::fsync(file) != 0) {
            const int failed = errno;
            if (ws::lseek(file, 0, SEEK_SET) == 0)
                (void)ws::writeAll(file, kSpoiledStart, spoilt);
            return failed;
        }
    }
    return 0;
}

// Whether two folders are one (device and inode), whatever their texts.
bool sameFolder(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    struct stat sa {};
    struct stat sb {};
    return ws::stat(a.c_str(), &sa) == 0 && ws::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The temporary renamed over `to` only while `to` still holds the file
// judged: exchanged with it, then the file that came out checked and, when
// it is another (put there since the judging), exchanged back. 0 placed
// (the judged file's last name removed); EAGAIN when the name holds
// another file and must be judged again; EBUSY when the new content took
// the name but another program's file, put there meanwhile, could not be
// given it back and stays under the temporary's name; another errno value
// when the rename failed (nothing changed). *left tells whether the
// temporary's name still holds the replaced file (its removal failed).
int swapIn(const std::string& temp, const std::string& to, const struct stat& judged, bool* left) {
    *left = false;
    if (ws::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        const int refused = errno;
        if (refused == ENOENT)
            return EAGAIN;
        if (refused != EINVAL && refused != ENOSYS && refused != EOPNOTSUPP)
            return refused;
        // No exchange offered: the name looked at just before the rename.
        struct stat now {};
        if (ws::lstat(to.c_str(), &now) != 0 || now.st_dev != judged.st_dev ||
            now.st_ino != judged.st_ino)
            return EAGAIN;
        return ws::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    struct stat out {};
    if (ws::lstat(temp.c_str(), &out) == 0 && out.st_dev == judged.st_dev &&
        out.st_ino == judged.st_ino) {
        // The replaced file's last name; a failure leaves it under the
        // temporary's name, the new content in place, for one more try.
        *left = ws::unlink(temp.c_str()) != 0 && errno != ENOENT;
        return 0;
    }
    // Another program's file came out: it goes back under its name. Where
    // it cannot, it stays under the temporary's name (EBUSY), never removed.
    if (ws::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        return EBUSY;
    return EAGAIN;
}

// The temporary at temp given the name `to` only where no file has it:
// renameat2 without replacing, or a link and an unlink where the file system
// refuses that. 0, EEXIST when the name is taken, another errno value when
// neither is offered or the name cannot be made.
int placeNew(const std::string& temp, const std::string& to) {
    if (ws::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS && refused != EOPNOTSUPP)
        return refused;
    if (ws::linkat(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return errno;
    ws::unlink(temp.c_str());
    return 0;
}

// A name's folder translated to its Linux path, then the name's last part
// as it is; empty when the folder cannot be translated.
std::string linuxNameIn(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    if (cut == std::string::npos || cut + 1 >= name.size())
        return winshim::toLinuxPath(name);
    const std::string folder = winshim::toLinuxPath(name.substr(0, cut + 1));
    if (folder.empty())
        return folder;
    return (folder.back() == '/' ? folder : folder + "/") + name.substr(cut + 1);
}

int placeNewVersion(const std::string& temp, ws::UniqueFd fd, pfa* target) {
    // A new version takes a new file's mode.
    if (ws::fchmod(fd.get(), createMode()) != 0) {
        fd.reset();
        ws::unlink(temp.c_str());
        return UGC_E_FAILED;
    }
    fd.reset();
    // The folder was listed once when the version was chosen: a name taken
    // since (another writer's new version) moves this one on.
    for (int version = std::max<int>(1, pfa_get_version(target)); version <= INT16_MAX; ++version) {
        if (pfa_put_version(target, version) != 0)
            break;
        // The folder is translated (it exists, so no listing), the version's
        // own name kept as the pfa spells it: a name taken meanwhile answers
        // EEXIST below, so no listing of the folder is needed to find it.
        const std::string to = linuxNameIn(fullName(target));
        if (to.empty())
            break;
        // Made before the rename: nothing after it may fail or throw.
        const std::string folder = folderOf(to);
        const int placed = placeNew(temp, to);
        if (placed == 0) {
            syncFolder(folder);
            return UGC_OK;
        }
        if (placed != EEXIST)
            break;
    }
    ws::unlink(temp.c_str());
    return UGC_E_FAILED;
}

}  // namespace

int ugc_final_path(const std::string& path, std::string* out, bool* exists) {
    std::string at = path;
    for (int hop = 0; hop <= kLinkHops; ++hop) {
        struct stat st {};
        if (ws::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            *out = at;  // a dangling link makes the file it names
            if (exists)
                *exists = false;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = at;
            if (exists)
                *exists = true;
            return 0;
        }
        std::string next(PFA_TEXT_CAP * 4, '\0');
        const ssize_t n = ws::readlink(at.c_str(), next.data(), next.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= next.size())
            return ENAMETOOLONG;
        next.resize(static_cast<size_t>(n));
        at = !next.empty() && next[0] == '/' ? next : folderOf(at) + "/" + next;
    }
    return ELOOP;
}

int ugc_place_file(const char* temp_name, pfa* target, int how) {
    const std::string temp = temp_name ? winshim::toLinuxPath(temp_name) : std::string();
    if (temp.empty() || !target)
        return UGC_E_FAILED;
    ws::UniqueFd owned(ws::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // Synced before the name is judged: no wait between judging and rename.
    if (!owned.valid() || ws::fsync(owned.get()) != 0) {
        owned.reset();
        ws::unlink(temp.c_str());
        return UGC_E_FAILED;
    }
    if (how == UGC_PLACE_NEW_VERSION)
        return placeNewVersion(temp, std::move(owned), target);
    const int fd = owned.get();
    std::string path;
    const std::string named = winshim::toLinuxPath(fullName(target));
    int result = UGC_E_FAILED;
    // The temporary's name holds nothing to remove (renamed away, the
    // replaced file it took removed) or another program's file (not given
    // back).
    bool leaveName = false;
    for (int round = 0;
         round < kJudgings && !named.empty() && ugc_final_path(named, &path, nullptr) == 0;
         ++round) {
        // Made before any rename: nothing after it may fail or throw.
        const std::string folder = folderOf(path);
        // Writable as the in-place open judged it: opened for writing, not
        // truncated, whatever its mode bits say; a pipe without a reader
        // refuses at once rather than waiting.
        ws::UniqueFd opened(ws::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        const int file = opened.get();
        if (!opened.valid()) {
            if (errno != ENOENT)
                break;
            // No file yet (a name with no file, a dangling link): made as a
            // new file is, where no file has taken the name meanwhile.
            if (ws::fchmod(fd, createMode()) != 0)
                break;
            const int placed = placeNew(temp, path);
            if (placed == 0) {
                syncFolder(folder);
                result = UGC_OK;
            }
            // A name that had no file when its write began is the other
            // writer's once taken; any other name is judged again.
            if (placed == EEXIST && how != UGC_PLACE_NEW_NAME)
                continue;
            break;
        }
        struct stat st {};
        struct stat own {};
        // A name that had no file when its write began and has one now:
        // another writer's, left to it. A name that is not a regular file
        // (a pipe, a device) takes no content.
        if (how == UGC_PLACE_NEW_NAME || ws::fstat(file, &st) != 0 || ws::fstat(fd, &own) != 0 ||
            !S_ISREG(st.st_mode))
            break;
        const bool renamable = st.st_nlink == 1 && st.st_dev == own.st_dev &&
                               sameFolder(folderOf(temp), folder) &&
                               takeAttributes(fd, own, file, st);
        if (renamable) {
            // A rename refused here fails the call: the file stays as it was.
            bool left = false;
            const int swapped = swapIn(temp, path, st, &left);
            if (swapped == 0 || swapped == EBUSY)
                syncFolder(folder);
            if (swapped == 0)
                result = UGC_OK;
            // The new content under the name, another program's file under
            // the temporary's: neither as it was nor a partly new file.
            if (swapped == EBUSY)
                result = UGC_PLACE_OTHERS_KEPT;
            if (swapped == EAGAIN)
                continue;
            leaveName = (swapped == 0 && !left) || swapped == EBUSY;
            break;
        }
        bool changed = false;
        const int copied = copyOver(fd, file, &changed);
        // Synced whole: what the close then says changes nothing of it.
        opened.close();
        if (copied == 0)
            result = UGC_OK;
        else if (changed)
            result = UGC_PLACE_CHANGED;
        break;
    }
    owned.reset();
    // A file left partly new is named with the temporary that holds its
    // whole new content: the caller's user must learn where it is.
    if (result == UGC_PLACE_CHANGED) {
        dbg_err_info("ugc_place_file", "%s is partly written; its whole new content is kept in %s",
                     path.c_str(), temp.c_str());
        noteLeftFiles(UGC_LEFT_PARTLY_COPIED, path, temp);
    } else if (result == UGC_PLACE_OTHERS_KEPT) {
        noteLeftFiles(UGC_LEFT_OTHERS_FILE, path, temp);
    }
    // A copy that failed part-way leaves the whole content in the
    // temporary, under its own name. The replaced file a rename left under
    // that name when its removal failed is removed once more here.
    if (result != UGC_PLACE_CHANGED && !leaveName)
        ws::unlink(temp.c_str());
    return result;
}

void coretools::ugcopen::forgetLeftFiles() {
    tLeft.kind = UGC_LEFT_NOTHING;
    tLeft.file.clear();
    tLeft.kept.clear();
}

int ugc_get_partly_written(char* file, char* kept) {
    giveName(file, tLeft.file);
    giveName(kept, tLeft.kept);
    return tLeft.kind;
}

int ugc_copy_through_location(const char* temp_name, pfa* target) {
    PfaHandle temp(pfa_new_from_name(temp_name));
    int result = UGC_E_FAILED;
    if (temp.get() && pfa_fopen(temp.get(), PFA_VERSION_AS_NAMED, "rb") == 0) {
        const int selector =
            pfa_get_version(target) != 0 ? PFA_VERSION_AS_NAMED : PFA_VERSION_NEXT_NEW;
        if (pfa_fopen(target, selector, "wb") == 0) {
            const int copied = pfa_copy_stream(temp.get(), target);
            const int closed = pfa_close(target);
            result = copied == 0 && closed == 0 ? UGC_OK : UGC_E_FAILED;
        } else {
            pfa_close(temp.get());
        }
    }
    deleteByName(temp_name);
    return result;
}

pfa* ugc_temp_beside(const pfa* file, int /*obj_type*/, const char* mode) {
    PfaHandle copy(pfa_dup(file));
    if (!copy.get() || !mode)
        return nullptr;
    const std::string full = fullName(file);
    const size_t cut = full.find_last_of("/\\");
    const std::string own = cut == std::string::npos ? full : full.substr(cut + 1);
    std::string folder = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
    // Beside the file where its folder takes a new file, else in the
    // process's temporary folder.
    if (folder.empty() || pfa_host_is_local(file) != 1 ||
        ws::access(winshim::toLinuxPath(folder).c_str(), W_OK | X_OK) != 0)
        folder.clear();
    for (int place = folder.empty() ? 1 : 0; place < 2; ++place) {
        if (place == 1)
            folder.clear();
        // "." <as much of the name as fits> ".mhvxtmp" <random>: never a
        // model type's extension, never one of the file's versions.
        const size_t added = 1 + (sizeof kTempMark - 1) + kTokenBytes;
        size_t room = kNameMax - added;
        if (!folder.empty())
            room = std::min(
                room, static_cast<size_t>(PFA_TEXT_CAP - 1) -
                          std::min(folder.size() + added, static_cast<size_t>(PFA_TEXT_CAP - 1)));
        std::string prefix(1, '.');
        prefix.append(cutUtf8(own, room));
        prefix.append(kTempMark);
        for (int attempt = 0; attempt < 8; ++attempt) {
            char name[PATH_TEXT_MAX + 1] = "";
            if (!make_temp_file_name(folder.empty() ? nullptr : folder.c_str(), prefix.c_str(),
                                     nullptr, name) ||
                pfa_put_full_name_low(copy.get(), nullptr, name, 0) != 0)
                break;
            // The name was just found free, so it is no folder: the
            // exclusive create judges a name taken since.
            const int result = pfa_fopen_private(copy.get(), mode);
            if (result == 0)
                return copy.release();
            if (result != PFA_E_EXIST)
                break;
        }
    }
    return nullptr;
}
