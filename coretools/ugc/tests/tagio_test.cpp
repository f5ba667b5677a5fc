// Tagged structures in the container's body: the fixture inserted under a
// tag in every encoding (plain lines, compact lines, LZW-compressed plain and
// compact) and read back equal after the file is closed and opened again;
// deletes leave the others readable; replacements, copies and binary tags in
// portions; refused names write nothing; bad entries, truncated and paused
// files answer their statuses; old entries without flags are probed for
// compression.
//
// Divisions, in order:
//   1. Helpers
//   2. Structures: round trips, entries, deletes, replacements, bad input
//   3. Binary tags
//   4. Copies between files
//   5. Insert handlers, truncated files and the power-message check
//   6. A whole file read back

#include "coretools/ugctag.h"

#include "coretools/binding.h"
#include "coretools/message.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/xar.h"

#include "childrun.h"
#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace tagiotest {

using namespace ugctest;

// ===========================================================================
// 1. Helpers
// ===========================================================================

using Model = TagModel;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void newModel(const std::string& path) { newTagModel(path); }

FxSample* blankSample() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

// Opens the model for reading and expects `tag` to read back as `expected`.
void expectReadsBack(const std::string& path, const wchar16* tag, const FxSample& expected) {
    Model r(path, 1);
    FxSample* back = blankSample();
    EXPECT_EQ(ugc_read_tagstruct(r.h, back, tag, &fx_sample_entry), UGC_OK);
    EXPECT_EQ(fx_compare(expected, *back), "");
    fx_free_sample(back);
}

// Keeps the settings the options decode with.
struct Settings {
    int compress = ugc_get_tag_compress(), binary = ugc_get_tag_binary();
    int flag = pfa_get_compress_flag(), level = pfa_get_compress_level();
    ~Settings() {
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
        pfa_set_compress_level(level);
    }
};

struct Encoding {
    const char* tag;
    int options;
    int level;  // compression level: 0 the LZW codec, else the bound coder
    int flags;  // of the TOC entry
    int seed;
};

const Encoding kEncodings[] = {
    {"PLAIN", 0x0A, 0, 0x01, 3},
    {"COMPACT", 0x06, 0, 0x09, 4},
    {"LZW_LINES", 0x09, 0, 0x02, 6},
    {"LZW_COMPACT", 0x05, 0, 0x0A, 7},
};

std::u16string name16(const wchar16* name) { return name; }

std::u16string wide(const char* utf8) {
    wchar16 out[64];
    wcs_from_utf8(out, utf8);
    return out;
}

class UgcTagIo : public ::testing::Test {
protected:
    void SetUp() override {
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        mPath = mDir.file("model.prt");
        newModel(mPath);
    }
    // Inserts every encoding's sample; the samples (freed by the fixture).
    void insertAll() {
        Model m(mPath, 7);
        ASSERT_TRUE(m.open);
        for (const Encoding& e : kEncodings) {
            pfa_set_compress_level(e.level);
            FxSample* s = fx_build_sample(nullptr, e.seed);
            // Compressed rows carry enough repetitive data for compression to pay.
            if ((e.flags & 7) != 1) {
                ASSERT_EQ(xar_resize(&s->xar, 20000), 0);
                for (int k = 0; k < 20000; ++k)
                    s->xar[k] = k % 50;
            }
            mSamples.push_back(s);
            EXPECT_EQ(
                ugc_insert_tagstruct(m.h, wide(e.tag).c_str(), &fx_sample_entry, s, e.options),
                UGC_OK)
                << e.tag;
        }
        pfa_set_compress_level(0);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    // Reads one tag back and compares it with the sample inserted.
    void expectTag(ugc_file* h, size_t i) {
        const Encoding& e = kEncodings[i];
        FxSample* r = blankSample();
        EXPECT_EQ(ugc_read_tagstruct(h, r, wide(e.tag).c_str(), &fx_sample_entry), UGC_OK) << e.tag;
        EXPECT_EQ(fx_compare(*mSamples[i], *r), "") << e.tag;
        EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, mSamples[i], r, 1, 0), 0) << e.tag;
        fx_free_sample(r);
    }
    void TearDown() override {
        for (FxSample* s : mSamples)
            fx_free_sample(s);
    }
    Settings mSettings;
    cttest::TempDir mDir;
    std::string mPath;
    std::vector<FxSample*> mSamples;
};

// ===========================================================================
// 2. Structures: round trips, entries, deletes, replacements, bad input
// ===========================================================================

TEST_F(UgcTagIo, EveryEncodingReadsBackEqual) {
    insertAll();
    Model r(mPath, 1);
    ASSERT_TRUE(r.open);
    for (size_t i = 0; i < std::size(kEncodings); ++i) {
        const ugc_toc_entry* e = ugc_find_tag(r.h, wide(kEncodings[i].tag).c_str());
        ASSERT_NE(e, nullptr) << kEncodings[i].tag;
        EXPECT_EQ(e->flags, kEncodings[i].flags) << kEncodings[i].tag;
        EXPECT_EQ(e->ratio > 0, (kEncodings[i].flags & 7) != 1) << kEncodings[i].tag;
        expectTag(r.h, i);
    }
    // In reverse order, too: each read finds its own area.
    for (size_t i = std::size(kEncodings); i-- > 0;)
        expectTag(r.h, i);
    EXPECT_EQ(r.h->toc->portion_state, 0);
    EXPECT_EQ(r.h->part_left, -1);
}

TEST_F(UgcTagIo, NameLineEndMarkerAndEntry) {
    insertAll();
    const std::string text = fileText(mPath);
    Model r(mPath, 1);
    const ugc_toc_entry* e = ugc_find_tag(r.h, u"PLAIN");
    ASSERT_NE(e, nullptr);
    const int at = e->offset + r.h->toc_offset;
    EXPECT_EQ(text.substr(at, 7), "#PLAIN\n");
    // The next tag begins where this one's end marker stood.
    EXPECT_EQ(text.substr(at + e->length, 9), "#COMPACT\n");
    EXPECT_EQ(e->data_length, e->length - 7);
    EXPECT_EQ(e->ratio, -1);
    EXPECT_EQ(e->version, 1420);
    EXPECT_EQ(e->level, 1);
    // The last tag is followed by the end marker, which ends the file.
    const ugc_toc_entry* last =
        ugc_find_tag(r.h, wide(kEncodings[std::size(kEncodings) - 1].tag).c_str());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(text.substr(last->offset + r.h->toc_offset + last->length), "#END_OF_UGC\n");
}

