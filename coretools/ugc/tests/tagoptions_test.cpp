// Tagged structures' small rules by table: write options to decoded choices
// and TOC flags, the stored ratio, the working buffers of uncompressed and
// compressed tag reads, refused tag names, finding an entry by name, and the
// portion state's reports.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/text.h"

#include "ct_reports.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace tagopttest {

// Keeps the process-wide settings the decoding reads, restoring them after.
class TagSettings {
public:
    TagSettings(int tagCompress, int tagBinary, int compressFlag, int level)
        : mTagCompress(ugc_set_tag_compress(tagCompress)),
          mTagBinary(ugc_set_tag_binary(tagBinary)),
          mFlag(pfa_set_compress_flag(compressFlag)),
          mLevel(pfa_set_compress_level(level)) {}
    ~TagSettings() {
        ugc_set_tag_compress(mTagCompress);
        ugc_set_tag_binary(mTagBinary);
        pfa_set_compress_flag(mFlag);
        pfa_set_compress_level(mLevel);
    }
    TagSettings(const TagSettings&) = delete;
    TagSettings& operator=(const TagSettings&) = delete;

private:
    int mTagCompress, mTagBinary, mFlag, mLevel;
};

intptr_t noHook(...) { return 0; }

// A handle with an empty TOC in memory and an open-mode text, so that the
// TOC look-ups answer without a file.
struct TocHandle {
    ugc_file* h = nullptr;
    TocHandle() {
        EXPECT_EQ(ugc_alloc_handle(&h), UGC_OK);
        EXPECT_EQ(ugc_init_toc_struct(h), UGC_OK);
        h->version = 1420;
        std::strcpy(h->fopen_mode, "rb");
    }
    ~TocHandle() {
        if (ugc_is_valid(h))
            ugc_dispose(&h, 0);
        else
            rlsmem(h);  // released by the test itself
    }
    void add(const char* name, int length, int flags = UGC_TOC_PLAIN) {
        ugc_toc_entry e{};
        for (int i = 0; name[i]; ++i)
            e.name[i] = static_cast<unsigned char>(name[i]);
        e.offset = 100;
        e.length = length;
        e.level = 1;
        e.version = 1420;
        e.flags = flags;
        e.ratio = -1;
        ASSERT_EQ(ugc_write_toc_entry(h, &e, -1), UGC_OK) << name;
    }
};

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ===========================================================================
// Options and flags
// ===========================================================================

struct OptionCase {
    int options;
    int tagCompress, tagBinary, compressFlag, level;
    bool hook;
    ugc_tag_options want;
    int flags;
};

TEST(UgcTagOptions, DecodeAndFlagsByTable) {
    const OptionCase cases[] = {
        // 0x4A: own file, no compression, no compact lines.
        {0x4A, 1, 1, 0, 0, false, {0, 1, 0, 0, 0, 0}, 0x21},
        // Compression asked and allowed; level 0: the LZW codec.
        {0x01, 1, 0, 0, 0, false, {0, 0, 0, 1, 0, 0}, 0x02},
        // ... with a compression level: the bound coder.
        {0x01, 1, 0, 0, 6, false, {0, 0, 0, 1, 1, 0}, 0x05},
        // Asked but neither tag setting on: the file layer's flag decides.
        {0x01, 0, 0, 0, 0, false, {0, 0, 0, 0, 0, 0}, 0x01},
        {0x01, 0, 0, 1, 0, false, {0, 0, 0, 1, 0, 0}, 0x02},
        // The file layer's value 2 counts as off.
        {0x00, 0, 0, 2, 0, false, {0, 0, 0, 0, 0, 0}, 0x01},
        // Compact asked; 0x08 drops it unless compressed.
        {0x04, 0, 0, 0, 0, false, {0, 0, 0, 0, 0, 1}, 0x09},
        {0x0A, 1, 1, 0, 0, false, {0, 0, 0, 0, 0, 0}, 0x01},
        {0x09, 1, 1, 0, 0, false, {0, 0, 0, 1, 0, 1}, 0x0A},
        // Compact by the tag-binary setting.
        {0x02, 0, 1, 0, 0, false, {0, 0, 0, 0, 0, 1}, 0x09},
        // Raw data: never compact.
        {0x24, 1, 1, 0, 0, false, {1, 0, 0, 0, 0, 0}, 0x11},
        // The shared file wins over an own file.
        {0xC2, 0, 0, 0, 0, false, {0, 1, 1, 0, 0, 0}, 0x41},
        // A modify-value hook: compressed by the settings, never compact.
        {0x04, 1, 0, 0, 0, true, {0, 0, 0, 1, 0, 0}, 0x02},
        {0x02, 1, 1, 0, 0, true, {0, 0, 0, 0, 0, 0}, 0x01},
    };
    for (const OptionCase& c : cases) {
        TagSettings settings(c.tagCompress, c.tagBinary, c.compressFlag, c.level);
        ugc_file* h = nullptr;
        ASSERT_EQ(ugc_alloc_handle(&h), UGC_OK);
        if (c.hook)
            h->mod_value_hook = &noHook;
        ugc_tag_options got{};
        ugc_decode_tag_options(h, c.options, &got);
        const std::string at =
            "options 0x" + std::to_string(c.options) + " hook " + std::to_string(c.hook);
        EXPECT_EQ(got.raw, c.want.raw) << at;
        EXPECT_EQ(got.own_file, c.want.own_file) << at;
        EXPECT_EQ(got.shared, c.want.shared) << at;
        EXPECT_EQ(got.compress, c.want.compress) << at;
        EXPECT_EQ(got.zlib, c.want.zlib) << at;
        EXPECT_EQ(got.compact, c.want.compact) << at;
        EXPECT_EQ(ugc_tag_format_flags(&got), c.flags) << at;
        EXPECT_TRUE(ugc_toc_flags_valid(ugc_tag_format_flags(&got))) << at;
        ugc_dispose(&h, 0);
    }
}

