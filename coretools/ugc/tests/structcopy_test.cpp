// Copies and comparisons of structures: a deep copy of every fixture sample
// is equal and shares no block with its source, an array whose length says
// fewer than it holds too (the copy holding what the length says); the
// comparison's results by table (integers as a - b, reals with their
// tolerance, counts, lists);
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
#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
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

}  // namespace

namespace ugccopyheld {

// Inline-counted arrays whose length member, given after them, says fewer
// than they hold (ugcstruct.h rule 9 keeps such a length): pointer texts
// narrow and wide, and structures holding a pointer text.
constexpr int kRoom = 4;

struct Held {
    int id;
    char* text;
};

struct Record {
    int id;
    char* narrow[kRoom];
    int nn;
    wchar16* wide[kRoom];
    int nw;
    Held held[kRoom];
    int nh;
    Held* pointed[kRoom];
    int np;
    char** capped;
    int nc;
    char** counted;
    int nk;
    int after;
};

dd_entry memberOf(const char* name, uint32_t flags, int offset, const char* length = nullptr) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    e.length_field = length;
    if (length)
        e.dims[0] = kRoom;
    return e;
}

dd_entry* heldEntry() {
    static dd_entry members[2] = {memberOf("id", DD_INT, offsetof(Held, id)),
                                  memberOf("text", DD_STRING | DD_POINTER, offsetof(Held, text))};
    static dd_entry entry = [] {
        dd_entry e = memberOf("Held", DD_STRUCT, 0);
        e.members = members;
        e.member_count = 2;
        e.size = sizeof(Held);
        return e;
    }();
    return &entry;
}

// Each length member after its array: the writer puts its line there.
dd_entry* recordEntry() {
    static dd_entry members[14];
    static dd_entry entry{};
    if (entry.name)
        return &entry;
    members[0] = memberOf("id", DD_INT, offsetof(Record, id));
    members[1] = memberOf("narrow", DD_STRING | DD_POINTER | DD_INLINE_COUNTED,
                          offsetof(Record, narrow), "nn");
    members[2] = memberOf("nn", DD_INT, offsetof(Record, nn));
    members[3] =
        memberOf("wide", DD_WSTRING | DD_POINTER | DD_INLINE_COUNTED, offsetof(Record, wide), "nw");
    members[4] = memberOf("nw", DD_INT, offsetof(Record, nw));
    members[5] = *heldEntry();
    members[5].name = "held";
    members[5].flags |= DD_INLINE_COUNTED;
    members[5].offset = offsetof(Record, held);
    members[5].length_field = "nh";
    members[5].dims[0] = kRoom;
    members[6] = memberOf("nh", DD_INT, offsetof(Record, nh));
    members[7] = members[5];
    members[7].name = "pointed";
    members[7].flags |= DD_POINTER;
    members[7].offset = offsetof(Record, pointed);
    members[7].length_field = "np";
    members[8] = memberOf("np", DD_INT, offsetof(Record, np));
    members[9] =
        memberOf("capped", DD_STRING | DD_POINTER | DD_CAPPED, offsetof(Record, capped), "nc");
    members[10] = memberOf("nc", DD_INT, offsetof(Record, nc));
    members[11] =
        memberOf("counted", DD_STRING | DD_POINTER | DD_COUNTED, offsetof(Record, counted), "nk");
    members[11].dims[0] = 0;
    members[12] = memberOf("nk", DD_INT, offsetof(Record, nk));
    members[13] = memberOf("after", DD_INT, offsetof(Record, after));
    entry = memberOf("Record", DD_STRUCT, 0);
    entry.members = members;
    entry.member_count = 14;
    entry.size = sizeof(Record);
    return &entry;
}

// One array of the record as the rows see it.
struct Kind {
    const char* array;
    const char* length;
    int Record::*count;
};
const Kind kKinds[] = {{"narrow", "nn", &Record::nn}, {"wide", "nw", &Record::nw},
                       {"held", "nh", &Record::nh},   {"pointed", "np", &Record::np},
                       {"capped", "nc", &Record::nc}, {"counted", "nk", &Record::nk}};

