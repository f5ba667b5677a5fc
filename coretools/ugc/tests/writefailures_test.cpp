// Writes whose failures are answered as what they left: a held structure's
// private file where $TMPDIR cannot take it, a compressing handle given a
// held structure as one stream, standard output after a failed copy of the
// held lines, a position query failing while the header takes its table's
// offset, a cut back of held lines that fails, and a compressing handle's
// last compressed piece that cannot be written.
//
// Every case runs in a forked child: the held bound, the call table and the
// file layer's methods are changed there only.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "heldlines.h"
#include "ugc_childlimit.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace writefailurestest {

namespace fs = std::filesystem;

// ===========================================================================
// 1. A structure, hooked or not
// ===========================================================================

struct Large {
    int n;
    double* values;
    char* text;
};

// Set by the pre-write hook: the structure's lines have begun.
bool gStarted = false;
// The text the pre-write hook gives the structure (null: none changed).
const char* gHookText = nullptr;

void startHook(void* structure, dd_entry*, ugc_file*, int) {
    gStarted = true;
    if (gHookText)
        static_cast<Large*>(structure)->text = const_cast<char*>(gHookText);
}

dd_entry* largeEntry(bool hooked) {
    static dd_entry members[3] = {
        ugctest::entryOf("n", DD_INT, offsetof(Large, n)),
        [] {
            dd_entry v =
                ugctest::entryOf("values", DD_DOUBLE | DD_COUNTED, offsetof(Large, values));
            v.length_field = "n";
            return v;
        }(),
        ugctest::entryOf("text", DD_STRING | DD_POINTER, offsetof(Large, text))};
    static dd_entry plain = ugctest::structOf("Large", sizeof(Large), members, 3);
    static dd_entry hooked_ = [] {
        dd_entry e = ugctest::structOf("Large", sizeof(Large), members, 3);
        e.pre_write = &startHook;
        return e;
    }();
    return hooked ? &hooked_ : &plain;
}

struct LargeValue {
    explicit LargeValue(int count) : values(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = i * 0.25 + 1000.0;
        record.n = count;
        record.values = values.data();
        record.text = words.data();
    }
    std::vector<double> values;
    std::string words = "a text";
    Large record{};
};

// About 900 KB of lines, past the lowered bound below.
constexpr int kDoubles = 100000;
constexpr size_t kBound = 256 * 1024;

// Standard output redirected to fd while run runs.
void withStdout(int fd, const std::function<void()>& run) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    run();
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}

// ugc_write_struct_to_file to standard output redirected to the file at
// path: its answer.
int toStdout(const std::string& path, dd_entry* entry, void* structure) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int answer = -1000;
    withStdout(fd, [&] { answer = ugc_write_struct_to_file(nullptr, entry, structure, nullptr); });
    ::close(fd);
    return answer;
}

