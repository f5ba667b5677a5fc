// A held structure's lines past the bound kept in memory meet a failing
// call: the bound lowered so that a structure of a few hundred KB passes
// it, the writes made while its lines are written are failed one at a time
// (the first, one in the middle, the last), each way a real system fails
// them, each point in a fresh child. Every point ends in success with the
// new content whole, or in a failure with every file of the folder byte for
// byte as it was and no temporary left; the write-failed latch is set
// exactly where a write failed; a write interrupted by a signal passes.
//
//   ways    a whole-file write over a version and an output handle over
//           its file, whose lines past the bound go into the handle's own
//           temporary through the file layer's stream (a C stream, whose
//           writes are the C library's: failed at the file layer's write
//           method, as a full stream answers it); a compressing output
//           handle, whose lines go into a private file through the call
//           table (failed at the table's write, and at its open and read)
//   kinds   -1 with ENOSPC, EIO, EDQUOT; a write short by one byte, the
//           next failing with ENOSPC; -1 with EINTR once (the private
//           file's writes only: a C stream's are not the table's)
//
// Then every call of the file layer's methods a way makes from its open
// through its close (each write, flush, position query and seek, a
// compressing handle's last compressed piece included) is failed in turn:
// a success is the clean run's file byte for byte, a failure leaves every
// file as it was.

#include "coretools/ugcfile.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "ct_testutil.h"
#include "heldlines.h"
#include "ugc_childlimit.h"
#include "ugc_filewrite.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace heldsweeptest {

namespace fs = std::filesystem;

struct Large {
    int n;
    double* values;
};

// Armed from the structure's pre-write hook to its post-write hook: the
// writes made while its lines are written.
// The private file's open and read stand-ins fail from the structure's
// start to the call's end (its lines are read back once it is accepted).
bool gArmed = false;
bool gStarted = false;
void armBefore(void*, dd_entry*, ugc_file*, int) { gArmed = gStarted = true; }
void disarmAfter(void*, dd_entry*, ugc_file*, int) { gArmed = false; }

dd_entry* largeEntry(bool hooked) {
    static dd_entry members[2] = {ugctest::entryOf("n", DD_INT, offsetof(Large, n)), [] {
                                      dd_entry v =
                                          ugctest::entryOf("values", DD_DOUBLE | DD_COUNTED,
                                                           offsetof(Large, values));
                                      v.length_field = "n";
                                      return v;
                                  }()};
    static dd_entry plain = ugctest::structOf("Large", sizeof(Large), members, 2);
    static dd_entry hooked_ = [] {
        dd_entry e = ugctest::structOf("Large", sizeof(Large), members, 2);
        e.pre_write = &armBefore;
        e.post_write = &disarmAfter;
        return e;
    }();
    return hooked ? &hooked_ : &plain;
}

