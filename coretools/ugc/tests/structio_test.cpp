// Structures as lines: the fixture written as named and numbered lines and
// read back equal; the exact text of a small structure; reading rules
// (unknown members skipped, missing ones keep defaults, old-file array
// forms, "ugc_xar_len", the alternative table); malformed inputs ending
// with a status and the members before the fault kept; array lengths the
// file gives costing memory only as their values come; a member given
// again in one structure leaving nothing and costing no heap block.
//
// Divisions, in order:
//   1. Helpers
//   2. Round trips
//   3. Exact text
//   4. Reading rules
//   5. Malformed input
//   6. Array lengths from the file
//   7. A member given again

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/textutil.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"
#include "coretools/ugcxml.h"

#include "abort_recorder.h"
#include "childrun.h"
#include "coretools/runmode.h"
#include "ct_reports.h"
#include "ct_testutil.h"
#include "replacednew.h"
#include "ugc_childlimit.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

using namespace ugctest;

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using ugctest::readFile;

class UgcStructText : public ::testing::Test {
protected:
    // Writes the structure at level 0 in data format `format`; the text.
    std::string write(dd_entry* entry, void* object, int format) {
        return writeStructPart(mDir.file("w.txt"), format, entry, object);
    }
    // Reads text (its first line the structure's header at level 0) into
    // slot; the status.
    // knownPart: the part's size is given (as a tag's is), else unbounded.
    int read(const std::string& text, dd_entry* entry, void* slot, int format, int version = 1420,
             bool toplevel = false, bool knownPart = false) {
        return readStructPart(mDir.file("r.txt"), format, text, entry, slot,
                              {.pool = mReadPool,
                               .knownPart = knownPart,
                               .version = version,
                               .toplevel = toplevel,
                               .poolBytes = &mReadPoolBytes});
    }
    // Writes the structure at level 0 into a binary part; its bytes.
    std::string writeCompact(dd_entry* entry, void* object) {
        return writeStructPart(mDir.file("w.bin"), kCompact, entry, object);
    }
    // Reads a binary part of the given bytes into slot; the status.
    int readCompact(const std::string& bytes, dd_entry* entry, void* slot) {
        return readStructPart(mDir.file("r.bin"), kCompact, bytes, entry, slot,
                              {.pool = mReadPool, .poolBytes = &mReadPoolBytes});
    }
    // Written in a field mode: 0 named lines, 1 numbered lines, kCompact.
    std::string writeIn(int mode, dd_entry* entry, void* object) {
        return mode == kCompact ? writeCompact(entry, object) : write(entry, object, mode);
    }
    int readIn(int mode, const std::string& data, dd_entry* entry, void* slot) {
        return mode == kCompact ? readCompact(data, entry, slot) : read(data, entry, slot, mode);
    }
    // A zeroed sample from the thread's pool (fx_free_sample releases it).
    static FxSample* blank() {
        auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(s, 0, sizeof *s);
        return s;
    }
    cttest::TempDir mDir;
    btkMemMgr* mReadPool = nullptr;  // the reads' pool when set
    // The bytes the reads' pool holds at the end of a read, its handle
    // still open.
    size_t mReadPoolBytes = 0;
};

// A structure referring to itself through a plain pointer.
struct Tree {
    int value;
    Tree* child;
    int after;
};
extern dd_entry gTreeEntry;
dd_entry gTreeMembers[3] = {};
dd_entry gTreeEntry = {};

// A small structure for the exact text.
struct Small {
    int id;
    FxPoint* target;
    FxPoint* none;
    FxShape* shape;
};
dd_entry gSmallMembers[4] = {};
dd_entry gSmallEntry = {};

dd_entry entryOf(const char* name, uint32_t flags, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    return e;
}

void makeTables() {
    if (gTreeEntry.name)
        return;
    gTreeMembers[0] = entryOf("value", DD_INT, offsetof(Tree, value));
    gTreeMembers[1] = entryOf("child", DD_STRUCT | DD_POINTER, offsetof(Tree, child));
    gTreeMembers[1].members = gTreeMembers;
    gTreeMembers[1].member_count = 3;
    gTreeMembers[1].size = sizeof(Tree);
    gTreeMembers[2] = entryOf("after", DD_INT, offsetof(Tree, after));
    gTreeEntry = entryOf("Tree", DD_STRUCT, 0);
    gTreeEntry.members = gTreeMembers;
    gTreeEntry.member_count = 3;
    gTreeEntry.size = sizeof(Tree);

    gSmallMembers[0] = entryOf("id", DD_INT, offsetof(Small, id));
    gSmallMembers[1] = *fx_member("target");
    gSmallMembers[1].offset = offsetof(Small, target);
    gSmallMembers[2] = *fx_member("target");
    gSmallMembers[2].name = "none";
    gSmallMembers[2].offset = offsetof(Small, none);
    gSmallMembers[3] = *fx_member("shape");
    gSmallMembers[3].offset = offsetof(Small, shape);
    gSmallEntry = entryOf("Small", DD_STRUCT, 0);
    gSmallEntry.members = gSmallMembers;
    gSmallEntry.member_count = 4;
    gSmallEntry.size = sizeof(Small);
}

// ===========================================================================
// 2. Round trips
// ===========================================================================

TEST_F(UgcStructText, FixtureRoundTripsInNamedAndNumberedLinesAndCompact) {
    for (int format : {0, 1, kCompact}) {
        for (int seed : {1, 2, 3, 6}) {
            SCOPED_TRACE("format " + std::to_string(format) + " seed " + std::to_string(seed));
            ugc_file* h = nullptr;
            ugc_alloc_handle(&h);
            FxSample* s = fx_build_sample(h, seed);
            const std::string text = writeIn(format, &fx_sample_entry, s);
            FxSample* r = blank();
            EXPECT_EQ(readIn(format, text, &fx_sample_entry, r), 0);
            EXPECT_EQ(fx_compare(*s, *r), "");
            EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, s, r, 1, 0), 0);
            // Written again, the copy gives the same text.
            EXPECT_EQ(writeIn(format, &fx_sample_entry, r), text);
            fx_free_sample(r);
            fx_free_sample(s);
            ugc_dispose(&h, 0);
        }
    }
}

// Inline rows of wide strings are read and written row by row, each
// string whole: row i starts i rows (not i units) into the member.
TEST_F(UgcStructText, InlineWideStringRowsRoundTrip) {
    const char16_t* texts[4] = {u"alpha", u"b\u00e9ta", u"", u"\u4e2d\u6587x"};
    FxWideNames s{};
    for (int i = 0; i < 4; ++i)
        std::memcpy(s.wnames[i], texts[i],
                    (std::char_traits<char16_t>::length(texts[i]) + 1) * sizeof(char16_t));
    s.tag = 42;
    for (int format : {0, 1, kCompact}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::string text = writeIn(format, &fx_wide_names_entry, &s);
        if (format == 0) {
            EXPECT_EQ(text,
                      "0 FxWideNames \n1 wnames [4]\n2 wnames alpha\n2 wnames b\xC3\xA9ta\n"
                      "2 wnames \n2 wnames \xE4\xB8\xAD\xE6\x96\x87x\n1 tag 42\n");
        }
        FxWideNames r{};
        EXPECT_EQ(readIn(format, text, &fx_wide_names_entry, &r), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.wnames[i])),
                      std::u16string(texts[i]))
                << "row " << i;
        EXPECT_EQ(r.tag, 42);
        EXPECT_EQ(writeIn(format, &fx_wide_names_entry, &r), text);
    }
}