TEST_F(UgcTagIo, DeletedTagIsGoneAndTheOthersRead) {
    insertAll();
    {
        Model m(mPath, 7);
        ASSERT_EQ(ugc_delete_tagstruct(m.h, u"LZW_LINES"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    Model r(mPath, 1);
    FxSample* s = blankSample();
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"LZW_LINES", &fx_sample_entry), UGC_E_NOT_FOUND);
    fx_free_sample(s);
    for (size_t i = 0; i < std::size(kEncodings); ++i)
        if (std::string(kEncodings[i].tag) != "LZW_LINES")
            expectTag(r.h, i);
}

TEST_F(UgcTagIo, RefusedNamesWriteNothing) {
    cttest::ReportCapture reports;
    const std::string before = fileText(mPath);
    Model m(mPath, 7);
    FxSample* s = fx_build_sample(nullptr, 1);
    const std::u16string names[] = {
        std::u16string(36, u'n'), u"../x", u"a/b", u"a\\b", u"c:d", u"t\tab", u""};
    for (const std::u16string& name : names)
        EXPECT_EQ(ugc_insert_tagstruct(m.h, name.c_str(), &fx_sample_entry, s, 0x0A),
                  UGC_E_INVALID);
    EXPECT_TRUE(!m.h->toc || xar_count(m.h->toc->entries) == 0);
    m.close();
    EXPECT_EQ(fileText(mPath), before);
    fx_free_sample(s);
}

// A text with a line feed would split its line: a tag written as lines
// (plain or LZW-compressed) refuses it and leaves the file as it was; the
// compact encodings carry it. The line feed in each kind of text member.
TEST_F(UgcTagIo, TextWithALineFeedRefusesATagWrittenAsLines) {
    struct Member {
        const char* what;
        void (*set)(FxSample*);
    };
    const Member members[] = {
        {"title", [](FxSample* s) { std::strcpy(s->title, "\nxxxxx"); }},
        {"note",
         [](FxSample* s) {
             rlsmem(s->note);
             s->note = static_cast<char*>(memmgr_getmem(nullptr, 8));
             std::strcpy(s->note, "a\nb");
         }},
        {"wtitle", [](FxSample* s) { std::memcpy(s->wtitle, u"a\nb", sizeof u"a\nb"); }},
        {"names", [](FxSample* s) { std::strcpy(s->names[1], "a\nb"); }},
        {"pointers",
         [](FxSample* s) {
             rlsmem(s->pointers[0]);
             s->pointers[0] = static_cast<char*>(memmgr_getmem(nullptr, 8));
             std::strcpy(s->pointers[0], "a\nb");
         }},
    };
    for (const Member& member : members)
        for (const Encoding& e : kEncodings) {
            const bool lines = (e.flags & 0x08) == 0;
            newModel(mPath);
            {
                Model m(mPath, 7);
                ASSERT_TRUE(m.open);
                FxSample* first = fx_build_sample(nullptr, 2);
                EXPECT_EQ(ugc_insert_tagstruct(m.h, u"FIRST", &fx_sample_entry, first, 0x0A),
                          UGC_OK);
                fx_free_sample(first);
                ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
            }
            const std::string before = fileText(mPath);
            FxSample* s = fx_build_sample(nullptr, e.seed);
            member.set(s);
            {
                Model m(mPath, 7);
                EXPECT_EQ(ugc_insert_tagstruct(m.h, u"T", &fx_sample_entry, s, e.options),
                          lines ? UGC_E_INVALID : UGC_OK)
                    << member.what << " " << e.tag;
                EXPECT_EQ(ugc_find_tag(m.h, u"T") == nullptr, lines) << member.what << " " << e.tag;
                ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
            }
            if (lines) {
                EXPECT_EQ(fileText(mPath), before) << member.what << " " << e.tag;
            }
            Model r(mPath, 1);
            FxSample* back = blankSample();
            EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"T", &fx_sample_entry),
                      lines ? UGC_E_NOT_FOUND : UGC_OK)
                << member.what << " " << e.tag;
            if (!lines) {
                EXPECT_EQ(fx_compare(*s, *back), "") << member.what << " " << e.tag;
            }
            fx_free_sample(back);
            fx_free_sample(s);
        }
    // The refusal is the tag's alone: the next tag of the same handle is written.
    newModel(mPath);
    Model m(mPath, 7);
    FxSample* bad = fx_build_sample(nullptr, 1);
    std::strcpy(bad->title, "\nxxxxx");
    FxSample* good = fx_build_sample(nullptr, 1);
    EXPECT_EQ(ugc_insert_tagstruct(m.h, u"BAD", &fx_sample_entry, bad, 0x0A), UGC_E_INVALID);
    EXPECT_EQ(ugc_insert_tagstruct(m.h, u"GOOD", &fx_sample_entry, good, 0x0A), UGC_OK);
    ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    m.close();
    expectReadsBack(mPath, u"GOOD", *good);
    fx_free_sample(bad);
    fx_free_sample(good);
}

// A text of an array of texts in a tag written as lines either reads back
// as it was or refuses the tag, the file left as it was. A fixed-length
// text is read back as its row's item, split at "," and with "n*" read as a
// repeat; a pointed text is its line's whole rest. Any line drops a final
// carriage return. The compact encodings carry every text.
TEST_F(UgcTagIo, ArrayTextsTheLineFormCannotCarryRefuseTheTag) {
    struct Text {
        const char* text;
        bool fixedCarried, pointedCarried;
    };
    const Text texts[] = {
        {",", false, true},   {"*", true, true},     {"*x", true, true},      {"a,b", false, true},
        {"3*x", false, true}, {"a\r", false, false}, {"a\r\n", false, false}, {"a\rb", true, true},
        {"*,x", false, true}, {"*a*b", true, true},
    };
    for (const Text& t : texts)
        for (const bool pointed : {false, true})
            for (const int at : {0, 2})
                for (const Encoding& e : kEncodings) {
                    const bool lines = (e.flags & 0x08) == 0;
                    const bool carried = !lines || (pointed ? t.pointedCarried : t.fixedCarried);
                    const std::string what = std::string(pointed ? "pointers[" : "names[") +
                                             std::to_string(at) + "] \"" + t.text + "\" " + e.tag;
                    newModel(mPath);
                    const std::string before = fileText(mPath);
                    FxSample* s = fx_build_sample(nullptr, e.seed);
                    if (pointed) {
                        rlsmem(s->pointers[at]);
                        s->pointers[at] = static_cast<char*>(memmgr_getmem(nullptr, 8));
                        std::strcpy(s->pointers[at], t.text);
                    } else {
                        std::strcpy(s->names[at], t.text);
                    }
                    {
                        Model m(mPath, 7);
                        EXPECT_EQ(ugc_insert_tagstruct(m.h, u"T", &fx_sample_entry, s, e.options),
                                  carried ? UGC_OK : UGC_E_INVALID)
                            << what;
                        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
                    }
                    if (!carried) {
                        EXPECT_EQ(fileText(mPath), before) << what;
                    }
                    Model r(mPath, 1);
                    FxSample* back = blankSample();
                    EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"T", &fx_sample_entry),
                              carried ? UGC_OK : UGC_E_NOT_FOUND)
                        << what;
                    if (carried) {
                        EXPECT_EQ(fx_compare(*s, *back), "") << what;
                    }
                    fx_free_sample(back);
                    fx_free_sample(s);
                }
}