struct LargeValue {
    LargeValue(int count, double base) : values(count) {
        for (int i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = i * 0.25 + base;
        record.n = count;
        record.values = values.data();
    }
    std::vector<double> values;
    Large record{};
};

// About 900 KB of lines: more than three times the lowered bound.
constexpr int kDoubles = 100000;
constexpr size_t kBound = 256 * 1024;

enum Way { kWhole, kHandle, kCompressing, kWays };
const char* const kWayNames[kWays] = {"whole-file write", "output handle",
                                      "compressing output handle"};
const char* const kFileNames[kWays] = {"w.txt.1", "w.prt", "w.prt"};

enum Kind { kNoSpace, kIo, kQuota, kShort, kInterrupted, kKinds };
const char* const kKindNames[kKinds] = {"ENOSPC", "EIO", "EDQUOT", "short by one, then ENOSPC",
                                        "EINTR"};
int errnoOf(Kind kind) { return kind == kIo ? EIO : kind == kQuota ? EDQUOT : ENOSPC; }

// The write to fail (1-based among the armed writes) and how; 0: none,
// only counted.
int gFailAt = 0;
Kind gKind = kNoSpace;
int gArmedWrites = 0;
bool gShortDone = false;
bool gFailed = false;

// The table's write, for the private file's writes.
ssize_t failingWrite(int fd, const void* data, size_t n) {
    if (gShortDone) {
        errno = ENOSPC;
        return -1;
    }
    if (gArmed && n > 0 && ++gArmedWrites == gFailAt) {
        gFailed = true;
        switch (gKind) {
            case kShort:
                gShortDone = true;
                if (n > 1)
                    return ::write(fd, data, n - 1);
                break;
            case kInterrupted:
                errno = EINTR;
                return -1;
            default:
                break;
        }
        errno = errnoOf(gKind);
        return -1;
    }
    return ::write(fd, data, n);
}

// The file layer's write method of plain files, for the lines written
// through into a handle's temporary: a stream that fails answers so, after
// taking what it took.
ugctest::FileWrite gFileWrite = nullptr;

int failingFileWrite(pfa* h, pfa_stream* stream, void* data, int len, int flags) {
    if (gShortDone) {
        errno = ENOSPC;
        return PFA_E_ERROR;
    }
    if (gArmed && len > 0 && ++gArmedWrites == gFailAt) {
        gFailed = true;
        if (gKind == kShort) {
            gShortDone = true;
            if (len > 1)
                gFileWrite(h, stream, data, len - 1, flags);
        }
        errno = errnoOf(gKind);
        return PFA_E_ERROR;
    }
    return gFileWrite(h, stream, data, len, flags);
}

// The file layer's write method of plain files replaced for the rest of
// the child, in every location type that writes through it.
void replaceFileWrite() { gFileWrite = ugctest::replaceFileWrite(&failingFileWrite); }

// The private file's open and read, failed once the structure started.
int failingOpen(const char* path, int flags, mode_t mode) {
    if (!gStarted)
        return ::open(path, flags, mode);
    gFailed = true;
    errno = gKind == kNoSpace ? ENOSPC : EMFILE;
    return -1;
}
ssize_t failingRead(int fd, void* data, size_t n) {
    if (!gStarted)
        return ::read(fd, data, n);
    gFailed = true;
    errno = EIO;
    return -1;
}

// The structure written one way over the folder's file; 0 when written.
int writeWay(Way way, const std::string& dir, dd_entry* entry, void* structure) {
    const std::string name = dir + "/" + kFileNames[way];
    if (way == kWhole)
        return ugc_write_struct_to_file(name.c_str(), entry, structure, nullptr);
    ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    if (!h)
        return -1000;
    if (way == kCompressing) {
        h->compressing = 1;
        ugc_get_compress_info(h, 0);
    }
    const int wrote = ugc_writestruct(h, 0, entry, structure, nullptr);
    const int closed = ugc_close_output(h);
    return wrote < 0 ? wrote : closed;
}

// Every file of a folder, by name: its bytes.
std::map<std::string, std::string> folderOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = ugctest::readFile(e.path().string());
    return files;
}

// The lines of the folder's file past its header line (an output handle's
// names its time).
std::string contentOf(const std::string& dir, Way way) {
    const std::string file = ugctest::readFile(dir + "/" + kFileNames[way]);
    const size_t at = file.find('\n');
    return at == std::string::npos ? file : file.substr(at + 1);
}

// Which call of the private file fails: its writes (at failAt), its open
// or its read.
enum Call { kWrite, kOpen, kRead };

