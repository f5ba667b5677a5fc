#include "btk/mem.h"
#include "btk/xar.h"

#include "abort_recorder.h"
#include "childprocess.h"
#include "err_crash_recorder.h"
#include "forkedchild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::set<void*> liveBlocks(btkMemMgr* m) {
    std::set<void*> blocks;
    memmgr_visit_blocks(m, [&](void* block, size_t, bool) { blocks.insert(block); });
    return blocks;
}

bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

}  // namespace

TEST(Getmem, BlocksReadAsZeroAndKnowTheirSize) {
    for (size_t size : {size_t(0), size_t(1), size_t(17), size_t(4096), size_t(1) << 20}) {
        void* p = getmem(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(getmem_area_size(p), size);
        EXPECT_TRUE(allZero(p, size)) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        rlsmem(p);
    }
    EXPECT_EQ(getmem_area_size(nullptr), 0u);
    rlsmem(nullptr);  // allowed
}

TEST(Getmem, RelmemFreesAndClearsTheHolder) {
    int* p = static_cast<int*>(getmem(sizeof(int) * 4));
    p[3] = 7;
    relmem(&p);
    EXPECT_EQ(p, nullptr);
    relmem(&p);  // a null holder is allowed
    EXPECT_EQ(p, nullptr);
}

TEST(Getmem, RelocmemKeepsTheContentsAndZeroesTheGrowth) {
    auto* p = static_cast<unsigned char*>(getmem(8));
    std::memset(p, 0xAB, 8);
    p = static_cast<unsigned char*>(relocmem(p, 1000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(getmem_area_size(p), 1000u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p[i], 0xAB);
    EXPECT_TRUE(allZero(p + 8, 992));
    p = static_cast<unsigned char*>(relocmem(p, 4));
    EXPECT_EQ(getmem_area_size(p), 4u);
    EXPECT_EQ(p[3], 0xAB);
    rlsmem(p);
    void* fresh = relocmem(nullptr, 16);  // a null block is a new one
    EXPECT_TRUE(allZero(fresh, 16));
    rlsmem(fresh);
}

TEST(MemMgr, ListsExactlyItsLiveBlocks) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    EXPECT_TRUE(liveBlocks(m).empty());
    void* a = memmgr_getmem(m, 10);
    void* b = memmgr_getmem(m, 20);
    void* s = static_memory_getmem(m, 30);
    void* c = memmgr_getmem(m, 40);
    EXPECT_EQ(liveBlocks(m), (std::set<void*>{a, b, s, c}));
    for (void* p : {a, b, s, c})
        EXPECT_EQ(getmem_area_find_memmgr(p), m);
    rlsmem(b);
    c = relocmem(c, 4000);  // may move: the list follows
    EXPECT_EQ(liveBlocks(m), (std::set<void*>{a, s, c}));
    EXPECT_EQ(checkmem_chain(), 0);

    int statics = 0;
    size_t bytes = 0;
    memmgr_visit_blocks(m, [&](void*, size_t size, bool isStatic) {
        statics += isStatic;
        bytes += size;
    });
    EXPECT_EQ(statics, 1);
    EXPECT_EQ(bytes, 10u + 30u + 4000u);

    // Static blocks are not leaks.
    const int before = report_memory_leaks(0);
    rlsmem(a);
    EXPECT_EQ(report_memory_leaks(0), before - 1);
    rlsmem(c);
    EXPECT_EQ(report_memory_leaks(0), before - 2);
    EXPECT_EQ(liveBlocks(m), (std::set<void*>{s}));
    rlsmem(s);
    EXPECT_TRUE(liveBlocks(m).empty());
}

TEST(MemMgr, EachThreadHasItsOwnAndBlocksMayBeReleasedAnywhere) {
    btkMemMgr* mine = memmgr_for_current_thread();
    EXPECT_EQ(memmgr_for_current_thread(), mine);
    void* fromThread = nullptr;
    btkMemMgr* theirs = nullptr;
    std::thread([&] {
        theirs = memmgr_for_current_thread();
        fromThread = getmem(64);
    }).join();
    EXPECT_NE(theirs, mine);
    // The thread has ended with a live block: its manager still lists it.
    EXPECT_EQ(getmem_area_find_memmgr(fromThread), theirs);
    EXPECT_EQ(liveBlocks(theirs), (std::set<void*>{fromThread}));
    rlsmem(fromThread);
    EXPECT_EQ(checkmem_chain(), 0);
    void* local = getmem(8);
    EXPECT_EQ(getmem_area_find_memmgr(local), mine);
    rlsmem(local);
}

// After fork() without exec the child's new threads take the stacks, and so
// the thread pointers, of the parent's other threads: each must get a fresh
// manager, never one of the parent's threads', and its getmem must use the
// manager memmgr_for_current_thread() answers.
TEST(MemMgr, ThreadsAChildStartsAfterForkGetFreshManagers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "TSan does not run threads started after a multi-threaded fork";
#endif
    constexpr int kThreads = 64;
    std::vector<btkMemMgr*> parents(kThreads);
    std::mutex mutex;
    std::condition_variable changed;
    int seated = 0;
    bool forked = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            void* block = getmem(16);  // the thread's manager, and its seat
            parents[i] = getmem_area_find_memmgr(block);
            rlsmem(block);
            std::unique_lock<std::mutex> lock(mutex);
            ++seated;
            changed.notify_all();
            changed.wait(lock, [&] { return forked; });
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return seated == kThreads; });
    }
    const pid_t child = fork();
    if (child == 0) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> kids;
        for (int i = 0; i < kThreads; ++i)
            kids.emplace_back([&] {
                btkMemMgr* own = memmgr_for_current_thread();
                void* block = getmem(16);
                btkMemMgr* used = getmem_area_find_memmgr(block);
                rlsmem(block);
                if (used != own || std::find(parents.begin(), parents.end(), own) != parents.end())
                    ++wrong;
            });
        for (std::thread& t : kids)
            t.join();
        _exit(std::min(wrong.load(), 100));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        forked = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child threads on another thread's manager";
}

