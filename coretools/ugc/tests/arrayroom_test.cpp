// The storage of arrays a structure read gives: a failed array leaves
// nothing its elements read behind once the caller frees what the
// structure reaches; whole rooms, given at once when the bytes ahead back
// a length, go to arrays of values only and stay within the read's budget,
// which a nested read shares with the read around it. Memory is seen
// through the reads' own manager: its live blocks, and through its
// debugging hooks the bytes it hands out and the most it holds at once.
//
// Divisions, in order:
//   1. Helpers
//   2. A failed array frees what its elements hold
//   3. Whole rooms and their budget
//   4. Arrays of fixed-length texts
//   5. A grown array takes no more than its count

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/memdebug.h"
#include "btk/xar.h"
#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using ugctest::inLimitedChild;
using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;
using ugctest::liveBlocks;

dd_entry entryOf(const char* name, uint32_t flags, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = offset;
    return e;
}

dd_entry structOf(const char* name, dd_entry* members, int count, int size) {
    dd_entry e = entryOf(name, DD_STRUCT, 0);
    e.members = members;
    e.member_count = count;
    e.size = size;
    return e;
}

// What one manager's steps came to, seen through its debugging hooks.
struct PoolSteps {
    std::map<unsigned, size_t> sizes;  // live blocks by slot
    size_t live = 0;
    size_t peak = 0;    // the most bytes held at once
    size_t handed = 0;  // bytes handed out: new blocks and growth
    int grown = 0;      // blocks grown
};
std::map<btkMemMgr*, PoolSteps> gSteps;
unsigned gSlot = 0;

void took(PoolSteps& p, unsigned slot, size_t size) {
    p.sizes[slot] = size;
    p.live += size;
    p.peak = std::max(p.peak, p.live);
}
unsigned onAlloc(btkMemMgr* m, void*, void* block, const char*) {
    PoolSteps& p = gSteps[m];
    const size_t size = getmem_area_size(block);
    p.handed += size;
    took(p, ++gSlot, size);
    return gSlot;
}
unsigned onRetrack(btkMemMgr* m, void*, unsigned* slot, void* block, const char*) {
    PoolSteps& p = gSteps[m];
    const size_t before = p.sizes[*slot];
    const size_t size = getmem_area_size(block);
    p.live -= before;
    p.sizes.erase(*slot);
    p.handed += size > before ? size - before : 0;
    p.grown += size > before;
    *slot = ++gSlot;
    took(p, *slot, size);
    return *slot;
}
unsigned onRelease(btkMemMgr* m, void*, unsigned slot) {
    PoolSteps& p = gSteps[m];
    p.live -= p.sizes[slot];
    p.sizes.erase(slot);
    return slot;
}
const btkMemDebugHooks kCounting = {nullptr, onAlloc, onRetrack, onRelease,
                                    nullptr, nullptr, nullptr};

// A manager, limited to limit bytes (-1: none), whose steps are counted in
// gSteps while one lives.
struct CountedPool {
    explicit CountedPool(long long limit = -1)
        : pool(alloc_memmgr(0, limit)), style(btkSetMemmgrStyle(2)) {
        memmgr_set_debug_hooks(pool, &kCounting);
        gSteps[pool] = {};
    }
    ~CountedPool() {
        memmgr_set_debug_hooks(pool, nullptr);
        btkSetMemmgrStyle(style);
        gSteps.erase(pool);
    }
    CountedPool(const CountedPool&) = delete;
    CountedPool& operator=(const CountedPool&) = delete;
    const PoolSteps& steps() const { return gSteps[pool]; }
    btkMemMgr* pool;
    int style;
};

// Reads under way: a nested one takes a file of its own.
int gReads = 0;

// Reads a part written in mode, in folder dir, into slot from pool; the
// status. In lines the part's size is known, as a tag's is, unless
// knownPart is false.
int readPart(const std::string& dir, const std::string& data, int mode, dd_entry* entry, void* slot,
             btkMemMgr* pool, bool knownPart = true) {
    const std::string path = dir + "/r" + std::to_string(gReads++);
    const int status = ugctest::readStructPart(path, mode, data, entry, slot,
                                               {.pool = pool, .knownPart = knownPart});
    --gReads;
    return status;
}

class UgcArrayRoom : public ::testing::Test {
protected:
    // The structure written at level 0 in mode (kNamed, kNumbered or
    // kCompact): the part's bytes.
    std::string write(dd_entry* entry, void* object, int mode) {
        return ugctest::writeStructPart(mDir.file("w"), mode, entry, object);
    }
    int read(const std::string& data, int mode, dd_entry* entry, void* slot, btkMemMgr* pool,
             bool knownPart = true) {
        return readPart(mDir.path(), data, mode, entry, slot, pool, knownPart);
    }
    cttest::TempDir mDir;
};