// ===========================================================================
// Ratios and working buffers
// ===========================================================================

TEST(UgcTagOptions, RatioByTable) {
    struct Case {
        int compressed, data, length, best, want;
    } const cases[] = {
        {1, 1000000, 10000, 2, 99},   // shrank below 1/99
        {1, 1000000, 400000, 2, 2},   // integer quotient
        {1, 1000000, 1000001, 2, 1},  // grew
        {1, 990, 10, 2, 99},          // exactly 1/99
        {1, 0, 500, 7, 7},            // nothing counted: the best ratio seen
        {1, 500, 0, 7, 99},           // an empty area never divides by zero
        {0, 1000, 100, 7, -1},        // uncompressed
    };
    for (const Case& c : cases)
        EXPECT_EQ(ugc_tag_ratio(c.compressed, c.data, c.length, c.best), c.want)
            << c.data << " in " << c.length;
}

TEST(UgcTagOptions, ReadBuffersByTable) {
    struct Plain {
        int left, compact, want;
    } const plain[] = {
        {5000000, 0, 0x400000},
        {5000000, 1, 0x400000 + 12},
        {1000, 0, 1000},
        {1000, 1, 1012},
        {-1, 0, 0},
    };
    for (const Plain& c : plain)
        EXPECT_EQ(ugc_tag_read_buffer(c.left, c.compact), c.want) << c.left;

    cttest::ReportCapture reports;
    struct Packed {
        int data, ratio, want;
        bool big;
    } const packed[] = {
        {40000, 7, 0x20000, false},
        {200000, 7, 201600, false},
        {20000000, 7, 0xc60000, true},
        {0, 0, 0x20000, false},
        {-1, 250, 99 * 0x20000, false},
        {0, 3, 3 * 0x20000, false},
        {0xc60000 - 1600, 1, 0xc60000, false},
        {0x20000 - 1600, 1, 0x20000, false},
    };
    for (const Packed& c : packed) {
        reports.take();
        EXPECT_EQ(ugc_tag_expand_buffer(c.data, c.ratio), c.want) << c.data << " ratio " << c.ratio;
        EXPECT_EQ(reports.reported("ugc_start_uncompress", "big tag"), c.big) << c.data;
    }
}

// ===========================================================================
// Names and entries
// ===========================================================================

TEST(UgcTagOptions, UnsafeAndOverlongNamesRefused) {
    cttest::ReportCapture reports;
    const std::u16string ok[] = {u"PART_DATA", u"a.b", u"x", std::u16string(35, u'n'),
                                 u"\u00e9t\u00e9"};
    for (const std::u16string& name : ok)
        EXPECT_EQ(ugc_tag_name_ok(name.c_str(), "test"), 1);
    const std::u16string bad[] = {
        u"",      std::u16string(36, u'n'),
        u"../up", u"a/b",
        u"a\\b",  u"C:x",
        u"x..",   u"tab\there",
        u"nl\n",  u"del\x7f",
    };
    for (const std::u16string& name : bad)
        EXPECT_EQ(ugc_tag_name_ok(name.c_str(), "test"), 0)
            << std::string(name.begin(), name.end());
    EXPECT_EQ(ugc_tag_name_ok(nullptr, "test"), 0);
    reports.take();
    ugc_tag_name_ok(u"../x", "ugc_insert_tagstruct");
    EXPECT_TRUE(reports.reported("ugc_insert_tagstruct", "unsafe tag name ../x"));
}

