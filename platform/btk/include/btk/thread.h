#pragma once
// Threads, mutexes and guards of the base library.
//
// The threading switch (`IsThreadingEnabled` / `EnableThreading`) is kept as
// a flag that callers can query and set; every mutex here is a real lock
// whatever its value, so a component that forgets to switch it on still has
// no data race.

#include "btk/time.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// ===========================================================================
// Threading switch
// ===========================================================================

int IsThreadingEnabled();  // 1 once EnableThreading ran, else 0
void EnableThreading();
void SetSignalThreadNeeded(bool);  // recorded only: there is no signal thread here
bool IsSignalThreadNeeded();

// ===========================================================================
// thrMutex
// ===========================================================================

// kPlain (0): not re-entrant. A second Lock by the thread that holds it is an
// illegal mutex operation: it is reported through _btkAbort and, should the
// report return, the lock is skipped (the caller carries on holding the one
// lock it had). The Unlock that balances a skipped Lock is skipped too, so a
// nested scope does not release the outer scope's lock early. An Unlock by a
// thread that does not hold it is reported and skipped the same way.
// kRecursive (1): re-entrant; each Lock needs one Unlock.
class thrMutex {
public:
    enum Type : int { kPlain = 0, kRecursive = 1 };  // any other number is kPlain

    explicit thrMutex(int type = kPlain);
    ~thrMutex();
    thrMutex(const thrMutex&) = delete;
    thrMutex& operator=(const thrMutex&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();
    int GetType() const { return mType; }
    bool IsLockedByCurrentThread() const;

    // BasicLockable, so std::lock_guard / std::unique_lock work.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    const int mType;
    std::mutex mPlain;                // kPlain
    std::recursive_mutex mRecursive;  // kRecursive
    std::atomic<std::thread::id> mOwner{};
    int mDepth = 0;    // kRecursive nesting, guarded by the lock itself
    int mSkipped = 0;  // kPlain relocks reported and skipped, owner only
};

// Scoped lock of a thrMutex. The pointer form accepts null and then locks
// nothing: for locks made lazily, or only while threads run. unlock() ends
// the hold early; the destructor then does nothing.
class thrMutexLock {
public:
    explicit thrMutexLock(thrMutex& m) : mMutex(&m) { mMutex->Lock(); }
    explicit thrMutexLock(thrMutex* m) : mMutex(m) {
        if (mMutex)
            mMutex->Lock();
    }
    ~thrMutexLock() { unlock(); }
    thrMutexLock(const thrMutexLock&) = delete;
    thrMutexLock& operator=(const thrMutexLock&) = delete;

    void unlock() {
        if (mMutex)
            mMutex->Unlock();
        mMutex = nullptr;
    }

private:
    thrMutex* mMutex;  // null: nothing held
};

// ===========================================================================
// Guards
// ===========================================================================

// A plain lock with value semantics for its owner: copying an object that
// derives from MT_CLASS_GUARD gives the copy a fresh, unlocked guard.
class btkGuard {
public:
    btkGuard() = default;
    btkGuard(const btkGuard&) {}
    btkGuard& operator=(const btkGuard&) { return *this; }

    void Lock() const { mMutex.lock(); }
    void Unlock() const { mMutex.unlock(); }

private:
    mutable std::mutex mMutex;
};

// Scoped use of a guard: `MT_CLASS_GUARD_USE use(*this);`,
// `MT_LIBRARY_GUARD_USE use(sCounterGuard);`.
class btkGuardUse {
public:
    explicit btkGuardUse(const btkGuard& g) : mGuard(g) { mGuard.Lock(); }
    ~btkGuardUse() { mGuard.Unlock(); }
    btkGuardUse(const btkGuardUse&) = delete;
    btkGuardUse& operator=(const btkGuardUse&) = delete;

private:
    const btkGuard& mGuard;
};

using MT_CLASS_GUARD = btkGuard;  // per object: derive from it
using MT_CLASS_GUARD_USE = btkGuardUse;
using MT_LIBRARY_GUARD = btkGuard;  // process-wide: a static object
using MT_LIBRARY_GUARD_USE = btkGuardUse;

// ===========================================================================
// thrThread
// ===========================================================================

// A worker thread. The body is the virtual Run(), whose default calls the
// execute hook with this object (the hook reads its data with GetData()).
// Execute starts the thread once; Wait joins it. Terminate is a cooperative
// stop: it raises the stop request (IsTerminateRequested) and joins, because
// killing a thread that holds locks would leave them held for ever. The
// destructor does the same as Terminate.
class thrThread {
public:
    using ExecuteHook = void (*)(thrThread* self);

    explicit thrThread(bool autoStart = false);  // the flag is recorded only; Execute starts
    virtual ~thrThread();
    thrThread(const thrThread&) = delete;
    thrThread& operator=(const thrThread&) = delete;

    void SetData(void* data) { mData = data; }
    void* GetData() const { return mData; }
    void SetExecuteHook(ExecuteHook hook) { mHook = hook; }

    // Starts the thread (type and priority are accepted and ignored: a plain
    // worker of normal priority). False while an earlier run is still going
    // or when the system refuses a thread; a thread that has ended can be
    // executed again.
    bool Execute(int type = 0, int priority = 0);
    // Waits for the thread to end; true when it has ended (or never started).
    bool Wait();
    // Cooperative stop: raises the stop request, then waits.
    bool Terminate();

    bool IsRunning() const { return mRunning.load(); }
    bool IsTerminateRequested() const { return mStopRequested.load(); }
    void RequestTerminate() { mStopRequested.store(true); }
    uint64_t GetThreadId() const { return mThreadId.load(); }  // 0 until started

    // The calling thread's numeric id (the kernel's thread id).
    static uint64_t GetCurrentThreadId();
    static void MSleep(long milliseconds);
    static void Sleep(const btkTimeval& span);

protected:
    virtual void Run();

private:
    void Body();

    void* mData = nullptr;
    ExecuteHook mHook = nullptr;
    std::thread mThread;
    std::mutex mJoinMutex;  // serialises Wait / Terminate from several threads
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopRequested{false};
    std::atomic<uint64_t> mThreadId{0};
};