// The fixed-length wide texts follow the same rules.
TEST_F(UgcTagIo, WideFixedTextsTheLineFormCannotCarryRefuseTheTag) {
    struct Text {
        const char16_t* text;
        bool carried;
    };
    const Text texts[] = {{u",", false},     {u"*x", true},       {u"3*x", false},
                          {u"a\r", false},   {u"\u00e9,", false}, {u"\u00e9*", false},
                          {u"\u00e9", true}, {u"*,", false}};
    for (const Text& t : texts) {
        newModel(mPath);
        const std::string before = fileText(mPath);
        FxWideNames names{};
        for (int i = 0; i < 4; ++i)
            names.wnames[i][0] = static_cast<wchar16>(u'a' + i);
        std::char_traits<char16_t>::copy(names.wnames[1], t.text,
                                         std::char_traits<char16_t>::length(t.text));
        {
            Model m(mPath, 7);
            EXPECT_EQ(ugc_insert_tagstruct(m.h, u"W", &fx_wide_names_entry, &names, 0x0A),
                      t.carried ? UGC_OK : UGC_E_INVALID);
            ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        }
        Model r(mPath, 1);
        FxWideNames back{};
        EXPECT_EQ(ugc_read_tagstruct(r.h, &back, u"W", &fx_wide_names_entry),
                  t.carried ? UGC_OK : UGC_E_NOT_FOUND);
        if (t.carried) {
            EXPECT_EQ(std::memcmp(&back, &names, sizeof names), 0);
        } else {
            EXPECT_EQ(fileText(mPath), before);
        }
    }
}

TEST_F(UgcTagIo, BadEntriesAndPausedFiles) {
    insertAll();
    cttest::ReportCapture reports;
    Model r(mPath, 1);
    ugc_toc_entry* e = ugc_find_tag(r.h, u"PLAIN");
    ASSERT_NE(e, nullptr);
    const ugc_toc_entry saved = *e;
    FxSample* s = blankSample();
    // Past the file's end, invalid flags: refused before anything is read.
    e->length = 1 << 30;
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"PLAIN", &fx_sample_entry), UGC_E_FORMAT);
    EXPECT_TRUE(reports.reported("ugc_tagstruct_begin_read", "tag PLAIN outside the file"));
    *e = saved;
    e->flags = 0x33;
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"PLAIN", &fx_sample_entry), UGC_E_FORMAT);
    EXPECT_TRUE(reports.reported("ugc_tagstruct_begin_read", "invalid TOC format"));
    // A name line that does not match is reported; the read goes on.
    *e = saved;
    wcs_cpy(e->name, u"PLAIX");
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"PLAIX", &fx_sample_entry), UGC_OK);
    EXPECT_TRUE(
        reports.reported("ugc_tagstruct_begin_read", "looking for tag PLAIX, found #PLAIN"));
    *e = saved;
    // The handle stays usable for the others.
    fx_free_sample(s);
    expectTag(r.h, 1);
    // A paused file answers 100 and leaves the portion state untouched.
    r.h->toc->portion_state = 0x09;
    r.h->paused = 1;
    s = blankSample();
    EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"PLAIN", &fx_sample_entry), UGC_E_FAILED);
    EXPECT_TRUE(reports.reported("ugc_read_tagstruct", "file is paused"));
    EXPECT_EQ(r.h->toc->portion_state, 0x09);
    r.h->paused = 0;
    r.h->toc->portion_state = 0;
    fx_free_sample(s);
}

TEST_F(UgcTagIo, OldEntryWithoutFlagsIsProbedForCompression) {
    insertAll();
    Model r(mPath, 1);
    ugc_toc_entry* e = ugc_find_tag(r.h, u"LZW_LINES");
    ASSERT_NE(e, nullptr);
    // The stream of an old entry begins at its offset, without a name line.
    const int nameLine = static_cast<int>(std::strlen("#LZW_LINES\n"));
    e->offset += nameLine;
    e->length -= nameLine;
    e->flags = 0;
    const size_t index = 2;
    expectTag(r.h, index);
}

TEST_F(UgcTagIo, ReplaceWritesTheNewVersionThenFreesTheOld) {
    insertAll();
    FxSample* fresh = fx_build_sample(nullptr, 11);
    {
        Model m(mPath, 7);
        EXPECT_EQ(ugc_replace_tagstruct(m.h, u"ABSENT", &fx_sample_entry, fresh), UGC_E_NOT_FOUND);
        ASSERT_EQ(ugc_replace_tagstruct(m.h, u"PLAIN", &fx_sample_entry, fresh), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        int spaces = 0;
        for (int i = 0; i < xar_count(m.h->toc->entries); ++i)
            spaces += name16(m.h->toc->entries[i].name) == u"EMPTY_SPACE_FOR_REUSE";
        EXPECT_EQ(spaces, 1);
    }
    Model r(mPath, 1);
    FxSample* back = blankSample();
    EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"PLAIN", &fx_sample_entry), UGC_OK);
    EXPECT_EQ(fx_compare(*fresh, *back), "");
    fx_free_sample(back);
    for (size_t i = 1; i < std::size(kEncodings); ++i)
        expectTag(r.h, i);
    fx_free_sample(fresh);
}

TEST_F(UgcTagIo, FailedReplaceKeepsTheOldVersion) {
    insertAll();
    FxSample* fresh = fx_build_sample(nullptr, 11);
    const std::string before = fileText(mPath);
    {
        Model m(mPath, 7);
        ASSERT_NE(ugc_find_tag(m.h, u"PLAIN"), nullptr);
        // Writes past the file's present size fail.
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = before.size();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = ugc_replace_tagstruct(m.h, u"PLAIN", &fx_sample_entry, fresh);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, UGC_E_FAILED);
        ugc_clear_write_failed();
        EXPECT_EQ(xar_count(m.h->toc->entries), static_cast<int>(std::size(kEncodings)));
    }
    EXPECT_EQ(fileText(mPath), before);
    Model r(mPath, 1);
    for (size_t i = 0; i < std::size(kEncodings); ++i)
        expectTag(r.h, i);
    fx_free_sample(fresh);
}

// ===========================================================================
// 3. Binary tags
// ===========================================================================

std::string pattern(int n, int seed) {
    std::string out(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + seed) % 251);
    return out;
}

