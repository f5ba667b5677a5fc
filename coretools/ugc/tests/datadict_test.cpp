// The data dictionary on the shared test dictionaries: member look-up with the
// rotating hint, element addresses (inline, allocated, chunked, row-major),
// lengths and length members, array storage, entry replacement and aliases,
// preparing by generation; and the fixture's own builder and comparison.
//
// Divisions, in order:
//   1. Helpers
//   2. The fixture's dictionaries and the builder
//   3. Member look-up
//   4. Element addresses, lengths and array storage
//   5. Entry replacement, aliases and preparation

#include "coretools/ugcdd.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ugctest;

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

struct Sample {
    explicit Sample(ugc_file* h, int seed) : s(fx_build_sample(h, seed)) {}
    ~Sample() { fx_free_sample(s); }
    FxSample* s;
};

// ===========================================================================
// 2. The fixture's dictionaries and the builder
// ===========================================================================

TEST(UgcDictionary, FixtureUsesEveryKindBitAndTypeCode) {
    uint32_t kinds = 0;
    std::vector<bool> types(16);
    for (const dd_entry* table : {fx_sample_members, fx_node_members}) {
        const int count = table == fx_sample_members ? fx_sample_member_count : 2;
        for (int i = 0; i < count; ++i) {
            kinds |= table[i].flags & ~DD_TYPE_MASK;
            if (!(table[i].flags & DD_ALIAS))
                types[table[i].flags & DD_TYPE_MASK] = true;
        }
    }
    kinds |= fx_sample_entry.flags | fx_node_entry.flags;
    const uint32_t wanted = DD_FIXED | DD_BOUNDED | DD_XARRAY | DD_CHUNKED | DD_COUNTED |
                            DD_CAPPED | DD_INLINE_COUNTED | DD_POINTER | DD_ALIAS | DD_MEMBER_HOOK |
                            DD_POLYMORPHIC | DD_LINKED | DD_CONDITIONAL | DD_HIDDEN | DD_NO_DATA |
                            DD_GLOBAL | DD_FIT_WSTRING;
    EXPECT_EQ(kinds & wanted, wanted);
    for (uint32_t code = DD_STRUCT; code <= DD_LONG; ++code)
        EXPECT_TRUE(types[code]) << code;
    // Length members come right before their arrays.
    for (int i = 1; i < fx_sample_member_count; ++i)
        if (fx_sample_members[i].flags & DD_LENGTH_MEMBER_KINDS) {
            EXPECT_STREQ(fx_sample_members[i - 1].name, fx_sample_members[i].length_field);
        }
}

TEST(UgcDictionary, BuilderAndComparison) {
    ugctest::BareHandle hold;
    Sample a(hold.h, 5), b(hold.h, 5), c(hold.h, 6);
    EXPECT_EQ(fx_compare(*a.s, *b.s), "");
    EXPECT_NE(fx_compare(*a.s, *c.s), "");
    // Every block of a sample comes from the handle's pool.
    EXPECT_EQ(getmem_area_find_memmgr(a.s), ugc_get_pool(hold.h));
    EXPECT_EQ(getmem_area_find_memmgr(a.s->list), ugc_get_pool(hold.h));
    // Hidden members are not compared; others are, down to list nodes.
    b.s->secret = 1;
    EXPECT_EQ(fx_compare(*a.s, *b.s), "");
    b.s->list->next->value = -1;
    EXPECT_NE(fx_compare(*a.s, *b.s).find("list.value"), std::string::npos);
    b.s->list->next->value = a.s->list->next->value;
    static_cast<double*>(har_access(&b.s->chunked, 0, 9, 1))[0] += 1;
    EXPECT_NE(fx_compare(*a.s, *b.s).find("chunked[]"), std::string::npos);
}

// ===========================================================================
// 3. Member look-up
// ===========================================================================

