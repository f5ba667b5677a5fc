// Length members and no-data arrays that a structure's write and read (and
// its deep copy) must find and keep, row by row: each row is a small record
// written by ugc_writestruct in named lines, numbered lines and compact
// form, and under a tag of a model file in lines and compact form, read
// back by ugc_readstruct, shown member by member by this file's own walk
// and freed by its own free, the read's pool then checked empty.
//
// Divisions, in order:
//   1. Forms and the round trip
//   2. A no-data array the compact form leaves out bounds nothing
//   3. A length member directly before a no-data array is written
//   4. An absent conditional array held in the record bounds nothing
//   5. A length member through a structure named by a one-entry table
//   6. A pointed structure given again frees a no-data array's block

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugctag.h"

#include "ct_testutil.h"
#include "ugc_rowcases.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace structfoundtest {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

// ===========================================================================
// 1. Forms and the round trip
// ===========================================================================

// Forms through a tag of a model file, and the deep copy, beside the parts'
// field modes.
using ugctest::kCompactTag;
using ugctest::kNamedTag;
constexpr int kCopy = 200;

const int kWriteForms[] = {kNamed, kNumbered, kCompact, kNamedTag, kCompactTag};

bool sfIsCompact(int form) { return form == kCompact || form == kCompactTag; }

std::string sfFormName(int form) { return form == kCopy ? "copy" : ugctest::rowFormName(form); }

dd_entry sfMember(const char* name, uint32_t flags, size_t offset, const char* length = nullptr,
                  int dims0 = 0) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = static_cast<int32_t>(offset);
    e.length_field = length;
    e.dims[0] = dims0;
    return e;
}

// A structure entry (or member of structure type) over a table.
dd_entry sfStruct(const char* name, uint32_t flags, size_t offset, dd_entry* table, size_t count,
                  size_t size) {
    dd_entry e = sfMember(name, DD_STRUCT | flags, offset);
    e.members = table;
    e.member_count = static_cast<int32_t>(count);
    e.size = static_cast<int32_t>(size);
    return e;
}

void* sfLoad(const void* place) {
    void* p;
    std::memcpy(&p, place, sizeof p);
    return p;
}
void sfStore(void* place, void* value) { std::memcpy(place, &value, sizeof value); }

// A structure of the rows' arrays: an int and a pointer text.
struct SfElem {
    int v;
    char* t;
};
dd_entry sfElemTable[] = {sfMember("v", DD_INT, offsetof(SfElem, v)),
                          sfMember("t", DD_STRING | DD_POINTER, offsetof(SfElem, t))};

using SfOutcome = ugctest::RowOutcome;
using SfCase = ugctest::RowCase;
using SfRows = ugctest::RowCases;
constexpr auto sfCaseName = ugctest::rowCaseName;

// Writes object through writeEntry in form and reads it back through
// readEntry into slot from pool (the copy: copies object into slot through
// readEntry, its blocks from pool); "status S", or "write S" when the write
// failed.
std::string sfWriteRead(const std::string& dir, int form, dd_entry* writeEntry, void* object,
                        dd_entry* readEntry, void* slot, btkMemMgr* pool) {
    if (form == kCopy) {
        ugc_file* h = nullptr;
        ugc_alloc_handle(&h);
        h->pool = pool;
        const int status = ugc_copystruct_low(h, object, nullptr, readEntry, slot);
        ugc_dispose(&h, 0);
        return "status " + std::to_string(status);
    }
    return ugctest::writeRead(dir, form, writeEntry, object, readEntry, slot, pool);
}

// The test's own free of a record's blocks. With a pool only that pool's
// blocks go: one from elsewhere (the source's, which a record read or
// copied must not share) is left and counted.
struct SfFreer {
    btkMemMgr* pool = nullptr;
    int foreign = 0;
    void operator()(void* block) {
        if (block && pool && getmem_area_find_memmgr(block) != pool)
            ++foreign;
        else
            rlsmem(block);
    }
};
SfFreer sfFreeAll;