TEST_F(UgcTagIo, BinaryTagsInPortionsWrittenOneWayReadAnother) {
    struct Case {
        const char* tag;
        int options;
        std::vector<int> writes;  // portion sizes; one: the whole tag
        std::vector<int> reads;
        int flags;
    } const cases[] = {
        {"RAW_THREE", 0, {10, 13, 6}, {15, 10, 4}, 0x11},
        {"RAW_WHOLE", 0, {29}, {5, 5, 19}, 0x11},
        {"RAW_MANY", 0, {1, 2, 3, 4, 5}, {15}, 0x11},
        {"RAW_LZW", 0x01, {300000, 200000, 100000}, {250000, 350000}, 0x12},
    };
    std::vector<std::string> datas;
    {
        Model m(mPath, 7);
        ASSERT_TRUE(m.open);
        for (const Case& c : cases) {
            int total = 0;
            for (int n : c.writes)
                total += n;
            // Compressible data for the compressed row.
            std::string data =
                c.options & 1 ? std::string(static_cast<size_t>(total), 'x') : pattern(total, 3);
            if (c.options & 1)
                for (int i = 0; i < total; i += 97)
                    data[i] = static_cast<char>('a' + i % 26);
            datas.push_back(data);
            const std::u16string name = wide(c.tag);
            int at = 0;
            for (size_t i = 0; i < c.writes.size(); ++i) {
                const int portion =
                    c.writes.size() == 1 ? 0 : (i == 0 ? 1 : (i + 1 == c.writes.size() ? 3 : 2));
                EXPECT_EQ(ugc_write_binary_tag_low(m.h, name.c_str(), data.data() + at, c.writes[i],
                                                   portion, c.options),
                          UGC_OK)
                    << c.tag << " portion " << i;
                at += c.writes[i];
            }
            EXPECT_EQ(m.h->toc->portion_state, 0) << c.tag;
        }
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    Model r(mPath, 1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::u16string name = wide(c.tag);
        const ugc_toc_entry* e = ugc_find_tag(r.h, name.c_str());
        ASSERT_NE(e, nullptr) << c.tag;
        EXPECT_EQ(e->flags, c.flags) << c.tag;
        EXPECT_EQ(ugc_binary_tag_data_length(r.h, name.c_str()), static_cast<int>(datas[k].size()))
            << c.tag;
        EXPECT_EQ(ugc_binary_tag_size(r.h, name.c_str()), e->length) << c.tag;
        std::string back;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            const int portion =
                c.reads.size() == 1 ? 0 : (i == 0 ? 1 : (i + 1 == c.reads.size() ? 3 : 2));
            std::string piece(static_cast<size_t>(c.reads[i]), '\0');
            const int got =
                ugc_read_binary_tag_low(r.h, name.c_str(), piece.data(), c.reads[i], portion);
            ASSERT_GE(got, 0) << c.tag;
            back += piece.substr(0, static_cast<size_t>(got));
        }
        EXPECT_EQ(back.size(), datas[k].size()) << c.tag;
        EXPECT_TRUE(back == datas[k]) << c.tag;
        EXPECT_EQ(r.h->toc->portion_state, 0) << c.tag;
        EXPECT_EQ(r.h->part_left, -1) << c.tag;
    }
    // Structures are refused as binary, the handle stays usable.
    insertAll();
    Model s(mPath, 1);
    cttest::ReportCapture reports;
    char buffer[16];
    EXPECT_EQ(ugc_read_binary_tag_low(s.h, u"PLAIN", buffer, 16, 0), -1);
    EXPECT_TRUE(reports.reported("ugc_read_binary_tagstruct_low", "PLAIN has no nonugc flag"));
    EXPECT_EQ(ugc_binary_tag_size(s.h, u"PLAIN"), -1);
    EXPECT_EQ(ugc_binary_tag_data_length(s.h, u"PLAIN"), -1);
    EXPECT_EQ(ugc_binary_tag_size(s.h, u"ABSENT"), -1);
    // A whole read with room to spare answers the tag's byte count.
    std::string whole(100, '\0');
    EXPECT_EQ(ugc_read_binary_tag_low(s.h, u"RAW_WHOLE", whole.data(), 100, 0), 29);
    EXPECT_TRUE(whole.substr(0, 29) == datas[1]);
    expectTag(s.h, 0);
}

TEST_F(UgcTagIo, BinaryArgumentsAndInterleavedAccesses) {
    Model m(mPath, 7);
    cttest::ReportCapture reports;
    const char data[4] = {1, 2, 3, 4};
    struct Bad {
        const wchar16* name;
        const void* data;
        int length, portion;
    } const bad[] = {
        {nullptr, data, 4, 0},
        {u"", data, 4, 0},
        {u"T", nullptr, 4, 0},
        {u"T", data, 4, 0x04},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(ugc_write_binary_tag_low(m.h, b.name, b.data, b.length, b.portion, 0),
                  UGC_E_INVALID);
        char buffer[4];
        EXPECT_EQ(ugc_read_binary_tag_low(m.h, b.name, b.data ? buffer : nullptr, b.length,
                                          b.portion == 0x04 ? 0x08 : b.portion),
                  -1);
    }
    // Compact lines are refused and dropped.
    reports.take();
    EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"RAW", data, 4, 0, UGC_TAG_COMPACT), UGC_OK);
    EXPECT_TRUE(reports.reported("ugc_write_binary_tag_low", "Invalid tag_flag"));
    EXPECT_EQ(ugc_find_tag(m.h, u"RAW")->flags, 0x11);
    // A read started while a portioned write of another tag is open.
    EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"OPEN", data, 4, 1, 0), UGC_OK);
    reports.take();
    ugc_set_cur_portion(m.h, UGC_PORTION_READ, u"RAW");
    const std::string out = reports.take();
    EXPECT_NE(out.find("ugc_set_cur_portion:  tag mismatch"), std::string::npos) << out;
    EXPECT_NE(out.find("ugc_set_cur_portion:  reading while writing"), std::string::npos) << out;
    m.h->toc->portion_state = 0x09;
    EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"OPEN", data, 4, 3, 0), UGC_OK);
    EXPECT_EQ(ugc_binary_tag_data_length(m.h, u"OPEN"), 8);
}