TEST(UgcDictionary, LookUpRotatesFromTheHint) {
    // A table naming a, b, a: consecutive look-ups find consecutive entries.
    dd_entry table[3] = {};
    table[0].name = "a";
    table[1].name = "b";
    table[2].name = "a";
    dd_entry entry{};
    entry.members = table;
    entry.member_count = 3;
    ugctest::BareHandle hold;
    ugc_file* h = hold.h;
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", h), &table[0]);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "b", h), &table[1]);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", h), &table[2]);
    EXPECT_EQ(h->find_hint, 0);  // past the last entry
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", h), &table[0]);
    // Another table starts again at 0, and so does a fresh handle.
    EXPECT_EQ(ugc_find_dd_entry(&fx_sample_entry, "scale", h), &fx_sample_members[1]);
    EXPECT_EQ(h->find_hint, 2);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", h), &table[0]);
    ugctest::BareHandle fresh;
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", fresh.h), &table[0]);
    // Without a handle the search starts at 0 every time.
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", nullptr), &table[0]);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", nullptr), &table[0]);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "missing", h), nullptr);
    EXPECT_EQ(ugc_find_dd_entry(&entry, nullptr, h), nullptr);
    // Null names are passed over.
    table[0].name = nullptr;
    EXPECT_EQ(ugc_find_dd_entry(&entry, "a", nullptr), &table[2]);
    table[0].name = "a";
    // "merged_srfs" always starts at 0 and resets the hint.
    dd_entry merged[2] = {};
    merged[0].name = "merged_srfs";
    merged[1].name = "merged_srfs";
    entry.members = merged;
    entry.member_count = 2;
    EXPECT_EQ(ugc_find_dd_entry(&entry, "merged_srfs", h), &merged[0]);
    EXPECT_EQ(ugc_find_dd_entry(&entry, "merged_srfs", h), &merged[0]);
}

TEST(UgcDictionary, LookUpWithAnInvalidHandleReportsAndRunsWithoutHint) {
    cttest::ReportCapture reports;
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    ugc_free(h);
    EXPECT_EQ(ugc_find_dd_entry(&fx_sample_entry, "count", h), fx_member("count"));
    EXPECT_TRUE(reports.reported("ugc_find_dd_entry", "invalid input"));
    EXPECT_EQ(h->find_hint_table, nullptr);
    rlsmem(h);
}

// ===========================================================================
// 4. Element addresses, lengths and array storage
// ===========================================================================

TEST(UgcDictionary, ElementAddresses) {
    ugctest::BareHandle hold;
    Sample sample(hold.h, 9);
    FxSample* s = sample.s;
    auto at = [&](const char* name, int index) {
        return ugc_element_address(hold.h, fx_member(name), s, index, nullptr, nullptr, 0);
    };
    auto atTuple = [&](const char* name, std::vector<int> idx) {
        return ugc_element_address(hold.h, fx_member(name), s, 0, nullptr, idx.data(),
                                   static_cast<int>(idx.size()));
    };
    // Plain and inline members: the place plus the element size times the index.
    EXPECT_EQ(at("id", 0), &s->id);
    EXPECT_EQ(at("inline_vals", 4), &s->inline_vals[4]);
    EXPECT_EQ(at("origin", 0), &s->origin);
    EXPECT_EQ(at("title", 3), &s->title[3]);
    EXPECT_EQ(at("wtitle", 2), &s->wtitle[2]);
    // Row-major over the dimensions.
    EXPECT_EQ(atTuple("grid", {1, 2}), &s->grid[1][2]);
    EXPECT_EQ(atTuple("grid", {0, 1}), &s->grid[0][1]);
    EXPECT_EQ(atTuple("names", {2, 3}), &s->names[2][3]);
    const int dims[] = {2, 3, 4};
    const int idx[] = {1, 2, 3};
    EXPECT_EQ(ugc_linear_index(dims, idx, 3), (1 * 3 + 2) * 4 + 3);
    EXPECT_EQ(ugc_linear_index(dims, idx, 1), 1);
    // Allocated arrays: -1 is the member's own place, others go through it.
    EXPECT_EQ(at("bounded", -1), &s->bounded);
    EXPECT_EQ(at("bounded", 3), &s->bounded[3]);
    EXPECT_EQ(at("counted", 1), &s->counted[1]);
    EXPECT_EQ(at("capped", 5), &s->capped[5]);
    EXPECT_EQ(at("xar", 2), &s->xar[2]);
    EXPECT_EQ(at("xar", -1), &s->xar);
    // Pointer elements have the native pointer size.
    EXPECT_EQ(at("pointers", 2), &s->pointers[2]);
    EXPECT_EQ(at("note", 0), &s->note);
    EXPECT_EQ(at("target", 0), &s->target);
    // Chunked: the first index picks the chunk; without a tuple the index
    // counts over the whole array.
    EXPECT_EQ(at("chunked", -1), &s->chunked);
    EXPECT_EQ(atTuple("chunked", {1, 2}), har_access(&s->chunked, 1, 2, 0));
    EXPECT_EQ(atTuple("chunked", {1}), har_access(&s->chunked, 1, 0, 0));
    EXPECT_EQ(at("chunked", 10), har_access(&s->chunked, 1, 2, 0));
    // Global members live at their address; the structure is not used.
    EXPECT_EQ(ugc_element_address(hold.h, fx_member("global"), nullptr, 0, nullptr, nullptr, 0),
              &fx_global_value);
    // An alias answers for its target.
    EXPECT_EQ(at("id_alias", 0), &s->id);
    // An allocated array without storage has no elements.
    float* keep = s->bounded;
    s->bounded = nullptr;
    EXPECT_EQ(at("bounded", 1), nullptr);
    s->bounded = keep;
}

