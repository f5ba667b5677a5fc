// Older files and bad compressed streams: a file of version 959 keeps its
// user-data block after the end marker when tags are appended, copied in or
// packed away; a handle that has not read its header takes its version from
// it before the first tag is written; compressed tags whose stream is
// corrupt, cut short or longer than announced answer an error without
// reading outside their area, and the handle reads the others; a tag freed
// while a file is written leaves the others readable.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace tagoldtest {

using namespace ugctest;
namespace fs = std::filesystem;

// Carries version 959 in its fourth field, the same number OldModel puts into the handle, so the
// file and the handle agree.
constexpr char kOldHeader[] = "HDR UGC 2 Part 959 0 0 0 0 0 00000000 rest\n";
constexpr char kUserData[] = "#UGC_USER_DATA\nthe user's own lines\n#END_OF_USER_DATA\n";

// Binary mode keeps the string's size equal to the file's size, so byte offsets from a TOC can
// index the text directly.
std::string oldText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The block is cleared because callers pass it to fx_free_sample even after a refused read, when
// its members may never have been filled in.
FxSample* oldBlank() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

struct OldSettings {
    // These initialisers run before the constructor body, so they hold the caller's settings and
    // not the ones set below.
    int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    int flag = pfa_get_compress_flag(), level = pfa_get_compress_level();
    OldSettings() {
        // Tag compression must be on for options 0x09 and 0x05 to store a compressed tag; with
        // both tag settings and the file layer's flag off, the request would be dropped. Level 0
        // selects the LZW codec.
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
    }
    ~OldSettings() {
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
        pfa_set_compress_level(level);
    }
};

// A handle on a version-959 file (absolute offsets).
struct OldModel : TagModel {
    // The version is set only once the base has opened the file; a failed open leaves h null, and
    // the tests see that through m.open.
    OldModel(const std::string& path, int mode) : TagModel(path, mode) {
        if (h)
            h->version = 959;
    }
};

