// What a failed replace leaves (ugc_place_file, through ugc_write_struct_to_
// file and an output handle kept by name). Every row ends in one of three
// verdicts:
//
//   placed      0, the name holds the new content whole, no temporary left
//   as it was   100, the file byte for byte as it was (size, blocks no more
//               than before, links), no temporary left
//   refused     100, the file changed part-way: neither a model's open nor
//               a structure's read of the library takes it, and a
//               temporary beside it holds the whole new content
//
// Rows:
//   reservation   the reservation takes what the kernel's takes (the size
//                 for mode 0, blocks past the end with FALLOC_FL_KEEP_SIZE)
//                 and answers ENOSPC; its giving back failing too
//   short write   every write call in turn short by one byte, the calls
//                 after it failing
//   first block   each call on the file written over in place failing in
//                 turn (write, fsync, ftruncate), one per run
//   taken name    a versioned name no file had, taken by another writer
//                 (a plain name's next version) inside the placing's
//                 renameat2 or linkat, or before its open of the name
//   judged again  a file another program puts under the name between the
//                 placing's judging and its rename
//   link with ..  a relative symbolic link with ".." to a one-link file
//   not a file    a versioned name that is a named pipe or a device
//   full disk     an ext4 image of 8 MB with 1 KiB blocks, mounted on a
//                 loop device (root only; skipped otherwise), 3 to 60 free
//                 blocks left before 670 doubles are written over an
//                 18-byte file or over 670 other doubles

#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace replacefailtest {

namespace fs = std::filesystem;
namespace ws = winshim::sys;
using Rec = ugctest::TextRec;

// ===========================================================================
// 1. What is written, and the verdicts
// ===========================================================================

// A structure of 670 doubles: a file of about 13 KB, many blocks.
constexpr int kDoubles = 670;
struct Doubles {
    double v[kDoubles];
};
dd_entry& doublesEntry() {
    static dd_entry member = ugctest::arrayOf("v", DD_DOUBLE | DD_FIXED, 0, kDoubles);
    static dd_entry entry = ugctest::structOf("D", sizeof(Doubles), &member, 1);
    return entry;
}

// What a row writes: one short text, or the doubles (seeded so that two
// writes differ in every line).
enum Kind { kText, kMany };
const char* const kKindNames[] = {"a short text", "670 doubles"};
// The ways a row writes: the whole-file call given a versioned name, or an
// output handle kept by name.
enum Way { kWhole, kHandle };
const char* const kWayNames[] = {"ugc_write_struct_to_file", "an output handle"};
const char* const kFileNames[] = {"w.txt.1", "w.prt"};

// The earlier file's seed and the new content's: every new file is longer.
constexpr int kOld = 1;
constexpr int kNew = 22;

int writeKind(Way way, const std::string& path, Kind kind, int seed) {
    std::string text = "text" + std::to_string(seed);
    Rec r{text.data()};
    Doubles d{};
    for (int i = 0; i < kDoubles; ++i)
        d.v[i] = seed * 1000.25 + i / 7.0;
    dd_entry* entry = kind == kText ? &ugctest::textRecTable().entry : &doublesEntry();
    void* structure = kind == kText ? static_cast<void*>(&r) : static_cast<void*>(&d);
    if (way == kWhole)
        return ugc_write_struct_to_file(path.c_str(), entry, structure, nullptr);
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    // A handle that cannot be opened (its header not written), a structure
    // not written, a failed close: the save failed.
    if (!h)
        return UGC_E_FAILED;
    const int wrote = ugc_writestruct(h, 0, entry, structure, nullptr);
    const int closed = ugc_close_output(h);
    return wrote > 0 && closed == 0 ? 0 : UGC_E_FAILED;
}