TEST(UgcDictionary, ElementAddressesThroughLocate) {
    static int located = 0;
    dd_entry entry{};
    entry.name = "located";
    entry.flags = DD_INT | DD_GLOBAL;
    entry.global_address = nullptr;
    entry.locate = [](dd_entry*, ugc_file*) -> void* { return &located; };
    EXPECT_EQ(ugc_element_address(nullptr, &entry, nullptr, 0, nullptr, nullptr, 0), &located);
}

TEST(UgcDictionary, LengthsAndLengthMembers) {
    cttest::ReportCapture reports;
    ugctest::BareHandle hold;
    Sample sample(hold.h, 3);
    FxSample* s = sample.s;
    ugc_file* h = hold.h;
    auto virtualLength = [&](const char* name) {
        return ugc_get_virtual_length(h, &fx_sample_entry, fx_member(name), s);
    };
    EXPECT_EQ(virtualLength("bounded"), 4);
    EXPECT_EQ(virtualLength("grid"), 2);
    EXPECT_EQ(virtualLength("capped"), 10);
    EXPECT_EQ(virtualLength("counted"), s->count);
    EXPECT_EQ(virtualLength("inline_vals"), s->inline_len);
    reports.take();
    for (const char* wrong : {"xar", "chunked", "id"}) {
        EXPECT_EQ(virtualLength(wrong), -1) << wrong;
        EXPECT_TRUE(reports.reported("ugc_get_virtual_length", "Called with wrong array type."));
    }
    int out[4];
    ugc_get_effective_length(h, &fx_sample_entry, fx_member("grid"), s, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{2, 3, 0, 0}));
    ugc_get_effective_length(h, &fx_sample_entry, fx_member("capped"), s, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{s->capped_len, 0, 0, 0}));
    ugc_get_effective_length(h, &fx_sample_entry, fx_member("xar"), s, out);
    EXPECT_TRUE(reports.reported("ugc_get_effective_length", "Called with non-array type."));
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0}));

    // Stored back by each length member's own width.
    struct Row {
        const char* array;
        int length;
        std::function<int()> stored;
    };
    const std::vector<Row> rows = {
        {"counted", 70000, [&] { return s->count; }},
        {"capped", 65535, [&] { return int{s->capped_len}; }},
        {"capped", 65537, [&] { return int{s->capped_len}; }},
        {"inline_vals", 255, [&] { return int{s->inline_len}; }},
        {"inline_vals", 257, [&] { return int{s->inline_len}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        ugc_upd_arrl_dd(h, &fx_sample_entry, fx_member(row.array), s, row.length);
        const int narrowed = std::string(row.array) == "counted"  ? row.length
                             : std::string(row.array) == "capped" ? row.length & 0xFFFF
                                                                  : row.length & 0xFF;
        EXPECT_EQ(row.stored(), narrowed);
    }
    s->count = 1;
    s->inline_len = 0;
    s->capped_len = 0;

    // Signed narrow length members read signed.
    dd_entry table[2] = {};
    struct Narrow {
        signed char len;
        short wide;
        int vals[4];
    } narrow{-2, -3, {}};
    table[0].name = "len";
    table[0].flags = DD_CHAR;
    table[0].offset = offsetof(Narrow, len);
    table[1].name = "vals";
    table[1].flags = DD_INT | DD_INLINE_COUNTED;
    table[1].dims[0] = 4;
    table[1].length_field = "len";
    table[1].offset = offsetof(Narrow, vals);
    dd_entry entry{};
    entry.members = table;
    entry.member_count = 2;
    EXPECT_EQ(ugc_get_virtual_length(h, &entry, &table[1], &narrow), -2);
    table[0].flags = DD_SHORT;
    table[0].offset = offsetof(Narrow, wide);
    EXPECT_EQ(ugc_get_virtual_length(h, &entry, &table[1], &narrow), -3);
    // A length member of type code 6 (float) is illegal.
    table[0].flags = DD_FLOAT;
    reports.take();
    EXPECT_EQ(ugc_get_virtual_length(h, &entry, &table[1], &narrow), -1);
    EXPECT_TRUE(reports.reported("ugc_get_virtual_length", "DD_TABLE has illegal array index."));
    ugc_upd_arrl_dd(h, &entry, &table[1], &narrow, 3);
    EXPECT_TRUE(reports.reported("ugc_upd_arrl_dd", "DD_TABLE has illegal array index."));
    EXPECT_EQ(narrow.wide, -3);
    // A missing length member is illegal too.
    table[1].length_field = "nothing";
    EXPECT_EQ(ugc_get_virtual_length(h, &entry, &table[1], &narrow), -1);
    EXPECT_TRUE(reports.reported("ugc_get_virtual_length", "DD_TABLE has illegal array index."));
}

TEST(UgcDictionary, ArrayStorage) {
    ugctest::BareHandle hold;
    ugc_file* h = hold.h;
    FxSample s{};
    ugc_alloc_array(h, fx_member("bounded"), 4, &s);
    ASSERT_NE(s.bounded, nullptr);
    EXPECT_EQ(getmem_area_find_memmgr(s.bounded), ugc_get_pool(h));
    EXPECT_GE(getmem_area_size(s.bounded), 4 * sizeof(float));
    ugc_alloc_array(h, fx_member("counted"), 3, &s);
    EXPECT_GE(getmem_area_size(s.counted), 3 * sizeof(double));
    ugc_alloc_array(h, fx_member("pointers"), 3, &s);
    EXPECT_GE(getmem_area_size(s.pointers), 3 * sizeof(char*));
    ugc_alloc_array(h, fx_member("xar"), 5, &s);
    EXPECT_EQ(xar_count(s.xar), 5);
    int elemSize = 0, count = 0, growth = 0, max = 0;
    xar_params(s.xar, &elemSize, &count, &growth, &max);
    EXPECT_EQ(elemSize, 4);
    EXPECT_EQ(growth, 4);  // dims[0] 0 gives 4
    ugc_alloc_array(h, fx_member("chunked"), 20, &s);
    EXPECT_EQ(har_total(s.chunked), 20);
    EXPECT_NE(har_access(&s.chunked, 2, 3, 0), nullptr);  // chunks of 8
    EXPECT_EQ(har_access(&s.chunked, 2, 4, 0), nullptr);
    // Structure elements take the entry's size; inner dimensions multiply.
    dd_entry rows{};
    rows.flags = DD_DOUBLE | DD_BOUNDED;
    rows.dims[0] = 2;
    rows.dims[1] = 3;
    rows.dims[2] = 5;
    void* storage = nullptr;
    ugc_alloc_array(h, &rows, 2, &storage);
    EXPECT_GE(getmem_area_size(storage), 2u * 8 * 3 * 5);
    rlsmem(storage);
    // Count -1 stores a null pointer.
    float* before = s.bounded;
    ugc_alloc_array(h, fx_member("bounded"), -1, &s);
    EXPECT_EQ(s.bounded, nullptr);
    rlsmem(before);
    rlsmem(s.counted);
    rlsmem(s.pointers);
    xar_free(&s.xar);
    har_free(&s.chunked);
}

// ===========================================================================
// 5. Entry replacement, aliases and preparation
// ===========================================================================

TEST(UgcDictionary, EntryReplacementKeepsOffsetsAndFieldNumbers) {
    cttest::ReportCapture reports;
    dd_entry table[3] = {};
    table[0].name = "first";
    table[0].flags = DD_INT;
    table[0].offset = 0;
    table[0].field_id = 11;
    table[0].field_id_gen = 4;
    table[0].size = 8;
    table[0].default_image = memmgr_getmem(nullptr, 8);
    table[1].name = "second";
    table[1].offset = 8;
    table[1].field_id = 12;
    table[2].name = "third_member_with_a_name_longer_than_forty_one";
    table[2].offset = 16;
    table[2].field_id = 13;
    dd_entry entry{};
    entry.members = table;
    entry.member_count = 3;

    dd_entry replacement{};
    replacement.name = "first";
    replacement.flags = DD_DOUBLE;
    replacement.offset = 999;
    replacement.size = 8;
    // Same name: offset, field number and image stay.
    EXPECT_EQ(ugc_replace_entry(&entry, "first", &replacement, nullptr, nullptr), &table[0]);
    EXPECT_EQ(table[0].flags, DD_DOUBLE);
    EXPECT_EQ(table[0].offset, 0);
    EXPECT_EQ(table[0].field_id, 11);
    EXPECT_EQ(table[0].field_id_gen, 4);
    EXPECT_NE(table[0].default_image, nullptr);
    // A new non-empty name loses the number; a new size frees the image.
    replacement.size = 16;
    EXPECT_EQ(ugc_replace_entry_and_offset(&entry, "first", &replacement, "renamed", 40, nullptr),
              &table[0]);
    EXPECT_STREQ(table[0].name, "renamed");
    EXPECT_EQ(table[0].offset, 40);
    EXPECT_EQ(table[0].field_id, 0);
    EXPECT_EQ(table[0].default_image, nullptr);
    // A negative offset keeps the member's own.
    EXPECT_EQ(ugc_replace_entry_and_offset(&entry, "second", &replacement, "second", -1, nullptr),
              &table[1]);
    EXPECT_EQ(table[1].offset, 8);
    EXPECT_EQ(table[1].field_id, 12);
    // An empty new name takes the new entry's name: a different one loses the
    // number.
    replacement.name = "other";
    EXPECT_EQ(ugc_replace_entry(&entry, "second", &replacement, "", nullptr), &table[1]);
    EXPECT_STREQ(table[1].name, "other");
    EXPECT_EQ(table[1].field_id, 0);
    EXPECT_EQ(ugc_replace_entry(&entry, "absent", &replacement, nullptr, nullptr), nullptr);
    // A long old name is reported, and nothing is written past any area.
    reports.take();
    const char* longName = table[2].name;
    EXPECT_EQ(ugc_replace_entry(&entry, longName, &replacement, longName, nullptr), &table[2]);
    EXPECT_TRUE(reports.reported("ugc_replace_entry",
                                 std::string("Entry name ") + longName + " is too long."));
    EXPECT_EQ(table[2].field_id, 13);
    EXPECT_EQ(table[2].offset, 16);
}

TEST(UgcDictionary, AliasesStandForTheirTarget) {
    dd_entry table[2] = {};
    table[0].name = "value";
    table[0].flags = DD_INT;
    table[0].offset = 4;
    table[1].name = "copy";
    table[1].flags = DD_DOUBLE;
    dd_entry entry{};
    entry.members = table;
    entry.member_count = 2;
    EXPECT_EQ(ugc_alias_entry(&entry, "copy", &table[0]), &table[1]);
    EXPECT_NE(table[1].flags & DD_ALIAS, 0u);
    EXPECT_EQ(table[1].members, &table[0]);
    EXPECT_EQ(table[1].size, 1);
    EXPECT_EQ(table[1].member_count, 1);
    EXPECT_EQ(ugc_dd_resolve_alias(&table[1]), &table[0]);
    int data[4] = {};
    EXPECT_EQ(ugc_element_address(nullptr, &table[1], data, 0, nullptr, nullptr, 0), &data[1]);
    EXPECT_EQ(ugc_alias_entry(&entry, "absent", &table[0]), nullptr);
    // A ring of aliases ends with a report, not a hang.
    cttest::ReportCapture reports;
    table[0].flags |= DD_ALIAS;
    table[0].members = &table[1];
    EXPECT_EQ(ugc_dd_resolve_alias(&table[1]), nullptr);
    EXPECT_TRUE(reports.reported("ugc_dd_resolve_alias", "invalid input"));
}

TEST(UgcDictionary, PrepareRunsOncePerChangeGeneration) {
    fx_prepare_calls = 0;
    ugc_count_write();  // walkers count their operation first
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    EXPECT_EQ(fx_prepare_calls, 1);
    ugc_count_read();
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    EXPECT_EQ(fx_prepare_calls, 2);
    ugc_count_write();
    ugc_count_copy();
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    EXPECT_EQ(fx_prepare_calls, 3);
    EXPECT_EQ(fx_sample_entry.prepare_gen, ugc_get_change_gen());
    // Without the once flag it runs every time.
    fx_sample_entry.flags &= ~DD_PREPARE_ONCE;
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    ugc_dd_prepare(&fx_sample_entry, nullptr);
    EXPECT_EQ(fx_prepare_calls, 5);
    fx_sample_entry.flags |= DD_PREPARE_ONCE;
}

}  // namespace
