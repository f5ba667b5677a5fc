// The core's owners of local blocks: the scratch buffer on its local and
// allocated paths, and the owned getmem block.

#include "coretools/scratch.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The blocks the calling thread's manager holds now.
int liveBlocks() {
    // The visitor does nothing; the count is the return value. Callers compare it with an earlier
    // count, so blocks held beforehand do not matter.
    return memmgr_visit_blocks(memmgr_for_current_thread(), [](void*, size_t, bool) {});
}

TEST(Scratch, SmallCountsStayLocalAndLargerOnesTakeOneBlockGivenBack) {
    struct Case {
        long count;
        bool local;
    };
    // The local room is 8 elements, so 8 is the last count that stays local and 9 the first that
    // allocates.
    for (const Case c :
         {Case{0, true}, Case{1, true}, Case{8, true}, Case{9, false}, Case{1000, false}}) {
        const int before = liveBlocks();
        {
            coretools::Scratch<double, 8> s(c.count, 2.5);
            ASSERT_NE(s.get(), nullptr);
            EXPECT_EQ(s.isLocal(), c.local) << c.count;
            EXPECT_EQ(liveBlocks(), before + (c.local ? 0 : 1)) << c.count;
            if (!c.local) {
                EXPECT_GE(getmem_area_size(s.get()), sizeof(double) * c.count);
            }
            for (long i = 0; i < c.count; ++i)
                ASSERT_EQ(s.get()[i], 2.5) << c.count << " " << i;
            // For count 0 this writes element 0, so even an empty request must have room for one
            // element.
            s.get()[c.count > 0 ? c.count - 1 : 0] = 1.0;  // the whole room is writable
        }
        // Counted after the inner scope has closed, when the destructor has given the block back.
        EXPECT_EQ(liveBlocks(), before) << c.count;
    }
}

TEST(Scratch, WithoutFillAnAllocatedBlockReadsAsZero) {
    // 100 is more than the 4 local elements, which forces the allocated path.
    coretools::Scratch<int, 4> s(100, coretools::kScratchNoFill);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_FALSE(s.isLocal());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(s.get()[i], 0);
}

TEST(MemBlock, GivesTheBlockBackUnlessReleased) {
    const int before = liveBlocks();
    {
        coretools::MemBlock<char> block = coretools::getmem_owned<char>(64);
        ASSERT_NE(block.get(), nullptr);
        EXPECT_EQ(block.get()[63], 0);
        std::memset(block.get(), 'x', 64);
        EXPECT_EQ(liveBlocks(), before + 1);
    }
    EXPECT_EQ(liveBlocks(), before);
    char* kept = nullptr;
    {
        coretools::MemBlock<char> block = coretools::getmem_owned<char>(16);
        // release() passes ownership to kept, so the end of the scope frees nothing and the rlsmem
        // below is needed.
        kept = block.release();
    }
    EXPECT_EQ(liveBlocks(), before + 1);
    rlsmem(kept);
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