// Allocated arrays of fixed-length texts (each entry's dims: the step, then
// the string length) read back what their writer wrote: a counted array,
// an xarray and a chunked array over two chunks in every form, the member
// after them too.
TEST_F(UgcStructText, AllocatedFixedTextArraysRoundTrip) {
    struct Texts {
        int n;
        char (*counted)[8];
        char (*names)[8];
        har chunked;
        int after;
    };
    dd_entry members[5] = {entryOf("n", DD_INT, offsetof(Texts, n)),
                           entryOf("counted", DD_STRING | DD_COUNTED, offsetof(Texts, counted)),
                           entryOf("names", DD_STRING | DD_XARRAY, offsetof(Texts, names)),
                           entryOf("after", DD_INT, offsetof(Texts, after)),
                           entryOf("chunked", DD_STRING | DD_CHUNKED, offsetof(Texts, chunked))};
    members[1].length_field = "n";
    for (int k = 1; k < 5; ++k) {
        members[k].dims[0] = 4;
        members[k].dims[1] = 8;
    }
    Texts w{3, static_cast<char(*)[8]>(getmem(3 * 8)),
            static_cast<char(*)[8]>(memmgr_xar_alloc(nullptr, 2, 8, 4)),
            memmgr_har_alloc(nullptr, 6, 8, 4), 9};
    for (int i = 0; i < 3; ++i)
        std::snprintf(w.counted[i], 8, "count%d", i);
    std::strcpy(w.names[0], "de");
    std::strcpy(w.names[1], "fghijkl");
    for (int i = 0; i < 6; ++i)
        std::snprintf(static_cast<char*>(har_access(&w.chunked, 0, i, 1)), 8, "chunk%d", i);
    for (int format : {0, 1, kCompact}) {
        SCOPED_TRACE("format " + std::to_string(format));
        dd_entry texts = entryOf("Texts", DD_STRUCT, 0);
        texts.members = members;
        texts.member_count = 5;
        texts.size = sizeof(Texts);
        const std::string data = writeIn(format, &texts, &w);
        Texts r{};
        EXPECT_EQ(readIn(format, data, &texts, &r), 0);
        ASSERT_EQ(r.n, 3);
        ASSERT_NE(r.counted, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_STREQ(r.counted[i], w.counted[i]);
        ASSERT_EQ(xar_count(r.names), 2);
        EXPECT_STREQ(r.names[0], "de");
        EXPECT_STREQ(r.names[1], "fghijkl");
        ASSERT_EQ(har_total(r.chunked), 6);
        for (int i = 0; i < har_total(r.chunked); ++i)
            EXPECT_STREQ(static_cast<char*>(har_access(&r.chunked, 0, i, 1)),
                         static_cast<char*>(har_access(&w.chunked, 0, i, 1)));
        EXPECT_EQ(r.after, 9);
        EXPECT_EQ(writeIn(format, &texts, &r), data);
        rlsmem(r.counted);
        xar_free(&r.names);
        har_free(&r.chunked);
    }
    rlsmem(w.counted);
    xar_free(&w.names);
    har_free(&w.chunked);
}

// ===========================================================================
// 3. Exact text
// ===========================================================================

TEST_F(UgcStructText, SmallStructureText) {
    makeTables();
    FxPoint point{1.0, 2.0, 3.0};
    FxCircle circle{1, 0.5};
    Small small{5, &point, nullptr, reinterpret_cast<FxShape*>(&circle)};
    const std::string text = write(&gSmallEntry, &small, 0);
    EXPECT_EQ(text,
              "0 Small \n"
              "1 id 5\n"
              "1 target ->\n"
              "2 x 1.\n"
              "2 y 2.\n"
              "2 z 3.\n"
              "1 none NULL\n"
              "1 shape(FxCircle) \n"
              "2 kind 1\n"
              "2 radius 0.5\n");
    Small back{};
    EXPECT_EQ(read(text, &gSmallEntry, &back, 0), 0);
    EXPECT_EQ(back.id, 5);
    ASSERT_NE(back.target, nullptr);
    EXPECT_EQ(back.target->z, 3.0);
    EXPECT_EQ(back.none, nullptr);
    ASSERT_NE(back.shape, nullptr);
    EXPECT_EQ(back.shape->kind, 1);
    EXPECT_EQ(reinterpret_cast<FxCircle*>(back.shape)->radius, 0.5);
    rlsmem(back.target);
    rlsmem(back.shape);
}

// Bytes written by hand from the format: declarators (224, type code, name,
// 0) for each new field, 226 / 227 / 225 markers, levels up only where the
// prediction changes, values in their short forms, the closing levels up.
std::string bytes(std::initializer_list<int> codes) {
    std::string out;
    for (int c : codes)
        out.push_back(static_cast<char>(c));
    return out;
}
std::string declare(int type, const char* name) {
    return bytes({0xE0, type}) + name + std::string(1, '\0');
}

TEST_F(UgcStructText, SmallStructureCompactBytes) {
    makeTables();
    FxPoint point{1.0, 2.0, 3.0};
    FxCircle circle{1, 0.5};
    Small small{5, &point, nullptr, reinterpret_cast<FxShape*>(&circle)};
    const std::string expected =
        declare(0, "Small") + bytes({0xE2}) +                  // embedded: members follow
        declare(1, "id") + bytes({0x05}) +                     // 5
        declare(0, "target") + bytes({0xE3}) +                 // pointed
        declare(2, "x") + bytes({0x0F}) +                      // 1.0: dictionary 15
        declare(2, "y") + bytes({0x2F, 0x00, 0x00}) +          // 2.0: class 5, zeros
        declare(2, "z") + bytes({0x2F, 0x08, 0x00}) +          // 3.0
        declare(0, "none") + bytes({0xF1, 0xE1}) +             // one level up; null
        declare(0, "shape(FxCircle)") + bytes({0xE2}) +        // the concrete entry
        declare(1, "kind") + bytes({0x01}) +                   //
        declare(2, "radius") + bytes({0x0E}) + bytes({0xF2});  // 0.5: dictionary 14; to 0
    const std::string written = writeCompact(&gSmallEntry, &small);
    EXPECT_EQ(written, expected);
    Small back{};
    EXPECT_EQ(readCompact(expected, &gSmallEntry, &back), 0);
    EXPECT_EQ(back.id, 5);
    ASSERT_NE(back.target, nullptr);
    EXPECT_EQ(back.target->y, 2.0);
    EXPECT_EQ(back.target->z, 3.0);
    EXPECT_EQ(back.none, nullptr);
    ASSERT_NE(back.shape, nullptr);
    EXPECT_EQ(back.shape->kind, 1);
    EXPECT_EQ(reinterpret_cast<FxCircle*>(back.shape)->radius, 0.5);
    rlsmem(back.target);
    rlsmem(back.shape);
}

// Field numbers and predictions: a field that follows the one it followed
// last time costs no header byte; a null pointer is 225; levels up only
// where the pattern breaks.
TEST_F(UgcStructText, CompactPredictedHeaders) {
    makeTables();
    Tree leaf{3, nullptr, 4};
    Tree mid{2, &leaf, 5};
    Tree top{1, &mid, 6};
    const std::string expected =
        declare(0, "Tree") + bytes({0xE2}) + declare(1, "value") + bytes({0x01}) +
        declare(0, "child") + bytes({0xE3}) +  // field 3
        bytes({0xF7, 0x02, 0x02}) +            // value: after child for the first time
        bytes({0xE3}) + bytes({0x03}) +        // child, value: both predicted
        bytes({0xE1}) +                        // child: null
        declare(1, "after") + bytes({0x04}) +  // field 4
        bytes({0xF1, 0xF7, 0x04, 0x05}) +      // up one, after again
        bytes({0x06}) + bytes({0xF1});         // both predicted; back to 0
    EXPECT_EQ(writeCompact(&gTreeEntry, &top), expected);
    Tree back{};
    EXPECT_EQ(readCompact(expected, &gTreeEntry, &back), 0);
    ASSERT_NE(back.child, nullptr);
    ASSERT_NE(back.child->child, nullptr);
    EXPECT_EQ(back.child->child->value, 3);
    EXPECT_EQ(back.child->child->child, nullptr);
    EXPECT_EQ(back.child->after, 5);
    EXPECT_EQ(back.after, 6);
    rlsmem(back.child->child);
    rlsmem(back.child);
}

TEST_F(UgcStructText, PackedDataSize) {
    makeTables();
    FxPoint point{1.0, 2.0, 3.0};
    FxCircle circle{1, 0.5};
    Small small{5, &point, nullptr, reinterpret_cast<FxShape*>(&circle)};
    int size = -1;
    // id 4; target 4 + 3 x 8; none 4; shape 4 + kind 4 + radius 8.
    EXPECT_EQ(ugc_packed_data_size(nullptr, 0, &gSmallEntry, &small, nullptr, &size), 0);
    EXPECT_EQ(size, 52);
    // A list of two: its pointer, each value and each link (the last null).
    FxNode second{2, nullptr};
    FxNode first{1, &second};
    FxNode* head = &first;
    EXPECT_EQ(ugc_packed_data_size(nullptr, 0, fx_member("list"), head, nullptr, &size), 0);
    EXPECT_EQ(size, 20);
}

// ===========================================================================
// 4. Reading rules
// ===========================================================================

TEST_F(UgcStructText, ReadingRules) {
    struct Case {
        const char* text;
        int version;
        int status;
        std::function<void(const FxSample&)> check;
    };
    const Case cases[] = {
        // An unknown member is skipped, the next one read; missing ones keep
        // their defaults.
        {"0 FxSample\n1 colour red\n1 scale 2.5\n", 1420, 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.scale, 2.5);
             EXPECT_EQ(s.id, 7);
             EXPECT_STREQ(s.title, "untitled");
         }},
        // A pointer member "NULL" stays null; a wrong "(" type is skipped.
        {"0 FxSample\n1 target NULL\n1 shape(FxTriangle) \n2 kind 3\n1 id 4\n", 1420, 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.target, nullptr);
             EXPECT_EQ(s.shape, nullptr);
             EXPECT_EQ(s.id, 4);
         }},
        // "ugc_xar_len" gives an old file's xarray its length.
        {"0 FxSample\n1 ugc_xar_len 2\n1 xar x\n2 xar 5\n2 xar 6\n", 19, 0,
         [](const FxSample& s) {
             ASSERT_EQ(xar_count(s.xar), 2);
             EXPECT_EQ(s.xar[1], 6);
         }},
        // A version 9 xarray without a count reads until its lines end.
        {"0 FxSample\n1 xar x\n2 xar 5\n2 xar 6\n2 xar 7\n1 id 9\n", 9, 0,
         [](const FxSample& s) {
             ASSERT_EQ(xar_count(s.xar), 3);
             EXPECT_EQ(s.xar[2], 7);
             EXPECT_EQ(s.id, 9);
         }},
        // Element lines of an old file.
        {"0 FxSample\n1 bounded [4]\n2 bounded 1.5\n2 bounded 2\n2 bounded 3\n2 bounded 4\n", 10, 0,
         [](const FxSample& s) {
             ASSERT_NE(s.bounded, nullptr);
             EXPECT_EQ(s.bounded[3], 4.0f);
         }},
        // An old file's fixed arrays, one element per line, with no
        // dimensions line before them.
        {"0 FxSample\n1 grid x\n2 grid 1\n2 grid 2\n2 grid 3\n2 grid 4\n2 grid 5\n2 grid 6\n"
         "1 names x\n2 names ab\n2 names xyz\n2 names c\n",
         10, 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.grid[1][2], 6);
             EXPECT_STREQ(s.names[0], "ab");
             EXPECT_STREQ(s.names[2], "c");
         }},
        // More elements than the member holds: the surplus is skipped.
        {"0 FxSample\n1 inline_vals [1000]\n2 inline_vals 999*4,5\n1 id 3\n", 1420, 99,
         [](const FxSample& s) {
             EXPECT_EQ(s.inline_len, 6);
             EXPECT_EQ(s.inline_vals[5], 4);
         }},
        // An allocated array too big to address ends the read with 26.
        {"0 FxSample\n1 id 2\n1 counted [2147483647]\n2 counted 1\n", 1420, 26,
         [](const FxSample& s) {
             EXPECT_EQ(s.id, 2);
             EXPECT_EQ(s.counted, nullptr);
         }},
        // With no brackets an array with a length member takes what that
        // member holds; brackets with no number give it a length of 0, its
        // values dropped.
        {"0 FxSample\n1 count 2\n1 counted\n2 counted 1.5,2.5\n1 id 4\n", 1420, 0,
         [](const FxSample& s) {
             ASSERT_EQ(s.count, 2);
             EXPECT_EQ(s.counted[1], 2.5);
             EXPECT_EQ(s.id, 4);
         }},
        {"0 FxSample\n1 capped_len 2\n1 capped\n2 capped 5,6\n1 id 4\n", 1420, 0,
         [](const FxSample& s) {
             ASSERT_EQ(s.capped_len, 2);
             EXPECT_EQ(s.capped[1], 6);
             EXPECT_EQ(s.id, 4);
         }},
        {"0 FxSample\n1 count 2\n1 counted [x]\n2 counted 1.5,2.5\n1 id 4\n", 1420, 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.count, 0);
             EXPECT_EQ(s.id, 4);
         }},
        {"0 FxSample\n1 capped_len 2\n1 capped []\n2 capped 5,6\n1 id 4\n", 1420, 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.capped_len, 0);
             EXPECT_EQ(s.id, 4);
         }},
        // A length shorter than the values: the array keeps it, the surplus
        // values end the read with the handle's format status.
        {"0 FxSample\n1 id 5\n1 counted [1]\n2 counted 1.5,2.5\n1 scale 2\n", 1420, 99,
         [](const FxSample& s) {
             ASSERT_EQ(s.count, 1);
             EXPECT_EQ(s.counted[0], 1.5);
             EXPECT_EQ(s.id, 5);
             EXPECT_EQ(s.scale, 1.5);  // unread: its default
         }},
        // A negative dimension is a format error: 26, earlier members kept.
        {"0 FxSample\n1 id 8\n1 grid [-2][3]\n2 grid[0] 1,2,3\n", 1420, 26,
         [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FxSample* s = blank();
        EXPECT_EQ(read(c.text, &fx_sample_entry, s, 0, c.version), c.status);
        c.check(*s);
        fx_free_sample(s);
    }
}

TEST_F(UgcStructText, AlternativeTableGivesTheStructure) {
    FxSample* into = blank();
    void* table[4] = {nullptr, nullptr, into, nullptr};
    set_alt_table(table);
    set_alt_table_enabled(1);
    void* slot = nullptr;
    EXPECT_EQ(read("0 FxSample\n1 id 12\n", &fx_sample_entry, &slot, 0, 1420, true), 0);
    set_alt_table_enabled(0);
    EXPECT_EQ(slot, into);
    EXPECT_EQ(into->id, 12);
    fx_free_sample(into);
}

// ===========================================================================
// 5. Malformed input
// ===========================================================================

// A member hook that reads a sample from the lines below its member, itself
// a protected read.
struct Outer {
    int a;
    int hook;
    int b;
};
int gInnerStatus = -1;
int gInnerId = 0;
void readInner(void*, void*, dd_entry*, dd_entry*, ugc_file* h, int level) {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    gInnerStatus = ugc_readstruct(h, level + 1, &fx_sample_entry, s);
    gInnerId = s->id;
    fx_free_sample(s);
}

TEST_F(UgcStructText, FormatErrorEndsOnlyTheNestedRead) {
    dd_entry members[3] = {entryOf("a", DD_INT, offsetof(Outer, a)),
                           entryOf("hook", DD_INT | DD_MEMBER_HOOK, offsetof(Outer, hook)),
                           entryOf("b", DD_INT, offsetof(Outer, b))};
    members[1].post_read.member = readInner;
    dd_entry outer = entryOf("Outer", DD_STRUCT, 0);
    outer.members = members;
    outer.member_count = 3;
    outer.size = sizeof(Outer);
    Outer o{};
    EXPECT_EQ(read("0 Outer\n1 a 1\n1 hook 0\n2 id 4\n2 grid [-2][3]\n3 grid[0] 1,2,3\n"
                   "2 scale 9\n1 b 5\n",
                   &outer, &o, 0),
              0);
    EXPECT_EQ(gInnerStatus, 26);
    EXPECT_EQ(gInnerId, 4);  // read before the fault
    EXPECT_EQ(o.a, 1);
    EXPECT_EQ(o.b, 5);  // the outer read went on
}

TEST_F(UgcStructText, SelfReferringStructureNestedPastTheLimit) {
    makeTables();
    std::string text = "0 Tree\n";
    const int depth = UGC_STRUCT_DEPTH_LIMIT + 40;
    for (int i = 1; i <= depth; ++i)
        text += std::to_string(i) + " child ->\n";
    Tree tree{};
    EXPECT_EQ(read(text, &gTreeEntry, &tree, 0), 26);
    // The blocks made stay in the thread's pool until released.
    for (Tree* t = tree.child; t;) {
        Tree* next = t->child;
        rlsmem(t);
        t = next;
    }
    // Within the limit it reads.
    Tree ok{};
    EXPECT_EQ(read("0 Tree\n1 child ->\n2 value 4\n1 after 5\n", &gTreeEntry, &ok, 0), 0);
    ASSERT_NE(ok.child, nullptr);
    EXPECT_EQ(ok.child->value, 4);
    EXPECT_EQ(ok.after, 5);
    rlsmem(ok.child);
}

