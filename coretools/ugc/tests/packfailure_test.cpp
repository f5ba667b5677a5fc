// A pack that fails after the model began to change never reads or writes
// a stale table:
//
//   the copy in place failing part-way   the pack answers 100; the handle
//   (an I/O error after 128 KiB)         answers a failure to every read,
//                                        table write and close; a fresh
//                                        open reads no tag at 0 that the
//                                        disk does not hold; the whole
//                                        packed content in the temporary
//   the model placed whole, its reopen   the pack answers 100; the handle
//   failing                              answers a failure to every read,
//                                        table write and close and writes
//                                        nothing; the packed file reads
//                                        whole through a fresh open
//
// The model is made, edited and read through the open paths; the failures
// go through the call table.

#include "coretools/pfa.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_testio.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace packfailuretest {

namespace fs = std::filesystem;
namespace ws = winshim::sys;
using namespace ugctest;

constexpr int kModelType = 49;

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Settings {
    int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    int flag = pfa_get_compress_flag();
    Settings() {
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
    }
    ~Settings() {
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
    }
};

ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    pfa_dispose(&file);
    return h;
}

// The write of the call table as it was when a stand-in was put in.
ws::SyscallPtr gRealWrite = nullptr;
ws::SyscallPtr gRealOpen = nullptr;
ino_t gModelIno = 0;
long long gModelWritten = 0;
long long gModelLimit = 0;
bool gRenamed = false;
std::string gModelPath;

ssize_t realWrite(int fd, const void* data, size_t n) {
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(gRealWrite)(fd, data, n);
}

// Writes to the model's file fail with EIO once gModelLimit bytes reached
// it; the rest pass.
ssize_t writeFailingAfterLimit(int fd, const void* data, size_t n) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == gModelIno) {
        if (gModelWritten >= gModelLimit) {
            errno = EIO;
            return -1;
        }
        n = static_cast<size_t>(
            std::min<long long>(static_cast<long long>(n), gModelLimit - gModelWritten));
        const ssize_t put = realWrite(fd, data, n);
        if (put > 0)
            gModelWritten += put;
        return put;
    }
    return realWrite(fd, data, n);
}

// The placing's rename, by either entry, noted once it named the model.
int renameNoted(const char* from, const char* to) {
    const int r = ::rename(from, to);
    if (r == 0 && gModelPath == to)
        gRenamed = true;
    return r;
}
int renameat2Noted(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && gModelPath == to)
        gRenamed = true;
    return r;
}

// The model's name opened after the packed file took it fails, as a failed
// allocation there does.
int openFailingAfterRename(const char* path, int flags, mode_t mode) {
    if (gRenamed && gModelPath == path) {
        errno = ENOMEM;
        return -1;
    }
    return reinterpret_cast<int (*)(const char*, int, mode_t)>(gRealOpen)(path, flags, mode);
}

class UgcPackFailure : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mDir.file("model.prt");
        ugc_clear_write_failed();
    }
    void TearDown() override {
        for (auto& [name, s] : mSamples)
            fx_free_sample(s);
        ugc_clear_write_failed();
    }
    // The model holding FIRST, HOLE and SECOND (rows each), HOLE deleted.
    void makeModel(int firstRows, int holeRows, int secondRows) {
        ugc_file* h = ugc_open_output_named_ex(mPath.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        int seed = 20;
        for (const auto& [name, rows] : std::vector<std::pair<std::string, int>>{
                 {"FIRST", firstRows}, {"HOLE", holeRows}, {"SECOND", secondRows}}) {
            FxSample* s = fx_build_sample(nullptr, ++seed);
            ASSERT_EQ(xar_resize(&s->xar, rows), 0);
            for (int k = 0; k < rows; ++k)
                s->xar[k] = (k * 7919 + seed) % 100000;
            mSamples[name] = s;
            ASSERT_EQ(ugc_insert_tagstruct(h, wide(name).c_str(), &fx_sample_entry, s, 0x0A),
                      UGC_OK);
        }
        ASSERT_EQ(ugc_close_output(h), 0);
        ugc_file* e = openEdit(mPath);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ugc_delete_tagstruct(e, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_close_edit(e), 1);
        fx_free_sample(mSamples["HOLE"]);
        mSamples.erase("HOLE");
    }
    // Each tag read through h: "NAME status same|differs; ".
    std::string readEach(ugc_file* h) { return ugctest::fx_read_each_tag(h, mSamples); }
    // Every tag read through a fresh input open, or "no open".
    std::string readFresh() {
        pfa* file = pfa_new_from_name(mPath.c_str());
        ugc_file* h = file
                          ? ugc_pfa_open_input(file, kModelType, nullptr, nullptr, nullptr, nullptr)
                          : nullptr;
        pfa_dispose(&file);
        if (!h)
            return "no open";
        const std::string out = readEach(h);
        ugc_close_input(h);
        return out;
    }
    // No tag reads at 0 with other than its content.
    static bool noneDiffers(const std::string& reads) {
        return reads.find("differs") == std::string::npos;
    }
    // No tag reads at 0.
    static bool noneRead(const std::string& reads) {
        return reads.find(" 0 ") == std::string::npos;
    }
    Settings mSettings;
    cttest::TempDir mDir;
    std::string mPath;
    std::map<std::string, FxSample*> mSamples;
};