// An output handle over name, compressing or not, writing the structures
// in turn: the first failing write's answer, else the close's.
int handleSave(const std::string& name, bool compressing, const std::vector<void*>& structures,
               dd_entry* entry, const std::function<void()>& beforeClose = nullptr) {
    ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    if (!h)
        return -1000;
    if (compressing) {
        h->compressing = 1;
        ugc_get_compress_info(h, 0);
    }
    int wrote = 0;
    for (void* s : structures)
        if (wrote >= 0)
            wrote = ugc_writestruct(h, 0, entry, s, nullptr);
    if (beforeClose)
        beforeClose();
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

// ===========================================================================
// 2. The file layer's methods, failed one call at a time
// ===========================================================================

// The methods of plain files a handle's stream goes through.
enum Method { kWriteMethod, kFlushMethod, kGetPosition, kSetPosition, kMethods };
const int kMethodIds[kMethods] = {PfaWriteFile, PfaFlushFile, PfaGetFilePosition,
                                  PfaSetFilePosition};

bool gMethodsArmed = false;
int gMethodCalls = 0;
int gMethodFailAt = 0;
Method gMethod = kWriteMethod;
bool gMethodFailed = false;
pfaloc_entry gPlain[kMethods] = {};

bool methodFails() {
    if (!gMethodsArmed || ++gMethodCalls != gMethodFailAt)
        return false;
    gMethodFailed = true;
    errno = EIO;
    return true;
}

int failingWriteMethod(pfa* h, pfa_stream* s, void* data, int len, int flags) {
    if (methodFails())
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*, int, int)>(gPlain[kWriteMethod])(
        h, s, data, len, flags);
}
int failingFlushMethod(pfa* h, pfa_stream* s) {
    if (methodFails())
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*)>(gPlain[kFlushMethod])(h, s);
}
int failingGetPosition(pfa* h, pfa_stream* s, void* pos) {
    if (methodFails())
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*)>(gPlain[kGetPosition])(h, s, pos);
}
int failingSetPosition(pfa* h, pfa_stream* s, void* pos) {
    if (methodFails())
        return PFA_E_ERROR;
    return reinterpret_cast<int (*)(pfa*, pfa_stream*, void*)>(gPlain[kSetPosition])(h, s, pos);
}

// One method of plain files replaced, for the rest of the child, in every
// location type that goes through it.
void replaceMethod(Method m) {
    const int code = pfa_loc_method_descs[kMethodIds[m]].code;
    pfaloc_entry plain = nullptr;
    pfaloc_get_func_low(PfaStdFilesystem, kMethodIds[m], code, &plain);
    gPlain[m] = plain;
    gMethod = m;
    const pfaloc_entry failing = m == kWriteMethod   ? pfaloc_entry_of(&failingWriteMethod)
                                 : m == kFlushMethod ? pfaloc_entry_of(&failingFlushMethod)
                                 : m == kGetPosition ? pfaloc_entry_of(&failingGetPosition)
                                                     : pfaloc_entry_of(&failingSetPosition);
    for (int type = 1; type < PFA_LOC_TYPES; ++type) {
        pfaloc_entry entry = nullptr;
        if (pfa_loc_type_registered(type) &&
            pfaloc_get_func_low(type, kMethodIds[m], code, &entry) && entry == plain &&
            pfa_loc_register_append(type)) {
            pfa_loc_method_register(type, kMethodIds[m], code, failing);
            pfa_loc_register_setup(0);
        }
    }
}

// ===========================================================================
// 3. The rows
// ===========================================================================

class UgcWriteFailures : public ugctest::FolderTest {};

// $TMPDIR naming a folder that does not exist: the private file is made in
// /tmp, and a hooked structure past the bound reaches standard output
// whole, as the same structure without a hook does.
TEST_F(UgcWriteFailures, AMissingTmpdirTakesThePrivateFileToTmp) {
    const std::string dir = folder("tmpdir");
    const std::string got = ugctest::inForkedChild([&]() -> std::string {
        ::setenv("TMPDIR", (dir + "/missing/folder").c_str(), 1);
        // Past 2 MiB of lines: the bound as it is in use.
        LargeValue big(300000);
        const int plain = toStdout(dir + "/plain", largeEntry(false), &big.record);
        const int held = toStdout(dir + "/held", largeEntry(true), &big.record);
        const std::string a = ugctest::readFile(dir + "/plain");
        const std::string b = ugctest::readFile(dir + "/held");
        std::string wrong;
        if (plain != 0 || held != 0)
            wrong += "answers " + std::to_string(plain) + " and " + std::to_string(held) + "; ";
        if (a.size() < (size_t{2} << 20))
            wrong += "the lines are not past 2 MiB; ";
        if (a != b)
            wrong += "held " + std::to_string(b.size()) + " bytes for " + std::to_string(a.size());
        return wrong;
    });
    EXPECT_EQ(got, "");
}