// The part with the last "[from]" made "[to]" (lines), or the dimension
// code of the last length `from` (one byte, under 0x80) made `to` (compact:
// -1 the code of a signed -1, else an unsigned count).
std::string withLast(std::string data, int mode, int from, long long to) {
    if (mode != kCompact) {
        const std::string key = "[" + std::to_string(from) + "]";
        const size_t at = data.rfind(key);
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos
                   ? data
                   : data.replace(at, key.size(), "[" + std::to_string(to) + "]");
    }
    const std::string key = {static_cast<char>(UGC22C_DIMS1), static_cast<char>(from)};
    const size_t at = data.rfind(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return data;
    std::string code;
    if (to < 0) {
        code = std::string(1, static_cast<char>(UGC22C_MINUS_ONE));
    } else {
        const auto n = static_cast<uint32_t>(to);
        code = {static_cast<char>(UGC22C_BYTES4), static_cast<char>(n >> 24),
                static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                static_cast<char>(n & 0xFF)};
    }
    return data.replace(at + 1, 1, code);
}

// The part with the nth (from 0) "[from]" (lines) or one-byte length
// `from` (compact) made `to`, as withLast.
std::string withNth(const std::string& data, int mode, int from, int nth, long long to) {
    const std::string key =
        mode == kCompact ? std::string{static_cast<char>(UGC22C_DIMS1), static_cast<char>(from)}
                         : "[" + std::to_string(from) + "]";
    size_t at = data.find(key);
    for (int k = 0; k < nth && at != std::string::npos; ++k)
        at = data.find(key, at + 1);
    EXPECT_NE(at, std::string::npos) << nth;
    if (at == std::string::npos)
        return data;
    return withLast(data.substr(0, at + key.size()), mode, from, to) + data.substr(at + key.size());
}

// ===========================================================================
// 2. A failed array frees what its elements hold
// ===========================================================================

// A counted array of pointer texts between two numbers.
struct Names {
    int id;
    int n;
    char** names;
    int after;
};

dd_entry* namesEntry() {
    static dd_entry members[4] = {
        entryOf("id", DD_INT, offsetof(Names, id)), entryOf("n", DD_INT, offsetof(Names, n)),
        entryOf("names", DD_STRING | DD_POINTER | DD_COUNTED, offsetof(Names, names)),
        entryOf("after", DD_INT, offsetof(Names, after))};
    members[2].length_field = "n";
    static dd_entry entry = structOf("Names", members, 4, sizeof(Names));
    return &entry;
}

void freeNames(Names& s) {
    for (int i = 0; s.names && i < s.n; ++i)
        rlsmem(s.names[i]);
    rlsmem(s.names);
    s.names = nullptr;
}

// An xarray of pointed structures, each with a text and an xarray.
struct Leaf {
    int a;
    char* text;
    int* marks;
};
struct Branches {
    int id;
    Leaf** leaves;
    int after;
};

dd_entry* leafTable() {
    static dd_entry leaf[3] = {entryOf("a", DD_INT, offsetof(Leaf, a)),
                               entryOf("text", DD_STRING | DD_POINTER, offsetof(Leaf, text)),
                               entryOf("marks", DD_INT | DD_XARRAY, offsetof(Leaf, marks))};
    return leaf;
}

dd_entry* branchesEntry() {
    static dd_entry members[3] = {
        entryOf("id", DD_INT, offsetof(Branches, id)),
        entryOf("leaves", DD_STRUCT | DD_POINTER | DD_XARRAY, offsetof(Branches, leaves)),
        entryOf("after", DD_INT, offsetof(Branches, after))};
    members[1].members = leafTable();
    members[1].member_count = 3;
    members[1].size = sizeof(Leaf);
    static dd_entry entry = structOf("Branches", members, 3, sizeof(Branches));
    return &entry;
}

// The same leaves held in the xarray itself.
struct Twigs {
    int id;
    Leaf* twigs;
    int after;
};

dd_entry* twigsEntry() {
    static dd_entry members[3] = {entryOf("id", DD_INT, offsetof(Twigs, id)),
                                  entryOf("twigs", DD_STRUCT | DD_XARRAY, offsetof(Twigs, twigs)),
                                  entryOf("after", DD_INT, offsetof(Twigs, after))};
    members[1].members = leafTable();
    members[1].member_count = 3;
    members[1].size = sizeof(Leaf);
    static dd_entry entry = structOf("Twigs", members, 3, sizeof(Twigs));
    return &entry;
}

void freeTwigs(Twigs& s) {
    for (int i = 0; s.twigs && i < xar_count(s.twigs); ++i) {
        rlsmem(s.twigs[i].text);
        xar_free(&s.twigs[i].marks);
    }
    xar_free(&s.twigs);
}

void freeBranches(Branches& s) {
    for (int i = 0; s.leaves && i < xar_count(s.leaves); ++i) {
        if (Leaf* leaf = s.leaves[i]) {
            rlsmem(leaf->text);
            xar_free(&leaf->marks);
            rlsmem(leaf);
        }
    }
    xar_free(&s.leaves);
}

// A read whose array a format error ends leaves the array null with its
// length member 0, and frees what the elements it read hold: the texts
// read, the structures (pointed or held in the array) with their texts
// and arrays, and those of the element whose read failed. Once the caller frees what the structure
// reaches, the reads' manager holds nothing. Lines end an array at the
// values they give: nothing is released there.
TEST_F(UgcArrayRoom, AFailedArrayFreesWhatItsElementsRead) {
    enum { kTexts, kPointed, kHeld };
    struct Row {
        const char* what;
        int kind;  // kTexts, kPointed or kHeld
        int mode;
        long long length;  // the last length made this
        std::string want;
    };
    const std::string namesKept = "status 0, 3 elements, after 9, 0 blocks left";
    const std::string released = "status 26, released, 0 blocks left";
    const Row rows[] = {
        {"texts [100]", kTexts, kNamed, 100, namesKept},
        {"texts [100]", kTexts, kNumbered, 100, namesKept},
        {"texts [100]", kTexts, kCompact, 100, released},
        {"texts [64967295]", kTexts, kCompact, 64967295, released},
        {"pointed structures, last inner [-1]", kPointed, kNamed, -1, released},
        {"pointed structures, last inner [-1]", kPointed, kNumbered, -1, released},
        {"pointed structures, last inner [-1]", kPointed, kCompact, -1, released},
        {"held structures, last inner [-1]", kHeld, kNamed, -1, released},
        {"held structures, last inner [-1]", kHeld, kNumbered, -1, released},
        {"held structures, last inner [-1]", kHeld, kCompact, -1, released},
    };
    char text0[] = "alpha", text1[] = "beta", text2[] = "gamma";
    char* texts[3] = {text0, text1, text2};
    Names names{7, 3, texts, 9};
    // The leaves' xarrays have 2, 3 and 5 marks: the last length is found
    // by its value.
    Leaf leaves[3] = {{1, text0, nullptr}, {2, text1, nullptr}, {3, text2, nullptr}};
    Leaf* pointers[3] = {&leaves[0], &leaves[1], &leaves[2]};
    int lengths[3] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        leaves[i].marks = static_cast<int*>(memmgr_xar_alloc(nullptr, lengths[i], sizeof(int), 4));
        for (int k = 0; k < lengths[i]; ++k)
            leaves[i].marks[k] = 10 * i + k;
    }
    Branches branches{7, static_cast<Leaf**>(memmgr_xar_alloc(nullptr, 3, sizeof(Leaf*), 4)), 9};
    std::copy(pointers, pointers + 3, branches.leaves);
    Twigs twigs{7, static_cast<Leaf*>(memmgr_xar_alloc(nullptr, 3, sizeof(Leaf), 4)), 9};
    std::copy(leaves, leaves + 3, twigs.twigs);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " mode " + std::to_string(row.mode));
        btkMemMgr* pool = alloc_memmgr(0, -1);
        std::string got;
        if (row.kind == kHeld) {
            const std::string data =
                withLast(write(twigsEntry(), &twigs, row.mode), row.mode, 5, row.length);
            Twigs r{};
            const int status = read(data, row.mode, twigsEntry(), &r, pool);
            got = "status " + std::to_string(status) + ", " +
                  (r.twigs ? std::to_string(xar_count(r.twigs)) + " elements"
                           : std::string("released"));
            freeTwigs(r);
        } else if (row.kind == kPointed) {
            const std::string data =
                withLast(write(branchesEntry(), &branches, row.mode), row.mode, 5, row.length);
            Branches r{};
            const int status = read(data, row.mode, branchesEntry(), &r, pool);
            got = "status " + std::to_string(status) + ", " +
                  (r.leaves ? std::to_string(xar_count(r.leaves)) + " elements"
                            : std::string("released"));
            freeBranches(r);
        } else {
            const std::string data =
                withLast(write(namesEntry(), &names, row.mode), row.mode, 3, row.length);
            Names r{};
            const int status = read(data, row.mode, namesEntry(), &r, pool);
            got = "status " + std::to_string(status) + ", " +
                  (r.names    ? std::to_string(r.n) + " elements, after " + std::to_string(r.after)
                   : r.n == 0 ? std::string("released")
                              : "null with length " + std::to_string(r.n));
            freeNames(r);
        }
        EXPECT_EQ(got + ", " + std::to_string(liveBlocks(pool)) + " blocks left", row.want);
    }
    for (Leaf& leaf : leaves)
        xar_free(&leaf.marks);
    xar_free(&branches.leaves);
    xar_free(&twigs.twigs);
}

