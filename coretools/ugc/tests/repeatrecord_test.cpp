// The record a structure's read keeps of each element of an array whose
// element entry has a pre-read hook: an array the file gives again frees
// what the earlier read's lines stored in the elements, and never what the
// hook put there, whatever the element's record holds (the marks of a few
// members, a nested structure's record, a held array's extent, a member past
// the first 64 of its table, or nothing), and the records of another hooked
// array of the same structure stay.
//
// Each row reads, in a forked child (a library that freed the hook's blocks
// would end the child, not the program), a holder whose table lists two
// hooked arrays of elements of one kind (an xarray and a fixed one), written
// through a table that lists one of them, or each, twice. The read's outcome must be
// that of the part giving each array once, the hook's blocks of both reads
// still live.

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace repeatrecordtest {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

constexpr int kPads = 66;  // ints before the wide element's text

struct Inner {
    char* note;
};
struct Elem {
    int v;
    char* text;
    Inner inner;
    char* texts[2];
    int pads[kPads];
    char* far;
    int* extra;  // the hook's xarray; not written
};
constexpr int kItems = 40;  // the xarray's elements: many records
constexpr int kFixed = 3;
struct Holder {
    int id;
    Elem* items;  // xarray
    Elem fixed[kFixed];
    int tail;
};

// What the element's read stores, and so what its record holds.
enum Kind { kMarks, kNested, kHeldArray, kPastWord, kNothing };
const char* const kKindNames[] = {"marks", "nested", "held_array", "past_64", "nothing"};

// Which arrays the writer's table lists twice (both: each after the other's
// first, so that each repeat passes the other's records by).
enum Repeat { kItemsTwice, kFixedTwice, kBothTwice };
const char* const kRepeatNames[] = {"xarray_twice", "fixed_twice", "both_twice"};

using ugctest::entryOf;

// The hook's manager and blocks (in the child).
btkMemMgr* gHostPool = nullptr;
int gHookBlocks = 0;

void putHostBlock(void* object, dd_entry*, ugc_file*, int) {
    auto* element = static_cast<Elem*>(object);
    element->extra = static_cast<int*>(memmgr_xar_alloc(gHostPool, 1, sizeof(int), 4));
    element->extra[0] = 7;
    ++gHookBlocks;
}

// The tables of one kind: the reader's (the hook's member in the element),
// and the writer's listing the repeated array twice.
struct Tables {
    Tables(Kind kind, Repeat repeat) {
        inner = {entryOf("note", DD_STRING | DD_POINTER, offsetof(Inner, note))};
        element.push_back(entryOf("v", DD_INT, offsetof(Elem, v)));
        if (kind == kMarks)
            element.push_back(entryOf("text", DD_STRING | DD_POINTER, offsetof(Elem, text)));
        if (kind == kNested) {
            dd_entry e = entryOf("inner", DD_STRUCT, offsetof(Elem, inner));
            e.members = inner.data();
            e.member_count = 1;
            e.size = sizeof(Inner);
            element.push_back(e);
        }
        if (kind == kHeldArray) {
            dd_entry e = entryOf("texts", DD_STRING | DD_POINTER | DD_FIXED, offsetof(Elem, texts));
            e.dims[0] = 2;
            element.push_back(e);
        }
        if (kind == kPastWord) {
            for (int k = 0; k < kPads; ++k)
                names.push_back("p" + std::to_string(k));
            for (int k = 0; k < kPads; ++k)
                element.push_back(
                    entryOf(names[k].c_str(), DD_INT, offsetof(Elem, pads) + k * sizeof(int)));
            element.push_back(entryOf("far", DD_STRING | DD_POINTER, offsetof(Elem, far)));
        }
        written = element;
        element.push_back(entryOf("extra", DD_INT | DD_XARRAY, offsetof(Elem, extra)));
        const auto arrays = [&](std::vector<dd_entry>& table) {
            dd_entry items = entryOf("items", DD_STRUCT | DD_XARRAY, offsetof(Holder, items));
            dd_entry fixed = entryOf("fixed", DD_STRUCT | DD_FIXED, offsetof(Holder, fixed));
            fixed.dims[0] = kFixed;
            for (dd_entry* a : {&items, &fixed}) {
                a->members = table.data();
                a->member_count = static_cast<int32_t>(table.size());
                a->size = sizeof(Elem);
                a->pre_read = putHostBlock;
            }
            return std::vector<dd_entry>{items, fixed};
        };
        const std::vector<dd_entry> read = arrays(element);
        const std::vector<dd_entry> write = arrays(written);
        const dd_entry id = entryOf("id", DD_INT, offsetof(Holder, id));
        const dd_entry tail = entryOf("tail", DD_INT, offsetof(Holder, tail));
        holderOnce = {id, read[0], read[1], tail};
        holderWrittenOnce = {id, write[0], write[1], tail};
        holderTwice = {id, write[0], write[1]};
        if (repeat != kFixedTwice)
            holderTwice.push_back(write[0]);
        if (repeat != kItemsTwice)
            holderTwice.push_back(write[1]);
        holderTwice.push_back(tail);
        once = top(holderOnce);
        writtenOnce = top(holderWrittenOnce);
        twice = top(holderTwice);
    }
    static dd_entry top(std::vector<dd_entry>& table) {
        dd_entry e = entryOf("Holder", DD_STRUCT, 0);
        e.members = table.data();
        e.member_count = static_cast<int32_t>(table.size());
        e.size = sizeof(Holder);
        return e;
    }
    std::vector<std::string> names;
    std::vector<dd_entry> inner, element, written, holderOnce, holderWrittenOnce, holderTwice;
    dd_entry once{}, writtenOnce{}, twice{};  // read, written once, written twice
};

// Texts the source's elements point to.
struct Texts {
    std::deque<std::string> all;  // a deque: the texts stay where they are
    char* add(const std::string& s) {
        all.push_back(s);
        return all.back().data();
    }
};

void fill(Elem& e, int i, Texts& texts) {
    e.v = i + 1;
    const std::string n = std::to_string(i);
    e.text = texts.add("t" + n);
    e.inner.note = texts.add("n" + n);
    e.texts[0] = texts.add("a" + n);
    e.texts[1] = texts.add("b" + n);
    for (int k = 0; k < kPads; ++k)
        e.pads[k] = i + k;
    e.far = texts.add("f" + n);
}

std::string shown(const char* text) { return text ? text : "null"; }

// The members the kind reads, and the hook's value.
std::string show(Kind kind, const Elem& e) {
    std::string out = std::to_string(e.v);
    if (kind == kMarks)
        out += " " + shown(e.text);
    if (kind == kNested)
        out += " " + shown(e.inner.note);
    if (kind == kHeldArray)
        out += " " + shown(e.texts[0]) + "," + shown(e.texts[1]);
    if (kind == kPastWord)
        out += " " + std::to_string(e.pads[kPads - 1]) + " " + shown(e.far);
    out += e.extra ? " hook " + std::to_string(e.extra[0]) : " no hook";
    return out;
}

// Writes the source through writer in form and reads it back through the
// once table, in a child: "<status and elements>|<hook blocks>".
std::string readBack(const std::string& dir, int form, Kind kind, Tables& tables,
                     dd_entry* writer) {
    Texts texts;
    Holder source{};
    source.id = 5;
    source.tail = 9;
    source.items = static_cast<Elem*>(xar_alloc(kItems, sizeof(Elem), 8));
    for (int i = 0; i < kItems; ++i)
        fill(source.items[i], i, texts);
    for (int i = 0; i < kFixed; ++i)
        fill(source.fixed[i], 100 + i, texts);
    const std::string part = ugctest::writeStructPart(dir + "/w", form, writer, &source);
    xar_free(&source.items);
    return ugctest::inForkedChild([&] {
        gHostPool = alloc_memmgr(0, -1);
        gHookBlocks = 0;
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Holder back{};
        const int status =
            ugctest::readStructPart(dir + "/r", form, part, &tables.once, &back, {.pool = pool});
        std::string got = "status " + std::to_string(status) + ": " + std::to_string(back.id) +
                          " " + std::to_string(back.tail);
        const int items = back.items ? xar_count(back.items) : -1;
        got += "; items " + std::to_string(items);
        for (int i = 0; i < items; ++i)
            got += " [" + show(kind, back.items[i]) + "]";
        got += "; fixed";
        for (const Elem& e : back.fixed)
            got += " [" + show(kind, e) + "]";
        got += "; the read's pool " + std::to_string(ugctest::liveBlocks(pool)) + " blocks|";
        return got + std::to_string(gHookBlocks) + " hook blocks made, " +
               std::to_string(ugctest::liveBlocks(gHostPool)) + " live";
    });
}

struct Case {
    Kind kind;
    Repeat repeat;
    int form;
};

std::string caseText(const Case& c) {
    const char* form = c.form == kNamed ? "named" : c.form == kNumbered ? "numbered" : "compact";
    return std::string(kKindNames[c.kind]) + "_" + kRepeatNames[c.repeat] + "_" + form;
}

void PrintTo(const Case& c, std::ostream* os) { *os << caseText(c); }

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return caseText(info.param); }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (Kind kind : {kMarks, kNested, kHeldArray, kPastWord, kNothing})
        for (Repeat repeat : {kItemsTwice, kFixedTwice, kBothTwice})
            for (int form : {kNamed, kNumbered, kCompact})
                out.push_back({kind, repeat, form});
    return out;
}