// Portions out of order are refused with 92 before anything is written: a
// middle or last portion needs its own tag's write under way, a whole tag or
// a first portion needs none. The access under way, the tag table and the
// file's bytes stay as they were: each row's file equals the one the same
// calls make without the refused ones, and a tag written in order after the
// refusals reads back. Each row alone and after a structure tag.
TEST_F(UgcTagIo, BinaryPortionsOutOfOrderAreRefusedAndChangeNothing) {
    struct Step {
        const char16_t* tag;
        int portion;
        bool refused;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"last first", {{u"B", 3, true}}},
        {"middle first", {{u"B", 2, true}}},
        {"last, middle, then in order",
         {{u"B", 3, true}, {u"B", 2, true}, {u"B", 1, false}, {u"B", 3, false}}},
        {"a first after a first",
         {{u"A", 1, false}, {u"B", 1, true}, {u"A", 2, false}, {u"A", 3, false}}},
        {"the same tag's first after its first",
         {{u"A", 1, false}, {u"A", 1, true}, {u"A", 3, false}}},
        {"a whole tag after a first", {{u"A", 1, false}, {u"B", 0, true}, {u"A", 3, false}}},
        {"another tag's middle and last",
         {{u"A", 1, false}, {u"B", 2, true}, {u"B", 3, true}, {u"A", 3, false}}},
        {"a last after the last", {{u"A", 1, false}, {u"A", 3, false}, {u"A", 3, true}}},
    };
    const std::string reference = mDir.file("reference.prt");
    FxSample* structure = fx_build_sample(nullptr, 2);
    // The case's calls on a new model at path, the refused ones left out
    // when `withRefused` is false; the bytes each accepted tag holds.
    auto run = [&](const Case& c, bool afterStructure, const std::string& path, bool withRefused,
                   const std::string& what) {
        std::map<std::u16string, std::string> tags;
        newModel(path);
        Model m(path, 7);
        EXPECT_TRUE(m.open) << what;
        if (afterStructure) {
            EXPECT_EQ(ugc_insert_tagstruct(m.h, u"S", &fx_sample_entry, structure, 0x0A), UGC_OK)
                << what;
        }
        cttest::ReportCapture reports;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.refused && !withRefused)
                continue;
            const std::string data = pattern(40 + 13 * static_cast<int>(i), static_cast<int>(i));
            const int state = m.h->toc ? m.h->toc->portion_state : 0;
            const std::u16string current = m.h->cur_portion ? m.h->cur_portion : u"";
            std::vector<ugc_toc_entry> entries;
            if (m.h->toc)
                entries.assign(m.h->toc->entries, m.h->toc->entries + xar_count(m.h->toc->entries));
            const std::string step = what + ", step " + std::to_string(i);
            EXPECT_EQ(ugc_write_binary_tag_low(m.h, s.tag, data.data(),
                                               static_cast<int>(data.size()), s.portion, 0),
                      s.refused ? UGC_E_INVALID : UGC_OK)
                << step;
            if (s.refused) {
                // Reported as the portion state reports the access
                // (UgcBinaryOrder checks the lines).
                const std::string out = reports.take();
                EXPECT_NE(out.find("ugc_set_cur_portion:  "), std::string::npos) << step << out;
                EXPECT_EQ(out.find("out of order"), std::string::npos) << step << out;
                EXPECT_EQ(m.h->toc ? m.h->toc->portion_state : 0, state) << step;
                EXPECT_EQ(std::u16string(m.h->cur_portion ? m.h->cur_portion : u""), current)
                    << step;
                const int count = m.h->toc ? xar_count(m.h->toc->entries) : 0;
                EXPECT_TRUE(count == static_cast<int>(entries.size()) &&
                            (count == 0 || std::memcmp(m.h->toc->entries, entries.data(),
                                                       entries.size() * sizeof entries[0]) == 0))
                    << step;
            } else {
                tags[s.tag] += data;
            }
        }
        // A tag in order after the refusals.
        const std::string good = pattern(300, 9);
        EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"GOOD", good.data(), 100, 1, 0), UGC_OK) << what;
        EXPECT_EQ(ugc_write_binary_tag_low(m.h, u"GOOD", good.data() + 100, 200, 3, 0), UGC_OK)
            << what;
        EXPECT_EQ(m.h->toc->portion_state, 0) << what;
        tags[u"GOOD"] = good;
        EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK) << what;
        return tags;
    };
    for (const Case& c : cases)
        for (const bool afterStructure : {false, true}) {
            const std::string what =
                std::string(c.what) + (afterStructure ? ", after a structure tag" : ", alone");
            const auto tags = run(c, afterStructure, mPath, true, what);
            run(c, afterStructure, reference, false, what);
            EXPECT_TRUE(fileText(mPath) == fileText(reference)) << what;
            Model r(mPath, 1);
            int count = -1;
            EXPECT_EQ(ugc_get_toc_entries(r.h, &count, nullptr), UGC_OK) << what;
            EXPECT_EQ(count, static_cast<int>(tags.size()) + (afterStructure ? 1 : 0)) << what;
            for (const auto& [name, data] : tags) {
                std::string back(data.size() + 16, '\0');
                EXPECT_EQ(ugc_read_binary_tag_low(r.h, name.c_str(), back.data(),
                                                  static_cast<int>(back.size()), 0),
                          static_cast<int>(data.size()))
                    << what;
                EXPECT_TRUE(back.substr(0, data.size()) == data) << what;
            }
            if (afterStructure) {
                FxSample* back = blankSample();
                EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"S", &fx_sample_entry), UGC_OK) << what;
                EXPECT_EQ(fx_compare(*structure, *back), "") << what;
                fx_free_sample(back);
            }
        }
    fx_free_sample(structure);
}

// The structure writer of a tag answers whether the guard refused the tag's
// lines (92; its finish takes them back) or wrote them (0); an invalid
// handle is refused with 92 too.
TEST_F(UgcTagIo, TagBodyAnswersWhetherItsLinesWereRefused) {
    struct Case {
        const char* what;
        const char* title;
        int options;
        int answer;
    } const cases[] = {
        {"a line feed in a tag of lines", "\nxxxxx", 0x0A, UGC_E_INVALID},
        {"texts a line carries", "fine", 0x0A, UGC_OK},
        {"a line feed in compact lines", "\nxxxxx", 0x06, UGC_OK},
    };
    cttest::ReportCapture reports;
    for (const Case& c : cases) {
        newModel(mPath);
        const std::string before = fileText(mPath);
        FxSample* s = fx_build_sample(nullptr, 1);
        std::strcpy(s->title, c.title);
        {
            Model m(mPath, 7);
            ASSERT_TRUE(m.open);
            ugc_set_cur_portion(m.h, UGC_PORTION_WRITE, u"T");
            ASSERT_EQ(ugc_start_write_tagstruct(m.h, u"T", c.options), UGC_OK) << c.what;
            EXPECT_EQ(ugc_write_tag_body(m.h, &fx_sample_entry, s), c.answer) << c.what;
            EXPECT_EQ(ugc_finish_write_tagstruct(m.h, u"T", c.options), c.answer) << c.what;
            ugc_set_cur_portion(m.h, 0, u"T");
            EXPECT_EQ(ugc_find_tag(m.h, u"T") != nullptr, c.answer == UGC_OK) << c.what;
            ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
        }
        if (c.answer == UGC_OK) {
            expectReadsBack(mPath, u"T", *s);
        } else {
            EXPECT_EQ(fileText(mPath), before) << c.what;
        }
        fx_free_sample(s);
    }
    FxSample* s = fx_build_sample(nullptr, 1);
    EXPECT_EQ(ugc_write_tag_body(nullptr, &fx_sample_entry, s), UGC_E_INVALID);
    fx_free_sample(s);
}