// A refused growth of an array of texts ends the read with 26 and frees
// the texts its old room's elements hold with it: a manager limited to
// what the read holds once 512 texts (a first room) are read, and less
// than the next room, holds nothing once the caller frees the structure.
TEST_F(UgcArrayRoom, ARefusedGrowthFreesWhatItsElementsRead) {
    constexpr int kFirst = 512;  // texts in a first room of 4 KB
    std::vector<std::string> words;
    std::vector<char*> pointers;
    for (int i = 0; i < 2 * kFirst; ++i)
        words.push_back("word" + std::to_string(i));
    for (std::string& w : words)
        pointers.push_back(w.data());
    for (int mode : {kNamed, kNumbered}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // The most a read of the first room's texts holds. The part's size
        // is not given: the room grows from its first one.
        Names first{7, kFirst, pointers.data(), 9};
        Names r{};
        size_t held = 0;
        {
            CountedPool counted;
            ASSERT_EQ(read(write(namesEntry(), &first, mode), mode, namesEntry(), &r, counted.pool,
                           false),
                      0);
            held = counted.steps().peak;
            freeNames(r);
        }
        Names all{7, 2 * kFirst, pointers.data(), 9};
        btkMemMgr* limited = alloc_memmgr(0, static_cast<long long>(held + 2048));
        r = Names{};
        const int status =
            read(write(namesEntry(), &all, mode), mode, namesEntry(), &r, limited, false);
        EXPECT_EQ(status, 26);
        EXPECT_EQ(r.names, nullptr);
        EXPECT_EQ(r.n, 0);
        freeNames(r);
        EXPECT_EQ(liveBlocks(limited), 0u);
    }
}

// ===========================================================================
// 3. Whole rooms and their budget
// ===========================================================================

// Lines of a member no table has, skipped by the reader: bytes ahead that
// back lengths and take no memory.
std::string padding(int bytes) {
    std::string out;
    while (static_cast<int>(out.size()) < bytes)
        out += "1 pad 0\n";
    return out;
}

// An xarray of structures of 16 KB each, then an xarray of ints.
struct Big {
    int v;
    char rest[16380];
};
struct Bigs {
    int id;
    Big* bigs;
    int* tail;
};

dd_entry* bigsEntry() {
    static dd_entry big[1] = {entryOf("v", DD_INT, offsetof(Big, v))};
    static dd_entry members[3] = {entryOf("id", DD_INT, offsetof(Bigs, id)),
                                  entryOf("bigs", DD_STRUCT | DD_XARRAY, offsetof(Bigs, bigs)),
                                  entryOf("tail", DD_INT | DD_XARRAY, offsetof(Bigs, tail))};
    members[1].members = big;
    members[1].member_count = 1;
    members[1].size = sizeof(Big);
    static dd_entry entry = structOf("Bigs", members, 3, sizeof(Bigs));
    return &entry;
}

