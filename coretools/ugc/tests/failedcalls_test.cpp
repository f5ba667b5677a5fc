// Every file-system call a replacing path makes, failed one at a time, each
// way it fails on a real system: the answer and what the path left agree.
//
// Paths: ugc_write_struct_to_file by a version's name and by the plain
// name, an output handle keeping a file's name and one by the plain name,
// ugc_close_edit of a compressed model, ugc_pack_ugc_file; each over a plain
// file, a file with a second hard link, and through a symbolic link.
//
// A run counts the calls of the call table the path makes; then each call k
// is failed in its own point, in each way its entry fails:
//
//   -1 with ENOSPC, EIO or EDQUOT    (ENOSPC and EDQUOT where the call can
//                                     take space)
//   a write short by one byte        the next write of that descriptor then
//                                     fails with ENOSPC
//   the reservation growing the      mode 0 (and posix_fallocate) the size,
//   file, then ENOSPC                FALLOC_FL_KEEP_SIZE blocks past the end
//   EINTR                            read and write, ftruncate, fallocate
//
// Each point is judged:
//   success         the new content whole under its name, every other file
//                   as it was, no temporary left but one holding the new
//                   content whole (its unlink after the placing failed)
//   as it was       a failure with every file byte for byte as it was:
//                   size, allocated blocks no more than before, mode, links,
//                   the folder's names (an edit close keeps its edits' copy)
//   cut             a failure part-way through a copy in place: a file the
//                   library's open or read refuses, the whole new content in
//                   the one temporary added
//   placed          a failure after the new content took its name: the new
//                   content whole under the name, no temporary but one
//                   holding the new content
// A point where write answers EINTR passes only with success. Then a fresh
// open reads nothing at 0 that the disk does not hold; the pack's handle is
// used on (every tag read, the table written, the close) first, and reads
// nothing at 0 but a tag's own content. The write-failed latch is never set
// by a success.
//
// Two more paths hold a structure past the held bound (lowered while they
// run): a compressing output handle, whose held lines go through a private
// file into the compressor (its open, writes, seek and reads among the
// calls), the close's last compressed piece included; and an output handle
// whose structure, written through into its temporary, is refused by the
// text its hook gave, so that its lines are cut back (ftruncate): a cut
// back that fails answers -1 from the write and the close, never the
// refusal, and is not counted in lines_refused. Last, another program's
// save meets a placing's exchange and its name cannot be given back.
//
// The points run in this process; the files live on a memory file system
// where there is one.

#include "coretools/pfa.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "heldlines.h"
#include "ugc_fixture.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/path.h"
#include "winshim/syscall.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace failedcallstest {

namespace fs = std::filesystem;
namespace ws = winshim::sys;
using namespace ugctest;

// ===========================================================================
// 1. The stand-ins
// ===========================================================================

// How a call fails.
enum Way { kEio, kEnospc, kEdquot, kShort, kGrow, kEintr, kWays };
const char* const kWayNames[] = {"EIO", "ENOSPC", "EDQUOT", "short", "grown", "EINTR"};

// The entries stood in for, with the ways each fails.
struct EntryWays {
    const char* name;
    unsigned ways;  // bits of Way
};
constexpr unsigned bit(Way w) { return 1u << w; }
constexpr unsigned kSpace = bit(kEio) | bit(kEnospc) | bit(kEdquot);
const EntryWays kEntries[] = {
    {"open", kSpace},
    {"close", kSpace},
    {"read", bit(kEio) | bit(kEintr)},
    {"write", kSpace | bit(kShort) | bit(kEintr)},
    {"pread", bit(kEio) | bit(kEintr)},
    {"lseek", bit(kEio)},
    {"fsync", kSpace},
    {"ftruncate", bit(kEio) | bit(kEintr)},
    {"fstat", bit(kEio)},
    {"stat", bit(kEio)},
    {"lstat", bit(kEio)},
    {"access", bit(kEio)},
    {"chmod", bit(kEio)},
    {"unlink", bit(kEio)},
    {"rmdir", bit(kEio)},
    {"mkdir", kSpace},
    {"rename", kSpace},
    {"opendir", bit(kEio)},
    {"readdir", bit(kEio)},
    {"closedir", bit(kEio)},
    {"readlink", bit(kEio)},
    {"getcwd", bit(kEio)},
    {"utimensat", bit(kEio)},
    {"renameat2", kSpace},
    {"flock", bit(kEio)},
    {"statvfs", bit(kEio)},
    {"statfs", bit(kEio)},
    {"chown", bit(kEio)},
    {"fchown", bit(kEio)},
    {"faccessat", bit(kEio)},
    {"fcntl", bit(kEio)},
    {"openat", kSpace},
    {"fstatat", bit(kEio)},
    {"unlinkat", bit(kEio)},
    {"fcntl_lock", bit(kEio)},
    {"syncfs", bit(kEio) | bit(kEnospc)},
    {"linkat", kSpace},
    {"fchmod", bit(kEio)},
    {"posix_fallocate", bit(kEio) | bit(kGrow)},
    {"flistxattr", bit(kEio)},
    {"fgetxattr", bit(kEio)},
    {"fsetxattr", kSpace},
    {"fallocate", kSpace | bit(kGrow) | bit(kEintr)},
};
constexpr int kEntryCount = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);

// The state of the stand-ins: armed only around the path's call.
struct Arming {
    bool armed = false;
    long calls = 0;          // calls counted while armed
    long failAt = 0;         // the call to fail (1-based); 0 none
    Way way = kEio;          // how
    int shortFd = -1;        // the descriptor whose next write fails
    std::vector<int> trail;  // the entries called, in order (counting run)
    bool keepTrail = false;
    std::string failed;        // what was failed: entry, descriptor's file, way
    bool failedWrite = false;  // a write failed, wholly or short
};
Arming gArm;
ws::SyscallPtr gReal[kEntryCount];

std::string fdName(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[512] = "";
    const ssize_t n = ::readlink(link, name, sizeof name - 1);
    return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string("?");
}

// Whether this call fails: counts it, and at the chosen call records what.
bool failHere(int entry, const std::string& what) {
    if (!gArm.armed)
        return false;
    ++gArm.calls;
    if (gArm.keepTrail)
        gArm.trail.push_back(entry);
    if (gArm.calls != gArm.failAt)
        return false;
    gArm.failed = std::string(kEntries[entry].name) + " " + what + " " + kWayNames[gArm.way];
    return true;
}

int errnoOf(Way w) {
    switch (w) {
        case kEnospc:
        case kShort:
        case kGrow:
            return ENOSPC;
        case kEdquot:
            return EDQUOT;
        case kEintr:
            return EINTR;
        default:
            return EIO;
    }
}

