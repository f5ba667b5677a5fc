#include "btk/thread.h"

#include "btk/abort.h"
#include "thread_start.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

// ---------------------------------------------------------------------------
// Threading switch
// ---------------------------------------------------------------------------

namespace {
std::atomic<int> gThreadingEnabled{0};
std::atomic<bool> gSignalThreadNeeded{true};
}  // namespace

int IsThreadingEnabled() { return gThreadingEnabled.load(); }
void EnableThreading() { gThreadingEnabled.store(1); }
void SetSignalThreadNeeded(bool needed) { gSignalThreadNeeded.store(needed); }
bool IsSignalThreadNeeded() { return gSignalThreadNeeded.load(); }

// ---------------------------------------------------------------------------
// thrMutex
// ---------------------------------------------------------------------------

thrMutex::thrMutex(int type) : mType(type == kRecursive ? kRecursive : kPlain) {}

thrMutex::~thrMutex() {
    // std::mutex ends without telling the threads library. Ending the native
    // mutexes here lets a race detector forget them, so that a later mutex
    // at the same address (a stack slot reused) is not taken for this one,
    // with its lock order.
    if (mOwner.load() != std::thread::id())
        return;  // held: left as it is
    pthread_mutex_destroy(mPlain.native_handle());
    pthread_mutex_destroy(mRecursive.native_handle());
}

void thrMutex::Lock() {
    const auto self = std::this_thread::get_id();
    if (mType == kRecursive) {
        mRecursive.lock();
        mOwner.store(self);
        ++mDepth;
        return;
    }
    if (mOwner.load() == self) {
        BTK_ABORT("thrMutex: illegal mutex operation (relock by the owning thread)");
        ++mSkipped;  // the report returned: skip the lock and its Unlock
        return;
    }
    mPlain.lock();
    mOwner.store(self);
}

bool thrMutex::TryLock() {
    const auto self = std::this_thread::get_id();
    if (mType == kRecursive) {
        if (!mRecursive.try_lock())
            return false;
        mOwner.store(self);
        ++mDepth;
        return true;
    }
    if (mOwner.load() == self)
        return false;
    if (!mPlain.try_lock())
        return false;
    mOwner.store(self);
    return true;
}

void thrMutex::Unlock() {
    if (mOwner.load() != std::this_thread::get_id()) {
        BTK_ABORT("thrMutex: illegal mutex operation (unlock by a thread that does not hold it)");
        return;
    }
    if (mType == kRecursive) {
        if (--mDepth == 0)
            mOwner.store(std::thread::id());
        mRecursive.unlock();
        return;
    }
    if (mSkipped > 0) {
        --mSkipped;  // balances a skipped relock: the outer lock stays held
        return;
    }
    mOwner.store(std::thread::id());
    mPlain.unlock();
}

bool thrMutex::IsLockedByCurrentThread() const {
    return mOwner.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------
// thrThread
// ---------------------------------------------------------------------------

thrThread::thrThread(bool) {}

thrThread::~thrThread() {
    // A subclass's Run must not outlive the subclass: subclasses that start a
    // thread stop it in their own destructor. This is the last safety net.
    Terminate();
}

bool thrThread::Execute(int, int) {
    std::lock_guard<std::mutex> lock(mJoinMutex);
    if (mThread.joinable()) {
        if (mRunning.load() || mThread.get_id() == std::this_thread::get_id())
            return false;  // still running: one thread at a time
        mThread.join();    // an earlier run has ended: start afresh
    }
    mStopRequested.store(false);
    mRunning.store(true);
    try {
        mThread = std::thread([this] { Body(); });
    } catch (const std::system_error&) {
        mRunning.store(false);
        return false;
    }
    btkNoteThreadStarted();
    return true;
}

void thrThread::Body() {
    mThreadId.store(GetCurrentThreadId());
    Run();
    mRunning.store(false);
}

void thrThread::Run() {
    if (mHook)
        mHook(this);
}

bool thrThread::Wait() {
    std::lock_guard<std::mutex> lock(mJoinMutex);
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id())
            return false;  // a thread cannot wait for itself
        mThread.join();
    }
    return true;
}

bool thrThread::Terminate() {
    mStopRequested.store(true);
    return Wait();
}

// allow(call-table): the thread id: no file touched
uint64_t thrThread::GetCurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

void thrThread::MSleep(long milliseconds) { btkSleep(btkTimeval::FromMilliseconds(milliseconds)); }

void thrThread::Sleep(const btkTimeval& span) { btkSleep(span); }