// A version-959 model with its TOC, end marker and a user-data block.
void newOldModel(const std::string& path) {
    // The temporary stream closes at the end of the statement, so OldModel opens a file that
    // exists and is empty.
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    {
        OldModel m(path, 3);
        ASSERT_TRUE(m.open);
        ugc_append_bytes(m.h, kOldHeader, static_cast<int>(std::strlen(kOldHeader)));
        // 14 is the byte count of the line with its newline and without the terminating null.
        ugc_append_bytes(m.h, "#Kdx/banner12\n", 14);
        ASSERT_EQ(ugc_write_initial_toc(m.h), UGC_OK);
        ASSERT_EQ(ugc_write_end_marker(m.h, 1), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    // Appended past the library once the handle has gone out of scope, so the block lands behind
    // the end marker already on disk.
    std::ofstream(path, std::ios::binary | std::ios::app) << kUserData;
}

class UgcTagOld : public ::testing::Test {
protected:
    void TearDown() override {
        for (FxSample* s : mSamples)
            fx_free_sample(s);
    }
    // Builds a sample the fixture owns until TearDown. The rows depend only on k and seed and stay
    // below 1000: with seed 1, row 0 is 1 and row 33 is 1024 % 1000 = 24. They repeat after 1000
    // rows, which gives the codec something to shrink.
    FxSample* sample(int seed, int rows) {
        FxSample* s = fx_build_sample(nullptr, seed);
        EXPECT_EQ(xar_resize(&s->xar, rows), 0);
        for (int k = 0; k < rows; ++k)
            s->xar[k] = (k * 31 + seed) % 1000;
        mSamples.push_back(s);
        return s;
    }
    // Reads into a separate blank sample, so equality can only come from the stored bytes; an
    // empty string from fx_compare means no difference.
    void expectTag(ugc_file* h, const char16_t* name, const FxSample* want) {
        FxSample* r = oldBlank();
        EXPECT_EQ(ugc_read_tagstruct(h, r, name, &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*want, *r), "");
        fx_free_sample(r);
    }
    // Declared first and so destroyed last: the settings are put back after the directory and the
    // sample list are gone.
    OldSettings mSettings;
    cttest::TempDir mDir;
    std::vector<FxSample*> mSamples;
};

TEST_F(UgcTagOld, UserDataBlockStaysAfterTheEndMarker) {
    const std::string path = mDir.file("old.prt");
    newOldModel(path);
    // The exact tail expected after each change: the end marker directly followed by the user's
    // block, with nothing between them or behind.
    const std::string ending = std::string("#END_OF_UGC\n") + kUserData;
    FxSample* a = sample(1, 15000);
    FxSample* b = sample(2, 20000);
    FxSample* c = sample(3, 50);
    {
        OldModel m(path, 7);
        ASSERT_TRUE(m.open);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(m.h, &toc), UGC_OK);
        // For a file that holds the block, UGC_E_USER_DATA is the expected answer, not a failure
        // of the search.
        ASSERT_EQ(ugc_find_user_data(m.h), UGC_E_USER_DATA);
        // One uncompressed tag (0x0A) and one compressed tag (0x09), so both ways of writing have
        // to make room in front of the block.
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"A", &fx_sample_entry, a, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"B", &fx_sample_entry, b, 0x09), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    std::string text = oldText(path);
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    // Copied in from another file: the block still ends the file.
    const std::string other = mDir.file("other.prt");
    newTagModel(other);
    {
        TagModel o(other, 7);
        ASSERT_EQ(ugc_insert_tagstruct(o.h, u"C", &fx_sample_entry, c, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(o.h, 0, 0), UGC_OK);
    }
    {
        TagModel o(other, 1);
        OldModel m(path, 7);
        // The source handle is of the current version and the target is 959, so the copy also
        // crosses from one way of counting offsets to the other.
        ASSERT_EQ(ugc_copy_tagstruct(o.h, u"C", m.h, u"C"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    text = oldText(path);
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    // Packed: shorter, every tag readable, the block after the end marker.
    const size_t before = text.size();
    {
        OldModel m(path, 7);
        // Packed through the same handle without writing the TOC first, so the pack has to work
        // from the deletion held in memory. B is then read at its new place through that handle.
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"A"), UGC_OK);
        ASSERT_EQ(ugc_pack_ugc_file(m.h), UGC_OK);
        expectTag(m.h, u"B", b);
    }
    text = oldText(path);
    // The file must lose more than 50000 bytes, which only the removal of A's 15000 rows can
    // account for.
    EXPECT_LT(text.size() + 50000, before);
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    OldModel r(path, 1);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
    EXPECT_EQ(ugc_find_user_data(r.h), UGC_E_USER_DATA);
    expectTag(r.h, u"B", b);
    expectTag(r.h, u"C", c);
    FxSample* gone = oldBlank();
    EXPECT_EQ(ugc_read_tagstruct(r.h, gone, u"A", &fx_sample_entry), UGC_E_NOT_FOUND);
    fx_free_sample(gone);
}

TEST_F(UgcTagOld, HeaderIsReadBeforeTheFirstTagOfAFreshHandle) {
    const std::string path = mDir.file("fresh.prt");
    ugc_file* out = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                             nullptr, 0, 0, 0);
    ASSERT_NE(out, nullptr);
    FxSample* first = sample(4, 10);
    ASSERT_EQ(ugc_insert_tagstruct(out, u"FIRST", &fx_sample_entry, first, 0x0A), UGC_OK);
    ASSERT_EQ(ugc_close_output(out), 0);
    // The output opened as fresh.prt is found on disk with ".1" appended.
    const std::string written = path + ".1";
    int tocOffset = 0;
    {
        TagModel probe(written, 1);
        ASSERT_EQ(ugc_read_header_for_tags(probe.h), UGC_OK);
        // Kept as the reference value: the handle below must arrive at the same offset by itself.
        tocOffset = probe.h->toc_offset;
        EXPECT_GT(tocOffset, 0);
    }
    FxSample* second = sample(5, 10);
    {
        TagModel m(written, 7);
        ASSERT_TRUE(m.open);
        // Both fields are wiped to imitate a handle that has not read its header. Entry offsets
        // count from toc_offset, so an insert that went on with zero would record a wrong position
        // for SECOND.
        m.h->version = 0;
        m.h->toc_offset = 0;
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"SECOND", &fx_sample_entry, second, 0x0A), UGC_OK);
        EXPECT_EQ(m.h->version, UGC_CURRENT_VERSION);
        EXPECT_EQ(m.h->toc_offset, tocOffset);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    TagModel r(written, 1);
    // Set by hand, so that these reads test the stored tags and not the header reading checked
    // above.
    r.h->toc_offset = tocOffset;
    r.h->version = UGC_CURRENT_VERSION;
    expectTag(r.h, u"FIRST", first);
    expectTag(r.h, u"SECOND", second);
    // No header at all: the write is refused, nothing appended.
    const std::string bare = mDir.file("bare.prt");
    std::ofstream(bare) << "no header here\n";
    TagModel b(bare, 7);
    // Version 0 makes the insert look for a header, which this file does not have.
    b.h->version = 0;
    EXPECT_EQ(ugc_insert_tagstruct(b.h, u"X", &fx_sample_entry, second, 0x0A), UGC_E_FAILED);
    // Closed before the comparison, so that bytes still buffered in the handle would show up in
    // the file.
    b.close();
    EXPECT_EQ(oldText(bare), "no header here\n");
}

TEST_F(UgcTagOld, BadCompressedStreamsAnswerAnErrorAndTheOthersRead) {
    const std::string path = mDir.file("model.prt");
    newTagModel(path);
    FxSample* plain = sample(6, 20);
    FxSample* packed = sample(7, 30000);
    {
        TagModel m(path, 7);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"PLAIN", &fx_sample_entry, plain, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"LZW", &fx_sample_entry, packed, 0x09), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"LZW_COMPACT", &fx_sample_entry, packed, 0x05),
                  UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    const std::string original = oldText(path);
    // Holds the reports that the damaged reads may raise; their text is not checked here.
    cttest::ReportCapture reports;
    // kCorrupt and kHeaderless change bytes in the file; kShort and kLongerThanAnnounced leave the
    // file alone and change the entry in the reader's memory.
    enum Damage { kCorrupt, kShort, kLongerThanAnnounced, kHeaderless };
    for (const char16_t* tag : {u"LZW", u"LZW_COMPACT"}) {
        for (Damage d : {kCorrupt, kShort, kLongerThanAnnounced, kHeaderless}) {
            SCOPED_TRACE(static_cast<int>(d));
            std::string text = original;
            int offset = 0, length = 0;
            {
                // After the first round the file still holds the previous damage. That lies inside
                // a tag's data, so the TOC still gives the true offset and length.
                TagModel probe(path, 1);
                const ugc_toc_entry* e = ugc_find_tag(probe.h, tag);
                ASSERT_NE(e, nullptr);
                // The sum is the position in the file of the tag's name line, where its area
                // begins.
                offset = e->offset + probe.h->toc_offset;
                length = e->length;
            }
            // The name line takes two bytes more than the name: 5 for LZW, 13 for LZW_COMPACT. The
            // compressed data starts right after it.
            const int nameLine = static_cast<int>(wcs_len(tag)) + 2;
            // The first third stays intact, so decoding starts normally and meets the damage in
            // mid-stream. With offset 1000, length 3000 and tag LZW, every seventh byte from 2005
            // up to 3979 is changed; XOR with a nonzero value alters each byte it touches.
            if (d == kCorrupt)
                for (int i = offset + nameLine + length / 3; i < offset + length - 20; i += 7)
                    text[static_cast<size_t>(i)] = static_cast<char>(text[i] ^ 0x5A);
            if (d == kHeaderless)
                text[static_cast<size_t>(offset + nameLine)] = 'Q';
            // Closed at the end of the statement, so the reader opened next sees the complete
            // file.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            TagModel r(path, 1);
            // Points into the reader's own TOC, so the changes below reach the read that looks the
            // tag up by name.
            ugc_toc_entry* e = ugc_find_tag(r.h, tag);
            ASSERT_NE(e, nullptr);
            // Keeps the name line and a quarter of the data: for LZW a length of 4005 becomes 5 +
            // 1000 = 1005.
            if (d == kShort)
                e->length = nameLine + (length - nameLine) / 4;
            // Far less than 30000 rows expand to, so the stream yields more than the entry
            // promises.
            if (d == kLongerThanAnnounced)
                e->data_length = 1000;
            FxSample* s = oldBlank();
            const int result = ugc_read_tagstruct(r.h, s, tag, &fx_sample_entry);
            // Refused: a stream that ends early is not taken for the tag.
            EXPECT_NE(result, UGC_OK);
            // The exact code is required for LZW only; for the compact form any error will do.
            if (std::u16string(tag) == u"LZW") {
                EXPECT_EQ(result, UGC_E_FORMAT);
            }
            fx_free_sample(s);
            // A failed read must clear its own state. A leftover count or decompressor would be
            // carried into the next read on this handle, which PLAIN then makes.
            EXPECT_EQ(r.h->part_left, -1);
            EXPECT_EQ(r.h->compress_info, nullptr);
            expectTag(r.h, u"PLAIN", plain);
        }
    }
    // With the original bytes back both tags read, so the refusals above came from the damage and
    // not from the way the tags were written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    TagModel r(path, 1);
    expectTag(r.h, u"LZW", packed);
    expectTag(r.h, u"LZW_COMPACT", packed);
}