// Whole rooms go to arrays of values only: a structure's bytes on file
// say nothing of its size in memory. An xarray of one 16 KB structure
// whose length is made 1,000, which the 6,000 values after it back at the
// fewest bytes an element takes, grows as its one element comes: the
// reads' manager holds at most 64 KB more than for the part as written (a
// whole room would be 16 MB). Compact form may end such a read with a
// status of its own: only the memory is compared there.
TEST_F(UgcArrayRoom, WholeRoomsGoToArraysOfValuesOnly) {
    constexpr int kTail = 6000;
    Bigs written{4, static_cast<Big*>(memmgr_xar_alloc(nullptr, 1, sizeof(Big), 4)),
                 static_cast<int*>(memmgr_xar_alloc(nullptr, kTail, sizeof(int), 4))};
    written.bigs[0].v = 42;
    for (int i = 0; i < kTail; ++i)
        written.tail[i] = i % 7;  // no runs: a value takes its own bytes
    for (int mode : {kNamed, kNumbered, kCompact}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string part = write(bigsEntry(), &written, mode);
        // The most the read of the part as written holds (with the field
        // names' tables of numbered lines and compact form).
        size_t asWritten = 0;
        {
            CountedPool counted;
            Bigs r{};
            EXPECT_EQ(read(part, mode, bigsEntry(), &r, counted.pool), 0);
            asWritten = counted.steps().peak;
            xar_free(&r.bigs);
            xar_free(&r.tail);
        }
        CountedPool counted;
        Bigs r{};
        const int status = read(withLast(part, mode, 1, 1000), mode, bigsEntry(), &r, counted.pool);
        if (mode != kCompact) {
            EXPECT_EQ(status, 0);
            ASSERT_NE(r.bigs, nullptr);
            EXPECT_EQ(xar_count(r.bigs), 1);
            EXPECT_EQ(r.bigs[0].v, 42);
            EXPECT_EQ(xar_count(r.tail), kTail);
        }
        EXPECT_LT(counted.steps().peak, asWritten + (size_t{64} << 10))
            << "as written " << asWritten;
        xar_free(&r.bigs);
        xar_free(&r.tail);
    }
    xar_free(&written.bigs);
    xar_free(&written.tail);
}

// Rows, each with a counted array of doubles.
struct Row {
    int n;
    double* vals;
};
struct Rows {
    int id;
    Row* rows;
    int* tail;
};

dd_entry* rowsEntry() {
    static dd_entry row[2] = {entryOf("n", DD_INT, offsetof(Row, n)),
                              entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Row, vals))};
    row[1].length_field = "n";
    static dd_entry members[3] = {entryOf("id", DD_INT, offsetof(Rows, id)),
                                  entryOf("rows", DD_STRUCT | DD_XARRAY, offsetof(Rows, rows)),
                                  entryOf("tail", DD_INT | DD_XARRAY, offsetof(Rows, tail))};
    members[1].members = row;
    members[1].member_count = 2;
    members[1].size = sizeof(Row);
    static dd_entry entry = structOf("Rows", members, 3, sizeof(Rows));
    return &entry;
}

// Every "[1]" (lines) or one-element length (compact) made n; count: how
// many there were.
std::string withEvery(const std::string& data, int mode, long long n, int* count) {
    std::string out = data;
    *count = 0;
    const std::string from = mode == kCompact ? std::string{static_cast<char>(UGC22C_DIMS1), '\x01'}
                                              : std::string("[1]");
    size_t at = 0;
    while ((at = out.find(from, at)) != std::string::npos) {
        const std::string edited = withLast(out.substr(0, at + from.size()), mode, 1, n);
        out = edited + out.substr(at + from.size());
        at = edited.size();
        ++*count;
    }
    return out;
}

// The read's whole rooms stay within its budget, the bytes ahead when it
// begins: 50 rows whose arrays each declare 16,000 doubles and give one,
// each length backed by the 20,000 values after them at the fewest bytes
// a value takes. The first gets its whole room (128 KB), the others their
// first room of 4 KB: the reads' manager hands out less than 1 MB more
// than for the part as written, where a whole room for each would be
// 6.4 MB (each given back, and each a step of the manager zeroing its
// bytes). Named and numbered lines.
TEST_F(UgcArrayRoom, TheReadsWholeRoomsStayWithinItsBudget) {
    constexpr int kRows = 50;
    constexpr int kTail = 20000;
    Rows written{5, static_cast<Row*>(memmgr_xar_alloc(nullptr, kRows, sizeof(Row), 4)),
                 static_cast<int*>(memmgr_xar_alloc(nullptr, kTail, sizeof(int), 4))};
    std::vector<double> values(kRows, 2.0);
    for (int i = 0; i < kRows; ++i)
        written.rows[i] = {1, &values[i]};
    for (int i = 0; i < kTail; ++i)
        written.tail[i] = i % 7;  // no runs: a value takes its own bytes
    // Read as written, then with every length made 16,000: the bytes the
    // reads' manager hands out.
    auto handed = [&](const std::string& data, int mode) {
        CountedPool counted;
        Rows r{};
        EXPECT_EQ(read(data, mode, rowsEntry(), &r, counted.pool), 0);
        EXPECT_EQ(r.rows ? xar_count(r.rows) : 0, kRows);
        for (int i = 0; r.rows && i < xar_count(r.rows); ++i) {
            EXPECT_EQ(r.rows[i].n, 1);
            rlsmem(r.rows[i].vals);
        }
        EXPECT_EQ(xar_count(r.tail), kTail);
        xar_free(&r.rows);
        xar_free(&r.tail);
        return counted.steps().handed;
    };
    for (int mode : {kNamed, kNumbered}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string part = write(rowsEntry(), &written, mode);
        int lengths = 0;
        const std::string edited = withEvery(part, mode, 16000, &lengths);
        EXPECT_EQ(lengths, kRows);
        const size_t asWritten = handed(part, mode);
        EXPECT_LT(handed(edited, mode), asWritten + (size_t{1} << 20))
            << "as written " << asWritten;
    }
    xar_free(&written.rows);
    xar_free(&written.tail);
}

// An xarray of doubles, then one of ints.
struct TwoArrays {
    int id;
    double* first;
    int* second;
};

