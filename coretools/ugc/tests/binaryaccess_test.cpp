// A portioned binary access owns its handle. While a binary tag's write or
// read is under way (its first portion taken, its last not yet), every other
// call that would read, seek or write the handle's stream or change its
// portion state is refused before anything changes: 92 where the call
// answers a status, -1 from a binary read, with exactly the lines
// ugc_set_cur_portion gives for that call's access. The access under way
// then goes on and reads back whole, and no other tag changes. A middle or
// last portion of a read with no read of its tag under way answers -1.
//
// A close during an unfinished binary write takes the unfinished tag back
// and answers failure: ugc_close_edit 0 with the file as it was before the
// tag began; an output close -1 with an earlier file as it was.
//
// Each row runs by raw handles and by the open paths (output, edit, input).

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctoc.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_portionlines.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"
#include "ugcinternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace binaryaccesstest {

namespace fs = std::filesystem;
using namespace ugctest;

// The one model type that openEdit, openInput and openOutput pass, so a model made by one of them
// is opened again under the type it was written with.
constexpr int kModelType = 49;

// n bytes of every value, a sequence of its own for each seed (no run of one
// seed's bytes is found in another's).
std::string bytesOf(int n, int seed) {
    // The step 2 * seed + 11 is odd and so shares no factor with 256: any 256 bytes in a row hold
    // each value once, and then the sequence repeats. Seed 1 steps by 13 and starts 1, 14, 27;
    // seed 2 steps by 15 and starts 2, 17, 32. Two seeds with different steps therefore differ
    // within two bytes, which is what lets a readback tell one piece from another.
    std::string out(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * (2 * seed + 11) + seed) % 256);
    return out;
}

// What ugc_set_cur_portion reports for flags and name on a second handle put
// in the state `state` of tag `current`.
std::vector<std::string> setCurPortionSays(int state, const std::u16string& current, int flags,
                                           const char16_t* name, cttest::ReportCapture& reports) {
    ugc_file* twin = nullptr;
    EXPECT_EQ(ugc_alloc_handle(&twin), UGC_OK);
    EXPECT_EQ(ugc_init_toc_struct(twin), UGC_OK);
    // A first write portion is the way to get the current tag's name into the handle; the state it
    // leaves is overwritten just below. That is how a read under way is imitated too, although the
    // name went in through a write.
    if (!current.empty())
        ugc_set_cur_portion(twin, UGC_PORTION_FIRST | UGC_PORTION_WRITE, current.c_str());
    twin->toc->portion_state = state;
    // Drops whatever the set-up reported, so that the lines taken after the next call are that
    // call's alone.
    reports.take();
    ugc_set_cur_portion(twin, flags, name);
    const std::vector<std::string> lines = portionLines(reports.take());
    ugc_dispose(&twin, 0);
    return lines;
}

// A null name comes back as an empty string, which setCurPortionSays takes to mean that no tag is
// current.
std::u16string currentOf(const ugc_file* h) {
    return h->cur_portion ? std::u16string(h->cur_portion) : std::u16string();
}

// Copies the entries out of the handle, so a snapshot taken before a call stays valid whatever the
// call does to the table's array.
std::vector<ugc_toc_entry> entriesOf(const ugc_file* h) {
    if (!h->toc || !h->toc->entries)
        return {};
    return {h->toc->entries, h->toc->entries + xar_count(h->toc->entries)};
}

// Compares raw bytes, so a change in any field of an entry counts, as does a change in the order
// of entries. The test for empty keeps memcmp away from the null pointers that empty vectors may
// give.
bool sameEntries(const std::vector<ugc_toc_entry>& a, const std::vector<ugc_toc_entry>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Flushes first, so that bytes still waiting in the stream's buffer count towards the size and a
// write that has not yet reached the disk is noticed as well.
int streamSize(ugc_file* h) {
    int bytes = -1;
    pfa_flush_file(h->pfa);
    pfa_get_file_size(h->pfa, &bytes);
    return bytes;
}

// Lists the names directly inside dir. Comparing two such sets shows a file left beside the model,
// or one that has gone, without knowing what it would be called.
std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// The pfa serves just for the open and is disposed here whether or not the open succeeds, so the
// caller has the handle alone to close. The answer is null when either step fails, and callers
// assert on it.
ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    pfa_dispose(&file);
    return h;
}