// The record written in form and read back: "status S: <show>", freed
// after and its pool checked. show(record) and release(record, freer) take
// the record read.
template <class R, class Show, class Release>
std::string sfRoundTrip(const std::string& dir, int form, dd_entry* writeEntry, R& source,
                        dd_entry* readEntry, Show&& show, Release&& release) {
    btkMemMgr* pool = alloc_memmgr(0, -1);
    R back{};
    const std::string status = sfWriteRead(dir, form, writeEntry, &source, readEntry, &back, pool);
    const std::string got = status + ": " + show(back);
    SfFreer freer{pool};
    release(back, freer);
    const std::string foreign =
        freer.foreign ? " (" + std::to_string(freer.foreign) + " blocks not the read's)" : "";
    return got + foreign + ugctest::leftInPool(pool);
}

// Element types of the rows' arrays of values.
struct SfType {
    const char* name;
    uint32_t flags;
    size_t each;
};
const SfType kSfInts{"ints", DD_INT, 4};
const SfType kSfDoubles{"doubles", DD_DOUBLE, 8};
const SfType kSfTexts{"pointer texts", DD_STRING | DD_POINTER, sizeof(char*)};

// Array kinds with a length member; room is a capped or inline array's.
struct SfKind {
    const char* name;
    uint32_t flags;
};
const SfKind kSfLengthKinds[] = {
    {"counted", DD_COUNTED}, {"capped", DD_CAPPED}, {"inline-counted", DD_INLINE_COUNTED}};
constexpr int kSfRoom = 4;

char sfA[] = "a";
char sfB[] = "b";
char sfC[] = "c";

// Element k of an array of type at base, shown.
std::string sfValue(const SfType& type, const unsigned char* base, long long k) {
    const unsigned char* at = base + k * static_cast<long long>(type.each);
    if (type.flags == DD_INT) {
        int v;
        std::memcpy(&v, at, sizeof v);
        return std::to_string(v);
    }
    if (type.flags == DD_DOUBLE) {
        double v;
        std::memcpy(&v, at, sizeof v);
        return std::to_string(v);
    }
    const char* text = static_cast<const char*>(sfLoad(at));
    return text ? "\"" + std::string(text) + "\"" : "null";
}

// The three values of the rows (1 2 3, 0.5 1.5 2.5, "a" "b" "c") put at
// base.
void sfFillThree(const SfType& type, unsigned char* base) {
    char* texts[3] = {sfA, sfB, sfC};
    for (int k = 0; k < 3; ++k) {
        unsigned char* at = base + k * type.each;
        if (type.flags == DD_INT) {
            const int v = k + 1;
            std::memcpy(at, &v, sizeof v);
        } else if (type.flags == DD_DOUBLE) {
            const double v = k + 0.5;
            std::memcpy(at, &v, sizeof v);
        } else {
            sfStore(at, texts[k]);
        }
    }
}

// ===========================================================================
// 2. A no-data array the compact form leaves out bounds nothing
// 3. A length member directly before a no-data array is written
// ===========================================================================

// A no-data array of values writes its dimensions alone in lines (which
// give its length member) and nothing in compact form. Its length member
// written apart from it (after it, or before it with a member between)
// reads back as written in every form: the array the file did not give
// bounds nothing. A length member directly before it, which lines carry in
// the array's dimensions, is written itself in compact form and reads back
// too.

struct SfNoData {
    int before;
    int n;
    int mid;
    alignas(8) unsigned char arr[kSfRoom * 8];
    int after;
};

enum SfPlace { kSfDirectlyBefore, kSfApartBefore, kSfAfter };
const char* const kSfPlaceNames[] = {"n directly before", "n before with a member between",
                                     "n after"};

