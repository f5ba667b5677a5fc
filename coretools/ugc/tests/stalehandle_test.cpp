// A handle whose table went stale (a pack whose model could not be opened
// again after the packed file took its place) reads and writes nothing:
// every call answering a status answers 100 (a read, an insertion, a
// deletion, a replacement, a copy from it or to it, a binary write, a table
// write), a binary read -1, and every look-up "not found". The model, and
// the other model of a copy, stay byte for byte as they were.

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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// One namespace for the whole file: test sources compile in batches.
namespace stalehandletest {

namespace ws = winshim::sys;
using namespace ugctest;

// Shows that a handle left with a stale table refuses the calls listed in kCases and leaves both
// models untouched. Replaced rename and open calls let ugc_pack_ugc_file put the packed file in
// place and then fail when it opens the model again, which yields the stale handle. The one test
// walks kCases: for each row it builds two new models, makes one handle stale, issues the row's
// call through a switch and compares the files' bytes. The replacements share their state through
// globals, because plain function pointers cannot carry any.
constexpr int kModelType = 49;

// The pfa is needed only for opening: it is disposed of at once, and the edit handle outlives it.
// A path that gives no pfa answers null.
ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    pfa_dispose(&file);
    return h;
}

ugc_file* openOutput(const std::string& path) {
    return ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0, nullptr,
                                    nullptr, 0, 1, 1);
}

// The model's name opened after the packed file was renamed over it fails.
ws::SyscallPtr gRealOpen = nullptr;
std::string gModelPath;
bool gRenamed = false;

// Does the real rename and notes it only when it succeeded and its target is the model, so renames
// of other files leave later opens alone.
int renameNoted(const char* from, const char* to) {
    const int r = ::rename(from, to);
    if (r == 0 && gModelPath == to)
        gRenamed = true;
    return r;
}
// Both rename calls are replaced so that the move is noticed whichever of the two the pack uses.
int renameat2Noted(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && gModelPath == to)
        gRenamed = true;
    return r;
}
// Opens of the model pass until the rename, so the pack can still read it; after that they fail
// with ENOMEM. Other paths always reach the real call.
int openFailingAfterRename(const char* path, int flags, mode_t mode) {
    if (gRenamed && gModelPath == path) {
        errno = ENOMEM;
        return -1;
    }
    return reinterpret_cast<int (*)(const char*, int, mode_t)>(gRealOpen)(path, flags, mode);
}

enum class Call {
    kRead,
    kInsert,
    kDelete,
    kReplace,
    kCopyFrom,
    kCopyTo,
    kCopyDataFrom,
    kCopyDataTo,
    kTableWrite,
    kBinaryWrite,
    kBinaryRead,
};

struct Case {
    const char* what;
    Call call;
    int answer;
};

const Case kCases[] = {
    {"a structure tag's read", Call::kRead, UGC_E_FAILED},
    {"an insertion", Call::kInsert, UGC_E_FAILED},
    {"a deletion", Call::kDelete, UGC_E_FAILED},
    {"a replacement", Call::kReplace, UGC_E_FAILED},
    {"a copy by bytes from it", Call::kCopyFrom, UGC_E_FAILED},
    {"a copy by bytes to it", Call::kCopyTo, UGC_E_FAILED},
    {"a copy by data from it", Call::kCopyDataFrom, UGC_E_FAILED},
    {"a copy by data to it", Call::kCopyDataTo, UGC_E_FAILED},
    {"a table write", Call::kTableWrite, UGC_E_FAILED},
    {"a binary tag's write", Call::kBinaryWrite, UGC_E_FAILED},
    {"a binary tag's read", Call::kBinaryRead, -1},
};

class UgcStaleHandle : public ::testing::Test {
protected:
    // Keeps the two compression settings so that TearDown can put them back, then fixes both, so
    // that the models do not depend on what ran before.
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mFlag = pfa_get_compress_flag();
        ugc_set_tag_compress(1);
        pfa_set_compress_flag(0);
        ugc_clear_write_failed();
        for (int i = 0; i < 3; ++i)
            mSamples[i] = fx_build_sample(nullptr, 11 + i);
    }
    void TearDown() override {
        for (FxSample* s : mSamples)
            fx_free_sample(s);
        ugc_set_tag_compress(mCompress);
        pfa_set_compress_flag(mFlag);
        ugc_clear_write_failed();
    }
    // A model of FIRST, HOLE (deleted, so that a pack pays) and SECOND, and a
    // binary tag BIN.
    void makeModel(const std::string& path) {
        ugc_file* h = openOutput(path);
        ASSERT_NE(h, nullptr);
        FxSample* big = fx_build_sample(nullptr, 40);
        ASSERT_EQ(xar_resize(&big->xar, 15000), 0);
        for (int k = 0; k < 15000; ++k)
            big->xar[k] = k;
        ASSERT_EQ(ugc_insert_tagstruct(h, u"FIRST", &fx_sample_entry, mSamples[0], 0x0A), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"HOLE", &fx_sample_entry, big, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"SECOND", &fx_sample_entry, mSamples[1], 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(h, u"BIN", "binary bytes", 12, 0, 0), UGC_OK);
        // The two closing calls signal success differently: ugc_close_output answers 0,
        // ugc_close_edit answers 1.
        ASSERT_EQ(ugc_close_output(h), 0);
        fx_free_sample(big);
        ugc_file* e = openEdit(path);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ugc_delete_tagstruct(e, u"HOLE"), UGC_OK);
        ASSERT_EQ(ugc_close_edit(e), 1);
    }
    // An edit handle on path whose pack placed the packed file and then
    // failed to open it again: its table is stale.
    ugc_file* staleHandle(const std::string& path) {
        ugc_file* h = openEdit(path);
        EXPECT_NE(h, nullptr);
        if (!h)
            return nullptr;
        gModelPath = path;
        gRenamed = false;
        // Looked up before the replacements are in place, so that it is the real call; otherwise
        // the pass-through could end up calling itself.
        gRealOpen = ws::getSystemCall("open");
        int packed = 0;
        {
            // The replacements last only for this block, so the test's later opens, reads and
            // closes use the real calls although gRenamed stays set.
            ws::ScopedOverride r("rename", &renameNoted);
            ws::ScopedOverride r2("renameat2", &renameat2Noted);
            ws::ScopedOverride o("open", &openFailingAfterRename);
            packed = ugc_pack_ugc_file(h);
        }
        EXPECT_TRUE(gRenamed) << "the packed file was not renamed over the model";
        EXPECT_EQ(packed, UGC_E_FAILED);
        return h;
    }
    int mCompress = 0, mFlag = 0;
    FxSample* mSamples[3] = {};
    cttest::TempDir mDir;
};