ugc_file* openInput(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h =
        file ? ugc_pfa_open_input(file, kModelType, nullptr, nullptr, nullptr, nullptr) : nullptr;
    pfa_dispose(&file);
    return h;
}

ugc_file* openOutput(const std::string& path) {
    return ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0, nullptr,
                                    nullptr, 0, 1, 1);
}

// A binary tag read whole through h, or what the read answered.
std::string binaryOf(ugc_file* h, const wchar16* name) {
    std::string back(20000, '\0');
    const int got = ugc_read_binary_tag_low(h, name, back.data(), 20000, UGC_PORTION_WHOLE);
    return got < 0 ? "(read answered " + std::to_string(got) + ")"
                   : back.substr(0, static_cast<size_t>(got));
}

// The structure tag read through h compared with want: "same", "differs" or
// the status.
std::string structOf(ugc_file* h, const wchar16* name, const FxSample* want) {
    auto* r = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(r, 0, sizeof *r);
    const int status = ugc_read_tagstruct(h, r, name, &fx_sample_entry);
    const std::string out = status != 0                     ? "status " + std::to_string(status)
                            : fx_compare(*want, *r).empty() ? "same"
                                                            : "differs";
    fx_free_sample(r);
    return out;
}

// The settings of the tag tests: tags compress when asked, no compact lines
// unless asked, no whole-file compression.
class UgcBinaryAccess : public ::testing::Test {
protected:
    // These settings belong to the process and not to a handle, so the old values are saved before
    // the first one is changed and put back in TearDown; otherwise they would leak into other
    // tests of the same program. The two samples are built from different numbers so that a tag
    // holding one cannot pass for the other.
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mBinary = ugc_get_tag_binary();
        mFlag = pfa_get_compress_flag();
        mLevel = pfa_get_compress_level();
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
        ugc_clear_write_failed();
        mSample = fx_build_sample(nullptr, 3);
        mOther = fx_build_sample(nullptr, 5);
    }
    void TearDown() override {
        fx_free_sample(mSample);
        fx_free_sample(mOther);
        ugc_set_tag_compress(mCompress);
        ugc_set_tag_binary(mBinary);
        pfa_set_compress_flag(mFlag);
        pfa_set_compress_level(mLevel);
        // Cleared again at the end because some tests make a close fail on purpose, and the next
        // test should not start with that failure recorded.
        ugc_clear_write_failed();
    }
    int mCompress = 0, mBinary = 0, mFlag = 0, mLevel = 0;
    cttest::TempDir mDir;
    FxSample* mSample = nullptr;
    FxSample* mOther = nullptr;
    const std::string mRead = bytesOf(5000, 1);  // the binary tag R
    // The pieces of the binary tag BIN, written as its first, middle and last portion. Each has
    // its own seed and length, so a piece lost, repeated or put in the wrong place changes the
    // joined 6000 bytes.
    const std::string mPieces[3] = {bytesOf(3000, 2), bytesOf(2000, 3), bytesOf(1000, 4)};
};

// ===========================================================================
// Calls refused while an access is under way
// ===========================================================================

enum class Way { kRaw, kOutput, kEdit, kInput };
enum class Access { kWriteFirst, kWriteMiddle, kWriteCompressed, kReadFirst };
enum class Call {
    kReadStruct,
    kReadBinaryWhole,
    kReadBinaryFirstOther,
    kReadBinaryMiddleOther,
    kWriteBinaryWhole,
    kWriteBinaryFirst,
    kCopyFrom,
    kCopyDataFrom,
    kInsert,
    kDelete,
    kTableWrite,
    kPack,
};