// Slots an allocated array's block holds (a capped one at most its room).
int slotsIn(char** block, bool capped) {
    if (!block)
        return 0;
    const int inBlock = static_cast<int>(getmem_area_size(block) / sizeof(char*));
    return capped ? std::min(inBlock, kRoom) : inBlock;
}

// Element i's value as text over the array's whole room ("null" for an
// empty slot, "-" past an allocated array's block).
std::string elementOf(const Record& r, const std::string& array, int i) {
    if (array == "wide")
        return r.wide[i] ? cttest::narrowOf(r.wide[i]) : "null";
    if (array == "held" || array == "pointed") {
        const Held* held = array == "held" ? &r.held[i] : r.pointed[i];
        if (!held)
            return "null";
        return held->text ? held->text : held->id ? "id " + std::to_string(held->id) : "null";
    }
    char** block = array == "narrow"   ? const_cast<char**>(r.narrow)
                   : array == "capped" ? r.capped
                                       : r.counted;
    if (block != r.narrow && i >= slotsIn(block, array == "capped"))
        return "-";
    return block[i] ? block[i] : "null";
}

// Every block the record's arrays point at, over their whole room.
std::set<const void*> blocksOf(const Record& r) {
    std::set<const void*> out = {r.capped, r.counted};
    for (int i = 0; i < kRoom; ++i)
        out.insert({r.narrow[i], r.wide[i], r.held[i].text, r.pointed[i],
                    r.pointed[i] ? r.pointed[i]->text : nullptr});
    for (char** block : {r.capped, r.counted})
        for (int i = 0; i < slotsIn(block, block == r.capped); ++i)
            out.insert(block[i]);
    out.erase(nullptr);
    return out;
}

// Frees what the record's arrays hold over their whole room, as an owner
// that knows the room must: a block held twice ends the process.
void freeRecord(Record& r) {
    for (int i = 0; i < kRoom; ++i) {
        rlsmem(r.narrow[i]);
        rlsmem(r.wide[i]);
        rlsmem(r.held[i].text);
        if (r.pointed[i])
            rlsmem(r.pointed[i]->text);
        rlsmem(r.pointed[i]);
    }
    for (char** block : {r.capped, r.counted}) {
        for (int i = 0; i < slotsIn(block, block == r.capped); ++i)
            rlsmem(block[i]);
        rlsmem(block);
    }
}

// The part the writer writes for a record holding four elements in each
// array, its length line for k giving `length` instead.
std::string partWith(const std::string& path, int mode, const Kind& k, int length) {
    static char narrow[kRoom][4] = {"a0", "a1", "a2", "a3"};
    static char16_t wide[kRoom][4] = {u"w0", u"w1", u"w2", u"w3"};
    static char held[kRoom][4] = {"h0", "h1", "h2", "h3"};
    static char pointedText[kRoom][4] = {"p0", "p1", "p2", "p3"};
    static char capped[kRoom][4] = {"c0", "c1", "c2", "c3"};
    static char counted[kRoom][4] = {"k0", "k1", "k2", "k3"};
    static Held pointed[kRoom];
    static char* cappedTexts[kRoom];
    static char* countedTexts[kRoom];
    Record r{};
    r.id = 1;
    for (int i = 0; i < kRoom; ++i) {
        r.narrow[i] = narrow[i];
        r.wide[i] = reinterpret_cast<wchar16*>(wide[i]);
        r.held[i] = {i + 1, held[i]};
        pointed[i] = {i + 1, pointedText[i]};
        r.pointed[i] = &pointed[i];
        cappedTexts[i] = capped[i];
        countedTexts[i] = counted[i];
    }
    r.capped = cappedTexts;
    r.counted = countedTexts;
    r.nn = r.nw = r.nh = r.np = r.nc = r.nk = kRoom;
    r.after = 9;
    std::string part = ugctest::writeStructPart(path, mode, recordEntry(), &r);
    // Named lines name the member; numbered lines give its field number,
    // declared by its "@name number" line.
    std::string field = k.length;
    if (mode == ugctest::kNumbered) {
        const size_t at = part.find("@" + field + " ");
        if (at == std::string::npos)
            return "";
        const size_t from = at + field.size() + 2;
        field = part.substr(from, part.find(' ', from) - from);
    }
    const std::string line = "\n1 " + field + " " + std::to_string(kRoom) + "\n";
    const size_t at = part.find(line);
    if (at == std::string::npos)
        return "";
    part.replace(at, line.size(), "\n1 " + field + " " + std::to_string(length) + "\n");
    return part;
}