class RepeatRecord : public ::testing::TestWithParam<Case> {
protected:
    cttest::TempDir mDir;
};

// The part giving one hooked array twice reads as the part giving it once:
// the same elements and the same blocks of the read's pool (the first
// read's freed), and every block the hook made in both reads still live.
TEST_P(RepeatRecord, FreesTheReadsBlocksAndNeverTheHooks) {
    const Case c = GetParam();
    Tables tables(c.kind, c.repeat);
    const std::string once = readBack(mDir.path(), c.form, c.kind, tables, &tables.writtenOnce);
    const std::string twice = readBack(mDir.path(), c.form, c.kind, tables, &tables.twice);
    const int elements = kItems + kFixed;
    const int again =
        (c.repeat != kFixedTwice ? kItems : 0) + (c.repeat != kItemsTwice ? kFixed : 0);
    ASSERT_EQ(once.substr(once.find('|') + 1), std::to_string(elements) + " hook blocks made, " +
                                                   std::to_string(elements) + " live");
    const std::string hooks = std::to_string(elements + again);
    EXPECT_EQ(twice,
              once.substr(0, once.find('|') + 1) + hooks + " hook blocks made, " + hooks + " live");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepeatRecord, ::testing::ValuesIn(cases()), caseName);

}  // namespace repeatrecordtest