dd_entry* twoArraysEntry() {
    static dd_entry members[3] = {
        entryOf("id", DD_INT, offsetof(TwoArrays, id)),
        entryOf("first", DD_DOUBLE | DD_XARRAY, offsetof(TwoArrays, first)),
        entryOf("second", DD_INT | DD_XARRAY, offsetof(TwoArrays, second))};
    static dd_entry entry = structOf("TwoArrays", members, 3, sizeof(TwoArrays));
    return &entry;
}

// A whole room memory refuses gives its budget back: an xarray of doubles
// whose length is made 10,000 (80 KB, one value given), then 10,000 ints
// (40 KB), in a manager limited to 32 KB past what the read as written
// holds. The doubles' whole room is refused and they take a first room;
// the ints, whose length the read's budget backs only with the doubles'
// share given back, take their whole room at once: the manager grows no
// block (kept, the share would leave the ints to grow four times from
// their first 4 KB). Named and numbered lines.
TEST_F(UgcArrayRoom, ARefusedWholeRoomGivesItsBudgetBack) {
    constexpr int kLength = 10000;
    TwoArrays written{3, static_cast<double*>(memmgr_xar_alloc(nullptr, 1, sizeof(double), 4)),
                      static_cast<int*>(memmgr_xar_alloc(nullptr, kLength, sizeof(int), 4))};
    written.first[0] = 1.5;
    for (int i = 0; i < kLength; ++i)
        written.second[i] = i % 7;  // no runs: a value takes its own bytes
    for (int mode : {kNamed, kNumbered}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string part = write(twoArraysEntry(), &written, mode);
        size_t asWritten = 0;
        {
            CountedPool counted;
            TwoArrays r{};
            ASSERT_EQ(read(part, mode, twoArraysEntry(), &r, counted.pool), 0);
            asWritten = counted.steps().peak;
            xar_free(&r.first);
            xar_free(&r.second);
        }
        CountedPool counted(static_cast<long long>(asWritten + (32 << 10)));
        TwoArrays r{};
        EXPECT_EQ(read(withLast(part, mode, 1, kLength), mode, twoArraysEntry(), &r, counted.pool),
                  0);
        ASSERT_NE(r.first, nullptr);
        EXPECT_EQ(xar_count(r.first), 1);
        EXPECT_EQ(r.first[0], 1.5);
        ASSERT_EQ(xar_count(r.second), kLength);
        EXPECT_TRUE(std::equal(r.second, r.second + kLength, written.second));
        EXPECT_EQ(counted.steps().grown, 0);
        xar_free(&r.first);
        xar_free(&r.second);
    }
    xar_free(&written.first);
    xar_free(&written.second);
}

// A structure whose member hooks read another part, on a handle and
// manager of their own, while its read goes on.
struct Outer {
    int id;
    int n;
    double* vals;
    int after;
};
struct Inner {
    int n;
    double* vals;
};

dd_entry* innerEntry() {
    static dd_entry members[2] = {entryOf("n", DD_INT, offsetof(Inner, n)),
                                  entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Inner, vals))};
    members[1].length_field = "n";
    static dd_entry entry = structOf("Inner", members, 2, sizeof(Inner));
    return &entry;
}

// The nested read a hook makes: the part, the member whose hook makes it,
// the manager it reads into, what it read.
struct Nested {
    std::string dir;
    std::string data;
    const char* at = nullptr;
    btkMemMgr* pool = nullptr;
    Inner inner{};
    int status = -1;
};
Nested gNested;

void readNested(void*, void*, dd_entry* member, dd_entry*, ugc_file*, int) {
    if (gNested.at && std::strcmp(member->name, gNested.at) == 0)
        gNested.status =
            readPart(gNested.dir, gNested.data, kNamed, innerEntry(), &gNested.inner, gNested.pool);
}

dd_entry* outerEntry() {
    static dd_entry members[4] = {
        entryOf("id", DD_INT | DD_MEMBER_HOOK, offsetof(Outer, id)),
        entryOf("n", DD_INT, offsetof(Outer, n)),
        entryOf("vals", DD_DOUBLE | DD_COUNTED, offsetof(Outer, vals)),
        entryOf("after", DD_INT | DD_MEMBER_HOOK, offsetof(Outer, after))};
    members[0].post_read.member = readNested;
    members[2].length_field = "n";
    members[3].post_read.member = readNested;
    static dd_entry entry = structOf("Outer", members, 4, sizeof(Outer));
    return &entry;
}

// A read nested in another shares its budget: it begins with no more than
// the enclosing read has left, and what it takes the enclosing read no
// longer has. Each part has 64 KB of members no table has after its
// array: the nested array declares 25,000 doubles (50,000 bytes at the
// fewest), the enclosing one 20,000 (40,000); each gives one value.
//   - nested before the enclosing array (at "id"): the nested array takes
//     its whole room, and the enclosing one, left with 14 KB of budget,
//     grows from its first room;
//   - nested after it (at "after"): the enclosing array takes its whole
//     room and the nested one, beginning with the 24 KB left, grows.
// The manager of the array that grows never holds 64 KB.
TEST_F(UgcArrayRoom, ANestedReadSharesTheEnclosingReadsBudget) {
    double one = 3.0;
    Inner inner{1, &one};
    Outer outer{6, 1, &one, 8};
    const std::string nestedPart =
        withLast(write(innerEntry(), &inner, kNamed), kNamed, 1, 25000) + padding(64 << 10);
    const std::string enclosingPart =
        withLast(write(outerEntry(), &outer, kNamed), kNamed, 1, 20000) + padding(64 << 10);
    struct Case {
        const char* at;
        bool nestedGrows;  // else the enclosing array grows
    };
    for (const Case c : {Case{"id", false}, Case{"after", true}}) {
        SCOPED_TRACE(std::string("nested at ") + c.at);
        CountedPool enclosing;
        CountedPool nested;
        gNested = Nested{mDir.path(), nestedPart, c.at, nested.pool};
        Outer r{};
        EXPECT_EQ(read(enclosingPart, kNamed, outerEntry(), &r, enclosing.pool), 0);
        EXPECT_EQ(gNested.status, 0);
        EXPECT_EQ(r.n, 1);
        EXPECT_EQ(r.after, 8);
        EXPECT_EQ(gNested.inner.n, 1);
        const PoolSteps& grows = c.nestedGrows ? nested.steps() : enclosing.steps();
        const PoolSteps& whole = c.nestedGrows ? enclosing.steps() : nested.steps();
        EXPECT_LT(grows.peak, size_t{64} << 10);
        EXPECT_GT(whole.peak, size_t{128} << 10);
        rlsmem(r.vals);
        rlsmem(gNested.inner.vals);
        gNested = Nested{};
    }
}

