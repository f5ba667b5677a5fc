// The kept block pool: released blocks are kept for reuse up to the bound,
// a sequence's store goes back to it, and shutdown frees what it keeps.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "madvise_recorder.h"
#include "winshim/syscall.h"
#include "xobject/xblockpool.h"
#include "xobject/xobjectlib.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(BlockPool, KeepsReleasedBlocksUpToItsBoundAndHandsThemOutAgain) {
    // More 1 MiB blocks than the bound holds (malloc maps them untouched).
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kXBlockKeptBytes / kMiB + 4; ++i)
        blocks.push_back(xBlockAllocate(kMiB));
    const xBlockPoolFigures before = xBlockPoolKept();
    for (void* b : blocks)
        xBlockRelease(b);
    const xBlockPoolFigures kept = xBlockPoolKept();
    EXPECT_LE(kept.keptBytes, kXBlockKeptBytes);
    EXPECT_GT(kept.keptBlocks, before.keptBlocks);
    EXPECT_GT(kept.keptBytes + kMiB, kXBlockKeptBytes);  // filled, not past it
    EXPECT_EQ(kept.live, before.live - blocks.size());

    void* again = xBlockAllocate(kMiB - 100);
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
    EXPECT_EQ(xBlockPoolKept().keptBytes, kept.keptBytes - kMiB);
    xBlockRelease(again);
    EXPECT_EQ(xBlockPoolKept().keptBytes, kept.keptBytes);
}

TEST(BlockPool, SequenceStoreComesFromThePoolAndGoesBack) {
    const xBlockPoolFigures before = xBlockPoolKept();
    {
        xrchandle<xanysequence> s(xanysequence::createCapacity(4096));
        for (int i = 0; i < 4096; ++i)
            s->set(i, xany(i));
        EXPECT_EQ(xBlockPoolKept().live, before.live + 1);
    }
    EXPECT_EQ(xBlockPoolKept().live, before.live);
}

// A store's block is written whole when it is made (every element null):
// a large one is mapped with one call over its own pages, a small one left
// to fault in.
TEST(BlockPool, ALargeSequenceStoreIsMappedAtOnce) {
    MadviseRecorder advised;
    const long page = sysconf(_SC_PAGESIZE);
    {
        xrchandle<xanysequence> small(xanysequence::createCapacity(16));
        EXPECT_TRUE(advised.calls().empty());
    }
    xrchandle<xanysequence> s(xanysequence::createCapacity(4096));
    for (int i = 0; i < 4096; ++i)
        s->set(i, xany(i));
    const std::vector<MadviseCall> seen = advised.calls();
    ASSERT_EQ(seen.size(), 1u);
    // The pages holding the elements, no more.
    const std::size_t elements = 4096 * sizeof(xany);
    EXPECT_GE(seen[0].bytes, elements);
    EXPECT_LE(seen[0].bytes, elements + 2 * page);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen[0].start) % page, 0u);
    for (int i = 0; i < 4096; i += 511)
        EXPECT_EQ(s->get(i).toInt(), i);
}

TEST(BlockPool, ShutdownFreesWhatItKeepsAndLaterReleasesGoToFree) {
    // In a child: shutdown is for the process's end.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        void* held = xBlockAllocate(64 * 1024);
        xBlockRelease(xBlockAllocate(64 * 1024));
        bool ok = xBlockPoolKept().keptBytes > 0;
        xBlockPoolShutdown();
        const xBlockPoolFigures after = xBlockPoolKept();
        ok = ok && after.shutDown && after.keptBytes == 0 && after.keptBlocks == 0;
        xBlockRelease(held);  // held at shutdown: freed, not kept
        ok = ok && xBlockPoolKept().keptBytes == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Releases racing the shutdown: whatever a release does while the pool shuts
// down, nothing is kept once both are over. Each round runs in a child of
// its own (shutdown is once a process); the pool holds blocks when the
// shutdown starts, so releases that arrive meanwhile wait for its lock.
TEST(BlockPool, ReleasesRacingTheShutdownKeepNothing) {
#if defined(__SANITIZE_THREAD__)
    // Under the race detector a fork costs about a second: a few rounds
    // check the locking; the other builds look for the kept blocks.
    constexpr int kRounds = 3;
#else
    constexpr int kRounds = 20;
#endif
    constexpr int kThreads = 3;
    constexpr int kBlocks = 256;  // each thread's
    int keptAfter = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<void*> kept;
            for (int i = 0; i < 1024; ++i)
                kept.push_back(xBlockAllocate(4096));
            for (void* b : kept)
                xBlockRelease(b);
            std::vector<std::vector<void*>> held(kThreads);
            for (auto& blocks : held)
                for (int i = 0; i < kBlocks; ++i)
                    blocks.push_back(xBlockAllocate(4096));
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (auto& blocks : held) {
                threads.emplace_back([&ready, &blocks] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads + 1) {
                    }
                    for (void* b : blocks)
                        xBlockRelease(b);
                });
            }
            while (ready.load() < kThreads) {
            }
            ready.fetch_add(1);
            xBlockPoolShutdown();
            for (std::thread& t : threads)
                t.join();
            const xBlockPoolFigures after = xBlockPoolKept();
            _exit(after.keptBlocks == 0 && after.keptBytes == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        keptAfter += WEXITSTATUS(status);
    }
    EXPECT_EQ(keptAfter, 0) << "rounds out of " << kRounds << " kept blocks after shutdown";
}

}  // namespace
