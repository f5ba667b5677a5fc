// A close's and a pack's answers are their own handle's: a save failing
// over and over on one thread never fails another thread's save, close or
// pack, and never turns into success; an earlier failed write of an edit
// handle fails its close whatever the process-wide latch says.
//
//   failed save beside others   one thread saves a structure that cannot
//                               be written (standard output on /dev/full;
//                               a file past the process's file-size limit)
//                               while three others save whole files, save
//                               through output handles, and edit, pack and
//                               close models: the failed one answers 100
//                               every time, the others success every time
//   earlier failed write        an edit handle's tag insertion fails on the
//                               write of the call table; the latch cleared
//                               (as any thread may); its close answers 0
//
// Every threaded case runs in a forked child (standard output and the
// file-size limit are the process's) with a timer: a wait forever ends
// the child by SIGALRM after 60 s, which fails the case.

#include "coretools/pfa.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_fixture.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace closeanswerstest {

using namespace ugctest;

constexpr int kModelType = 49;
// Seconds a threaded case may take before its child is ended.
constexpr unsigned kWatchdogSeconds = 60;

// Saves of the failing thread, saves of each saving thread, and rounds of
// the editing thread (two edit closes and a pack each): 3,250 in all; a
// third of that under TSan, which looks for unguarded state rather than
// for a rare interleaving, and makes each save some twenty times slower.
#if defined(__SANITIZE_THREAD__)
constexpr int kShare = 3;
#else
constexpr int kShare = 1;
#endif
constexpr int kFailedSaves = 2000 / kShare;
constexpr int kRounds = 400 / kShare;
constexpr int kEditRounds = 150 / kShare;

// The file-size limit of the failing case, and the structure its failing
// save writes, far past it: 4,000 numbers of 7 digits.
constexpr rlim_t kSizeLimit = 16 * 1024;
constexpr int kManyInts = 4000;
struct ManyInts {
    int v[kManyInts];
};
dd_entry& manyIntsEntry() {
    static dd_entry member = arrayOf("v", DD_INT | DD_FIXED, 0, kManyInts);
    static dd_entry entry = structOf("N", sizeof(ManyInts), &member, 1);
    return entry;
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    pfa_dispose(&file);
    return h;
}

// A model holding KEEP; false when it cannot be made.
bool makeModel(const std::string& path, int seed) {
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                           nullptr, nullptr, 0, 1, 1);
    if (!h)
        return false;
    FxSample* s = fx_build_sample(nullptr, seed);
    const int inserted = ugc_insert_tagstruct(h, u"KEEP", &fx_sample_entry, s, 0x0A);
    fx_free_sample(s);
    return ugc_close_output(h) == 0 && inserted == UGC_OK;
}

// One failing save: its answer.
using FailingSave = std::function<int()>;

// What the threads saw: "<who> <wrong> of <calls>" for each.
struct Tally {
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    void count(bool right) {
        calls.fetch_add(1);
        if (!right)
            wrong.fetch_add(1);
    }
    std::string shown(const std::string& who) const {
        return who + " " + std::to_string(wrong.load()) + " wrong of " +
               std::to_string(calls.load()) + "; ";
    }
};

// The failing thread beside three sound ones, in the calling (child)
// process; what each saw.
std::string raceFailedSave(const std::string& dir, const FailingSave& failing) {
    // As a host that runs threads does: the modules' locks are taken from
    // here on.
    EnableThreading();
    Tally failed, whole, handle, edit, pack;
    // The edited model made first: its first tag insertion registers the
    // library's notification application, whose registry is read unlocked
    // by every file open (a race of the notification layer, not of the
    // answers judged here).
    const std::string model = dir + "/model.prt";
    if (!makeModel(model, 5))
        return std::string("no model");
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kFailedSaves; ++i)
            failed.count(failing() == UGC_E_FAILED);
    });
    threads.emplace_back([&] {
        const std::string path = dir + "/whole.txt.1";
        for (int i = 0; i < kRounds; ++i) {
            std::string text = "whole " + std::to_string(i);
            TextRec r{text.data()};
            whole.count(ugc_write_struct_to_file(path.c_str(), &textRecTable().entry, &r,
                                                 nullptr) == UGC_OK);
        }
    });
    threads.emplace_back([&] {
        const std::string path = dir + "/handle.prt";
        for (int i = 0; i < kRounds; ++i) {
            std::string text = "handle " + std::to_string(i);
            TextRec r{text.data()};
            ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                                   nullptr, 0, 1, 1);
            const int wrote = h ? ugc_writestruct(h, 0, &textRecTable().entry, &r, nullptr) : -1;
            handle.count(h && wrote > 0 && ugc_close_output(h) == 0);
        }
    });
    threads.emplace_back([&] {
        const std::string& path = model;
        FxSample* s = fx_build_sample(nullptr, 9);
        for (int i = 0; i < kEditRounds; ++i) {
            // An edit that adds a tag, then one that deletes it and packs.
            ugc_file* e = openEdit(path);
            const bool added =
                e && ugc_insert_tagstruct(e, u"MORE", &fx_sample_entry, s, 0x0A) == UGC_OK;
            edit.count(e && ugc_close_edit(e) == 1 && added);
            e = openEdit(path);
            const bool gone = e && ugc_delete_tagstruct(e, u"MORE") == UGC_OK;
            pack.count(e && gone && ugc_pack_ugc_file(e) == UGC_OK);
            edit.count(e && ugc_close_edit(e) == 1);
        }
        fx_free_sample(s);
    });
    for (std::thread& t : threads)
        t.join();
    return failed.shown("failed saves") + whole.shown("whole-file saves") +
           handle.shown("handle saves") + edit.shown("edit closes") + pack.shown("packs") +
           "latch " + std::to_string(ugc_get_write_failed());
}