// The flags and the tag feed setCurPortionSays, which works out the expected lines; the flags are
// not handed to the call under test. The refusal is -1 for binary reads, whose answer is otherwise
// a byte count, and UGC_E_INVALID for calls that answer a status.
struct CallCase {
    const char* what;
    Call call;
    int flags;            // the access it would make, for ugc_set_cur_portion
    const char16_t* tag;  // the tag it names (null: none)
    int refusal;          // its answer
};

// S, R and Q are in the model before the access starts, so a refused read, copy or deletion of
// them cannot be put down to an unknown tag. T, W and the copy's C are not there, so finding one
// afterwards would mean that a refused call had written. The whole read of R also covers, during a
// read, a call that names the very tag being read.
const CallCase kCalls[] = {
    {"a structure tag's read", Call::kReadStruct, UGC_PORTION_READ, u"S", UGC_E_INVALID},
    {"a binary tag's whole read", Call::kReadBinaryWhole, UGC_PORTION_READ, u"R", -1},
    {"another binary tag's first read portion", Call::kReadBinaryFirstOther,
     UGC_PORTION_READ | UGC_PORTION_FIRST, u"Q", -1},
    {"another binary tag's middle read portion", Call::kReadBinaryMiddleOther,
     UGC_PORTION_READ | UGC_PORTION_MIDDLE, u"Q", -1},
    {"another binary tag written whole", Call::kWriteBinaryWhole, UGC_PORTION_WRITE, u"W",
     UGC_E_INVALID},
    {"another binary tag's first write portion", Call::kWriteBinaryFirst,
     UGC_PORTION_WRITE | UGC_PORTION_FIRST, u"W", UGC_E_INVALID},
    {"a copy by bytes from the handle", Call::kCopyFrom, UGC_PORTION_READ, u"S", UGC_E_INVALID},
    {"a copy by data from the handle", Call::kCopyDataFrom, UGC_PORTION_READ, u"S", UGC_E_INVALID},
    {"an insertion", Call::kInsert, UGC_PORTION_WRITE, u"T", UGC_E_INVALID},
    {"a deletion", Call::kDelete, UGC_PORTION_WRITE, u"S", UGC_E_INVALID},
    {"a table write", Call::kTableWrite, UGC_PORTION_WRITE, nullptr, UGC_E_INVALID},
    {"a pack", Call::kPack, UGC_PORTION_WRITE, nullptr, UGC_E_INVALID},
};

struct AccessCase {
    const char* what;
    Access access;
};

// The middle row has written two of the three pieces, 5000 of 6000 bytes; the other write rows
// have written the first 3000. The read row has taken 20 bytes of R.
const AccessCase kAccesses[] = {
    {"after a write's first portion", Access::kWriteFirst},
    {"between a write's middle portions", Access::kWriteMiddle},
    {"after a compressed write's first portion", Access::kWriteCompressed},
    {"after a read's first portion", Access::kReadFirst},
};

const char* wayName(Way w) {
    switch (w) {
        case Way::kRaw:
            return "raw handle";
        case Way::kOutput:
            return "output open";
        case Way::kEdit:
            return "edit open";
        case Way::kInput:
            return "input open";
    }
    return "?";
}

