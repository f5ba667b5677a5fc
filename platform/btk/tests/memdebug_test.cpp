/*
 * Checks two debug modes of the memory manager, chosen by a global style: under style 2 a table of
 * hooks is called around allocations, under style 0 chosen allocations are marked. The hooks
 * append text to one shared log that is compared with an expected sequence. The remaining tests
 * walk the live areas and count fatal errors without changing the style. Styles, bad indexes and
 * the log are global, so the fixture puts them back after each test.
 */
#include "btk/memdebug.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "btk/mem.h"
#include "btk/xar.h"

namespace {

std::vector<std::string> gCalls;
unsigned gNextSlot = 0;

unsigned onAlloc(btkMemMgr* m, void* tracker, void*, const char*) {
    gCalls.push_back("alloc " + std::to_string(reinterpret_cast<uintptr_t>(tracker)));
    // The tracker's own memory, from the same manager, calls no hook.
    rlsmem(memmgr_getmem(m, 16));
    // Allocation and retracking draw on one counter, so slots run 1, 2, 3 over both kinds of
    // event.
    return ++gNextSlot;
}
unsigned onRetrack(btkMemMgr*, void*, unsigned* slot, void*, const char*) {
    gCalls.push_back("retrack " + std::to_string(*slot));
    *slot = ++gNextSlot;
    return *slot;
}
unsigned onRelease(btkMemMgr*, void*, unsigned slot) {
    gCalls.push_back("release " + std::to_string(slot));
    return slot;
}
void onCheck(btkMemMgr* m, void*) {
    // A hook call from this nested allocation would show as an extra entry ahead of "check".
    rlsmem(memmgr_getmem(m, 8));
    gCalls.push_back("check");
}
void onPause(btkMemMgr*, void*, int enter) { gCalls.push_back("pause " + std::to_string(enter)); }

const btkMemDebugHooks kHooks = {nullptr, onAlloc, onRetrack, onRelease, onCheck, onPause, nullptr};

class MemDebugTest : public ::testing::Test {
protected:
    void TearDown() override {
        btkSetMemmgrStyle(1);
        memdebug_set_bad_index(-2, -2);
        memdebug_set_bad_index_func(nullptr);
        gCalls.clear();
        gNextSlot = 0;
    }
};

TEST_F(MemDebugTest, StyleTwoHooksAreCalledInOrderAndNotFromInsideAHook) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    *memmgr_debug_info(m) = reinterpret_cast<void*>(7);
    memmgr_set_debug_hooks(m, &kHooks);
    EXPECT_EQ(memmgr_style(), 1);  // the default: no hook runs
    rlsmem(memmgr_getmem(m, 4));
    checkmem_chain();
    EXPECT_TRUE(gCalls.empty());

    btkSetMemmgrStyle(2);
    void* p = memmgr_getmem(m, 10);
    EXPECT_EQ(memmgr_debug_slot(p), 1u);
    // Growing the block is logged as one retrack of slot 1, not as a release and an alloc. The
    // block then holds slot 2, and q gets 3.
    p = relocmem(p, 4000);
    EXPECT_EQ(memmgr_debug_slot(p), 2u);
    void* q = memmgr_getmem(m, 1);
    EXPECT_EQ(checkmem_chain(), 0);
    memmgr_debug_pause(m, 1);
    memmgr_debug_pause(m, 0);
    rlsmem(p);
    relmem(&q);
    EXPECT_EQ(q, nullptr);
    const std::vector<std::string> expected = {"alloc 7", "retrack 1", "alloc 7",   "check",
                                               "pause 1", "pause 0",   "release 2", "release 3"};
    EXPECT_EQ(gCalls, expected);
    memmgr_set_debug_hooks(m, nullptr);
    *memmgr_debug_info(m) = nullptr;
}

std::vector<std::pair<int, int>> gPairs;
// Each call asks for the next pair in gPairs and removes it. With the list {gId, 4} the first call
// asks for allocation 4, and later calls pass -2, -2, the pair TearDown also sets.
int nextPair() {
    if (gPairs.empty()) {
        memdebug_set_bad_index(-2, -2);
    } else {
        memdebug_set_bad_index(gPairs.front().first, gPairs.front().second);
        gPairs.erase(gPairs.begin());
    }
    return 0;
}