struct SfNoDataTable {
    SfNoDataTable(uint32_t arrFlags, SfPlace place) {
        const dd_entry n = sfMember("n", DD_INT, offsetof(SfNoData, n));
        const dd_entry mid = sfMember("mid", DD_INT, offsetof(SfNoData, mid));
        const dd_entry arr = sfMember("arr", arrFlags | DD_NO_DATA, offsetof(SfNoData, arr), "n",
                                      (arrFlags & (DD_CAPPED | DD_INLINE_COUNTED)) ? kSfRoom : 0);
        std::vector<dd_entry> t = {sfMember("before", DD_INT, offsetof(SfNoData, before))};
        if (place == kSfDirectlyBefore)
            t.insert(t.end(), {n, arr, mid});
        else if (place == kSfApartBefore)
            t.insert(t.end(), {n, mid, arr});
        else
            t.insert(t.end(), {mid, arr, n});
        t.push_back(sfMember("after", DD_INT, offsetof(SfNoData, after)));
        std::copy(t.begin(), t.end(), table.begin());
        entry = sfStruct("SfNoData", 0, 0, table.data(), table.size(), sizeof(SfNoData));
    }
    std::array<dd_entry, 5> table{};
    dd_entry entry{};
};

// "before B; n N; mid M; arr A; after F", arr as given.
std::string sfNoDataLine(const SfNoData& r, const std::string& arr) {
    return "before " + std::to_string(r.before) + "; n " + std::to_string(r.n) + "; mid " +
           std::to_string(r.mid) + "; arr " + arr + "; after " + std::to_string(r.after);
}

// An allocated array shows "null" or "storage" (its values were never
// written), one held in the record "held".
std::string sfShowNoData(const SfNoData& r, uint32_t kind) {
    if (kind == DD_INLINE_COUNTED)
        return sfNoDataLine(r, "held");
    return sfNoDataLine(r, sfLoad(r.arr) ? "storage" : "null");
}

void sfFreeNoData(SfNoData& r, uint32_t kind, SfFreer& drop) {
    if (kind != DD_INLINE_COUNTED) {
        drop(sfLoad(r.arr));
        sfStore(r.arr, nullptr);
    }
}

std::vector<SfCase> sfNoDataCases(const std::vector<SfPlace>& places) {
    std::vector<SfCase> out;
    for (const SfKind& kind : kSfLengthKinds)
        for (const SfType& type : {kSfInts, kSfDoubles, kSfTexts})
            for (SfPlace place : places)
                for (int form : kWriteForms) {
                    const std::string name = std::string("no-data ") + kind.name + " " + type.name +
                                             " " + kSfPlaceNames[place] + " " + sfFormName(form);
                    const uint32_t k = kind.flags;
                    const uint32_t flags = k | type.flags;
                    out.push_back({name, [=](const std::string& dir) {
                                       SfNoDataTable t(flags, place);
                                       SfNoData source{11, 3, 33, {}, 22};
                                       // Lines give the dimensions, which take storage
                                       // for an allocated array; compact form gives
                                       // nothing.
                                       const std::string arr = k == DD_INLINE_COUNTED ? "held"
                                                               : sfIsCompact(form)    ? "null"
                                                                                      : "storage";
                                       const auto show = [&](const SfNoData& r) {
                                           return sfShowNoData(r, k);
                                       };
                                       const auto release = [&](SfNoData& r, SfFreer& drop) {
                                           sfFreeNoData(r, k, drop);
                                       };
                                       return SfOutcome{sfRoundTrip(dir, form, &t.entry, source,
                                                                    &t.entry, show, release),
                                                        "status 0: " + sfNoDataLine(source, arr)};
                                   }});
                }
    return out;
}

class SfNoDataApart : public SfRows {};
TEST_P(SfNoDataApart, ItsLengthMemberReadsBackAsWritten) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SfNoDataApart,
                         ::testing::ValuesIn(sfNoDataCases({kSfApartBefore, kSfAfter})),
                         sfCaseName);

class SfNoDataDirectlyAfter : public SfRows {};
TEST_P(SfNoDataDirectlyAfter, ItsLengthMemberIsWrittenAndReadsBack) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SfNoDataDirectlyAfter,
                         ::testing::ValuesIn(sfNoDataCases({kSfDirectlyBefore})), sfCaseName);

// ===========================================================================
// 4. An absent conditional array held in the record bounds nothing
// ===========================================================================

// An inline-counted conditional array absent in the record (its presence
// asked of the member "on", 0) is written in no form; its length member,
// written directly before it or after it, reads back as written, the
// array's room untouched.