// A compressing handle compresses a hooked structure past the bound as the
// same structure without a hook, whatever an earlier structure left.
TEST_F(UgcWriteFailures, AHeldStructureIsCompressedAsOneStream) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "after a small structure" : "alone");
        const std::string dir = folder(earlier ? "earlier" : "alone");
        const std::string got = ugctest::inForkedChild([&]() -> std::string {
            coretools::ugcwalk::setHeldMemoryBound(kBound);
            LargeValue small(3);
            LargeValue big(kDoubles);
            std::vector<void*> structures;
            if (earlier)
                structures.push_back(&small.record);
            structures.push_back(&big.record);
            const int plain = handleSave(dir + "/plain.prt", true, structures, largeEntry(false));
            const int held = handleSave(dir + "/held.prt", true, structures, largeEntry(true));
            const double a = static_cast<double>(fs::file_size(dir + "/plain.prt"));
            const double b = static_cast<double>(fs::file_size(dir + "/held.prt"));
            std::string wrong;
            if (plain != 0 || held != 0)
                wrong += "answers " + std::to_string(plain) + " and " + std::to_string(held) + "; ";
            if (b > a * 1.01 || b < a * 0.99)
                wrong += "held " + std::to_string(b) + " bytes for " + std::to_string(a);
            return wrong;
        });
        EXPECT_EQ(got, "");
    }
}

// The private file's reads while the held lines are copied to standard
// output, the k-th failed: the answer is a failure, and what standard
// output holds is what went out before it (the bytes before the structure
// and a first part of its lines, each unit whole), nothing after.
int gReads = 0;
int gFailRead = 0;
ssize_t failingRead(int fd, void* data, size_t n) {
    if (gStarted && ++gReads == gFailRead) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, data, n);
}

TEST_F(UgcWriteFailures, StandardOutputAfterAFailedCopyHoldsAFirstPartOnly) {
    const std::string dir = folder("stdout");
    // The reads of a whole copy, counted.
    const std::string counted = ugctest::inForkedChild([&]() -> std::string {
        coretools::ugcwalk::setHeldMemoryBound(kBound);
        LargeValue big(kDoubles);
        if (toStdout(dir + "/clean", largeEntry(false), &big.record) != 0)
            return "no clean write";
        winshim::sys::ScopedOverride reads("read", &failingRead);
        const int answer = toStdout(dir + "/counted", largeEntry(true), &big.record);
        if (answer != 0 || ugctest::readFile(dir + "/counted") != ugctest::readFile(dir + "/clean"))
            return "the hooked write answered " + std::to_string(answer) + " or differs";
        return std::to_string(gReads);
    });
    const int reads = std::atoi(counted.c_str());
    ASSERT_GE(reads, 3) << counted;
    const std::string clean = ugctest::readFile(dir + "/clean");
    for (const int k : {1, 2, reads / 2, reads}) {
        SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
        const std::string out = dir + "/out" + std::to_string(k);
        const std::string got = ugctest::inForkedChild([&]() -> std::string {
            coretools::ugcwalk::setHeldMemoryBound(kBound);
            LargeValue big(kDoubles);
            gFailRead = k;
            winshim::sys::ScopedOverride reads("read", &failingRead);
            ugc_clear_write_failed();
            const int answer = toStdout(out, largeEntry(true), &big.record);
            std::string wrong;
            if (answer != UGC_E_FAILED)
                wrong += "answered " + std::to_string(answer) + "; ";
            if (!ugc_get_write_failed())
                wrong += "the latch clear; ";
            return wrong;
        });
        EXPECT_EQ(got, "");
        const std::string left = ugctest::readFile(out);
        EXPECT_LE(left.size(), clean.size());
        EXPECT_EQ(clean.compare(0, left.size(), left), 0) << "not a first part of the lines";
        // The copy goes out a buffer unit at a time: what went out ends
        // where a unit ends, or is all of it (the read of its end failed).
        EXPECT_TRUE(left == clean || left.size() % UGC_BUFFER_UNIT == 0) << left.size() << " bytes";
    }
}

