// Memory primitives: byte helpers, the scratch-buffer pool, the block
// sub-allocator and the keep-values flag.

#include "coretools/memutil.h"

#include "coretools/netcheck.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"

#include "ctinternal.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>
#include <cstring>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// Byte helpers
// ===========================================================================

void* mem_move(void* dst, const void* src, int len) {
    // Zero and negative lengths copy nothing; a negative one would otherwise turn into a huge
    // size_t.
    if (len > 0)
        std::memmove(dst, src, static_cast<size_t>(len));
    return dst;
}

void fill_mem(void* buf, int len, int byte) {
    constexpr int kPiece = 0xFFFF;  // the most one memset call is given
    auto* at = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // 100,000 bytes go as one piece of 65,535 and one of 34,465.
        const int piece = len < kPiece ? len : kPiece;
        std::memset(at, byte & 0xFF, static_cast<size_t>(piece));
        at += piece;
        len -= piece;
    }
}

// Swaps pairs from both ends inward: with five elements 0 and 4, then 1 and 3, while the middle
// one stays. Null or fewer than two elements count as success.
int array_reverse(void* base, int count, int elem_size) {
    if (!base || count < 2)
        return 1;
    auto* bytes = static_cast<char*>(base);
    for (int i = 0; i < count / 2; ++i)
        swap_objects(bytes + static_cast<size_t>(i) * elem_size,
                     bytes + static_cast<size_t>(count - 1 - i) * elem_size, elem_size);
    return 1;
}

// Moves the first n elements behind the others: a b c d e with n 2 becomes c d e a b. Returns 0,
// with the array untouched, when n is outside 0 to count - 1 or memory runs out.
int array_rotate(void* base, int elem_size, int n, int count) {
    if (!base || n < 0 || n >= count || elem_size <= 0)
        return 0;
    if (n == 0)
        return 1;
    constexpr size_t kStackBytes = 400;
    auto* bytes = static_cast<char*>(base);
    const size_t headBytes = static_cast<size_t>(elem_size) * n;
    const size_t tailBytes = static_cast<size_t>(elem_size) * (count - n);
    char stack[kStackBytes];
    char* aside = stack;
    // Measures the whole array although only the head is set aside; the head is smaller than the
    // whole, so it fits the stack buffer whenever the array does.
    if (static_cast<size_t>(elem_size) * count > kStackBytes &&
        !(aside = static_cast<char*>(getmem(headBytes))))
        return 0;
    std::memcpy(aside, bytes, headBytes);
    // The head has to be saved before this move overwrites it, and source and target may overlap,
    // which rules out memcpy.
    std::memmove(bytes, bytes + headBytes, tailBytes);
    std::memcpy(bytes + tailBytes, aside, headBytes);
    if (aside != stack)
        relmem(&aside);
    return 1;
}

// Orders two pointers of which at least one is expected to be null: 1 when only a is set, -1 when
// only b is, 0 when neither is. Two set pointers are reported as an error of the caller.
int check_pointers(const void* a, const void* b) {
    if (a && b) {
        dbg_err_crash("check_pointers", "neither pointers are null");
        return 0;
    }
    return a ? 1 : b ? -1 : 0;
}

// Fills dst, or a new block when dst is null, which then belongs to the caller. A null src leaves
// the block unfilled. The most it accepts is 20,480 bytes, and copying a buffer onto itself is
// refused.
void* str_alloc_or_copy(const void* src, void* dst, int len) {
    constexpr int kTooBig = 20481;
    if (len >= kTooBig) {
        log_fatal_error("str_alloc_or_copy", "too big structure");
        return nullptr;
    }
    if (len < 0 || (dst && src == dst)) {
        log_fatal_error("str_alloc_or_copy", "bad parametres: p_str_from or p_str_to");
        return nullptr;
    }
    if (!dst && !(dst = getmem(static_cast<size_t>(len))))
        return nullptr;
    if (src)
        std::memcpy(dst, src, static_cast<size_t>(len));
    return dst;
}

void print_name_message(const char* name, const char* message) {
    spg_printf("%s:  %s\n", name, message);
}

int get_computer_name(char* buf, int size) { return get_computer_name_raw(buf, size); }

int delete_file_by_wname(const wchar16* name) { return pfa_delete_by_wname(name); }

// ===========================================================================
// Scratch buffers
// ===========================================================================

namespace {

void** gScratchPool = nullptr;  // the free buffers; the last released on top
std::atomic<thrMutex*> gScratchMutex{nullptr};

// The pool is locked only while more than one thread may run the core.
thrMutex* scratchMutex() {
    return thrThread_IsInMTSection() ? lazyMutex(gScratchMutex, false) : nullptr;
}

}  // namespace