// ===========================================================================
// 4. Arrays of fixed-length texts
// ===========================================================================

// A counted array, an xarray and a chunked array of texts of 8 units (each
// entry's dims: the step, then the string length), then a number.
template <class Unit>
struct TextArrays {
    int n;
    Unit (*counted)[8];
    Unit (*xar)[8];
    har chunked;
    int after;
};

template <class Unit>
dd_entry* textArraysEntry() {
    using T = TextArrays<Unit>;
    constexpr uint32_t type = sizeof(Unit) == 1 ? DD_STRING : DD_WSTRING;
    static dd_entry members[5] = {entryOf("n", DD_INT, offsetof(T, n)),
                                  entryOf("counted", type | DD_COUNTED, offsetof(T, counted)),
                                  entryOf("xar", type | DD_XARRAY, offsetof(T, xar)),
                                  entryOf("chunked", type | DD_CHUNKED, offsetof(T, chunked)),
                                  entryOf("after", DD_INT, offsetof(T, after))};
    members[1].length_field = "n";
    for (int k = 1; k < 4; ++k) {
        members[k].dims[0] = 4;
        members[k].dims[1] = 8;
    }
    static dd_entry entry = structOf("TextArrays", members, 5, sizeof(T));
    return &entry;
}

enum TextKind { kCountedTexts, kXarTexts, kChunkedTexts };

// Text i of an array of kind: a letter for the kind, then i.
template <class Unit>
void textOf(int kind, int i, Unit (&text)[8]) {
    const std::string ascii = std::string(1, "cxh"[kind]) + std::to_string(i);
    std::fill(text, text + 8, Unit(0));
    std::copy(ascii.begin(), ascii.end(), text);
}

template <class Unit>
Unit* textAt(TextArrays<Unit>& s, int kind, int i) {
    if (kind == kCountedTexts)
        return s.counted[i];
    if (kind == kXarTexts)
        return s.xar[i];
    return static_cast<Unit*>(har_access(&s.chunked, 0, i, 1));
}

// Arrays of `given` texts each.
template <class Unit>
TextArrays<Unit> makeTexts(int given) {
    TextArrays<Unit> s{
        given, static_cast<Unit(*)[8]>(getmem(given * 8 * sizeof(Unit))),
        static_cast<Unit(*)[8]>(memmgr_xar_alloc(nullptr, given, 8 * sizeof(Unit), 4)),
        memmgr_har_alloc(nullptr, given, 8 * sizeof(Unit), 4), 9};
    for (int kind : {kCountedTexts, kXarTexts, kChunkedTexts})
        for (int i = 0; i < given; ++i)
            textOf(kind, i, *reinterpret_cast<Unit(*)[8]>(textAt(s, kind, i)));
    return s;
}

template <class Unit>
void freeTexts(TextArrays<Unit>& s) {
    rlsmem(s.counted);
    s.counted = nullptr;
    xar_free(&s.xar);
    har_free(&s.chunked);
}

// What the read left in the array of kind: "N texts as written", the first
// text that differs, "released" (null, a counted array's length 0) or
// "null with length N"; a counted array's block past its texts is named.
template <class Unit>
std::string textsRead(TextArrays<Unit>& r, int kind) {
    const bool null = kind == kCountedTexts ? !r.counted : kind == kXarTexts ? !r.xar : !r.chunked;
    const int n = kind == kCountedTexts ? r.n
                  : kind == kXarTexts   ? xar_count(r.xar)
                                        : har_total(r.chunked);
    if (null)
        return n == 0 ? "released" : "null with length " + std::to_string(n);
    for (int i = 0; i < n; ++i) {
        Unit want[8];
        textOf(kind, i, want);
        if (std::memcmp(textAt(r, kind, i), want, sizeof want) != 0)
            return std::to_string(n) + " texts, text " + std::to_string(i) + " differs";
    }
    const size_t block = kind == kCountedTexts ? getmem_area_size(r.counted) : 0;
    if (block > static_cast<size_t>(n) * sizeof(Unit[8]))
        return std::to_string(n) + " texts as written in a block of " + std::to_string(block);
    return std::to_string(n) + " texts as written";
}

// The address space a read of a text array runs in: as "ulimit -v 1000000".
constexpr rlim_t kTextReadSpace = rlim_t{1000000} * 1024;

// The texts of both widths.
template <class Unit>
class UgcTextArrays : public UgcArrayRoom {};
using TextUnits = ::testing::Types<char, wchar16>;
TYPED_TEST_SUITE(UgcTextArrays, TextUnits);