template <typename R>
R failed(Way w) {
    errno = errnoOf(w);
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

// The generic stand-in of entry I: counted, and failed as -1 (null) with
// the way's errno value.
template <int I, typename R, typename... A>
R standIn(A... a) {
    if (failHere(I, ""))
        return failed<R>(gArm.way);
    return reinterpret_cast<R (*)(A...)>(gReal[I])(a...);
}

int entryIndex(const char* name) {
    for (int i = 0; i < kEntryCount; ++i)
        if (std::strcmp(kEntries[i].name, name) == 0)
            return i;
    return -1;
}

ssize_t writeStandIn(int fd, const void* data, size_t n) {
    static const int self = entryIndex("write");
    auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(gReal[self]);
    if (gArm.armed && fd == gArm.shortFd) {
        // The write after a short one: the disk is full.
        ++gArm.calls;
        gArm.shortFd = -1;
        errno = ENOSPC;
        return -1;
    }
    if (!failHere(self, fdName(fd) + " (" + std::to_string(n) + " bytes)"))
        return real(fd, data, n);
    if (gArm.way == kShort && n > 1) {
        const ssize_t put = real(fd, data, n - 1);
        gArm.shortFd = fd;
        gArm.failedWrite = true;
        return put;
    }
    gArm.failedWrite = gArm.way != kEintr;
    return failed<ssize_t>(gArm.way == kShort ? kEnospc : gArm.way);
}

// A descriptor is released whatever close answers (Linux).
int closeStandIn(int fd) {
    static const int self = entryIndex("close");
    auto real = reinterpret_cast<int (*)(int)>(gReal[self]);
    if (fd == gArm.shortFd)
        gArm.shortFd = -1;  // the number may come back for another file
    if (!failHere(self, fdName(fd)))
        return real(fd);
    real(fd);
    return failed<int>(gArm.way);
}

// A folder's stream is released whatever closedir answers.
int closedirStandIn(DIR* dir) {
    static const int self = entryIndex("closedir");
    auto real = reinterpret_cast<int (*)(DIR*)>(gReal[self]);
    if (!failHere(self, ""))
        return real(dir);
    real(dir);
    return failed<int>(gArm.way);
}

// The reservation takes what it asks for (the size for mode 0, blocks past
// the end for FALLOC_FL_KEEP_SIZE) before it fails, as a file system does
// that runs out part-way.
int fallocateStandIn(int fd, int mode, off_t offset, off_t len) {
    static const int self = entryIndex("fallocate");
    auto real = reinterpret_cast<int (*)(int, int, off_t, off_t)>(gReal[self]);
    if (!failHere(self, fdName(fd)))
        return real(fd, mode, offset, len);
    if (gArm.way == kGrow) {
        if (real(fd, mode, offset, len) != 0 && !(mode & FALLOC_FL_KEEP_SIZE)) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_size < offset + len)
                (void)!::ftruncate(fd, offset + len);
        }
    }
    return failed<int>(gArm.way);
}

// glibc's call answers the errno value; its reservation sets the size as
// it allocates (ext4), even when it then fails.
int posixFallocateStandIn(int fd, off_t offset, off_t len) {
    static const int self = entryIndex("posix_fallocate");
    auto real = reinterpret_cast<int (*)(int, off_t, off_t)>(gReal[self]);
    if (!failHere(self, fdName(fd)))
        return real(fd, offset, len);
    if (gArm.way == kGrow)
        (void)real(fd, offset, len);
    return errnoOf(gArm.way);
}

template <int I, typename R, typename... A>
ws::SyscallPtr generic(R (*)(A...)) {
    return reinterpret_cast<ws::SyscallPtr>(&standIn<I, R, A...>);
}

// The stand-in of each entry, by index (the table above's order).
ws::SyscallPtr standInOf(int i) {
    using Dirent = struct dirent;
    switch (i) {
        case 0:
            return generic<0>(static_cast<int (*)(const char*, int, mode_t)>(nullptr));
        case 1:
            return reinterpret_cast<ws::SyscallPtr>(&closeStandIn);
        case 2:
            return generic<2>(static_cast<ssize_t (*)(int, void*, size_t)>(nullptr));
        case 3:
            return reinterpret_cast<ws::SyscallPtr>(&writeStandIn);
        case 4:
            return generic<4>(static_cast<ssize_t (*)(int, void*, size_t, off_t)>(nullptr));
        case 5:
            return generic<5>(static_cast<off_t (*)(int, off_t, int)>(nullptr));
        case 6:
            return generic<6>(static_cast<int (*)(int)>(nullptr));
        case 7:
            return generic<7>(static_cast<int (*)(int, off_t)>(nullptr));
        case 8:
            return generic<8>(static_cast<int (*)(int, struct stat*)>(nullptr));
        case 9:
            return generic<9>(static_cast<int (*)(const char*, struct stat*)>(nullptr));
        case 10:
            return generic<10>(static_cast<int (*)(const char*, struct stat*)>(nullptr));
        case 11:
            return generic<11>(static_cast<int (*)(const char*, int)>(nullptr));
        case 12:
            return generic<12>(static_cast<int (*)(const char*, mode_t)>(nullptr));
        case 13:
            return generic<13>(static_cast<int (*)(const char*)>(nullptr));
        case 14:
            return generic<14>(static_cast<int (*)(const char*)>(nullptr));
        case 15:
            return generic<15>(static_cast<int (*)(const char*, mode_t)>(nullptr));
        case 16:
            return generic<16>(static_cast<int (*)(const char*, const char*)>(nullptr));
        case 17:
            return generic<17>(static_cast<DIR* (*)(const char*)>(nullptr));
        case 18:
            return generic<18>(static_cast<Dirent* (*)(DIR*)>(nullptr));
        case 19:
            return reinterpret_cast<ws::SyscallPtr>(&closedirStandIn);
            return generic<19>(static_cast<int (*)(DIR*)>(nullptr));
        case 20:
            return generic<20>(static_cast<ssize_t (*)(const char*, char*, size_t)>(nullptr));
        case 21:
            return generic<21>(static_cast<char* (*)(char*, size_t)>(nullptr));
        case 22:
            return generic<22>(
                static_cast<int (*)(int, const char*, const struct timespec*, int)>(nullptr));
        case 23:
            return generic<23>(
                static_cast<int (*)(int, const char*, int, const char*, unsigned)>(nullptr));
        case 24:
            return generic<24>(static_cast<int (*)(int, int)>(nullptr));
        case 25:
            return generic<25>(static_cast<int (*)(const char*, struct statvfs*)>(nullptr));
        case 26:
            return generic<26>(static_cast<int (*)(const char*, struct statfs*)>(nullptr));
        case 27:
            return generic<27>(static_cast<int (*)(const char*, uid_t, gid_t)>(nullptr));
        case 28:
            return generic<28>(static_cast<int (*)(int, uid_t, gid_t)>(nullptr));
        case 29:
            return generic<29>(static_cast<int (*)(int, const char*, int, int)>(nullptr));
        case 30:
            return generic<30>(static_cast<int (*)(int, int, int)>(nullptr));
        case 31:
            return generic<31>(static_cast<int (*)(int, const char*, int, mode_t)>(nullptr));
        case 32:
            return generic<32>(static_cast<int (*)(int, const char*, struct stat*, int)>(nullptr));
        case 33:
            return generic<33>(static_cast<int (*)(int, const char*, int)>(nullptr));
        case 34:
            return generic<34>(static_cast<int (*)(int, int, struct flock*)>(nullptr));
        case 35:
            return generic<35>(static_cast<int (*)(int)>(nullptr));
        case 36:
            return generic<36>(
                static_cast<int (*)(int, const char*, int, const char*, int)>(nullptr));
        case 37:
            return generic<37>(static_cast<int (*)(int, mode_t)>(nullptr));
        case 38:
            return reinterpret_cast<ws::SyscallPtr>(&posixFallocateStandIn);
        case 39:
            return generic<39>(static_cast<ssize_t (*)(int, char*, size_t)>(nullptr));
        case 40:
            return generic<40>(static_cast<ssize_t (*)(int, const char*, void*, size_t)>(nullptr));
        case 41:
            return generic<41>(
                static_cast<int (*)(int, const char*, const void*, size_t, int)>(nullptr));
        case 42:
            return reinterpret_cast<ws::SyscallPtr>(&fallocateStandIn);
        default:
            return nullptr;
    }
}