// The library's own reads: a model's open of the file, and a structure's
// read of it as a whole-file write leaves it (plain lines from its start).
bool modelOpens(const std::string& path) {
    const std::u16string wide(path.begin(), path.end());
    ugc_file* h = ugc_open_input_by_name(wide.c_str(), UGC_TYPE_ANY, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
    if (!h)
        return false;
    ugc_close_input(h);
    return true;
}
bool structureReads(const std::string& path, Kind kind) {
    const std::u16string wide(path.begin(), path.end());
    Rec r{};
    Doubles d{};
    int version = 0;
    const int status =
        kind == kText
            ? ugc_read_tagstruct_from_file(wide.c_str(), UGC_TYPE_ANY, nullptr,
                                           &ugctest::textRecTable().entry, &r, nullptr, 0, &version)
            : ugc_read_tagstruct_from_file(wide.c_str(), UGC_TYPE_ANY, nullptr, &doublesEntry(), &d,
                                           nullptr, 0, &version);
    if (kind == kText)
        std::free(r.p);
    return status == 0;
}
// The read of a whole file as its writer made it (no header: plain named
// lines from its start), by the steps the whole-file write gives: true when
// the structure's read answers 0.
bool wholeStructReads(const std::string& path, Kind kind) {
    bool opened = false;
    ugc_file* h = ugctest::rawHandleOpen(path, 1, &opened);
    int status = -1;
    Rec r{};
    if (opened) {
        Doubles d{};
        h->version = UGC_CURRENT_VERSION;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
        status = kind == kText ? ugc_readstruct(h, 1, &ugctest::textRecTable().entry, &r)
                               : ugc_readstruct(h, 1, &doublesEntry(), &d);
    }
    if (r.p)
        rlsmem(r.p);
    ugctest::rawHandleClose(h);
    return status == 0;
}
bool libraryRefuses(const std::string& path, Kind kind) {
    return !modelOpens(path) && !structureReads(path, kind) && !wholeStructReads(path, kind);
}

struct Seen {
    std::string bytes;
    off_t size = 0;
    blkcnt_t blocks = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
};
Seen seenAt(const std::string& path) {
    Seen s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.bytes = ugctest::readFile(path);
    s.size = st.st_size;
    s.blocks = st.st_blocks;
    s.links = st.st_nlink;
    s.inode = st.st_ino;
    s.mode = st.st_mode & 07777;
    s.owner = st.st_uid;
    return s;
}

// The temporaries the folder holds (".<name>.mhvxtmp<random>").
std::vector<std::string> temporariesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : ugctest::namesIn(dir))
        if (name.find(".mhvxtmp") != std::string::npos)
            out.push_back(dir + "/" + name);
    return out;
}

// The verdict of a row: empty when the answer and what the folder holds
// agree with one of the three, else what is wrong. `wanted`: the new
// content a successful write leaves.
std::string verdict(int answer, const std::string& path, const Seen& before,
                    const std::string& wanted, Kind kind) {
    const Seen after = seenAt(path);
    const std::vector<std::string> temps = temporariesIn(fs::path(path).parent_path().string());
    const std::string shown =
        "answer " + std::to_string(answer) + ", size " + std::to_string(before.size) + " -> " +
        std::to_string(after.size) + ", blocks " + std::to_string(before.blocks) + " -> " +
        std::to_string(after.blocks) + ", " + std::to_string(temps.size()) + " temporaries";
    if (answer == 0)
        return after.bytes == wanted && temps.empty() ? "" : "placed wrongly: " + shown;
    if (answer != UGC_E_FAILED)
        return "an answer neither 0 nor 100: " + shown;
    if (after.bytes == before.bytes && after.size == before.size && after.blocks <= before.blocks &&
        after.links == before.links && temps.empty())
        return "";
    if (after.bytes != before.bytes && temps.size() == 1 && ugctest::readFile(temps[0]) == wanted &&
        libraryRefuses(path, kind))
        return "";
    return "100 with a file neither as it was nor refused whole: " + shown +
           (after.bytes != before.bytes && !libraryRefuses(path, kind) ? ", the library reads it"
                                                                       : "");
}

// The content a write of `kind` by `way` gives, written by the library in
// a folder of its own.
std::string contentOf(Way way, Kind kind, int seed) {
    cttest::TempDir dir;
    const std::string path = dir.file(kFileNames[way]);
    if (writeKind(way, path, kind, seed) != 0)
        return "(not written)";
    return ugctest::readFile(path);
}

// A fresh row folder: the earlier file written by the library (seed 1),
// hard-linked from "other" when `linked`.
void prepare(Way way, const std::string& dir, Kind kind, bool linked) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    const std::string path = dir + "/" + kFileNames[way];
    ASSERT_EQ(writeKind(way, path, kind, kOld), 0);
    if (linked) {
        const std::string other = dir + "/../other-" + fs::path(dir).filename().string();
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
}

class UgcReplaceFail : public ugctest::FolderTest {};