namespace {

// A row's parent: the fork it is at, and the last that returned there.
std::atomic<int> gForkRound{-1};
std::atomic<int> gForkReturned{-1};

// A manager made once a fork's round by each thread.
void makeAManagerARound() {
    thread_local int made = -1;
    const int round = gForkRound.load();
    if (made != round) {
        made = round;
        alloc_memmgr(0, -1);
    }
}

// One row of the table below in a process of its own: walkers walk a
// manager while this thread forks; answers what went wrong, empty when
// nothing did.
struct WalkRow {
    const char* what;
    btkMemMgr* (*walked)();
    void (*visit)(int block);  // what the walkers' visitor does at each block
    int rounds;
    // Not null: the first walker stays in a walk, half way through it, from
    // before each fork until it has returned, doing this meanwhile.
    void (*during)() = nullptr;
};

std::string walkAndFork(const WalkRow& row) {
    constexpr int kWalkers = 3;
    std::atomic<btkMemMgr*> walked{nullptr};
    std::atomic<int> ready{0};
    std::atomic<int> inWalk{-1};  // the round the first walker holds its walk for
    std::vector<btkMemMgr*> theirs(kWalkers);
    struct Walkers {  // stopped and joined however the row ends
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        ~Walkers() {
            stop = true;
            for (std::thread& t : threads)
                t.join();
        }
    } walkers;
    for (int i = 0; i < kWalkers; ++i)
        walkers.threads.emplace_back([&, i] {
            theirs[i] = memmgr_for_current_thread();
            ++ready;
            btkMemMgr* m;
            while (!(m = walked.load()))
                std::this_thread::yield();
            int held = -1;
            while (!walkers.stop.load()) {
                int block = 0;
                memmgr_visit_blocks(m, [&](void*, size_t, bool) {
                    row.visit(block);
                    const int round = gForkRound.load();
                    if (i == 0 && row.during && block == 32 && round > held) {
                        held = round;
                        inWalk = round;
                        while (gForkReturned.load() < round && !walkers.stop.load()) {
                            row.during();
                            std::this_thread::yield();
                        }
                    }
                    ++block;
                });
                std::this_thread::yield();
            }
        });
    while (ready.load() < kWalkers)
        std::this_thread::yield();
    btkMemMgr* m = row.walked();
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(memmgr_getmem(m, 32));
    walked = m;
    for (int round = 0; round < row.rounds; ++round) {
        gForkRound = round;
        while (row.during && inWalk.load() < round)
            std::this_thread::yield();
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);
            void* block = memmgr_getmem(m, 48);
            rlsmem(block);
            void* theirBlock = memmgr_getmem(theirs[round % kWalkers], 24);
            rlsmem(theirBlock);
            void* fresh = memmgr_getmem(alloc_memmgr(0, -1), 8);
            rlsmem(fresh);
            rlsmem(getmem(16));
            _exit(block && theirBlock && fresh && checkmem_chain() == 0 ? 0 : 1);
        }
        gForkReturned = round;
        if (child < 0)
            return "no fork";
        int status = 0;
        if (waitpid(child, &status, 0) != child)
            return "no child";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "round " + std::to_string(round) + ": the child " +
                   (WIFSIGNALED(status) ? "hung (ended by its alarm)" : "found a broken chain");
    }
    walkers.stop = true;
    for (std::thread& t : walkers.threads)
        t.join();
    walkers.threads.clear();
    for (void* block : blocks)
        rlsmem(block);
    return checkmem_chain() == 0 ? "" : "a broken chain in the parent";
}

}  // namespace