// A second hard link makes the pack copy over the model in place; its
// writes fail with EIO after 128 KiB. The handle reads, writes its table and
// closes as failures, writing nothing; a fresh open reads no tag at 0 with
// other content than its own, and the temporary left beside the model
// holds the packed content whole.
TEST_F(UgcPackFailure, ACopyInPlaceFailedPartWayLeavesNoTagReadStale) {
    makeModel(100, 15000, 20000);
    const std::string second = mDir.file("second.prt");
    ASSERT_EQ(::link(mPath.c_str(), second.c_str()), 0);
    const std::string before = readFile(mPath);
    ASSERT_GT(before.size(), 200000u);
    const std::set<std::string> listing = names(mDir.path());
    ugc_file* h = openEdit(mPath);
    ASSERT_NE(h, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(mPath.c_str(), &st), 0);
    gModelIno = st.st_ino;
    gModelWritten = 0;
    gModelLimit = 128 * 1024;
    gRealWrite = ws::getSystemCall("write");
    int packed = 0;
    {
        ws::ScopedOverride w("write", &writeFailingAfterLimit);
        packed = ugc_pack_ugc_file(h);
    }
    EXPECT_EQ(packed, UGC_E_FAILED);
    const std::string after = readFile(mPath);
    ASSERT_NE(after, before) << "the copy in place never began";
    EXPECT_EQ(gModelWritten, gModelLimit);
    // The handle: no read, no table write, no close that writes.
    const std::string handleReads = readEach(h);
    EXPECT_TRUE(noneRead(handleReads)) << handleReads;
    EXPECT_NE(ugc_write_toc_to_disk(h, 0, 0), UGC_OK);
    EXPECT_NE(ugc_close_edit(h), 1);
    EXPECT_TRUE(readFile(mPath) == after) << "the close wrote into the model";
    // A fresh open: nothing read at 0 that the disk does not hold.
    const std::string fresh = readFresh();
    EXPECT_TRUE(noneDiffers(fresh)) << fresh;
    EXPECT_TRUE(fresh == "no open" || noneRead(fresh)) << fresh;
    // The packed content stays whole in the one temporary beside it.
    std::set<std::string> added = names(mDir.path());
    for (const std::string& n : listing)
        added.erase(n);
    ASSERT_EQ(added.size(), 1u);
    const std::string temp = mDir.file(*added.begin());
    EXPECT_NE(temp.find(".mhvxtmp"), std::string::npos) << temp;
    const std::string content = readFile(temp);
    EXPECT_LT(content.size() + 60000, before.size());
    fs::rename(temp, mPath + ".whole");
    const std::string savedPath = mPath;
    mPath += ".whole";
    const std::string whole = readFresh();
    mPath = savedPath;
    EXPECT_TRUE(noneDiffers(whole) && whole.find("no open") == std::string::npos &&
                whole.find("FIRST 0 same") != std::string::npos &&
                whole.find("SECOND 0 same") != std::string::npos)
        << whole;
}

// The packed file takes the model's place by a rename; the handle's reopen
// of the model fails. The pack answers 100; the handle reads nothing,
// writes no table (the packed file keeps its own) and its close writes
// nothing; the packed file reads whole.
TEST_F(UgcPackFailure, AReopenFailedAfterAWholePlacingWritesNoOldTable) {
    makeModel(100, 15000, 2000);
    const std::string before = readFile(mPath);
    const std::set<std::string> listing = names(mDir.path());
    ugc_file* h = openEdit(mPath);
    ASSERT_NE(h, nullptr);
    gModelPath = mPath;
    gRenamed = false;
    gRealOpen = ws::getSystemCall("open");
    int packed = 0;
    {
        ws::ScopedOverride r("rename", &renameNoted);
        ws::ScopedOverride r2("renameat2", &renameat2Noted);
        ws::ScopedOverride o("open", &openFailingAfterRename);
        packed = ugc_pack_ugc_file(h);
    }
    ASSERT_TRUE(gRenamed) << "the packed file was not renamed over the model";
    EXPECT_EQ(packed, UGC_E_FAILED);
    const std::string placed = readFile(mPath);
    EXPECT_LT(placed.size() + 60000, before.size());
    const std::string handleReads = readEach(h);
    EXPECT_TRUE(noneRead(handleReads)) << handleReads;
    EXPECT_NE(ugc_write_toc_to_disk(h, 0, 0), UGC_OK);
    EXPECT_EQ(ugc_get_write_failed(), 0);
    EXPECT_NE(ugc_close_edit(h), 1);
    EXPECT_TRUE(readFile(mPath) == placed) << "the handle wrote into the packed file";
    EXPECT_EQ(names(mDir.path()), listing);
    const std::string fresh = readFresh();
    EXPECT_EQ(fresh, "FIRST 0 same; SECOND 0 same; ");
}

}  // namespace packfailuretest