// ===========================================================================
// 2. The reservation gives back what it took
// ===========================================================================

using FallocateFn = int (*)(int, int, off_t, off_t);
using PosixFallocateFn = int (*)(int, off_t, off_t);
using FtruncateFn = int (*)(int, off_t);
FallocateFn gFallocate = nullptr;
FtruncateFn gFtruncate = nullptr;
bool gGiveBackFails = false;  // the ftruncate after a failed reservation fails
int gTruncatesToFail = 0;

// The reservation as a full ext4 makes it: mode 0 sets the new size, KEEP_
// SIZE takes blocks past the end; then ENOSPC.
int fullFallocate(int fd, int mode, off_t offset, off_t len) {
    if (mode & FALLOC_FL_KEEP_SIZE)
        (void)gFallocate(fd, mode, offset, len);
    else
        (void)gFtruncate(fd, offset + len);
    gTruncatesToFail = gGiveBackFails ? 1 : 0;
    errno = ENOSPC;
    return -1;
}
int fullPosixFallocate(int fd, off_t offset, off_t len) {
    (void)gFtruncate(fd, offset + len);
    gTruncatesToFail = gGiveBackFails ? 1 : 0;
    return ENOSPC;
}
int failingFtruncate(int fd, off_t len) {
    if (gTruncatesToFail > 0) {
        --gTruncatesToFail;
        errno = EIO;
        return -1;
    }
    return gFtruncate(fd, len);
}

// A hard-linked file written over in place whose reservation fails: 100
// with the file as it was, size and blocks; where the giving back fails
// too, 100 with the file refused or as it was and the content kept.
TEST_F(UgcReplaceFail, AFailedReservationGivesBackWhatItTook) {
    gFallocate = reinterpret_cast<FallocateFn>(ws::getSystemCall("fallocate"));
    gFtruncate = reinterpret_cast<FtruncateFn>(ws::getSystemCall("ftruncate"));
    ASSERT_TRUE(gFallocate && gFtruncate);
    int n = 0;
    for (const Way way : {kWhole, kHandle})
        for (const Kind kind : {kText, kMany})
            for (const int truncatesFailing : {0, 1}) {
                SCOPED_TRACE(std::string(kWayNames[way]) + ", " + kKindNames[kind] +
                             (truncatesFailing ? ", the giving back failing" : ""));
                const std::string dir = folder("r" + std::to_string(n++)) + "/f";
                prepare(way, dir, kind, true);
                const std::string path = dir + "/" + kFileNames[way];
                const Seen before = seenAt(path);
                int answer = 0;
                {
                    gGiveBackFails = truncatesFailing != 0;
                    gTruncatesToFail = 0;
                    const ws::ScopedOverride a("fallocate", &fullFallocate);
                    const ws::ScopedOverride b("posix_fallocate", &fullPosixFallocate);
                    const ws::ScopedOverride c("ftruncate", &failingFtruncate);
                    answer = writeKind(way, path, kind, kNew);
                    gGiveBackFails = false;
                    gTruncatesToFail = 0;
                }
                EXPECT_EQ(answer, UGC_E_FAILED);
                const std::string wanted = contentOf(way, kind, kNew);
                const std::vector<std::string> temps = temporariesIn(dir);
                // Not given back: the bytes as they were, the content kept.
                if (truncatesFailing)
                    EXPECT_TRUE(seenAt(path).bytes == before.bytes && temps.size() == 1 &&
                                ugctest::readFile(temps[0]) == wanted);
                else
                    EXPECT_EQ(verdict(answer, path, before, wanted, kind), "");
                if (!truncatesFailing) {
                    EXPECT_TRUE(seenAt(path).bytes == before.bytes);
                    EXPECT_TRUE(temporariesIn(dir).empty());
                }
            }
}

// ===========================================================================
// 3. Every write whole or a failure
// ===========================================================================

using WriteFn = ssize_t (*)(int, const void*, size_t);
WriteFn gWrite = nullptr;
int gWriteCalls = 0;
int gShortAt = 0;  // the write call (1-based) short by one byte; later ones fail