// Every stand-in in the table for the object's life.
class StandIns {
public:
    StandIns() {
        for (int i = 0; i < kEntryCount; ++i) {
            gReal[i] = ws::getSystemCall(kEntries[i].name);
            mOverrides.push_back(std::make_unique<ws::ScopedOverride>(
                kEntries[i].name, reinterpret_cast<void (*)()>(standInOf(i))));
        }
    }

private:
    std::vector<std::unique_ptr<ws::ScopedOverride>> mOverrides;
};

// Arms the stand-ins for one scope: call failAt failed in `way` (0: none).
class Armed {
public:
    Armed(long failAt, Way way, bool trail = false) {
        gArm = Arming{};
        gArm.failAt = failAt;
        gArm.way = way;
        gArm.keepTrail = trail;
        gArm.armed = true;
    }
    ~Armed() { gArm.armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// ===========================================================================
// 2. What a folder holds
// ===========================================================================

struct Held {
    bool link = false;
    std::string target;  // a link's
    std::string bytes;
    off_t size = 0;
    blkcnt_t blocks = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    ino_t ino = 0;
};
using Snapshot = std::map<std::string, Held>;

Snapshot snapshotOf(const std::string& dir) {
    Snapshot out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string path = e.path().string();
        Held h;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        h.link = S_ISLNK(st.st_mode);
        if (h.link) {
            h.target = fs::read_symlink(path).string();
        } else {
            h.bytes = readFile(path);
            h.size = st.st_size;
            h.blocks = st.st_blocks;
            h.mode = st.st_mode;
            h.links = st.st_nlink;
            h.ino = st.st_ino;
        }
        out[e.path().filename().string()] = h;
    }
    return out;
}

// What differs between a file before and after, "" when nothing counts.
std::string asItWas(const Held& a, const Held& b) {
    if (a.link != b.link || a.target != b.target)
        return "link changed";
    if (a.link)
        return "";
    if (a.bytes != b.bytes)
        return "bytes " + std::to_string(a.bytes.size()) + " -> " + std::to_string(b.bytes.size());
    if (a.size != b.size || a.mode != b.mode || a.links != b.links || a.ino != b.ino)
        return "size, mode, links or inode changed";
    if (b.blocks > a.blocks)
        return "blocks " + std::to_string(a.blocks) + " -> " + std::to_string(b.blocks);
    return "";
}

bool isTemp(const std::string& name) { return name.find(".mhvxtmp") != std::string::npos; }

// ===========================================================================
// 3. The paths
// ===========================================================================

enum Kind { kPlain, kHardLinked, kSymlinked };
const char* const kKindNames[] = {"a plain file", "a hard-linked file", "through a symbolic link"};

// One replacing path: its folder made, its call, its new content judged.
class Path {
public:
    virtual ~Path() = default;
    // The earlier file's name and bytes (the file the given name finally
    // names), the given name, and the name the new content takes.
    std::string earlier, given, written;
    bool newVersion = false;  // the new content takes a new name
    std::string earlierBytes;
    // Made once, before the points.
    virtual void prepare(const std::string& /*work*/) {}
    // Unarmed work before the call (a handle opened); false: failed.
    virtual bool before(const std::string& /*dir*/) { return true; }
    // The call, armed; true when it answered success.
    virtual bool call(const std::string& dir) = 0;
    // Unarmed: the handle used on after the call (target: the file the new
    // content replaces); "" or what went wrong.
    virtual std::string after(const std::string& /*target*/, bool /*succeeded*/) { return ""; }
    // Whether bytes are the new content whole.
    virtual bool isNew(const std::string& bytes) const = 0;
    // What a fresh open of the file at path reads: "" when nothing was read
    // at 0 but what bytes hold (old or new), else what was.
    virtual std::string freshRead(const std::string& path, const std::string& bytes) = 0;
    // A name the path may leave after a failure (an edit's own copy).
    virtual std::string keptName() const { return ""; }
    // Whether prepare made a new content that differs from the earlier.
    virtual bool ready() const { return true; }
    // Whether the last call wrote its new content through a handle's
    // buffer into its temporary, so that a write failed there sets the
    // write-failed latch (the pack and the edit close keep the latch as it
    // was: their temporaries are their own).
    virtual bool latchesTempWrites() const { return false; }
    // Whether the path holds a structure's lines (a private file, or lines
    // written through and cut back on a refusal), whose open, read,
    // position, seek and cut back failing are failed writes that set the
    // latch.
    virtual bool holdsLines() const { return false; }
    // Whether a success may leave a temporary whose removal failed that
    // holds no new content (a refused save's own temporary).
    virtual bool successMayLeaveItsTemp() const { return false; }
};

// The earlier content is shorter than the new, so a reservation grows the file.
const std::string kEarlierLines = "0 R \n1 p old\n#END_OF_UGC\n";
const std::string kFreshLines = "0 R \n1 p fresh\n#END_OF_UGC\n";
const std::string kHandleFreshTail = " fresh\n#END_OF_UGC\n";

// The structure a whole file holds, read as the line layer reads a plain
// line file (a whole file has no header, so no model open takes it): its
// status and text.
std::pair<int, std::string> readWholeStruct(const std::string& path) {
    ugc_file* h = rawHandleOpen(path, 1);
    h->version = 1420;
    h->part_left = -1;
    h->data_format = kNamed;
    char line[UGC_LINE_BUF_SIZE];
    ugc_peek_level(h);
    ugc_read_value(h, line, 0);
    TextRec r{nullptr};
    const int status = ugc_readstruct(h, 1, &textRecTable().entry, &r);
    const std::string text = r.p ? r.p : "";
    if (r.p)
        rlsmem(r.p);
    rawHandleClose(h);
    return {status, text};
}

class WholeFile : public Path {
public:
    explicit WholeFile(bool plainName) {
        earlier = "w.txt.1";
        given = plainName ? "w.txt" : "w.txt.1";
        written = plainName ? "w.txt.2" : "w.txt.1";
        newVersion = plainName;
        earlierBytes = kEarlierLines;
    }
    bool call(const std::string& dir) override {
        std::string text = "fresh";
        TextRec r{text.data()};
        return ugc_write_struct_to_file((dir + "/" + given).c_str(), &textRecTable().entry, &r,
                                        nullptr) == 0;
    }
    bool isNew(const std::string& bytes) const override { return bytes == kFreshLines; }
    bool latchesTempWrites() const override { return true; }
    std::string freshRead(const std::string& path, const std::string& bytes) override {
        const auto [status, text] = readWholeStruct(path);
        const bool old = bytes == kEarlierLines, fresh = bytes == kFreshLines;
        if ((old && text == "old") || (fresh && text == "fresh"))
            return status == 0 ? "" : "a whole file read " + std::to_string(status) + "; ";
        if (old || fresh)
            return "a whole file read \"" + text + "\"; ";
        if (status != 0)
            return "";
        return "read \"" + text + "\" at 0 from " + std::to_string(bytes.size()) + " bytes";
    }
};

// A model file opened through the library's input open: "" when it opened
// and read to its end line, else why not.
std::string modelOpens(const std::string& path, int type, std::string* body = nullptr) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h =
        file ? ugc_pfa_open_input(file, type, nullptr, nullptr, nullptr, nullptr) : nullptr;
    pfa_dispose(&file);
    if (!h)
        return "no open";
    char line[1024];
    std::string lines;
    bool ended = false;
    while (ugc_read_value(h, line, -1)) {
        lines += line;
        if (std::strncmp(line, "#END_OF_UGC", 11) == 0) {
            ended = true;
            break;
        }
    }
    ugc_close_input(h);
    if (body)
        *body = lines;
    return ended ? "" : "no end line";
}

