// Task queues between threads: items from a per-queue pool, the queue of
// pending items, the service loop, worker queues and the main thread's queue.
//
// Lock order: a queue's mutex is never held while its pool mutex is taken,
// and neither is held while a task runs.
//
// Divisions, in order:
//   1. The item pool
//   2. The main thread's queue
//   3. Worker queues

#include "coretools/taskqueue.h"

#include "coretools/report.h"

#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Requests become items that a servicing thread runs in the order queued. An item goes from the
// pool to the pending queue; once its task has run, a synchronous item is handed back to the
// waiting requester through its semaphore, while asynchronous ones gather on a private list and
// return to the pool in batches. A null record, or one without a function, is the end task: it
// closes the queue, and the service loop stops when the queue is empty. The main thread runs the
// same loop on its own queue, which can be reopened afterwards.
constexpr int kPoolGrowth = 50;    // items added when the pool runs dry
constexpr int kRecycleBatch = 25;  // processed asynchronous items returned at a time
constexpr std::size_t kNamedObjectStack = 0x800000;

// The single next link means an item is in one list at a time and must be detached before it joins
// another. The semaphore is created once and reused, since each raise for a synchronous task is
// matched by one wait.
struct TaskItem {
    task* record;        // the caller's record or `room`; null: the end task
    const char* name;    // the requester's text, for reports
    unsigned kind;       // WT_TASK_ASYNC or WT_TASK_SYNC
    int processed;       // set by the servicing thread after running
    thrSemaphore* done;  // raised when a synchronous task has run
    uint64_t requester;  // thread that queued it
    int finished;        // set when the item is done with
    TaskItem* next;      // queue, pool or processed list
    alignas(std::max_align_t) unsigned char room[WT_TASK_SIZE];  // the copied record
};

}  // namespace

struct workerthread {
    std::vector<char> name;
    int isMain = 0;
    std::atomic<uint64_t> servicingThread{0};
    TaskItem* head = nullptr;  // pending items, under queueMutex
    TaskItem* tail = nullptr;
    TaskItem* pool = nullptr;  // free items, under poolMutex
    // allocated minus pooled is the number of items in use; destroyQueue expects it to be zero.
    int allocated = 0;
    int pooled = 0;
    std::vector<TaskItem*> blocks;  // the pool's allocations
    TaskItem* processed = nullptr;  // servicing thread only
    int processedCount = 0;
    thrThread* thread = nullptr;
    thrMutex* queueMutex = nullptr;
    thrSemaphore* wakeups = nullptr;  // one count per queued wake-up
    thrMutex* poolMutex = nullptr;
    // Set under queueMutex together with the end task; from then on appendChain refuses work. Only
    // enabling the main queue again clears it.
    std::atomic<int> endSignal{0};
};

