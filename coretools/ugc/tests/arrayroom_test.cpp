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

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/memdebug.h"
#include "btk/xar.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

constexpr int kNamed = 0;
constexpr int kNumbered = 1;
constexpr int kCompact = 5;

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

// Live blocks of a manager that are not static.
size_t liveBlocks(btkMemMgr* pool) {
    size_t n = 0;
    memmgr_visit_blocks(pool, [&](void*, size_t, bool isStatic) { n += !isStatic; });
    return n;
}

// What one manager's steps came to, seen through its debugging hooks.
struct PoolSteps {
    std::map<unsigned, size_t> sizes;  // live blocks by slot
    size_t live = 0;
    size_t peak = 0;    // the most bytes held at once
    size_t handed = 0;  // bytes handed out: new blocks and growth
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

// A manager whose steps are counted in gSteps while one lives.
struct CountedPool {
    CountedPool() : pool(alloc_memmgr(0, -1)), style(btkSetMemmgrStyle(2)) {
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

class UgcArrayRoom : public ::testing::Test {
protected:
    // The structure written at level 0 in mode (kNamed, kNumbered or
    // kCompact): the part's bytes.
    std::string write(dd_entry* entry, void* object, int mode) {
        const std::string path = mDir.file("w");
        ugc_file* h = ugctest::rawHandleOpen(path, 2);
        if (mode == kCompact) {
            h->flags |= UGC_BINARY;
            h->bin_ptr = h->buf;
            h->version = 1420;
            ugc_setup_transcoding(h, 0, 1, 1);
            ugc_setup_type_tables(h);
        } else {
            h->data_format = mode;
        }
        ugc_writestruct(h, 0, entry, object, nullptr);
        if (mode != kCompact)
            ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        return ugctest::readFile(path);
    }
    // Reads a part written in mode into slot from pool; the status. In
    // lines the part's size is known, as a tag's is, unless knownPart is
    // false.
    static int read(const std::string& dir, const std::string& data, int mode, dd_entry* entry,
                    void* slot, btkMemMgr* pool, bool knownPart = true) {
        const std::string path = dir + "/r" + std::to_string(sDepth++);
        const std::string text = mode == kCompact ? data : data + "#END_OF_UGC\n";
        std::ofstream(path, std::ios::binary) << text;
        ugc_file* h = ugctest::rawHandleOpen(path, 1);
        h->pool = pool;
        int status;
        if (mode == kCompact) {
            h->flags |= UGC_BINARY;
            h->part_left = static_cast<int>(text.size());
            h->version = 1420;
            ugc22_fill_buffer(h);
            ugc_setup_transcoding(h, 0, 1, 0);
            ugc_setup_type_tables(h);
            status = ugc_readstruct(h, 1, entry, slot);
        } else {
            h->version = 1420;
            h->part_left = knownPart ? static_cast<int>(text.size()) : -1;
            h->data_format = mode;
            char line[UGC_LINE_BUF_SIZE];
            ugc_peek_level(h);
            ugc_read_value(h, line, 0);
            status = ugc_readstruct(h, 1, entry, slot);
        }
        ugctest::rawHandleClose(h);
        --sDepth;
        return status;
    }
    int read(const std::string& data, int mode, dd_entry* entry, void* slot, btkMemMgr* pool,
             bool knownPart = true) {
        return read(mDir.path(), data, mode, entry, slot, pool, knownPart);
    }
    static inline int sDepth = 0;  // reads under way: a nested one takes a file of its own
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

dd_entry* branchesEntry() {
    static dd_entry leaf[3] = {entryOf("a", DD_INT, offsetof(Leaf, a)),
                               entryOf("text", DD_STRING | DD_POINTER, offsetof(Leaf, text)),
                               entryOf("marks", DD_INT | DD_XARRAY, offsetof(Leaf, marks))};
    static dd_entry members[3] = {
        entryOf("id", DD_INT, offsetof(Branches, id)),
        entryOf("leaves", DD_STRUCT | DD_POINTER | DD_XARRAY, offsetof(Branches, leaves)),
        entryOf("after", DD_INT, offsetof(Branches, after))};
    members[1].members = leaf;
    members[1].member_count = 3;
    members[1].size = sizeof(Leaf);
    static dd_entry entry = structOf("Branches", members, 3, sizeof(Branches));
    return &entry;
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
// read, the pointed structures with their texts and arrays, and those of
// the element whose read failed. Once the caller frees what the structure
// reaches, the reads' manager holds nothing. Lines end an array at the
// values they give: nothing is released there.
TEST_F(UgcArrayRoom, AFailedArrayFreesWhatItsElementsRead) {
    struct Row {
        const char* what;
        bool branches;  // else names
        int mode;
        long long length;  // the last length made this
        std::string want;
    };
    const std::string namesKept = "status 0, 3 elements, after 9, 0 blocks left";
    const std::string released = "status 26, released, 0 blocks left";
    const Row rows[] = {
        {"texts [100]", false, kNamed, 100, namesKept},
        {"texts [100]", false, kNumbered, 100, namesKept},
        {"texts [100]", false, kCompact, 100, released},
        {"texts [64967295]", false, kCompact, 64967295, released},
        {"structures, last inner [-1]", true, kNamed, -1, released},
        {"structures, last inner [-1]", true, kNumbered, -1, released},
        {"structures, last inner [-1]", true, kCompact, -1, released},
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
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " mode " + std::to_string(row.mode));
        btkMemMgr* pool = alloc_memmgr(0, -1);
        std::string got;
        if (row.branches) {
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

}  // namespace