// An allocated array of fixed-length texts (ugcstruct.h rules 7, 10 and 12)
// takes memory as its texts come,
// as an array of any other values does: a text is one value, backed by one
// byte in compact form and two in lines, whatever its characters. Parts of
// at most 256 bytes give one array of three texts of 8 units a length past
// them, up to 2,147,483,647, each text an item of its own: lines end the
// array at the texts given (0), compact form reads the next fields' bytes
// as texts until they fail as such, a format error that releases the array
// (26), and a length whose texts would take 2 GiB or more is refused
// before any is read (26, the array released, the members after it
// unread). Each read runs in an address space of 1,000,000 KB; its manager
// never holds 16 MB, and holds nothing once the caller frees what the
// structure reaches (a chunked array's chunks included). Valid arrays of
// 1,500 texts, past the first room, read back as written, their room grown
// as they come where the part's size is not known.
TYPED_TEST(UgcTextArrays, TakeMemoryAsTheirTextsCome) {
    using Unit = TypeParam;
    struct Row {
        int kind;
        int mode;
        int given;  // texts on file
        long long length;
        bool knownPart;
        std::string want;
    };
    const std::string kept = "status 0, 3 texts as written, after 9";
    const std::string released = "status 26, released, after 0";
    std::vector<Row> rows;
    for (int kind : {kCountedTexts, kXarTexts, kChunkedTexts}) {
        for (int mode : {kNamed, kNumbered, kCompact}) {
            for (bool known : {true, false})
                if (known || mode != kCompact)
                    rows.push_back({kind, mode, 1500, 1500, known,
                                    "status 0, 1500 texts as written, after 9"});
            for (long long length :
                 {4LL, 1000LL, 67108864LL, 134217727LL, 268435455LL, 2147483647LL}) {
                const bool refused = length * 8 * static_cast<long long>(sizeof(Unit)) > INT_MAX;
                rows.push_back(
                    {kind, mode, 3, length, true, refused || mode == kCompact ? released : kept});
            }
        }
    }
    std::map<std::pair<int, int>, std::string> parts;  // by mode and texts given
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + " mode " + std::to_string(row.mode) +
                     " length " + std::to_string(row.length) + (row.knownPart ? "" : " unknown"));
        std::string& part = parts[{row.mode, row.given}];
        if (part.empty()) {
            TextArrays<Unit> w = makeTexts<Unit>(row.given);
            part = this->write(textArraysEntry<Unit>(), &w, row.mode);
            freeTexts(w);
        }
        std::string data = part;
        if (row.length != row.given) {
            data = withNth(part, row.mode, row.given, row.kind, row.length);
            EXPECT_LE(data.size(), 256u);
        }
        const std::string got = inLimitedChild(kTextReadSpace, [&] {
            CountedPool counted;
            TextArrays<Unit> r{};
            const int status = this->read(data, row.mode, textArraysEntry<Unit>(), &r, counted.pool,
                                          row.knownPart);
            std::string out = "status " + std::to_string(status) + ", " + textsRead(r, row.kind) +
                              ", after " + std::to_string(r.after);
            const size_t peak = counted.steps().peak;
            freeTexts(r);
            if (peak >= size_t{16} << 20)
                out += ", peak " + std::to_string(peak);
            if (const size_t left = liveBlocks(counted.pool))
                out += ", " + std::to_string(left) + " blocks left";
            return out;
        });
        EXPECT_EQ(got, row.want);
    }
}

// ===========================================================================
// 5. A grown array takes no more than its count
// ===========================================================================

// One array of a kind and element alone: fixed-length texts of 7
// characters or doubles; counted, an xarray or chunked, in steps of 4.
constexpr int kGrowStep = 4;
constexpr int kGrowText = 8;

struct Grown {
    int n;
    void* counted;
    void* xar;
    har chunked;
};

enum GrownKind { kGrownCounted, kGrownXar, kGrownChunked };

dd_entry* grownEntry(bool texts, int kind) {
    static dd_entry members[2][3][2];
    static dd_entry entries[2][3];
    dd_entry& entry = entries[texts][kind];
    if (entry.name)
        return &entry;
    dd_entry* m = members[texts][kind];
    const uint32_t element = texts ? DD_STRING : DD_DOUBLE;
    int count = 1;
    if (kind == kGrownCounted) {
        m[0] = entryOf("n", DD_INT, offsetof(Grown, n));
        m[1] = entryOf("values", element | DD_COUNTED, offsetof(Grown, counted));
        m[1].length_field = "n";
        count = 2;
    } else {
        m[0] = kind == kGrownXar
                   ? entryOf("values", element | DD_XARRAY, offsetof(Grown, xar))
                   : entryOf("values", element | DD_CHUNKED, offsetof(Grown, chunked));
    }
    m[count - 1].dims[0] = kGrowStep;
    if (texts)
        m[count - 1].dims[1] = kGrowText;
    entry = structOf("Grown", m, count, sizeof(Grown));
    return &entry;
}

int grownBytes(bool texts) { return texts ? kGrowText : static_cast<int>(sizeof(double)); }

// Value i: "v" and i in decimal, or i and a quarter.
void grownValue(bool texts, int i, void* out) {
    if (!texts) {
        const double v = i + 0.25;
        std::memcpy(out, &v, sizeof v);
        return;
    }
    char text[kGrowText] = {};
    const std::string digits = "v" + std::to_string(i % 1000000);
    std::memcpy(text, digits.data(), digits.size());
    std::memcpy(out, text, sizeof text);
}

void* grownAt(Grown& g, bool texts, int kind, int i) {
    if (kind == kGrownChunked)
        return har_access(&g.chunked, 0, i, 1);
    char* block = static_cast<char*>(kind == kGrownCounted ? g.counted : g.xar);
    return block + static_cast<ptrdiff_t>(i) * grownBytes(texts);
}

int grownCount(const Grown& g, int kind) {
    return kind == kGrownCounted ? (g.counted ? g.n : 0)
           : kind == kGrownXar   ? xar_count(g.xar)
                                 : har_total(g.chunked);
}

void freeGrown(Grown& g) {
    rlsmem(g.counted);
    g.counted = nullptr;
    xar_free(&g.xar);
    har_free(&g.chunked);
}

// The bytes the array of n elements takes when its whole room is had at
// once: its elements, an xarray's header, a chunked array's list of chunks
// and each chunk's header and step of elements.
size_t leastBytes(bool texts, int kind, int n) {
    const size_t each = static_cast<size_t>(grownBytes(texts));
    const size_t header = btkXarHeaderBytes;
    if (kind == kGrownCounted)
        return n * each;
    if (kind == kGrownXar)
        return header + n * each;
    const size_t chunks = (static_cast<size_t>(n) + kGrowStep - 1) / kGrowStep;
    return header + chunks * sizeof(void*) + chunks * (header + kGrowStep * each);
}