struct SfCond {
    int before;
    int on;
    int n;
    alignas(8) unsigned char arr[kSfRoom * sizeof(SfElem)];
    int after;
};

int sfOn(void* object) { return static_cast<SfCond*>(object)->on != 0; }

struct SfCondTable {
    SfCondTable(uint32_t type, bool lengthFirst) {
        dd_entry arr = sfMember("arr", type | DD_INLINE_COUNTED | DD_CONDITIONAL,
                                offsetof(SfCond, arr), "n", kSfRoom);
        arr.resolve.present = sfOn;
        if ((type & DD_TYPE_MASK) == DD_STRUCT) {
            arr.members = sfElemTable;
            arr.member_count = 2;
            arr.size = sizeof(SfElem);
        }
        const dd_entry n = sfMember("n", DD_INT, offsetof(SfCond, n));
        table = {sfMember("before", DD_INT, offsetof(SfCond, before)),
                 sfMember("on", DD_INT, offsetof(SfCond, on)), lengthFirst ? n : arr,
                 lengthFirst ? arr : n, sfMember("after", DD_INT, offsetof(SfCond, after))};
        entry = sfStruct("SfCond", 0, 0, table.data(), table.size(), sizeof(SfCond));
    }
    std::array<dd_entry, 5> table{};
    dd_entry entry{};
};

std::string sfShowCond(const SfCond& r) {
    const bool untouched =
        std::all_of(std::begin(r.arr), std::end(r.arr), [](unsigned char c) { return c == 0; });
    return "before " + std::to_string(r.before) + "; on " + std::to_string(r.on) + "; n " +
           std::to_string(r.n) + "; arr " + (untouched ? "untouched" : "filled") + "; after " +
           std::to_string(r.after);
}

std::vector<SfCase> sfCondCases() {
    std::vector<SfCase> out;
    struct Type {
        const char* name;
        uint32_t flags;
    };
    const Type types[] = {{"ints", DD_INT},
                          {"doubles", DD_DOUBLE},
                          {"pointer texts", DD_STRING | DD_POINTER},
                          {"structures", DD_STRUCT}};
    static SfElem elems[3] = {{1, sfA}, {2, sfB}, {3, sfC}};
    for (const Type& type : types)
        for (bool lengthFirst : {true, false})
            for (int form : kWriteForms) {
                const std::string name = std::string("absent inline-counted ") + type.name +
                                         (lengthFirst ? " n directly before " : " n after ") +
                                         sfFormName(form);
                const uint32_t flags = type.flags;
                out.push_back({name, [=](const std::string& dir) {
                                   SfCondTable t(flags, lengthFirst);
                                   SfCond source{11, 0, 3, {}, 22};
                                   if (flags == DD_STRUCT)
                                       std::memcpy(source.arr, elems, sizeof elems);
                                   else
                                       sfFillThree(flags == DD_INT      ? kSfInts
                                                   : flags == DD_DOUBLE ? kSfDoubles
                                                                        : kSfTexts,
                                                   source.arr);
                                   const SfCond want{11, 0, 3, {}, 22};
                                   // Nothing of the array is read: nothing to free.
                                   return SfOutcome{
                                       sfRoundTrip(dir, form, &t.entry, source, &t.entry,
                                                   sfShowCond, [](SfCond&, SfFreer&) {}),
                                       "status 0: " + sfShowCond(want)};
                               }});
            }
    return out;
}

class SfAbsentHeld : public SfRows {};
TEST_P(SfAbsentHeld, ItsLengthMemberReadsBackAsWritten) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SfAbsentHeld, ::testing::ValuesIn(sfCondCases()), sfCaseName);

// ===========================================================================
// 5. A length member through a structure named by a one-entry table
// ===========================================================================

// A member may name its structure type by a table holding one entry of
// that structure (as a list's link does). An array of such a structure
// counted by a member of it finds that length member: the node written,
// read and copied holds its three elements and its length member 3, in
// every form, whether the one-entry table names the record itself, a
// structure held in it, a pointed one, or a list's second node.