namespace {

// ===========================================================================
// 1. The item pool
// ===========================================================================

bool thrInfoExpandResources(workerthread* q) {
    // The caller holds poolMutex, as the free list and the counters change here. Items are carved
    // from one block and cannot be released singly, so the block's address is kept for
    // destroyQueue.
    auto* block = static_cast<TaskItem*>(getmem(sizeof(TaskItem) * kPoolGrowth));
    if (!block)
        return false;
    for (int i = 0; i < kPoolGrowth; ++i) {
        TaskItem* item = new (&block[i]) TaskItem{};
        item->done = thrSemaphore_Create();
        item->next = q->pool;
        q->pool = item;
    }
    q->blocks.push_back(block);
    q->allocated += kPoolGrowth;
    q->pooled += kPoolGrowth;
    return true;
}

TaskItem* takeItem(workerthread* q) {
    thrMutexLock lock(q->poolMutex);
    if (!q->pool)
        thrInfoExpandResources(q);
    TaskItem* item = q->pool;
    if (item) {
        q->pool = item->next;
        --q->pooled;
    }
    return item;
}

// Puts a list of items back; answers how many.
int returnItems(workerthread* q, TaskItem* list) {
    int count = 0;
    thrMutexLock lock(q->poolMutex);
    while (list) {
        // The pool link overwrites next, so the rest of the list is saved first. Callers compare
        // the count with the length they expect, and a lone item must therefore arrive with a null
        // next.
        TaskItem* next = list->next;
        list->next = q->pool;
        q->pool = list;
        ++q->pooled;
        ++count;
        list = next;
    }
    return count;
}

// An item for `record`: the caller's record kept, or a copy of it.
TaskItem* makeItem(workerthread* q, const char* name, task* record, unsigned kind, unsigned flags) {
    TaskItem* item = takeItem(q);
    if (!item)
        return nullptr;
    if (!record || !record->func) {
        item->record = nullptr;
    } else if (kind == WT_TASK_SYNC || (flags & WT_TASK_BY_REFERENCE)) {
        // The caller's own record must stay valid until the task has run. A synchronous caller
        // waits for that; an asynchronous one using WT_TASK_BY_REFERENCE must see to it itself.
        item->record = record;
    } else {
        // WT_TASK_SIZE bytes are read whatever the task uses, so the caller's storage must be at
        // least that large.
        std::memcpy(item->room, record, WT_TASK_SIZE);
        item->record = reinterpret_cast<task*>(item->room);
    }
    item->name = name;
    item->kind = kind;
    item->processed = 0;
    item->finished = 0;
    item->requester = thrThread::GetCurrentThreadId();
    item->next = nullptr;
    return item;
}

// Appends the chain first..last under the queue mutex; `ends` marks a chain
// whose last item is an end task. False when the queue had already ended
// (the chain is then not queued).
bool appendChain(workerthread* q, const char* reporter, TaskItem* first, TaskItem* last,
                 bool ends) {
    // Testing and setting endSignal under the same lock as the append ensures that nothing is
    // queued behind an end task.
    thrMutexLock lock(q->queueMutex);
    if (q->endSignal.load()) {
        lock.unlock();
        dbg_err_crash(reporter, "End Signal already received");
        return false;
    }
    if (!q->head && q->tail)
        dbg_err_crash(reporter, "Corrupt last task state");
    if (q->head)
        q->tail->next = first;
    else
        q->head = first;
    q->tail = last;
    if (ends)
        q->endSignal.store(1);
    // One count per chain is enough however many items it has, because the service loop empties
    // the queue before it waits again.
    thrSemaphore_Increment(q->wakeups);
    return true;
}

workerthread* createQueue(const char* name) {
    auto* q = new workerthread;
    const std::size_t length = name ? std::strlen(name) : 0;
    q->name.assign(name ? name : "", (name ? name : "") + length);
    q->name.push_back('\0');
    q->queueMutex = thrMutex_Create();
    q->poolMutex = thrMutex_Create_Recursive();
    q->wakeups = thrSemaphore_Create();
    {
        thrMutexLock lock(q->poolMutex);
        thrInfoExpandResources(q);
    }
    return q;
}

void destroyQueue(workerthread* q) {
    {
        thrMutexLock lock(q->poolMutex);
        if (q->pooled != q->allocated)
            dbg_err_crash("_workerthread_free", "Found unrecycled resources");
        for (TaskItem* block : q->blocks) {
            for (int i = 0; i < kPoolGrowth; ++i)
                thrSemaphore_Destroy(block[i].done);
            rlsmem(block);
        }
        q->blocks.clear();
    }
    thrMutex_Destroy(q->queueMutex);
    thrMutex_Destroy(q->poolMutex);
    thrSemaphore_Destroy(q->wakeups);
    if (q->thread)
        thrThread_Destroy(q->thread);
    delete q;
}

void serviceThreadBody(thrThread* self) {
    auto* q = static_cast<workerthread*>(thrThread_GetData(self));
    q->servicingThread.store(thrThread::GetCurrentThreadId());
    WorkerThread_process_tasks(q);
}

// ===========================================================================
// 2. The main thread's queue
// ===========================================================================

workerthread* sMainQueue = nullptr;  // written on the main thread before enabling
std::atomic<int> sMainEnabled{0};

}  // namespace

