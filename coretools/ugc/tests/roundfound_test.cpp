// What the round-trip generator (ugc_roundgen.h) found in the library, each
// cut down to the smallest structure that shows it.
//
// A no-data array of structures written again with the length it was last
// written with (here the one member of each element of a fixed array): in
// compact form its header is then the one predicted and its dimensions are
// the field's as they stand, so it took no byte at all, and a reader,
// meeting the next field's header, never sees it: its length member reads
// 0 and the depth the array's elements would take is never entered, so the
// fields after it are read a level too high (the tail was lost). The
// writer now gives such an array's dimensions always. The same lengths
// differing, or the form being lines, read back equal all along.

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "coretools/ugcdd.h"

#include "ct_testutil.h"
#include "tempdir.h"
#include "ugc_structparts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace roundfoundtest {

using ugctest::kCompact;
using ugctest::kNamed;
using ugctest::kNumbered;

struct Leaf {
    int x;
};

struct Element {
    int n;         // the length of `leaves`, declared right before it
    Leaf* leaves;  // no data: its length alone is written
};

struct Top {
    int k;
    Element e[2];
    int tail;
};

using ugctest::entryOf;

dd_entry gLeafTable[] = {entryOf("x", DD_INT, offsetof(Leaf, x))};

dd_entry leavesEntry() {
    dd_entry e = entryOf("leaves", DD_STRUCT | DD_COUNTED | DD_NO_DATA, offsetof(Element, leaves));
    e.length_field = "n";
    e.members = gLeafTable;
    e.member_count = 1;
    e.size = sizeof(Leaf);
    return e;
}

dd_entry gElementTable[] = {entryOf("n", DD_INT, offsetof(Element, n)), leavesEntry()};

dd_entry elementsEntry() {
    dd_entry e = entryOf("e", DD_STRUCT | DD_FIXED, offsetof(Top, e));
    e.dims[0] = 2;
    e.members = gElementTable;
    e.member_count = 2;
    e.size = sizeof(Element);
    return e;
}

dd_entry gTopTable[] = {entryOf("k", DD_INT, offsetof(Top, k)), elementsEntry(),
                        entryOf("tail", DD_INT, offsetof(Top, tail))};

dd_entry topEntry() {
    dd_entry e{};
    e.name = "Top";
    e.flags = DD_STRUCT;
    e.size = sizeof(Top);
    e.members = gTopTable;
    e.member_count = 3;
    return e;
}

struct Row {
    const char* name;
    int mode;
    int first, second;  // the two elements' lengths
};

const Row kRows[] = {
    {"compact, the same length twice", kCompact, 3, 3},
    {"compact, lengths 1 and 1", kCompact, 1, 1},
    {"compact, lengths 3 and 2 (control)", kCompact, 3, 2},
    {"named lines, the same length twice (control)", kNamed, 3, 3},
    {"numbered lines, the same length twice (control)", kNumbered, 3, 3},
};

// The structure written and read back: each element's length and storage,
// and the tail after the array.
TEST(UgcRoundFound, NoDataStructArrayGivenTwiceWithOneLength) {
    cttest::TempDir dir;
    dd_entry entry = topEntry();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        btkMemMgr* pool = alloc_memmgr(0, -1);
        Top source{};
        source.k = 7;
        source.e[0].n = row.first;
        source.e[1].n = row.second;
        source.tail = 99;
        const std::string part = ugctest::writeStructPart(dir.file("w"), row.mode, &entry, &source);
        Top back{};
        const int status =
            ugctest::readStructPart(dir.file("r"), row.mode, part, &entry, &back, {.pool = pool});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(back.k, 7);
        EXPECT_EQ(back.e[0].n, row.first);
        EXPECT_NE(back.e[0].leaves, nullptr);
        EXPECT_EQ(back.e[1].n, row.second);
        EXPECT_NE(back.e[1].leaves, nullptr);
        EXPECT_EQ(back.tail, 99);
        rlsmem(back.e[0].leaves);
        rlsmem(back.e[1].leaves);
        EXPECT_EQ(ugctest::liveBlocks(pool), 0u);
    }
}

// A structure named through a table of one structure entry (as a list's
// link names its node) takes that entry's members' defaults: the nodes of a
// list whose lines leave a member out hold its default, as a structure
// named by its own table does.

struct Node {
    int id;  // default 7
    int v;
    Node* next;
};

struct Holder {
    int before;
    Node* first;
    int after;
};

dd_entry nodeEntry();
dd_entry gNodeDef[] = {nodeEntry()};

dd_entry linkEntry(const char* name, uint32_t flags, size_t offset) {
    dd_entry e = entryOf(name, DD_STRUCT | flags, offset);
    e.members = gNodeDef;
    e.member_count = 1;
    e.size = sizeof(Node);
    return e;
}

dd_entry idEntry() {
    dd_entry e = entryOf("id", DD_INT, offsetof(Node, id));
    e.default_text = "7";
    return e;
}

dd_entry gNodeTable[] = {idEntry(), entryOf("v", DD_INT, offsetof(Node, v)),
                         linkEntry("next", DD_POINTER | DD_LINKED, offsetof(Node, next))};

dd_entry nodeEntry() {
    dd_entry e = entryOf("Node", DD_STRUCT, 0);
    e.size = sizeof(Node);
    e.members = gNodeTable;
    e.member_count = 3;
    return e;
}

dd_entry gHolderTable[] = {entryOf("before", DD_INT, offsetof(Holder, before)),
                           linkEntry("first", DD_POINTER, offsetof(Holder, first)),
                           entryOf("after", DD_INT, offsetof(Holder, after))};

TEST(UgcRoundFound, ANodeNamedThroughAOneEntryTableTakesItsDefaults) {
    cttest::TempDir dir;
    dd_entry holder = entryOf("Holder", DD_STRUCT, 0);
    holder.size = sizeof(Holder);
    holder.members = gHolderTable;
    holder.member_count = 3;
    Node second{5, 2, nullptr};
    Node first{5, 1, &second};
    Holder source{11, &first, 22};
    std::string part = ugctest::writeStructPart(dir.file("w"), kNamed, &holder, &source);
    // The nodes' lines leave their id out.
    std::string edited;
    size_t at = 0;
    while (at < part.size()) {
        const size_t end = part.find('\n', at);
        const std::string line = part.substr(at, end == std::string::npos ? end : end - at + 1);
        if (line.find(" id ") == std::string::npos)
            edited += line;
        at = end == std::string::npos ? part.size() : end + 1;
    }
    ASSERT_NE(edited, part);
    btkMemMgr* pool = alloc_memmgr(0, -1);
    Holder back{};
    EXPECT_EQ(
        ugctest::readStructPart(dir.file("r"), kNamed, edited, &holder, &back, {.pool = pool}), 0)
        << edited;
    ASSERT_NE(back.first, nullptr);
    EXPECT_EQ(back.first->id, 7);
    EXPECT_EQ(back.first->v, 1);
    ASSERT_NE(back.first->next, nullptr);
    EXPECT_EQ(back.first->next->id, 7);
    EXPECT_EQ(back.first->next->v, 2);
    EXPECT_EQ(back.after, 22);
    if (back.first)
        rlsmem(back.first->next);
    rlsmem(back.first);
    EXPECT_EQ(ugctest::liveBlocks(pool), 0u);
}

}  // namespace roundfoundtest
