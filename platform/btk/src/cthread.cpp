/*
 * Offers plain functions over mutex, thread, semaphore and thread-local objects that callers hold
 * by pointer, plus some process-wide threading state. Each object comes from a Create function and
 * ends in the matching Destroy; a null pointer is accepted throughout and makes the call do
 * nothing or return a failure or empty value. Whether code counts as multithreaded is answered
 * from a forced value if one is set, else from IsThreadingEnabled and a flag that
 * btkNoteThreadStarted raises. The set of names at the end has its own lock.
 */
#include "btk/cthread.h"

#include "thread_start.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>

namespace {

// -1 means nothing is forced; 0 or 1 overrides the computed answer of thrThread_IsInMTSection.
std::atomic<int> gForcedSection{-1};
std::atomic<int> gThreadStarted{0};
std::atomic<int> gSafeThreads{0};

}  // namespace

// The flag is never lowered, so after the first note the unforced answer stays 1 even if that
// thread has ended.
void btkNoteThreadStarted() { gThreadStarted.store(1); }

// ---------------------------------------------------------------------------
// Sections and the initialisation mutex
// ---------------------------------------------------------------------------

int thrThread_IsInMTSection() {
    const int forced = gForcedSection.load();
    if (forced >= 0)
        return forced;
    return IsThreadingEnabled() || gThreadStarted.load() ? 1 : 0;
}

// Any negative becomes -1 and any other value 0 or 1, so 5 is stored as 1. The previous setting is
// returned, and passing it back restores it.
int btkSetMTSection(int forced) { return gForcedSection.exchange(forced < 0 ? -1 : forced != 0); }

// allow(call-table): the thread id: no file touched
int thrThread_IsMainThread() { return ::syscall(SYS_gettid) == ::getpid() ? 1 : 0; }

namespace {

thrMutex& initializationMutex() {
    static thrMutex* m = new thrMutex(1);  // never destroyed: exit-time users still find it
    return *m;
}

}  // namespace

void LockInitializationMutex() { initializationMutex().Lock(); }

void UnlockInitializationMutex() { initializationMutex().Unlock(); }

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

thrMutex* thrMutex_Create() { return new thrMutex(0); }

thrMutex* thrMutex_Create_Recursive() { return new thrMutex(1); }

void thrMutex_Lock(thrMutex* mutex) {
    if (mutex)
        mutex->Lock();
}

void thrMutex_Unlock(thrMutex* mutex) {
    if (mutex)
        mutex->Unlock();
}

int thrMutex_TryLock(thrMutex* mutex) { return mutex && mutex->TryLock() ? 1 : 0; }

void thrMutex_Destroy(thrMutex* mutex) { delete mutex; }

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

thrThread* thrThread_Create() { return new thrThread(); }

void thrThread_SetUserExecute(thrThread* thread, thrThread::ExecuteHook execute) {
    if (thread)
        thread->SetExecuteHook(execute);
}

void thrThread_SetData(thrThread* thread, void* data) {
    if (thread)
        thread->SetData(data);
}

void* thrThread_GetData(thrThread* thread) { return thread ? thread->GetData() : nullptr; }

int thrThread_Execute(thrThread* thread) { return thread && thread->Execute() ? 1 : 0; }