struct SfNode {
    int id;
    int n;
    alignas(8) unsigned char arr[kSfRoom * 8];
    SfNode* next;
};
struct SfHolder {
    int before;
    SfNode held;
    SfNode* pointed;
    int after;
};

enum SfVia { kSfViaRecord, kSfViaHeld, kSfViaPointed, kSfViaListLink };
const char* const kSfViaNames[] = {"the record", "a held structure", "a pointed structure",
                                   "a list's link"};

// The node arrays: counted doubles, capped ints, inline-counted pointer
// texts.
struct SfNodeArray {
    const SfKind& kind;
    const SfType& type;
};
const SfNodeArray kSfNodeArrays[] = {
    {kSfLengthKinds[0], kSfDoubles}, {kSfLengthKinds[1], kSfInts}, {kSfLengthKinds[2], kSfTexts}};

struct SfNodeTables {
    SfNodeTables(const SfNodeArray& a, bool lengthFirst) {
        const dd_entry n = sfMember("n", DD_INT, offsetof(SfNode, n));
        const dd_entry arr = sfMember("arr", a.kind.flags | a.type.flags, offsetof(SfNode, arr),
                                      "n", a.kind.flags == DD_COUNTED ? 0 : kSfRoom);
        node = {sfMember("id", DD_INT, offsetof(SfNode, id)), lengthFirst ? n : arr,
                lengthFirst ? arr : n,
                sfStruct("next", DD_POINTER | DD_LINKED, offsetof(SfNode, next), &nodeDef, 1,
                         sizeof(SfNode))};
        nodeDef = sfStruct("SfNode", 0, 0, node.data(), node.size(), sizeof(SfNode));
        // The record named through a one-entry table.
        byTable = sfStruct("SfNodeRec", 0, 0, &nodeDef, 1, sizeof(SfNode));
        const dd_entry before = sfMember("before", DD_INT, offsetof(SfHolder, before));
        const dd_entry after = sfMember("after", DD_INT, offsetof(SfHolder, after));
        heldTable = {before,
                     sfStruct("held", 0, offsetof(SfHolder, held), &nodeDef, 1, sizeof(SfNode)),
                     after};
        pointedTable = {before,
                        sfStruct("pointed", DD_POINTER, offsetof(SfHolder, pointed), &nodeDef, 1,
                                 sizeof(SfNode)),
                        after};
        // The list's first node by its own table; the next one through the
        // link's.
        listTable = {
            before,
            sfStruct("held", 0, offsetof(SfHolder, held), node.data(), node.size(), sizeof(SfNode)),
            after};
        held = sfStruct("SfHolder", 0, 0, heldTable.data(), 3, sizeof(SfHolder));
        pointed = sfStruct("SfHolder", 0, 0, pointedTable.data(), 3, sizeof(SfHolder));
        list = sfStruct("SfHolder", 0, 0, listTable.data(), 3, sizeof(SfHolder));
    }
    SfNodeTables(const SfNodeTables&) = delete;
    SfNodeTables& operator=(const SfNodeTables&) = delete;
    std::array<dd_entry, 4> node{};
    dd_entry nodeDef{};
    dd_entry byTable{};
    std::array<dd_entry, 3> heldTable{}, pointedTable{}, listTable{};
    dd_entry held{}, pointed{}, list{};
};

// "{id I; n N; arr [...]; next ...}": the elements the length says, within
// what the storage holds ("(length N of R)" past it).
std::string sfShowNode(const SfNode* node, const SfNodeArray& a) {
    if (!node)
        return "null";
    const unsigned char* base = node->arr;
    long long room = kSfRoom;
    if (a.kind.flags != DD_INLINE_COUNTED) {
        base = static_cast<const unsigned char*>(sfLoad(node->arr));
        room =
            base ? std::min<long long>(a.kind.flags == DD_CAPPED ? kSfRoom : 1LL << 30,
                                       static_cast<long long>(getmem_area_size(base) / a.type.each))
                 : 0;
    }
    std::string arr = "null";
    if (base) {
        arr = "[";
        for (long long k = 0; k < std::min<long long>(node->n, room); ++k)
            arr += (k ? " " : "") + sfValue(a.type, base, k);
        arr += "]";
        if (node->n > room || node->n < 0)
            arr += "(length " + std::to_string(node->n) + " of " + std::to_string(room) + ")";
    }
    return "{id " + std::to_string(node->id) + "; n " + std::to_string(node->n) + "; arr " + arr +
           "; next " + sfShowNode(node->next, a) + "}";
}

