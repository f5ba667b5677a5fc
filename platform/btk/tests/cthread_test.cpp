/*
 * Exercises the mutexes, semaphores, thread objects, per-thread values and the named set, mostly
 * by running real threads and joining them before their results are read. The section flag, the
 * thread limit and the named set are process-wide, so these tests restore them, compare against a
 * starting value or undo their own entries. Thread tests follow one order: create, set data and
 * function, execute, wait, destroy.
 */
#include "btk/cthread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// Restores the section rule on scope exit.
struct ForcedSection {
    // The setter answers the setting it replaces, which the destructor hands back. Nested guards
    // are destroyed in reverse order, so each one restores what it found.
    explicit ForcedSection(int forced) : previous(btkSetMTSection(forced)) {}
    ~ForcedSection() { btkSetMTSection(previous); }
    int previous;
};

}  // namespace

TEST(CMutex, ZeroHandleMeansNoLocking) {
    thrMutex_Lock(nullptr);
    thrMutex_Unlock(nullptr);
    // Lock and Unlock do nothing on a null handle, but TryLock answers 0 and so reports that
    // nothing was taken.
    EXPECT_EQ(thrMutex_TryLock(nullptr), 0);
    thrMutex_Destroy(nullptr);
}

TEST(CMutex, PlainAndRecursiveHandles) {
    struct Case {
        thrMutex* (*create)();
        int type;
        int secondTryLock;  // a second TryLock by the holder
    };
    // The holder's second TryLock is refused on the plain mutex and granted on the recursive one.
    for (const Case& c : {Case{thrMutex_Create, 0, 0}, Case{thrMutex_Create_Recursive, 1, 1}}) {
        thrMutex* m = c.create();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetType(), c.type);
        thrMutex_Lock(m);
        EXPECT_EQ(thrMutex_TryLock(m), c.secondTryLock);
        int elsewhere = -1;
        // The try needs another thread, because on a recursive mutex the holder itself would be
        // let in.
        std::thread([&] { elsewhere = thrMutex_TryLock(m); }).join();
        EXPECT_EQ(elsewhere, 0);
        // A granted second TryLock adds a level, and each level needs its own Unlock before
        // another thread can enter.
        if (c.secondTryLock)
            thrMutex_Unlock(m);
        thrMutex_Unlock(m);
        std::thread([&] {
            elsewhere = thrMutex_TryLock(m);
            // The thread that took the mutex must release it, and it has to be free before
            // Destroy.
            if (elsewhere)
                thrMutex_Unlock(m);
        }).join();
        EXPECT_EQ(elsewhere, 1);
        thrMutex_Destroy(m);
    }
}

