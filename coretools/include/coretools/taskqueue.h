#pragma once
// Area runtime: task queues: work handed to one particular thread.
//
// A worker queue (WorkerThread_create) owns a thread that services it in a
// loop; the main thread can be given a queue too (MTtask_queue_set_enable)
// so that other threads can ask it to run something, which it does while it
// sits in MainThread_ServiceTaskRequests. A task is a caller's record whose
// first field is the function to run; the function receives the record.
//
//   kind               requester                  record
//   WT_TASK_SYNC (2)   waits until it has run     always the caller's own
//   WT_TASK_ASYNC (1)  returns at once            copied (WT_TASK_SIZE bytes),
//                                                 or the caller's own with
//                                                 WT_TASK_BY_REFERENCE
//
// A null task or one without a function is the end task: the loop serves
// what is queued before it and ends; the queue then takes no further tasks
// (a later one is reported and dropped, never run). Threads: requesters on
// any thread meet the servicing thread through the queue's mutex and
// semaphore; a synchronous requester sleeps on its item's semaphore.

#include <cstddef>

struct task;
using task_fn = void (*)(task* record);

// The head of every task record; callers put their own fields after it.
struct task {
    task_fn func;
};

// A copied record is read as this many bytes: a record queued without
// WT_TASK_BY_REFERENCE must be at least this long (pad it).
constexpr std::size_t WT_TASK_SIZE = 80;

constexpr unsigned WT_TASK_ASYNC = 1;
constexpr unsigned WT_TASK_SYNC = 2;
constexpr unsigned WT_TASK_KIND_MASK = 0xF;
constexpr unsigned WT_TASK_BY_REFERENCE = 0x20;  // keep the caller's record, no copy

struct workerthread;

// ===========================================================================
// The main thread's queue ("MainThread")
// ===========================================================================

// Main thread only. Enabling creates the queue once (or clears its end
// signal); answers the previous enabled state.
int MTtask_queue_set_enable(int enable);
int MTtask_queue_is_enabled();
// From another thread with the queue enabled: queued to the main thread
// (waiting for a synchronous task). On the main thread, or with the queue
// disabled, the task runs at once on the calling thread.
void MainThread_do_task(const char* name, task* record, unsigned flags);
// The main thread serves its queue until an end task arrives.
void MainThread_ServiceTaskRequests();

// ===========================================================================
// Worker queues
// ===========================================================================

// A queue and its thread (the default stack; "retrieve_named_object" gets
// 8 MiB). Null when the thread cannot be started.
workerthread* WorkerThread_create(const char* name);
// Serves what is queued, ends the thread and frees the queue; null passes.
void WorkerThread_free(workerthread* queue);
void WorkerThread_do_task(workerthread* queue, const char* name, task* record, unsigned flags);
// `count` records queued as one chain of asynchronous tasks; a null record
// or one without a function ends the queue when last, else it is skipped.
void WorkerThread_do_multiple_async_tasks(workerthread* queue, const char* name, int count,
                                          task* const* records, unsigned flags);
// The service loop (the worker thread's body).
void WorkerThread_process_tasks(workerthread* queue);