std::string sfShowHolder(const SfHolder& r, const SfNodeArray& a) {
    return "before " + std::to_string(r.before) + "; held " + sfShowNode(&r.held, a) +
           "; pointed " + sfShowNode(r.pointed, a) + "; after " + std::to_string(r.after);
}

// Frees what the node holds (and the nodes after it, their blocks too).
void sfFreeNode(SfNode* node, const SfNodeArray& a, SfFreer& drop) {
    if (a.kind.flags == DD_INLINE_COUNTED) {
        for (int k = 0; k < kSfRoom; ++k) {
            drop(sfLoad(node->arr + k * sizeof(char*)));
            sfStore(node->arr + k * sizeof(char*), nullptr);
        }
    } else {
        drop(sfLoad(node->arr));
        sfStore(node->arr, nullptr);
    }
    if (node->next) {
        sfFreeNode(node->next, a, drop);
        drop(node->next);
        node->next = nullptr;
    }
}

void sfFreeHolder(SfHolder& r, const SfNodeArray& a, SfFreer& drop) {
    sfFreeNode(&r.held, a, drop);
    if (r.pointed) {
        sfFreeNode(r.pointed, a, drop);
        drop(r.pointed);
        r.pointed = nullptr;
    }
}

// A node of the rows: its three elements in storage of its own (freed with
// sfFreeNode).
void sfFillNode(SfNode& node, int id, const SfNodeArray& a) {
    node.id = id;
    node.n = 3;
    unsigned char* base = node.arr;
    if (a.kind.flags != DD_INLINE_COUNTED) {
        const int room = a.kind.flags == DD_CAPPED ? kSfRoom : 3;
        base = static_cast<unsigned char*>(getmem(room * a.type.each));
        sfStore(node.arr, base);
    }
    sfFillThree(a.type, base);
    // The texts are the rows' own: the source's copies of them.
    if (a.type.flags == kSfTexts.flags)
        for (int k = 0; k < 3; ++k) {
            const char* text = static_cast<const char*>(sfLoad(base + k * sizeof(char*)));
            char* copy = static_cast<char*>(getmem(std::strlen(text) + 1));
            std::strcpy(copy, text);
            sfStore(base + k * sizeof(char*), copy);
        }
}

std::string sfFoundThrough(const std::string& dir, int form, SfVia via, const SfNodeArray& a,
                           bool lengthFirst, std::string* want) {
    SfNodeTables t(a, lengthFirst);
    SfHolder source{};
    source.before = 11;
    source.after = 22;
    SfNode* second = nullptr;
    SfNode* pointed = nullptr;
    if (via == kSfViaPointed) {
        pointed = static_cast<SfNode*>(getmem(sizeof(SfNode)));
        sfFillNode(*pointed, 2, a);
        source.pointed = pointed;
    } else {
        sfFillNode(source.held, 1, a);
    }
    if (via == kSfViaListLink) {
        second = static_cast<SfNode*>(getmem(sizeof(SfNode)));
        sfFillNode(*second, 2, a);
        source.held.next = second;
    }
    std::string got;
    if (via == kSfViaRecord) {
        *want = "status 0: " + sfShowNode(&source.held, a);
        got = sfRoundTrip(
            dir, form, &t.byTable, source.held, &t.byTable,
            [&](const SfNode& r) { return sfShowNode(&r, a); },
            [&](SfNode& r, SfFreer& drop) { sfFreeNode(&r, a, drop); });
    } else {
        *want = "status 0: " + sfShowHolder(source, a);
        dd_entry* e = via == kSfViaHeld ? &t.held : via == kSfViaPointed ? &t.pointed : &t.list;
        got = sfRoundTrip(
            dir, form, e, source, e, [&](const SfHolder& r) { return sfShowHolder(r, a); },
            [&](SfHolder& r, SfFreer& drop) { sfFreeHolder(r, a, drop); });
    }
    sfFreeHolder(source, a, sfFreeAll);
    return got;
}

