// Memory primitives: byte helpers against memset and memmove, array and
// pointer helpers, scratch buffers (also across threads), the block
// sub-allocator and the keep-values flag.

#include "coretools/memutil.h"
#include "coretools/exit.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// ===========================================================================
// Byte helpers
// ===========================================================================

TEST(FillMem, MatchesMemsetAcrossThePieceSize) {
    // The sizes lie on both sides of 65535 and of its double, 131070, where work done in pieces
    // could lose or repeat a byte at the seam.
    const int sizes[] = {0, 1, 100, 65534, 65535, 65536, 65537, 131070, 131071, 200000};
    for (int size : sizes) {
        // Eight bytes of 0xEE stand on each side of the filled part. The comparison covers them
        // too, so a write outside the range is found.
        std::vector<unsigned char> got(static_cast<size_t>(size) + 16, 0xEE);
        std::vector<unsigned char> want = got;
        fill_mem(got.data() + 8, size, 0x1A5);  // only the low 8 bits count
        std::memset(want.data() + 8, 0xA5, static_cast<size_t>(size));
        EXPECT_EQ(got, want) << "size " << size;
    }
}

TEST(FillMem, NegativeLengthDoesNothing) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    fill_mem(bytes, -5, 0);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(MemMove, OverlappingMovesMatchMemmove) {
    std::mt19937 random(42);
    std::vector<unsigned char> origin(70000);
    for (auto& b : origin)
        b = static_cast<unsigned char>(random());
    for (int round = 0; round < 200; ++round) {
        // The length stays below 65000 of the 70000 bytes, so at least 5001 remain and neither of
        // the two divisions below is by zero. Most lengths are large enough to make source and
        // target overlap, in either direction.
        const int len = static_cast<int>(random() % 65000);
        const int src = static_cast<int>(random() % (origin.size() - len));
        const int dst = static_cast<int>(random() % (origin.size() - len));
        std::vector<unsigned char> got = origin;
        std::vector<unsigned char> want = origin;
        EXPECT_EQ(mem_move(got.data() + dst, got.data() + src, len), got.data() + dst);
        std::memmove(want.data() + dst, want.data() + src, static_cast<size_t>(len));
        ASSERT_EQ(got, want) << "len " << len << " src " << src << " dst " << dst;
    }
    unsigned char keep[2] = {7, 8};
    // A negative length moves nothing, and the target pointer is still returned.
    EXPECT_EQ(mem_move(keep, keep + 1, -1), keep);
    EXPECT_EQ(keep[0], 7);
}

TEST(ArrayHelpers, ReverseAndRotate) {
    int values[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(array_reverse(values, 5, sizeof(int)), 1);
    EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{5, 4, 3, 2, 1}));
    // A null array counts as success here, while the rotation below refuses it with 0.
    EXPECT_EQ(array_reverse(nullptr, 5, sizeof(int)), 1);
    EXPECT_EQ(array_reverse(values, 1, sizeof(int)), 1);

    int abc[] = {'a', 'b', 'c'};
    // The arguments are element size, shift and count. A shift of 1 moves the first element to the
    // end, so a, b, c becomes b, c, a.
    EXPECT_EQ(array_rotate(abc, 4, 1, 3), 1);
    EXPECT_EQ(std::vector<int>(abc, abc + 3), (std::vector<int>{'b', 'c', 'a'}));
    // The shift must lie from 0 to the count minus one: 3 of 3 and -1 are refused, and 0 is
    // accepted without a change.
    EXPECT_EQ(array_rotate(abc, 4, 3, 3), 0);
    EXPECT_EQ(array_rotate(abc, 4, -1, 3), 0);
    EXPECT_EQ(array_rotate(nullptr, 4, 1, 3), 0);
    EXPECT_EQ(array_rotate(abc, 4, 0, 3), 1);
    EXPECT_EQ(std::vector<int>(abc, abc + 3), (std::vector<int>{'b', 'c', 'a'}));

    // Larger than the 400-byte stack buffer: the aside copy is allocated.
    std::vector<int> big(1000);
    for (int i = 0; i < 1000; ++i)
        big[i] = i;
    // The 300 elements set aside take 1200 bytes with a four-byte int. Index 0 then holds 300, and
    // the value 0 lands at index 700.
    EXPECT_EQ(array_rotate(big.data(), sizeof(int), 300, 1000), 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(big[i], (i + 300) % 1000);
}