bool isFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
// Counts and cuts only writes to files (a report to a terminal or a pipe
// is none of the replace's).
ssize_t shortWrite(int fd, const void* data, size_t n) {
    if (!isFile(fd))
        return gWrite(fd, data, n);
    ++gWriteCalls;
    if (gShortAt == 0 || gWriteCalls < gShortAt)
        return gWrite(fd, data, n);
    if (gWriteCalls == gShortAt && n > 1)
        return gWrite(fd, data, n - 1);
    errno = ENOSPC;
    return -1;
}

// Each write call of a replace in turn short by one byte, every later one
// failing with ENOSPC (a disk filled, a file-size limit met): never 0 with
// a file cut, every answer one of the three verdicts. Over a one-link file
// (renamed over) and a hard-linked one (written over in place).
class UgcReplaceShortWrite : public ugctest::FolderTest {};

TEST_F(UgcReplaceShortWrite, AShortWriteIsAFailure) {
    gWrite = reinterpret_cast<WriteFn>(ws::getSystemCall("write"));
    ASSERT_TRUE(gWrite);
    int n = 0;
    for (const Way way : {kWhole, kHandle})
        for (const Kind kind : {kText, kMany})
            for (const bool linked : {false, true}) {
                const std::string wanted = contentOf(way, kind, kNew);
                for (int at = 1;; ++at) {
                    SCOPED_TRACE(std::string(kWayNames[way]) + ", " + kKindNames[kind] +
                                 (linked ? ", hard-linked" : ", one link") + ", write " +
                                 std::to_string(at) + " short");
                    const std::string dir = folder("s" + std::to_string(n++)) + "/f";
                    prepare(way, dir, kind, linked);
                    const std::string path = dir + "/" + kFileNames[way];
                    const Seen before = seenAt(path);
                    int answer = 0;
                    int calls = 0;
                    {
                        gWriteCalls = 0;
                        gShortAt = at;
                        const ws::ScopedOverride o("write", &shortWrite);
                        answer = writeKind(way, path, kind, kNew);
                        calls = gWriteCalls;
                        gShortAt = 0;
                    }
                    EXPECT_EQ(verdict(answer, path, before, wanted, kind), "");
                    if (calls < at || at > 64)
                        break;
                    EXPECT_NE(answer, 0);
                }
            }
    std::printf("[sweep] %d cases\n", n);
}

// ===========================================================================
// 4. A partly copied file is refused by the library
// ===========================================================================

using FsyncFn = int (*)(int);
FsyncFn gFsync = nullptr;
ino_t gTargetInode = 0;
int gTargetCalls = 0;
int gFailTargetAt = 0;  // the call on the target (1-based) that fails

bool onTarget(int fd) {
    struct stat st {};
    return gTargetInode != 0 && fstat(fd, &st) == 0 && st.st_ino == gTargetInode;
}
bool failTargetNow(int fd) { return onTarget(fd) && ++gTargetCalls == gFailTargetAt; }
ssize_t targetWrite(int fd, const void* data, size_t n) {
    if (failTargetNow(fd)) {
        errno = EIO;
        return -1;
    }
    return gWrite(fd, data, n);
}
int targetFsync(int fd) {
    if (failTargetNow(fd)) {
        errno = EIO;
        return -1;
    }
    return gFsync(fd);
}
int targetFtruncate(int fd, off_t len) {
    if (failTargetNow(fd)) {
        errno = EIO;
        return -1;
    }
    return gFtruncate(fd, len);
}

