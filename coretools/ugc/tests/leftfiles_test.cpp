// What a failed placing leaves besides the file, and how the caller learns
// it (ugc_get_partly_written):
//
//   another program's file   the placing's exchange brings out a file
//                            another program saved under the name
//                            meanwhile, and the rename giving it back
//                            fails (EBUSY): the name holds the new content
//                            whole, the temporary's name the other
//                            program's file byte for byte; the whole-file
//                            call answers 100, an output close -1, the pack
//                            100 with its handle stale (its table write
//                            100); a fresh open reads every tag; the call
//                            names both as UGC_LEFT_OTHERS_FILE
//   a partly copied file     a hard-linked file written over in place, the
//                            write after its spoiled first block failing,
//                            in the normal run mode: with the error log
//                            flag set a banner names the file and the
//                            temporary; with the default flags nothing is
//                            printed and the call names both as
//                            UGC_LEFT_PARTLY_COPIED; the temporary's bytes
//                            copied over the file, then the temporary
//                            removed, give back a file that reads as
//                            written, both links on it
//   as it was                a failure that changed nothing after each of
//                            the above on the same thread: the call names
//                            nothing
//
// Each kind is tried through ugc_write_struct_to_file, an output handle's
// close and ugc_pack_ugc_file.

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_recfile.h"
#include "ugc_structparts.h"
#include "winshim/syscall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace leftfilestest {

namespace fs = std::filesystem;
namespace ws = winshim::sys;
using namespace ugctest;

constexpr int kModelType = 49;

enum Way { kWhole, kHandle, kPack };
const char* const kWayNames[] = {"ugc_write_struct_to_file", "an output handle's close",
                                 "ugc_pack_ugc_file"};

// The whole-file call's structure: 2,000 doubles (about 40 KB, many
// blocks).
constexpr int kDoubles = 2000;
struct Doubles {
    double v[kDoubles];
};
dd_entry& doublesEntry() {
    static dd_entry member = arrayOf("v", DD_DOUBLE | DD_FIXED, 0, kDoubles);
    static dd_entry entry = structOf("D", sizeof(Doubles), &member, 1);
    return entry;
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// What the call says, as a text: "<kind> <file> | <kept>".
std::string leftSaid() {
    char file[UGC_LEFT_NAME_BYTES] = "x";
    char kept[UGC_LEFT_NAME_BYTES] = "x";
    const int kind = ugc_get_partly_written(file, kept);
    return std::to_string(kind) + " " + file + " | " + kept;
}

// ===========================================================================
// The call table's stand-ins
// ===========================================================================

using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using RenameFn = int (*)(const char*, const char*);
using WriteFn = ssize_t (*)(int, const void*, size_t);

// Another program's save by rename, made inside the first exchange over
// the name; the exchange giving its name back fails.
struct Others {
    std::string target;  // the name
    std::string theirs;  // their save, renamed over the name
    int exchanges = 0;
    Renameat2Fn renameat2 = nullptr;
    RenameFn rename = nullptr;
};
Others gOthers;

int othersRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) && to && gOthers.target == to) {
        if (gOthers.exchanges++ == 0) {
            if (gOthers.rename(gOthers.theirs.c_str(), gOthers.target.c_str()) != 0)
                return -1;
            return gOthers.renameat2(fromDir, from, toDir, to, flags);
        }
        errno = EBUSY;
        return -1;
    }
    return gOthers.renameat2(fromDir, from, toDir, to, flags);
}

// Every exchange over a name refused, nothing changed.
int refusingRenameat2(int fromDir, const char* from, int toDir, const char* to,
                      unsigned int flags) {
    if (flags & RENAME_EXCHANGE) {
        errno = EIO;
        return -1;
    }
    return gOthers.renameat2(fromDir, from, toDir, to, flags);
}

// Writes to one file: the first `passing` calls pass, the rest fail (EIO).
struct FailingWrites {
    ino_t ino = 0;
    int passing = 0;
    int calls = 0;
    WriteFn write = nullptr;
};
FailingWrites gWrites;

ssize_t writeFailingAfter(int fd, const void* data, size_t n) {
    struct stat st {};
    if (gWrites.ino != 0 && ::fstat(fd, &st) == 0 && st.st_ino == gWrites.ino &&
        gWrites.calls++ >= gWrites.passing) {
        errno = EIO;
        return -1;
    }
    return gWrites.write(fd, data, n);
}