class OutputHandle : public Path {
public:
    explicit OutputHandle(bool plainName) : mKeep(!plainName) {
        earlier = plainName ? "w.prt.1" : "w.prt";
        given = "w.prt";
        written = plainName ? "w.prt.2" : "w.prt";
        newVersion = plainName;
    }
    void prepare(const std::string& work) override {
        // The earlier file: one the same path made, with other lines.
        const std::string dir = work + "/earlier";
        fs::create_directory(dir);
        earlierBytes = make(dir, "old");
        mNewSize = make(dir + "/n", "fresh").size();
    }
    static std::string make(const std::string& dir, const char* text) {
        fs::create_directories(dir);
        ugc_file* h = ugc_open_output_named_ex((dir + "/w.prt").c_str(), 1, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 1, 1, 1);
        if (!h)
            return "";
        writeLines(h, text);
        ugc_close_output(h);
        return readFile(dir + "/w.prt");
    }
    // The new content spans pages past the earlier one's, so that a
    // reservation takes blocks the file did not have.
    static int writeLines(ugc_file* h, const char* text) {
        const bool fresh = std::strcmp(text, "fresh") == 0;
        std::string padding(600, 'x');
        TextRec pad{padding.data()};
        for (int i = 0; fresh && i < 16; ++i)
            if (ugc_writestruct(h, 0, &textRecTable().entry, &pad, nullptr) <= 0)
                return 0;
        std::string value = text;
        TextRec r{value.data()};
        return ugc_writestruct(h, 0, &textRecTable().entry, &r, nullptr);
    }
    bool call(const std::string& dir) override {
        ugc_file* h = ugc_open_output_named_ex((dir + "/" + given).c_str(), 1, UGC_CURRENT_VERSION,
                                               0, nullptr, nullptr, 1, 1, mKeep ? 1 : 0);
        mOpened = h != nullptr;
        if (!h)
            return false;
        const int wrote = writeLines(h, "fresh");
        const int closed = ugc_close_output(h);
        return wrote > 0 && closed == 0;
    }
    bool isNew(const std::string& bytes) const override {
        return bytes.size() == mNewSize && bytes.ends_with(kHandleFreshTail);
    }
    // A handle whose open failed never wrote through its buffer.
    bool latchesTempWrites() const override { return mOpened; }
    std::string freshRead(const std::string& path, const std::string& bytes) override {
        std::string body;
        const std::string why = modelOpens(path, 1, &body);
        if (!why.empty())
            return "";
        const bool old = bytes == earlierBytes && body.find(" old") != std::string::npos;
        const bool fresh = isNew(bytes) && body.find(" fresh") != std::string::npos;
        return old || fresh
                   ? ""
                   : "opened and read to its end from " + std::to_string(bytes.size()) + " bytes";
    }

private:
    bool mKeep;
    size_t mNewSize = 0;
    bool mOpened = false;
};

constexpr int kCompressedType = 6;

// An edit of a compressed model: its expanded copy changed in place (one
// line's text), then the close recompresses it and places it.
class EditClose : public Path {
public:
    EditClose() { earlier = given = written = "z.prt"; }
    void prepare(const std::string& work) override {
        const std::string dir = work + "/edit";
        fs::create_directory(dir);
        const std::string path = dir + "/z.prt";
        const int flag = pfa_set_compress_flag(1);
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), kCompressedType, UGC_CURRENT_VERSION,
                                               0, nullptr, nullptr, 0, 1, 1);
        if (h) {
            for (int i = 0; i < 300; ++i)
                ugc_puts(h, ("row " + std::to_string(i * 7919 % 1000)).c_str(), 1);
            ugc_close_output(h);
        }
        pfa_set_compress_flag(flag);
        earlierBytes = readFile(path);
        // The new content: the same edit closed without a failure.
        if (before(dir) && call(dir))
            mNew = readFile(path);
    }
    bool before(const std::string& dir) override {
        pfa* file = pfa_new_from_name((dir + "/" + given).c_str());
        mHandle = file ? ugc_pfa_open_edit(file, kCompressedType, 0) : nullptr;
        pfa_dispose(&file);
        if (!mHandle || !mHandle->temp_copy_name)
            return false;
        // The expanded copy's name is the file layer's text.
        const std::string copyPath = winshim::toLinuxPath(mHandle->temp_copy_name);
        mKept = fs::path(copyPath).filename().string();
        const std::string copy = readFile(copyPath);
        const size_t at = copy.find("row 0\n");
        if (at == std::string::npos)
            return false;
        return pfa_set_file_position(mHandle->pfa, static_cast<int>(at)) == 0 &&
               pfa_write_raw(mHandle->pfa, 5, "row 9") == 0 && pfa_flush_file(mHandle->pfa) == 0;
    }
    bool call(const std::string&) override {
        ugc_file* h = mHandle;
        mHandle = nullptr;
        return ugc_close_edit(h) == 1;
    }
    bool isNew(const std::string& bytes) const override { return !mNew.empty() && bytes == mNew; }
    std::string freshRead(const std::string& path, const std::string& bytes) override {
        std::string body;
        if (!modelOpens(path, kCompressedType, &body).empty())
            return "";
        const bool old = bytes == earlierBytes && body.find("row 0\n") != std::string::npos;
        const bool fresh = isNew(bytes) && body.find("row 9\n") != std::string::npos;
        return old || fresh
                   ? ""
                   : "opened and read to its end from " + std::to_string(bytes.size()) + " bytes";
    }
    std::string keptName() const override { return mKept; }
    bool ready() const override { return !mNew.empty() && mNew != earlierBytes; }