// A hard-linked file written over in place, each write, fsync or ftruncate
// on it failing in turn: the file as it was (the temporary removed), or
// refused by the library's open and read with the whole content kept,
// never read with old and new bytes mixed; a first write failing with the
// file unchanged leaves no temporary.
TEST_F(UgcReplaceFail, APartlyCopiedFileIsRefused) {
    gWrite = reinterpret_cast<WriteFn>(ws::getSystemCall("write"));
    gFsync = reinterpret_cast<FsyncFn>(ws::getSystemCall("fsync"));
    gFtruncate = reinterpret_cast<FtruncateFn>(ws::getSystemCall("ftruncate"));
    ASSERT_TRUE(gWrite && gFsync && gFtruncate);
    // The earlier file's kind and the new one's: the short text replaced
    // by the doubles takes blocks the file did not have.
    const struct { Kind earlier, kind; } kinds[] = {{kText, kText}, {kMany, kMany}, {kText, kMany}};
    int n = 0;
    for (const Way way : {kWhole, kHandle})
        for (const auto [earlier, kind] : kinds) {
            const std::string wanted = contentOf(way, kind, kNew);
            for (int at = 1;; ++at) {
                SCOPED_TRACE(std::string(kWayNames[way]) + ", " + kKindNames[earlier] + " by " +
                             kKindNames[kind] + ", call " + std::to_string(at) +
                             " on the file failing");
                const std::string dir = folder("p" + std::to_string(n++)) + "/f";
                prepare(way, dir, earlier, true);
                const std::string path = dir + "/" + kFileNames[way];
                const Seen before = seenAt(path);
                int answer = 0;
                {
                    gTargetInode = before.inode;
                    gTargetCalls = 0;
                    gFailTargetAt = at;
                    const ws::ScopedOverride a("write", &targetWrite);
                    const ws::ScopedOverride b("fsync", &targetFsync);
                    const ws::ScopedOverride c("ftruncate", &targetFtruncate);
                    answer = writeKind(way, path, kind, kNew);
                    gTargetInode = 0;
                }
                EXPECT_EQ(verdict(answer, path, before, wanted, kind), "");
                if (gTargetCalls < at || at > 32)
                    break;
                EXPECT_NE(answer, 0);
            }
        }
    std::printf("[sweep] %d cases\n", n);
}

// ===========================================================================
// 5. A name another writer took is theirs
// ===========================================================================

using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using OpenFn = int (*)(const char*, int, mode_t);

struct Taker {
    Way way = kWhole;
    std::string plain;   // the other writer's plain name
    std::string taken;   // the versioned name both aim at
    bool armed = false;  // the other writer not run yet
    bool noReplaceRefused = false;
    int answer = -1;
    Renameat2Fn renameat2 = nullptr;
    LinkatFn linkat = nullptr;
    OpenFn open = nullptr;
};
Taker gTaker;

// The other writer, whole, once: the plain name's next new version, which
// is the name the first writer aims at.
void runTaker() {
    if (!gTaker.armed)
        return;
    gTaker.armed = false;
    std::string text = "theirs";
    Rec r{text.data()};
    gTaker.answer =
        ugc_write_struct_to_file(gTaker.plain.c_str(), &ugctest::textRecTable().entry, &r, nullptr);
}
int takerRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    if (gTaker.noReplaceRefused && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    runTaker();
    return gTaker.renameat2(fromDir, from, toDir, to, flags);
}
int takerLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    runTaker();
    return gTaker.linkat(fromDir, from, toDir, to, flags);
}
int takerOpen(const char* path, int flags, mode_t mode) {
    if (gTaker.armed && path && std::string(path).ends_with(gTaker.taken))
        runTaker();
    return gTaker.open(path, flags, mode);
}