// Reuses the buffer released last and allocates only when the pool is empty. The result is 1
// either way, so a failed allocation shows only as a null in *out.
int scratch_buf_get(void** out) {
    void* buffer = nullptr;
    {
        // Reading the top and shrinking the pool must happen under one lock, or two threads could
        // take the same buffer. The allocation below runs outside it.
        ScopedMutex lock(scratchMutex());
        const int count = xar_count(gScratchPool);
        if (count > 0) {
            buffer = gScratchPool[count - 1];
            xar_shrink(&gScratchPool, 1);
        }
    }
    if (!buffer)
        buffer = getmem(SCRATCH_BUF_SIZE);
    *out = buffer;
    return 1;
}

// Puts the buffer into the pool instead of freeing it and nulls the caller's pointer, so a second
// release through the same variable does nothing. The buffer must have SCRATCH_BUF_SIZE bytes,
// since a later get hands it out as such.
int scratch_buf_release(void** buf) {
    if (!buf || !*buf)
        return 1;
    ScopedMutex lock(scratchMutex());
    xar_alloc_or_append(&gScratchPool, 1, buf, sizeof(void*), 1);
    *buf = nullptr;
    return 1;
}

// ===========================================================================
// Block sub-allocator
// ===========================================================================

namespace {

constexpr int kDefaultBlockSize = 0xFF9B;  // 65,435 bytes

// Returns to the caller only in run mode 0; in other modes it goes on to crash().
void refuseBlockRequest(const char* message) {
    spg_printf("%s", message);
    if (get_run_mode() != 0)
        crash();
}

}  // namespace

// Cuts size bytes from the last block, or from a new one when they do not fit. reserve must fit
// behind the piece but is not counted as used: in a block of 100 with 70 used, size 20 and reserve
// 15 need 105, so a new block is opened.
void* block_getmem(mem_block** blocks, int size, int block_size, int reserve) {
    if (block_size == 0)
        block_size = kDefaultBlockSize;
    // The sum is made in long long because two large int values could overflow.
    if (!blocks || size < 0 || reserve < 0 || block_size < 0 ||
        static_cast<long long>(size) + reserve > block_size) {
        refuseBlockRequest("block_getmem: requested size larger than block!\n");
        return nullptr;
    }
    // Only the last block is considered; room left in earlier blocks stays unused.
    const int count = xar_count(*blocks);
    mem_block* last = count > 0 ? &(*blocks)[count - 1] : nullptr;
    if (!last || static_cast<long long>(last->used) + size + reserve > block_size) {
        mem_block fresh{static_cast<char*>(getmem(static_cast<size_t>(block_size))), 0};
        if (!fresh.base)
            return nullptr;
        last =
            static_cast<mem_block*>(xar_alloc_or_append(blocks, 1, &fresh, sizeof(mem_block), 10));
        if (!last) {
            rlsmem(fresh.base);
            return nullptr;
        }
    }
    char* piece = last->base + last->used;
    // Pieces follow one another without padding, so the alignment of the next one depends on the
    // sizes asked for.
    last->used += size;
    return piece;
}

// Takes back the last n bytes of the last block, so pieces have to be returned in reverse order.
// Asking for more than that block has in use is refused.
void block_truncate(mem_block** blocks, int n) {
    if (!blocks || !*blocks)
        return;
    const int count = xar_count(*blocks);
    mem_block* last = count > 0 ? &(*blocks)[count - 1] : nullptr;
    if (!last || n < 0 || last->used < n) {
        refuseBlockRequest("block_truncate: requested size larger than block!\n");
        return;
    }
    last->used -= n;
}

void block_free_all(mem_block** blocks) {
    if (!blocks || !*blocks)
        return;
    const int count = xar_count(*blocks);
    for (int i = 0; i < count; ++i) {
        relmem(&(*blocks)[i].base);
        // The count is zeroed only while the keep-values flag is 0.
        keep_values_store(&(*blocks)[i].used, 0);
    }
    xar_free(blocks);
}

// ===========================================================================
// Keep-values flag
// ===========================================================================

namespace {

std::atomic<int> gKeepValues{0};

}  // namespace

// Returns the former flag so that a caller can restore it.
int keep_values_set(int flag) { return gKeepValues.exchange(flag); }

int keep_values_get() { return gKeepValues.load(); }

// Stores value only while the flag is 0 and out is not null; the result does not tell which
// happened.
int keep_values_store(int* out, int value) {
    if (gKeepValues.load() == 0 && out)
        *out = value;
    return 0;
}
