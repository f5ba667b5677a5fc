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
#include <utility>
#include <vector>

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
};
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks must stay 16-byte aligned");

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

void* blockOf(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

std::atomic<int> gOutOfMemory{0};
std::atomic<int> gVerbose{0};
std::atomic<int> gDbgConfig{0};

}  // namespace

struct btkMemMgr {
    std::mutex mutex;
    BlockHeader list{};  // sentinel of the circular list of live blocks
    int flags = 0;
    long long limit = -1;
    size_t bytes = 0;
    size_t blocks = 0;

    btkMemMgr() { list.prev = list.next = &list; }

    void link(BlockHeader* h) {  // under mutex
        h->prev = list.prev;
        h->next = &list;
        list.prev->next = h;
        list.prev = h;
        bytes += h->size;
        ++blocks;
    }
    void unlink(BlockHeader* h) {  // under mutex
        h->prev->next = h->next;
        h->next->prev = h->prev;
        bytes -= h->size;
        --blocks;
    }
    bool admits(size_t more) const {  // under mutex
        return limit < 0 || bytes + more <= static_cast<unsigned long long>(limit);
    }
};

namespace {

// Every manager ever made and not yet retired; never destroyed, so blocks
// released during the process's exit still find theirs.
struct Registry {
    std::mutex mutex;
    std::vector<btkMemMgr*> managers;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

btkMemMgr* newManager(int flags, long long limit) {
    auto* m = new btkMemMgr;
    m->flags = flags;
    m->limit = limit < 0 ? -1 : limit;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.managers.push_back(m);
    return m;
}

btkMemMgr* processManager() {
    static btkMemMgr* m = newManager(0, -1);
    return m;
}

// A thread's manager is retired when the thread ends, unless blocks of it
// are still live: those may be released later from any thread.
void retire(btkMemMgr* m) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    {
        std::lock_guard<std::mutex> mlock(m->mutex);
        if (m->blocks != 0)
            return;
    }
    r.managers.erase(std::remove(r.managers.begin(), r.managers.end(), m), r.managers.end());
    delete m;
}

thread_local btkMemMgr* tManager = nullptr;
thread_local bool tEnded = false;

struct ThreadManagerEnd {
    ~ThreadManagerEnd() {
        tEnded = true;
        if (tManager)
            retire(std::exchange(tManager, nullptr));
    }
};

btkMemMgr* threadManager() {
    if (tManager)
        return tManager;
    if (tEnded)
        return processManager();  // the thread is ending: nothing may be retired later
    thread_local ThreadManagerEnd end;
    (void)end;
    tManager = newManager(0, -1);
    return tManager;
}

void exhausted(bool report, const char* text) {
    gOutOfMemory.store(1);
    if (report)
        BTK_ABORT(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. blocks
// ---------------------------------------------------------------------------

namespace btkmem {

void* allocate(btkMemMgr* manager, size_t size, unsigned flags, bool report) {
    if (!manager)
        manager = threadManager();
    if (size > kGreatestBlock) {
        exhausted(report, "getmem: out of memory");
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (h) {
        h->manager = manager;
        h->size = size;
        h->mark = kLiveMark;
        h->flags = flags;
        std::lock_guard<std::mutex> lock(manager->mutex);
        if (manager->admits(size)) {
            manager->link(h);
            return blockOf(h);
        }
    }
    std::free(h);
    exhausted(report, "getmem: out of memory");
    return nullptr;
}

void* reallocate(void* block, size_t size, bool report) {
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
    std::lock_guard<std::mutex> lock(m->mutex);
    const size_t old = h->size;
    if (size > old && !m->admits(size - old)) {
        exhausted(report, "relocmem: out of memory");
        return nullptr;
    }
    m->unlink(h);
    auto* moved = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
    if (!moved) {
        m->link(h);
        exhausted(report, "relocmem: out of memory");
        return nullptr;
    }
    moved->size = size;
    m->link(moved);
    if (size > old)
        std::memset(static_cast<char*>(blockOf(moved)) + old, 0, size - old);
    return blockOf(moved);
}

void release(void* block) {
    if (!block)
        return;
    BlockHeader* h = headerOf(block);
    if (h->mark != kLiveMark) {
        BTK_ABORT("rlsmem: not a live block of the memory manager");
        return;
    }
    btkMemMgr* m = h->manager;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->unlink(h);
        h->mark = kDeadMark;
    }
    std::free(h);
}

btkMemMgr* owner(const void* block) { return block ? headerOf(block)->manager : nullptr; }

}  // namespace btkmem

void* getmem(size_t size) { return btkmem::allocate(nullptr, size, 0, true); }

void* getmem_null(size_t size) { return btkmem::allocate(nullptr, size, 0, false); }

void* debug_getmem(size_t size) { return getmem(size); }

void relmem(void* p_block) {
    if (!p_block)
        return;
    void** slot = static_cast<void**>(p_block);
    btkmem::release(std::exchange(*slot, nullptr));
}

void rlsmem(void* block) { btkmem::release(block); }

void* relocmem(void* block, size_t size) {
    if (!block)
        return getmem(size);
    return btkmem::reallocate(block, size, true);
}

size_t getmem_area_size(const void* block) { return block ? headerOf(block)->size : 0; }

// ---------------------------------------------------------------------------
// 3. managers
// ---------------------------------------------------------------------------

btkMemMgr* alloc_memmgr(int flags, long long limit) { return newManager(flags, limit); }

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
    std::lock_guard<std::mutex> lock(manager->mutex);
    int n = 0;
    for (BlockHeader* h = manager->list.next; h != &manager->list; h = h->next, ++n)
        if (visit)
            visit(blockOf(h), h->size, (h->flags & btkmem::kStatic) != 0);
    return n;
}

int checkmem_chain() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int faults = 0;
    for (btkMemMgr* m : r.managers) {
        std::lock_guard<std::mutex> mlock(m->mutex);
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
    return faults;
}

int get_out_of_memory_status() { return gOutOfMemory.load(); }

int report_memory_leaks(int flag) {
    size_t blocks = 0;
    size_t bytes = 0;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (btkMemMgr* m : r.managers) {
            std::lock_guard<std::mutex> mlock(m->mutex);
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

int get_dbg_memory_config() { return gDbgConfig.load(); }

int btkSetDbgMemoryConfig(int config) { return gDbgConfig.exchange(config); }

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