// A versioned name no file had when its write began ("w.txt.2"), taken by
// another writer's plain name ("w.txt", whose next version is 2) inside
// the placing's renameat2 (or linkat, where renameat2 cannot refuse to
// replace), or before the placing opens the name: the first writer
// answers 100, the other's file stays, no temporary is left.
TEST_F(UgcReplaceFail, AVersionedNameAnotherWriterTookIsTheirs) {
    gTaker.renameat2 = reinterpret_cast<Renameat2Fn>(ws::getSystemCall("renameat2"));
    gTaker.linkat = reinterpret_cast<LinkatFn>(ws::getSystemCall("linkat"));
    gTaker.open = reinterpret_cast<OpenFn>(ws::getSystemCall("open"));
    ASSERT_TRUE(gTaker.renameat2 && gTaker.linkat && gTaker.open);
    enum Window { kInRename, kInLink, kBeforeOpen };
    const char* const kWindowNames[] = {"inside renameat2", "inside linkat",
                                        "before the placing's open"};
    int n = 0;
    for (const Way way : {kWhole, kHandle})
        for (const Window window : {kInRename, kInLink, kBeforeOpen}) {
            SCOPED_TRACE(std::string(kWayNames[way]) + ", " + kWindowNames[window]);
            const std::string dir = folder("t" + std::to_string(n++));
            const std::string plain = way == kWhole ? "w.txt" : "w.prt";
            std::string text = "first";
            Rec r{text.data()};
            ASSERT_EQ(ugc_write_struct_to_file((dir + "/" + plain).c_str(),
                                               &ugctest::textRecTable().entry, &r, nullptr),
                      0);
            ASSERT_TRUE(fs::exists(dir + "/" + plain + ".1"));
            const std::string taken = dir + "/" + plain + ".2";
            gTaker.plain = dir + "/" + plain;
            gTaker.taken = "/" + plain + ".2";
            gTaker.answer = -1;
            gTaker.noReplaceRefused = window == kInLink;
            int answer = 0;
            {
                // The first writer's handle opens before any override: the
                // name has no file then.
                std::string mine = "mine";
                Rec m{mine.data()};
                ugc_file* h = nullptr;
                if (way == kHandle) {
                    h = ugc_open_output_named_ex(taken.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                                 nullptr, 0, 1, 1);
                    ASSERT_NE(h, nullptr);
                    ASSERT_GT(ugc_writestruct(h, 0, &ugctest::textRecTable().entry, &m, nullptr),
                              0);
                }
                gTaker.armed = true;
                const ws::ScopedOverride a("renameat2", &takerRenameat2);
                const ws::ScopedOverride b("linkat", &takerLinkat);
                std::optional<ws::ScopedOverride> c;
                if (window == kBeforeOpen)
                    c.emplace("open", &takerOpen);
                answer = way == kWhole
                             ? ugc_write_struct_to_file(taken.c_str(),
                                                        &ugctest::textRecTable().entry, &m, nullptr)
                             : (ugc_close_output(h) == 0 ? 0 : UGC_E_FAILED);
                gTaker.noReplaceRefused = false;
            }
            EXPECT_FALSE(gTaker.armed) << "the other writer never ran";
            EXPECT_EQ(gTaker.answer, 0);
            EXPECT_EQ(answer, UGC_E_FAILED);
            EXPECT_TRUE(ugctest::readFile(taken) == "0 R \n1 p theirs\n#END_OF_UGC\n")
                << "theirs lost";
            EXPECT_EQ(ugctest::namesIn(dir), (std::set<std::string>{plain + ".1", plain + ".2"}));
        }
}

// ===========================================================================
// 6. Judged again; a link with ".."; a name that is no file
// ===========================================================================

using RenameFn = int (*)(const char*, const char*);
RenameFn gRename = nullptr;
Renameat2Fn gRenameat2 = nullptr;
std::string gReplacement;  // the other program's file, put under gReplaced once
std::string gReplaced;

void replaceOnce() {
    if (gReplacement.empty())
        return;
    const std::string from = std::exchange(gReplacement, std::string());
    (void)gRename(from.c_str(), gReplaced.c_str());
}
int replacingRename(const char* from, const char* to) {
    replaceOnce();
    return gRename(from, to);
}
int replacingRenameat2(int fromDir, const char* from, int toDir, const char* to,
                       unsigned int flags) {
    replaceOnce();
    return gRenameat2(fromDir, from, toDir, to, flags);
}

// Another program puts a file of mode 0600 (owned by another user, as
// root) under the name between the placing's judging and its rename: the
// new content takes that file's place, with its mode (and owner).
TEST_F(UgcReplaceFail, AFileReplacedMeanwhileIsJudgedAgain) {
    gRename = reinterpret_cast<RenameFn>(ws::getSystemCall("rename"));
    gRenameat2 = reinterpret_cast<Renameat2Fn>(ws::getSystemCall("renameat2"));
    ASSERT_TRUE(gRename && gRenameat2);
    const bool root = geteuid() == 0;
    int n = 0;
    for (const Way way : {kWhole, kHandle}) {
        SCOPED_TRACE(kWayNames[way]);
        const std::string dir = folder("j" + std::to_string(n++)) + "/f";
        prepare(way, dir, kText, false);
        const std::string path = dir + "/" + kFileNames[way];
        chmod(path.c_str(), 0644);
        const std::string theirs = dir + "/theirs";
        cttest::writeFile(theirs, "their save\n");
        chmod(theirs.c_str(), 0600);
        if (root) {
            ASSERT_EQ(chown(theirs.c_str(), ugctest::kNobody, ugctest::kNobody), 0);
        }
        gReplacement = theirs;
        gReplaced = path;
        int answer = 0;
        {
            const ws::ScopedOverride a("rename", &replacingRename);
            const ws::ScopedOverride b("renameat2", &replacingRenameat2);
            answer = writeKind(way, path, kText, kNew);
        }
        EXPECT_TRUE(gReplacement.empty()) << "no rename was called";
        gReplacement.clear();
        EXPECT_EQ(answer, 0);
        const Seen after = seenAt(path);
        EXPECT_TRUE(after.bytes == contentOf(way, kText, kNew));
        EXPECT_EQ(after.mode, 0600u);
        if (root) {
            EXPECT_EQ(after.owner, ugctest::kNobody);
        }
        EXPECT_EQ(ugctest::namesIn(dir), (std::set<std::string>{kFileNames[way]}));
    }
}