// In a child: the earlier file made, the reference written beside it, the
// point's call failed; "" when judged right, else what went wrong. With
// failAt 0 the armed writes' count.
std::string runPoint(const std::string& base, Way way, int failAt, Kind kind, Call call = kWrite) {
    return ugctest::inForkedChild([&]() -> std::string {
        coretools::ugcwalk::setHeldMemoryBound(kBound);
        const std::string dir = base + "/target";
        const std::string ref = base + "/reference";
        fs::create_directories(dir);
        fs::create_directories(ref);
        LargeValue earlier(kDoubles, 5000.0);
        LargeValue next(kDoubles, 1000.0);
        if (writeWay(way, dir, largeEntry(false), &earlier.record) != 0 ||
            writeWay(way, ref, largeEntry(false), &next.record) != 0)
            return "the earlier or the reference file could not be made";
        const auto before = folderOf(dir);
        ugc_clear_write_failed();
        gFailAt = failAt;
        gKind = kind;
        if (way != kCompressing)
            replaceFileWrite();
        int answer;
        {
            // Armed by the structure's hooks, the private file's calls only
            // meet the stand-ins while its lines are written.
            winshim::sys::ScopedOverride writes(
                "write", way == kCompressing && call == kWrite ? &failingWrite : nullptr);
            winshim::sys::ScopedOverride opens(
                "open", way == kCompressing && call == kOpen ? &failingOpen : nullptr);
            winshim::sys::ScopedOverride reads(
                "read", way == kCompressing && call == kRead ? &failingRead : nullptr);
            answer = writeWay(way, dir, largeEntry(true), &next.record);
        }
        if (failAt == 0 && call == kWrite)
            return answer == 0 ? std::to_string(gArmedWrites)
                               : "dry run answered " + std::to_string(answer);
        const bool latch = ugc_get_write_failed() != 0;
        std::string wrong;
        if (answer == 0) {
            if (folderOf(dir).size() != before.size())
                wrong += " a file more or less;";
            if (way != kCompressing && contentOf(dir, way) != contentOf(ref, way))
                wrong += " new content not whole;";
            if (way == kCompressing &&
                folderOf(dir)[kFileNames[way]].size() != folderOf(ref)[kFileNames[way]].size())
                wrong += " new content not whole;";
            if (latch)
                wrong += " latch set after success;";
            if (kind != kInterrupted && call == kWrite)
                wrong += " a failed write answered success;";
        } else {
            if (kind == kInterrupted)
                wrong += " an interrupted write failed (" + std::to_string(answer) + ");";
            if (folderOf(dir) != before)
                wrong += " the folder changed;";
            if (!latch)
                wrong += " latch not set;";
        }
        if (!gFailed)
            wrong += " no call failed;";
        return wrong;
    });
}

class UgcHeldSweep : public ugctest::FolderTest {};

// One way a case: each stays well within a sanitizer build's time.
class UgcHeldSweepWay : public ugctest::FolderTest, public ::testing::WithParamInterface<int> {};

TEST_P(UgcHeldSweepWay, AFailingWriteOfTheHeldLinesLeavesTheFilesAsTheyWere) {
    const Way way = static_cast<Way>(GetParam());
    const std::string counted = runPoint(folder("count"), way, 0, kNoSpace);
    const int writes = std::atoi(counted.c_str());
    ASSERT_GE(writes, 3) << counted;
    const int at[] = {1, (writes + 1) / 2, writes};
    int points = 0;
    for (const int point : at) {
        for (int k = 0; k < kKinds; ++k) {
            if (k == kInterrupted && way != kCompressing)
                continue;  // a C stream's writes are the C library's
            SCOPED_TRACE("write " + std::to_string(point) + " of " + std::to_string(writes) + ": " +
                         kKindNames[k]);
            const std::string dir = folder("p" + std::to_string(point) + "_" + std::to_string(k));
            EXPECT_EQ(runPoint(dir, way, point, static_cast<Kind>(k)), "");
            ++points;
        }
    }
    EXPECT_EQ(points, way == kCompressing ? 15 : 12);
}

std::string wayCaseName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[kWays] = {"whole_file_write", "output_handle",
                                      "compressing_output_handle"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, UgcHeldSweepWay, ::testing::Range(0, static_cast<int>(kWays)),
                         wayCaseName);

TEST_F(UgcHeldSweep, APrivateFileThatCannotBeMadeOrReadFailsTheWrite) {
    struct Case {
        const char* name;
        Call call;
        Kind kind;
    };
    const Case cases[] = {
        {"open, ENOSPC", kOpen, kNoSpace}, {"open, EMFILE", kOpen, kIo}, {"read, EIO", kRead, kIo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runPoint(folder(std::string("c") + std::to_string(&c - cases)), kCompressing, 0,
                           c.kind, c.call),
                  "");
    }
}