// An array that grows as its values come (the part's size not known, as in
// a compressed tag; ugcstruct.h rule 10) takes no more memory than its
// whole room had at once would: its room doubles from a first room, and an
// xarray or a chunked array, whose own growth takes at least twice its
// capacity (or list of chunks), goes to its count at once from past a
// quarter of it rather than past the count. Valid arrays of 3,000 and
// 100,000 texts and doubles (counts a doubling passes well), every kind,
// named and numbered lines: the reads' manager never holds more than what
// the read takes beside the array, the array's least bytes and 256 bytes
// (a step of a chunked array's list), and the values read back as written.
TEST_F(UgcArrayRoom, AGrownArrayTakesNoMoreThanItsCount) {
    for (bool texts : {true, false}) {
        for (int kind : {kGrownCounted, kGrownXar, kGrownChunked}) {
            for (int n : {3000, 100000}) {
                Grown w{n, nullptr, nullptr, nullptr};
                if (kind == kGrownCounted)
                    w.counted = getmem(static_cast<size_t>(n) * grownBytes(texts));
                else if (kind == kGrownXar)
                    w.xar = memmgr_xar_alloc(nullptr, n, grownBytes(texts), kGrowStep);
                else
                    w.chunked = memmgr_har_alloc(nullptr, n, grownBytes(texts), kGrowStep);
                for (int i = 0; i < n; ++i)
                    grownValue(texts, i, grownAt(w, texts, kind, i));
                for (int mode : {kNamed, kNumbered}) {
                    SCOPED_TRACE(std::string(texts ? "texts" : "doubles") + " kind " +
                                 std::to_string(kind) + " count " + std::to_string(n) + " mode " +
                                 std::to_string(mode));
                    const std::string part = write(grownEntry(texts, kind), &w, mode);
                    // What the read takes beside the array (numbered lines
                    // keep their field table): a part holding none.
                    size_t beside = 0;
                    {
                        Grown none{0, nullptr, nullptr, nullptr};
                        const std::string empty = write(grownEntry(texts, kind), &none, mode);
                        CountedPool counted;
                        Grown r{};
                        EXPECT_EQ(
                            read(empty, mode, grownEntry(texts, kind), &r, counted.pool, false), 0);
                        beside = counted.steps().peak;
                        freeGrown(r);
                    }
                    CountedPool counted;
                    Grown r{};
                    EXPECT_EQ(read(part, mode, grownEntry(texts, kind), &r, counted.pool, false),
                              0);
                    int same = grownCount(r, kind) == n;
                    for (int i = 0; same && i < n; ++i) {
                        char want[kGrowText];
                        grownValue(texts, i, want);
                        same = std::memcmp(grownAt(r, texts, kind, i), want,
                                           static_cast<size_t>(grownBytes(texts))) == 0;
                    }
                    EXPECT_TRUE(same);
                    EXPECT_LE(counted.steps().peak, beside + leastBytes(texts, kind, n) + 256)
                        << "least " << leastBytes(texts, kind, n) << ", beside " << beside;
                    freeGrown(r);
                    EXPECT_EQ(liveBlocks(counted.pool), 0u);
                }
                freeGrown(w);
            }
        }
    }
}

// The same through a file, as a program reads one: an xarray of 10,000,000
// fixed-length texts of 7 characters in an LZW-compressed compact tag, whose
// bytes the reader does not know ahead, read in a child whose address space
// may grow by 120 MB: its 80 MB of texts need no more (a growth past the
// count took 146 MB). Not under a sanitizer, which reserves its shadow
// memory up front.
TEST_F(UgcArrayRoom, TenMillionTextsFromACompressedTagReadInTheirRoom) {
    if (ugctest::kSanitized)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    constexpr int kTexts = 10000000;
    const std::string path = mDir.file("texts.prt");
    {
        Grown w{kTexts, nullptr, memmgr_xar_alloc(nullptr, kTexts, grownBytes(true), kGrowStep),
                nullptr};
        for (int i = 0; i < kTexts; ++i)
            grownValue(true, i, grownAt(w, true, kGrownXar, i));
        const int compress = ugc_set_tag_compress(1), binary = ugc_set_tag_binary(0);
        const int flag = pfa_set_compress_flag(0), level = pfa_set_compress_level(0);
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                               nullptr, 0, 0, 1);
        EXPECT_NE(h, nullptr);
        if (h) {
            EXPECT_EQ(ugc_insert_tagstruct(h, u"TEXTS", grownEntry(true, kGrownXar), &w,
                                           UGC_TAG_COMPRESS | UGC_TAG_COMPACT),
                      UGC_OK);
            EXPECT_EQ(ugc_close_output(h), 0);
        }
        ugc_set_tag_compress(compress);
        ugc_set_tag_binary(binary);
        pfa_set_compress_flag(flag);
        pfa_set_compress_level(level);
        freeGrown(w);
    }
    const std::u16string name(path.begin(), path.end());
    const std::string got = ugctest::inChildWithRoom(size_t{120} << 20, [&] {
        Grown r{};
        int version = 0;
        const int status = ugc_read_tagstruct_from_file(
            name.c_str(), 49, u"TEXTS", grownEntry(true, kGrownXar), &r, nullptr, 0, &version);
        int same = grownCount(r, kGrownXar);
        for (int i = 0; same == kTexts && i < kTexts; ++i) {
            char want[kGrowText];
            grownValue(true, i, want);
            if (std::memcmp(grownAt(r, true, kGrownXar, i), want, sizeof want) != 0)
                same = i;
        }
        freeGrown(r);
        return "status " + std::to_string(status) + ", " + std::to_string(same) + " texts";
    });
    EXPECT_EQ(got, "status 0, 10000000 texts");
}

}  // namespace