TEST_F(UgcStaleHandle, EveryCallAnswersAFailureAndNothingIsReadOrWritten) {
    const std::string path = mDir.file("model.prt");
    const std::string other = mDir.file("other.prt");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The previous case has packed one model and opened both for editing, so each case starts
        // from new files.
        std::remove(path.c_str());
        std::remove(other.c_str());
        makeModel(path);
        makeModel(other);
        ugc_file* h = staleHandle(path);
        ASSERT_NE(h, nullptr);
        ugc_file* o = openEdit(other);
        ASSERT_NE(o, nullptr);
        // Read after the pack, so the bytes compared later are those of the packed file, not of
        // the model as first written.
        const std::string before = readFile(path);
        const std::string otherBefore = readFile(other);
        // Taken from memmgr_getmem because fx_free_sample releases it below; zeroed so that any
        // nonzero byte read into it shows up in the comparison.
        auto* read = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(read, 0, sizeof *read);
        char buffer[32] = {};
        int answer = 0;
        switch (c.call) {
            case Call::kRead:
                answer = ugc_read_tagstruct(h, read, u"FIRST", &fx_sample_entry);
                break;
            case Call::kInsert:
                answer = ugc_insert_tagstruct(h, u"NEW", &fx_sample_entry, mSamples[2], 0x0A);
                break;
            case Call::kDelete:
                answer = ugc_delete_tagstruct(h, u"FIRST");
                break;
            case Call::kReplace:
                answer = ugc_replace_tagstruct(h, u"FIRST", &fx_sample_entry, mSamples[2]);
                break;
            case Call::kCopyFrom:
                answer = ugc_copy_tagstruct(h, u"FIRST", o, u"COPY");
                break;
            case Call::kCopyTo:
                answer = ugc_copy_tagstruct(o, u"FIRST", h, u"COPY");
                break;
            case Call::kCopyDataFrom:
                answer = ugc_copy_tag_data(h, u"FIRST", o, u"COPY");
                break;
            case Call::kCopyDataTo:
                answer = ugc_copy_tag_data(o, u"FIRST", h, u"COPY");
                break;
            case Call::kTableWrite:
                answer = ugc_write_toc_to_disk(h, 0, 0);
                break;
            case Call::kBinaryWrite:
                answer = ugc_write_binary_tag_low(h, u"NEWBIN", "more", 4, 0, 0);
                break;
            case Call::kBinaryRead:
                answer = ugc_read_binary_tag_low(h, u"BIN", buffer, 32, 0);
                break;
        }
        EXPECT_EQ(answer, c.answer);
        // Only the binary read is handed this buffer; had it gone through, the first byte would be
        // the b of BIN's text.
        EXPECT_EQ(buffer[0], 0) << "bytes read";
        const FxSample empty{};
        EXPECT_EQ(std::memcmp(read, &empty, sizeof empty), 0) << "a structure read";
        fx_free_sample(read);
        // Look-ups find nothing.
        EXPECT_EQ(ugc_find_tag(h, u"FIRST"), nullptr);
        EXPECT_EQ(ugc_binary_tag_size(h, u"BIN"), -1);
        EXPECT_EQ(ugc_binary_tag_data_length(h, u"BIN"), -1);
        EXPECT_EQ(ugc_tag_exists(h, u"SECOND"), 0);
        int count = 0;
        ugc_toc_entry* entries = nullptr;
        EXPECT_EQ(ugc_get_toc_entries(h, &count, &entries), UGC_E_FAILED);
        // The failure is also told through the outputs: count goes from 0 to -1, and entries stays
        // null.
        EXPECT_EQ(count, -1);
        EXPECT_EQ(entries, nullptr);
        EXPECT_TRUE(readFile(path) == before) << "the model changed";
        // ugc_close_edit answers 1 when it succeeds, as it does for the other handle below. The
        // stale one must answer something else and must not write its table on the way out.
        EXPECT_NE(ugc_close_edit(h), 1);
        EXPECT_TRUE(readFile(path) == before) << "the close wrote into the model";
        EXPECT_EQ(ugc_close_edit(o), 1);
        EXPECT_TRUE(readFile(other) == otherBefore) << "the other model changed";
        // The latch is process-wide, so it is cleared to keep one case's failed write from
        // reaching the next.
        ugc_clear_write_failed();
    }
}

}  // namespace stalehandletest