// A first portion whose read fails after the tag was opened ends the access
// it began: its caller, told -1, has none to finish, and the handle's next
// reads, whole or in portions, of binary and structure tags begin anew.
TEST_F(UgcTagIo, FailedFirstPortionReadEndsTheAccessItBegan) {
    const std::string plain = pattern(3000, 5);
    std::string packed(6000, 'x');
    for (size_t i = 0; i < packed.size(); i += 97)
        packed[i] = static_cast<char>('a' + i % 26);
    const std::string next = pattern(500, 8);
    FxSample* structure = fx_build_sample(nullptr, 2);
    {
        Model m(mPath, 7);
        ASSERT_TRUE(m.open);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"PLAIN", plain.data(), 3000, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"PACKED", packed.data(), 6000, 0, 0x01), UGC_OK);
        ASSERT_EQ(ugc_write_binary_tag_low(m.h, u"NEXT", next.data(), 500, 0, 0), UGC_OK);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"S", &fx_sample_entry, structure, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    const std::string original = fileText(mPath);
    struct Case {
        const char* what;
        const char16_t* tag;
        bool bytes;  // the tag's compressed bytes overwritten in the file, else its entry
    } const cases[] = {
        {"compressed bytes overwritten in the file", u"PACKED", true},
        {"plain bytes that the entry calls compressed", u"PLAIN", false},
    };
    cttest::ReportCapture reports;
    for (const Case& c : cases) {
        std::ofstream(mPath, std::ios::binary | std::ios::trunc) << original;
        if (c.bytes) {
            Model probe(mPath, 1);
            const ugc_toc_entry* e = ugc_find_tag(probe.h, c.tag);
            ASSERT_NE(e, nullptr);
            std::string text = original;
            const int at = e->offset + probe.h->toc_offset;
            for (int i = 12; i < e->length - 1; ++i)
                text[static_cast<size_t>(at + i)] = '\xff';
            probe.close();
            std::ofstream(mPath, std::ios::binary | std::ios::trunc) << text;
        }
        Model r(mPath, 1);
        ASSERT_TRUE(r.open);
        ugc_toc_entry* e = ugc_find_tag(r.h, c.tag);
        ASSERT_NE(e, nullptr);
        if (!c.bytes) {
            e->flags = 0x12;
            e->ratio = 2;
        }
        std::string buffer(1000, '\0');
        EXPECT_EQ(ugc_read_binary_tag_low(r.h, c.tag, buffer.data(), 1000, UGC_PORTION_FIRST), -1)
            << c.what;
        EXPECT_EQ(r.h->toc->portion_state, 0) << c.what;
        EXPECT_EQ(r.h->part_left, -1) << c.what;
        EXPECT_TRUE(!r.h->cur_portion || !r.h->cur_portion[0]) << c.what;
        reports.take();
        // The next reads: whole, in portions, and a structure tag.
        std::string back(600, '\0');
        EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"NEXT", back.data(), 600, UGC_PORTION_WHOLE), 500)
            << c.what;
        EXPECT_TRUE(back.substr(0, 500) == next) << c.what;
        EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"NEXT", back.data(), 200, UGC_PORTION_FIRST), 200)
            << c.what;
        EXPECT_EQ(ugc_read_binary_tag_low(r.h, u"NEXT", back.data() + 200, 400, UGC_PORTION_LAST),
                  300)
            << c.what;
        EXPECT_TRUE(back.substr(0, 500) == next) << c.what;
        FxSample* s = blankSample();
        EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"S", &fx_sample_entry), UGC_OK) << c.what;
        EXPECT_EQ(fx_compare(*structure, *s), "") << c.what;
        fx_free_sample(s);
        const std::string out = reports.take();
        EXPECT_EQ(out.find("ugc_set_cur_portion"), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(r.h->toc->portion_state, 0) << c.what;
        EXPECT_EQ(r.h->part_left, -1) << c.what;
    }
    fx_free_sample(structure);
}

// ===========================================================================
// 4. Copies between files
// ===========================================================================

TEST_F(UgcTagIo, CopiesByBytesAndByReencodingReadBackEqual) {
    insertAll();
    const std::string target = mDir.file("target.prt");
    newModel(target);
    cttest::ReportCapture reports;
    {
        Model a(mPath, 1);
        Model b(target, 7);
        ASSERT_TRUE(a.open && b.open);
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"PLAIN", a.h, u"X"), UGC_E_FORMAT);
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"ABSENT", b.h, u"X"), UGC_E_NOT_FOUND);
        EXPECT_EQ(ugc_copy_tag_data(a.h, u"ABSENT", b.h, u"X"), UGC_E_NOT_FOUND);
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"PLAIN", b.h, u"EMPTY_SPACE_FOR_REUSE"), UGC_OK);
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"PLAIN", b.h, u"../X"), UGC_E_INVALID);
        int count = -1;
        EXPECT_EQ(ugc_get_toc_entries(b.h, &count, nullptr), UGC_OK);
        EXPECT_EQ(count, 0);
        for (const Encoding& e : kEncodings) {
            const std::u16string name = wide(e.tag);
            EXPECT_EQ(ugc_copy_tagstruct(a.h, name.c_str(), b.h, name.c_str()), UGC_OK) << e.tag;
            const std::u16string again = u"RE_" + name;
            EXPECT_EQ(ugc_copy_tag_data(a.h, name.c_str(), b.h, again.c_str()), UGC_OK) << e.tag;
        }
        EXPECT_EQ(ugc_copy_tagstruct(a.h, u"LZW_COMPACT", b.h, u"RENAMED"), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(b.h, 0, 0), UGC_OK);
    }
    reports.take();
    Model a(mPath, 1);
    Model b(target, 1);
    const std::string textA = fileText(mPath);
    const std::string textB = fileText(target);
    for (size_t i = 0; i < std::size(kEncodings); ++i) {
        const std::u16string name = wide(kEncodings[i].tag);
        // Copied by bytes: the same area, the same entry.
        const ugc_toc_entry* ea = ugc_find_tag(a.h, name.c_str());
        const ugc_toc_entry* eb = ugc_find_tag(b.h, name.c_str());
        ASSERT_TRUE(ea && eb) << kEncodings[i].tag;
        EXPECT_EQ(eb->flags, ea->flags);
        EXPECT_EQ(eb->sum_a, ea->sum_a);
        EXPECT_EQ(eb->sum_b, ea->sum_b);
        EXPECT_TRUE(textA.substr(ea->offset + a.h->toc_offset, ea->length) ==
                    textB.substr(eb->offset + b.h->toc_offset, eb->length))
            << kEncodings[i].tag;
        expectTag(b.h, i);
        // Re-encoded: the same encoding and data.
        const std::u16string again = u"RE_" + name;
        const ugc_toc_entry* er = ugc_find_tag(b.h, again.c_str());
        ASSERT_NE(er, nullptr);
        EXPECT_EQ(er->flags, ea->flags) << kEncodings[i].tag;
        EXPECT_EQ(er->data_length, ea->data_length) << kEncodings[i].tag;
        FxSample* r = blankSample();
        EXPECT_EQ(ugc_read_tagstruct(b.h, r, again.c_str(), &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*mSamples[i], *r), "") << kEncodings[i].tag;
        fx_free_sample(r);
    }
    // Under a new name, the entry and the name line carry it: read without complaint.
    FxSample* r = blankSample();
    EXPECT_EQ(ugc_read_tagstruct(b.h, r, u"RENAMED", &fx_sample_entry), UGC_OK);
    EXPECT_EQ(fx_compare(*mSamples[3], *r), "");
    fx_free_sample(r);
    EXPECT_EQ(reports.take().find("looking for tag"), std::string::npos);
    EXPECT_EQ(textB.substr(textB.size() - 12), "#END_OF_UGC\n");
}

TEST_F(UgcTagIo, FailedCopyAppendsNothing) {
    insertAll();
    const std::string target = mDir.file("target.prt");
    newModel(target);
    const std::string before = fileText(target);
    {
        Model a(mPath, 1);
        Model b(target, 7);
        cttest::ReportCapture reports;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = before.size() + 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = ugc_copy_tagstruct(a.h, u"LZW_LINES", b.h, u"LZW_LINES");
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, UGC_E_FAILED);
        EXPECT_TRUE(reports.reported("ugc_copy_tagstruct", "problem copying tag"));
        EXPECT_EQ(xar_count(b.h->toc->entries), 0);
        ugc_clear_write_failed();
    }
    // The end marker stands where it stood; bytes past it are not data.
    const std::string after = fileText(target);
    EXPECT_EQ(after.substr(0, before.size()), before);
}