// Threads walking a manager hold it, and keep its owner out, at any moment,
// and their visitors may allocate on other managers (their own thread's
// among them) and make managers meanwhile. A fork then returns, and the
// child, which has none of those threads, allocates and frees on the
// walked manager, a walker's and a new one, and finds every chain sound.
// Each row runs in a process of its own, so a fork that never returns is
// ended by that process's alarm; a child that waits on a lock only a
// parent's thread would give back is ended by its own alarm.
TEST(MemMgr, AChildForkedWhileThreadsWalkAManagerAllocatesAndFreesOnIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "TSan does not run a child of a multi-threaded fork";
#endif
    using Row = WalkRow;
    for (const Row row : {
             Row{"a manager of its own", [] { return alloc_memmgr(0, -1); }, [](int) {}, 20},
             Row{"the forking thread's", [] { return memmgr_for_current_thread(); }, [](int) {},
                 20},
             // The walkers' managers are older than the walked one: a fork
             // that held managers in order waiting for each held theirs
             // first. A walk stays under way across each fork.
             Row{"a visitor allocating on its own thread's manager",
                 [] { return alloc_memmgr(0, -1); }, [](int) { rlsmem(getmem(16)); }, 100,
                 [] { rlsmem(getmem(16)); }},
             // Half way through a walk, once a round (each fork goes through
             // every manager).
             Row{"a visitor making a manager", [] { return alloc_memmgr(0, -1); },
                 [](int block) {
                     if (block == 32)
                         makeAManagerARound();
                 },
                 100, makeAManagerARound},
         }) {
        SCOPED_TRACE(row.what);
        // The row's own process, ended by its alarm when a fork hangs it
        // (a row takes a few seconds on one busy core).
        const int end = inChild([&] {
            alarm(120);
            const std::string wrong = walkAndFork(row);
            if (!wrong.empty()) {
                std::fprintf(stderr, "%s: %s\n", row.what, wrong.c_str());
                _exit(1);
            }
        });
        EXPECT_EQ(end, 0) << (end == SIGALRM ? "a fork hung the parent (ended by its alarm)"
                                             : "the row failed (its line above says how)");
    }
}

// A process whose main thread has no manager forks again and again while
// another thread makes the process's first thread manager: nothing a
// manager's making settles once may be caught half done by a fork, so
// every child allocates and frees (a child that waits for ever is ended by
// its alarm). Each run is a fresh start of this program under a filter.
constexpr const char* kFreshPhase = "MHVX_MEM_FRESH_FORK";

TEST(MemFreshProcess, ForksWhileAThreadMakesTheFirstThreadManager) {
    if (!std::getenv(kFreshPhase))
        GTEST_SKIP() << "run by AChildForkedWhileTheFirstThreadManagerIsMadeAllocates";
    alarm(60);
    std::atomic<bool> made{false};
    std::atomic<bool> go{false};
    std::thread maker([&] {
        while (!go.load())
            std::this_thread::yield();
        rlsmem(getmem(16));
        made = true;
    });
    std::vector<pid_t> children;
    go = true;
    // Forks until the thread has made its manager, and a few times after.
    for (int after = 0; after < 3 && children.size() < 5000;) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);
            void* block = getmem(16);
            rlsmem(block);
            void* theirs = memmgr_getmem(alloc_memmgr(0, -1), 8);
            rlsmem(theirs);
            _exit(block && theirs && checkmem_chain() == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
        if (made.load())
            ++after;
    }
    maker.join();
    int hung = 0, broken = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hung += WIFSIGNALED(status);
        broken += WIFEXITED(status) && WEXITSTATUS(status) != 0;
    }
    std::printf("children %zu hung %d broken %d\n", children.size(), hung, broken);
    EXPECT_EQ(hung + broken, 0);
}

