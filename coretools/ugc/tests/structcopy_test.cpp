// Copies and comparisons of structures: a deep copy of every fixture sample
// is equal and shares no block with its source; the comparison's results by
// table (integers as a - b, reals with their tolerance, counts, lists);
// the ugc_ops listeners added, walked, removed and their data released;
// handles' data slots.
//
// Divisions, in order:
//   1. Copies
//   2. Comparisons
//   3. "ugc_ops"
//   4. Data slots

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/notify.h"
#include "coretools/ugcdd.h"

#include "ct_reports.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace ugctest;

namespace {

FxSample* blank() {
    auto* s = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
    std::memset(s, 0, sizeof *s);
    return s;
}

// Every block a sample points at.
std::set<const void*> blocksOf(const FxSample& s) {
    std::set<const void*> out = {s.note,    s.wnote,  s.bounded, s.xar,   s.chunked,
                                 s.counted, s.capped, s.target,  s.shape, s.pointers};
    for (const FxNode* n = s.list; n; n = n->next)
        out.insert(n);
    if (s.pointers)
        for (int i = 0; i < 3; ++i)
            out.insert(s.pointers[i]);
    out.erase(nullptr);
    return out;
}

// ===========================================================================
// 1. Copies
// ===========================================================================

// The whole sample too: arrays of pointer texts, narrow and wide, with an
// empty and a null element among them.
TEST(UgcStructCopy, DeepCopyIsEqualAndSharesNoBlock) {
    ugctest::BareHandle handle;
    for (auto [seed, fill] : {std::pair{1, FxFill::Base},
                              {2, FxFill::Base},
                              {5, FxFill::Base},
                              {6, FxFill::Base},
                              {1, FxFill::All},
                              {6, FxFill::All}}) {
        SCOPED_TRACE("seed " + std::to_string(seed) +
                     (fill == FxFill::All ? ", every member" : ""));
        FxSample* s = fx_build_sample(handle.h, seed, fill);
        FxSample* c = blank();
        EXPECT_EQ(ugc_copystruct(s, nullptr, &fx_sample_entry, c), 0);
        EXPECT_EQ(fx_compare(*s, *c), "");
        EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, s, c, 1, 0), 0);
        const auto a = blocksOf(*s);
        const auto b = blocksOf(*c);
        for (const void* p : b)
            EXPECT_EQ(a.count(p), 0u) << "shared block";
        EXPECT_EQ(c->count, s->count);
        EXPECT_EQ(c->capped_len, s->capped_len);
        fx_free_sample(c);
        fx_free_sample(s);
    }
}

TEST(UgcStructCopy, NullMembersAndMissingTarget) {
    ugctest::BareHandle handle;
    FxSample* s = fx_build_sample(handle.h, 2);
    rlsmem(s->note);
    s->note = nullptr;
    rlsmem(s->target);
    s->target = nullptr;
    FxSample* c = blank();
    EXPECT_EQ(ugc_copystruct(s, nullptr, &fx_sample_entry, c), 0);
    EXPECT_EQ(c->note, nullptr);
    EXPECT_EQ(c->target, nullptr);
    {
        cttest::ReportCapture reports;
        EXPECT_EQ(ugc_copystruct(s, nullptr, &fx_sample_entry, nullptr), 92);
        EXPECT_TRUE(reports.reported("ugc_copystruct_low", "Bad target pointer."));
    }
    fx_free_sample(c);
    fx_free_sample(s);
}

// ===========================================================================
// 2. Comparisons
// ===========================================================================

TEST(UgcStructDiff, ResultsByTable) {
    ugctest::BareHandle handle;
    struct Case {
        const char* what;
        std::function<void(FxSample&)> change;  // applied to b
        int result;
        bool signOnly = false;  // strcmp answers only by its sign
    };
    const Case cases[] = {
        {"equal", [](FxSample&) {}, 0},
        {"int a - b", [](FxSample& b) { b.id -= 3; }, 3},
        {"real within tolerance", [](FxSample& b) { b.scale = 1.0 + 1e-16; }, 0},
        {"real below", [](FxSample& b) { b.scale = 1.001; }, -10},
        {"real above", [](FxSample& b) { b.scale = 0.5; }, 10},
        {"string", [](FxSample& b) { b.title[0] = 'a'; }, 1, true},
        {"list value", [](FxSample& b) { b.list->next->value += 1; }, -1},
        {"xarray count", [](FxSample& b) { xar_shrink(&b.xar, 1); }, 1},
        {"second of a string array", [](FxSample& b) { b.names[1][0] = 'a'; }, 1, true},
        {"hidden ignored", [](FxSample& b) { b.secret += 1; }, 0},
        {"pointed structure", [](FxSample& b) { b.target->x += 1; }, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FxSample* a = fx_build_sample(handle.h, 6);
        FxSample* b = fx_build_sample(handle.h, 6);
        a->scale = 1.0;
        b->scale = 1.0;
        c.change(*b);
        const int result = ugc_diff_structs(&fx_sample_entry, a, b, 1, 0);
        EXPECT_EQ(c.signOnly ? (result > 0) - (result < 0) : result, c.result);
        fx_free_sample(b);
        fx_free_sample(a);
    }
}

TEST(UgcStructDiff, SelfComparisonCallsNoHook) {
    ugctest::BareHandle handle;
    FxSample* a = fx_build_sample(handle.h, 3);
    const int prepared = fx_prepare_calls;
    EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, a, a, 1, 0), 0);
    EXPECT_EQ(fx_prepare_calls, prepared);
    EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, nullptr, a, 1, 0), -1);
    EXPECT_EQ(ugc_diff_structs(&fx_sample_entry, a, nullptr, 1, 0), 1);
    fx_free_sample(a);
}