// Each row builds a fresh model, starts an access, records the handle's state, makes one call that
// must be refused, compares the state, finishes the access, closes the handle and reads the tags
// back from disk. The last steps matter as much as the answer: a call could answer the right
// number and still have moved the stream.
TEST_F(UgcBinaryAccess, EveryOtherCallIsRefusedWhileAnAccessIsUnderWay) {
    const std::string path = mDir.file("model.prt");
    const std::string target = mDir.file("target.prt");
    const std::string q = bytesOf(700, 9);
    cttest::ReportCapture reports;
    // A model of S (a structure), R and Q (binary) through the output open.
    auto makeModel = [&] {
        fs::remove(path);
        ugc_file* h = openOutput(path);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"S", &fx_sample_entry, mOther, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(h, u"Q", q.data(), 700, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_close_output(h), 0);
    };
    int rows = 0;
    for (const Way way : {Way::kRaw, Way::kOutput, Way::kEdit, Way::kInput})
        for (const AccessCase& a : kAccesses)
            for (const CallCase& c : kCalls) {
                const bool reading = a.access == Access::kReadFirst;
                // An output handle has nothing to read yet; an input handle
                // writes nothing.
                if ((way == Way::kOutput && reading) || (way == Way::kInput && !reading))
                    continue;
                SCOPED_TRACE(std::string(wayName(way)) + ", " + a.what + ", " + c.what);
                ++rows;
                ugc_file* h = nullptr;
                TagModel* raw = nullptr;
                if (way == Way::kRaw) {
                    newTagModel(path);
                    // Held by pointer because the model must outlive this block and yet be closed,
                    // by delete, before the same path is opened for the readback.
                    raw = new TagModel(path, 7);
                    h = raw->h;
                    ASSERT_EQ(ugc_insert_tagstruct(h, u"S", &fx_sample_entry, mOther, 0x0A),
                              UGC_OK);
                    ASSERT_EQ(ugc_write_binary_tag_low(h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
                    ASSERT_EQ(ugc_write_binary_tag_low(h, u"Q", q.data(), 700, 0, 0), UGC_OK);
                } else if (way == Way::kOutput) {
                    fs::remove(path);
                    h = openOutput(path);
                    ASSERT_NE(h, nullptr);
                    ASSERT_EQ(ugc_insert_tagstruct(h, u"S", &fx_sample_entry, mOther, 0x0A),
                              UGC_OK);
                    ASSERT_EQ(ugc_write_binary_tag_low(h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
                    ASSERT_EQ(ugc_write_binary_tag_low(h, u"Q", q.data(), 700, 0, 0), UGC_OK);
                } else {
                    makeModel();
                    h = way == Way::kEdit ? openEdit(path) : openInput(path);
                    ASSERT_NE(h, nullptr);
                }
                // A new target for each row, so a tag C found in it can have come from this row's
                // copy alone.
                newTagModel(target);
                TagModel to(target, 7);
                ASSERT_TRUE(to.open);
                // The access under way.
                const int options = a.access == Access::kWriteCompressed ? UGC_TAG_COMPRESS : 0;
                int written = 0;
                char buffer[64];
                if (reading) {
                    ASSERT_EQ(ugc_read_binary_tag_low(h, u"R", buffer, 20, UGC_PORTION_FIRST), 20);
                } else {
                    written = a.access == Access::kWriteMiddle ? 2 : 1;
                    // Here p is both the number of the piece and the portion argument: 1 is the
                    // first portion and 2 a middle one. The last portion is left for after the
                    // refused call, so the write is still open when that call comes.
                    for (int p = 1; p <= written; ++p)
                        ASSERT_EQ(ugc_write_binary_tag_low(h, u"BIN", mPieces[p - 1].data(),
                                                           static_cast<int>(mPieces[p - 1].size()),
                                                           p, options),
                                  UGC_OK);
                }
                const int state = h->toc->portion_state;
                const std::u16string current = currentOf(h);
                const std::vector<ugc_toc_entry> entries = entriesOf(h);
                const std::vector<ugc_toc_entry> targetEntries = entriesOf(to.h);
                // The sizes are taken before the buffer fields, and the checks below keep that
                // order. If flushing moves the buffer fields, both snapshots have it behind them
                // and the difference is not blamed on the refused call.
                const int size = streamSize(h);
                const int targetSize = streamSize(to.h);
                const int bufPos = h->buf_pos;
                const int bufLen = h->buf_len;
                const int bufFilePos = h->buf_file_pos;
                const int partLeft = h->part_left;
                // The call.
                reports.take();
                int answer = 0;
                std::string data = bytesOf(50, 7);
                FxSample* read = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
                std::memset(read, 0, sizeof *read);
                // The binary reads are handed the buffer that already holds the first 20 bytes of
                // R in a read row. Should a refused read store anything there, the comparison made
                // when the read is finished fails, so the buffer needs no check of its own.
                switch (c.call) {
                    case Call::kReadStruct:
                        answer = ugc_read_tagstruct(h, read, c.tag, &fx_sample_entry);
                        break;
                    case Call::kReadBinaryWhole:
                        answer = ugc_read_binary_tag_low(h, c.tag, buffer, 64, UGC_PORTION_WHOLE);
                        break;
                    case Call::kReadBinaryFirstOther:
                        answer = ugc_read_binary_tag_low(h, c.tag, buffer, 64, UGC_PORTION_FIRST);
                        break;
                    case Call::kReadBinaryMiddleOther:
                        answer = ugc_read_binary_tag_low(h, c.tag, buffer, 64, UGC_PORTION_MIDDLE);
                        break;
                    case Call::kWriteBinaryWhole:
                        answer = ugc_write_binary_tag_low(h, c.tag, data.data(), 50,
                                                          UGC_PORTION_WHOLE, 0);
                        break;
                    case Call::kWriteBinaryFirst:
                        answer = ugc_write_binary_tag_low(h, c.tag, data.data(), 50,
                                                          UGC_PORTION_FIRST, 0);
                        break;
                    case Call::kCopyFrom:
                        answer = ugc_copy_tagstruct(h, c.tag, to.h, u"C");
                        break;
                    case Call::kCopyDataFrom:
                        answer = ugc_copy_tag_data(h, c.tag, to.h, u"C");
                        break;
                    case Call::kInsert:
                        answer = ugc_insert_tagstruct(h, c.tag, &fx_sample_entry, mSample, 0x0A);
                        break;
                    case Call::kDelete:
                        answer = ugc_delete_tagstruct(h, c.tag);
                        break;
                    case Call::kTableWrite:
                        answer = ugc_write_toc_to_disk(h, 0, 0);
                        break;
                    case Call::kPack:
                        answer = ugc_pack_ugc_file(h);
                        break;
                }
                fx_free_sample(read);
                // Taken before the expected lines are worked out, because setCurPortionSays
                // empties this same capture.
                const std::string out = reports.take();
                EXPECT_EQ(answer, c.refusal);
                const std::vector<std::string> want =
                    setCurPortionSays(state, current, c.flags, c.tag, reports);
                // Two empty lists would compare equal, so a refusal that reported nothing would
                // pass if the expected lines were empty too.
                EXPECT_FALSE(want.empty());
                EXPECT_EQ(shown(portionLines(out)), shown(want)) << out;
                // Nothing changed.
                EXPECT_EQ(h->toc->portion_state, state);
                EXPECT_TRUE(currentOf(h) == current);
                EXPECT_TRUE(sameEntries(entriesOf(h), entries));
                EXPECT_TRUE(sameEntries(entriesOf(to.h), targetEntries));
                EXPECT_EQ(streamSize(h), size);
                EXPECT_EQ(streamSize(to.h), targetSize);
                // The portions still to come carry on from these fields. A refused call that moved
                // them and answered correctly would otherwise show up later, as wrong bytes in the
                // tag under way.
                EXPECT_EQ(h->buf_pos, bufPos);
                EXPECT_EQ(h->buf_len, bufLen);
                EXPECT_EQ(h->buf_file_pos, bufFilePos);
                EXPECT_EQ(h->part_left, partLeft);
                // The access goes on.
                std::string bin;
                if (reading) {
                    char rest[64];
                    // A last portion need not reach the end of the tag: R has 5000 bytes and this
                    // read stops at 84. The 20 bytes from before the refused call and these 64
                    // must join without a gap, as bytes 0 to 83 of R, and the state must still
                    // return to 0.
                    EXPECT_EQ(ugc_read_binary_tag_low(h, u"R", rest, 64, UGC_PORTION_LAST), 64);
                    EXPECT_TRUE(std::string(buffer, 20) + std::string(rest, 64) ==
                                mRead.substr(0, 84));
                } else {
                    // Goes on with the piece after the last one written: pieces 2 and 3 after a
                    // first portion, piece 3 alone after a middle one. In a read row bin stays
                    // empty, which the readback takes to mean that no BIN may exist.
                    for (int p = written + 1; p <= 3; ++p)
                        EXPECT_EQ(ugc_write_binary_tag_low(
                                      h, u"BIN", mPieces[p - 1].data(),
                                      static_cast<int>(mPieces[p - 1].size()),
                                      p == 3 ? UGC_PORTION_LAST : UGC_PORTION_MIDDLE, options),
                                  UGC_OK);
                    bin = mPieces[0] + mPieces[1] + mPieces[2];
                }
                EXPECT_EQ(h->toc->portion_state, 0);
                // Closed as its way closes, then every tag read back.
                switch (way) {
                    case Way::kRaw:
                        EXPECT_EQ(ugc_write_toc_to_disk(h, 0, 0), UGC_OK);
                        delete raw;
                        break;
                    case Way::kOutput:
                        EXPECT_EQ(ugc_close_output(h), 0);
                        break;
                    case Way::kEdit:
                        EXPECT_EQ(ugc_close_edit(h), 1);
                        break;
                    case Way::kInput:
                        EXPECT_EQ(ugc_close_input(h), 0);
                        break;
                }
                ugc_file* r = nullptr;
                TagModel* rawRead = nullptr;
                if (way == Way::kRaw) {
                    rawRead = new TagModel(path, 1);
                    r = rawRead->h;
                } else {
                    r = openInput(path);
                }
                ASSERT_NE(r, nullptr);
                // S being unchanged also shows that the refused deletion had no delayed effect,
                // since the table has been written out and read back from disk since then.
                EXPECT_EQ(structOf(r, u"S", mOther), "same");
                EXPECT_TRUE(binaryOf(r, u"R") == mRead);
                EXPECT_TRUE(binaryOf(r, u"Q") == q);
                if (!bin.empty()) {
                    EXPECT_TRUE(binaryOf(r, u"BIN") == bin);
                } else {
                    EXPECT_EQ(ugc_find_tag(r, u"BIN"), nullptr);
                }
                EXPECT_EQ(ugc_find_tag(r, u"T"), nullptr);
                EXPECT_EQ(ugc_find_tag(r, u"W"), nullptr);
                if (rawRead)
                    delete rawRead;
                else
                    ugc_close_input(r);
                EXPECT_EQ(ugc_find_tag(to.h, u"C"), nullptr);
                // A refusal is an answer to the caller and not a failed write, so the process-wide
                // flag must stay down after it.
                EXPECT_EQ(ugc_get_write_failed(), 0);
                reports.take();
            }
    // Guards the skipping above: 4 raw, 3 output, 4 edit and 1 input accesses, times 12 calls,
    // make 144 rows. A wrong skip condition would otherwise drop rows and still pass.
    EXPECT_EQ(rows, (4 + 3 + 4 + 1) * static_cast<int>(std::size(kCalls)));
}

// A middle or last read portion with no read of its tag under way is
// refused with -1 and the lines ugc_set_cur_portion gives, nothing read and
// nothing changed; the handle then reads as before.
TEST_F(UgcBinaryAccess, AReadPortionWithoutItsReadUnderWayIsRefused) {
    struct Case {
        const char* what;
        int before;  // a read portion of R taken first (0: none)
        const char16_t* tag;
        int portion;
    };
    const Case cases[] = {
        {"a middle portion, no read under way", 0, u"R", UGC_PORTION_MIDDLE},
        {"a last portion, no read under way", 0, u"R", UGC_PORTION_LAST},
        {"a last portion after the last", UGC_PORTION_LAST, u"R", UGC_PORTION_LAST},
        {"another tag's last portion during a read", UGC_PORTION_FIRST, u"Q", UGC_PORTION_LAST},
    };
    const std::string path = mDir.file("model.prt");
    const std::string q = bytesOf(700, 9);
    cttest::ReportCapture reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newTagModel(path);
        TagModel m(path, 7);
        ASSERT_TRUE(m.open);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"Q", q.data(), 700, 0, 0), UGC_OK);
        char buffer[64] = {};
        // A last portion cannot be taken on its own, so this row reads a first one before it. The
        // read of R is then closed, and the next last portion has nothing to belong to.
        if (c.before == UGC_PORTION_LAST) {
            ASSERT_EQ(ugc_read_binary_tag_low(m.h, u"R", buffer, 10, UGC_PORTION_FIRST), 10);
            ASSERT_EQ(ugc_read_binary_tag_low(m.h, u"R", buffer, 10, UGC_PORTION_LAST), 10);
        } else if (c.before) {
            ASSERT_EQ(ugc_read_binary_tag_low(m.h, u"R", buffer, 10, c.before), 10);
        }
        const int state = m.h->toc->portion_state;
        const std::u16string current = currentOf(m.h);
        const int partLeft = m.h->part_left;
        const int bufFilePos = m.h->buf_file_pos;
        reports.take();
        // Fills the buffer with a known byte, so that even one byte stored by the refused read
        // shows in the comparison below.
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(ugc_read_binary_tag_low(m.h, c.tag, buffer, 64, c.portion), -1);
        const std::string out = reports.take();
        const std::vector<std::string> want =
            setCurPortionSays(state, current, c.portion | UGC_PORTION_READ, c.tag, reports);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(shown(portionLines(out)), shown(want)) << out;
        EXPECT_EQ(std::string(buffer, 64), std::string(64, '\x55')) << "bytes read";
        EXPECT_EQ(m.h->toc->portion_state, state);
        EXPECT_TRUE(currentOf(m.h) == current);
        EXPECT_EQ(m.h->part_left, partLeft);
        EXPECT_EQ(m.h->buf_file_pos, bufFilePos);
        // The mask drops the read and write flags and leaves the portion itself. Only a read still
        // at its first or middle portion can go on; that one has taken 10 bytes of R, so its last
        // portion must give bytes 10 to 39.
        const int open = state & UGC_PORTION_MASK;
        if (open == UGC_PORTION_FIRST || open == UGC_PORTION_MIDDLE) {
            char rest[30];
            EXPECT_EQ(ugc_read_binary_tag_low(m.h, u"R", rest, 30, UGC_PORTION_LAST), 30);
            EXPECT_TRUE(std::string(rest, 30) == mRead.substr(10, 30));
        }
        // A whole read is itself refused while another access is open, so these two reads also
        // show that nothing was left under way.
        EXPECT_TRUE(binaryOf(m.h, u"R") == mRead);
        EXPECT_TRUE(binaryOf(m.h, u"Q") == q);
        reports.take();
    }
}

// ===========================================================================
// A close during an unfinished binary write
// ===========================================================================

TEST_F(UgcBinaryAccess, ACloseTakesAnUnfinishedBinaryWriteBack) {
    struct Case {
        const char* what;
        bool edit;     // ugc_close_edit, else an output close over an earlier file
        int portions;  // written before the close
        int options;
    };
    const Case cases[] = {
        {"edit, after a first portion", true, 1, 0},
        {"edit, after a middle portion", true, 2, 0},
        {"edit, compressed, after a first portion", true, 1, UGC_TAG_COMPRESS},
        {"edit, compressed, after a middle portion", true, 2, UGC_TAG_COMPRESS},
        {"edit, in a file of its own, after a middle portion", true, 2, UGC_TAG_OWN_FILE},
        {"output, after a first portion", false, 1, 0},
        {"output, after a middle portion", false, 2, 0},
        {"output, compressed, after a middle portion", false, 2, UGC_TAG_COMPRESS},
    };
    const std::string path = mDir.file("model.prt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        {
            ugc_file* h = openOutput(path);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(ugc_insert_tagstruct(h, u"S", &fx_sample_entry, mOther, 0x0A), UGC_OK);
            ASSERT_EQ(ugc_write_binary_tag_low(h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
            ASSERT_EQ(ugc_close_output(h), 0);
        }
        // Bytes and directory listing are recorded while no handle is open, so they describe the
        // finished earlier model and nothing that an open adds for its own use.
        const std::string before = readFile(path);
        const std::set<std::string> listing = names(mDir.path());
        ugc_file* h = c.edit ? openEdit(path) : openOutput(path);
        ASSERT_NE(h, nullptr);
        if (!c.edit) {
            // Written from mSample where the earlier file's S came from mOther. If the abandoned
            // output had replaced the file after all, S would read back as different.
            ASSERT_EQ(ugc_insert_tagstruct(h, u"S", &fx_sample_entry, mSample, 0x0A), UGC_OK);
        } else {
            // A whole tag written in the same edit stays.
            ASSERT_EQ(ugc_insert_tagstruct(h, u"T", &fx_sample_entry, mSample, 0x0A), UGC_OK);
        }
        for (int p = 1; p <= c.portions; ++p)
            ASSERT_EQ(
                ugc_write_binary_tag_low(h, u"BIN", mPieces[p - 1].data(),
                                         static_cast<int>(mPieces[p - 1].size()), p, c.options),
                UGC_OK);
        if (c.edit) {
            // For ugc_close_edit 0 is the failure, the reverse of ugc_close_output. T, finished
            // before BIN began, is still expected in the file, so the close must undo the
            // unfinished tag and not the edit.
            EXPECT_EQ(ugc_close_edit(h), 0);
            // The file ends with its end marker after the last whole tag.
            const std::string after = readFile(path);
            // Stops the row when the file is shorter than the marker; size() - 12 is unsigned and
            // would wrap to a huge position.
            ASSERT_GE(after.size(), 12u);
            EXPECT_EQ(after.substr(after.size() - 12), std::string(UGC_END_MARKER, 12));
            EXPECT_EQ(after.find(mPieces[0].substr(0, 200)), std::string::npos)
                << "the portion's bytes stayed in the file";
            ugc_file* r = openInput(path);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(structOf(r, u"S", mOther), "same");
            EXPECT_EQ(structOf(r, u"T", mSample), "same");
            EXPECT_TRUE(binaryOf(r, u"R") == mRead);
            EXPECT_EQ(ugc_find_tag(r, u"BIN"), nullptr);
            ugc_close_input(r);
            // Matters most for the row whose tag goes to a file of its own: taking the tag back
            // has to remove that file as well as the tag's entry.
            EXPECT_EQ(names(mDir.path()), listing) << "a file of the tag stayed";
        } else {
            EXPECT_EQ(ugc_close_output(h), -1);
            EXPECT_TRUE(readFile(path) == before) << "the earlier file changed";
            EXPECT_EQ(names(mDir.path()), listing);
        }
        // Clears any failure recorded by the close just provoked, so the edit that follows, and
        // the next row, start without it.
        ugc_clear_write_failed();
        // The model goes on: an edit writes a new tag after the last whole one.
        ugc_file* e = openEdit(path);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ugc_write_binary_tag_low(e, u"NEW", mPieces[2].data(), 1000, 0, 0), UGC_OK);
        EXPECT_EQ(ugc_close_edit(e), 1);
        ugc_file* r = openInput(path);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(structOf(r, u"S", mOther), "same");
        EXPECT_TRUE(binaryOf(r, u"R") == mRead);
        EXPECT_TRUE(binaryOf(r, u"NEW") == mPieces[2]);
        ugc_close_input(r);
    }
}

// Dropping a model on purpose: ugc_abandon_output during a binary write
// leaves an earlier file as it was and nothing beside it (kept).
TEST_F(UgcBinaryAccess, AbandoningAnOutputDuringABinaryWriteLeavesTheEarlierFile) {
    const std::string path = mDir.file("model.prt");
    {
        ugc_file* h = openOutput(path);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(ugc_write_binary_tag_low(h, u"R", mRead.data(), 5000, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_close_output(h), 0);
    }
    const std::string before = readFile(path);
    const std::set<std::string> listing = names(mDir.path());
    ugc_file* h = openOutput(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ugc_write_binary_tag_low(h, u"BIN", mPieces[0].data(), 3000, 1, 0), UGC_OK);
    ugc_abandon_output(h);
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_EQ(names(mDir.path()), listing);
    EXPECT_EQ(ugc_get_write_failed(), 0);
}

}  // namespace binaryaccesstest