// ===========================================================================
// 5. Insert handlers, truncated files and the power-message check
// ===========================================================================

// Handlers of "ugc_ops" event 1: one vetoes tags named "VETO", one turns
// every insertion into compact lines.
int vetoNamed(int, int event, ugc_file*, const wchar16* tag, int*, const ugc_ops_data*) {
    return event == 1 && tag && std::u16string(tag) == u"VETO" ? 7 : 0;
}
int makeCompact(int, int, ugc_file*, const wchar16*, int* options, const ugc_ops_data*) {
    *options = (*options & ~UGC_TAG_NO_COMPACT) | UGC_TAG_COMPACT;
    return 0;
}

TEST_F(UgcTagIo, InsertHandlersMayVetoOrChangeTheOptions) {
    ASSERT_GE(ugc_ops_add(1, &vetoNamed, 0, 0), 0);
    ASSERT_GE(ugc_ops_add(1, &makeCompact, 0, 0), 0);
    FxSample* s = fx_build_sample(nullptr, 3);
    {
        Model m(mPath, 7);
        EXPECT_EQ(ugc_insert_tagstruct(m.h, u"VETO", &fx_sample_entry, s, 0x0A), UGC_E_VETOED);
        EXPECT_EQ(ugc_insert_tagstruct(m.h, u"KEPT", &fx_sample_entry, s, 0x0A), UGC_OK);
        EXPECT_EQ(ugc_find_tag(m.h, u"VETO"), nullptr);
        ASSERT_NE(ugc_find_tag(m.h, u"KEPT"), nullptr);
        EXPECT_EQ(ugc_find_tag(m.h, u"KEPT")->flags, 0x09);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    ugc_ops_remove(1, &vetoNamed);
    ugc_ops_remove(1, &makeCompact);
    expectReadsBack(mPath, u"KEPT", *s);
    fx_free_sample(s);
}

std::u16string gTagShown;
void captureTagMessage(const wchar16* text, int, char, int) {
    if (text)
        gTagShown += text;
}

TEST_F(UgcTagIo, TruncatedFileIsReportedAndShown) {
    insertAll();
    {
        Model r(mPath, 1);
        const ugc_toc_entry* e = ugc_find_tag(r.h, u"LZW_COMPACT");
        ASSERT_NE(e, nullptr);
        // Cut inside the tag's area, after the table was read.
        ASSERT_EQ(truncate(mPath.c_str(), e->offset + r.h->toc_offset + e->length / 2), 0);
        cttest::ReportCapture reports;
        msg_set_putwstr_func(&captureTagMessage);
        gTagShown.clear();
        FxSample* s = blankSample();
        EXPECT_EQ(ugc_read_tagstruct(r.h, s, u"LZW_COMPACT", &fx_sample_entry), UGC_E_FORMAT);
        fx_free_sample(s);
        EXPECT_TRUE(
            reports.reported("ugc_tagstruct_begin_read", "tag LZW_COMPACT outside the file"));
        // The earlier tags still read.
        expectTag(r.h, 0);
        // A read that fails inside the area diagnoses the cut and shows it.
        reports.take();
        EXPECT_EQ(ugc_check_toc_error(r.h, u"LZW_COMPACT", 99, 100, 1 << 20), 1);
        const std::string out = reports.take();
        EXPECT_NE(out.find("e_error 99 for tag LZW_COMPACT"), std::string::npos) << out;
        EXPECT_NE(out.find("truncated at"), std::string::npos) << out;
        msg_set_putwstr_func(nullptr);
        EXPECT_NE(gTagShown.find(u"is truncated"), std::u16string::npos);
    }
}

// A model of type 1 written by the container with one tag, FIRST.
void writeEditModel(const std::string& path, FxSample* first) {
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 1, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 0, 1, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ugc_insert_tagstruct(h, u"FIRST", &fx_sample_entry, first, 0x0A), UGC_OK);
    ASSERT_EQ(ugc_close_output(h), 0);
}

ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* e = file ? ugc_pfa_open_edit(file, 1, 0) : nullptr;
    pfa_dispose(&file);
    return e;
}

// A large tag of plain lines.
FxSample* bigSample() {
    FxSample* big = fx_build_sample(nullptr, 9);
    EXPECT_EQ(xar_resize(&big->xar, 6000), 0);
    for (int k = 0; k < 6000; ++k)
        big->xar[k] = k * 7919;
    return big;
}

// Run in a child of its own, which keeps the file size limit and its signal.
TEST_F(UgcTagIo, DISABLED_FailedInsertInAnEditChild) {
    const std::string path = mDir.file("edit.prt");
    FxSample* first = fx_build_sample(nullptr, 3);
    writeEditModel(path, first);
    const std::string before = fileText(path);
    FxSample* big = bigSample();
    // The tag's area, from an insertion into a copy without a limit.
    const std::string trial = mDir.file("trial.prt");
    std::ofstream(trial, std::ios::binary) << before;
    size_t markerAt = 0;  // where the end marker follows the tag
    {
        ugc_file* e = openEdit(trial);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ugc_insert_tagstruct(e, u"BIG", &fx_sample_entry, big, 0x0A), UGC_OK);
        const ugc_toc_entry* entry = ugc_find_tag(e, u"BIG");
        ASSERT_NE(entry, nullptr);
        markerAt = static_cast<size_t>(entry->offset + e->toc_offset + entry->length);
        EXPECT_EQ(ugc_close_edit(e), 1);
    }
    ASSERT_GT(markerAt, before.size() + 4096);
    ASSERT_EQ(fileText(trial).substr(markerAt, 12), "#END_OF_UGC\n");
    struct Case {
        const char* what;
        size_t limit;
    };
    const Case cases[] = {{"cut inside the tag", before.size() + 4096},
                          {"cut inside the end marker", markerAt + 6}};
    std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ugc_file* e = openEdit(path);
        ASSERT_NE(e, nullptr);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(ugc_insert_tagstruct(e, u"BIG", &fx_sample_entry, big, 0x0A), UGC_E_FAILED);
        EXPECT_EQ(ugc_find_tag(e, u"BIG"), nullptr);
        // The handle's failed write fails its close, which writes nothing.
        EXPECT_EQ(ugc_close_edit(e), 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        ugc_clear_write_failed();
        // The closed file reads exactly as before.
        EXPECT_EQ(fileText(path), before);
        ugc_file* r = openEdit(path);
        ASSERT_NE(r, nullptr);
        FxSample* back = blankSample();
        EXPECT_EQ(ugc_read_tagstruct(r, back, u"FIRST", &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*first, *back), "");
        fx_free_sample(back);
        EXPECT_EQ(ugc_find_tag(r, u"BIG"), nullptr);
        EXPECT_EQ(ugc_close_edit(r), 1);
    }
    fx_free_sample(big);
    fx_free_sample(first);
}