TEST(MemMgr, AChildForkedWhileTheFirstThreadManagerIsMadeAllocates) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "TSan does not run a child of a multi-threaded fork";
#elif defined(__SANITIZE_ADDRESS__)
    // Its allocator records each new call stack under a lock that a fork
    // does not hold: a child forked while the other thread records one
    // waits for ever in its own first allocation.
    GTEST_SKIP() << "ASan's allocator is not fork-safe while a thread allocates for the first time";
#endif
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int run = 0; run < 5; ++run) {
        setenv(kFreshPhase, "1", 1);
        ChildOptions options;
        options.stderrToOut = true;
        const ChildResult r = runChildProcess(
            {self, "--gtest_filter=MemFreshProcess.ForksWhileAThreadMakesTheFirstThreadManager"},
            options);
        unsetenv(kFreshPhase);
        EXPECT_EQ(r.status, 0) << "run " << run << ":\n" << r.out;
        EXPECT_NE(r.out.find("hung 0 broken 0"), std::string::npos) << r.out;
    }
}

// A thread that keeps running while another releases its blocks: the
// releases show in its manager's list, the chain check and the leak count
// as soon as they return, and the owner's own later calls agree.
TEST(MemMgr, BlocksReleasedWhileTheirThreadRunsLeaveItsListAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: blocks made; 2: released elsewhere; 3: owner done
    btkMemMgr* theirs = nullptr;
    std::vector<void*> made;
    std::set<void*> ownersView;
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stage >= s; });
    };
    auto reach = [&](int s) {
        std::lock_guard<std::mutex> lock(mutex);
        stage = s;
        changed.notify_all();
    };
    std::thread owner([&] {
        theirs = memmgr_for_current_thread();
        for (size_t size : {8, 24, 200, 4000})
            made.push_back(getmem(size));
        reach(1);
        waitFor(2);
        rlsmem(getmem(16));  // the owner's own turn after the handing over
        ownersView = liveBlocks(theirs);
        reach(3);
        waitFor(4);
    });
    waitFor(1);
    const int leaks = report_memory_leaks(0);
    EXPECT_EQ(liveBlocks(theirs), std::set<void*>(made.begin(), made.end()));
    for (int i : {0, 2}) {
        rlsmem(made[i]);
        EXPECT_EQ(liveBlocks(theirs).count(made[i]), 0u);
    }
    EXPECT_EQ(liveBlocks(theirs), (std::set<void*>{made[1], made[3]}));
    EXPECT_EQ(report_memory_leaks(0), leaks - 2);
    EXPECT_EQ(checkmem_chain(), 0);
    reach(2);
    waitFor(3);
    EXPECT_EQ(ownersView, (std::set<void*>{made[1], made[3]}));
    rlsmem(made[1]);
    rlsmem(made[3]);
    EXPECT_TRUE(liveBlocks(theirs).empty());
    reach(4);
    owner.join();
}