// Returns the previous setting. The queue is created on the first enabling and kept when disabled,
// so a later enabling reuses it along with its pool.
int MTtask_queue_set_enable(int enable) {
    static const char* const kName = "MTtask_queue_set_enable";
    if (!thrThread_IsMainThread())
        dbg_err_crash(kName, "Invoked from outside Main Thread!");
    const int previous = sMainEnabled.load();
    if (enable) {
        if (sMainQueue) {
            bool pending = false;
            {
                thrMutexLock lock(sMainQueue->queueMutex);
                pending = sMainQueue->head != nullptr;
            }
            if (pending)
                dbg_err_crash(kName, "job queue has leftover tasks from previous invocation!");
        }
        if (previous)
            dbg_err_crash(kName, "recursion is illegal");
        if (sMainQueue) {
            // The previous service loop ended through this flag; while it is set, appendChain
            // refuses new tasks.
            sMainQueue->endSignal.store(0);
        } else {
            sMainQueue = createQueue("MainThread");
            sMainQueue->isMain = 1;
            sMainQueue->servicingThread.store(thrThread::GetCurrentThreadId());
        }
        // Set last, so that another thread which sees the flag also finds sMainQueue ready.
        sMainEnabled.store(1);
    } else {
        if (sMainQueue) {
            thrMutexLock lock(sMainQueue->queueMutex);
            if (sMainQueue->head)
                dbg_err_crash(kName, "job queue has pending tasks!");
            if (!previous)
                dbg_err_crash(kName, "not enabled");
            sMainEnabled.store(0);
        } else if (!previous) {
            dbg_err_crash(kName, "not enabled");
        }
    }
    return previous;
}

int MTtask_queue_is_enabled() { return sMainEnabled.load(); }

// On the main thread the task runs at once, whichever kind is asked for. From another thread it
// goes to the enabled queue, where a synchronous request waits until the main thread services it.
void MainThread_do_task(const char* name, task* record, unsigned flags) {
    const unsigned kind = flags & WT_TASK_KIND_MASK;
    if (kind != WT_TASK_ASYNC && kind != WT_TASK_SYNC) {
        dbg_err_crash(name ? name : "", "Illegal MTtask type");
        return;
    }
    if (!thrThread_IsMainThread()) {
        if (sMainEnabled.load()) {
            WorkerThread_do_task(sMainQueue, name, record, flags);
            return;
        }
        dbg_err_order_debug("MainThread_do_task",
                            "MT Utility not enabled and detected non main thread");
    }
    if (record && record->func)
        record->func(record);
}

// With a queue in place this blocks the main thread until an end task arrives; running out of
// tasks does not make it return.
void MainThread_ServiceTaskRequests() {
    if (!thrThread_IsMainThread()) {
        dbg_err_crash("MainThread_ServiceTaskRequests", "Illegal call from non main thread id %d",
                      static_cast<int>(thrThread::GetCurrentThreadId()));
        return;
    }
    if (!sMainQueue)
        return;
    sMainQueue->servicingThread.store(thrThread::GetCurrentThreadId());
    WorkerThread_process_tasks(sMainQueue);
}

// ===========================================================================
// 3. Worker queues
// ===========================================================================

workerthread* WorkerThread_create(const char* name) {
    workerthread* q = createQueue(name);
    q->thread = thrThread_Create();
    // Function and data must be in place before the thread starts, because serviceThreadBody takes
    // the queue from the thread's data.
    thrThread_SetUserExecute(q->thread, serviceThreadBody);
    thrThread_SetData(q->thread, q);
    const bool bigStack = name && std::strcmp(name, "retrieve_named_object") == 0;
    const int started = bigStack ? thrThread_Execute_With_StackSize(q->thread, kNamedObjectStack)
                                 : thrThread_Execute(q->thread);
    if (!started) {
        destroyQueue(q);
        return nullptr;
    }
    return q;
}

void WorkerThread_free(workerthread* queue) {
    if (!queue)
        return;
    if (!queue->isMain) {
        // The end task is sent as synchronous because WorkerThread_do_task reports an asynchronous
        // one. A queue that has already ended would refuse a second end task, so only the wait
        // remains.
        if (!queue->endSignal.load())
            WorkerThread_do_task(queue, "_workerthread_free", nullptr, WT_TASK_SYNC);
        // Tasks queued earlier still run before the thread ends, and its loop then returns the
        // last processed items, which destroyQueue checks for.
        thrThread_Wait(queue->thread);
    }
    destroyQueue(queue);
}

