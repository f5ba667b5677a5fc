#pragma once
// C-style handles over the base library's threads and mutexes (thread.h),
// with semaphores, thread-local objects and the set of guarded globals.
//
// A mutex handle is a thrMutex; a zero handle means no locking, so every call
// on it does nothing. Module mutexes are made on first use under the
// initialisation mutex, testing again under it:
//
//     if (!sMutex) {
//         LockInitializationMutex();
//         if (!sMutex) sMutex = thrMutex_Create();
//         UnlockInitializationMutex();
//     }

#include "btk/thread.h"

#include <cstddef>

struct thrSemaphore;
struct thrLocalObject;

// ===========================================================================
// Sections and the initialisation mutex
// ===========================================================================

// Non-zero once threading was enabled (EnableThreading) or a second thread
// was started through this library; from then on module locks are taken.
int thrThread_IsInMTSection();
// Test seam: 0 or 1 forces the answer, -1 returns to the rule above.
// Answers the previous forced value (-1 when none).
int btkSetMTSection(int forced);

int thrThread_IsMainThread();  // the process's first thread

// One process-wide recursive lock.
void LockInitializationMutex();
void UnlockInitializationMutex();

// ===========================================================================
// Mutexes
// ===========================================================================

thrMutex* thrMutex_Create();            // not re-entrant (type 0)
thrMutex* thrMutex_Create_Recursive();  // re-entrant (type 1)
void thrMutex_Lock(thrMutex* mutex);
void thrMutex_Unlock(thrMutex* mutex);
int thrMutex_TryLock(thrMutex* mutex);  // non-zero when taken; 0 for a zero handle
void thrMutex_Destroy(thrMutex* mutex);

// ===========================================================================
// Threads
// ===========================================================================

thrThread* thrThread_Create();
void thrThread_SetUserExecute(thrThread* thread, thrThread::ExecuteHook execute);
void thrThread_SetData(thrThread* thread, void* data);
void* thrThread_GetData(thrThread* thread);
int thrThread_Execute(thrThread* thread);  // non-zero when started
// As thrThread_Execute with a stack of at least stack_size bytes.
int thrThread_Execute_With_StackSize(thrThread* thread, size_t stack_size);
int thrThread_Wait(thrThread* thread);      // non-zero once the thread has ended
void thrThread_Destroy(thrThread* thread);  // waits for the thread first

// The number of this library's threads that are asleep between pieces of
// work and so do not run the core; a counter for its callers, starting at 0.
void thrThread_IncreaseLimitOfSafeThreads();
void thrThread_DecreaseLimitOfSafeThreads();
int thrThread_GetLimitOfSafeThreads();

// ===========================================================================
// Semaphores (created at 0)
// ===========================================================================

thrSemaphore* thrSemaphore_Create();
void thrSemaphore_Increment(thrSemaphore* semaphore);  // post
void thrSemaphore_Decrement(thrSemaphore* semaphore);  // wait
void thrSemaphore_Destroy(thrSemaphore* semaphore);

// ===========================================================================
// Thread-local objects: one value per thread, null until set
// ===========================================================================

thrLocalObject* thrLocalObject_Create();  // null when the system has no key left
void thrLocalObject_Destroy(thrLocalObject* object);
void* thrLocalObject_GetValue(thrLocalObject* object);
// 0; 92 for a null object, 65 when the system refuses.
int thrLocalObject_SetValue(thrLocalObject* object, void* value);

// ===========================================================================
// Guarded globals
// ===========================================================================

void AddToMTSafeSet(const char* name);
void RemoveFromMTSafeSet(const char* name);
int IsInMTSafeSet(const char* name);
