// The pool of kept blocks: a free list per power-of-two size class, one lock.

#include "xobject/xblockpool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define XBLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XBLOCK_ASAN 1
#endif
#endif
#ifdef XBLOCK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr int kMinShift = 12;  // 4 KiB
constexpr int kMaxShift = 24;  // 16 MiB
constexpr int kClasses = kMaxShift - kMinShift + 1;
constexpr int kUnpooled = -1;

// Every block starts with its class, padded to malloc's alignment.
struct alignas(alignof(std::max_align_t)) Header {
    int sizeClass;
    Header* next;  // while kept
};

struct Pool {
    std::mutex lock;
    Header* kept[kClasses] = {};
    std::size_t keptBytes = 0;
    std::size_t keptBlocks = 0;
    std::atomic<bool> shutDown{false};
    std::atomic<std::size_t> live{0};
};

// Never destroyed: blocks may be released while other libraries unload.
Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

std::size_t classBytes(int c) { return std::size_t{1} << (c + kMinShift); }

// A kept block is out of bounds for AddressSanitizer until handed out again,
// so a use after release is still caught.
void keptUnusable([[maybe_unused]] Header* h, [[maybe_unused]] int c) {
#ifdef XBLOCK_ASAN
    ASAN_POISON_MEMORY_REGION(h + 1, classBytes(c));
#endif
}

void keptUsable([[maybe_unused]] Header* h, [[maybe_unused]] int c) {
#ifdef XBLOCK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(h + 1, classBytes(c));
#endif
}

int classOf(std::size_t bytes) {
    if (bytes < classBytes(0) / 2 || bytes > classBytes(kClasses - 1))
        return kUnpooled;
    int c = 0;
    while (classBytes(c) < bytes)
        ++c;
    return c;
}

// Frees the kept blocks when the library unloads (or the process ends).
struct Releaser {
    ~Releaser() { xBlockPoolShutdown(); }
} releaser;

}  // namespace

void* xBlockTryAllocate(std::size_t bytes) noexcept {
    if (bytes == 0)
        bytes = 1;
    const int c = classOf(bytes);
    Pool& p = pool();
    if (c != kUnpooled && !p.shutDown.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(p.lock);
        if (Header* h = p.kept[c]) {
            p.kept[c] = h->next;
            p.keptBytes -= classBytes(c);
            --p.keptBlocks;
            p.live.fetch_add(1, std::memory_order_relaxed);
            keptUsable(h, c);
            return h + 1;
        }
    }
    if (bytes > static_cast<std::size_t>(-1) - sizeof(Header))
        return nullptr;
    const std::size_t size = c == kUnpooled ? bytes : classBytes(c);
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h)
        return nullptr;
    h->sizeClass = c;
    h->next = nullptr;
    p.live.fetch_add(1, std::memory_order_relaxed);
    return h + 1;
}

void* xBlockAllocate(std::size_t bytes) {
    void* b = xBlockTryAllocate(bytes);
    if (!b)
        throw std::bad_alloc();
    return b;
}

void xBlockRelease(void* block) noexcept {
    if (!block)
        return;
    Header* h = static_cast<Header*>(block) - 1;
    const int c = h->sizeClass;
    Pool& p = pool();
    p.live.fetch_sub(1, std::memory_order_relaxed);
    if (c != kUnpooled && !p.shutDown.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(p.lock);
        // Again under the lock: a shutdown may have run since the first
        // look, and nothing frees what is kept after it.
        if (!p.shutDown.load(std::memory_order_relaxed) &&
            p.keptBytes + classBytes(c) <= kXBlockKeptBytes) {
            h->next = p.kept[c];
            p.kept[c] = h;
            keptUnusable(h, c);
            p.keptBytes += classBytes(c);
            ++p.keptBlocks;
            return;
        }
    }
    std::free(h);
}

xBlockPoolFigures xBlockPoolKept() noexcept {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    xBlockPoolFigures f;
    f.keptBytes = p.keptBytes;
    f.keptBlocks = p.keptBlocks;
    f.shutDown = p.shutDown.load();
    f.live = p.live.load(std::memory_order_relaxed);
    return f;
}

void xBlockPoolShutdown() noexcept {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    p.shutDown.store(true, std::memory_order_release);
    for (Header*& head : p.kept) {
        while (Header* h = head) {
            head = h->next;
            keptUsable(h, h->sizeClass);
            std::free(h);
        }
    }
    p.keptBytes = 0;
    p.keptBlocks = 0;
}