int gId = 0;
btkMemMgr* gWanted = nullptr;
void findId(btkMemMgr* m, int id) {
    if (m == gWanted)
        gId = id;
}

std::vector<std::pair<int, unsigned>> gMarked;
void collect(int id, unsigned index) { gMarked.emplace_back(id, index); }

TEST_F(MemDebugTest, StyleZeroMarksBadIndexesAndReportedBlocks) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    gWanted = m;
    EXPECT_GE(memmgr_visit_all(findId, 0), 1);
    ASSERT_GT(gId, 0);
    EXPECT_EQ(memmgr_visit_all(findId, 1), 0);  // no manager carries debug information
    btkSetMemmgrStyle(0);
    void* first = memmgr_getmem(m, 8);  // allocation 1
    gPairs = {{gId, 4}};
    memdebug_set_bad_index_func(nextPair);
    // Index 3 is asked for directly and 4 through nextPair, so the loop's second and third blocks
    // are the ones marked.
    memdebug_set_bad_index(gId, 3);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i)  // allocations 2..5
        blocks.push_back(memmgr_getmem(m, 8));
    debug_memory_not_released(8, first, "(owner: %s)", "test");
    gMarked.clear();
    memdebug_visit_marked_blocks(collect);
    // Allocation 1 is here because it was reported, not because its index was asked for. It is
    // expected first although the report came after the others were allocated.
    std::vector<std::pair<int, unsigned>> expected = {{gId, 1}, {gId, 3}, {gId, 4}};
    EXPECT_EQ(gMarked, expected);
    EXPECT_EQ(dbg_set_memory_file_level(2), 0);
    EXPECT_EQ(dbg_set_memory_file_level(0), 2);
    rlsmem(first);
    for (void* b : blocks)
        rlsmem(b);
}

TEST_F(MemDebugTest, AreaWalkSeesEveryLiveBlockAndArrayFigures) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    void* a = memmgr_getmem(m, 24);
    void* b = memmgr_getmem(m, 1000);
    int* arr = static_cast<int*>(xar_alloc(5, sizeof(int), 10));
    ASSERT_NE(arr, nullptr);
    int seen = 0, arrays = 0, walked = 0;
    for (void* area = debug_getmem_chain_start(); area;) {
        void* next = nullptr;
        size_t size = 0, overhead = 0;
        int isArray = 0;
        ASSERT_EQ(debug_getmem_area(area, &next, &size, &overhead, &isArray), 0);
        EXPECT_GT(overhead, 0u);
        EXPECT_EQ(debug_isclump_pointer(area), 0);
        ++walked;
        if (area == a || area == b) {
            ++seen;
            EXPECT_EQ(size, area == a ? 24u : 1000u);
            EXPECT_EQ(isArray, 0);
        }
        // Other live arrays may be in the chain, and arr points past the start of its area. So the
        // array is known by its figures and by lying less than 64 bytes into the area.
        if (isArray) {
            int elem = 0, count = 0, capacity = 0;
            ASSERT_EQ(debug_xar_memusage(area, &elem, &count, &capacity), 0);
            if (count == 5 && elem == static_cast<int>(sizeof(int)) &&
                static_cast<char*>(area) < reinterpret_cast<char*>(arr) &&
                reinterpret_cast<char*>(arr) - static_cast<char*>(area) < 64) {
                ++arrays;
                EXPECT_GE(capacity, 5);
            }
        }
        area = next;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(arrays, 1);
    EXPECT_GE(walked, 3);
    EXPECT_EQ(debug_xar_memusage(a, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(debug_getmem_area(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(clump_memusage(nullptr), 0);
    xar_free(&arr);
    rlsmem(a);
    rlsmem(b);
}

TEST_F(MemDebugTest, FatalErrorsAreCountedAndTheProcessGoesOn) {
    // The call raises the count it answers, so the test compares with an earlier answer, not a
    // fixed number.
    const int before = memmgr_fatal_error();
    EXPECT_EQ(memmgr_fatal_error(), before + 1);
    memmgr_info_msg("debugmem_check", " The chain of %u areas checks OK. ", 3u);
}

}  // namespace