// Files written plain, with exact reals and with field names, one tag freed
// while the file is written: the others read back equal through a real open
// (the delete leaves the stream at the data end, where the close goes on).
TEST_F(UgcTagOld, TagFreedWhileWritingLeavesTheOthersReadable) {
    // Variant 0 leaves both mode arguments off, 1 turns on the eighth argument of the open and 2
    // the seventh. Each variant gets its own file name.
    for (int variant : {0, 1, 2}) {
        SCOPED_TRACE(variant);
        const std::string name = mDir.file("mode" + std::to_string(variant) + ".prt");
        ugc_file* h =
            ugc_open_output_named_ex(name.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr, nullptr,
                                     variant == 2 ? 1 : 0, variant == 1 ? 1 : 0, 1);
        ASSERT_NE(h, nullptr);
        FxSample* s = sample(3 + variant, 3000);
        // The same sample is stored under four option sets, two uncompressed and two compressed,
        // so one comparison value serves for all of them.
        ASSERT_EQ(ugc_insert_tagstruct(h, u"PLAIN", &fx_sample_entry, s, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"COMPACT", &fx_sample_entry, s, 0x06), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"LZW_LINES", &fx_sample_entry, s, 0x09), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"LZW_COMPACT", &fx_sample_entry, s, 0x05), UGC_OK);
        // A tag freed while the file is written leaves the others as they were.
        ASSERT_EQ(ugc_delete_tagstruct(h, u"COMPACT"), UGC_OK);
        ASSERT_EQ(ugc_close_output(h), 0);
        for (const char16_t* tag : {u"PLAIN", u"LZW_LINES", u"LZW_COMPACT"}) {
            FxSample* r = oldBlank();
            int version = 0;
            // Widening byte by byte is correct only for an ASCII path.
            std::u16string wide(name.begin(), name.end());
            EXPECT_EQ(ugc_read_tagstruct_from_file(wide.c_str(), 49, tag, &fx_sample_entry, r,
                                                   nullptr, 0, &version),
                      UGC_OK);
            EXPECT_EQ(fx_compare(*s, *r), "");
            fx_free_sample(r);
        }
    }
}

}  // namespace tagoldtest