// ===========================================================================
// 3. "ugc_ops"
// ===========================================================================

std::vector<std::string> gCalls;

int listenerA(int, int event, ugc_file*, const wchar16*, int* options, const ugc_ops_data* data) {
    char text[64];
    std::snprintf(text, sizeof text, "A%d:%ld,%ld", event, static_cast<long>(data->data1),
                  static_cast<long>(data->data2));
    gCalls.emplace_back(text);
    *options += 1;
    return 0;
}

int listenerB(int, int event, ugc_file*, const wchar16*, int*, const ugc_ops_data* data) {
    char text[64];
    std::snprintf(text, sizeof text, "B%d:%ld", event, static_cast<long>(data->data1));
    gCalls.emplace_back(text);
    return 138;
}

std::vector<int> walk(int event, int* options) {
    std::vector<int> results;
    Kdx_notify_pos pos{};
    kdx_notifications_init_loop(ugc_ops_app(), event, &pos);
    kdx_notify_fn fn = nullptr;
    int id = 0;
    intptr_t datum = 0;
    while (kdx_notifications_get_next(ugc_ops_app(), event, &pos, &fn, &id, &datum))
        results.push_back(ugc_ops_call(fn, id, event, nullptr, u"tag", options, datum));
    return results;
}

TEST(UgcOps, ListenersAddedWalkedRemoved) {
    ASSERT_GE(ugc_ops_app(), 0);
    EXPECT_EQ(ugc_ops_app(), ugc_ops_app());
    gCalls.clear();
    const int a = ugc_ops_add(UGC_OPS_TAG_INSERT, listenerA, 11, 12);
    const int b = ugc_ops_add(UGC_OPS_TAG_INSERT, listenerB, 21, 22);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int options = 0;
    EXPECT_EQ(walk(UGC_OPS_TAG_INSERT, &options), (std::vector<int>{0, 138}));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"A1:11,12", "B1:21"}));
    EXPECT_EQ(options, 1);
    EXPECT_EQ(ugc_ops_remove(UGC_OPS_TAG_INSERT, listenerA), 0);
    gCalls.clear();
    walk(UGC_OPS_TAG_INSERT, &options);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"B1:21"}));
    EXPECT_EQ(ugc_ops_remove_id(UGC_OPS_TAG_INSERT, b), 0);
    gCalls.clear();
    EXPECT_TRUE(walk(UGC_OPS_TAG_INSERT, &options).empty());
    // Their records went back with them (LeakSanitizer watches).
}

// ===========================================================================
// 4. Data slots
// ===========================================================================

TEST(UgcSlots, DataSlotsOfHandlesAndTheScratchHandle) {
    static int freed = 0;
    static int kind = -1;
    data_slot_register_once([](intptr_t) { ++freed; }, nullptr, nullptr, &kind);
    ASSERT_GE(kind, 0);
    EXPECT_EQ(ugc_is_scratch_handle(ugc_scratch_handle()), 1);
    {
        ugctest::BareHandle handle;
        EXPECT_EQ(ugc_is_scratch_handle(handle.h), 0);
        EXPECT_EQ(ugc_data_slot_get(handle.h, kind, 0), nullptr);
        intptr_t* slot = ugc_data_slot_get(handle.h, kind, 1);
        ASSERT_NE(slot, nullptr);
        *slot = 5;
        EXPECT_EQ(*ugc_data_slot_get(handle.h, kind, 0), 5);
        freed = 0;
    }
    // Released with the handle.
    EXPECT_EQ(freed, 1);
    intptr_t* scratch = ugc_scratch_slot_get(kind, 1);
    ASSERT_NE(scratch, nullptr);
    *scratch = 9;
    ugc_scratch_slot_free(kind);
    EXPECT_EQ(ugc_scratch_slot_get(kind, 0), nullptr);
    EXPECT_EQ(ugc_data_slot_get(nullptr, kind, 1), nullptr);
}

}  // namespace