TEST(UgcTagOptions, FindTakesFirstEntryWithLength) {
    TocHandle t;
    t.add("EMPTY", 0);
    t.add("A", 10);
    t.add("EMPTY", 0);
    t.add("A", 20);
    t.add("B", 30);
    const ugc_toc_entry* a = ugc_find_tag(t.h, u"A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->length, 10);
    ASSERT_NE(ugc_find_tag(t.h, u"B"), nullptr);
    EXPECT_EQ(ugc_find_tag(t.h, u"EMPTY"), nullptr);
    EXPECT_EQ(ugc_find_tag(t.h, u"C"), nullptr);
    EXPECT_EQ(ugc_find_tag(t.h, nullptr), nullptr);
    EXPECT_EQ(ugc_find_tag(nullptr, u"A"), nullptr);

    int count = 0;
    ugc_toc_entry* entries = nullptr;
    EXPECT_EQ(ugc_get_toc_entries(t.h, &count, &entries), UGC_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(entries, t.h->toc->entries);
    EXPECT_EQ(ugc_get_toc_entries(nullptr, &count, &entries), UGC_E_INVALID);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(entries, nullptr);
}

// ===========================================================================
// The portion state
// ===========================================================================

struct Step {
    int flags;
    const char* name;
    std::vector<std::string> reports;  // each printed as "ugc_set_cur_portion:  <text>"
};

TEST(UgcTagOptions, PortionStateReportsByTable) {
    struct Sequence {
        const char* what;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"whole write", {{0x08, "A", {}}, {0, "A", {}}}},
        {"portioned write",
         {{0x09, "A", {}}, {0x0A, "A", {}}, {0x0A, "A", {}}, {0x0B, "A", {}}, {0, "A", {}}}},
        {"portioned read", {{0x05, "A", {}}, {0x07, "A", {}}, {0, "A", {}}}},
        {"read inside a write of another tag",
         {{0x09, "A", {}}, {0x04, "B", {"tag mismatch", "reading while writing"}}}},
        {"write inside a read", {{0x05, "A", {}}, {0x09, "A", {"writing while reading"}}}},
        {"middle first", {{0x0A, "A", {"can't start in the middle"}}}},
        {"last first", {{0x07, "A", {"can't start in the middle"}}}},
        {"unfinished portions reset", {{0x09, "A", {}}, {0, "A", {"reset encountered"}}}},
        {"first again", {{0x09, "A", {}}, {0x09, "A", {"supposed to be working"}}}},
        {"whole inside portions", {{0x09, "A", {}}, {0x08, "A", {"supposed to be working"}}}},
        {"after a last",
         {{0x0B, "A", {"can't start in the middle"}}, {0x09, "A", {"supposed to be finishing"}}}},
        {"no access bit", {{0x01, "A", {"invalid state"}}}},
        // A name over 34 characters is kept cut and still matches itself.
        {"long name",
         {{0x09, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", {}},
          {0x0B, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", {}},
          {0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", {}}}},
    };
    const char* all[] = {"tag mismatch",
                         "writing while reading",
                         "reading while writing",
                         "reset encountered",
                         "supposed to be working",
                         "supposed to be finishing",
                         "can't start in the middle",
                         "invalid state"};
    cttest::ReportCapture reports;
    for (const Sequence& s : sequences) {
        TocHandle t;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            reports.take();
            const std::u16string name = u16(step.name);
            ugc_set_cur_portion(t.h, step.flags, name.c_str());
            const std::string out = reports.take();
            for (const char* text : all) {
                const bool want = std::find(step.reports.begin(), step.reports.end(),
                                            std::string(text)) != step.reports.end();
                EXPECT_EQ(
                    out.find(std::string("ugc_set_cur_portion:  ") + text) != std::string::npos,
                    want)
                    << s.what << " step " << i << ": " << text << "\n"
                    << out;
            }
            EXPECT_EQ(t.h->toc->portion_state, step.flags) << s.what << " step " << i;
        }
    }
}

TEST(UgcTagOptions, PortionNameKeptAndReleased) {
    TocHandle t;
    ugc_set_cur_portion(t.h, 0x09, u"BINARY_PART");
    ASSERT_NE(t.h->cur_portion, nullptr);
    EXPECT_EQ(std::u16string(t.h->cur_portion), u"BINARY_PART");
    ugc_set_cur_portion(t.h, 0, u"BINARY_PART");
    EXPECT_EQ(t.h->cur_portion[0], 0);
    // Nothing happens without a TOC or a handle.
    ugc_set_cur_portion(nullptr, 0x08, u"X");
    ugc_file* bare = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&bare), UGC_OK);
    ugc_set_cur_portion(bare, 0x08, u"X");
    EXPECT_EQ(bare->cur_portion, nullptr);
    ugc_dispose(&bare, 0);
    // The name block goes with the handle: the sanitizer build's leak check
    // fails this test otherwise.
    ugc_set_cur_portion(t.h, 0x08, u"AGAIN");
    EXPECT_EQ(ugc_free(t.h), 1);
    EXPECT_EQ(t.h->cur_portion, nullptr);
}

}  // namespace tagopttest