// A relative symbolic link holding ".." to a one-link file: the file is
// replaced by a rename (a new inode), as it would be named directly; the
// link stays a link.
TEST_F(UgcReplaceFail, ALinkWithDotDotRenames) {
    int n = 0;
    for (const Way way : {kWhole, kHandle})
        for (const char* target : {"../f/", "../g/../f/"}) {
            SCOPED_TRACE(std::string(kWayNames[way]) + ", link to " + target);
            const std::string top = folder("l" + std::to_string(n++));
            const std::string dir = top + "/f";
            prepare(way, dir, kText, false);
            fs::create_directories(top + "/g");
            fs::create_directories(top + "/sub");
            const std::string path = dir + "/" + kFileNames[way];
            const std::string linkName = top + "/sub/" + kFileNames[way];
            ASSERT_EQ(symlink((std::string(target) + kFileNames[way]).c_str(), linkName.c_str()),
                      0);
            const Seen before = seenAt(path);
            EXPECT_EQ(writeKind(way, linkName, kText, kNew), 0);
            const Seen after = seenAt(path);
            EXPECT_TRUE(after.bytes == contentOf(way, kText, kNew));
            EXPECT_NE(after.inode, before.inode) << "written over in place";
            EXPECT_TRUE(fs::is_symlink(linkName));
            EXPECT_TRUE(temporariesIn(dir).empty());
        }
}

// A versioned name that holds a named pipe (or, as root, a device): 100,
// at once, the name as it was.
TEST_F(UgcReplaceFail, AVersionedNameThatIsNoFileIsRefused) {
    int n = 0;
    for (const bool device : {false, true}) {
        if (device && geteuid() != 0)
            continue;
        SCOPED_TRACE(device ? "a device" : "a named pipe");
        const std::string dir = folder("n" + std::to_string(n++));
        const std::string path = dir + "/w.txt.1";
        ASSERT_EQ(device ? mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3))
                         : mkfifo(path.c_str(), 0666),
                  0);
        // A reader keeps a writer's open of the pipe from waiting.
        const int reader = device ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_EQ(writeKind(kWhole, path, kText, kNew), UGC_E_FAILED);
        if (reader >= 0)
            ::close(reader);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode), true);
        EXPECT_EQ(ugctest::namesIn(dir), (std::set<std::string>{"w.txt.1"}));
    }
}

// ===========================================================================
// 7. A full disk: an ext4 image of 8 MB
// ===========================================================================

// The image, made and mounted once for the suite; empty when none could be.
class Ext4Image {
public:
    static Ext4Image& get() {
        static Ext4Image image;
        return image;
    }
    const std::string& mountPoint() const { return mMount; }
    const std::string& why() const { return mWhy; }
    ~Ext4Image() {
        if (!mMount.empty())
            umount2(mMount.c_str(), MNT_DETACH);
    }

private:
    Ext4Image() {
        if (geteuid() != 0) {
            mWhy = "not running as root: no loop device to mount";
            return;
        }
        const std::string image = mDir.file("disk.img");
        const std::string point = mDir.file("mnt");
        fs::create_directories(point);
        const std::string make =
            "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -b 1024 -m 0 '" + image +
            "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + point + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            mWhy = "no ext4 image could be made and mounted (mkfs.ext4, mount -o loop)";
            return;
        }
        mMount = point;
    }
    cttest::TempDir mDir;
    std::string mMount;
    std::string mWhy;
};

long freeBlocks(const std::string& dir) {
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.f_bavail * st.f_frsize / 1024);
}