std::vector<SfCase> sfFoundCases() {
    std::vector<SfCase> out;
    for (SfVia via : {kSfViaRecord, kSfViaHeld, kSfViaPointed, kSfViaListLink})
        for (const SfNodeArray& a : kSfNodeArrays)
            for (bool lengthFirst : {true, false})
                for (int form : {kNamed, kNumbered, kCompact, kNamedTag, kCompactTag, kCopy}) {
                    const std::string name =
                        std::string("through ") + kSfViaNames[via] + " " + a.kind.name + " " +
                        a.type.name + (lengthFirst ? " n before " : " n after ") + sfFormName(form);
                    const SfNodeArray* array = &a;
                    out.push_back({name, [=](const std::string& dir) {
                                       std::string want;
                                       std::string got = sfFoundThrough(dir, form, via, *array,
                                                                        lengthFirst, &want);
                                       return SfOutcome{got, want};
                                   }});
                }
    return out;
}

class SfOneEntryTable : public SfRows {};
TEST_P(SfOneEntryTable, TheArraysLengthMemberIsFound) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SfOneEntryTable, ::testing::ValuesIn(sfFoundCases()), sfCaseName);

// ===========================================================================
// 6. A pointed structure given again frees a no-data array's block
// ===========================================================================

// A pointed structure holding a no-data array, given twice (the writer
// writes through a table listing the member twice), reads as it does when
// given once: the first one's block for the array's dimensions is freed
// with it, and once the record is freed the read's pool is empty.

struct SfInner {
    int n;
    alignas(8) unsigned char arr[8];
    int tail;
};
struct SfOuter {
    int id;
    SfInner* inner;
    int after;
};

struct SfRepeatKind {
    const char* name;
    uint32_t flags;  // kind and element type
};
const SfRepeatKind kSfRepeatKinds[] = {
    {"xarray of ints", DD_XARRAY | DD_INT},         {"counted ints", DD_COUNTED | DD_INT},
    {"bounded ints", DD_BOUNDED | DD_INT},          {"capped ints", DD_CAPPED | DD_INT},
    {"chunked ints", DD_CHUNKED | DD_INT},          {"xarray of structures", DD_XARRAY | DD_STRUCT},
    {"counted structures", DD_COUNTED | DD_STRUCT},
};

struct SfRepeatTables {
    explicit SfRepeatTables(uint32_t flags) {
        dd_entry arr = sfMember("arr", flags | DD_NO_DATA, offsetof(SfInner, arr));
        if (flags & (DD_COUNTED | DD_CAPPED))
            arr.length_field = "n";
        if (flags & (DD_BOUNDED | DD_CAPPED))
            arr.dims[0] = 5;
        if (flags & (DD_XARRAY | DD_CHUNKED))
            arr.dims[0] = 4;  // the growth step
        if ((flags & DD_TYPE_MASK) == DD_STRUCT) {
            arr.members = sfElemTable;
            arr.member_count = 2;
            arr.size = sizeof(SfElem);
        }
        inner = {sfMember("n", DD_INT, offsetof(SfInner, n)), arr,
                 sfMember("tail", DD_INT, offsetof(SfInner, tail))};
        const dd_entry id = sfMember("id", DD_INT, offsetof(SfOuter, id));
        const dd_entry held = sfStruct("inner", DD_POINTER, offsetof(SfOuter, inner), inner.data(),
                                       inner.size(), sizeof(SfInner));
        const dd_entry after = sfMember("after", DD_INT, offsetof(SfOuter, after));
        onceTable = {id, held, after};
        twiceTable = {id, held, held, after};
        once = sfStruct("SfOuter", 0, 0, onceTable.data(), onceTable.size(), sizeof(SfOuter));
        twice = sfStruct("SfOuter", 0, 0, twiceTable.data(), twiceTable.size(), sizeof(SfOuter));
    }
    SfRepeatTables(const SfRepeatTables&) = delete;
    SfRepeatTables& operator=(const SfRepeatTables&) = delete;
    std::array<dd_entry, 3> inner{};
    std::array<dd_entry, 3> onceTable{};
    std::array<dd_entry, 4> twiceTable{};
    dd_entry once{}, twice{};
};