int thrThread_Execute_With_StackSize(thrThread* thread, size_t stack_size) {
    if (!thread)
        return 0;
    // std::thread takes the process's default attributes: raise the default
    // stack size for this one start when it is smaller than asked for.
    static std::mutex startMutex;
    // The default attributes belong to the whole process, so saving, raising, starting and
    // restoring happen under one lock. Without it a second call could save the raised size as the
    // original and later restore that.
    std::lock_guard<std::mutex> lock(startMutex);
    pthread_attr_t saved;
    if (pthread_getattr_default_np(&saved) != 0)
        return thread->Execute() ? 1 : 0;
    size_t current = 0;
    pthread_attr_getstacksize(&saved, &current);
    bool raised = false;
    // The size is only ever raised: with a default of 8 MiB, a request for 16 MiB changes it,
    // while a request for 1 MiB still starts with 8 MiB.
    if (stack_size > current) {
        pthread_attr_t wider;
        if (pthread_getattr_default_np(&wider) == 0) {
            raised = pthread_attr_setstacksize(&wider, stack_size) == 0 &&
                     pthread_setattr_default_np(&wider) == 0;
            pthread_attr_destroy(&wider);
        }
        // A start with a smaller stack than asked for is refused, so no thread runs when this
        // returns 0.
        if (!raised) {
            pthread_attr_destroy(&saved);
            return 0;
        }
    }
    // Has to come after the raise and before the restore, as the default is read when the thread
    // is created.
    const bool started = thread->Execute();
    if (raised)
        pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    return started ? 1 : 0;
}

int thrThread_Wait(thrThread* thread) { return thread && thread->Wait() ? 1 : 0; }

void thrThread_Destroy(thrThread* thread) { delete thread; }

void thrThread_IncreaseLimitOfSafeThreads() { gSafeThreads.fetch_add(1); }

void thrThread_DecreaseLimitOfSafeThreads() { gSafeThreads.fetch_sub(1); }

int thrThread_GetLimitOfSafeThreads() { return gSafeThreads.load(); }

// ---------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------

struct thrSemaphore {
    // Starts at 0, so a Decrement blocks until there is an Increment for it; earlier Increments
    // are kept, and two of them let two Decrements through.
    std::counting_semaphore<> count{0};
};

thrSemaphore* thrSemaphore_Create() { return new thrSemaphore; }

void thrSemaphore_Increment(thrSemaphore* semaphore) {
    if (semaphore)
        semaphore->count.release();
}

void thrSemaphore_Decrement(thrSemaphore* semaphore) {
    if (semaphore)
        semaphore->count.acquire();
}

void thrSemaphore_Destroy(thrSemaphore* semaphore) { delete semaphore; }

// ---------------------------------------------------------------------------
// Thread-local objects
// ---------------------------------------------------------------------------

struct thrLocalObject {
    pthread_key_t key;
};

thrLocalObject* thrLocalObject_Create() {
    auto* object = new thrLocalObject;
    // No destructor is given, so a value still set when its thread exits is not freed through the
    // key.
    if (pthread_key_create(&object->key, nullptr) != 0) {
        delete object;
        return nullptr;
    }
    return object;
}

void thrLocalObject_Destroy(thrLocalObject* object) {
    if (!object)
        return;
    pthread_key_delete(object->key);
    delete object;
}

void* thrLocalObject_GetValue(thrLocalObject* object) {
    return object ? pthread_getspecific(object->key) : nullptr;
}

int thrLocalObject_SetValue(thrLocalObject* object, void* value) {
    // 0 means success; a null object and a failed store give different codes, 92 and 65.
    if (!object)
        return 92;
    return pthread_setspecific(object->key, value) == 0 ? 0 : 65;
}

// ---------------------------------------------------------------------------
// Guarded globals
// ---------------------------------------------------------------------------

namespace {

struct SafeSet {
    std::mutex mutex;
    std::set<std::string> names;
};

SafeSet& safeSet() {
    static SafeSet* s = new SafeSet;
    return *s;
}

}  // namespace

void AddToMTSafeSet(const char* name) {
    if (!name)
        return;
    SafeSet& s = safeSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The set keeps its own copy of the text, so the caller's buffer need not outlive the call. A
    // name added twice is held once, and a single removal takes it out.
    s.names.insert(name);
}

void RemoveFromMTSafeSet(const char* name) {
    if (!name)
        return;
    SafeSet& s = safeSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.names.erase(name);
}

int IsInMTSafeSet(const char* name) {
    if (!name)
        return 0;
    SafeSet& s = safeSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.names.count(name) ? 1 : 0;
}
