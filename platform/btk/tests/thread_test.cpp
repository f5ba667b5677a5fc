/*
 * Checks mutexes, their scoped locks, guards and cooperative threads, mostly by what a second
 * thread can observe. Where misuse is provoked or must be ruled out, an AbortRecorder stands first
 * in the test, so reports collect in its texts() and can be counted while the test carries on.
 * Whether a mutex is free is asked by a short-lived std::thread calling TryLock, because ownership
 * belongs to a thread. Worker threads are started with Execute, and Wait or Terminate has to
 * return before their results are checked.
 */
#include "btk/thread.h"

#include "abort_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

TEST(ThrMutex, NonRecursiveRelockIsReportedAndSkipped) {
    AbortRecorder rec;
    thrMutex m(0);
    // The join orders the write to got before the return, and a lock obtained here is released by
    // the thread that took it, so asking leaves the mutex as it was.
    auto takenElsewhere = [&] {
        bool got = false;
        std::thread([&] {
            got = m.TryLock();
            if (got)
                m.Unlock();
        }).join();
        return got;
    };
    {
        thrMutexLock outer(m);
        {
            thrMutexLock inner(m);  // reported, not taken a second time
            // One text at this point shows that the report came from the relock itself, not from
            // an Unlock at the end of a scope.
            ASSERT_EQ(rec.texts().size(), 1u);
            EXPECT_NE(rec.texts()[0].find("illegal mutex operation"), std::string::npos);
        }
        // The inner scope's Unlock balanced the skipped Lock: the outer
        // scope still holds the one real lock.
        EXPECT_TRUE(m.IsLockedByCurrentThread());
        EXPECT_FALSE(takenElsewhere());
    }
    EXPECT_FALSE(m.IsLockedByCurrentThread());
    EXPECT_TRUE(takenElsewhere());
    EXPECT_EQ(rec.texts().size(), 1u);  // the balancing Unlocks report nothing
}

TEST(ThrMutex, UnlockByNonOwnerIsReportedAndSkipped) {
    AbortRecorder rec;
    thrMutex m(0);
    m.Lock();
    // The report is made on the other thread, so the join has to come before rec is read.
    std::thread other([&] { m.Unlock(); });
    other.join();
    EXPECT_EQ(rec.texts().size(), 1u);
    EXPECT_TRUE(m.IsLockedByCurrentThread());
    m.Unlock();
    EXPECT_FALSE(m.IsLockedByCurrentThread());
}

TEST(ThrMutex, RecursiveNeedsOneUnlockPerLock) {
    AbortRecorder rec;
    // The argument 1 makes the mutex recursive, where 0 makes it non-recursive. Two Locks bring
    // the count to 2, and the first Unlock leaves 1.
    thrMutex m(1);
    m.Lock();
    m.Lock();
    m.Unlock();
    // Starts as true, so the EXPECT_FALSE below passes only if TryLock really ran and failed.
    bool takenElsewhere = true;
    std::thread([&] { takenElsewhere = m.TryLock(); }).join();
    EXPECT_FALSE(takenElsewhere);  // still held once
    m.Unlock();
    std::thread([&] {
        takenElsewhere = m.TryLock();
        if (takenElsewhere)
            m.Unlock();
    }).join();
    EXPECT_TRUE(takenElsewhere);
    EXPECT_TRUE(rec.texts().empty());
}

TEST(ThrMutex, ExcludesOtherThreadsWhateverTheSwitch) {
    // The lock is real even before EnableThreading.
    thrMutex m(0);
    // A plain long: without exclusion the increments would race and could be lost, so the exact
    // total 2 x 20000 = 40000 rests on the lock.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            thrMutexLock lock(m);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(ThreadingSwitch, EnableIsRecorded) {
    EnableThreading();
    EXPECT_EQ(IsThreadingEnabled(), 1);
    SetSignalThreadNeeded(false);
    EXPECT_FALSE(IsSignalThreadNeeded());
}

TEST(Guards, LibraryGuardSerialisesAndClassGuardCopiesFresh) {
    static MT_LIBRARY_GUARD guard;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            MT_LIBRARY_GUARD_USE use(guard);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);

    struct Record : MT_CLASS_GUARD {
        int refs = 0;
    } r;
    MT_CLASS_GUARD_USE held(r);
    Record copy = r;  // a fresh guard: taking it does not wait for r's
    MT_CLASS_GUARD_USE heldCopy(copy);
    // Nothing is compared here. Getting past heldCopy while held is still in scope is the check.
    SUCCEED();
}

namespace {
// The data pointer comes back untyped, so it must be the std::atomic<int> given to SetData, and
// that must outlive the run.
void hookBody(thrThread* self) { static_cast<std::atomic<int>*>(self->GetData())->fetch_add(1); }

class StoppableWorker : public thrThread {
public:
    std::atomic<int> rounds{0};
    // The thread has to be stopped here and not in the base destructor, because by then rounds and
    // this Run override are gone while the thread could still be using them.
    ~StoppableWorker() override { Terminate(); }

protected:
    void Run() override {
        // The request is polled once a round, so a stop takes effect after the current MSleep
        // returns.
        while (!IsTerminateRequested()) {
            ++rounds;
            MSleep(1);
        }
    }
};
}  // namespace

TEST(ThrThread, ExecuteRunsTheHookWithItsDataAndWaitJoins) {
    std::atomic<int> calls{0};
    thrThread t(false);
    t.SetData(&calls);
    t.SetExecuteHook(hookBody);
    ASSERT_TRUE(t.Execute(0, 0));
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_NE(t.GetThreadId(), thrThread::GetCurrentThreadId());
    // A thread that has ended can run again.
    ASSERT_TRUE(t.Execute(0, 0));
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(calls, 2);
}

TEST(ThrThread, TerminateIsACooperativeStop) {
    StoppableWorker w;
    ASSERT_TRUE(w.Execute(0, 0));
    EXPECT_FALSE(w.Execute(0, 0));  // already running
    // Waits for a first round, so that Terminate meets a thread already inside its loop.
    while (w.rounds.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(w.Terminate());
    EXPECT_FALSE(w.IsRunning());
    // The request stays set after the stop, and the destructor then calls Terminate again on the
    // ended thread.
    EXPECT_TRUE(w.IsTerminateRequested());
}

TEST(ThrMutex, ScopedLockOfAPointerHoldsItAndANullOneNothing) {
    AbortRecorder rec;
    thrMutex m(0);
    auto takenElsewhere = [&] {
        bool got = false;
        std::thread([&] {
            got = m.TryLock();
            if (got)
                m.Unlock();
        }).join();
        return got;
    };
    {
        thrMutexLock none(static_cast<thrMutex*>(nullptr));
        none.unlock();  // nothing held, nothing released
    }
    {
        thrMutexLock lock(&m);
        EXPECT_TRUE(m.IsLockedByCurrentThread());
        EXPECT_FALSE(takenElsewhere());
        lock.unlock();  // released early; the end of the scope releases nothing more
        EXPECT_FALSE(m.IsLockedByCurrentThread());
        EXPECT_TRUE(takenElsewhere());
        m.Lock();  // held again by hand: the lock's scope must leave it so
    }
    EXPECT_TRUE(m.IsLockedByCurrentThread());
    m.Unlock();
    EXPECT_TRUE(takenElsewhere());
    EXPECT_TRUE(rec.texts().empty());
}