size_t sfRepeatEach(uint32_t flags) {
    return (flags & DD_TYPE_MASK) == DD_STRUCT ? sizeof(SfElem) : sizeof(int);
}

// The array's storage: "null", or the elements it holds.
std::string sfShowRepeatArray(const SfInner& r, uint32_t flags) {
    void* storage = sfLoad(r.arr);
    if (!storage)
        return "null";
    long long count;
    if (flags & DD_XARRAY)
        count = xar_count(storage);
    else if (flags & DD_CHUNKED)
        count = har_total(static_cast<har>(storage));
    else
        count = static_cast<long long>(getmem_area_size(storage) / sfRepeatEach(flags));
    return "storage of " + std::to_string(count);
}

std::string sfShowOuter(const SfOuter& r, uint32_t flags) {
    std::string inner = "null";
    if (r.inner)
        inner = "{n " + std::to_string(r.inner->n) + "; arr " + sfShowRepeatArray(*r.inner, flags) +
                "; tail " + std::to_string(r.inner->tail) + "}";
    return "id " + std::to_string(r.id) + "; inner " + inner + "; after " + std::to_string(r.after);
}

void sfFreeRepeatArray(unsigned char* place, uint32_t flags, SfFreer& drop) {
    if (flags & DD_XARRAY) {
        xar_free(place);
    } else if (flags & DD_CHUNKED) {
        har_free(reinterpret_cast<har*>(place));
    } else {
        drop(sfLoad(place));
        sfStore(place, nullptr);
    }
}

void sfFreeOuter(SfOuter& r, uint32_t flags, SfFreer& drop) {
    if (!r.inner)
        return;
    sfFreeRepeatArray(r.inner->arr, flags, drop);
    drop(r.inner);
    r.inner = nullptr;
}

std::vector<SfCase> sfRepeatCases() {
    std::vector<SfCase> out;
    for (const SfRepeatKind& kind : kSfRepeatKinds)
        for (int form : kWriteForms) {
            const std::string name = std::string("no-data ") + kind.name + " in a pointed " +
                                     "structure given twice " + sfFormName(form);
            const uint32_t flags = kind.flags;
            out.push_back(
                {name, [=](const std::string& dir) {
                     SfRepeatTables t(flags);
                     SfInner inner{3, {}, 9};
                     // An xarray's or a chunked array's dimensions
                     // are its storage's count; the others' the
                     // length member's or the entry's.
                     if (flags & DD_XARRAY)
                         sfStore(inner.arr, xar_alloc(3, static_cast<int>(sfRepeatEach(flags)), 4));
                     else if (flags & DD_CHUNKED)
                         sfStore(inner.arr, har_alloc(3, static_cast<int>(sfRepeatEach(flags)), 4));
                     SfOuter source{5, &inner, 22};
                     const auto show = [&](const SfOuter& r) { return sfShowOuter(r, flags); };
                     const auto release = [&](SfOuter& r, SfFreer& drop) {
                         sfFreeOuter(r, flags, drop);
                     };
                     const std::string twice =
                         sfRoundTrip(dir, form, &t.twice, source, &t.once, show, release);
                     std::string once =
                         sfRoundTrip(dir, form, &t.once, source, &t.once, show, release);
                     sfFreeRepeatArray(inner.arr, flags, sfFreeAll);
                     // Given once, the pool ends empty too.
                     once = once.substr(0, once.find(" ("));
                     return SfOutcome{twice, once};
                 }});
        }
    return out;
}

class SfRepeatNoData : public SfRows {};
TEST_P(SfRepeatNoData, ReadsAsGivenOnceAndThePoolEndsEmpty) { check(); }
INSTANTIATE_TEST_SUITE_P(Rows, SfRepeatNoData, ::testing::ValuesIn(sfRepeatCases()), sfCaseName);

}  // namespace structfoundtest