TEST(CMutex, ModuleMutexMadeLazilyByRacingThreadsIsMadeOnce) {
    for (int round = 0; round < 20; ++round) {
        static thrMutex* sModule;
        // The static still holds the pointer destroyed in the previous round, so without this
        // reset no thread would create a new mutex.
        sModule = nullptr;
        std::atomic<int> made{0};
        long long counter = 0;
        constexpr int kThreads = 8;
        // The latch holds the threads back until all eight have arrived, which makes them race for
        // the creation.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                LockInitializationMutex();
                // Test and creation happen under one lock, so the first thread in creates the
                // mutex and the other seven find it set. Checking outside the lock could let two
                // threads create one each.
                if (!sModule) {
                    sModule = thrMutex_Create();
                    made.fetch_add(1);
                }
                UnlockInitializationMutex();
                for (int i = 0; i < 100; ++i) {
                    thrMutex_Lock(sModule);
                    // The counter is deliberately not atomic: only sModule guards it, and a lost
                    // update would leave the total below 800.
                    ++counter;
                    thrMutex_Unlock(sModule);
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(counter, kThreads * 100);
        thrMutex_Destroy(sModule);
    }
}

TEST(CMutex, InitializationMutexIsRecursive) {
    LockInitializationMutex();
    LockInitializationMutex();  // the same thread enters again
    UnlockInitializationMutex();
    UnlockInitializationMutex();
    bool entered = false;
    // If either Unlock above had failed to give back its level, this thread would block and the
    // join would never return.
    std::thread([&] {
        LockInitializationMutex();
        entered = true;
        UnlockInitializationMutex();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(CThread, SectionFollowsStartedThreadsAndTheTestSetter) {
    {
        ForcedSection off(0);
        EXPECT_EQ(thrThread_IsInMTSection(), 0);
        ForcedSection on(1);
        EXPECT_EQ(thrThread_IsInMTSection(), 1);
        // The answer is the setting before the call, which the inner guard had made 1.
        EXPECT_EQ(btkSetMTSection(1), 1);
    }
    // Both guards are gone by now, so the flag must come from actually starting a thread.
    thrThread* t = thrThread_Create();
    thrThread_SetUserExecute(t, [](thrThread*) {});
    ASSERT_EQ(thrThread_Execute(t), 1);
    EXPECT_EQ(thrThread_Wait(t), 1);
    thrThread_Destroy(t);
    // The flag stays set although the thread has already ended and been destroyed.
    EXPECT_EQ(thrThread_IsInMTSection(), 1);  // a second thread has run
}

TEST(CThread, UserExecuteSeesItsDataAndStartsOnce) {
    // The semaphore keeps the thread inside its function until the test lets it go. It has to
    // start at zero for that.
    struct Work {
        std::atomic<int> runs{0};
        thrSemaphore* release = thrSemaphore_Create();
    } work;
    thrThread* t = thrThread_Create();
    thrThread_SetData(t, &work);
    EXPECT_EQ(thrThread_GetData(t), &work);
    thrThread_SetUserExecute(t, [](thrThread* self) {
        auto* w = static_cast<Work*>(thrThread_GetData(self));
        w->runs.fetch_add(1);
        thrSemaphore_Decrement(w->release);
    });
    ASSERT_EQ(thrThread_Execute(t), 1);
    // The thread cannot have finished, as it needs the Increment that follows, so the refusal does
    // not depend on timing.
    EXPECT_EQ(thrThread_Execute(t), 0);  // still running
    thrSemaphore_Increment(work.release);
    EXPECT_EQ(thrThread_Wait(t), 1);
    EXPECT_EQ(work.runs.load(), 1);
    thrThread_Destroy(t);
    // Wait has returned, so the thread no longer uses the semaphore.
    thrSemaphore_Destroy(work.release);
    EXPECT_EQ(thrThread_Execute(nullptr), 0);
    EXPECT_EQ(thrThread_Wait(nullptr), 0);
    EXPECT_EQ(thrThread_GetData(nullptr), nullptr);
}

TEST(CThread, ExecuteWithStackSizeGivesAtLeastThatStack) {
    for (size_t asked : {size_t(0x800000), size_t(0x2000000)}) {
        thrThread* t = thrThread_Create();
        // Static storage lets the callback, which captures nothing, write the result. It is
        // cleared for each size, so a failed query leaves 0 and fails the check.
        static size_t got;
        got = 0;
        thrThread_SetUserExecute(t, [](thrThread*) {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &got);
                pthread_attr_destroy(&attr);
            }
        });
        ASSERT_EQ(thrThread_Execute_With_StackSize(t, asked), 1);
        thrThread_Wait(t);
        thrThread_Destroy(t);
        // The system may round a stack size up, hence at least and not equal. The two requests are
        // 8 MiB and 32 MiB.
        EXPECT_GE(got, asked);
    }
    // The process's default is back where it was.
    pthread_attr_t attr;
    size_t size = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    // A default left at the last request would be exactly 32 MiB and fail here.
    EXPECT_LT(size, size_t(0x2000000));
}

TEST(CThread, SemaphoresLetTwoThreadsAlternate) {
    // The reader and a read-ahead thread take turns through two semaphores.
    struct Shared {
        thrSemaphore* ready = thrSemaphore_Create();
        thrSemaphore* go = thrSemaphore_Create();
        // The log needs no mutex, because the semaphores let only one side touch it at a time.
        std::vector<int> log;
        int rounds = 50;
    } s;
    thrThread* t = thrThread_Create();
    thrThread_SetData(t, &s);
    thrThread_SetUserExecute(t, [](thrThread* self) {
        auto* sh = static_cast<Shared*>(thrThread_GetData(self));
        for (int i = 0; i < sh->rounds; ++i) {
            // The thread writes the even numbers and the reader the odd ones. In round 0 the
            // thread logs 0 and raises ready, the reader logs 1 and raises go, and round 1 goes on
            // with 2.
            sh->log.push_back(2 * i);
            thrSemaphore_Increment(sh->ready);
            thrSemaphore_Decrement(sh->go);
        }
    });
    ASSERT_EQ(thrThread_Execute(t), 1);
    for (int i = 0; i < s.rounds; ++i) {
        thrSemaphore_Decrement(s.ready);
        s.log.push_back(2 * i + 1);
        thrSemaphore_Increment(s.go);
    }
    thrThread_Wait(t);
    thrThread_Destroy(t);
    ASSERT_EQ(s.log.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(s.log[i], i);
    thrSemaphore_Destroy(s.ready);
    thrSemaphore_Destroy(s.go);
}

TEST(CThread, LimitOfSafeThreadsCounts) {
    // The count is shared by the whole process, so the test compares with its starting value and
    // gives back both increases.
    const int base = thrThread_GetLimitOfSafeThreads();
    thrThread_IncreaseLimitOfSafeThreads();
    thrThread_IncreaseLimitOfSafeThreads();
    EXPECT_EQ(thrThread_GetLimitOfSafeThreads(), base + 2);
    thrThread_DecreaseLimitOfSafeThreads();
    thrThread_DecreaseLimitOfSafeThreads();
    EXPECT_EQ(thrThread_GetLimitOfSafeThreads(), base);
}

TEST(CThread, MainThreadIsTheProcessesFirst) {
    EXPECT_EQ(thrThread_IsMainThread(), 1);
    int other = -1;
    std::thread([&] { other = thrThread_IsMainThread(); }).join();
    EXPECT_EQ(other, 0);
}

TEST(LocalObject, OneValuePerThreadNullUntilSet) {
    thrLocalObject* key = thrLocalObject_Create();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(thrLocalObject_GetValue(key), nullptr);
    int mine = 1, theirs = 2;
    EXPECT_EQ(thrLocalObject_SetValue(key, &mine), 0);
    // Both start with the opposite of what is expected, so a thread that never stored its results
    // would fail the checks.
    void* seenBefore = &mine;
    void* seenAfter = nullptr;
    std::thread([&] {
        seenBefore = thrLocalObject_GetValue(key);
        thrLocalObject_SetValue(key, &theirs);
        seenAfter = thrLocalObject_GetValue(key);
    }).join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    // The other thread's value did not replace this one, although both used the same key.
    EXPECT_EQ(thrLocalObject_GetValue(key), &mine);
    thrLocalObject_Destroy(key);
    EXPECT_EQ(thrLocalObject_SetValue(nullptr, &mine), 92);
    EXPECT_EQ(thrLocalObject_GetValue(nullptr), nullptr);
}

TEST(MTSafeSet, NamesComeAndGo) {
    struct Step {
        void (*op)(const char*);
        const char* name;
        int languageIn;
        int localeIn;
    };
    // The steps run in order on one shared set, and each row gives the membership after its step.
    // Adding "language" twice and removing it once leaves it absent, so the set does not count
    // additions.
    const Step steps[] = {
        {AddToMTSafeSet, "language", 1, 0},
        {AddToMTSafeSet, "_locale_determined_", 1, 1},
        {AddToMTSafeSet, "language", 1, 1},  // a name is in the set once
        {RemoveFromMTSafeSet, "language", 0, 1},
        {RemoveFromMTSafeSet, "generic_mb", 0, 1},  // absent: nothing changes
        {RemoveFromMTSafeSet, "_locale_determined_", 0, 0},
    };
    for (const Step& s : steps) {
        s.op(s.name);
        EXPECT_EQ(IsInMTSafeSet("language"), s.languageIn) << s.name;
        EXPECT_EQ(IsInMTSafeSet("_locale_determined_"), s.localeIn) << s.name;
    }
    EXPECT_EQ(IsInMTSafeSet(nullptr), 0);
    EXPECT_EQ(IsInMTSafeSet("LANGUAGE"), 0);  // names are compared exactly
}