// An owner allocating and releasing without pause while another thread
// releases the blocks it is handed and walks the owner's list: every walk
// sees a sound chain, and at the end the list holds exactly what is left.
TEST(MemMgr, AnOwnersWorkAndOtherThreadsWalksAndReleasesAgree) {
    constexpr int kBlocks = 4000;
    std::mutex mutex;
    std::vector<void*> handed;
    std::atomic<bool> done{false};
    std::atomic<btkMemMgr*> theirs{nullptr};
    std::vector<void*> kept;
    std::thread owner([&] {
        theirs = memmgr_for_current_thread();
        for (int i = 0; i < kBlocks; ++i) {
            void* p = getmem(static_cast<size_t>(8 + i % 300));
            static_cast<unsigned char*>(p)[0] = 1;
            if (i % 3 == 0) {
                rlsmem(p);
            } else if (i % 3 == 1) {
                std::lock_guard<std::mutex> lock(mutex);
                handed.push_back(p);
            } else {
                kept.push_back(p = relocmem(p, static_cast<size_t>(16 + i % 500)));
            }
        }
        done = true;
        while (done)  // stays alive until the other thread has looked
            std::this_thread::yield();
    });
    while (!theirs)
        std::this_thread::yield();
    int walks = 0;
    auto drain = [&] {
        std::vector<void*> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(handed);
        }
        for (void* p : batch)
            rlsmem(p);
    };
    while (!done) {
        drain();
        if (++walks % 16 == 0) {
            EXPECT_EQ(checkmem_chain(), 0);
            int visited = 0;
            memmgr_visit_blocks(theirs, [&](void*, size_t, bool) { ++visited; });
            EXPECT_LE(visited, kBlocks);
        }
    }
    drain();
    EXPECT_EQ(liveBlocks(theirs), std::set<void*>(kept.begin(), kept.end()));
    EXPECT_EQ(checkmem_chain(), 0);
    for (void* p : kept)
        rlsmem(p);
    EXPECT_TRUE(liveBlocks(theirs).empty());
    done = false;
    owner.join();
}

TEST(MemMgr, CheckmemChainFindsADamagedHeader) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    auto* p = static_cast<unsigned char*>(memmgr_getmem(m, 32));
    void* q = memmgr_getmem(m, 32);
    EXPECT_EQ(checkmem_chain(), 0);
    // The header's live mark lies 16 bytes before the block: damage it.
    unsigned char* mark = p - 16;
    unsigned char saved[4];
    std::memcpy(saved, mark, 4);
    mark[0] ^= 0xFF;
    EXPECT_GT(checkmem_chain(), 0);
    std::memcpy(mark, saved, 4);
    EXPECT_EQ(checkmem_chain(), 0);
    rlsmem(p);
    rlsmem(q);
}

TEST(MemMgr, ExhaustionIsReportedAndAnsweredWithNull) {
    AbortRecorder rec;
    btkMemMgr* m = alloc_memmgr(0, 100);
    void* a = memmgr_getmem(m, 60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memmgr_getmem(m, 41), nullptr);  // 101 bytes would be live
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_NE(rec.texts()[0].find("out of memory"), std::string::npos);
    EXPECT_EQ(get_out_of_memory_status(), 1);

    std::memset(a, 0x5A, 60);
    EXPECT_EQ(relocmem(a, 200), nullptr);  // refused: the old block stays as it was
    EXPECT_EQ(rec.texts().size(), 2u);
    EXPECT_EQ(getmem_area_size(a), 60u);
    EXPECT_EQ(static_cast<unsigned char*>(a)[59], 0x5A);
    void* b = memmgr_getmem(m, 40);  // exactly at the limit
    EXPECT_NE(b, nullptr);

    // A size no block can have (a negative count converted, an overflowed
    // product): null, and getmem_null does not report.
    EXPECT_EQ(getmem_null(static_cast<size_t>(-16)), nullptr);
    EXPECT_EQ(rec.texts().size(), 2u);
    EXPECT_EQ(getmem(SIZE_MAX / 2), nullptr);
    EXPECT_EQ(rec.texts().size(), 3u);
    rlsmem(a);
    rlsmem(b);
}

// A quiet scope: exhaustion on its thread answers null (or 65) with no
// report, the old block or array staying as it was; other threads, and the
// same thread after the scope, report as before.
TEST(MemMgr, AQuietScopeAnswersExhaustionWithoutAReport) {
    AbortRecorder rec;
    btkMemMgr* m = alloc_memmgr(0, 4096);
    void* block = memmgr_getmem(m, 100);
    void* arr = memmgr_xar_alloc(m, 10, 8, 4);
    har chunks = memmgr_har_alloc(m, 20, 8, 16);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(arr, nullptr);
    ASSERT_NE(chunks, nullptr);
    {
        btkMemQuietExhaustion quiet;
        EXPECT_EQ(memmgr_getmem(m, 5000), nullptr);
        EXPECT_EQ(relocmem(block, 5000), nullptr);
        EXPECT_EQ(getmem_area_size(block), 100u);
        {
            btkMemQuietExhaustion nested;
            EXPECT_EQ(xar_resize(&arr, 1000), 65);
        }
        EXPECT_EQ(xar_count(arr), 10);
        EXPECT_EQ(har_resize(&chunks, 1000), 65);
        EXPECT_EQ(memmgr_xar_alloc(m, 1000, 8, 4), nullptr);
        EXPECT_TRUE(rec.texts().empty());
        EXPECT_EQ(get_out_of_memory_status(), 1);
        std::thread other([m] { EXPECT_EQ(memmgr_getmem(m, 5000), nullptr); });
        other.join();
        EXPECT_EQ(rec.texts().size(), 1u);
    }
    EXPECT_EQ(memmgr_getmem(m, 5000), nullptr);
    EXPECT_EQ(rec.texts().size(), 2u);
    rlsmem(block);
    xar_free(&arr);
    har_free(&chunks);
}

