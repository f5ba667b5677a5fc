// Task queues: synchronous and asynchronous tasks on a worker (copied and
// kept records), chains, the end task, the main thread's queue served from
// another thread, and the worker threads' stacks. Waits are semaphores that
// the tasks raise, never sleeps.

#include "coretools/taskqueue.h"

#include "ct_reports.h"

#include "btk/cthread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using cttest::ReportCapture;

// A task record padded to the copied size: it notes what it saw and where.
struct NoteTask {
    task head;
    int value;
    std::vector<int>* seen;
    std::atomic<uint64_t>* ranOn;
    unsigned char pad[WT_TASK_SIZE - sizeof(task) - sizeof(int) - 2 * sizeof(void*)];
};
static_assert(sizeof(NoteTask) >= WT_TASK_SIZE);

void note(task* record) {
    auto* t = reinterpret_cast<NoteTask*>(record);
    if (t->seen)
        t->seen->push_back(t->value);
    if (t->ranOn)
        t->ranOn->store(thrThread::GetCurrentThreadId());
}

NoteTask noteTask(int value, std::vector<int>* seen, std::atomic<uint64_t>* ranOn = nullptr) {
    NoteTask t{};
    t.head.func = note;
    t.value = value;
    t.seen = seen;
    t.ranOn = ranOn;
    return t;
}

// Holds the servicing thread until the test opens it.
struct GateTask {
    task head;
    thrSemaphore* open;
    unsigned char pad[WT_TASK_SIZE - sizeof(task) - sizeof(void*)];
};

void waitAtGate(task* record) { thrSemaphore_Decrement(reinterpret_cast<GateTask*>(record)->open); }

GateTask gateTask(thrSemaphore* open) {
    GateTask t{};
    t.head.func = waitAtGate;
    t.open = open;
    return t;
}

TEST(TaskQueues, WorkerRunsTasksInOrderWithCopiedAndKeptRecords) {
    ReportCapture reports;
    workerthread* q = WorkerThread_create("worker");
    ASSERT_NE(q, nullptr);
    thrSemaphore* open = thrSemaphore_Create();
    std::vector<int> seen;  // written by the worker only until the synchronous barrier
    std::atomic<uint64_t> ranOn{0};

    GateTask gate = gateTask(open);
    WorkerThread_do_task(q, "gate", &gate.head, WT_TASK_ASYNC);
    NoteTask copied = noteTask(1, &seen);
    WorkerThread_do_task(q, "copied", &copied.head, WT_TASK_ASYNC);
    NoteTask kept = noteTask(2, &seen);
    WorkerThread_do_task(q, "kept", &kept.head, WT_TASK_ASYNC | WT_TASK_BY_REFERENCE);
    // The worker waits at the gate: the copy keeps the value it was queued
    // with, the kept record shows the change.
    copied.value = 10;
    kept.value = 20;
    thrSemaphore_Increment(open);
    NoteTask barrier = noteTask(3, &seen, &ranOn);
    WorkerThread_do_task(q, "barrier", &barrier.head, WT_TASK_SYNC);

    EXPECT_EQ(seen, (std::vector<int>{1, 20, 3}));
    EXPECT_NE(ranOn.load(), 0u);
    EXPECT_NE(ranOn.load(), thrThread::GetCurrentThreadId());
    WorkerThread_free(q);
    thrSemaphore_Destroy(open);
    EXPECT_EQ(reports.take(), "");
}