// Malformed compact parts: each ends with a status, members before the
// fault kept, no write outside the structure (ASan).
TEST_F(UgcStructText, MalformedCompactInput) {
    const std::string head =
        declare(0, "FxSample") + bytes({0xE2}) + declare(1, "id") + bytes({0x08});
    std::string deepUnknown = head;
    for (int i = 0; i < UGC_STRUCT_DEPTH_LIMIT + 40; ++i)
        deepUnknown += declare(0, "u") + bytes({0xE2});
    std::string shallowUnknown = head;
    for (int i = 0; i < 10; ++i)
        shallowUnknown += declare(0, "u") + bytes({0xE2});
    // Back up ten levels to the members: the id field again.
    shallowUnknown += bytes({0xF4, 0x0A, 0xF7, 0x02, 0x09, 0xF1});
    struct Case {
        const char* what;
        std::string data;
        int status;
        std::function<void(const FxSample&)> check;
    };
    const Case cases[] = {
        {"unknown member skipped, missing ones keep defaults",
         head + declare(1, "colour") + bytes({0x05}) + declare(2, "scale") +
             bytes({0x2F, 0x00, 0x00, 0xF1}),
         0,
         [](const FxSample& s) {
             EXPECT_EQ(s.id, 8);
             EXPECT_EQ(s.scale, 2.0);
             EXPECT_STREQ(s.title, "untitled");
         }},
        {"wrong type code skipped",
         head + declare(2, "id") + bytes({0x0F}) + declare(2, "scale") + bytes({0x0F, 0xF1}), 0,
         [](const FxSample& s) {
             EXPECT_EQ(s.id, 8);
             EXPECT_EQ(s.scale, 1.0);
         }},
        {"truncated inside a value", head + declare(2, "scale") + bytes({0x00, 0x0C}), 26,
         [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"truncated after a header: the part's end closes the structure",
         head + declare(2, "scale"), 0, [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"illegal double code", head + declare(2, "scale") + bytes({0xEF, 0xF1}), 26,
         [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"allocated array of 2147483647 elements",
         head + declare(2, "counted") + bytes({0xF8, 0xEB, 0x7F, 0xFF, 0xFF, 0xFF, 0x0F}), 26,
         [](const FxSample& s) {
             EXPECT_EQ(s.id, 8);
             EXPECT_EQ(s.counted, nullptr);
         }},
        {"more elements than the member holds: surplus skipped",
         head + declare(1, "inline_vals") + bytes({0xF8, 0x83, 0xE8, 0x04, 0xE7, 0x83, 0xE7}) +
             bytes({0xF7, 0x02, 0x09, 0xF1}),
         0,
         [](const FxSample& s) {
             EXPECT_EQ(s.inline_len, 6);
             EXPECT_EQ(s.inline_vals[5], 4);
             EXPECT_EQ(s.id, 9);
         }},
        {"dimensions overflowing",
         head + declare(5, "grid") + bytes({0xFA, 0x04}) +
             bytes({0xEB, 0x01, 0, 0, 0, 0xEB, 0x01, 0, 0, 0, 0xEB, 0x01, 0, 0, 0, 0x02, 0x01}),
         26, [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"five dimensions", head + declare(5, "grid") + bytes({0xFA, 0x05, 1, 1, 1, 1, 1, 0x01}),
         26, [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"null marker for an embedded structure", head + declare(0, "origin") + bytes({0xE1, 0xF1}),
         26, [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"a list's node, then the member after it",
         head + declare(0, "list") + bytes({0xE3}) + declare(1, "value") + bytes({0x03, 0xF1}) +
             bytes({0xF7, 0x02, 0x07, 0xF1}),
         0,
         [](const FxSample& s) {
             ASSERT_NE(s.list, nullptr);
             EXPECT_EQ(s.list->value, 3);
             EXPECT_EQ(s.id, 7);
         }},
        {"a repeat running across a chunked array's chunks",
         head + declare(2, "chunked") + bytes({0xF8, 0x0C, 0x0F, 0xE7, 0x0B, 0xF1}), 0,
         [](const FxSample& s) {
             ASSERT_EQ(har_total(s.chunked), 12);
             for (int i = 0; i < 12; ++i)
                 EXPECT_EQ(*static_cast<double*>(har_access(&s.chunked, 0, i, 1)), 1.0) << i;
         }},
        {"a repeat longer than the array",
         head + declare(1, "xar") + bytes({0xF8, 0x02, 0x07, 0xE7, 0x05, 0xF1}), 26,
         [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
        {"unknown fields nested within the limit", shallowUnknown, 0,
         [](const FxSample& s) { EXPECT_EQ(s.id, 9); }},
        {"unknown fields nested past the limit", deepUnknown, 26,
         [](const FxSample& s) { EXPECT_EQ(s.id, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FxSample* s = blank();
        EXPECT_EQ(readCompact(c.data, &fx_sample_entry, s), c.status);
        c.check(*s);
        fx_free_sample(s);
    }
}

TEST_F(UgcStructText, CompactStructureMarkers) {
    makeTables();
    // A pointer entry's structure must start with 227, an embedded one's
    // with 226.
    void* slot = nullptr;
    EXPECT_EQ(readCompact(declare(0, "target") + bytes({0xE2, 0xF1}), fx_member("target"), &slot),
              100);
    EXPECT_EQ(slot, nullptr);
    Tree tree{};
    EXPECT_EQ(readCompact(declare(0, "Tree") + bytes({0xE3, 0xF1}), &gTreeEntry, &tree), 100);
    EXPECT_EQ(
        readCompact(declare(0, "target") + bytes({0xE3}) + declare(2, "x") + bytes({0x0F, 0xF1}),
                    fx_member("target"), &slot),
        0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<FxPoint*>(slot)->x, 1.0);
    rlsmem(slot);
}

TEST_F(UgcStructText, CompactSelfReferringStructurePastTheLimit) {
    makeTables();
    std::string data =
        declare(0, "Tree") + bytes({0xE2}) + declare(0, "child") + bytes({0xE3, 0xF7, 0x02, 0xE3});
    data += std::string(UGC_STRUCT_DEPTH_LIMIT + 40, static_cast<char>(0xE3));
    Tree tree{};
    EXPECT_EQ(readCompact(data, &gTreeEntry, &tree), 26);
    for (Tree* t = tree.child; t;) {
        Tree* next = t->child;
        rlsmem(t);
        t = next;
    }
}

// Two structures in one binary part: the second starts afresh (its own
// declarators) after the first's closing levels.
TEST_F(UgcStructText, TwoCompactStructuresInOnePart) {
    makeTables();
    Tree a{1, nullptr, 2};
    Tree b{3, nullptr, 4};
    const std::string one = writeCompact(&gTreeEntry, &a);
    const std::string both = one + writeCompact(&gTreeEntry, &b);
    const std::string path = mDir.file("two.bin");
    ugc_file* h = openStructPart(path, kCompact, putStructPart(path, kCompact, both));
    Tree ra{}, rb{};
    EXPECT_EQ(ugc_readstruct(h, 1, &gTreeEntry, &ra), 0);
    EXPECT_EQ(ugc_readstruct(h, 1, &gTreeEntry, &rb), 0);
    ugctest::rawHandleClose(h);
    EXPECT_EQ(ra.value, 1);
    EXPECT_EQ(ra.after, 2);
    EXPECT_EQ(rb.value, 3);
    EXPECT_EQ(rb.after, 4);
}

// Field lines resolved by name and by number; id lines matched.
TEST_F(UgcStructText, FieldResolutionAndIdLines) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    int page = -1, index = -1;
    dd_entry* entry = nullptr;
    dd_entry* poly = nullptr;
    EXPECT_EQ(
        ugc_get_entry_and_name(h, "scale 2.5", &fx_sample_entry, &page, &index, &entry, &poly), 0);
    EXPECT_EQ(entry, fx_member("scale"));
    EXPECT_EQ(poly, nullptr);
    EXPECT_EQ(
        ugc_get_entry_and_name(h, "shape(FxBox) ", &fx_sample_entry, &page, &index, &entry, &poly),
        1);
    EXPECT_EQ(poly, fx_member("shape"));
    EXPECT_EQ(entry, &fx_shape_concrete[1]);
    EXPECT_EQ(
        ugc_get_entry_and_name(h, "colour red", &fx_sample_entry, &page, &index, &entry, &poly), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(ugc_id_line_matches(h, "scale 2.5", "scale"), 1);
    EXPECT_EQ(ugc_id_line_matches(h, "scales 2.5", "scale"), 0);
    // Numbered mode: the record of the line's number.
    h->data_format = 1;
    ugc_register_field_name(h, 4100, "scale");
    EXPECT_EQ(ugc_get_entry_and_name(h, "4100 2.5", &fx_sample_entry, &page, &index, &entry, &poly),
              0);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(entry, fx_member("scale"));
    EXPECT_EQ(ugc_id_line_matches(h, "4100 2.5", "scale"), 1);
    EXPECT_EQ(ugc_id_line_matches(h, "4101 2.5", "scale"), 0);  // above max_id
    EXPECT_EQ(ugc_id_line_matches(h, "-3 2.5", "scale"), 0);
    EXPECT_EQ(ugc_id_line_matches(h, "scale 2.5", "scale"), 0);  // no number
    ugc_dispose(&h, 0);
}

// Run in a child of its own (the switch is decided once per process): with
// a regression run mode a format error in a nested read is not caught
// there; it ends the outermost read with 99.
TEST_F(UgcStructText, DISABLED_ProtectionOffChild) {
    set_run_mode(9029);
    dd_entry members[3] = {entryOf("a", DD_INT, offsetof(Outer, a)),
                           entryOf("hook", DD_INT | DD_MEMBER_HOOK, offsetof(Outer, hook)),
                           entryOf("b", DD_INT, offsetof(Outer, b))};
    members[1].post_read.member = readInner;
    dd_entry outer = entryOf("Outer", DD_STRUCT, 0);
    outer.members = members;
    outer.member_count = 3;
    outer.size = sizeof(Outer);
    Outer o{};
    gInnerStatus = -1;
    const int status = read(
        "0 Outer\n1 a 1\n1 hook 0\n2 id 4\n2 grid [-2][3]\n3 grid[0] 1,2,3\n"
        "2 scale 9\n1 b 5\n",
        &outer, &o, 0);
    std::printf("status %d inner %d a %d b %d\n", status, gInnerStatus, o.a, o.b);
    set_run_mode(0);
}

TEST_F(UgcStructText, RegressionRunModeSwitchesTheProtectionOff) {
    std::string out;
    const int rc = runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                             "--gtest_filter=UgcStructText.DISABLED_ProtectionOffChild"},
                            "", &out);
    EXPECT_EQ(rc, 0) << out;
    // The nested read did not answer; the outer one ended there.
    EXPECT_NE(out.find("status 99 inner -1 a 1 b 0"), std::string::npos) << out;
}

// An XML document stood in by a list of element nodes with their levels:
// the reader takes the nodes of its level, the writer's additions and node
// closings are recorded. Bound by name in a child of its own (the cursor
// looks its operations up once per process).
struct XmlNode {
    int level;
    std::string name;
    std::string value;
    std::string arrlen;
    std::vector<std::string> items;
};
std::vector<XmlNode> gXmlNodes;
size_t gXmlNext = 0;
const XmlNode* gXmlCurrent = nullptr;
std::string gXmlLog;

intptr_t xmlMove(ugc_file*, int level) {
    if (gXmlNext >= gXmlNodes.size() || gXmlNodes[gXmlNext].level != level)
        return 4;
    gXmlCurrent = &gXmlNodes[gXmlNext++];
    return 0;
}
intptr_t xmlName(ugc_file*, char* out) {
    std::strcpy(out, gXmlCurrent ? gXmlCurrent->name.c_str() : "");
    return 0;
}
intptr_t xmlValue(ugc_file*, char* out) {
    std::strcpy(out, gXmlCurrent ? gXmlCurrent->value.c_str() : "");
    return 0;
}
intptr_t xmlArrlen(ugc_file*, char* out) {
    if (!gXmlCurrent || gXmlCurrent->arrlen.empty())
        return 0;
    std::strcpy(out, gXmlCurrent->arrlen.c_str());
    return 1;
}
intptr_t xmlVisit(ugc_file*, int (*store)(const char*, int, void*), void* context, int) {
    int i = 0;
    for (const std::string& item : gXmlCurrent->items)
        store(item.c_str(), i++, context);
    return i;
}
intptr_t xmlAdd(ugc_file*, const char* name, const char* value, int) {
    gXmlLog += std::string("add ") + name + "=" + (value ? value : "") + ";";
    return 0;
}
intptr_t xmlPop(ugc_file*) {
    gXmlLog += "pop;";
    return 0;
}
template <typename F>
kdx_func asBound(F f) {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(f));
}

TEST_F(UgcStructText, DISABLED_XmlDocumentChild) {
    kdx_bind("xmldoc_move_to_next_node", asBound(xmlMove));
    kdx_bind("xmldoc_get_cur_element_name", asBound(xmlName));
    kdx_bind("xmldoc_get_cur_element_value", asBound(xmlValue));
    kdx_bind("xmldoc_get_active_arrlen_attr", asBound(xmlArrlen));
    kdx_bind("xmldoc_visit_array_nodes", asBound(xmlVisit));
    kdx_bind("xmldoc_add_ent_and_value", asBound(xmlAdd));
    kdx_bind("xmldoc_pop_active_node", asBound(xmlPop));
    gXmlNodes = {
        {1, "id", "12", "", {}},      {1, "grid", "", "[2][3]", {"1", "2", "3", "4", "5", "6"}},
        {1, "colour", "red", "", {}}, {1, "target", "->", "", {}},
        {2, "x", "1.5", "", {}},      {1, "scale", "2.5", "", {}}};
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    h->data_format = 4;
    h->version = 1420;
    FxSample* s = blank();
    const int status = ugc_readstruct(h, 1, &fx_sample_entry, s);
    std::printf("read %d id %d grid %d target %g scale %g\n", status, s->id, s->grid[1][2],
                s->target ? s->target->x : -1.0, s->scale);
    fx_free_sample(s);
    // Written: the table must be registered; each structure's node closed.
    makeTables();
    xml_ddt_register_entry("XmlAnimMovie", &gTreeEntry);
    Tree leaf{3, nullptr, 4};
    Tree top{1, &leaf, 2};
    ugc_writestruct(h, 0, &gTreeEntry, &top, nullptr);
    std::printf("log %s\n", gXmlLog.c_str());
    ugc_dispose(&h, 0);
}

TEST_F(UgcStructText, XmlDocumentThroughTheBoundCursor) {
    std::string out;
    const int rc = runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                             "--gtest_filter=UgcStructText.DISABLED_XmlDocumentChild"},
                            "", &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("read 0 id 12 grid 6 target 1.5 scale 2.5"), std::string::npos) << out;
    // Each structure written closes its node after its members.
    EXPECT_NE(out.find("log add Tree=;add value=1;add child=->;add value=3;add child=NULL;"
                       "add after=4;pop;add after=2;pop;\n"),
              std::string::npos)
        << out;
}

// Array nodes past the length the document declares: the elements past it
// are skipped and the read ends with a format error, as surplus items of an
// array line do; the elements before it read. One read per member (the
// status ends a read), each printed as "name status values".
TEST_F(UgcStructText, DISABLED_XmlSurplusNodesChild) {
    kdx_bind("xmldoc_move_to_next_node", asBound(xmlMove));
    kdx_bind("xmldoc_get_cur_element_name", asBound(xmlName));
    kdx_bind("xmldoc_get_cur_element_value", asBound(xmlValue));
    kdx_bind("xmldoc_get_active_arrlen_attr", asBound(xmlArrlen));
    kdx_bind("xmldoc_visit_array_nodes", asBound(xmlVisit));
    const std::vector<std::string> nine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    struct Case {
        const char* member;
        const char* arrlen;
        size_t nodes;
    };
    const Case cases[] = {{"counted", "[2]", 9}, {"xar", "[2]", 9},     {"chunked", "[2]", 9},
                          {"bounded", "[4]", 9}, {"grid", "[2][3]", 9}, {"counted", "[3]", 3}};
    for (const Case& c : cases) {
        gXmlNodes = {{1, c.member, "", c.arrlen, {nine.begin(), nine.begin() + c.nodes}},
                     {1, "id", "12", "", {}}};
        gXmlNext = 0;
        gXmlCurrent = nullptr;
        ugc_file* h = nullptr;
        ugc_alloc_handle(&h);
        h->data_format = 4;
        h->version = 1420;
        FxSample* s = blank();
        const int status = ugc_readstruct(h, 1, &fx_sample_entry, s);
        std::string values;
        const std::string name = c.member;
        if (name == "counted")
            for (int i = 0; i < s->count; ++i)
                values += " " + std::to_string(static_cast<int>(s->counted[i]));
        if (name == "xar")
            for (int i = 0; i < xar_count(s->xar); ++i)
                values += " " + std::to_string(s->xar[i]);
        if (name == "chunked")
            for (int i = 0; i < har_total(s->chunked); ++i)
                values += " " + std::to_string(static_cast<int>(
                                    *static_cast<double*>(har_access(&s->chunked, 0, i, 1))));
        if (name == "bounded")
            for (int i = 0; i < 4; ++i)
                values += " " + std::to_string(static_cast<int>(s->bounded[i]));
        if (name == "grid")
            for (int i = 0; i < 6; ++i)
                values += " " + std::to_string(s->grid[i / 3][i % 3]);
        std::printf("%s %s %d%s id %d\n", c.member, c.arrlen, status, values.c_str(), s->id);
        fx_free_sample(s);
        ugc_dispose(&h, 0);
    }
    // A text node of an array of fixed-length texts stays inside the
    // array's room (the structure alone on the heap: past it is outside).
    struct Names {
        char names[2][8];
    };
    dd_entry member = entryOf("names", DD_STRING | DD_FIXED, offsetof(Names, names));
    member.dims[0] = 2;
    member.dims[1] = 8;
    dd_entry names = entryOf("Names", DD_STRUCT, 0);
    names.members = &member;
    names.member_count = 1;
    names.size = sizeof(Names);
    gXmlNodes = {{1, "names", "", "[2]", {"abcdefghijklmnopqrstuvwxyz"}}};
    gXmlNext = 0;
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    h->data_format = 4;
    h->version = 1420;
    auto* n = new Names{};
    const int status = ugc_readstruct(h, 1, &names, n);
    std::printf("names %d %s\n", status, n->names[0]);
    delete n;
    ugc_dispose(&h, 0);
}

TEST_F(UgcStructText, XmlArrayNodesPastTheLengthAreNotStored) {
    std::string out;
    const int rc = runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                             "--gtest_filter=UgcStructText.DISABLED_XmlSurplusNodesChild"},
                            "", &out);
    EXPECT_EQ(rc, 0) << out;
    for (const char* line :
         {"counted [2] 99 1 2 id 7\n", "xar [2] 99 1 2 id 7\n", "chunked [2] 99 1 2 id 7\n",
          "bounded [4] 99 1 2 3 4 id 7\n", "grid [2][3] 99 1 2 3 4 5 6 id 7\n",
          // As many nodes as the length: read whole, the members after too.
          "counted [3] 0 1 2 3 id 12\n",
          // Cut at the end of the room: a format error.
          "names 99 abcdefghijklmno\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// ===========================================================================
// 6. Array lengths from the file
// ===========================================================================

// The compact form of an unsigned count.
std::string compactCount(uint32_t n) {
    return bytes({UGC22C_BYTES4, static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                  static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)});
}

// The sample written in mode with member's first dimension made n.
std::string withLength(std::string data, int mode, const std::string& member, uint32_t n) {
    if (mode == 5) {
        size_t at = data.find(member + std::string(1, '\0')) + member.size() + 1;
        // A member after a structure's end is declared with the levels up
        // first.
        const auto up = static_cast<unsigned char>(data[at]);
        if (up >= UGC22C_UP && up < UGC22C_UP_N)
            ++at;
        EXPECT_EQ(static_cast<unsigned char>(data[at]), UGC22C_DIMS1);
        const auto first = static_cast<unsigned char>(data[at + 1]);
        const size_t length = first < 0x80 ? 1 : first < 0xC0 ? 2 : first < 0xE0 ? 3 : 0;
        EXPECT_NE(length, 0u);
        return data.replace(at + 1, length, compactCount(n));
    }
    const std::string key = mode == 0 ? "1 " + member + " [" : "@" + member + " ";
    const size_t open = data.find('[', data.find(key));
    return data.replace(open + 1, data.find(']', open) - open - 1, std::to_string(n));
}

// The sample written in lines with the text between member's brackets made
// dims; with dims "none" the brackets go.
std::string withDims(std::string data, int mode, const std::string& member,
                     const std::string& dims) {
    const std::string key = mode == 0 ? "1 " + member + " [" : "@" + member + " ";
    const size_t open = data.find('[', data.find(key));
    const size_t close = data.find(']', open);
    if (dims == "none")
        return data.erase(open - 1, close - open + 2);
    return data.replace(open + 1, close - open - 1, dims);
}

// The member's length as read, and where its storage is.
long long lengthOf(const FxSample& s, const std::string& member) {
    if (member == "xar")
        return xar_count(s.xar);
    if (member == "chunked")
        return har_total(s.chunked);
    if (member == "capped")
        return s.capped ? s.capped_len : -1;
    if (member == "inline_vals")
        return s.inline_len;
    return s.counted ? s.count : -1;
}

// The member holds nothing: no storage and a length of 0.
bool releasedOf(const FxSample& s, const std::string& member) {
    if (member == "xar")
        return s.xar == nullptr;
    if (member == "chunked")
        return s.chunked == nullptr;
    if (member == "capped")
        return s.capped == nullptr && s.capped_len == 0;
    if (member == "inline_vals")
        return false;  // held in the structure
    return s.counted == nullptr && s.count == 0;
}

// The case a fuzz run met: the sample with the chunked array's length made
// 64967295 (and the same for an xarray and a counted array), in both field
// modes and compact. The read ends with a status, inside an address space
// that may grow by 128 MB; in lines the array ends at the values the file
// gave and the other members read as written, in compact form the read
// ends with 26 and the array is released. Lengths backed by values, here
// by a repeat, take what memory gives and end with 26 at its limit.
TEST_F(UgcStructText, ALengthTheFileDoesNotBackTakesNoMemory) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    FxSample* original = fx_build_sample(h, 1);
    struct Case {
        std::string what;
        int mode;
        std::string member;
        std::string data;
        int status;
        long long length;         // -1: released (no storage, length 0)
        long long poolLimit = 0;  // the reads' pool's limit, the part's size known; 0 none
    };
    std::vector<Case> cases;
    for (int mode : {0, 1, kCompact}) {
        const std::string written = writeIn(mode, &fx_sample_entry, original);
        // Lines end the array at the elements they give, the sample's own;
        // a compact array takes as many values as its length says, so the
        // fields after it read as values until they fail as such, which
        // leaves the array empty.
        for (const auto& [member, given] :
             {std::pair<std::string, int>{"chunked", 6}, {"xar", 4}, {"counted", 2}}) {
            cases.push_back({"mode " + std::to_string(mode) + " " + member, mode, member,
                             withLength(written, mode, member, 64967295), mode == kCompact ? 26 : 0,
                             mode == kCompact ? -1 : given});
        }
    }
    // The same rule for capped and inline-counted arrays (the sample's
    // capped array holds 3 values of 10, its inline one 1 of 6), and for the
    // other kinds in the same rows: a length past the values ends at them;
    // brackets with 0 or no number give an empty array, its values dropped.
    struct Dims {
        std::string member;
        std::string dims;
        int status;
        long long length;
    };
    const Dims dimsRows[] = {
        {"capped", "5", 0, 3},
        {"capped", "9", 0, 3},
        {"capped", "10", 0, 3},
        {"capped", "11", 0, 3},
        {"capped", "2147483647", 0, 3},
        {"capped", "0", 0, 0},
        {"capped", "", 0, 0},
        {"capped", "x", 0, 0},
        {"capped", "0x4", 0, 0},
        {"inline_vals", "5", 0, 1},
        {"inline_vals", "6", 0, 1},
        {"inline_vals", "9", 0, 1},
        {"inline_vals", "2147483647", 0, 1},
        {"inline_vals", "0", 0, 0},
        {"inline_vals", "", 0, 0},
        {"inline_vals", "x", 0, 0},
        {"capped", "none", 0, 0},  // no brackets: its length member's 0
        {"counted", "9", 0, 2},
        {"counted", "268435455", 0, 2},
        {"xar", "9", 0, 4},
        {"chunked", "9", 0, 6},
        // Elements that would take 2 GiB or more: refused before any
        // value is read, the array released and the members after unread.
        {"xar", "268435456", 0, 4},
        {"xar", "536870912", 26, -1},
        {"chunked", "268435456", 26, -1},
        {"counted", "268435456", 26, -1},
        // Shorter than the values: kept, the surplus a format status.
        {"counted", "1", 99, 1},
        {"capped", "1", 99, 1},
    };
    for (int mode : {0, 1}) {
        const std::string written = writeIn(mode, &fx_sample_entry, original);
        for (const Dims& row : dimsRows)
            cases.push_back(
                {"mode " + std::to_string(mode) + " " + row.member + " [" + row.dims + "]", mode,
                 row.member, withDims(written, mode, row.member, row.dims), row.status,
                 row.length});
    }
    {
        // A length the part's bytes could back gets its whole room at once;
        // a pool that refuses it leaves the array to grow from its first
        // room: the lines rule holds under a limit.
        std::string padded = writeIn(0, &fx_sample_entry, original);
        std::string pad;
        for (int i = 0; i < 100000; ++i)
            pad += "1 pad 0123456789\n";
        padded += pad;  // unknown members after the array, skipped
        for (const auto& [member, given] :
             {std::pair<std::string, int>{"chunked", 6}, {"xar", 4}, {"counted", 2}})
            cases.push_back({"whole room refused, " + member, 0, member,
                             withLength(padded, 0, member, 500000), 0, given, 1 << 20});
    }
    if (!kSanitized) {
        std::string named = writeIn(0, &fx_sample_entry, original);
        const size_t row = named.find("2 chunked ");
        named.replace(row, named.find('\n', row) - row, "2 chunked 64967295*1.5");
        cases.push_back({"a repeat backs the length, named", 0, "chunked",
                         withLength(named, 0, "chunked", 64967295), 26, -1});
        const std::string head =
            declare(0, "FxSample") + bytes({0xE2}) + declare(1, "id") + bytes({0x08});
        cases.push_back({"a repeat backs the length, compact", kCompact, "chunked",
                         head + declare(2, "chunked") + bytes({UGC22C_DIMS1}) +
                             compactCount(64967295) + bytes({0x0F, UGC22C_REPEAT}) +
                             compactCount(64967294) + bytes({0xF1}),
                         26, -1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = inChildWithRoom(size_t{128} << 20, [&] {
            FxSample* r = blank();
            if (c.poolLimit)
                mReadPool = alloc_memmgr(0, c.poolLimit);
            const int status = c.poolLimit
                                   ? read(c.data, &fx_sample_entry, r, c.mode, 1420, false, true)
                                   : readIn(c.mode, c.data, &fx_sample_entry, r);
            const long long length = lengthOf(*r, c.member);
            std::string out =
                "status " + std::to_string(status) + " length " +
                (releasedOf(*r, c.member) ? std::string("released") : std::to_string(length));
            if (status == 0) {
                // Every other member as written.
                FxSample* expected = blank();
                *expected = *original;
                if (c.member == "xar") {
                    expected->xar = r->xar;
                } else if (c.member == "chunked") {
                    expected->chunked = r->chunked;
                } else if (c.member == "capped") {
                    expected->capped_len = r->capped_len;
                } else if (c.member == "inline_vals") {
                    expected->inline_len = r->inline_len;
                } else {
                    expected->count = r->count;
                    expected->counted = r->counted;
                }
                const std::string diff = fx_compare(*expected, *r);
                out += diff.empty() ? ", others as written" : ", " + diff;
            }
            return out;
        });
        EXPECT_EQ(got, "status " + std::to_string(c.status) + " length " +
                           (c.length < 0 ? std::string("released") : std::to_string(c.length)) +
                           (c.status == 0 ? ", others as written" : ""));
    }
    fx_free_sample(original);
    ugc_dispose(&h, 0);
}

// A counted array after its length member, then an xarray.
struct Lengths {
    int id;
    int count;
    double* counted;
    int* xar;
};

dd_entry* lengthsEntry() {
    static dd_entry members[4] = {
        entryOf("id", DD_INT, offsetof(Lengths, id)),
        entryOf("count", DD_INT, offsetof(Lengths, count)),
        entryOf("counted", DD_DOUBLE | DD_COUNTED, offsetof(Lengths, counted)),
        entryOf("xar", DD_INT | DD_XARRAY, offsetof(Lengths, xar))};
    members[2].length_field = "count";
    static dd_entry entry = [] {
        dd_entry e = entryOf("Lengths", DD_STRUCT, 0);
        e.members = members;
        e.member_count = 4;
        e.size = sizeof(Lengths);
        return e;
    }();
    return &entry;
}

std::u16string wideOf(const std::string& path) {
    std::u16string out(path.size() + 1, u'\0');
    wcs_from_utf8(out.data(), path.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// Field modes of a model file's tag: 0 named lines, 1 numbered lines, 5
// compact.
constexpr int kNamedLines = 0;
constexpr int kNumberedLines = 1;
constexpr int kCompactTag = 5;

// A model file holding {7, 4, four doubles, an xarray of 3} under "MAIN",
// written in mode; its bytes.
std::string lengthsFile(const std::string& path, int mode) {
    double values[4] = {1.5, 2.5, 3.5, 4.5};
    Lengths s{7, 4, values, static_cast<int*>(memmgr_xar_alloc(nullptr, 3, sizeof(int), 4))};
    for (int i = 0; i < 3; ++i)
        s.xar[i] = 10 + i;
    if (mode == kNamedLines)
        add_debug_number(RUN_MODE_NO_FIELD_MODE);
    const int binary = ugc_set_tag_binary(mode == kCompactTag);
    const int written =
        ugc_write_tagstruct_file(wideOf(path).c_str(), 1, u"MAIN", &s, lengthsEntry(), nullptr);
    ugc_set_tag_binary(binary);
    remove_debug_number(RUN_MODE_NO_FIELD_MODE);
    xar_free(&s.xar);
    EXPECT_EQ(written, 0);
    return readFile(path + ".1");
}

// The file with member's length made n, its table-of-contents entry
// following the tag's new size. In compact form -1 is the code of a signed
// -1 and a length past 32 bits the largest unsigned one, neither of them a
// length.
std::string withFileLength(std::string file, int mode, const std::string& member, long long n) {
    const size_t tag = file.find("#MAIN\n");
    const size_t before = file.size();
    if (mode == kCompactTag) {
        const size_t at = file.find(member + std::string(1, '\0'), tag) + member.size() + 1;
        EXPECT_EQ(static_cast<unsigned char>(file[at]), UGC22C_DIMS1);
        EXPECT_LT(static_cast<unsigned char>(file[at + 1]), 0x80);
        file.replace(at + 1, 1,
                     n == -1                     ? bytes({UGC22C_MINUS_ONE})
                     : n < 0 || n > 0xFFFFFFFFll ? compactCount(0xFFFFFFFFu)
                                                 : compactCount(static_cast<uint32_t>(n)));
    } else {
        const std::string key = mode == kNamedLines ? "1 " + member + " [" : "@" + member + " ";
        const size_t open = file.find('[', file.find(key, tag));
        file.replace(open + 1, file.find(']', open) - open - 1, std::to_string(n));
    }
    // "MAIN <offset> <length> <data length> ..." in hex, padded with '#'.
    const long long grown = static_cast<long long>(file.size()) - static_cast<long long>(before);
    const size_t line = file.find("\nMAIN ") + 1;
    const size_t end = file.find('\n', line);
    char name[8];
    unsigned offset = 0, length = 0, data = 0;
    char rest[128] = "";
    EXPECT_EQ(std::sscanf(file.substr(line, end - line).c_str(), "%7s %x %x %x %127[^#]", name,
                          &offset, &length, &data, rest),
              5);
    char text[256];
    std::snprintf(text, sizeof text, "MAIN %x %llx %llx %s", offset,
                  static_cast<unsigned long long>(length + grown),
                  static_cast<unsigned long long>(data + grown), rest);
    std::string entry = text;
    entry.resize(end - line, '#');
    file.replace(line, end - line, entry);
    return file;
}

// What a read left: the status, the id, the counted array's length member
// and values (null without storage), the xarray's values.
std::string lengthsRead(const Lengths& r, int status) {
    std::string out = std::to_string(status) + ": id " + std::to_string(r.id) + ", count " +
                      std::to_string(r.count);
    auto list = [&](auto* values, int n) {
        if (!values)
            return std::string(" null");
        std::string t = " [";
        for (int i = 0; i < n && i < 8; ++i) {
            char v[32];
            std::snprintf(v, sizeof v, "%s%g", i ? "," : "", static_cast<double>(values[i]));
            t += v;
        }
        return t + (n > 8 ? ",...]" : "]");
    };
    out += list(r.counted, r.count);
    out += ", xar" + list(r.xar, r.xar ? xar_count(r.xar) : 0);
    return out;
}

// One rule for a malformed array length in every form: a negative length,
// or one that cannot be read, is a format error (26); a length past the
// values stored ends the array at them in lines, and is a format error in
// compact form, where the values have no separators. A read that ends in a
// format error, or in a refusal of memory, leaves the array released with
// its length member 0: no length claims more elements than the file gave.
// Read through the whole-file entry; the file holds four doubles and three
// xarray values.
TEST_F(UgcStructText, AMalformedArrayLengthReadsAlikeInEveryForm) {
    const std::string asWritten = "0: id 7, count 4 [1.5,2.5,3.5,4.5], xar [10,11,12]";
    const std::string countedFailed = "26: id 7, count 0 null, xar null";
    const std::string xarFailed = "26: id 7, count 4 [1.5,2.5,3.5,4.5], xar null";
    struct Row {
        const char* member;
        long long length;
        std::string lines;    // named and numbered lines
        std::string compact;  // empty: not tried
    };
    const Row rows[] = {
        {"counted", 4, asWritten, asWritten},
        {"counted", 127, asWritten, countedFailed},
        {"counted", 64967295, asWritten, countedFailed},
        {"counted", 268435455, asWritten, countedFailed},
        {"counted", 0, "0: id 7, count 0 [], xar [10,11,12]", ""},
        {"counted", -1, countedFailed, countedFailed},
        {"counted", 536870911, countedFailed, countedFailed},
        {"counted", 2147483647, countedFailed, countedFailed},
        {"counted", 99999999999, countedFailed, countedFailed},
        {"counted", 4294967300, countedFailed, countedFailed},  // 4 in 32 bits
        {"xar", 3, asWritten, asWritten},
        {"xar", 127, asWritten, xarFailed},
        {"xar", 64967295, asWritten, xarFailed},
        {"xar", 268435455, asWritten, xarFailed},
        {"xar", 536870911, asWritten, xarFailed},
        {"xar", 0, "0: id 7, count 4 [1.5,2.5,3.5,4.5], xar null", ""},
        {"xar", -1, xarFailed, xarFailed},
        {"xar", 2147483647, xarFailed, xarFailed},
        {"xar", 99999999999, xarFailed, xarFailed},
        {"xar", 4294967299, xarFailed, xarFailed},  // 3 in 32 bits
    };
    for (int mode : {kNamedLines, kNumberedLines, kCompactTag}) {
        const std::string path = mDir.file("lengths" + std::to_string(mode) + ".prt");
        const std::string written = lengthsFile(path, mode);
        for (const Row& row : rows) {
            const std::string& want = mode == kCompactTag ? row.compact : row.lines;
            if (want.empty())
                continue;
            SCOPED_TRACE("mode " + std::to_string(mode) + " " + row.member + " [" +
                         std::to_string(row.length) + "]");
            const std::string name = mDir.file("malformed.prt");
            std::ofstream(name + ".1", std::ios::binary)
                << withFileLength(written, mode, row.member, row.length);
            Lengths r{};
            int version = 0;
            const int status = ugc_read_tagstruct_from_file(
                wideOf(name + ".1").c_str(), 1, u"MAIN", lengthsEntry(), &r, nullptr, 0, &version);
            EXPECT_EQ(lengthsRead(r, status), want);
            rlsmem(r.counted);
            xar_free(&r.xar);
        }
    }
}

// Run in a child of its own (the switch is decided once per process): with
// a regression run mode the same format errors end the read with 99, the
// array released as under the protection.
TEST_F(UgcStructText, DISABLED_MalformedLengthProtectionOffChild) {
    set_run_mode(RUN_MODE_REGRESSION_A);
    for (int mode : {kNumberedLines, kCompactTag}) {
        const std::string path = mDir.file("off" + std::to_string(mode) + ".prt");
        const std::string written = lengthsFile(path, mode);
        for (const auto& [member, length] :
             {std::pair<const char*, long long>{"xar", -1}, {"counted", 64967295}}) {
            const std::string name = mDir.file("off.prt.1");
            std::ofstream(name, std::ios::binary) << withFileLength(written, mode, member, length);
            Lengths r{};
            const int status = ugc_read_tagstruct_from_file(
                wideOf(name).c_str(), 1, u"MAIN", lengthsEntry(), &r, nullptr, 0, nullptr);
            std::printf("mode %d %s [%lld] %s\n", mode, member, length,
                        lengthsRead(r, status).c_str());
            rlsmem(r.counted);
            xar_free(&r.xar);
        }
    }
    set_run_mode(0);
}

TEST_F(UgcStructText, AMalformedArrayLengthWithTheProtectionOff) {
    std::string out;
    const int rc =
        runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=UgcStructText.DISABLED_MalformedLengthProtectionOffChild"},
                 "", &out);
    EXPECT_EQ(rc, 0) << out;
    for (const char* line :
         {"mode 1 xar [-1] 99: id 7, count 4 [1.5,2.5,3.5,4.5], xar null\n",
          "mode 1 counted [64967295] 0: id 7, count 4 [1.5,2.5,3.5,4.5], xar [10,11,12]\n",
          "mode 5 xar [-1] 99: id 7, count 4 [1.5,2.5,3.5,4.5], xar null\n",
          "mode 5 counted [64967295] 99: id 7, count 0 null, xar null\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// Each element of an array of structures has its own line or field
// header: in every form the array ends at the elements given, status 0, its
// length member saying how many, and a shorter length drops the surplus
// elements; the members after it read. A length of 0 gives an empty array
// (an xarray or a chunked array null), its elements dropped, except in
// compact form, where an xarray or a chunked array given 0 with its
// elements after it ends the read with 26 (a counted array reads 0 and
// goes on).
TEST_F(UgcStructText, AnArrayOfStructuresEndsAtTheElementsGiven) {
    struct Pair {
        int a;
        int b;
    };
    struct Holder {
        int id;
        int n;
        Pair* pairs;
        Pair* xpairs;
        har cpairs;
        int after;
    };
    dd_entry pair[2] = {entryOf("a", DD_INT, offsetof(Pair, a)),
                        entryOf("b", DD_INT, offsetof(Pair, b))};
    dd_entry members[6] = {entryOf("id", DD_INT, offsetof(Holder, id)),
                           entryOf("n", DD_INT, offsetof(Holder, n)),
                           entryOf("pairs", DD_STRUCT | DD_COUNTED, offsetof(Holder, pairs)),
                           entryOf("xpairs", DD_STRUCT | DD_XARRAY, offsetof(Holder, xpairs)),
                           entryOf("cpairs", DD_STRUCT | DD_CHUNKED, offsetof(Holder, cpairs)),
                           entryOf("after", DD_INT, offsetof(Holder, after))};
    members[2].length_field = "n";
    for (int k = 2; k < 5; ++k) {
        members[k].members = pair;
        members[k].member_count = 2;
        members[k].size = sizeof(Pair);
    }
    dd_entry holder = entryOf("Holder", DD_STRUCT, 0);
    holder.members = members;
    holder.member_count = 6;
    holder.size = sizeof(Holder);
    Pair two[2] = {{1, 2}, {3, 4}};
    Holder written{9,
                   2,
                   two,
                   static_cast<Pair*>(memmgr_xar_alloc(nullptr, 2, sizeof(Pair), 4)),
                   memmgr_har_alloc(nullptr, 2, sizeof(Pair), 4),
                   11};
    std::copy(two, two + 2, written.xpairs);
    for (int i = 0; i < 2; ++i)
        *static_cast<Pair*>(har_access(&written.cpairs, 0, i, 1)) = two[i];
    // What a read left of member: the status, its elements (their b, or
    // null without storage), the member after the arrays.
    auto readOf = [](const Holder& r, const std::string& member, int status) {
        const int n = member == "pairs"    ? (r.pairs ? r.n : -1)
                      : member == "xpairs" ? (r.xpairs ? xar_count(r.xpairs) : -1)
                                           : (r.cpairs ? har_total(r.cpairs) : -1);
        std::string out = std::to_string(status) + ":" + (n < 0 ? " null" : n == 0 ? " empty" : "");
        for (int i = 0; i < n; ++i) {
            const Pair& p = member == "pairs" ? r.pairs[i]
                            : member == "xpairs"
                                ? r.xpairs[i]
                                : *static_cast<Pair*>(har_access(&r.cpairs, 0, i, 1));
            out += " " + std::to_string(p.b);
        }
        return out + ", after " + std::to_string(r.after);
    };
    struct Row {
        int mode;  // -1: every form
        std::string member;
        uint32_t length;
        std::string want;
    };
    std::vector<Row> rows;
    for (const char* member : {"pairs", "xpairs", "cpairs"}) {
        rows.push_back({-1, member, 5, "0: 2 4, after 11"});
        rows.push_back({-1, member, 1000, "0: 2 4, after 11"});
        rows.push_back({-1, member, 1, "0: 2, after 11"});
    }
    rows.push_back({-1, "pairs", 0, "0: empty, after 11"});
    for (const char* member : {"xpairs", "cpairs"}) {
        rows.push_back({0, member, 0, "0: null, after 11"});
        rows.push_back({1, member, 0, "0: null, after 11"});
        rows.push_back({kCompact, member, 0, "26: null, after 0"});
    }
    for (int mode : {0, 1, kCompact}) {
        const std::string text = writeIn(mode, &holder, &written);
        for (const Row& row : rows) {
            if (row.mode != -1 && row.mode != mode)
                continue;
            SCOPED_TRACE("mode " + std::to_string(mode) + " " + row.member + " [" +
                         std::to_string(row.length) + "]");
            Holder r{};
            const int status =
                readIn(mode, withLength(text, mode, row.member, row.length), &holder, &r);
            EXPECT_EQ(readOf(r, row.member, status), row.want);
            rlsmem(r.pairs);
            xar_free(&r.xpairs);
            har_free(&r.cpairs);
        }
    }
    xar_free(&written.xpairs);
    har_free(&written.cpairs);
}

// An array whose writer puts its length and no values (no data) keeps that
// length when read, past its first room as within it.
TEST_F(UgcStructText, AnArrayWrittenWithoutValuesKeepsItsLength) {
    struct Holder {
        int id;
        int* values;
    };
    dd_entry members[2] = {
        entryOf("id", DD_INT, offsetof(Holder, id)),
        entryOf("values", DD_INT | DD_XARRAY | DD_NO_DATA, offsetof(Holder, values))};
    dd_entry holder = entryOf("Holder", DD_STRUCT, 0);
    holder.members = members;
    holder.member_count = 2;
    holder.size = sizeof(Holder);
    for (int n : {3, 5000}) {
        Holder written{4, static_cast<int*>(memmgr_xar_alloc(nullptr, n, sizeof(int), 4))};
        for (int format : {0, 1}) {
            SCOPED_TRACE("format " + std::to_string(format) + " length " + std::to_string(n));
            Holder r{};
            EXPECT_EQ(read(write(&holder, &written, format), &holder, &r, format), 0);
            EXPECT_EQ(r.id, 4);
            EXPECT_EQ(xar_count(r.values), n);
            xar_free(&r.values);
        }
        xar_free(&written.values);
    }
}

// A length the file backs with values past what the reads' pool may hold:
// the read ends with 26 whether the first room or a later one is refused,
// the member's storage is released (null), nothing goes to the abort
// handler (by default the end of a host) and once the sample is freed the
// pool holds nothing. With the room there the file reads back as written.
TEST_F(UgcStructText, AnArrayMemoryRefusesEndsTheReadWithNoMemory) {
    constexpr int n = 20000;  // past 64 KB as ints too
    struct Kind {
        const char* member;
        std::function<void(FxSample*, btkMemMgr*)> fill;
    };
    const Kind kinds[] = {
        {"xar",
         [](FxSample* s, btkMemMgr* pool) {
             xar_free(&s->xar);
             s->xar = static_cast<int*>(memmgr_xar_alloc(pool, n, sizeof(int), 4));
             for (int i = 0; i < n; ++i)
                 s->xar[i] = i;
         }},
        {"chunked",
         [](FxSample* s, btkMemMgr*) {
             har_resize(&s->chunked, n);
             for (int i = 0; i < n; ++i)
                 *static_cast<double*>(har_access(&s->chunked, 0, i, 1)) = i * 0.5;
         }},
        {"counted",
         [](FxSample* s, btkMemMgr* pool) {
             rlsmem(s->counted);
             s->count = n;
             s->counted = static_cast<double*>(memmgr_getmem(pool, n * sizeof(double)));
             for (int i = 0; i < n; ++i)
                 s->counted[i] = -i;
         }},
    };
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    for (int mode : {0, 1, kCompact}) {
        // What a read of the plain sample takes from its pool.
        FxSample* plain = fx_build_sample(h, 1);
        const std::string plainText = writeIn(mode, &fx_sample_entry, plain);
        fx_free_sample(plain);
        mReadPool = alloc_memmgr(0, -1);
        FxSample* r = blank();
        ASSERT_EQ(readIn(mode, plainText, &fx_sample_entry, r), 0);
        const size_t before = mReadPoolBytes;
        fx_free_sample(r);
        for (const Kind& kind : kinds) {
            FxSample* s = fx_build_sample(h, 1);
            kind.fill(s, ugc_get_pool(h));
            const std::string text = writeIn(mode, &fx_sample_entry, s);
            // Room for the read up to the array, then less than its first
            // room of 4 KB, or than its elements.
            for (size_t limit : {before + 2048, before + 65536}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " " + kind.member + " limit " +
                             std::to_string(limit - before));
                AbortRecorder reports;
                mReadPool = alloc_memmgr(0, static_cast<long long>(limit));
                r = blank();
                EXPECT_EQ(readIn(mode, text, &fx_sample_entry, r), 26);
                EXPECT_EQ(lengthOf(*r, kind.member),
                          kind.member == std::string("counted") ? -1 : 0);
                EXPECT_EQ(reports.texts(), std::vector<std::string>{});
                fx_free_sample(r);
                EXPECT_EQ(liveBlocks(mReadPool), 0u);
            }
            mReadPool = nullptr;
            r = blank();
            EXPECT_EQ(readIn(mode, text, &fx_sample_entry, r), 0);
            // Written again, the copy gives the same text (the fixture's
            // comparison walks a chunked array in quadratic time).
            EXPECT_EQ(writeIn(mode, &fx_sample_entry, r), text);
            fx_free_sample(r);
            fx_free_sample(s);
        }
    }
    ugc_dispose(&h, 0);
}

// A valid array grows in place as its values come: the read never holds
// its old room and its new one at once, so a pool that holds what the read
// keeps, and 4 KB more, reads it (counted arrays took a new room and copied
// the elements into it at each doubling).
TEST_F(UgcStructText, AValidArrayGrowsWithinWhatTheReadKeeps) {
    constexpr int n = 4000;  // the last room before it is 16 KB as doubles
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    for (int mode : {0, 1, kCompact}) {
        for (const char* member : {"xar", "chunked", "counted"}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " " + member);
            FxSample* s = fx_build_sample(h, 1);
            const std::string kind = member;
            if (kind == "xar") {
                xar_resize(&s->xar, n);
                for (int i = 0; i < n; ++i)
                    s->xar[i] = i;
            } else if (kind == "chunked") {
                har_resize(&s->chunked, n);
                for (int i = 0; i < n; ++i)
                    *static_cast<double*>(har_access(&s->chunked, 0, i, 1)) = i * 0.5;
            } else {
                rlsmem(s->counted);
                s->count = n;
                s->counted = static_cast<double*>(memmgr_getmem(nullptr, n * sizeof(double)));
                for (int i = 0; i < n; ++i)
                    s->counted[i] = -i;
            }
            const std::string text = writeIn(mode, &fx_sample_entry, s);
            mReadPool = alloc_memmgr(0, -1);
            FxSample* r = blank();
            ASSERT_EQ(readIn(mode, text, &fx_sample_entry, r), 0);
            const size_t kept = mReadPoolBytes;
            EXPECT_EQ(lengthOf(*r, kind), n);
            fx_free_sample(r);
            mReadPool = alloc_memmgr(0, static_cast<long long>(kept + 4096));
            r = blank();
            EXPECT_EQ(readIn(mode, text, &fx_sample_entry, r), 0);
            EXPECT_EQ(fx_compare(*s, *r), "");
            fx_free_sample(r);
            fx_free_sample(s);
            mReadPool = nullptr;
        }
    }
    ugc_dispose(&h, 0);
}

// An array member the file gives twice in one structure: the second
// replaces the first, whose storage and what its elements hold are freed
// then (nothing else reaches them), so once the caller frees the structure
// the reads' pool holds nothing.
TEST_F(UgcStructText, AnArrayGivenTwiceLeavesNothingOnceFreed) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    FxSample* original = fx_build_sample(h, 1);
    for (int mode : {0, 1}) {
        const std::string written = write(&fx_sample_entry, original, mode);
        for (const char* member : {"counted", "xar", "chunked", "capped", "pointers"}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " " + member);
            // The member's line and its values' lines, once more after them.
            const std::string key = mode == 0 ? "\n1 " + std::string(member) + " [" : "";
            size_t at = 0;
            if (mode == 0) {
                at = written.find(key) + 1;
            } else {
                // Numbered lines name the member in the table of names.
                const size_t name = written.find("@" + std::string(member) + " ");
                ASSERT_NE(name, std::string::npos);
                const std::string number =
                    written.substr(name + std::strlen(member) + 2,
                                   written.find_first_of(" \n", name + std::strlen(member) + 2) -
                                       name - std::strlen(member) - 2);
                at = written.find("\n1 " + number + " [") + 1;
            }
            ASSERT_NE(at, std::string::npos + 1);
            const size_t end = written.find("\n1 ", at) + 1;
            std::string twice = written;
            twice.insert(end, written.substr(at, end - at));
            mReadPool = alloc_memmgr(0, -1);
            FxSample* r = blank();
            EXPECT_EQ(read(twice, &fx_sample_entry, r, mode), 0);
            EXPECT_EQ(fx_compare(*original, *r), "");
            fx_free_sample(r);
            EXPECT_EQ(liveBlocks(mReadPool), 0u);
            mReadPool = nullptr;
        }
    }
    fx_free_sample(original);
    ugc_dispose(&h, 0);
}

// Kilobytes of the process's peak resident set (VmHWM), "5" written to
// clear_refs having set it to what is resident now; -1 when unknown.
long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A chunked array's length that the part's bytes could back, given one
// value: its chunks are made as its values come (a whole room of chunks at
// once took 84 MB here, a block for every 8 elements), so the read's peak
// stays within the 8 MB part's size.
TEST_F(UgcStructText, AChunkedLengthThePartBacksTakesMemoryAsValuesCome) {
    constexpr int kLength = 4000000;
    std::string text = "0 FxSample\n1 chunked [" + std::to_string(kLength) + "]\n2 chunked 1.5\n";
    for (int i = 0; i < kLength / 8; ++i)
        text += "1 pad 0123456789\n";  // unknown members after the array, skipped
    const std::string got = inChildWithRoom(size_t{1} << 30, [&] {
        // The child holds the heap the program made and freed before, under
        // the thresholds its large blocks raised: handed back, and large
        // blocks mapped apart, as in a fresh process, the read's blocks
        // count wherever they are placed.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peakKilobytes();
        FxSample* r = blank();
        const int status = read(text, &fx_sample_entry, r, 0, 1420, false, true);
        const long grew = peakKilobytes() - before;
        const std::string out =
            "status " + std::to_string(status) + " length " +
            std::to_string(har_total(r->chunked)) +
            (before > 0 && grew < 8 << 10 ? std::string(", within the part")
                                          : ", peak grew by " + std::to_string(grew) + " KB") +
            "\n" + std::to_string(grew);
        fx_free_sample(r);
        return out;
    });
    // Every run says what it saw, passed or not.
    const size_t cut = got.find('\n');
    std::printf("the read's peak grew by %s KB\n",
                cut == std::string::npos ? "?" : got.c_str() + cut + 1);
    std::fflush(stdout);
    EXPECT_EQ(got.substr(0, cut), "status 0 length 1, within the part");
}

// A list of cells, each with a counted array, an xarray and a chunked
// array.
struct Cell {
    int n;
    double* vals;
    int* marks;
    har parts;
    Cell* next;
};
struct Cells {
    int id;
    Cell* first;
};

// Many arrays in one part of some hundreds of KB, each declaring a length
// past its values and giving one (lines end an array at the values they
// give): each array ends at its value with its room cut back to it (a
// chunked array's pointers to its chunks too), not a first room or a whole
// room kept for each, so the part reads whole into a pool limited to what
// the same part with the lengths written took and 1 MB more, whether the
// lengths run past the part or not.
TEST_F(UgcStructText, ManyLengthsPastThePartTakeOnlyTheirValues) {
    constexpr int kCells = 10000;
    dd_entry cell[5] = {entryOf("n", DD_INT, offsetof(Cell, n)),
                        entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Cell, vals)),
                        entryOf("marks", DD_INT | DD_XARRAY, offsetof(Cell, marks)),
                        entryOf("parts", DD_DOUBLE | DD_CHUNKED, offsetof(Cell, parts)),
                        entryOf("next", DD_STRUCT | DD_POINTER | DD_LINKED, offsetof(Cell, next))};
    cell[1].length_field = "n";
    // Pointers to the cell's own table, where its length member is found.
    cell[4].members = cell;
    cell[4].member_count = 5;
    cell[4].size = sizeof(Cell);
    dd_entry top[2] = {entryOf("id", DD_INT, offsetof(Cells, id)),
                       entryOf("first", DD_STRUCT | DD_POINTER, offsetof(Cells, first))};
    top[1].members = cell;
    top[1].member_count = 5;
    top[1].size = sizeof(Cell);
    dd_entry cells = entryOf("Cells", DD_STRUCT, 0);
    cells.members = top;
    cells.member_count = 2;
    cells.size = sizeof(Cells);

    std::vector<Cell> written(kCells);
    for (int i = 0; i < kCells; ++i) {
        Cell& c = written[i];
        c.n = 1;
        c.vals = static_cast<double*>(memmgr_getmem(nullptr, sizeof(double)));
        c.vals[0] = i + 0.5;
        c.marks = static_cast<int*>(memmgr_xar_alloc(nullptr, 1, sizeof(int), 4));
        c.marks[0] = i;
        c.parts = memmgr_har_alloc(nullptr, 1, sizeof(double), 4);
        *static_cast<double*>(har_access(&c.parts, 0, 0, 1)) = i + 0.25;
        c.next = i + 1 < kCells ? &written[i + 1] : nullptr;
    }
    Cells source{9, written.data()};
    // The cells read: as written, else the first that differs.
    auto check = [&](const Cells& r) {
        int i = 0;
        for (const Cell* c = r.first; c; c = c->next, ++i)
            if (i >= kCells || c->n != 1 || !c->vals || c->vals[0] != i + 0.5 ||
                xar_count(c->marks) != 1 || c->marks[0] != i || har_total(c->parts) != 1 ||
                *static_cast<double*>(har_access(&c->parts, 0, 0, 1)) != i + 0.25)
                return "cell " + std::to_string(i) + " differs";
        return i == kCells ? std::string("as written") : std::to_string(i) + " cells";
    };
    auto release = [](Cells& r) {
        for (Cell* c = r.first; c;) {
            Cell* next = c->next;
            rlsmem(c->vals);
            xar_free(&c->marks);
            har_free(&c->parts);
            rlsmem(c);
            c = next;
        }
        r.first = nullptr;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string text = write(&cells, &source, mode);
        ASSERT_GT(text.size(), size_t{300} << 10);
        // Every length made `length`.
        auto lengths = [&](const char* length) {
            std::string edited = text;
            for (const auto& [member, number] : {std::pair<const char*, const char*>{"vals", "4"},
                                                 {"marks", "5"},
                                                 {"parts", "6"}}) {
                const std::string from =
                    std::string("\n2 ") + (mode == 0 ? member : number) + " [1]\n";
                std::string to = from;
                to.replace(to.find('[') + 1, 1, length);
                std::string out;
                int replaced = 0;
                size_t done = 0;
                for (size_t at; (at = edited.find(from, done)) != std::string::npos; ++replaced) {
                    out.append(edited, done, at - done).append(to);
                    done = at + from.size();
                }
                edited = out.append(edited, done);
                EXPECT_EQ(replaced, kCells) << member;
            }
            return edited;
        };
        mReadPool = alloc_memmgr(0, -1);
        Cells r{};
        ASSERT_EQ(read(text, &cells, &r, mode), 0);
        const size_t took = mReadPoolBytes;
        EXPECT_EQ(check(r), "as written");
        release(r);
        // Past the part (520 MB as doubles), and within what the part's
        // bytes could back (800 KB as doubles): with the part's size known,
        // only the second gets its whole room at once.
        for (const char* length : {"64967295", "100000"}) {
            SCOPED_TRACE(length);
            mReadPool = alloc_memmgr(0, static_cast<long long>(took + (size_t{1} << 20)));
            Cells back{};
            EXPECT_EQ(read(lengths(length), &cells, &back, mode, 1420, false, true), 0);
            EXPECT_EQ(check(back), "as written");
            EXPECT_LE(mReadPoolBytes, took + 64) << "of " << took;
            release(back);
        }
        mReadPool = nullptr;
    }
    for (Cell& c : written) {
        rlsmem(c.vals);
        xar_free(&c.marks);
        har_free(&c.parts);
    }
}

// ===========================================================================
// 7. A member given again
// ===========================================================================

// Calls of operator new on this thread (the replacement at the end of the
// file counts them).
thread_local long gNewCalls = 0;

// Wide texts with a default: an inline-counted array (the default goes to
// its first element) and a fixed array of four dimensions (to each of its
// four elements).
struct Defaulted {
    int id;
    int n;
    wchar16* counted[3];
    wchar16* fixed[2][1][1][2];
    int after;
};

// The same members as one element each, written twice under one name.
struct DefaultedTwice {
    int id;
    wchar16* first[1];
    wchar16* second[1];
    int after;
};

std::string utf8Of(const wchar16* w) {
    if (!w)
        return "null";
    std::string out(4 * std::char_traits<char16_t>::length(w) + 1, '\0');
    wcs_to_utf8(out.data(), w);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Arrays of wide texts with defaults (ugcstruct.h rules 1 and 2), given
// twice in one structure with no
// values for their defaulted elements (an inline-counted array given a
// length of 0, a fixed one given one element of its four): the read ends
// with 0, the elements not given keep their default, the one given holds
// the second value, and once the caller frees the structure the reads'
// pool holds nothing. Each default is freed once: by the read when a value
// replaced it, else by the caller.
TEST_F(UgcStructText, DefaultedWideTextsGivenTwiceKeepTheirDefaults) {
    static dd_entry members[5] = {
        entryOf("id", DD_INT, offsetof(Defaulted, id)),
        entryOf("n", DD_INT, offsetof(Defaulted, n)),
        entryOf("counted", DD_WSTRING | DD_POINTER | DD_INLINE_COUNTED,
                offsetof(Defaulted, counted)),
        entryOf("fixed", DD_WSTRING | DD_POINTER | DD_FIXED, offsetof(Defaulted, fixed)),
        entryOf("after", DD_INT, offsetof(Defaulted, after))};
    members[2].dims[0] = 3;
    members[2].length_field = "n";
    members[2].default_text = "dflt";
    const int fixedDims[4] = {2, 1, 1, 2};
    std::copy(fixedDims, fixedDims + 4, members[3].dims);
    members[3].default_text = "dflt";
    dd_entry entry = entryOf("Defaulted", DD_STRUCT, 0);
    entry.members = members;
    entry.member_count = 5;
    entry.size = sizeof(Defaulted);

    struct Row {
        const char* member;
        int mode;
        std::string want;
    };
    const std::string counted = "status 0, counted 0: dflt null null, fixed dflt dflt dflt dflt";
    const std::string fixed = "status 0, counted 0: dflt null null, fixed two dflt dflt dflt";
    // Compact values have no separators: an inline-counted array given a
    // length of 0 cannot be followed by values there.
    const Row rows[] = {{"counted", 0, counted},
                        {"counted", 1, counted},
                        {"fixed", 0, fixed},
                        {"fixed", 1, fixed},
                        {"fixed", kCompact, fixed}};
    char16_t one[] = u"one", two[] = u"two";
    DefaultedTwice given{7, {one}, {two}, 9};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.member) + " mode " + std::to_string(row.mode));
        dd_entry twice[4] = {entryOf("id", DD_INT, offsetof(DefaultedTwice, id)),
                             entryOf(row.member, DD_WSTRING | DD_POINTER | DD_FIXED,
                                     offsetof(DefaultedTwice, first)),
                             entryOf(row.member, DD_WSTRING | DD_POINTER | DD_FIXED,
                                     offsetof(DefaultedTwice, second)),
                             entryOf("after", DD_INT, offsetof(DefaultedTwice, after))};
        twice[1].dims[0] = twice[2].dims[0] = 1;
        dd_entry writer = entryOf("Defaulted", DD_STRUCT, 0);
        writer.members = twice;
        writer.member_count = 4;
        writer.size = sizeof(DefaultedTwice);
        std::string data = writeIn(row.mode, &writer, &given);
        if (std::strcmp(row.member, "counted") == 0) {
            // A length of 0: the values on the file are dropped.
            for (size_t at = data.find("[1]"); at != std::string::npos; at = data.find("[1]"))
                data.replace(at, 3, "[0]");
        }
        mReadPool = alloc_memmgr(0, -1);
        Defaulted r{};
        const int status = readIn(row.mode, data, &entry, &r);
        std::string got =
            "status " + std::to_string(status) + ", counted " + std::to_string(r.n) + ":";
        for (wchar16* w : r.counted)
            got += " " + utf8Of(w);
        got += ", fixed";
        for (wchar16* w :
             {r.fixed[0][0][0][0], r.fixed[0][0][0][1], r.fixed[1][0][0][0], r.fixed[1][0][0][1]})
            got += " " + utf8Of(w);
        EXPECT_EQ(got, row.want);
        for (wchar16* w : r.counted)
            rlsmem(w);
        for (wchar16* w :
             {r.fixed[0][0][0][0], r.fixed[0][0][0][1], r.fixed[1][0][0][0], r.fixed[1][0][0][1]})
            rlsmem(w);
        EXPECT_EQ(liveBlocks(mReadPool), 0u);
        mReadPool = nullptr;
    }
}

// One member of a kind that holds a pointer, and the same member written
// up to three times under its name (a null among them written as NULL).
struct GivenOnce {
    int id;
    void* x;
    int after;
};
struct GivenAgain {
    int id;
    void* x[3];
    int after;
};

// A member given again (ugcstruct.h rule 1) frees what its earlier lines or
// fields stored
// before the new value is stored, for every kind that holds a pointer and
// in every form, each written with the writer's own encoding: the member
// holds the last value given (or null), the read ends with 0, and once the
// caller frees the structure the reads' pool holds nothing.
TEST_F(UgcStructText, APointerMemberGivenAgainLeavesNothingOnceFreed) {
    enum Kind { kText, kWide, kPointed, kPolymorphic, kList, kNext };
    const char* const kindNames[] = {"narrow text", "wide text", "pointed structure",
                                     "polymorphic", "list head", "a node's next"};
    char t1[] = "one", t2[] = "two", t3[] = "three";
    char16_t w1[] = u"one", w2[] = u"two", w3[] = u"three";
    FxPoint p1{1, 0, 0}, p2{2, 0, 0}, p3{3, 0, 0};
    FxCircle c1{1, 1.0}, c3{1, 3.0};
    FxBox b2{2, 2.0, 2.0};
    FxNode l12{12, nullptr}, l11{11, &l12}, l22{22, nullptr}, l21{21, &l22}, l32{32, nullptr},
        l31{31, &l32};
    void* const values[][3] = {{t1, t2, t3},    {w1, w2, w3},       {&p1, &p2, &p3},
                               {&c1, &b2, &c3}, {&l11, &l21, &l31}, {&l11, &l21, &l31}};
    // The member as the reader's table has it, named "x" (a node's own
    // "next" for kNext), and as the writer's (no link for kNext: a pointed
    // node written where a line names the member).
    auto memberOf = [](int kind) {
        dd_entry m{};
        switch (kind) {
            case kText:
                m = entryOf("x", DD_STRING | DD_POINTER, 0);
                break;
            case kWide:
                m = entryOf("x", DD_WSTRING | DD_POINTER, 0);
                break;
            case kPointed:
                m = *fx_member("target");
                break;
            case kPolymorphic:
                m = *fx_member("shape");
                break;
            default:
                m = *fx_member("list");
                break;
        }
        m.name = kind == kNext ? "next" : "x";
        return m;
    };
    // What the member holds after the read.
    auto describe = [](int kind, void* x) -> std::string {
        if (!x)
            return "null";
        switch (kind) {
            case kText:
                return static_cast<char*>(x);
            case kWide:
                return utf8Of(static_cast<wchar16*>(x));
            case kPointed:
                return "x " + std::to_string(static_cast<int>(static_cast<FxPoint*>(x)->x));
            case kPolymorphic:
                return "kind " + std::to_string(static_cast<FxShape*>(x)->kind);
            default: {
                std::string out = "nodes";
                for (auto* n = static_cast<FxNode*>(x); n; n = n->next)
                    out += " " + std::to_string(n->value);
                return out;
            }
        }
    };
    auto release = [](int kind, void* x) {
        if (kind != kList && kind != kNext) {
            rlsmem(x);
            return;
        }
        for (auto* n = static_cast<FxNode*>(x); n;) {
            FxNode* next = n->next;
            rlsmem(n);
            n = next;
        }
    };
    struct Pattern {
        const char* what;
        int given;      // lines or fields of the member
        bool lastNull;  // the last one is NULL
    };
    const Pattern patterns[] = {
        {"twice", 2, false}, {"three times", 3, false}, {"then NULL", 2, true}};
    for (int kind = kText; kind <= kNext; ++kind) {
        for (const Pattern& pattern : patterns) {
            for (int mode : {0, 1, kCompact}) {
                SCOPED_TRACE(std::string(kindNames[kind]) + " given " + pattern.what + ", mode " +
                             std::to_string(mode));
                GivenAgain w{4, {nullptr, nullptr, nullptr}, 9};
                for (int i = 0; i < pattern.given; ++i)
                    w.x[i] = values[kind][i];
                if (pattern.lastNull)
                    w.x[pattern.given - 1] = nullptr;
                dd_entry table[5];
                int n = 0;
                table[n++] = entryOf("id", DD_INT, offsetof(GivenAgain, id));
                for (int i = 0; i < pattern.given; ++i) {
                    table[n] = memberOf(kind);
                    table[n].flags &= ~DD_LINKED;
                    table[n++].offset =
                        static_cast<int>(offsetof(GivenAgain, x) + i * sizeof(void*));
                }
                table[n++] = entryOf("after", DD_INT, offsetof(GivenAgain, after));
                dd_entry writer = entryOf(kind == kNext ? "FxNode" : "Given", DD_STRUCT, 0);
                writer.members = table;
                writer.member_count = n;
                writer.size = sizeof(GivenAgain);
                // The reader: a structure with the member, or a node of a
                // list (its value where the id is).
                dd_entry own[3] = {entryOf("id", DD_INT, offsetof(GivenOnce, id)), memberOf(kind),
                                   entryOf("after", DD_INT, offsetof(GivenOnce, after))};
                own[1].offset = offsetof(GivenOnce, x);
                dd_entry reader = entryOf("Given", DD_STRUCT, 0);
                reader.members = own;
                reader.member_count = 3;
                reader.size = sizeof(GivenOnce);
                dd_entry* entry = kind == kNext ? &fx_node_entry : &reader;
                mReadPool = alloc_memmgr(0, -1);
                GivenOnce r{};
                const int status = readIn(mode, writeIn(mode, &writer, &w), entry, &r);
                // A null polymorphic member is not written (the value
                // before it stays); in lines a list's NULL that ends the
                // pointed list lies at the node's own member level, where
                // it gives the node's next again, as NULL.
                const int last = pattern.given - 1;
                void* want = pattern.lastNull ? nullptr : values[kind][last];
                if (kind == kPolymorphic && pattern.lastNull)
                    want = values[kind][0];
                if (kind == kNext && mode != kCompact)
                    want = nullptr;
                EXPECT_EQ("status " + std::to_string(status) + ", " + describe(kind, r.x),
                          "status 0, " + describe(kind, want));
                release(kind, r.x);
                EXPECT_EQ(liveBlocks(mReadPool), 0u);
                mReadPool = nullptr;
            }
        }
    }
}

// Reading many structures that each give their members once takes no
// C++ heap block for the members given: the read of 2,000 structures, each
// with two arrays, calls operator new as often as the read of 1,000 (after
// a first read, which may make what it makes once).
TEST_F(UgcStructText, MembersGivenOnceTakeNoHeapBlockPerStructure) {
    {  // The count sees the C++ heap, or equal counts would prove nothing.
        const long before = gNewCalls;
        int* volatile probe = new int(1);
        delete probe;
        ASSERT_EQ(gNewCalls, before + 1) << "operator new is not counted";
    }
    struct Item {
        double* reals;
        int* ints;
    };
    struct Items {
        Item* items;
    };
    static dd_entry item[2] = {entryOf("reals", DD_DOUBLE | DD_XARRAY, offsetof(Item, reals)),
                               entryOf("ints", DD_INT | DD_XARRAY, offsetof(Item, ints))};
    static dd_entry items[1] = {entryOf("items", DD_STRUCT | DD_XARRAY, offsetof(Items, items))};
    items[0].members = item;
    items[0].member_count = 2;
    items[0].size = sizeof(Item);
    dd_entry entry = entryOf("Items", DD_STRUCT, 0);
    entry.members = items;
    entry.member_count = 1;
    entry.size = sizeof(Items);
    for (int mode : {0, 1, kCompact}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // The first read is not counted: what a first read makes once.
        const int counts[3] = {1000, 1000, 2000};
        long calls[3] = {0, 0, 0};
        for (int round = 0; round < 3; ++round) {
            const int count = counts[round];
            Items w{static_cast<Item*>(xar_alloc(count, sizeof(Item), 64))};
            for (int i = 0; i < count; ++i) {
                w.items[i].reals = static_cast<double*>(xar_alloc(2, sizeof(double), 4));
                w.items[i].ints = static_cast<int*>(xar_alloc(2, sizeof(int), 4));
                w.items[i].reals[0] = w.items[i].reals[1] = i;
                w.items[i].ints[0] = w.items[i].ints[1] = i;
            }
            const std::string data = writeIn(mode, &entry, &w);
            mReadPool = alloc_memmgr(0, -1);
            Items r{};
            const long before = gNewCalls;
            EXPECT_EQ(readIn(mode, data, &entry, &r), 0);
            calls[round] = gNewCalls - before;
            ASSERT_NE(r.items, nullptr);
            EXPECT_EQ(xar_count(r.items), count);
            for (Items* s : {&w, &r}) {
                for (int i = 0; i < xar_count(s->items); ++i) {
                    xar_free(&s->items[i].reals);
                    xar_free(&s->items[i].ints);
                }
                xar_free(&s->items);
            }
            mReadPool = nullptr;
        }
        EXPECT_EQ(calls[2], calls[1]);
    }
}

// A structure held in its parent (not pointed to), with what the defaults,
// the lines and the pre-read hook put in it: a pointer text, a wide text
// with a default, a pointed point, an xarray, and one the hook alone sets.
struct Held {
    int n;
    char* text;
    wchar16* wide;
    FxPoint* point;
    double* reals;
    char* hooked;
};
struct HeldOnce {
    int id;
    Held held;
    int after;
};
struct HeldTwice {
    int id;
    Held first;
    Held second;
    int after;
};

// The block the pre-read hooks give (from a pool of the caller's own).
btkMemMgr* gHookPool = nullptr;
char* gHookText = nullptr;

void hookHeld(void* object, dd_entry*, ugc_file*, int) {
    static_cast<Held*>(object)->hooked = gHookText;
}

// A structure held in its parent given again (ugcstruct.h rule 4) is read
// afresh (its defaults
// and pre-read hook again): before that, what the first read's own lines
// stored in it is freed, and the default it made and no line replaced,
// never what the hook put there. In every form, with and without the wide
// text given the first time: the read ends with 0, the structure holds the
// second values, the hook's block is still the hook's, and once the caller
// frees what the structure holds the reads' pool holds nothing.
TEST_F(UgcStructText, AStructureHeldInItsParentGivenAgainLeavesNothing) {
    dd_entry* point = fx_member("target");
    auto heldTable = [&](dd_entry* out, bool withWide) {
        int n = 0;
        out[n++] = entryOf("n", DD_INT, offsetof(Held, n));
        out[n++] = entryOf("text", DD_STRING | DD_POINTER, offsetof(Held, text));
        if (withWide) {
            out[n] = entryOf("wide", DD_WSTRING | DD_POINTER, offsetof(Held, wide));
            out[n++].default_text = "dflt";
        }
        out[n] = *point;
        out[n].name = "point";
        out[n++].offset = offsetof(Held, point);
        out[n++] = entryOf("reals", DD_DOUBLE | DD_XARRAY, offsetof(Held, reals));
        return n;
    };
    dd_entry readMembers[5], firstMembers[5], secondMembers[5];
    dd_entry readHeld = entryOf("Held", DD_STRUCT, 0);
    readHeld.members = readMembers;
    readHeld.member_count = heldTable(readMembers, true);
    readHeld.size = sizeof(Held);
    readHeld.pre_read = hookHeld;
    dd_entry reader[3] = {entryOf("id", DD_INT, offsetof(HeldOnce, id)), readHeld,
                          entryOf("after", DD_INT, offsetof(HeldOnce, after))};
    reader[1].name = "held";
    reader[1].offset = offsetof(HeldOnce, held);
    dd_entry readEntry = entryOf("HeldOnce", DD_STRUCT, 0);
    readEntry.members = reader;
    readEntry.member_count = 3;
    readEntry.size = sizeof(HeldOnce);

    char one[] = "one", two[] = "two";
    char16_t wideOne[] = u"w1", wideTwo[] = u"w2";
    FxPoint p1{1, 0, 0}, p2{2, 0, 0};
    for (bool wideFirst : {true, false}) {
        for (int mode : {0, 1, kCompact}) {
            SCOPED_TRACE(std::string("wide given first: ") + (wideFirst ? "yes" : "no") +
                         ", mode " + std::to_string(mode));
            dd_entry firstHeld = entryOf("held", DD_STRUCT, offsetof(HeldTwice, first));
            firstHeld.members = firstMembers;
            firstHeld.member_count = heldTable(firstMembers, wideFirst);
            firstHeld.size = sizeof(Held);
            dd_entry secondHeld = entryOf("held", DD_STRUCT, offsetof(HeldTwice, second));
            secondHeld.members = secondMembers;
            secondHeld.member_count = heldTable(secondMembers, true);
            secondHeld.size = sizeof(Held);
            dd_entry writer[4] = {entryOf("id", DD_INT, offsetof(HeldTwice, id)), firstHeld,
                                  secondHeld, entryOf("after", DD_INT, offsetof(HeldTwice, after))};
            dd_entry writeEntry = entryOf("HeldOnce", DD_STRUCT, 0);
            writeEntry.members = writer;
            writeEntry.member_count = 4;
            writeEntry.size = sizeof(HeldTwice);
            HeldTwice w{};
            w.id = 4;
            w.after = 9;
            w.first = {
                1,      one, wideOne, &p1, static_cast<double*>(xar_alloc(2, sizeof(double), 4)),
                nullptr};
            w.second = {
                2,      two, wideTwo, &p2, static_cast<double*>(xar_alloc(3, sizeof(double), 4)),
                nullptr};
            for (int i = 0; i < 3; ++i)
                w.second.reals[i] = i + 0.5;
            const std::string data = writeIn(mode, &writeEntry, &w);
            xar_free(&w.first.reals);
            xar_free(&w.second.reals);

            gHookPool = alloc_memmgr(0, -1);
            gHookText = static_cast<char*>(memmgr_getmem(gHookPool, 5));
            std::strcpy(gHookText, "hook");
            mReadPool = alloc_memmgr(0, -1);
            HeldOnce r{};
            const int status = readIn(mode, data, &readEntry, &r);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(r.held.n, 2);
            EXPECT_STREQ(r.held.text ? r.held.text : "null", "two");
            EXPECT_EQ(utf8Of(r.held.wide), "w2");
            ASSERT_NE(r.held.point, nullptr);
            EXPECT_EQ(r.held.point->x, 2);
            EXPECT_EQ(xar_count(r.held.reals), 3);
            EXPECT_EQ(r.held.hooked, gHookText);
            EXPECT_EQ(r.after, 9);
            EXPECT_EQ(liveBlocks(gHookPool), 1u) << "the hook's block was freed";
            rlsmem(r.held.text);
            rlsmem(r.held.wide);
            rlsmem(r.held.point);
            xar_free(&r.held.reals);
            EXPECT_EQ(liveBlocks(mReadPool), 0u);
            mReadPool = nullptr;
            rlsmem(gHookText);
        }
    }
}

// What the pre-read hook puts in a member stays the hook's (ugcstruct.h
// rules 2 and 12): an xarray the
// hook sets, given NULL or a length of 0 (the read stores nothing) and
// then values, or a negative length (a format error), and a fixed array
// of pointer texts the hook filled given twice with one element. The read
// frees only what its own lines stored: the hook's blocks are all still
// live in the hook's pool after the read, and once the caller frees what
// the read stored the reads' pool holds nothing.
struct Hooked {
    int id;
    int* xs;
    char* texts[3];
    int after;
};
int* gHookXs = nullptr;
char* gHookTexts[3] = {};

void hookHooked(void* object, dd_entry*, ugc_file*, int) {
    auto* h = static_cast<Hooked*>(object);
    h->xs = gHookXs;
    for (int i = 0; i < 3; ++i)
        h->texts[i] = gHookTexts[i];
}

TEST_F(UgcStructText, WhatThePreReadHookPutThereStaysTheHooks) {
    dd_entry members[4] = {
        entryOf("id", DD_INT, offsetof(Hooked, id)),
        entryOf("xs", DD_INT | DD_XARRAY, offsetof(Hooked, xs)),
        entryOf("texts", DD_STRING | DD_POINTER | DD_FIXED, offsetof(Hooked, texts)),
        entryOf("after", DD_INT, offsetof(Hooked, after))};
    members[2].dims[0] = 3;
    dd_entry entry = entryOf("Hooked", DD_STRUCT, 0);
    entry.members = members;
    entry.member_count = 4;
    entry.size = sizeof(Hooked);
    entry.pre_read = hookHooked;

    struct Row {
        const char* what;
        int mode;
        std::string data;  // lines; empty: written below (texts given twice)
        std::string want;
    };
    const std::string values = "1 xs [2]\n2 xs 5,6\n";
    std::vector<Row> rows = {
        {"NULL, then values", 0, "1 xs NULL\n" + values, "status 0, xs 5 6, texts pre0 pre1 pre2"},
        {"[0], then values", 0, "1 xs [0]\n" + values, "status 0, xs 5 6, texts pre0 pre1 pre2"},
        {"[0], values, then [-1]", 0, "1 xs [0]\n" + values + "1 xs [-1]\n",
         "status 26, xs null, texts pre0 pre1 pre2"},
        {"[-1] once", 0, "1 xs [-1]\n", "status 26, xs hook, texts pre0 pre1 pre2"},
    };
    // A fixed array of pointer texts given twice, one element each time,
    // written by the writer: in every form.
    struct TextsTwice {
        int id;
        char* first[1];
        char* second[1];
        int after;
    };
    dd_entry twice[4] = {
        entryOf("id", DD_INT, offsetof(TextsTwice, id)),
        entryOf("texts", DD_STRING | DD_POINTER | DD_FIXED, offsetof(TextsTwice, first)),
        entryOf("texts", DD_STRING | DD_POINTER | DD_FIXED, offsetof(TextsTwice, second)),
        entryOf("after", DD_INT, offsetof(TextsTwice, after))};
    twice[1].dims[0] = twice[2].dims[0] = 1;
    dd_entry writer = entryOf("Hooked", DD_STRUCT, 0);
    writer.members = twice;
    writer.member_count = 4;
    writer.size = sizeof(TextsTwice);
    char one[] = "one", two[] = "two";
    TextsTwice given{1, {one}, {two}, 9};
    for (int mode : {0, 1, kCompact})
        rows.push_back({"texts given twice", mode, writeIn(mode, &writer, &given),
                        "status 0, xs hook, texts two pre1 pre2"});

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(row.mode));
        gHookPool = alloc_memmgr(0, -1);
        gHookXs = static_cast<int*>(memmgr_xar_alloc(gHookPool, 2, sizeof(int), 4));
        gHookXs[0] = 7;
        gHookXs[1] = 8;
        for (int i = 0; i < 3; ++i) {
            gHookTexts[i] = static_cast<char*>(memmgr_getmem(gHookPool, 5));
            std::snprintf(gHookTexts[i], 5, "pre%d", i);
        }
        mReadPool = alloc_memmgr(0, -1);
        Hooked r{};
        const std::string data = row.data.rfind("1 xs", 0) == 0
                                     ? "0 Hooked\n1 id 1\n" + row.data + "1 after 9\n"
                                     : row.data;
        const int status = readIn(row.mode, data, &entry, &r);
        std::string got = "status " + std::to_string(status) + ", xs";
        if (!r.xs)
            got += " null";
        else if (r.xs == gHookXs)
            got += " hook";
        else
            for (int i = 0; i < xar_count(r.xs); ++i)
                got += " " + std::to_string(r.xs[i]);
        got += ", texts";
        for (char* t : r.texts)
            got += std::string(" ") + (t ? t : "null");
        EXPECT_EQ(got, row.want);
        EXPECT_EQ(liveBlocks(gHookPool), 4u) << "a block of the hook's was freed";
        EXPECT_EQ(gHookXs[0] + gHookXs[1], 15);
        if (r.xs != gHookXs)
            xar_free(&r.xs);
        for (char* t : r.texts)
            if (t && std::strncmp(t, "pre", 3) != 0)
                rlsmem(t);
        EXPECT_EQ(liveBlocks(mReadPool), 0u);
        mReadPool = nullptr;
    }
}

// A read that a format error ends (ugcstruct.h rule 13), of a structure
// with a wide text default:
// the defaults' saved image and the defaults a value replaced are freed on
// that way out too, with or without a repeat, in lines and in compact form
// (a part cut inside the array's values).
struct WideDefaulted {
    int id;
    wchar16* w;
    int* xs;
    int after;
};

TEST_F(UgcStructText, AFormatErrorLeavesNoDefaultBehind) {
    dd_entry members[4] = {entryOf("id", DD_INT, offsetof(WideDefaulted, id)),
                           entryOf("w", DD_WSTRING | DD_POINTER, offsetof(WideDefaulted, w)),
                           entryOf("xs", DD_INT | DD_XARRAY, offsetof(WideDefaulted, xs)),
                           entryOf("after", DD_INT, offsetof(WideDefaulted, after))};
    members[1].default_text = "dflt";
    dd_entry entry = entryOf("WideDefaulted", DD_STRUCT, 0);
    entry.members = members;
    entry.member_count = 4;
    entry.size = sizeof(WideDefaulted);
    struct Row {
        const char* what;
        int mode;
        std::string data;
        std::string want;
    };
    const std::string head = "0 WideDefaulted\n1 id 1\n";
    std::vector<Row> rows = {
        {"default kept", 0, head + "1 xs [-1]\n", "status 26, w dflt"},
        {"default replaced", 0, head + "1 w val\n1 xs [-1]\n", "status 26, w val"},
        {"replaced twice", 0, head + "1 w a\n1 w b\n1 xs [-1]\n", "status 26, w b"},
        {"default kept", 1, "", "status 26, w dflt"},
    };
    // Compact: the part cut inside the array's values.
    char16_t val[] = u"val";
    WideDefaulted w{1, val, static_cast<int*>(xar_alloc(64, sizeof(int), 64)), 9};
    for (int i = 0; i < 64; ++i)
        w.xs[i] = 100000 + i;
    std::string compact = writeCompact(&entry, &w);
    compact.resize(compact.size() - 100);
    rows.push_back({"default replaced", kCompact, compact, "status 26, w val"});
    // Numbered lines: the written text with the array's length made negative.
    std::string numbered = write(&entry, &w, 1);
    const size_t at = numbered.find("[64]");
    ASSERT_NE(at, std::string::npos);
    rows[3].data = numbered.replace(at, 4, "[-1]");
    rows[3].want = "status 26, w val";
    xar_free(&w.xs);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(row.mode));
        mReadPool = alloc_memmgr(0, -1);
        WideDefaulted r{};
        const int status = readIn(row.mode, row.data, &entry, &r);
        EXPECT_EQ("status " + std::to_string(status) + ", w " + utf8Of(r.w), row.want);
        rlsmem(r.w);
        xar_free(&r.xs);
        EXPECT_EQ(liveBlocks(mReadPool), 0u);
        mReadPool = nullptr;
    }
}