private:
    ugc_file* mHandle = nullptr;
    std::string mKept;
    std::string mNew;
};

constexpr int kModelType = 49;

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A model holding FIRST, HOLE (deleted) and SECOND, packed.
class Pack : public Path {
public:
    Pack() { earlier = given = written = "m.prt"; }
    ~Pack() override {
        for (auto& [name, s] : mSamples)
            fx_free_sample(s);
    }
    void prepare(const std::string& work) override {
        const std::string dir = work + "/pack";
        fs::create_directory(dir);
        const std::string path = dir + "/m.prt";
        const int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
        const int flag = pfa_set_compress_flag(0);
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        int seed = 40;
        for (const auto& [name, rows] : std::vector<std::pair<std::string, int>>{
                 {"FIRST", 10}, {"HOLE", 60}, {"SECOND", 40}}) {
            FxSample* s = fx_build_sample(nullptr, ++seed);
            xar_resize(&s->xar, rows);
            for (int k = 0; k < rows; ++k)
                s->xar[k] = (k * 7919 + seed) % 100000;
            mSamples[name] = s;
            if (h)
                ugc_insert_tagstruct(h, wide(name).c_str(), &fx_sample_entry, s, 0x0A);
        }
        if (h)
            ugc_close_output(h);
        fx_free_sample(mSamples["HOLE"]);
        mSamples.erase("HOLE");
        if (ugc_file* e = openEdit(path)) {
            ugc_delete_tagstruct(e, u"HOLE");
            ugc_close_edit(e);
        }
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
        earlierBytes = readFile(path);
        if (before(dir) && call(dir))
            mNew = readFile(path);
        if (mHandle)
            after(path, true);
    }
    static ugc_file* openEdit(const std::string& path) {
        pfa* file = pfa_new_from_name(path.c_str());
        ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
        pfa_dispose(&file);
        return h;
    }
    bool before(const std::string& dir) override {
        mHandle = openEdit(dir + "/" + given);
        return mHandle != nullptr;
    }
    bool call(const std::string&) override { return ugc_pack_ugc_file(mHandle) == 0; }
    // A handle whose pack failed with the model changed reads nothing, writes
    // no table and closes as a failure, writing nothing; else it goes on.
    std::string after(const std::string& target, bool succeeded) override {
        std::string wrong;
        const std::string was = readFile(target);
        const bool changed = !succeeded && was != earlierBytes;
        const std::string reads = readEach(mHandle);
        if (reads.find("differs") != std::string::npos)
            wrong += "the handle read " + reads;
        if (succeeded && reads != "FIRST 0 same; SECOND 0 same; ")
            wrong += "the packed handle read " + reads;
        if (changed && reads.find(" 0 ") != std::string::npos)
            wrong += "the handle of a changed model read " + reads;
        const int table = ugc_write_toc_to_disk(mHandle, 0, 0);
        const int closed = ugc_close_edit(mHandle);
        mHandle = nullptr;
        if (succeeded && (table != 0 || closed != 1))
            wrong += "the packed handle's table write " + std::to_string(table) + ", close " +
                     std::to_string(closed) + "; ";
        if (changed && (table == 0 || closed == 1))
            wrong += "the handle of a changed model: table write " + std::to_string(table) +
                     ", close " + std::to_string(closed) + "; ";
        if (changed && readFile(target) != was)
            wrong += "the handle wrote into a changed model; ";
        return wrong;
    }
    // Each tag read through h: "NAME status same|differs; ".
    std::string readEach(ugc_file* h) { return ugctest::fx_read_each_tag(h, mSamples); }
    bool isNew(const std::string& bytes) const override { return !mNew.empty() && bytes == mNew; }
    std::string freshRead(const std::string& path, const std::string& bytes) override {
        pfa* file = pfa_new_from_name(path.c_str());
        ugc_file* h = file
                          ? ugc_pfa_open_input(file, kModelType, nullptr, nullptr, nullptr, nullptr)
                          : nullptr;
        pfa_dispose(&file);
        if (!h)
            return bytes == earlierBytes || isNew(bytes) ? "a whole model did not open" : "";
        const std::string reads = readEach(h);
        ugc_close_input(h);
        if (reads.find("differs") != std::string::npos)
            return "read " + reads;
        if ((bytes == earlierBytes || isNew(bytes)) && reads != "FIRST 0 same; SECOND 0 same; ")
            return "a whole model read " + reads;
        return "";
    }
    bool ready() const override { return !mNew.empty() && mNew != earlierBytes; }

private:
    ugc_file* mHandle = nullptr;
    std::map<std::string, FxSample*> mSamples;
    std::string mNew;
};

// A structure past the held bound (lowered while a path runs): about 290 KB
// of lines, a text after them that a pre-write hook may change.
constexpr int kLargeDoubles = 32000;
struct Large {
    int n;
    double* values;
    char* text;
};

const char* gHookText = nullptr;  // the text the hook gives; null: none
void largeHook(void* structure, dd_entry*, ugc_file*, int) {
    if (gHookText)
        static_cast<Large*>(structure)->text = const_cast<char*>(gHookText);
}

dd_entry* largeEntry() {
    static dd_entry members[3] = {
        ugctest::entryOf("n", DD_INT, offsetof(Large, n)),
        [] {
            dd_entry v =
                ugctest::entryOf("values", DD_DOUBLE | DD_COUNTED, offsetof(Large, values));
            v.length_field = "n";
            return v;
        }(),
        ugctest::entryOf("text", DD_STRING | DD_POINTER, offsetof(Large, text))};
    static dd_entry entry = [] {
        dd_entry e = ugctest::structOf("Large", sizeof(Large), members, 3);
        e.pre_write = &largeHook;
        return e;
    }();
    return &entry;
}

struct LargeValue {
    LargeValue(int count, double base) : values(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = i * 0.25 + base;
        record = Large{count, values.data(), words.data()};
    }
    std::vector<double> values;
    std::string words = "a text";
    Large record{};
};

// The held bound lowered for a scope, so that a structure of a few hundred
// KB goes past it.
class LowBound {
public:
    LowBound() : mWas(coretools::ugcwalk::setHeldMemoryBound(256 * 1024)) {}
    ~LowBound() { coretools::ugcwalk::setHeldMemoryBound(mWas); }
    LowBound(const LowBound&) = delete;
    LowBound& operator=(const LowBound&) = delete;

private:
    size_t mWas;
};