// Fills the disk so that exactly `level` 1 KiB blocks stay free: files of
// reserved blocks, grown and cut until the count is met. False when it
// cannot be met.
bool leaveFree(const std::string& dir, long level) {
    for (int step = 0; step < 64; ++step) {
        const long now = freeBlocks(dir);
        if (now == level)
            return true;
        const std::string filler = dir + "/fill" + std::to_string(step);
        if (now > level) {
            // Each filler holds at most its blocks plus a few for its map.
            const long take = now - level > 16 ? now - level - 8 : 1;
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                return false;
            const int r = fallocate(fd, 0, 0, take * 1024);
            ::close(fd);
            if (r != 0)
                unlink(filler.c_str());
        } else {
            // Too little: give back the last filler's blocks one by one.
            for (int back = step - 1; back >= 0; --back) {
                const std::string last = dir + "/fill" + std::to_string(back);
                struct stat st {};
                if (stat(last.c_str(), &st) == 0) {
                    if (st.st_size <= 1024)
                        unlink(last.c_str());
                    else
                        (void)truncate(last.c_str(), st.st_size - 1024);
                    break;
                }
            }
        }
    }
    return freeBlocks(dir) == level;
}

struct DiskCase {
    Way way;
    Kind kind;
    bool linked;
};

// Every level from 3 to 60 free blocks for one way, a structure of 670
// doubles written over an 18-byte file (`small`) or over the same structure
// with other values, hard-linked and one link: 0 with the new content, or
// 100 with the file byte for byte as it was. A line per level for the
// record.
void fullDiskRows(Way way, bool small) {
    Ext4Image& image = Ext4Image::get();
    if (image.mountPoint().empty())
        GTEST_SKIP() << image.why();
    const Kind kind = kMany;
    const std::string wanted = contentOf(way, kind, kNew);
    const std::string over = small ? "over 18 bytes" : "over 670 doubles";
    for (const bool linked : {false, true}) {
        std::string table;
        for (long level = 3; level <= 60; ++level) {
            SCOPED_TRACE(std::string(kWayNames[way]) + ", " + over +
                         (linked ? ", hard-linked" : ", one link") + ", " + std::to_string(level) +
                         " free blocks");
            const std::string top = image.mountPoint() + "/case";
            std::error_code ignored;
            fs::remove_all(top, ignored);
            const std::string dir = top + "/f";
            fs::create_directories(top);
            // The earlier file: 18 bytes, or the library's doubles.
            fs::create_directories(dir);
            const std::string path = dir + "/" + kFileNames[way];
            if (small) {
                cttest::writeFile(path, "0 R \n1 p earlier.\n");
                ASSERT_EQ(fs::file_size(path), 18u);
            } else {
                ASSERT_EQ(writeKind(way, path, kind, kOld), 0);
            }
            if (linked) {
                ASSERT_EQ(link(path.c_str(), (top + "/other").c_str()), 0);
            }
            sync();
            const Seen before = seenAt(path);
            ASSERT_TRUE(leaveFree(top, level)) << freeBlocks(top) << " free";
            const int answer = writeKind(way, path, kind, kNew);
            const std::string wrong = verdict(answer, path, before, wanted, kind);
            // Only the first two: the new content, or the file as it was.
            const bool refused = wrong.empty() && answer != 0 && seenAt(path).bytes != before.bytes;
            EXPECT_EQ(wrong, "");
            EXPECT_FALSE(refused) << "a full disk changed the file";
            const Seen after = seenAt(path);
            char line[200];
            std::snprintf(line, sizeof line, "%2ld:%d%s%s ", level, answer,
                          after.bytes == before.bytes ? "=" : (after.bytes == wanted ? "+" : "!"),
                          after.size != before.size && answer != 0
                              ? ("(" + std::to_string(after.size) + ")").c_str()
                              : "");
            table += line;
            fs::remove_all(top, ignored);
        }
        std::printf("[ext4] %s, %s, %s: %s\n", kWayNames[way], over.c_str(),
                    linked ? "hard-linked" : "one link", table.c_str());
    }
}

// A suite each, so that each runs in a process of its own where the tests
// are run by suite.
TEST(UgcFullDiskOverSmallByName, EveryLevel) { fullDiskRows(kWhole, true); }
TEST(UgcFullDiskOverDoublesByName, EveryLevel) { fullDiskRows(kWhole, false); }
TEST(UgcFullDiskOverSmallByHandle, EveryLevel) { fullDiskRows(kHandle, true); }
TEST(UgcFullDiskOverDoublesByHandle, EveryLevel) { fullDiskRows(kHandle, false); }

}  // namespace replacefailtest