// ===========================================================================
// Every call of the file layer's methods, from the open through the close
// ===========================================================================

// The methods of plain files a handle's stream goes through: every write,
// flush, position query and seek of a way, from its open through its close
// (a compressing handle's last compressed piece included), failed in turn.
enum Method { kWriteMethod, kFlushMethod, kGetPosition, kSetPosition, kMethods };
const char* const kMethodNames[kMethods] = {"write", "flush", "position query", "seek"};
const int kMethodIds[kMethods] = {PfaWriteFile, PfaFlushFile, PfaGetFilePosition,
                                  PfaSetFilePosition};

bool gMethodsArmed = false;
int gMethodCalls[kMethods] = {};
Method gFailMethod = kWriteMethod;
int gMethodFailAt = 0;
bool gMethodFailed = false;
pfaloc_entry gPlainMethod[kMethods] = {};

bool methodFails(Method m) {
    if (!gMethodsArmed || ++gMethodCalls[m] != gMethodFailAt || m != gFailMethod)
        return false;
    gMethodFailed = true;
    errno = EIO;
    return true;
}

int writeMethod(pfa* h, pfa_stream* s, void* data, int len, int flags) {
    if (methodFails(kWriteMethod))
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*, int, int)>(
        gPlainMethod[kWriteMethod])(h, s, data, len, flags);
}
int flushMethod(pfa* h, pfa_stream* s) {
    if (methodFails(kFlushMethod))
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*)>(gPlainMethod[kFlushMethod])(h, s);
}
int getPositionMethod(pfa* h, pfa_stream* s, void* pos) {
    if (methodFails(kGetPosition))
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*)>(gPlainMethod[kGetPosition])(h, s,
                                                                                           pos);
}
int setPositionMethod(pfa* h, pfa_stream* s, void* pos) {
    if (methodFails(kSetPosition))
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*)>(gPlainMethod[kSetPosition])(h, s,
                                                                                           pos);
}

// The four methods of plain files replaced for the rest of the child, in
// every location type that goes through them.
void replaceMethods() {
    const pfaloc_entry standIns[kMethods] = {
        pfaloc_entry_of(&writeMethod), pfaloc_entry_of(&flushMethod),
        pfaloc_entry_of(&getPositionMethod), pfaloc_entry_of(&setPositionMethod)};
    for (int m = 0; m < kMethods; ++m) {
        const int code = pfa_loc_method_descs[kMethodIds[m]].code;
        pfaloc_entry plain = nullptr;
        pfaloc_get_func_low(PfaStdFilesystem, kMethodIds[m], code, &plain);
        gPlainMethod[m] = plain;
        for (int type = 1; type < PFA_LOC_TYPES; ++type) {
            pfaloc_entry entry = nullptr;
            if (pfa_loc_type_registered(type) &&
                pfaloc_get_func_low(type, kMethodIds[m], code, &entry) && entry == plain &&
                pfa_loc_register_append(type)) {
                pfa_loc_method_register(type, kMethodIds[m], code, standIns[m]);
                pfa_loc_register_setup(0);
            }
        }
    }
}

// About 290 KB of lines: past the lowered bound, and small enough that
// every call of the way is a point of its own.
constexpr int kCallDoubles = 32000;

// The earlier file and the reference (the clean run's file) of a way, made
// once: the earlier file in `earlier`, the reference's bytes returned.
std::string makeFiles(Way way, const std::string& earlierDir, const std::string& refDir) {
    fs::create_directories(earlierDir);
    fs::create_directories(refDir);
    const std::string made = ugctest::inForkedChild([&]() -> std::string {
        coretools::ugcwalk::setHeldMemoryBound(kBound);
        LargeValue earlier(kCallDoubles, 5000.0);
        LargeValue next(kCallDoubles, 1000.0);
        return writeWay(way, earlierDir, largeEntry(false), &earlier.record) == 0 &&
                       writeWay(way, refDir, largeEntry(true), &next.record) == 0
                   ? ""
                   : "the earlier or the reference file could not be made";
    });
    return made.empty() ? ugctest::readFile(refDir + "/" + kFileNames[way]) : "";
}