std::string expected() {
    const std::string rounds = std::to_string(kRounds);
    return "failed saves 0 wrong of " + std::to_string(kFailedSaves) +
           "; whole-file saves 0 wrong of " + rounds + "; handle saves 0 wrong of " + rounds +
           "; edit closes 0 wrong of " + std::to_string(2 * kEditRounds) + "; packs 0 wrong of " +
           std::to_string(kEditRounds) + "; latch 1";
}

class UgcCloseAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mBinary = ugc_get_tag_binary();
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        ugc_clear_write_failed();
    }
    void TearDown() override {
        ugc_set_tag_compress(mCompress);
        ugc_set_tag_binary(mBinary);
        ugc_clear_write_failed();
    }
    cttest::TempDir mDir;
    int mCompress = 0;
    int mBinary = 0;
};

TEST_F(UgcCloseAnswers, AFailedSaveToStandardOutputFailsNoOtherThreadsSave) {
    const std::string seen = inForkedChild([&] {
        alarm(kWatchdogSeconds);
        std::fflush(stdout);
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0)
            return std::string("no /dev/full");
        ::close(full);
        return raceFailedSave(mDir.path(), [] {
            std::string text = "to standard output";
            TextRec r{text.data()};
            return ugc_write_struct_to_file(nullptr, &textRecTable().entry, &r, nullptr);
        });
    });
    EXPECT_EQ(seen, expected());
}

TEST_F(UgcCloseAnswers, AFailedSavePastTheFileSizeLimitFailsNoOtherThreadsSave) {
    const std::string seen = inForkedChild([&] {
        alarm(kWatchdogSeconds);
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { kSizeLimit, kSizeLimit };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no file-size limit");
        static ManyInts many;
        for (int i = 0; i < kManyInts; ++i)
            many.v[i] = 1000000 + i;
        const std::string path = mDir.file("large.txt.1");
        return raceFailedSave(mDir.path(), [&] {
            return ugc_write_struct_to_file(path.c_str(), &manyIntsEntry(), &many, nullptr);
        });
    });
    EXPECT_EQ(seen, expected());
}

// An edit handle whose tag insertion failed to write past the file-size
// limit; the latch cleared meanwhile (another thread's clearing, or the
// host's): the close answers the handle's failure, with the limit lifted.
TEST_F(UgcCloseAnswers, AnEarlierFailedWriteFailsItsEditClose) {
    const std::string path = mDir.file("model.prt");
    ASSERT_TRUE(makeModel(path, 3));
    const std::string seen = inForkedChild([&] {
        alarm(kWatchdogSeconds);
        std::signal(SIGXFSZ, SIG_IGN);
        ugc_file* e = openEdit(path);
        if (!e)
            return std::string("no edit");
        struct stat st {};
        struct rlimit was {};
        if (::stat(path.c_str(), &st) != 0 || ::getrlimit(RLIMIT_FSIZE, &was) != 0)
            return std::string("no limit");
        const rlim_t most = static_cast<rlim_t>(st.st_size) + 8192;
        const struct rlimit limit { most, was.rlim_max };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        FxSample* s = fx_build_sample(nullptr, 11);
        // Many rows: far past the limit.
        (void)xar_resize(&s->xar, 100000);
        for (int k = 0; k < 100000; ++k)
            s->xar[k] = k * 7919 % 100003;
        const int inserted = ugc_insert_tagstruct(e, u"LOST", &fx_sample_entry, s, 0x0A);
        ugc_flush(e, 0);
        fx_free_sample(s);
        (void)::setrlimit(RLIMIT_FSIZE, &was);
        const std::string failed = "inserted " + std::to_string(inserted == UGC_OK) +
                                   " write_failed " + std::to_string(e->write_failed);
        ugc_clear_write_failed();
        const int closed = ugc_close_edit(e);
        return failed + " close " + std::to_string(closed) + " latch " +
               std::to_string(ugc_get_write_failed());
    });
    // The insertion's own answer is not asked here: only the close's.
    const size_t cut = seen.find(" write_failed");
    EXPECT_EQ(cut == std::string::npos ? seen : seen.substr(cut),
              " write_failed -1 close 0 latch 0");
}

}  // namespace closeanswerstest