// Standard output and error taken into a file while alive.
class QuietCheck {
public:
    explicit QuietCheck(const std::string& path) : mPath(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        mOut = ::dup(STDOUT_FILENO);
        mErr = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~QuietCheck() { restore(); }
    QuietCheck(const QuietCheck&) = delete;
    QuietCheck& operator=(const QuietCheck&) = delete;
    // What was printed (restoring both).
    std::string printed() {
        restore();
        return cttest::readFile(mPath) + mCaptured.take();
    }

private:
    void restore() {
        if (mOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(mOut, STDOUT_FILENO);
        ::dup2(mErr, STDERR_FILENO);
        ::close(mOut);
        ::close(mErr);
        mOut = mErr = -1;
    }
    std::string mPath;
    int mOut = -1;
    int mErr = -1;
    cttest::CapturedOutput mCaptured;
};

// ===========================================================================
// The fixture: a file of each way, written and read back
// ===========================================================================

class UgcLeftFiles : public ::testing::Test {
protected:
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mBinary = ugc_get_tag_binary();
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        mRunMode = set_run_mode(0);
        ugc_clear_write_failed();
        gOthers.renameat2 = reinterpret_cast<Renameat2Fn>(ws::getSystemCall("renameat2"));
        gOthers.rename = reinterpret_cast<RenameFn>(ws::getSystemCall("rename"));
        gWrites.write = reinterpret_cast<WriteFn>(ws::getSystemCall("write"));
    }
    void TearDown() override {
        for (auto& [name, s] : mSamples)
            fx_free_sample(s);
        set_error_log_flag(0);
        set_error_log_file("");
        set_run_mode(mRunMode);
        ugc_set_tag_compress(mCompress);
        ugc_set_tag_binary(mBinary);
        ugc_clear_write_failed();
        gWrites.ino = 0;
    }

    std::string fileOf(Way way) const {
        return mDir.file(way == kWhole ? "w.txt.1" : way == kHandle ? "h.prt" : "p.prt");
    }

    FxSample* sample(const std::string& name, int rows, int seed) {
        FxSample* s = fx_build_sample(nullptr, seed);
        EXPECT_EQ(xar_resize(&s->xar, rows), 0);
        for (int k = 0; k < rows; ++k)
            s->xar[k] = (k * 7919 + seed) % 100000;
        if (mSamples.count(name))
            fx_free_sample(mSamples[name]);
        mSamples[name] = s;
        return s;
    }

    // The way's file as its earlier version: for the pack, a model whose
    // HOLE is deleted (worth packing).
    void prepare(Way way) {
        const std::string path = fileOf(way);
        if (way != kPack) {
            ASSERT_EQ(save(way, 1), 0);
            return;
        }
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        int seed = 40;
        for (const auto& [name, rows] : std::vector<std::pair<std::string, int>>{
                 {"FIRST", 800}, {"HOLE", 3000}, {"SECOND", 3000}})
            ASSERT_EQ(ugc_insert_tagstruct(h, wide(name).c_str(), &fx_sample_entry,
                                           sample(name, rows, ++seed), 0x0A),
                      UGC_OK);
        ASSERT_EQ(ugc_close_output(h), 0);
        ugc_file* e = openEdit(path);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ugc_delete_tagstruct(e, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_close_edit(e), 1);
        fx_free_sample(mSamples["HOLE"]);
        mSamples.erase("HOLE");
    }

    static ugc_file* openEdit(const std::string& path) {
        pfa* file = pfa_new_from_name(path.c_str());
        ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
        pfa_dispose(&file);
        return h;
    }

    // The whole-file call's doubles of a seed.
    static std::unique_ptr<Doubles> doubles(int seed) {
        auto d = std::make_unique<Doubles>();
        for (int i = 0; i < kDoubles; ++i)
            d->v[i] = seed * 1000.25 + i / 7.0;
        return d;
    }

    // A save of the way (the whole file, or the handle's model with tags A
    // and B of a seed): its answer. The pack's way saves nothing.
    int save(Way way, int seed, const std::string& to = "") {
        const std::string path = to.empty() ? fileOf(way) : to;
        if (way == kWhole) {
            auto d = doubles(seed);
            return ugc_write_struct_to_file(path.c_str(), &doublesEntry(), d.get(), nullptr);
        }
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        if (!h)
            return -1000;
        const int a =
            ugc_insert_tagstruct(h, u"A", &fx_sample_entry, sample("A", 2000, seed), 0x0A);
        const int b =
            ugc_insert_tagstruct(h, u"B", &fx_sample_entry, sample("B", 2000, seed + 1), 0x0A);
        const int closed = ugc_close_output(h);
        return a == UGC_OK && b == UGC_OK ? closed : -2000;
    }

    // The way's call on its file: the answer; for the pack, the handle's
    // later table write and close are asked too (*stale: "toc <n> close <n>").
    // What the call said just after it is kept in mSaid.
    int run(Way way, std::string* stale = nullptr) {
        if (way != kPack) {
            const int answer = save(way, 7);
            mSaid = leftSaid();
            return answer;
        }
        ugc_file* e = openEdit(fileOf(way));
        if (!e)
            return -1000;
        const int packed = ugc_pack_ugc_file(e);
        mSaid = leftSaid();
        const int toc = ugc_write_toc_to_disk(e, 0, 0);
        const int closed = ugc_close_edit(e);
        if (stale)
            *stale = "toc " + std::to_string(toc) + " close " + std::to_string(closed);
        return packed;
    }

    // The answer the way gives for a failed placing.
    static int failedAnswer(Way way) { return way == kHandle ? -1 : UGC_E_FAILED; }

    // Whether the named file holds what the way wrote: the whole-file
    // call's bytes as a clean write makes them; every tag read at 0 as
    // written through a fresh open.
    std::string readsAsWritten(Way way, const std::string& path) {
        if (way == kWhole) {
            const std::string clean = mDir.file("clean.txt.1");
            if (save(kWhole, 7, clean) != 0)
                return "no clean write";
            const bool same = cttest::readFile(clean) == cttest::readFile(path);
            fs::remove(clean);
            return same ? "same" : "differs";
        }
        pfa* file = pfa_new_from_name(path.c_str());
        ugc_file* h = file
                          ? ugc_pfa_open_input(file, kModelType, nullptr, nullptr, nullptr, nullptr)
                          : nullptr;
        pfa_dispose(&file);
        if (!h)
            return "no open";
        std::map<std::string, FxSample*> wanted;
        for (const char* name : way == kHandle ? std::vector<const char*>{"A", "B"}
                                               : std::vector<const char*>{"FIRST", "SECOND"})
            wanted[name] = mSamples[name];
        if (way == kHandle) {
            wanted["A"] = sample("A", 2000, 7);
            wanted["B"] = sample("B", 2000, 8);
        }
        const std::string out = fx_read_each_tag(h, wanted);
        ugc_close_input(h);
        size_t same = 0;
        for (size_t at = out.find(" 0 same; "); at != std::string::npos;
             at = out.find(" 0 same; ", at + 1))
            ++same;
        return same == wanted.size() ? "same" : out;
    }

    // The temporaries beside the files.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const std::string& n : names(mDir.path()))
            if (n.find(".mhvxtmp") != std::string::npos)
                out.push_back(mDir.file(n));
        return out;
    }