// In a child, over a copy of the earlier folder: the way's hooked write
// armed from its open through its close, call failAt of method m failed.
// With failAt 0 the calls' counts ("w f p s"); else "" when judged right: a
// success is the reference byte for byte with the latch clear, a failure
// leaves every file of the folder as it was.
std::string methodPoint(const std::string& dir, const std::string& earlierDir,
                        const std::string& reference, Way way, Method m, int failAt) {
    fs::create_directories(dir);
    for (const fs::directory_entry& e : fs::directory_iterator(earlierDir))
        fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    const auto before = folderOf(dir);
    return ugctest::inForkedChild([&]() -> std::string {
        coretools::ugcwalk::setHeldMemoryBound(kBound);
        LargeValue next(kCallDoubles, 1000.0);
        replaceMethods();
        gFailMethod = m;
        gMethodFailAt = failAt;
        ugc_clear_write_failed();
        gMethodsArmed = true;
        const int answer = writeWay(way, dir, largeEntry(true), &next.record);
        gMethodsArmed = false;
        if (failAt == 0) {
            if (answer != 0)
                return "dry run answered " + std::to_string(answer);
            std::string counts;
            for (const int n : gMethodCalls)
                counts += std::to_string(n) + " ";
            return counts;
        }
        const bool latch = ugc_get_write_failed() != 0;
        auto now = folderOf(dir);
        std::string wrong;
        if (!gMethodFailed)
            wrong += " no call failed;";
        if (answer == 0) {
            if (now.size() != before.size() || now[kFileNames[way]] != reference)
                wrong += " success without the reference's bytes;";
            if (latch)
                wrong += " latch set after success;";
        } else if (now != before) {
            wrong += " a failure (" + std::to_string(answer) + ") changed the folder;";
        }
        return wrong;
    });
}

// Every call of the chosen methods of a way, failed in turn.
void sweepMethods(const std::string& base, Way way, const std::vector<Method>& methods) {
    const std::string earlierDir = base + "/earlier";
    const std::string reference = makeFiles(way, earlierDir, base + "/reference");
    ASSERT_FALSE(reference.empty());
    const std::string counted =
        methodPoint(base + "/count", earlierDir, reference, way, kWriteMethod, 0);
    int counts[kMethods] = {};
    ASSERT_EQ(
        std::sscanf(counted.c_str(), "%d %d %d %d", &counts[0], &counts[1], &counts[2], &counts[3]),
        4)
        << counted;
    ASSERT_GE(counts[kWriteMethod], 3) << counted;
    int points = 0;
    for (const Method m : methods) {
        for (int k = 1; k <= counts[m]; ++k) {
            SCOPED_TRACE(std::string(kMethodNames[m]) + " " + std::to_string(k) + " of " +
                         std::to_string(counts[m]));
            const std::string dir = base + "/m" + std::to_string(m) + "_" + std::to_string(k);
            EXPECT_EQ(methodPoint(dir, earlierDir, reference, way, m, k), "");
            ++points;
        }
    }
    std::printf("%s: %d points (%s)\n", kWayNames[way], points, counted.c_str());
}

TEST_P(UgcHeldSweepWay, EveryFileLayerWriteFromTheOpenThroughTheCloseFailedInTurn) {
    sweepMethods(folder("writes"), static_cast<Way>(GetParam()), {kWriteMethod});
}

TEST_P(UgcHeldSweepWay, EveryFlushPositionAndSeekFromTheOpenThroughTheCloseFailedInTurn) {
    sweepMethods(folder("others"), static_cast<Way>(GetParam()),
                 {kFlushMethod, kGetPosition, kSetPosition});
}

}  // namespace heldsweeptest