TEST(PointerHelpers, CheckPointers) {
    int x = 0;
    // The sign tells which pointer is present: 1 for the first, -1 for the second. Both null gives
    // 0, and so does both present, so the result alone does not tell those two apart.
    EXPECT_EQ(check_pointers(&x, nullptr), 1);
    EXPECT_EQ(check_pointers(nullptr, &x), -1);
    EXPECT_EQ(check_pointers(nullptr, nullptr), 0);
    cttest::CapturedOutput out;
    // These three settings have to come before the call, which is expected to print its message
    // and then return.
    set_run_mode(5);
    dbg_err_set_enabled(1);
    dbg_err_set_crash_mode(0);
    EXPECT_EQ(check_pointers(&x, &x), 0);
    // Searching backwards from position 0 can succeed only at the start, so this tests for a
    // prefix and allows further text behind the message.
    EXPECT_EQ(out.take().rfind("check_pointers:  neither pointers are null\n", 0), 0u);
}

TEST(PointerHelpers, StrAllocOrCopy) {
    cttest::TempDir dir;
    set_error_log_flag(1);
    set_error_log_file(dir.file("err.log").c_str());
    char into[8] = "xxxxxxx";
    // Exactly three bytes are copied and no terminator is added, so the old x characters follow
    // directly. A caller that wants a terminated text has to count the terminator, as the next
    // call does with 6.
    EXPECT_EQ(str_alloc_or_copy("abc", into, 3), into);
    EXPECT_STREQ(into, "abcxxxx");
    auto* fresh = static_cast<char*>(str_alloc_or_copy("hello", nullptr, 6));
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh, "hello");
    EXPECT_EQ(getmem_area_size(fresh), 6u);
    // The new block belongs to the caller, who has to free it with rlsmem.
    rlsmem(fresh);
    // Without a source the new block is filled with zeros.
    auto* zeroed = static_cast<char*>(str_alloc_or_copy(nullptr, nullptr, 4));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[3], 0);
    rlsmem(zeroed);
    // Source and target being the same address is refused with null and logged as bad parameters.
    EXPECT_EQ(str_alloc_or_copy(into, into, 3), nullptr);
    // The limit is 20480 bytes: one more is refused, while the limit itself is still served below.
    EXPECT_EQ(str_alloc_or_copy("a", nullptr, 20481), nullptr);
    void* largest = str_alloc_or_copy(nullptr, nullptr, 20480);
    EXPECT_NE(largest, nullptr);
    rlsmem(largest);
    EXPECT_EQ(str_alloc_or_copy("a", nullptr, -1), nullptr);
    // Three calls were refused, and their entries stand in call order: the equal pointers, the
    // size above the limit and the negative size. The last one shares its text with the first.
    EXPECT_EQ(cttest::readFile(dir.file("err.log")),
              "\xEF\xBB\xBF"  // a new text file of the file layer: the UTF-8 mark first
              "\n*** FATAL ERROR in str_alloc_or_copy : ***\n\tbad parametres: p_str_from or "
              "p_str_to\n"
              "\n*** FATAL ERROR in str_alloc_or_copy : ***\n\ttoo big structure\n"
              "\n*** FATAL ERROR in str_alloc_or_copy : ***\n\tbad parametres: p_str_from or "
              "p_str_to\n");
}

TEST(PointerHelpers, PrintNameMessage) {
    cttest::CapturedOutput out;
    print_name_message("n", "m");
    EXPECT_EQ(out.take(), "n:  m\n");
}