// Every position query and seek of an output handle's open and close over
// a model with a table, failed in turn: a success is the clean file byte for
// byte (the header holds no time), a failure
// leaves the earlier file as it was; no offset of all ones is written.
TEST_F(UgcWriteFailures, AFailedPositionWhileTheTableIsWrittenIsAFailedWrite) {
    constexpr int kModel = 49;
    // Armed in the open, which writes the header and the first table, and
    // in the close, which writes the table again.
    const auto save = [](const std::string& name, const char* text, bool arm) {
        gMethodsArmed = arm;
        ugc_file* h = ugc_open_output_named_ex(name.c_str(), kModel, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        if (!h) {
            gMethodsArmed = false;
            return -1000;
        }
        std::string value = text;
        struct Text {
            char* p;
        } r{value.data()};
        static dd_entry member = ugctest::entryOf("p", DD_STRING | DD_POINTER, 0);
        static dd_entry entry = ugctest::structOf("T", sizeof(Text), &member, 1);
        gMethodsArmed = false;
        const int inserted = ugc_insert_tagstruct(h, u"FIRST", &entry, &r, 0);
        gMethodsArmed = arm;
        const int closed = ugc_close_output(h);
        gMethodsArmed = false;
        return inserted != 0 ? -2000 - inserted : closed;
    };
    int points = 0;
    for (const Method m : {kGetPosition, kSetPosition}) {
        const std::string base = folder(m == kGetPosition ? "get" : "set");
        const std::string counted = ugctest::inForkedChild([&]() -> std::string {
            replaceMethod(m);
            if (save(base + "/clean.prt", "fresh", false) != 0)
                return "no clean save";
            if (save(base + "/counted.prt", "fresh", true) != 0)
                return "the counted save failed";
            return std::to_string(gMethodCalls);
        });
        const int calls = std::atoi(counted.c_str());
        ASSERT_GE(calls, 1) << counted;
        const std::string clean = ugctest::readFile(base + "/clean.prt");
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(m == kGetPosition ? "position query " : "seek ") +
                         std::to_string(k) + " of " + std::to_string(calls));
            const std::string dir = base + "/p" + std::to_string(k);
            fs::create_directory(dir);
            const std::string got = ugctest::inForkedChild([&]() -> std::string {
                if (save(dir + "/m.prt", "old", false) != 0)
                    return "no earlier file";
                const auto before = folderOf(dir);
                replaceMethod(m);
                gMethodFailAt = k;
                ugc_clear_write_failed();
                const int answer = save(dir + "/m.prt", "fresh", true);
                const auto now = folderOf(dir);
                std::string wrong;
                if (!gMethodFailed)
                    wrong += "nothing failed; ";
                if (answer == 0 && now.at("m.prt") != clean)
                    wrong += "success without the clean file; ";
                if (answer != 0 && now != before)
                    wrong += "a failure (" + std::to_string(answer) + ") changed the folder; ";
                // An open that failed gave no handle: its answer is the null.
                if (answer != 0 && answer != -1000 && !ugc_get_write_failed())
                    wrong += "a failure with the latch clear; ";
                for (const auto& [name, bytes] : now)
                    if (bytes.find("ffffffff") != std::string::npos)
                        wrong += name + " holds an offset of all ones; ";
                return wrong;
            });
            EXPECT_EQ(got, "");
            ++points;
        }
    }
    EXPECT_GE(points, 2);
}

// A hooked structure written through into an output handle's temporary,
// then refused by a value its hook gave (a text with a line feed): the cut
// back of its lines fails. That is a failed write, never a refusal.
int failingTruncate(int, off_t) {
    errno = EIO;
    return -1;
}

