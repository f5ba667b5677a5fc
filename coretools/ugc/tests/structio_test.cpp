// Structures as lines: the fixture written as named and numbered lines and
// read back equal; the exact text of a small structure; reading rules
// (unknown members skipped, missing ones keep defaults, old-file array
// forms, "ugc_xar_len", the alternative table); malformed inputs ending
// with a status and the members before the fault kept.
//
// Divisions, in order:
//   1. Helpers
//   2. Round trips
//   3. Exact text
//   4. Reading rules
//   5. Malformed input

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/pfa.h"
#include "coretools/textutil.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace ugctest;

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UgcStructText : public ::testing::Test {
protected:
    // Writes the structure at level 0 in data format `format`; the text.
    std::string write(dd_entry* entry, void* object, int format) {
        const std::string path = mDir.file("w.txt");
        ugc_file* h = nullptr;
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, 2);
        pfa_fopen(h->pfa, 0, h->fopen_mode);
        ugc_write_buffer_alloc(h);
        h->data_format = format;
        ugc_writestruct(h, 0, entry, object, nullptr);
        ugc_flush(h, 1);
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return readFile(path);
    }
    // Reads text (its first line the structure's header at level 0) into
    // slot; the status.
    int read(const std::string& text, dd_entry* entry, void* slot, int format, int version = 1420,
             bool toplevel = false) {
        const std::string path = mDir.file("r.txt");
        std::ofstream(path, std::ios::binary) << text << "#END_OF_UGC\n";
        ugc_file* h = nullptr;
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, 1);
        pfa_fopen(h->pfa, 0, h->fopen_mode);
        ugc_write_buffer_alloc(h);
        h->version = version;
        h->part_left = -1;
        h->data_format = format;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        ugc_read_value(h, line, 0);
        const int status = toplevel ? ugc_readstruct_toplevel(h, 1, entry, slot)
                                    : ugc_readstruct(h, 1, entry, slot);
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
        return status;
    }
    // A zeroed sample from the thread's pool (fx_free_sample releases it).
    static FxSample* blank() {
        auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(s, 0, sizeof *s);
        return s;
    }
    cttest::TempDir mDir;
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

TEST_F(UgcStructText, FixtureRoundTripsInNamedAndNumberedLines) {
    for (int format : {0, 1}) {
        for (int seed : {1, 2, 3, 6}) {
            SCOPED_TRACE("format " + std::to_string(format) + " seed " + std::to_string(seed));
            ugc_file* h = nullptr;
            ugc_alloc_handle(&h);
            FxSample* s = fx_build_sample(h, seed);
            const std::string text = write(&fx_sample_entry, s, format);
            FxSample* r = blank();
            EXPECT_EQ(read(text, &fx_sample_entry, r, format), 0);
            EXPECT_EQ(fx_compare(*s, *r), "");
            EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, s, r, 1, 0), 0);
            // Written again, the copy gives the same text.
            EXPECT_EQ(write(&fx_sample_entry, r, format), text);
            fx_free_sample(r);
            fx_free_sample(s);
            ugc_dispose(&h, 0);
        }
    }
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

}  // namespace