// A compressing output handle keeping the file's name, from its open
// through its close: a small structure, then a hooked one past the held
// bound, whose lines go through a private file and into the compressor
// once accepted; the close writes the last compressed piece.
class CompressingHandle : public Path {
public:
    CompressingHandle() { earlier = given = written = "c.prt"; }
    void prepare(const std::string& work) override {
        earlierBytes = save(work + "/compressing/old", 0);
        mNew = save(work + "/compressing/new", 1);
    }
    bool call(const std::string& dir) override { return run(dir + "/" + given, 1) == 0; }
    bool isNew(const std::string& bytes) const override { return !mNew.empty() && bytes == mNew; }
    bool latchesTempWrites() const override { return mOpened; }
    bool holdsLines() const override { return true; }
    std::string freshRead(const std::string&, const std::string&) override { return ""; }
    bool ready() const override { return !mNew.empty() && mNew != earlierBytes; }

private:
    // The structures written with values from base: the write's answer
    // when it failed, else the close's.
    int run(const std::string& name, int base) {
        LowBound low;
        LargeValue small(3, base);
        LargeValue large(kLargeDoubles, base);
        ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                               nullptr, 0, 1, 1);
        mOpened = h != nullptr;
        if (!h)
            return -1000;
        h->compressing = 1;
        ugc_get_compress_info(h, 0);
        int wrote = ugc_writestruct(h, 0, largeEntry(), &small.record, nullptr);
        if (wrote > 0)
            wrote = ugc_writestruct(h, 0, largeEntry(), &large.record, nullptr);
        const int closed = ugc_close_output(h);
        return wrote <= 0 ? -1 : closed;
    }
    std::string save(const std::string& dir, int base) {
        fs::create_directories(dir);
        return run(dir + "/" + given, base) == 0 ? readFile(dir + "/" + given) : "";
    }
    std::string mNew;
    bool mOpened = false;
};

// An output handle keeping the file's name whose hooked structure, past
// the held bound, is written through into the handle's temporary and then
// refused by the text its hook gave (a line feed): its lines are cut back,
// and the close answers the refusal with the file as it was. A failure of
// the cut back (ftruncate) is a failed write: -1 from the write, not
// counted in lines_refused, -1 from the close, never the refusal.
class RefusedThrough : public Path {
public:
    RefusedThrough() { earlier = given = written = "r.prt"; }
    void prepare(const std::string& work) override {
        const std::string dir = work + "/refused";
        fs::create_directories(dir);
        ugc_file* h = ugc_open_output_named_ex((dir + "/" + given).c_str(), 1, UGC_CURRENT_VERSION,
                                               0, nullptr, nullptr, 0, 1, 1);
        LargeValue small(3, 0);
        if (h) {
            ugc_writestruct(h, 0, largeEntry(), &small.record, nullptr);
            ugc_close_output(h);
        }
        earlierBytes = readFile(dir + "/" + given);
    }
    bool call(const std::string& dir) override {
        LowBound low;
        LargeValue large(kLargeDoubles, 1);
        mWrote = mClosed = -1000;
        mRefusedCount = -1;
        ugc_file* h = ugc_open_output_named_ex((dir + "/" + given).c_str(), 1, UGC_CURRENT_VERSION,
                                               0, nullptr, nullptr, 0, 1, 1);
        if (!h)
            return false;
        gHookText = "a\nb";
        mWrote = ugc_writestruct(h, 0, largeEntry(), &large.record, nullptr);
        gHookText = nullptr;
        mRefusedCount = h->lines_refused;
        mClosed = ugc_close_output(h);
        // The refusal answered as one, the file kept: this path's success.
        return mWrote == UGC_WRITE_REFUSED && mRefusedCount == 1 && mClosed == UGC_E_INVALID;
    }
    // The file under the name stays the earlier one.
    bool isNew(const std::string& bytes) const override { return bytes == earlierBytes; }
    bool holdsLines() const override { return true; }
    bool successMayLeaveItsTemp() const override { return true; }
    std::string after(const std::string&, bool succeeded) override {
        std::string wrong;
        const bool cutFailed = gArm.failed.rfind("ftruncate ", 0) == 0;
        if (cutFailed && (mWrote != -1 || mRefusedCount != 0 || mClosed != -1))
            wrong += "a failed cut back answered " + std::to_string(mWrote) + ", lines_refused " +
                     std::to_string(mRefusedCount) + ", close " + std::to_string(mClosed) + "; ";
        if (!succeeded && mWrote == UGC_WRITE_REFUSED && mClosed == UGC_E_INVALID)
            wrong += "a refusal's answers with the file changed; ";
        return wrong;
    }
    std::string freshRead(const std::string& path, const std::string& bytes) override {
        return bytes == earlierBytes && !modelOpens(path, 1).empty() ? "the kept file opens no more"
                                                                     : "";
    }

private:
    int mWrote = 0;
    int mRefusedCount = 0;
    int mClosed = 0;
};

// ===========================================================================
// 4. The sweep
// ===========================================================================

// The replacing paths.
enum PathKind {
    kWholeVersion,
    kWholePlain,
    kHandleKept,
    kHandlePlain,
    kEditClose,
    kPackModel,
    kCompressingHandle,
    kRefusedThrough
};
const char* const kPathNames[] = {"ugc_write_struct_to_file, a version's name",
                                  "ugc_write_struct_to_file, the plain name",
                                  "an output handle keeping the name",
                                  "an output handle by the plain name",
                                  "ugc_close_edit of a compressed model",
                                  "ugc_pack_ugc_file",
                                  "a compressing output handle holding a structure",
                                  "an output handle refusing a structure written through"};

std::unique_ptr<Path> pathOf(PathKind k) {
    switch (k) {
        case kWholeVersion:
            return std::make_unique<WholeFile>(false);
        case kWholePlain:
            return std::make_unique<WholeFile>(true);
        case kHandleKept:
            return std::make_unique<OutputHandle>(false);
        case kHandlePlain:
            return std::make_unique<OutputHandle>(true);
        case kEditClose:
            return std::make_unique<EditClose>();
        case kCompressingHandle:
            return std::make_unique<CompressingHandle>();
        case kRefusedThrough:
            return std::make_unique<RefusedThrough>();
        default:
            return std::make_unique<Pack>();
    }
}

// One sweep: a path over one kind of file (a test of its own, so that none
// runs long).
struct Sweep {
    PathKind path;
    Kind kind;
    // A long path's calls go to `parts` tests, call k to part k % parts.
    int part = 0;
    int parts = 1;
};

void PrintTo(const Sweep& s, std::ostream* os) {
    *os << kPathNames[s.path] << ", " << kKindNames[s.kind];
    if (s.parts > 1)
        *os << ", part " << s.part + 1 << " of " << s.parts;
}