// A length line after an inline-counted array giving fewer than the read
// stored (ugcstruct.h rule 9 keeps it, the array holding more): the deep
// copy holds its own blocks, the elements below the length equal to the
// source's and none past it, its length member the source's; freeing both
// ends well and leaves the pool empty. In a forked child: a block the two
// share ends it when the second is freed.
TEST(UgcStructCopy, CopyOfAnArrayPastItsLengthSharesNoBlock) {
    cttest::TempDir dir;
    for (const Kind& k : kKinds) {
        for (int length : {2, -5, INT_MIN}) {
            for (int mode : {ugctest::kNamed, ugctest::kNumbered}) {
                const std::string row = std::string(k.array) + " " + k.length + " " +
                                        std::to_string(length) +
                                        (mode == ugctest::kNamed ? " named" : " numbered");
                SCOPED_TRACE(row);
                const std::string part = partWith(dir / "write", mode, k, length);
                ASSERT_NE(part, "");
                const std::string got = ugctest::inForkedChild([&] {
                    btkMemMgr* pool = alloc_memmgr(0, -1);
                    Record source{};
                    const int status = ugctest::readStructPart(
                        dir / "read", mode, part, recordEntry(), &source, {.pool = pool});
                    std::string out;
                    int held = 0;
                    for (int i = 0; i < kRoom; ++i)
                        held += elementOf(source, k.array, i) != "null" &&
                                elementOf(source, k.array, i) != "-";
                    // The state the row is about: the read kept what the
                    // length line left past it.
                    if (length == 2 && (status != 0 || source.*k.count != 2 || held != kRoom))
                        out += "read " + std::to_string(status) + " length " +
                               std::to_string(source.*k.count) + " holding " +
                               std::to_string(held) + "; ";
                    Record copy{};
                    {
                        ugctest::BareHandle handle;
                        handle.h->pool = pool;
                        ugc_count_copy();
                        const int copied =
                            ugc_copystruct_low(handle.h, &source, nullptr, recordEntry(), &copy);
                        if (copied != 0)
                            out += "copy " + std::to_string(copied) + "; ";
                    }
                    if (copy.*k.count != source.*k.count)
                        out += "copy's length " + std::to_string(copy.*k.count) + "; ";
                    const int kept = std::clamp(source.*k.count, 0, kRoom);
                    // Past the length: nothing, whether the slot is
                    // there (null) or not (past an allocated block).
                    for (int i = 0; i < kRoom; ++i) {
                        const std::string got = elementOf(copy, k.array, i);
                        const bool right = i < kept ? got == elementOf(source, k.array, i)
                                                    : got == "null" || got == "-";
                        if (!right)
                            out += "element " + std::to_string(i) + " " + got + "; ";
                    }
                    const auto a = blocksOf(source);
                    for (const void* p : blocksOf(copy))
                        if (a.count(p))
                            out += "shared block; ";
                    freeRecord(source);
                    freeRecord(copy);
                    if (ugctest::liveBlocks(pool) != 0)
                        out += std::to_string(ugctest::liveBlocks(pool)) + " blocks left; ";
                    return out.empty() ? std::string("ok") : out;
                });
                EXPECT_EQ(got, "ok");
            }
        }
    }
}

}  // namespace ugccopyheld

namespace {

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
