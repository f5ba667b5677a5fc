// Memory of the base library (btk/mem.h): blocks, managers, zones and pools.
//
// Divisions, in order:
//   1. block headers and the manager registry
//   2. blocks
//   3. managers
//   4. zones
//   5. pools
//   6. reports of misuse
#include "btk/mem.h"

#include "btk/abort.h"
#include "btk/log.h"
#include "btk/memdebug.h"
#include "mem_block.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// ---------------------------------------------------------------------------
// 1. block headers and the manager registry
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kLiveMark = 0x4d454d42;  // "MEMB"
constexpr uint32_t kDeadMark = 0x44454144;
// No single block may come near the address space; larger sizes are
// negative counts or overflowed products.
constexpr size_t kGreatestBlock = size_t(1) << 46;

struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    btkMemMgr* manager;
    size_t size;
    uint32_t mark;
    uint32_t flags;
    union {
        struct {
            uint32_t slot;   // the style-2 hook's slot number (0: none)
            uint32_t index;  // the allocation's number in its manager, from 1
        } id;
        // Released by another thread and not yet unlinked: the next such block.
        BlockHeader* nextHanded;
    };
};
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks must stay 16-byte aligned");

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

void* blockOf(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

std::atomic<int> gOutOfMemory{0};
std::atomic<int> gVerbose{0};

// A manager's lock: taken by every thread but the manager's owner, for a
// change or a walk, and by the owner only when someone keeps it out; almost
// never contended, so a spin on one word with a yield when it is taken.
// A walk starts as a change (it unlinks the blocks handed over) and goes on
// as a walk, which changes nothing: a fork's hold keeps changes and new
// walks out but waits only for a change under way, never for a walk, whose
// visitor may wait for the fork. The walks of every manager (which hold the
// registry's mutex, so one at a time) join a walk under way instead of
// waiting for it: its visitor may wait for that mutex.
class ManagerLock {
public:
    void lock() {
        unsigned free = 0;
        while (!state_.compare_exchange_weak(free, kChange, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            while (state_.load(std::memory_order_relaxed) != 0)
                std::this_thread::yield();
            free = 0;
        }
    }
    bool try_lock() {
        unsigned free = 0;
        return state_.compare_exchange_strong(free, kChange, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() { state_.fetch_sub(kChange, std::memory_order_release); }
    // The change that began a walk ends; the walk holds on.
    void changeToWalk() { state_.fetch_add(kWalk - kChange, std::memory_order_release); }
    // A walk beside the walks under way, if there are any and nothing else
    // holds the lock.
    bool joinWalk() {
        unsigned s = state_.load(std::memory_order_relaxed);
        while (s >= kWalk && !(s & (kChange | kFork)))
            if (state_.compare_exchange_weak(s, s + kWalk, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        return false;
    }
    void endWalk() { state_.fetch_sub(kWalk, std::memory_order_release); }
    void holdForFork() {
        state_.fetch_or(kFork, std::memory_order_acquire);
        while (state_.load(std::memory_order_acquire) & kChange)
            std::this_thread::yield();
    }
    void letGoForFork() { state_.fetch_and(~kFork, std::memory_order_release); }
    // In a forked child: no thread that held the lock runs there.
    void reset() { state_.store(0, std::memory_order_relaxed); }

private:
    // A change and a fork's hold are one bit each; walks are counted above.
    static constexpr unsigned kChange = 1, kFork = 2, kWalk = 4;
    std::atomic<unsigned> state_{0};
};

}  // namespace

// A thread's own manager is changed by that thread without the lock: an
// atomic read-modify-write on every getmem and rlsmem would cost more than
// the allocation. The owner marks itself busy and looks whether a lock holder
// keeps it out; a lock holder marks that it keeps the owner out and waits
// until the owner is not busy. The process-wide fence (membarrier) on the
// lock holder's side stands for the fence the owner's side leaves out.
// Blocks another thread releases are handed over through `handed` and
// unlinked by the next one to change the list.
struct btkMemMgr {
    ManagerLock mutex;
    BlockHeader list{};  // sentinel of the circular list of live blocks
    int flags = 0;
    long long limit = -1;
    size_t bytes = 0;
    int id = 0;                // creation order, from 1
    uint32_t allocations = 0;  // numbers handed to blocks
    // Not beside `bytes`: the compiler would update the two with one wide
    // load and store, which the next narrow store to either cannot forward to.
    size_t blocks = 0;
    void* debugInfo = nullptr;  // the tracker of the style-2 hooks
    std::atomic<const btkMemDebugHooks*> hooks{nullptr};
    bool ofThread = false;           // a thread's own manager (fixed when made)
    std::atomic<bool> owned{false};  // its thread still runs
    // Its thread's thread pointer while the thread runs (null otherwise): a
    // release asks it whether it runs on the owner, without a thread-local.
    std::atomic<const void*> ownerThread{nullptr};
    std::atomic<bool> ownerBusy{false};  // the owner is changing the list
    std::atomic<int> excluding{0};       // lock holders (a walk beside a fork: two) keeping
                                         // the owner and handers out
    std::atomic<int> handing{0};         // other threads handing a block over
    std::atomic<BlockHeader*> handed{nullptr};

    btkMemMgr() { list.prev = list.next = &list; }

    void link(BlockHeader* h) {  // with the list held
        h->prev = list.prev;
        h->next = &list;
        list.prev->next = h;
        list.prev = h;
        bytes += h->size;
        ++blocks;
    }
    void unlink(BlockHeader* h) {  // with the list held
        h->prev->next = h->next;
        h->next->prev = h->prev;
        bytes -= h->size;
        --blocks;
    }
    bool admits(size_t more) const {  // with the list held
        return limit < 0 || bytes + more <= static_cast<unsigned long long>(limit);
    }
};

namespace {

// Every manager ever made and not yet retired; never destroyed, so blocks
// released during the process's exit still find theirs.
// Lock order: the registry's mutex before any manager's lock.
struct ManagerRegistry {
    std::mutex mutex;
    std::vector<btkMemMgr*> managers;
};

// Built before any code runs (no guard a fork could catch half taken), and
// never destroyed.
union RegistryHome {
    ManagerRegistry registry;
    constexpr RegistryHome() : registry() {}
    ~RegistryHome() {}
};
constinit RegistryHome gRegistry;

ManagerRegistry& managers_() { return gRegistry.registry; }

// The thread's manager, in the library's thread-local block. The block is
// reached the general way (a call per read), which every process can give a
// library it loads after start-up; so the memory calls find the manager by
// the thread's seat (below), and a release asks the block's manager whether
// it is the caller's.
thread_local btkMemMgr* tManager = nullptr;
thread_local bool tEnded = false;

// The calling thread's pointer: one register read, unique among the
// threads that run.
inline const void* threadPointer() { return __builtin_thread_pointer(); }

// Whether m is the calling thread's own manager (m == tManager).
inline bool ownedHere(const btkMemMgr* m) {
    return m->ownerThread.load(std::memory_order_relaxed) == threadPointer();
}

// Seats chosen by the thread pointer: a thread holds a seat from its
// manager's making to its end and reads its manager there; a thread that
// found no free seat reads tManager.
//
// The seats stand in benches of kWays, one cache line each, and a thread
// takes the first free seat of its bench. A look-up reads the bench's seats
// in order from that one line: a thread on the first seat (almost every
// thread, see the size below) pays one comparison, one further along a
// comparison more per seat before it, about a cycle each, so what a
// neighbour costs a thread is a cycle or three, never the fallback. A thread
// without a seat pays a call into the C library's thread-local look-up on
// every getmem (about twice the cost of a seated getmem, 28 against 14 ns);
// with the table's size below that is the rare case.
//
// Size: 1024 benches of 4 seats (64 KiB, zero until a thread sits, and one
// line touched a thread). With n live threads spread evenly a bench holds
// n/1024 on average; it overflows (a fifth thread on one bench) with
// chance ~ (n/1024)^5 / 120: about 6e-6 a bench at 256 threads, so 0.007
// seatless threads in all, and about 4 of 1024 at 1024 threads.
struct alignas(64) Bench {
    static constexpr int kWays = 4;
    std::atomic<const void*> thread[kWays]{};
    std::atomic<btkMemMgr*> manager[kWays]{};  // each written by its seat's holder only
};
static_assert(sizeof(Bench) == 64, "a bench is one cache line");
constexpr int kBenchBits = 10;
Bench gBenches[1 << kBenchBits];

// The thread pointers of a process's threads differ mostly by multiples of
// one stack size (glibc puts each thread's pointer at the top of its stack's
// mapping): the shift folds the bits that tell stacks apart into the low
// ones, and the multiplier, 2^64 divided by the golden ratio (an odd
// number, so no two pointers share a product), spreads the product's top
// bits over the benches. Over strides of 36 KiB to 16 MiB, 256 such
// pointers never put a fifth thread on one bench; the plain product (no
// shift) did at a 1 MiB stride.
inline Bench& benchOf(const void* thread) {
    uint64_t p = reinterpret_cast<uintptr_t>(thread);
    p ^= p >> 26;
    return gBenches[(p * 0x9e3779b97f4a7c15ull) >> (64 - kBenchBits)];
}

// The calling thread's manager, or null when it has none yet.
inline btkMemMgr* ownManager() {
    const void* self = threadPointer();
    Bench& bench = benchOf(self);
    for (int i = 0; i < Bench::kWays; ++i)
        if (bench.thread[i].load(std::memory_order_relaxed) == self) [[likely]]
            return bench.manager[i].load(std::memory_order_relaxed);
    return tManager;
}

void takeSeat(btkMemMgr* m) {
    const void* self = threadPointer();
    Bench& bench = benchOf(self);
    for (int i = 0; i < Bench::kWays; ++i) {
        const void* empty = nullptr;
        if (bench.thread[i].compare_exchange_strong(empty, self, std::memory_order_acquire)) {
            bench.manager[i].store(m, std::memory_order_relaxed);
            return;
        }
    }
}

// Before the thread ends: its pointer may pass to a thread started later.
void leaveSeat() {
    const void* self = threadPointer();
    Bench& bench = benchOf(self);
    for (int i = 0; i < Bench::kWays; ++i)
        if (bench.thread[i].load(std::memory_order_relaxed) == self) {
            bench.manager[i].store(nullptr, std::memory_order_relaxed);
            bench.thread[i].store(nullptr, std::memory_order_release);
            return;
        }
}

// Whether the kernel fences every running thread of the process on request;
// settled when the library is loaded (settleAtLoad), fixed afterwards.
bool gProcessFence = false;

bool startProcessFence() {
#if defined(__linux__) && defined(SYS_membarrier)
    // allow(call-table): a memory barrier across the process's threads: no file touched
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    gProcessFence = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                    // allow(call-table): a barrier across the threads: no file touched
                    syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
    return gProcessFence;
}

// Used only once startProcessFence succeeded (the registration lasts until
// exec); a failure is a fault of the system.
void fenceProcess() {
#if defined(__linux__) && defined(SYS_membarrier)
    // allow(call-table): a memory barrier across the process's threads: no file touched
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
#endif
    BTK_ABORT("memory manager: the process-wide fence failed");
}

// Blocks released by other threads and handed over: unlinked here, freed by
// freeHanded once the list is let go. With the list held.
BlockHeader* takeHanded(btkMemMgr* m) {
    BlockHeader* first = m->handed.exchange(nullptr, std::memory_order_acquire);
    for (BlockHeader* h = first; h; h = h->nextHanded)
        m->unlink(h);
    return first;
}

void freeHanded(BlockHeader* h) {
    while (h) {
        BlockHeader* next = h->nextHanded;
        std::free(h);
        h = next;
    }
}

// The owner's turn at its own list: without the lock unless a lock holder
// keeps it out.
class OwnerTurn {
public:
    explicit OwnerTurn(btkMemMgr* m) : m_(m) {
        if (gProcessFence) {
            m->ownerBusy.store(true, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            m->ownerBusy.exchange(true, std::memory_order_seq_cst);
        }
        if (m->excluding.load(std::memory_order_seq_cst)) {
            m->ownerBusy.store(false, std::memory_order_release);
            m->mutex.lock();
            locked_ = true;
        }
        if (m->handed.load(std::memory_order_relaxed))
            handed_ = takeHanded(m);
    }
    ~OwnerTurn() {
        if (locked_)
            m_->mutex.unlock();
        else
            m_->ownerBusy.store(false, std::memory_order_release);
        freeHanded(handed_);
    }
    OwnerTurn(const OwnerTurn&) = delete;
    OwnerTurn& operator=(const OwnerTurn&) = delete;

private:
    btkMemMgr* m_;
    bool locked_ = false;
    BlockHeader* handed_ = nullptr;
};

// The owner's turn when nothing stands in its way (no lock holder keeps it
// out, no handed-over block waits), inline on the paths of getmem and
// rlsmem; false when OwnerTurn must be taken instead.
inline bool quickTurn(btkMemMgr* m) {
    if (!gProcessFence)
        return false;
    m->ownerBusy.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!m->excluding.load(std::memory_order_seq_cst) && !m->handed.load(std::memory_order_relaxed))
        return true;
    m->ownerBusy.store(false, std::memory_order_release);
    return false;
}

inline void quickTurnEnd(btkMemMgr* m) { m->ownerBusy.store(false, std::memory_order_release); }

// With the lock, or the fork's hold, taken: keeps the owner and the
// threads handing blocks over out, and waits for those already in.
void keepOthersOut(btkMemMgr* m) {
    if (!m->ofThread)
        return;
    m->excluding.fetch_add(1, std::memory_order_seq_cst);
    if (m->owned.load(std::memory_order_seq_cst) && !ownedHere(m)) {
        if (gProcessFence)
            fenceProcess();
        while (m->ownerBusy.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
    while (m->handing.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

void letOthersIn(btkMemMgr* m) {
    if (m->ofThread)
        m->excluding.fetch_sub(1, std::memory_order_release);
}

// Any thread's hold of a manager's list: the lock, with the owner and the
// threads handing blocks over kept out (holdList), until letGoList.
void holdList(btkMemMgr* m) {
    m->mutex.lock();
    keepOthersOut(m);
}

void letGoList(btkMemMgr* m) {
    letOthersIn(m);
    m->mutex.unlock();
}

class ListHold {
public:
    explicit ListHold(btkMemMgr* m) : m_(m) {
        holdList(m);
        if (m->ofThread)
            handed_ = takeHanded(m);
    }
    ~ListHold() {
        letGoList(m_);
        freeHanded(handed_);
    }
    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;

private:
    btkMemMgr* m_;
    BlockHeader* handed_ = nullptr;
};

// A walk's hold: the list stays as it is, and a fork need not wait for the
// walk to end (the walk may run a visitor that waits for the fork). A walk
// that joins one under way (`join`) waits for changes only, never for a
// walk; it finds the owner and the handers kept out by that walk until its
// own keeping out stands, and nothing handed over.
enum class Join { no, yes };

class WalkHold {
public:
    explicit WalkHold(btkMemMgr* m, Join join = Join::no) : m_(m) {
        if (join == Join::no) {
            holdList(m);
        } else {
            for (;;) {
                if (m->ofThread)
                    m->excluding.fetch_add(1, std::memory_order_seq_cst);
                if (m->mutex.joinWalk())
                    return;
                letOthersIn(m);
                if (m->mutex.try_lock())
                    break;
                std::this_thread::yield();
            }
            keepOthersOut(m);
        }
        if (m->ofThread)
            handed_ = takeHanded(m);
        m->mutex.changeToWalk();
    }
    ~WalkHold() {
        m_->mutex.endWalk();  // before the owner may come in: a walk joining this one
        letOthersIn(m_);      // counts on that
        freeHanded(handed_);
    }
    WalkHold(const WalkHold&) = delete;
    WalkHold& operator=(const WalkHold&) = delete;

private:
    btkMemMgr* m_;
    BlockHeader* handed_ = nullptr;
};

// After fork() without exec the child runs only the forking thread, but the
// seats still name the parent's other threads, and glibc gives their thread
// pointers (their stacks) to the threads the child starts: those would read
// a dead thread's manager. The child empties every seat but the forking
// thread's and leaves the other threads' managers without an owner (their
// blocks stay live and are released as any other thread's). The registry is
// held across the fork, so the child finds it whole, and every manager is
// held against changes (holdForFork), so the child finds no list
// half-changed. The hold waits only for a change under way, which waits for
// nothing: never for a walk, which changes nothing and whose visitor may
// wait for the fork. Nothing may allocate on the forking thread between the
// handlers: its own manager is held too.
void beforeFork() {
    ManagerRegistry& r = managers_();
    r.mutex.lock();
    for (btkMemMgr* m : r.managers) {
        m->mutex.holdForFork();
        keepOthersOut(m);
    }
}

void afterForkInParent() {
    ManagerRegistry& r = managers_();
    for (btkMemMgr* m : r.managers) {
        letOthersIn(m);
        m->mutex.letGoForFork();
    }
    r.mutex.unlock();
}

// The child runs none of the parent's other threads: every word one of them
// may have left raised (a walk's or a change's lock, a hold keeping the
// owner out, an owner's turn, a block being handed over) is cleared on
// every manager, the forking thread's own too. Each list is whole: the
// hold kept changes out.
void afterForkInChild() {
    const void* self = threadPointer();
    for (Bench& bench : gBenches)
        for (int i = 0; i < Bench::kWays; ++i) {
            const void* holder = bench.thread[i].load(std::memory_order_relaxed);
            if (holder && holder != self) {
                bench.manager[i].store(nullptr, std::memory_order_relaxed);
                bench.thread[i].store(nullptr, std::memory_order_relaxed);
            }
        }
    ManagerRegistry& r = managers_();
    for (btkMemMgr* m : r.managers) {
        if (m->ofThread && m != tManager) {
            m->ownerThread.store(nullptr, std::memory_order_relaxed);
            m->owned.store(false, std::memory_order_relaxed);
        }
        m->ownerBusy.store(false, std::memory_order_relaxed);
        m->excluding.store(0, std::memory_order_relaxed);
        m->handing.store(0, std::memory_order_relaxed);
        m->mutex.reset();
    }
    r.mutex.unlock();
}

// A block another thread released is handed over to its owner's list when
// the owner still runs and no one holds the list; false otherwise (the
// caller then holds the list itself).
bool handOver(btkMemMgr* m, BlockHeader* h) {
    m->handing.fetch_add(1, std::memory_order_seq_cst);
    const bool open = m->owned.load(std::memory_order_seq_cst) &&
                      m->excluding.load(std::memory_order_seq_cst) == 0;
    if (open) {
        h->mark = kDeadMark;  // no walk runs while a block is being handed over
        BlockHeader* first = m->handed.load(std::memory_order_relaxed);
        do
            h->nextHanded = first;
        while (!m->handed.compare_exchange_weak(first, h, std::memory_order_release,
                                                std::memory_order_relaxed));
    }
    m->handing.fetch_sub(1, std::memory_order_release);
    return open;
}

// Runs change() with the manager's list held: by its owner without the lock.
template <class Change>
auto withList(btkMemMgr* m, Change&& change) {
    if (ownedHere(m)) {
        OwnerTurn turn(m);
        return change();
    }
    ListHold hold(m);
    return change();
}

std::atomic<int> gManagerIds{0};

btkMemMgr* newManager(int flags, long long limit, bool ofThread) {
    auto* m = new btkMemMgr;
    m->flags = flags;
    m->limit = limit < 0 ? -1 : limit;
    m->id = ++gManagerIds;
    m->ofThread = ofThread;
    m->owned.store(ofThread, std::memory_order_relaxed);
    ManagerRegistry& r = managers_();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.managers.push_back(m);
    return m;
}

btkMemMgr* gProcessManager = nullptr;  // made by settleAtLoad

btkMemMgr* processManager() { return gProcessManager; }

// What an allocation or a manager's making needs once, all done while the
// library is loaded, before the constructors of its other objects: nothing
// a fork could catch half done. From then on a fork holds every manager and
// the child empties the seats (above).
[[gnu::constructor(101)]] void settleAtLoad() {
    startProcessFence();  // before the first seat is taken
    if (pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) != 0)
        BTK_ABORT("memory manager: the fork handlers could not be installed");
    gProcessManager = newManager(0, -1, false);
}

// A thread's manager is retired when the thread ends, unless blocks of it
// are still live: those may be released later from any thread.
void retire(btkMemMgr* m) {
    // Before the thread's pointer can pass to a thread started later.
    m->ownerThread.store(nullptr, std::memory_order_relaxed);
    m->owned.store(false, std::memory_order_seq_cst);
    {
        // Outside the registry's mutex: a walk of the manager may be making
        // a manager.
        ListHold hold(m);
        if (m->blocks != 0)
            return;
    }
    ManagerRegistry& r = managers_();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.managers.erase(std::remove(r.managers.begin(), r.managers.end(), m), r.managers.end());
    delete m;
}

struct ThreadManagerEnd {
    ~ThreadManagerEnd() {
        tEnded = true;
        leaveSeat();
        if (tManager)
            retire(std::exchange(tManager, nullptr));
    }
};

btkMemMgr* newThreadManager() {
    if (tEnded)
        return processManager();  // the thread is ending: nothing may be retired later
    thread_local ThreadManagerEnd end;
    (void)end;
    tManager = newManager(0, -1, true);
    tManager->ownerThread.store(threadPointer(), std::memory_order_relaxed);
    takeSeat(tManager);
    return tManager;
}

inline btkMemMgr* threadManager() { return tManager ? tManager : newThreadManager(); }

// Quiet scopes living on this thread (btkMemQuietExhaustion).
thread_local int tQuietExhaustion = 0;

void exhausted(bool report, const char* text) {
    gOutOfMemory.store(1);
    if (report && tQuietExhaustion == 0)
        BTK_ABORT(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. blocks
// ---------------------------------------------------------------------------

namespace {

std::atomic<int> gStyle{1};
std::atomic<int> gFatalErrors{0};
std::atomic<int> gFileLevel{0};
std::atomic<int> gBadManager{-2};
std::atomic<int> gBadIndex{-2};
std::atomic<int (*)()> gBadReader{nullptr};
thread_local int tInHook = 0;  // a hook runs on this thread: its memory calls none

// The hooks to call for a manager now, or null.
const btkMemDebugHooks* hooksFor(btkMemMgr* m) {
    if (gStyle.load(std::memory_order_relaxed) != 2 || tInHook)
        return nullptr;
    return m->hooks.load(std::memory_order_acquire);
}

struct InHook {
    InHook() { ++tInHook; }
    ~InHook() { --tInHook; }
};

void afterAllocate(btkMemMgr* m, BlockHeader* h) {
    const int style = gStyle.load(std::memory_order_relaxed);
    if (style == 0 && m->id == gBadManager.load() &&
        static_cast<int>(h->id.index) == gBadIndex.load()) {
        h->flags |= btkmem::kMarked;
        if (auto reader = gBadReader.load())
            reader();  // sets the next pair
    }
    if (const btkMemDebugHooks* hooks = hooksFor(m); hooks && hooks->alloc) {
        InHook in;
        h->id.slot = hooks->alloc(m, m->debugInfo, blockOf(h), nullptr);
    }
}

void afterReallocate(BlockHeader* h) {
    btkMemMgr* m = h->manager;
    if (const btkMemDebugHooks* hooks = hooksFor(m); hooks && hooks->retrack) {
        InHook in;
        unsigned slot = h->id.slot;
        const unsigned r = hooks->retrack(m, m->debugInfo, &slot, blockOf(h), nullptr);
        h->id.slot = slot ? slot : r;
    }
}

void beforeRelease(btkMemMgr* m, BlockHeader* h) {
    if (const btkMemDebugHooks* hooks = hooksFor(m); hooks && hooks->release && h->id.slot) {
        InHook in;
        hooks->release(m, m->debugInfo, h->id.slot);
    }
}

}  // namespace

namespace btkmem {

std::atomic<int> dbgConfig{0};

}  // namespace btkmem

namespace {

// Zeroes n bytes (at most 128) with a few overlapping stores: a library
// memset call, or the string instruction the compiler turns a loop into,
// costs more than that at these sizes.
inline void zeroSmall(char* p, size_t n) {
    auto zero16 = [](char* at) {
        const uint64_t zero[2] = {0, 0};
        std::memcpy(at, zero, 16);
    };
    if (n >= 16) {
        zero16(p);
        zero16(p + n - 16);
        if (n > 32) {
            zero16(p + 16);
            zero16(p + n - 32);
            if (n > 64) {
                zero16(p + 32);
                zero16(p + 48);
                zero16(p + n - 48);
                zero16(p + n - 64);
            }
        }
    } else if (n >= 8) {
        const uint64_t zero = 0;
        std::memcpy(p, &zero, 8);
        std::memcpy(p + n - 8, &zero, 8);
    } else if (n >= 4) {
        const uint32_t zero = 0;
        std::memcpy(p, &zero, 4);
        std::memcpy(p + n - 4, &zero, 4);
    } else if (n > 0) {
        p[0] = p[n / 2] = p[n - 1] = 0;
    }
}

// Memory for a block of `size` bytes whose body reads as zero (the header is
// the caller's to fill). calloc takes the allocator's slow path at every
// size, so blocks the allocator keeps per thread come from malloc and are
// zeroed here; larger ones from calloc, which knows fresh pages are zero.
constexpr size_t kZeroedInline = 128;
constexpr size_t kThreadCached = 1024 - sizeof(BlockHeader);

[[gnu::always_inline]] inline BlockHeader* freshBlock(size_t size) {
    if (size > kThreadCached)
        return static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h)
        return nullptr;
    char* body = static_cast<char*>(blockOf(h));
    if (size <= kZeroedInline)
        zeroSmall(body, size);
    else
        std::memset(body, 0, size);
    return h;
}

// Whether a block resized from `old` to `size` bytes moves by malloc and a
// copy: realloc takes the allocator's slow path for the blocks it keeps per
// thread. The caller then frees the old place.
bool movesByCopy(size_t old, size_t size) { return old <= kThreadCached && size <= kThreadCached; }

// A block's header and contents in a place of `size` bytes; null when
// memory ran out (the old place stays).
BlockHeader* resizedBlock(BlockHeader* h, size_t old, size_t size) {
    if (!movesByCopy(old, size))
        return static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
    auto* moved = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!moved)
        return nullptr;
    size_t bytes = sizeof(BlockHeader) + std::min(old, size);
    // Hides the bound on the size: with it in view the compiler puts a
    // string instruction in place of the call, slower at these sizes.
    asm("" : "+r"(bytes));
    std::memcpy(moved, h, bytes);
    return moved;
}

// Links a new block into its manager's list; false when the manager's limit
// refuses it. With the list held.
bool addBlock(btkMemMgr* m, BlockHeader* h) {
    if (!m->admits(h->size))
        return false;
    m->link(h);
    h->id.index = ++m->allocations;
    return true;
}

// addBlock with the list held by OwnerTurn or ListHold: off the inline path.
[[gnu::noinline]] bool addBlockHeld(btkMemMgr* m, BlockHeader* h) {
    return withList(m, [m, h] { return addBlock(m, h); });
}

void removeBlock(btkMemMgr* m, BlockHeader* h) {
    m->unlink(h);
    h->mark = kDeadMark;
}

// removeBlock with the list held: off the inline path.
[[gnu::noinline]] void removeBlockHeld(btkMemMgr* m, BlockHeader* h) {
    withList(m, [m, h] { removeBlock(m, h); });
}

// The bodies of getmem and rlsmem, inline there.
[[gnu::always_inline]] inline void* allocateBlock(btkMemMgr* manager, size_t size, unsigned flags,
                                                  bool report) {
    btkMemMgr* const mine = ownManager();
    if (!manager)
        manager = mine ? mine : newThreadManager();
    if (size > kGreatestBlock) {
        exhausted(report, "getmem: out of memory");
        return nullptr;
    }
    BlockHeader* h = freshBlock(size);
    if (h) {
        h->manager = manager;
        h->size = size;
        h->mark = kLiveMark;
        h->flags = flags;
        h->id.slot = 0;
        bool linked;
        if (manager == mine && quickTurn(manager)) {
            linked = addBlock(manager, h);
            quickTurnEnd(manager);
        } else {
            linked = addBlockHeld(manager, h);
        }
        if (linked) {
            if (gStyle.load(std::memory_order_relaxed) != 1)
                afterAllocate(manager, h);
            return blockOf(h);
        }
    }
    std::free(h);
    exhausted(report, "getmem: out of memory");
    return nullptr;
}

[[gnu::always_inline]] inline void releaseBlock(void* block) {
    if (!block)
        return;
    BlockHeader* h = headerOf(block);
    if (h->mark != kLiveMark) {
        BTK_ABORT("rlsmem: not a live block of the memory manager");
        return;
    }
    btkMemMgr* m = h->manager;
    if (gStyle.load(std::memory_order_relaxed) == 2)
        beforeRelease(m, h);
    const bool mine = ownedHere(m);
    if (mine && quickTurn(m)) {
        removeBlock(m, h);
        quickTurnEnd(m);
    } else if (!mine && m->ofThread && handOver(m, h)) {
        return;  // its owner unlinks and frees it
    } else {
        removeBlockHeld(m, h);
    }
    std::free(h);
}

}  // namespace

namespace btkmem {

void* allocate(btkMemMgr* manager, size_t size, unsigned flags, bool report) {
    return allocateBlock(manager, size, flags, report);
}

}  // namespace btkmem

namespace {

// Moves a listed block to a place of `size` bytes, with the list held. Null
// when the manager's limit or memory refuses (the block stays); *left is
// then the old place to free once the list is let go, when there is one.
BlockHeader* moveBlock(btkMemMgr* m, BlockHeader* h, size_t size, BlockHeader** left) {
    const size_t old = h->size;
    if (size > old && !m->admits(size - old))
        return nullptr;
    m->unlink(h);
    BlockHeader* moved = resizedBlock(h, old, size);
    if (!moved) {
        m->link(h);
        return nullptr;
    }
    if (movesByCopy(old, size))
        *left = h;
    moved->size = size;
    m->link(moved);
    // An array's room past its count is never read: it zeroes what it hands
    // out itself.
    if (size > old && !(moved->flags & btkmem::kArray)) {
        char* grown = static_cast<char*>(blockOf(moved)) + old;
        if (size - old <= kZeroedInline)
            zeroSmall(grown, size - old);
        else
            std::memset(grown, 0, size - old);
    }
    return moved;
}

[[gnu::noinline]] BlockHeader* moveBlockHeld(btkMemMgr* m, BlockHeader* h, size_t size,
                                             BlockHeader** left) {
    return withList(m, [=] { return moveBlock(m, h, size, left); });
}

void* reallocateBody(void* block, size_t size, bool report) {
    BlockHeader* h = headerOf(block);
    if (h->mark != kLiveMark) {
        BTK_ABORT("relocmem: not a live block of the memory manager");
        return nullptr;
    }
    if (size > kGreatestBlock) {
        exhausted(report, "relocmem: out of memory");
        return nullptr;
    }
    btkMemMgr* m = h->manager;
    BlockHeader* left = nullptr;
    BlockHeader* moved;
    if (ownedHere(m) && quickTurn(m)) {
        moved = moveBlock(m, h, size, &left);
        quickTurnEnd(m);
    } else {
        moved = moveBlockHeld(m, h, size, &left);
    }
    std::free(left);
    if (!moved) {
        exhausted(report, "relocmem: out of memory");
        return nullptr;
    }
    return blockOf(moved);
}

}  // namespace

namespace btkmem {

void* reallocate(void* block, size_t size, bool report) {
    void* moved = reallocateBody(block, size, report);
    if (moved && gStyle.load(std::memory_order_relaxed) == 2)
        afterReallocate(headerOf(moved));
    return moved;
}

void release(void* block) { releaseBlock(block); }

btkMemMgr* owner(const void* block) { return block ? headerOf(block)->manager : nullptr; }

}  // namespace btkmem

btkMemQuietExhaustion::btkMemQuietExhaustion() { ++tQuietExhaustion; }
btkMemQuietExhaustion::~btkMemQuietExhaustion() { --tQuietExhaustion; }

void* getmem(size_t size) { return allocateBlock(nullptr, size, 0, true); }

void* getmem_null(size_t size) { return btkmem::allocate(nullptr, size, 0, false); }

void* debug_getmem(size_t size) { return getmem(size); }

void relmem(void* p_block) {
    if (!p_block)
        return;
    void** slot = static_cast<void**>(p_block);
    btkmem::release(std::exchange(*slot, nullptr));
}

void rlsmem(void* block) { releaseBlock(block); }

void* relocmem(void* block, size_t size) {
    if (!block)
        return getmem(size);
    return btkmem::reallocate(block, size, true);
}

size_t getmem_area_size(const void* block) { return block ? headerOf(block)->size : 0; }

// ---------------------------------------------------------------------------
// 3. managers
// ---------------------------------------------------------------------------

btkMemMgr* alloc_memmgr(int flags, long long limit) { return newManager(flags, limit, false); }

btkMemMgr* memmgr_for_current_thread() { return threadManager(); }

void* memmgr_getmem(btkMemMgr* manager, size_t size) {
    return btkmem::allocate(manager, size, 0, true);
}

void* static_memory_getmem(btkMemMgr* manager, size_t size) {
    return btkmem::allocate(manager, size, btkmem::kStatic, true);
}

btkMemMgr* getmem_area_find_memmgr(const void* block) { return btkmem::owner(block); }

int memmgr_visit_blocks(btkMemMgr* manager, const std::function<void(void*, size_t, bool)>& visit) {
    if (!manager)
        return 0;
    WalkHold hold(manager);
    int n = 0;
    for (BlockHeader* h = manager->list.next; h != &manager->list; h = h->next, ++n)
        if (visit)
            visit(blockOf(h), h->size, (h->flags & btkmem::kStatic) != 0);
    return n;
}

int checkmem_chain() {
    ManagerRegistry& r = managers_();
    std::unique_lock<std::mutex> lock(r.mutex);
    int faults = 0;
    for (btkMemMgr* m : r.managers) {
        WalkHold hold(m, Join::yes);
        size_t seen = 0;
        size_t bytes = 0;
        BlockHeader* prev = &m->list;
        for (BlockHeader* h = m->list.next; h != &m->list; prev = h, h = h->next) {
            if (!h || h->prev != prev || h->mark != kLiveMark || h->manager != m ||
                seen > m->blocks) {
                ++faults;  // the rest of this list cannot be trusted
                break;
            }
            ++seen;
            bytes += h->size;
        }
        if (seen != m->blocks || bytes != m->bytes)
            ++faults;
    }
    if (gStyle.load() == 2 && !tInHook) {
        std::vector<btkMemMgr*> hooked;
        for (btkMemMgr* m : r.managers)
            if (m->hooks.load() && m->hooks.load()->check)
                hooked.push_back(m);
        lock.unlock();  // the hooks may allocate
        for (btkMemMgr* m : hooked) {
            InHook in;
            m->hooks.load()->check(m, m->debugInfo);
        }
    }
    return faults;
}

int get_out_of_memory_status() { return gOutOfMemory.load(); }

int report_memory_leaks(int flag) {
    size_t blocks = 0;
    size_t bytes = 0;
    {
        ManagerRegistry& r = managers_();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (btkMemMgr* m : r.managers) {
            WalkHold hold(m, Join::yes);
            for (BlockHeader* h = m->list.next; h != &m->list; h = h->next)
                if (!(h->flags & btkmem::kStatic)) {
                    ++blocks;
                    bytes += h->size;
                }
        }
    }
    if (flag && gVerbose.load() && blocks)
        std::fprintf(stderr, "memory not released: %zu blocks, %zu bytes\n", blocks, bytes);
    return static_cast<int>(std::min<size_t>(blocks, INT32_MAX));
}

int set_memmgr_verbose(int verbose) { return gVerbose.exchange(verbose); }

int get_memmgr_verbose() { return gVerbose.load(); }

int get_dbg_memory_config() { return btkmem::dbgConfig.load(); }

int btkSetDbgMemoryConfig(int config) {
    const int was = btkmem::dbgConfig.exchange(config);
    btkmem::refreshArrayPath();
    return was;
}

// ---------------------------------------------------------------------------
// 4. zones
// ---------------------------------------------------------------------------

namespace {

struct ZoneChunk {
    ZoneChunk* next;
    char* cursor;
    char* end;
};

void releaseChunks(ZoneChunk* c) {
    while (c) {
        ZoneChunk* next = c->next;
        btkmem::release(c);
        c = next;
    }
}

}  // namespace

struct btkZone {
    btkMemMgr* manager;
    size_t chunk;
    size_t align;
    ZoneChunk* chunks = nullptr;  // the first one serves; larger pieces sit behind it
};

btkZone* alloc_zone(btkMemMgr* manager, int chunk, int align) {
    if (chunk < 0 || align < 0 || align > 12)
        return nullptr;
    if (!manager)
        manager = threadManager();
    auto* z = static_cast<btkZone*>(btkmem::allocate(manager, sizeof(btkZone), 0, true));
    if (!z)
        return nullptr;
    z->manager = manager;
    z->chunk = chunk == 0 ? 4096 : static_cast<size_t>(chunk);
    z->align = size_t(1) << std::max(align, 4);
    z->chunks = nullptr;
    return z;
}

void* zone_getmem(btkZone* zone, size_t size) {
    if (!zone)
        return nullptr;
    const size_t a = zone->align;
    if (size > kGreatestBlock) {
        exhausted(true, "zone_getmem: out of memory");
        return nullptr;
    }
    const size_t need = std::max<size_t>((size + a - 1) & ~(a - 1), a);
    auto place = [a](ZoneChunk* c) {
        auto p = reinterpret_cast<uintptr_t>(c->cursor);
        return reinterpret_cast<char*>((p + a - 1) & ~uintptr_t(a - 1));
    };
    ZoneChunk* c = zone->chunks;
    if (c && place(c) + need <= c->end) {
        char* piece = place(c);
        c->cursor = piece + need;
        return piece;
    }
    const size_t body = std::max(need, zone->chunk);
    auto* fresh = static_cast<ZoneChunk*>(
        btkmem::allocate(zone->manager, sizeof(ZoneChunk) + body + a, 0, true));
    if (!fresh)
        return nullptr;
    fresh->cursor = reinterpret_cast<char*>(fresh + 1);
    fresh->end = fresh->cursor + body + a;
    char* piece = place(fresh);
    fresh->cursor = piece + need;
    if (c && need > zone->chunk) {  // a large piece: keep serving from the current chunk
        fresh->next = c->next;
        c->next = fresh;
    } else {
        fresh->next = c;
        zone->chunks = fresh;
    }
    return piece;
}

void empty_zone(btkZone* zone) {
    if (!zone)
        return;
    releaseChunks(zone->chunks);
    zone->chunks = nullptr;
}

void free_zone(btkZone* zone) {
    if (!zone)
        return;
    empty_zone(zone);
    btkmem::release(zone);
}

btkMemMgr* zone_get_owner(const btkZone* zone) { return zone ? zone->manager : nullptr; }

char* mbs_dup_zone(btkZone* zone, const char* text) {
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(zone_getmem(zone, n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------
// 5. pools
// ---------------------------------------------------------------------------

struct btkPool {
    btkMemMgr* manager;
    size_t piece;
    size_t perChunk;
    ZoneChunk* chunks = nullptr;
    void* freeList = nullptr;  // released pieces, linked through their first bytes
};

btkPool* alloc_pool(btkMemMgr* manager, int piece_size, int per_chunk) {
    if (piece_size < 1 || per_chunk < 0)
        return nullptr;
    if (!manager)
        manager = threadManager();
    auto* p = static_cast<btkPool*>(btkmem::allocate(manager, sizeof(btkPool), 0, true));
    if (!p)
        return nullptr;
    p->manager = manager;
    p->piece = (static_cast<size_t>(piece_size) + 15) & ~size_t(15);
    p->perChunk = per_chunk == 0 ? 64 : static_cast<size_t>(per_chunk);
    p->chunks = nullptr;
    p->freeList = nullptr;
    return p;
}

void* pool_getmem(btkPool* pool) {
    if (!pool)
        return nullptr;
    if (pool->freeList) {
        void* piece = pool->freeList;
        pool->freeList = *static_cast<void**>(piece);
        std::memset(piece, 0, pool->piece);
        return piece;
    }
    ZoneChunk* c = pool->chunks;
    if (!c || c->cursor + pool->piece > c->end) {
        const size_t body = pool->piece * pool->perChunk;
        auto* fresh = static_cast<ZoneChunk*>(
            btkmem::allocate(pool->manager, sizeof(ZoneChunk) + body, 0, true));
        if (!fresh)
            return nullptr;
        fresh->cursor = reinterpret_cast<char*>(fresh + 1);
        fresh->end = fresh->cursor + body;
        fresh->next = c;
        pool->chunks = c = fresh;
    }
    void* piece = c->cursor;
    c->cursor += pool->piece;
    return piece;
}

void pool_rlsmem(btkPool* pool, void* piece) {
    if (!pool || !piece)
        return;
    *static_cast<void**>(piece) = pool->freeList;
    pool->freeList = piece;
}

void empty_pool(btkPool* pool) {
    if (!pool)
        return;
    releaseChunks(pool->chunks);
    pool->chunks = nullptr;
    pool->freeList = nullptr;
}

// ---------------------------------------------------------------------------
// 6. reports of misuse
// ---------------------------------------------------------------------------

namespace {

std::mutex& crashHandlerMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

btkErrCrashHandler& crashHandler() {
    static btkErrCrashHandler* h = new btkErrCrashHandler;
    return *h;
}

}  // namespace

btkErrCrashHandler btkSetErrCrashHandler(btkErrCrashHandler handler) {
    std::lock_guard<std::mutex> lock(crashHandlerMutex());
    return std::exchange(crashHandler(), std::move(handler));
}

void err_crash(const char* name, const char* format, ...) {
    char text[1024];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (!name)
        name = "";
    btkErrCrashHandler h;
    {
        std::lock_guard<std::mutex> lock(crashHandlerMutex());
        h = crashHandler();
    }
    if (h) {
        h(name, text);
        return;
    }
    if (btkLogManager::AreaIsLoggable("btk", 0))
        btkLogGetOStream("btk", 0) << name << ": " << text << endl;
    if (gVerbose.load())
        std::fprintf(stderr, "%s: %s\n", name, text);
}

// ---------------------------------------------------------------------------
// 5. debugging hooks (btk/memdebug.h)
// ---------------------------------------------------------------------------

int memmgr_style() { return gStyle.load(); }

int btkSetMemmgrStyle(int style) { return gStyle.exchange(style); }

void** memmgr_debug_info(btkMemMgr* manager) { return manager ? &manager->debugInfo : nullptr; }

int memmgr_visit_all(void (*visit)(btkMemMgr*, int), int flag) {
    std::vector<btkMemMgr*> managers;
    {
        ManagerRegistry& r = managers_();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (btkMemMgr* m : r.managers)
            if (flag == 0 || m->debugInfo)
                managers.push_back(m);
    }
    for (btkMemMgr* m : managers) {  // the visitor may allocate
        if (visit)
            visit(m, m->id);
    }
    return static_cast<int>(managers.size());
}

void memmgr_info_msg(const char* name, const char* format, ...) {
    if (!gVerbose.load() || !format)
        return;
    va_list ap;
    va_start(ap, format);
    std::fprintf(stderr, "%s: ", name ? name : "memmgr");
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

int memmgr_fatal_error() {
    const int n = ++gFatalErrors;
    if (gVerbose.load())
        std::fprintf(stderr, "memmgr: fatal memory error %d\n", n);
    return n;
}

void memmgr_set_debug_hooks(btkMemMgr* manager, const btkMemDebugHooks* hooks) {
    if (manager)
        manager->hooks.store(hooks, std::memory_order_release);
}

void memmgr_debug_pause(btkMemMgr* manager, int enter) {
    if (!manager)
        return;
    const btkMemDebugHooks* hooks = manager->hooks.load();
    if (hooks && hooks->pause) {
        InHook in;
        hooks->pause(manager, manager->debugInfo, enter);
    }
}

unsigned memmgr_debug_slot(const void* block) { return block ? headerOf(block)->id.slot : 0; }

void debug_memory_not_released(size_t size, void* block, const char* format, ...) {
    if (block) {
        BlockHeader* h = headerOf(block);
        if (h->mark == kLiveMark) {
            ListHold lock(h->manager);
            h->flags |= btkmem::kMarked;
        }
    }
    if (gVerbose.load() && format) {
        va_list ap;
        va_start(ap, format);
        std::fprintf(stderr, "memory not released: %zu bytes at %p ", size, block);
        std::vfprintf(stderr, format, ap);
        std::fputc('\n', stderr);
        va_end(ap);
    }
}

void memdebug_set_bad_index_func(int (*reader)()) { gBadReader.store(reader); }

void memdebug_set_bad_index(int manager, int index) {
    gBadManager.store(manager);
    gBadIndex.store(index);
}

int memdebug_visit_marked_blocks(void (*visit)(int, unsigned)) {
    std::vector<std::pair<int, unsigned>> marked;
    {
        ManagerRegistry& r = managers_();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (btkMemMgr* m : r.managers) {
            WalkHold hold(m, Join::yes);
            for (BlockHeader* h = m->list.next; h != &m->list; h = h->next)
                if (h->flags & btkmem::kMarked)
                    marked.emplace_back(m->id, h->id.index);
        }
    }
    for (auto [id, index] : marked)
        if (visit)
            visit(id, index);
    return static_cast<int>(marked.size());
}

int dbg_set_memory_file_level(int level) { return gFileLevel.exchange(level); }

namespace {

// The first live block at or after manager position `from` (null: none).
void* firstFrom(std::size_t from) {
    ManagerRegistry& r = managers_();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (std::size_t i = from; i < r.managers.size(); ++i) {
        btkMemMgr* m = r.managers[i];
        WalkHold hold(m, Join::yes);
        if (m->list.next != &m->list)
            return blockOf(m->list.next);
    }
    return nullptr;
}

}  // namespace

void* debug_getmem_chain_start() { return firstFrom(0); }

int debug_getmem_area(void* area, void** next, size_t* size, size_t* overhead, int* isArray) {
    if (!area)
        return -1;
    BlockHeader* h = headerOf(area);
    if (h->mark != kLiveMark)
        return -1;
    btkMemMgr* m = h->manager;
    void* after = nullptr;
    std::size_t position = 0;
    {
        ManagerRegistry& r = managers_();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = std::find(r.managers.begin(), r.managers.end(), m);
        if (it == r.managers.end())
            return -1;
        position = static_cast<std::size_t>(it - r.managers.begin());
        WalkHold hold(m, Join::yes);
        if (h->mark != kLiveMark)
            return -1;
        if (size)
            *size = h->size;
        if (overhead)
            *overhead = sizeof(BlockHeader);
        if (isArray)
            *isArray = (h->flags & btkmem::kArray) != 0;
        if (h->next != &m->list)
            after = blockOf(h->next);
    }
    if (next)
        *next = after ? after : firstFrom(position + 1);
    return 0;
}

int debug_isclump_pointer(const void*) { return 0; }

int clump_memusage(int*) { return 0; }