class UgcFailedCalls : public ::testing::TestWithParam<Sweep> {
protected:
    void SetUp() override {
        char pattern[] = "/dev/shm/ugcfailedcalls_XXXXXX";
        if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(pattern)) {
            mRoot = pattern;
            mOwnRoot = true;
        } else {
            mRoot = mDir.path();
        }
        ugc_clear_write_failed();
    }
    void TearDown() override {
        std::error_code ignored;
        if (mOwnRoot)
            fs::remove_all(mRoot, ignored);
        ugc_clear_write_failed();
    }
    // The folder of one point: the earlier file, given as the kind asks.
    void makeFolder(const std::string& dir, const Path& p, Kind kind) {
        fs::create_directories(dir);
        const std::string real = kind == kSymlinked ? "real." + p.earlier : p.earlier;
        cttest::writeFile(dir + "/" + real, p.earlierBytes);
        ::chmod((dir + "/" + real).c_str(), 0640);
        if (kind == kHardLinked) {
            ASSERT_EQ(::link((dir + "/" + real).c_str(), (dir + "/second").c_str()), 0);
        }
        if (kind == kSymlinked) {
            ASSERT_EQ(::symlink(real.c_str(), (dir + "/" + p.earlier).c_str()), 0);
        }
    }
    // One point: "" when it holds, else what went wrong.
    std::string point(Path& p, Kind kind, const std::string& dir, long failAt, Way way,
                      std::string* outcome);
    void sweep(Path& p, const char* name, Kind kind, int part = 0, int parts = 1);

    cttest::TempDir mDir;
    std::string mRoot;
    bool mOwnRoot = false;
};

std::string UgcFailedCalls::point(Path& p, Kind kind, const std::string& dir, long failAt, Way way,
                                  std::string* outcome) {
    makeFolder(dir, p, kind);
    const std::string real = kind == kSymlinked ? "real." + p.earlier : p.earlier;
    // The file the new content replaces, or takes its name beside.
    const std::string target = p.newVersion ? p.written : real;
    const Snapshot before = snapshotOf(dir);
    ugc_clear_write_failed();
    if (!p.before(dir))
        return "the work before the call failed";
    bool ok = false;
    {
        Armed armed(failAt, way);
        ok = p.call(dir);
    }
    const bool latch = ugc_get_write_failed() != 0;
    const Snapshot now = snapshotOf(dir);
    std::string wrong;
    // The file under the name, and the names the call added or took.
    const auto at = now.find(target);
    const std::string bytes = at == now.end() ? std::string() : at->second.bytes;
    std::vector<std::string> added;
    for (const auto& [n, h] : now)
        if (!before.count(n) && n != target && n != p.keptName())
            added.push_back(n);
    for (const auto& [n, h] : before)
        if (!now.count(n))
            wrong += n + " gone; ";
    // The other names stay as they were (a second link shares the file).
    for (const auto& [n, h] : before) {
        if (n == target || !now.count(n) || (kind == kHardLinked && n == "second"))
            continue;
        if (const std::string d = asItWas(h, now.at(n)); !d.empty())
            wrong += n + ": " + d + "; ";
    }
    if (kind == kHardLinked && now.count("second") && at != now.end() &&
        (now.at("second").ino != at->second.ino || at->second.links != 2) && !p.newVersion)
        wrong += "the second link parted; ";
    const bool newWhole = at != now.end() && p.isNew(bytes);
    const bool asBefore = p.newVersion ? at == now.end()
                                       : at != now.end() && before.count(target) &&
                                             asItWas(before.at(target), at->second).empty();
    // Temporaries left: only ones holding the new content whole.
    std::string temps;
    int wholeTemps = 0;
    for (const std::string& n : added) {
        if (!isTemp(n)) {
            wrong += "a name that is no temporary added: " + n + "; ";
            continue;
        }
        temps += n + " ";
        if (p.isNew(now.at(n).bytes))
            ++wholeTemps;
    }
    const bool tempsWhole = wholeTemps == static_cast<int>(added.size());
    // The latch is set where a write failed: never without one (or a call
    // inside a write, below), and always where the handle's own write into
    // its temporary failed.
    // A failed position query, seek or read inside a write (the header's
    // table offset, the table, held lines read back or cut back) is a
    // failed write of that part, as is the private file's open.
    const auto failedCall = [](const char* entry) {
        return gArm.failed.rfind(std::string(entry) + " ", 0) == 0;
    };
    const bool writePart = failedCall("lseek") || failedCall("read") ||
                           (p.holdsLines() && (failedCall("ftruncate") || failedCall("open")));
    if (latch && !gArm.failedWrite && !writePart)
        wrong += "the write-failed latch set where no write failed; ";
    if (!latch && !ok && gArm.failedWrite && p.latchesTempWrites() && isTemp(gArm.failed))
        wrong += "a failed write into the temporary left the write-failed latch clear; ";
    if (ok) {
        *outcome = "success";
        if (!newWhole)
            wrong += "success without the new content whole; ";
        // A temporary left after the placing (its unlink failed) holds the
        // new content whole.
        const bool tempKept = p.successMayLeaveItsTemp() && added.size() == 1 &&
                              (failedCall("unlink") || failedCall("lstat"));
        if (!tempsWhole && !tempKept)
            wrong += "success leaving " + temps + "; ";
        if (latch)
            wrong += "success with the write-failed latch set; ";
    } else if (way == kEintr && gArm.failed.rfind("write ", 0) == 0) {
        *outcome = "failed";
        wrong += "an interrupted write failed the call; ";
    } else if (asBefore && added.empty()) {
        *outcome = "as it was";
    } else if (asBefore) {
        *outcome = "as it was";
        wrong += "a failure with the file as it was leaving " + temps + "; ";
    } else if (!p.newVersion && at != now.end() && before.count(target) &&
               at->second.bytes == before.at(target).bytes) {
        // Every byte as it was, but not the rest (blocks a reservation kept).
        *outcome = "as it was";
        wrong += "a failure with the bytes as they were but " +
                 asItWas(before.at(target), at->second) + "; ";
    } else if (newWhole) {
        *outcome = "placed";
        if (!tempsWhole)
            wrong += "a failure after placing leaving " + temps + "; ";
    } else {
        *outcome = "cut";
        if (added.size() != 1 || wholeTemps != 1)
            wrong += "a cut file without the new content whole in one temporary (" + temps + "); ";
    }
    wrong += p.after(dir + "/" + target, ok);
    // A fresh open reads nothing at 0 that the disk does not hold.
    if (now.count(target)) {
        const std::string path = dir + "/" + target;
        wrong += p.freshRead(path, readFile(path));
    }
    return wrong;
}