// A member past the 256th of its table (ugcstruct.h rule 1) given twice
// frees what its first
// line or field stored, as one before it does.
TEST_F(UgcStructText, AMemberPastThe256thGivenTwiceLeavesNothing) {
    constexpr int kInts = 298;
    struct Many {
        int ints[kInts];
        char* text;
        char* again;
        int after;
    };
    static std::vector<std::string> names;
    if (names.empty())
        for (int i = 0; i < kInts; ++i)
            names.push_back("i" + std::to_string(i));
    auto table = [&](std::vector<dd_entry>& out, bool twice) {
        out.clear();
        for (int i = 0; i < kInts; ++i)
            out.push_back(entryOf(names[i].c_str(), DD_INT,
                                  static_cast<int>(offsetof(Many, ints) + i * sizeof(int))));
        out.push_back(entryOf("text", DD_STRING | DD_POINTER, offsetof(Many, text)));
        if (twice)
            out.push_back(entryOf("text", DD_STRING | DD_POINTER, offsetof(Many, again)));
        out.push_back(entryOf("after", DD_INT, offsetof(Many, after)));
    };
    std::vector<dd_entry> readMembers, writeMembers;
    table(readMembers, false);
    table(writeMembers, true);
    ASSERT_EQ(&readMembers[kInts] - readMembers.data(), 298);
    dd_entry reader = entryOf("Many", DD_STRUCT, 0);
    reader.members = readMembers.data();
    reader.member_count = static_cast<int>(readMembers.size());
    reader.size = sizeof(Many);
    dd_entry writer = reader;
    writer.members = writeMembers.data();
    writer.member_count = static_cast<int>(writeMembers.size());
    char one[] = "one", two[] = "two";
    Many w{};
    w.text = one;
    w.again = two;
    w.after = 9;
    for (int mode : {0, 1, kCompact}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        mReadPool = alloc_memmgr(0, -1);
        Many r{};
        EXPECT_EQ(readIn(mode, writeIn(mode, &writer, &w), &reader, &r), 0);
        EXPECT_STREQ(r.text ? r.text : "null", "two");
        EXPECT_EQ(r.after, 9);
        rlsmem(r.text);
        EXPECT_EQ(liveBlocks(mReadPool), 0u);
        mReadPool = nullptr;
    }
}

}  // namespace

namespace {

// Counts this thread's calls (gNewCalls); the blocks come from malloc.
void* countedNew(std::size_t size) {
    ++gNewCalls;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

MHVX_REPLACE_GLOBAL_NEW(countedNew)