TEST(PointerHelpers, DeleteFileByWideName) {
    cttest::TempDir dir;
    const std::string file = dir.file("doomed.txt");
    cttest::writeFile(file, "x");
    EXPECT_EQ(delete_file_by_wname(cttest::wide(file).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PointerHelpers, ComputerName) {
    char name[256] = "";
    EXPECT_NE(get_computer_name(name, sizeof name), 0);
    char host[256] = "";
    gethostname(host, sizeof host);
    // The expected name is the host name up to its first dot, cut to 63 characters, so a full
    // domain name on the test machine does not matter.
    EXPECT_EQ(std::string(host).substr(0, std::string(host).find('.')).substr(0, 63),
              std::string(name));
}

// ===========================================================================
// Scratch buffers
// ===========================================================================

TEST(ScratchBuffers, LastReleasedComesBackFirst) {
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(scratch_buf_get(&a), 1);
    EXPECT_EQ(scratch_buf_get(&b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The block has exactly the announced size, so the write to its last byte below stays within
    // bounds.
    EXPECT_EQ(getmem_area_size(a), static_cast<size_t>(SCRATCH_BUF_SIZE));
    static_cast<char*>(b)[SCRATCH_BUF_SIZE - 1] = 'z';
    // The addresses are saved because a release sets the holder's own pointer to null.
    void* keepA = a;
    void* keepB = b;
    EXPECT_EQ(scratch_buf_release(&a), 1);
    EXPECT_EQ(scratch_buf_release(&b), 1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    void* c = nullptr;
    scratch_buf_get(&c);
    // The buffer b was released last, so it is the first to come back, and a follows. The order is
    // that of a stack.
    EXPECT_EQ(c, keepB);
    EXPECT_EQ(static_cast<char*>(c)[SCRATCH_BUF_SIZE - 1], 'z');  // left as it was
    void* d = nullptr;
    scratch_buf_get(&d);
    EXPECT_EQ(d, keepA);
    void* none = nullptr;
    // Releasing a null pointer is accepted and reports success.
    EXPECT_EQ(scratch_buf_release(&none), 1);
    scratch_buf_release(&c);
    scratch_buf_release(&d);
}

// Threads share the pool: a buffer is never handed to two holders at once,
// and released buffers are reused instead of new ones made.
TEST(ScratchBuffers, SharedAcrossThreads) {
    // The setting is made before the first thread starts and changed again only after the last has
    // been joined, so it does not change while threads use the pool.
    btkSetMTSection(1);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::vector<void*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable goes on changing. A
        // thread appends only to its own list, and the outer vector already has its full size, so
        // the lists need no lock.
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kRounds; ++i) {
                void* buffer = nullptr;
                scratch_buf_get(&buffer);
                auto* bytes = static_cast<unsigned char*>(buffer);
                // Each thread marks both ends of its buffer with its own number and then yields. A
                // second holder of the same buffer would overwrite the marks, and the checks after
                // the yield would see another number.
                bytes[0] = static_cast<unsigned char>(t);
                bytes[SCRATCH_BUF_SIZE - 1] = static_cast<unsigned char>(t);
                std::this_thread::yield();
                EXPECT_EQ(bytes[0], t);
                EXPECT_EQ(bytes[SCRATCH_BUF_SIZE - 1], t);
                seen[t].push_back(buffer);
                scratch_buf_release(&buffer);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<void*> distinct;
    for (const auto& list : seen)
        distinct.insert(list.begin(), list.end());
    // Four threads hold at most four buffers at a time, so the 800 requests may see no more than
    // four addresses. The released buffers of the test above can be among them.
    EXPECT_LE(distinct.size(), static_cast<size_t>(kThreads));
    btkSetMTSection(-1);
}

// ===========================================================================
// Block sub-allocator
// ===========================================================================

// Each test of Blocks runs in a process of its own: what it checks happens
// once per process.
TEST(Blocks, PiecesFollowEachOtherInTheLastBlock) {
    cttest::inFreshProcess([&] {
        mem_block* blocks = nullptr;
        char* first = static_cast<char*>(block_getmem(&blocks, 100, 0, 0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(xar_count(blocks), 1);
        // A size argument of 0 asks for the standard block, whose area holds 65435 bytes. The sums
        // in the tests below are measured against this number.
        EXPECT_EQ(getmem_area_size(blocks[0].base), 65435u);
        EXPECT_EQ(first, blocks[0].base);
        EXPECT_EQ(block_getmem(&blocks, 3, 0, 0), first + 100);
        EXPECT_EQ(block_getmem(&blocks, 1, 0, 0), first + 103);  // no padding or alignment
        // The three pieces of 100, 3 and 1 bytes add up to 104, so nothing is lost between them.
        EXPECT_EQ(blocks[0].used, 104);
        block_free_all(&blocks);
        EXPECT_EQ(blocks, nullptr);
    });
}

TEST(Blocks, FullBlockOpensANewOneAndTheOldIsNeverServedAgain) {
    cttest::inFreshProcess([&] {
        mem_block* blocks = nullptr;
        block_getmem(&blocks, 65000, 0, 0);
        // 65000 and 500 make 65500, more than the 65435 bytes of the first block, so a second one
        // is opened.
        char* second = static_cast<char*>(block_getmem(&blocks, 500, 0, 0));
        ASSERT_EQ(xar_count(blocks), 2);
        EXPECT_EQ(second, blocks[1].base);
        // The first block still has 435 free bytes, but only the last block in the list is looked
        // at.
        EXPECT_EQ(block_getmem(&blocks, 10, 0, 0), second + 500);
        EXPECT_EQ(blocks[0].used, 65000);
        // The reserve is checked, not consumed.
        block_getmem(&blocks, 10, 0, 65000);
        // The second block held 510 bytes. With 10 more and the reserve of 65000 the sum is 65520,
        // which does not fit, so a third block was opened.
        EXPECT_EQ(xar_count(blocks), 3);
        EXPECT_EQ(blocks[2].used, 10);
        block_free_all(&blocks);
    });
}

TEST(Blocks, RequestLargerThanTheBlockInNormalRun) {
    cttest::inFreshProcess([&] {
        cttest::CapturedOutput out;
        mem_block* blocks = nullptr;
        // The reserve counts towards the limit: 65400 and 100 exceed the 65435 bytes. The next
        // call fails against its own block size of 40, and a negative size gets the same message.
        EXPECT_EQ(block_getmem(&blocks, 65400, 0, 100), nullptr);
        EXPECT_EQ(block_getmem(&blocks, 50, 40, 0), nullptr);
        EXPECT_EQ(block_getmem(&blocks, -1, 40, 0), nullptr);
        // A refused request must not leave an empty block behind in the list.
        EXPECT_EQ(blocks, nullptr);
        EXPECT_EQ(out.take(),
                  "block_getmem: requested size larger than block!\n"
                  "block_getmem: requested size larger than block!\n"
                  "block_getmem: requested size larger than block!\n");
    });
}

// Takes the place of the exit function and simply returns, so the test process survives the fatal
// error and can check what follows it.
int keepHost(int) { return 0; }

TEST(Blocks, RequestLargerThanTheBlockOutsideNormalRunCrashes) {
    cttest::inFreshProcess([&] {
        cttest::CapturedOutput out;
        // The replacement has to be installed before the failing request, or the process could end
        // before the checks are reached.
        set_zerith_exit_func(keepHost);
        set_run_mode(8);
        mem_block* blocks = nullptr;
        EXPECT_EQ(block_getmem(&blocks, 200, 100, 0), nullptr);
        EXPECT_EQ(out.take(),
                  "block_getmem: requested size larger than block!\n"
                  "Serious internal error; cannot continue.\n");
    });
}

TEST(Blocks, Truncate) {
    cttest::inFreshProcess([&] {
        cttest::CapturedOutput out;
        mem_block* blocks = nullptr;
        block_truncate(&blocks, 5);  // null list: nothing
        EXPECT_EQ(out.take(), "");
        char* first = static_cast<char*>(block_getmem(&blocks, 100, 0, 0));
        // Gives back the last 40 of 100 bytes. The next piece then starts at offset 60 and reuses
        // that space, so earlier pointers into it are no longer valid.
        block_truncate(&blocks, 40);
        EXPECT_EQ(blocks[0].used, 60);
        EXPECT_EQ(block_getmem(&blocks, 1, 0, 0), first + 60);
        // Only 61 bytes are in use, so giving back 62 is refused with a message and the count
        // stays as it is.
        block_truncate(&blocks, 62);
        EXPECT_EQ(blocks[0].used, 61);
        EXPECT_EQ(out.take(), "block_truncate: requested size larger than block!\n");
        block_free_all(&blocks);
        block_free_all(&blocks);  // null list: nothing
    });
}

TEST(KeepValues, StoreOnlyWhileTheFlagIsClear) {
    int target = 1;
    EXPECT_EQ(keep_values_get(), 0);
    EXPECT_EQ(keep_values_store(&target, 2), 0);
    EXPECT_EQ(target, 2);
    // The setter returns the previous value of the flag: 0 here, and 1 when it is cleared below.
    EXPECT_EQ(keep_values_set(1), 0);
    // While the flag is set, a store is skipped without an error, so the target keeps 2. A null
    // target is accepted as well in this state.
    keep_values_store(&target, 3);
    EXPECT_EQ(target, 2);
    EXPECT_EQ(keep_values_store(nullptr, 3), 0);
    // The flag is shared beyond this test, so it has to be cleared again. The store below shows
    // that writing works once more.
    EXPECT_EQ(keep_values_set(0), 1);
    keep_values_store(&target, 4);
    EXPECT_EQ(target, 4);
}

}  // namespace