    cttest::TempDir mDir;
    std::map<std::string, FxSample*> mSamples;
    int mCompress = 0;
    int mBinary = 0;
    int mRunMode = 0;
    std::string mSaid;
};

// ===========================================================================
// Another program's file brought out and not given back
// ===========================================================================

TEST_F(UgcLeftFiles, AnotherProgramsFileNotGivenBackIsNamedForWhatItIs) {
    for (const Way way : {kWhole, kHandle, kPack}) {
        SCOPED_TRACE(kWayNames[way]);
        prepare(way);
        const std::string path = fileOf(way);
        const std::string theirs = mDir.file("theirs");
        const std::string theirBytes = "their save of " + std::string(kWayNames[way]) + "\n";
        cttest::writeFile(theirs, theirBytes);
        gOthers.target = path;
        gOthers.theirs = theirs;
        gOthers.exchanges = 0;
        const std::string log = mDir.file("log-" + std::to_string(way));
        set_error_log_file(log.c_str());
        set_error_log_flag(1);
        std::string stale;
        int answer = 0;
        {
            const ws::ScopedOverride r("renameat2", &othersRenameat2);
            answer = run(way, &stale);
        }
        set_error_log_flag(0);
        ASSERT_EQ(gOthers.exchanges, 2) << "the give-back was never tried";
        EXPECT_EQ(answer, failedAnswer(way));
        if (way == kPack) {
            EXPECT_EQ(stale, "toc 100 close 0");
        }
        // The name holds the new content whole.
        EXPECT_EQ(readsAsWritten(way, path), "same");
        // The temporary's name holds their file, byte for byte.
        const std::vector<std::string> kept = temporaries();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(cttest::readFile(kept[0]) == theirBytes);
        // The call and the banner name both.
        EXPECT_EQ(mSaid, std::to_string(UGC_LEFT_OTHERS_FILE) + " " + path + " | " + kept[0]);
        const std::string banner = cttest::readFile(log);
        EXPECT_NE(banner.find("E-LEVEL ERROR"), std::string::npos) << banner;
        EXPECT_NE(banner.find(path), std::string::npos) << banner;
        EXPECT_NE(banner.find(kept[0] + " holds another program's file"), std::string::npos)
            << banner;
        // A failure that changes nothing then names nothing. The earlier
        // file made again: the packed one has nothing worth packing.
        fs::remove(kept[0]);
        prepare(way);
        {
            const ws::ScopedOverride r("renameat2", &refusingRenameat2);
            EXPECT_EQ(run(way), failedAnswer(way));
        }
        EXPECT_EQ(mSaid, "0  | ");
        for (const std::string& t : temporaries())
            fs::remove(t);
    }
}