TEST(TaskQueues, FreeServesEveryPendingTaskBeforeTheEnd) {
    ReportCapture reports;
    workerthread* q = WorkerThread_create("pending");
    ASSERT_NE(q, nullptr);
    thrSemaphore* open = thrSemaphore_Create();
    std::vector<int> seen;
    GateTask gate = gateTask(open);
    WorkerThread_do_task(q, "gate", &gate.head, WT_TASK_ASYNC);
    // More than the first pool of 50 items and several recycling batches.
    for (int i = 0; i < 120; ++i) {
        NoteTask t = noteTask(i, &seen);
        WorkerThread_do_task(q, "note", &t.head, WT_TASK_ASYNC);
    }
    thrSemaphore_Increment(open);
    WorkerThread_free(q);
    ASSERT_EQ(seen.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(seen[i], i);
    thrSemaphore_Destroy(open);
    EXPECT_EQ(reports.take(), "");
    WorkerThread_free(nullptr);
}

TEST(TaskQueues, ChainsEndTasksAndBadRequestsAreReported) {
    ReportCapture reports;
    workerthread* q = WorkerThread_create("chain");
    ASSERT_NE(q, nullptr);
    std::vector<int> seen;
    NoteTask a = noteTask(1, &seen);
    NoteTask b = noteTask(2, &seen);
    task none{nullptr};
    task* const middle[] = {&a.head, &none, &b.head};
    WorkerThread_do_multiple_async_tasks(q, "chain", 3, middle, 0);
    EXPECT_TRUE(reports.reported("WorkerThread_do_multiple_async_tasks",
                                 "Found unexpected terminating task"));

    WorkerThread_do_task(q, "odd", &a.head, 3);
    EXPECT_TRUE(reports.reported("WorkerThread_do_task", "Bad task type specified"));

    // A chain whose last record ends the queue; nothing is taken after it.
    NoteTask c = noteTask(3, &seen);
    task* const ending[] = {&c.head, nullptr};
    WorkerThread_do_multiple_async_tasks(q, "ending", 2, ending, 0);
    EXPECT_EQ(reports.take(), "");
    NoteTask late = noteTask(99, &seen);
    WorkerThread_do_task(q, "late", &late.head, WT_TASK_SYNC);
    EXPECT_TRUE(reports.reported("WorkerThread_do_task", "End Signal already received"));

    WorkerThread_free(q);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(reports.take(), "");
}

TEST(TaskQueues, AnAsynchronousEndTaskIsReportedAndStillEndsTheQueue) {
    ReportCapture reports;
    workerthread* q = WorkerThread_create("async end");
    ASSERT_NE(q, nullptr);
    WorkerThread_do_task(q, "end", nullptr, WT_TASK_ASYNC);
    EXPECT_TRUE(
        reports.reported("WorkerThread_do_task", "Final Task cannot be of type WT_TASK_ASYNC"));
    WorkerThread_free(q);
    EXPECT_EQ(reports.take(), "");
}

size_t stackOfThisThread() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

struct StackTask {
    task head;
    size_t stack;
};

void measureStack(task* record) {
    reinterpret_cast<StackTask*>(record)->stack = stackOfThisThread();
}

TEST(TaskQueues, TheNamedObjectWorkerGetsAnEightMebibyteStack) {
    // New threads default to 1 MiB for this test, so the two stacks differ.
    pthread_attr_t saved;
    pthread_attr_t small;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_getattr_default_np(&small), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&small, 0x100000), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    pthread_attr_destroy(&small);
    size_t stacks[2] = {0, 0};
    const char* const names[2] = {"retrieve_named_object", "other"};
    for (int i = 0; i < 2; ++i) {
        workerthread* q = WorkerThread_create(names[i]);
        ASSERT_NE(q, nullptr);
        StackTask t{{measureStack}, 0};
        WorkerThread_do_task(q, "stack", &t.head, WT_TASK_SYNC);
        WorkerThread_free(q);
        stacks[i] = t.stack;
    }
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    EXPECT_GE(stacks[0], static_cast<size_t>(0x800000));
    EXPECT_EQ(stacks[1], static_cast<size_t>(0x100000));
}

TEST(TaskQueues, MainThreadQueueRunsAnotherThreadsTaskOnTheMainThread) {
    ReportCapture reports;
    ASSERT_EQ(MTtask_queue_is_enabled(), 0);
    // Disabled: a task from another thread runs on that thread, with a note.
    std::atomic<uint64_t> ranOn{0};
    std::atomic<uint64_t> requester{0};
    std::thread([&] {
        requester.store(thrThread::GetCurrentThreadId());
        NoteTask t = noteTask(0, nullptr, &ranOn);
        MainThread_do_task("off", &t.head, WT_TASK_SYNC);
    }).join();
    EXPECT_EQ(ranOn.load(), requester.load());
    EXPECT_TRUE(reports.reported("MainThread_do_task",
                                 "MT Utility not enabled and detected non main thread"));

    EXPECT_EQ(MTtask_queue_set_enable(1), 0);
    EXPECT_EQ(MTtask_queue_is_enabled(), 1);
    EXPECT_EQ(MTtask_queue_set_enable(1), 1);
    EXPECT_TRUE(reports.reported("MTtask_queue_set_enable", "recursion is illegal"));

    // Enabled: a synchronous and an asynchronous task queued from another
    // thread run here while the main thread serves, until the end task.
    ranOn.store(0);
    std::atomic<uint64_t> asyncRanOn{0};
    std::thread requesterThread([&] {
        NoteTask a = noteTask(0, nullptr, &asyncRanOn);
        MainThread_do_task("async", &a.head, WT_TASK_ASYNC);
        NoteTask s = noteTask(0, nullptr, &ranOn);
        MainThread_do_task("sync", &s.head, WT_TASK_SYNC);
        MainThread_ServiceTaskRequests();  // not the main thread: reported, nothing served
        MainThread_do_task("end", nullptr, WT_TASK_SYNC);
    });
    MainThread_ServiceTaskRequests();
    requesterThread.join();
    EXPECT_EQ(ranOn.load(), thrThread::GetCurrentThreadId());
    EXPECT_EQ(asyncRanOn.load(), thrThread::GetCurrentThreadId());
    EXPECT_TRUE(
        reports.reported("MainThread_ServiceTaskRequests", "Illegal call from non main thread id"));

    MainThread_do_task("odd", nullptr, 0);
    EXPECT_TRUE(reports.reported("odd", "Illegal MTtask type"));
    // On the main thread a task runs at once.
    ranOn.store(0);
    NoteTask here = noteTask(0, nullptr, &ranOn);
    MainThread_do_task("here", &here.head, WT_TASK_ASYNC);
    EXPECT_EQ(ranOn.load(), thrThread::GetCurrentThreadId());

    EXPECT_EQ(MTtask_queue_set_enable(0), 1);
    EXPECT_EQ(MTtask_queue_set_enable(0), 0);
    EXPECT_TRUE(reports.reported("MTtask_queue_set_enable", "not enabled"));
    // Enabled again, the queue takes tasks after its earlier end task.
    EXPECT_EQ(MTtask_queue_set_enable(1), 0);
    std::thread ender([] { MainThread_do_task("end", nullptr, WT_TASK_SYNC); });
    MainThread_ServiceTaskRequests();
    ender.join();
    EXPECT_EQ(MTtask_queue_set_enable(0), 1);
    EXPECT_EQ(reports.take(), "");
}

}  // namespace