TEST(Zone, PiecesAreAlignedZeroedAndDieWithTheZone) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    btkZone* z = alloc_zone(m, 256, 5);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zone_get_owner(z), m);
    const size_t withZone = liveBlocks(m).size();
    std::set<char*> pieces;
    for (size_t size : {1, 7, 32, 33, 100, 5000, 3, 0}) {
        auto* p = static_cast<char*>(zone_getmem(z, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
        EXPECT_TRUE(allZero(p, size));
        std::memset(p, 0x77, size);
        EXPECT_TRUE(pieces.insert(p).second);
    }
    char* text = mbs_dup_zone(z, "zone text");
    EXPECT_STREQ(text, "zone text");
    EXPECT_EQ(mbs_dup_zone(z, nullptr), nullptr);
    EXPECT_GT(liveBlocks(m).size(), withZone);

    // Emptying releases every chunk at once; the zone serves again from fresh
    // memory that reads as zero.
    empty_zone(z);
    EXPECT_EQ(liveBlocks(m).size(), withZone);
    auto* again = static_cast<char*>(zone_getmem(z, 64));
    EXPECT_TRUE(allZero(again, 64));
    free_zone(z);
    EXPECT_EQ(liveBlocks(m).size(), withZone - 1);

    EXPECT_EQ(alloc_zone(m, -1, 4), nullptr);
    EXPECT_EQ(alloc_zone(m, 0, 13), nullptr);
    EXPECT_EQ(zone_getmem(nullptr, 8), nullptr);
}

TEST(Pool, PiecesAreRecycledAndEmptiedTogether) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    btkPool* pool = alloc_pool(m, 24, 4);
    ASSERT_NE(pool, nullptr);
    const size_t withPool = liveBlocks(m).size();
    std::set<void*> pieces;
    for (int i = 0; i < 9; ++i) {
        void* p = pool_getmem(pool);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(allZero(p, 24));
        std::memset(p, 0x11, 24);
        EXPECT_TRUE(pieces.insert(p).second);
    }
    EXPECT_EQ(liveBlocks(m).size(), withPool + 3);  // chunks of four pieces
    void* back = *pieces.begin();
    pool_rlsmem(pool, back);
    void* reused = pool_getmem(pool);
    EXPECT_EQ(reused, back);
    EXPECT_TRUE(allZero(reused, 24));
    empty_pool(pool);
    EXPECT_EQ(liveBlocks(m).size(), withPool);
    EXPECT_TRUE(allZero(pool_getmem(pool), 24));
    EXPECT_EQ(alloc_pool(m, 0, 4), nullptr);
}

TEST(ErrCrash, ReportsNameAndFormattedTextAndReturns) {
    ErrCrashRecorder rec;
    err_crash("merge_sorted_xarrays", "unequal size %d/%d", 4, 8);
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.texts()[0], "merge_sorted_xarrays: unequal size 4/8");
}

TEST(MemConfig, SettersAnswerThePreviousValue) {
    EXPECT_EQ(get_dbg_memory_config(), 0);
    EXPECT_EQ(btkSetDbgMemoryConfig(1), 0);
    EXPECT_EQ(get_dbg_memory_config(), 1);
    EXPECT_EQ(btkSetDbgMemoryConfig(0), 1);
    const int was = set_memmgr_verbose(1);
    EXPECT_EQ(get_memmgr_verbose(), 1);
    EXPECT_EQ(set_memmgr_verbose(was), 1);
}