// ===========================================================================
// A copy in place failed part-way
// ===========================================================================

TEST_F(UgcLeftFiles, APartlyCopiedFileIsNamedWithItsWholeContent) {
    for (const Way way : {kWhole, kHandle, kPack}) {
        for (const bool logged : {true, false}) {
            SCOPED_TRACE(std::string(kWayNames[way]) +
                         (logged ? ", the error log flag set" : ", the default flags"));
            for (const std::string& n : names(mDir.path()))
                fs::remove_all(mDir.file(n));
            prepare(way);
            const std::string path = fileOf(way);
            const std::string link = mDir.file("second-link");
            ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            const std::string log = mDir.file("log");
            if (logged) {
                set_error_log_file(log.c_str());
                set_error_log_flag(1);
            }
            int answer = 0;
            std::string printed;
            {
                QuietCheck quiet(mDir.file("printed"));
                gWrites = {st.st_ino, 1, 0, gWrites.write};
                const ws::ScopedOverride w("write", &writeFailingAfter);
                answer = run(way);
                gWrites.ino = 0;
                printed = quiet.printed();
            }
            set_error_log_flag(0);
            set_error_log_file("");
            ASSERT_GE(gWrites.calls, 2) << "the copy in place never went past its first block";
            EXPECT_EQ(answer, failedAnswer(way));
            const std::vector<std::string> kept = temporaries();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(mSaid, std::to_string(UGC_LEFT_PARTLY_COPIED) + " " + path + " | " + kept[0]);
            if (logged) {
                const std::string banner = cttest::readFile(log);
                EXPECT_NE(banner.find("E-LEVEL ERROR"), std::string::npos) << banner;
                EXPECT_NE(banner.find(path + " is partly written"), std::string::npos) << banner;
                EXPECT_NE(banner.find(kept[0]), std::string::npos) << banner;
            } else {
                EXPECT_EQ(printed, "");
                EXPECT_FALSE(fs::exists(log));
            }
            // The steps a host takes: the temporary's bytes over the file
            // (its links kept), then the temporary removed.
            {
                const std::string whole = cttest::readFile(kept[0]);
                const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, whole.data(), whole.size()),
                          static_cast<ssize_t>(whole.size()));
                ASSERT_EQ(::fsync(fd), 0);
                ::close(fd);
                fs::remove(kept[0]);
            }
            EXPECT_EQ(readsAsWritten(way, path), "same");
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(after.st_ino, st.st_ino);
            EXPECT_TRUE(cttest::readFile(link) == cttest::readFile(path));
            // A failure that left the file as it was (its first write
            // failing, nothing written) names nothing. The earlier file
            // made again: the packed one has nothing worth packing.
            prepare(way);
            const std::string before = cttest::readFile(path);
            {
                gWrites = {st.st_ino, 0, 0, gWrites.write};
                const ws::ScopedOverride w("write", &writeFailingAfter);
                EXPECT_EQ(run(way), failedAnswer(way));
                gWrites.ino = 0;
            }
            EXPECT_TRUE(cttest::readFile(path) == before);
            EXPECT_EQ(mSaid, "0  | ");
            EXPECT_TRUE(temporaries().empty());
        }
    }
}

}  // namespace leftfilestest