void UgcFailedCalls::sweep(Path& p, const char* name, Kind kind, int part, int parts) {
    const std::string work = mRoot + "/work";
    fs::create_directories(work);
    p.prepare(work);
    ASSERT_FALSE(p.earlierBytes.empty());
    ASSERT_TRUE(p.ready()) << name << ": no new content made";
    StandIns standIns;
    long points = 0;
    int wrongPoints = 0;
    std::string wrong;
    std::map<std::string, int> outcomes;
    int n = 0;
    {
        // The calls the path makes, counted in a run that fails none.
        std::vector<int> trail;
        {
            const std::string dir = mRoot + "/count" + std::to_string(kind);
            makeFolder(dir, p, kind);
            ASSERT_TRUE(p.before(dir));
            bool ok = false;
            {
                Armed armed(0, kEio, true);
                ok = p.call(dir);
                trail = gArm.trail;
            }
            EXPECT_TRUE(ok) << name << ": the run that fails nothing";
            const std::string written =
                dir + "/" + (kind == kSymlinked && !p.newVersion ? "real." + p.earlier : p.written);
            EXPECT_TRUE(p.isNew(readFile(written)));
            EXPECT_EQ(p.after(written, ok), "");
            fs::remove_all(dir);
        }
        ASSERT_FALSE(trail.empty());
        for (size_t k = 0; k < trail.size(); ++k) {
            if (static_cast<int>(k % static_cast<size_t>(parts)) != part)
                continue;
            for (int w = 0; w < kWays; ++w) {
                if (!(kEntries[trail[k]].ways & bit(static_cast<Way>(w))))
                    continue;
                const std::string dir = mRoot + "/p" + std::to_string(n++);
                std::string outcome;
                const std::string got =
                    point(p, kind, dir, static_cast<long>(k + 1), static_cast<Way>(w), &outcome);
                ++points;
                ++outcomes[outcome];
                if (!got.empty() && ++wrongPoints <= 12)
                    wrong += "call " + std::to_string(k + 1) + " (" + gArm.failed +
                             "): " + outcome + ": " + got + "\n";
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        }
    }
    EXPECT_EQ(wrongPoints, 0) << name << "\n" << wrong;
    std::string shown;
    for (const auto& [o, count] : outcomes)
        shown += o + " " + std::to_string(count) + ", ";
    std::printf("%s: %ld points (%s)\n", name, points, shown.c_str());
}

TEST_P(UgcFailedCalls, EveryCallFailedInTurnLeavesWhatItAnswers) {
    const Sweep c = GetParam();
    const std::unique_ptr<Path> p = pathOf(c.path);
    const std::string name = std::string(kPathNames[c.path]) + ", " + kKindNames[c.kind];
    sweep(*p, name.c_str(), c.kind, c.part, c.parts);
}

std::vector<Sweep> allSweeps() {
    std::vector<Sweep> out;
    for (const PathKind path : {kWholeVersion, kWholePlain, kHandleKept, kHandlePlain, kEditClose,
                                kPackModel, kCompressingHandle, kRefusedThrough}) {
        // The held paths write a few hundred KB at each point.
        const int parts = path == kCompressingHandle ? 4 : path == kRefusedThrough ? 2 : 1;
        for (const Kind kind : {kPlain, kHardLinked, kSymlinked})
            for (int part = 0; part < parts; ++part)
                out.push_back({path, kind, part, parts});
    }
    return out;
}

std::string sweepName(const ::testing::TestParamInfo<Sweep>& info) {
    static const char* const paths[] = {
        "WholeFileByAVersionsName",           "WholeFileByThePlainName",
        "OutputHandleKeepingTheName",         "OutputHandleByThePlainName",
        "EditCloseOfACompressedModel",        "PackOfAModel",
        "CompressingHandleHoldingAStructure", "HandleRefusingAStructureWrittenThrough"};
    static const char* const kinds[] = {"OverAPlainFile", "OverAHardLinkedFile",
                                        "ThroughASymbolicLink"};
    std::string name = std::string(paths[info.param.path]) + kinds[info.param.kind];
    if (info.param.parts > 1)
        name +=
            "Part" + std::to_string(info.param.part + 1) + "Of" + std::to_string(info.param.parts);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, UgcFailedCalls, ::testing::ValuesIn(allSweeps()), sweepName);

// ===========================================================================
// 5. Another program's save during the exchange
// ===========================================================================

// The placing's exchange meets another program's save: just before the
// first exchange another program renames a file of its own over the name;
// the exchange then brings that file out, and giving its name back (the
// next exchange) fails. The name holds the new content whole, the
// temporary's name the other program's file byte for byte; the call
// answers a failure (100, an output close -1, the pack 100 with its handle
// stale: no later table write goes into the file).
struct GiveBack {
    std::string other;  // the other program's file
    int exchanges = 0;
};
GiveBack gGive;
ws::SyscallPtr gRealRenameat2 = nullptr;

int giveBackRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(gRealRenameat2);
    if (flags & RENAME_EXCHANGE) {
        if (++gGive.exchanges > 1) {
            errno = EIO;
            return -1;
        }
        const std::string side = std::string(to) + ".other";
        cttest::writeFile(side, gGive.other);
        if (::rename(side.c_str(), to) != 0)
            return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

TEST(UgcFailedGiveBack, AnotherProgramsFileThatCannotTakeItsNameBackIsNamed) {
    cttest::TempDir tmp;
    for (const PathKind k : {kWholeVersion, kHandleKept, kPackModel}) {
        SCOPED_TRACE(kPathNames[k]);
        const std::unique_ptr<Path> p = pathOf(k);
        const std::string work = tmp.file("work" + std::to_string(k));
        fs::create_directories(work);
        p->prepare(work);
        ASSERT_TRUE(p->ready());
        const std::string dir = tmp.file("dir" + std::to_string(k));
        fs::create_directories(dir);
        cttest::writeFile(dir + "/" + p->earlier, p->earlierBytes);
        ::chmod((dir + "/" + p->earlier).c_str(), 0640);
        ASSERT_TRUE(p->before(dir));
        gGive = GiveBack{};
        gGive.other = "another program's save\n";
        gRealRenameat2 = ws::getSystemCall("renameat2");
        ugc_clear_write_failed();
        bool ok = false;
        {
            ws::ScopedOverride exchange("renameat2",
                                        reinterpret_cast<void (*)()>(&giveBackRenameat2));
            ok = p->call(dir);
        }
        EXPECT_EQ(gGive.exchanges, 2) << "no exchange met the other program's file";
        EXPECT_FALSE(ok) << "answered as a success";
        const std::string target = dir + "/" + p->written;
        const std::string now = readFile(target);
        EXPECT_TRUE(p->isNew(now)) << "the name does not hold the new content whole";
        std::vector<std::string> temps;
        for (const auto& e : fs::directory_iterator(dir))
            if (isTemp(e.path().filename().string()))
                temps.push_back(e.path().string());
        ASSERT_EQ(temps.size(), 1u) << "one temporary holds the other program's file";
        EXPECT_EQ(readFile(temps[0]), gGive.other);
        // The handle used on (the pack's) reads nothing at 0 and writes no
        // table into the file; a fresh open reads every tag.
        EXPECT_EQ(p->after(target, false), "");
        EXPECT_TRUE(readFile(target) == now) << "the file changed after the call";
        EXPECT_EQ(p->freshRead(target, now), "");
    }
}

}  // namespace failedcallstest