TEST_F(UgcWriteFailures, AFailingCutBackIsAFailedWrite) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "ugc_write_struct_to_file" : "an output handle");
        const std::string dir = folder(whole ? "whole" : "handle");
        const std::string got = ugctest::inForkedChild([&]() -> std::string {
            coretools::ugcwalk::setHeldMemoryBound(kBound);
            LargeValue earlier(3);
            LargeValue big(kDoubles);
            const std::string name = dir + (whole ? "/w.txt.1" : "/w.prt");
            int made = whole ? ugc_write_struct_to_file(name.c_str(), largeEntry(false),
                                                        &earlier.record, nullptr)
                             : handleSave(name, false, {&earlier.record}, largeEntry(false));
            if (made != 0)
                return "no earlier file";
            const auto before = folderOf(dir);
            gHookText = "a\nb";
            winshim::sys::ScopedOverride cut("ftruncate", &failingTruncate);
            ugc_clear_write_failed();
            std::string wrong;
            if (whole) {
                const int answer =
                    ugc_write_struct_to_file(name.c_str(), largeEntry(true), &big.record, nullptr);
                if (answer != UGC_E_FAILED)
                    wrong += "answered " + std::to_string(answer) + "; ";
            } else {
                ugc_file* h = ugc_open_output_named_ex(name.c_str(), 1, UGC_CURRENT_VERSION, 0,
                                                       nullptr, nullptr, 0, 1, 1);
                if (!h)
                    return "no handle";
                const int wrote = ugc_writestruct(h, 0, largeEntry(true), &big.record, nullptr);
                const int refused = h->lines_refused;
                const int closed = ugc_close_output(h);
                if (wrote != -1 || refused != 0 || closed != -1)
                    wrong += "wrote " + std::to_string(wrote) + ", lines_refused " +
                             std::to_string(refused) + ", close " + std::to_string(closed) + "; ";
            }
            if (!ugc_get_write_failed())
                wrong += "the latch clear; ";
            if (folderOf(dir) != before)
                wrong += "the folder changed; ";
            return wrong;
        });
        EXPECT_EQ(got, "");
    }
}

// A compressing output handle whose writes at its close fail in turn (the
// last compressed piece among them): the close answers -1 and the earlier
// file is as it was.
TEST_F(UgcWriteFailures, ACompressingHandlesLastPieceThatFailsFailsTheClose) {
    const std::string base = folder("last");
    int points = 0;
    for (const Method m : {kWriteMethod, kFlushMethod}) {
        const std::string counted = ugctest::inForkedChild([&]() -> std::string {
            replaceMethod(m);
            LargeValue small(40);
            if (handleSave(base + "/counted.prt", true, {&small.record}, largeEntry(false),
                           [] { gMethodsArmed = true; }) != 0)
                return "the counted save failed";
            return std::to_string(gMethodCalls);
        });
        const int calls = std::atoi(counted.c_str());
        ASSERT_GE(calls, 1) << counted;
        for (int k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(m == kWriteMethod ? "write " : "flush ") + std::to_string(k) +
                         " of " + std::to_string(calls));
            const std::string dir = base + "/" + std::to_string(m) + "_" + std::to_string(k);
            fs::create_directory(dir);
            const std::string got = ugctest::inForkedChild([&]() -> std::string {
                LargeValue old(5);
                LargeValue small(40);
                if (handleSave(dir + "/z.prt", true, {&old.record}, largeEntry(false)) != 0)
                    return "no earlier file";
                const auto before = folderOf(dir);
                replaceMethod(m);
                gMethodFailAt = k;
                ugc_clear_write_failed();
                const int answer = handleSave(dir + "/z.prt", true, {&small.record},
                                              largeEntry(false), [] { gMethodsArmed = true; });
                std::string wrong;
                if (!gMethodFailed)
                    wrong += "nothing failed; ";
                if (answer != -1)
                    wrong += "the close answered " + std::to_string(answer) + "; ";
                if (folderOf(dir) != before)
                    wrong += "the folder changed; ";
                if (!ugc_get_write_failed())
                    wrong += "the latch clear; ";
                return wrong;
            });
            EXPECT_EQ(got, "");
            ++points;
        }
    }
    EXPECT_GE(points, 2);
}

}  // namespace writefailurestest