TEST_F(UgcTagIo, FailedInsertInAnEditLeavesTheFileAsItWas) {
    std::string out;
    const int rc = runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                             "--gtest_filter=UgcTagIo.DISABLED_FailedInsertInAnEditChild"},
                            "", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The counting check bound under "gfn_check_for_power_message" for the whole
// program, before any test runs: the tag reader looks it up once.
std::atomic<int> gPowerChecks{0};
void countPowerCheck() { ++gPowerChecks; }

class PowerCheckBinding : public ::testing::Environment {
public:
    void SetUp() override {
        kdx_rebind("gfn_check_for_power_message",
                   reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&countPowerCheck)),
                   nullptr);
    }
};
::testing::Environment* const kPowerCheckBinding =
    ::testing::AddGlobalTestEnvironment(new PowerCheckBinding);

TEST_F(UgcTagIo, PowerCheckRunsBeforeEveryTagRead) {
    insertAll();
    Model r(mPath, 1);
    const int before = gPowerChecks;
    expectTag(r.h, 0);
    expectTag(r.h, 1);
    FxSample* s = blankSample();
    ugc_read_tagstruct(r.h, s, u"ABSENT", &fx_sample_entry);
    fx_free_sample(s);
    EXPECT_EQ(gPowerChecks - before, 3);
}

// ===========================================================================
// 6. A whole file read back
// ===========================================================================

// A structure written as a whole file (ugc_write_struct_to_file) read back
// by the steps ugctag.h gives for it, word for word, in a process of its own
// under a locale that is not UTF-8 and under one that is: a counted array
// with its length member, a row of characters and non-ASCII wide texts (a
// fixed buffer and a pointed one) read back equal in both.

struct Whole {
    int count;
    double* values;
    char row[3];
    wchar16 title[16];
    wchar16* note;
};

dd_entry member(const char* name, uint32_t flags, int offset, int dim = 0,
                const char* length = nullptr) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    e.dims[0] = dim;
    e.length_field = length;
    return e;
}

dd_entry* wholeEntry() {
    static dd_entry members[] = {
        member("count", DD_INT, offsetof(Whole, count)),
        member("values", DD_DOUBLE | DD_COUNTED, offsetof(Whole, values), 0, "count"),
        member("row", DD_CHAR | DD_FIXED, offsetof(Whole, row), 3),
        member("title", DD_WSTRING, offsetof(Whole, title), 16),
        member("note", DD_WSTRING | DD_POINTER, offsetof(Whole, note)),
    };
    static dd_entry entry = [] {
        dd_entry e = member("Whole", DD_STRUCT, 0);
        e.members = members;
        e.member_count = static_cast<int>(std::size(members));
        e.size = sizeof(Whole);
        return e;
    }();
    return &entry;
}

// Texts beyond Latin-1 too: a byte-wise read of any of them shows.
const char16_t kTitle[] = u"q\u00e9\u4e2d\u00df";
const char16_t kNote[] = u"\u00fcber \u65e5\u672c \U0001F600";

// ---------------------------------------------------------------------------
// The child: the whole file written and read back by the header's steps.
// ---------------------------------------------------------------------------

TEST(UgcWholeFileReadBack, DISABLED_WholeFileReadBackChild) {
    // As a host program starts: the locale its environment names, and the
    // base library's Unicode switch as the parent asks.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    const char* codeset = std::getenv("UGC_READBACK_CODESET");
    ASSERT_NE(codeset, nullptr);
    ASSERT_STREQ(nl_langinfo(CODESET), codeset);
    if (std::getenv("UGC_READBACK_UNICODE_OFF"))
        btkSetUnicodeEnabled(0);

    cttest::TempDir dir;
    const std::string name = dir.file("whole.txt");
    double values[] = {1.5, -2.25, 1e10, 0.0};
    Whole out{};
    out.count = static_cast<int>(std::size(values));
    out.values = values;
    std::memcpy(out.row, "qrs", 3);
    std::char_traits<char16_t>::copy(out.title, kTitle, std::size(kTitle));
    out.note = const_cast<wchar16*>(kNote);
    ASSERT_EQ(ugc_write_struct_to_file(name.c_str(), wholeEntry(), &out, nullptr), UGC_OK);

    // The steps of ugctag.h, in its words.
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_file(&h), UGC_OK);
    ASSERT_EQ(pfa_parse_name(h->pfa, 1, name.c_str()), 0);
    ugc_set_open_mode(h, 1);
    ASSERT_EQ(pfa_fopen(h->pfa, PFA_VERSION_NEWEST, h->fopen_mode), 0);
    ugc_write_buffer_alloc(h);
    h->version = UGC_CURRENT_VERSION;
    char line[UGC_LINE_BUF_SIZE];
    ugc_peek_level(h);
    ugc_read_value(h, line, 0);
    Whole* back = static_cast<Whole*>(memmgr_getmem(nullptr, sizeof(Whole)));
    std::memset(back, 0, sizeof *back);
    EXPECT_EQ(ugc_readstruct(h, 1, wholeEntry(), back), 0);
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);

    EXPECT_EQ(back->count, out.count);
    ASSERT_NE(back->values, nullptr);
    for (int i = 0; i < out.count && i < back->count; ++i)
        EXPECT_EQ(back->values[i], values[i]) << i;
    EXPECT_EQ(std::string(back->row, 3), "qrs");
    EXPECT_TRUE(std::u16string(back->title) == kTitle);
    ASSERT_NE(back->note, nullptr);
    EXPECT_TRUE(std::u16string(back->note) == kNote);
    rlsmem(back->values);
    rlsmem(back->note);
    rlsmem(back);
}

// ---------------------------------------------------------------------------
// The parent: the child in each locale, with the Unicode switch on and off.
// ---------------------------------------------------------------------------

TEST(UgcWholeFileReadBack, WholeFileReadsBackEqualInAnyLocale) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    struct Locale {
        const char* name;
        const char* codeset;
    } const locales[] = {{"C", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8"}};
    for (const Locale& l : locales)
        for (const bool unicodeOff : {false, true}) {
            const std::string what =
                std::string(l.name) + (unicodeOff ? ", Unicode off" : ", Unicode on");
            std::vector<std::string> args = {"env",
                                             "-u",
                                             "LANG",
                                             "-u",
                                             "LC_CTYPE",
                                             "-u",
                                             "UGC_ALWAYS_TRANSCODE",
                                             std::string("LC_ALL=") + l.name,
                                             std::string("UGC_READBACK_CODESET=") + l.codeset};
            if (unicodeOff)
                args.push_back("UGC_READBACK_UNICODE_OFF=1");
            args.insert(args.end(),
                        {self, "--gtest_also_run_disabled_tests",
                         "--gtest_filter=UgcWholeFileReadBack.DISABLED_WholeFileReadBackChild"});
            std::string out;
            EXPECT_EQ(runChild(args, "", &out), 0) << what << "\n" << out;
            EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << what << "\n" << out;
        }
}

}  // namespace tagiotest