// A synchronous call returns after the task has run, so a task must not make one on the queue that
// is running it: it would wait for itself. An asynchronous call must not touch the item once
// queued, since the servicing thread may already have recycled it.
void WorkerThread_do_task(workerthread* queue, const char* name, task* record, unsigned flags) {
    static const char* const kName = "WorkerThread_do_task";
    const unsigned kind = flags & WT_TASK_KIND_MASK;
    if (!queue)
        return;
    if (kind != WT_TASK_ASYNC && kind != WT_TASK_SYNC) {
        dbg_err_crash(kName, "Bad task type specified");
        return;
    }
    TaskItem* item = makeItem(queue, name, record, kind, flags);
    if (!item)
        return;
    const bool ends = item->record == nullptr;
    if (ends && kind == WT_TASK_ASYNC)
        dbg_err_crash(kName, "Final Task cannot be of type WT_TASK_ASYNC");
    if (!appendChain(queue, kName, item, item, ends)) {
        returnItems(queue, item);
        return;
    }
    if (kind == WT_TASK_ASYNC)
        return;
    thrSemaphore_Decrement(item->done);
    item->finished = 1;
    if (item->next)
        dbg_err_crash(kName, "Found a processed task that was not detatched");
    item->next = nullptr;
    if (returnItems(queue, item) != 1)
        dbg_err_crash(kName, "Inconsistent resource count");
}

// The records are queued as one chain under one lock, so tasks from other threads cannot slip in
// between. Only the last record may be the end task; an earlier one is reported and left out.
void WorkerThread_do_multiple_async_tasks(workerthread* queue, const char* name, int count,
                                          task* const* records, unsigned flags) {
    static const char* const kName = "WorkerThread_do_multiple_async_tasks";
    if (!queue || !records || count < 1)
        return;
    TaskItem* first = nullptr;
    TaskItem* last = nullptr;
    bool ends = false;
    for (int i = 0; i < count; ++i) {
        task* record = records[i];
        const bool terminating = !record || !record->func;
        if (terminating && i < count - 1) {
            dbg_err_crash(kName, "Found unexpected terminating task");
            continue;
        }
        TaskItem* item = makeItem(queue, name, record, WT_TASK_ASYNC, flags);
        if (!item)
            break;
        ends = terminating;
        if (last)
            last->next = item;
        else
            first = item;
        last = item;
    }
    if (first && !appendChain(queue, kName, first, last, ends))
        returnItems(queue, first);
}

void WorkerThread_process_tasks(workerthread* queue) {
    static const char* const kName = "WorkerThread_process_tasks";
    if (!queue)
        return;
    for (;;) {
        if (queue->processedCount > kRecycleBatch)
            dbg_err_crash(kName, "Not freeing resources");
        thrMutexLock lock(queue->queueMutex);
        TaskItem* item = queue->head;
        if (!item) {
            // The flag is read under the mutex that guards appending, so an empty queue with the
            // flag set means no further item can arrive.
            const bool ended = queue->endSignal.load() != 0;
            lock.unlock();
            if (ended)
                break;
            // The wait happens without the mutex, or nobody could append. A count left over from
            // items already taken only causes another look at the empty queue.
            thrSemaphore_Decrement(queue->wakeups);
            continue;
        }
        queue->head = item->next;
        if (!queue->head) {
            if (queue->tail != item)
                dbg_err_crash(kName, "Corrupt last task state");
            queue->tail = nullptr;
        }
        if (item->processed)
            dbg_err_crash(kName, "Corrupt task state");
        item->next = nullptr;
        // Releasing the mutex before the task runs lets the task queue asynchronous work here
        // itself.
        lock.unlock();

        task* record = item->record;
        if (record && record->func)
            record->func(record);
        item->processed = 1;
        if (item->kind == WT_TASK_SYNC) {
            if (!record && !queue->endSignal.load())
                dbg_err_crash(kName, "Unexpected condition");
            // The requester owns the item from here on.
            thrSemaphore_Increment(item->done);
            continue;
        }
        item->finished = 1;
        item->next = queue->processed;
        queue->processed = item;
        // Batching takes the pool mutex once for 25 items. Until then they count as in use, so up
        // to 24 finished items can be missing from the pool.
        if (++queue->processedCount >= kRecycleBatch) {
            if (returnItems(queue, queue->processed) != kRecycleBatch)
                dbg_err_crash(kName, "Inconsistent resource count");
            queue->processed = nullptr;
            queue->processedCount = 0;
        }
    }
    // Items short of a full batch go back here; otherwise destroyQueue would find pooled below
    // allocated.
    returnItems(queue, queue->processed);
    queue->processed = nullptr;
    queue->processedCount = 0;
}
