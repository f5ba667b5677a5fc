#pragma once
// Object model: the pool behind blocks that leave a call with its results
// (sequence stores, the SOAP parser's pages).
//
// A released block is kept mapped for the next request of its size class
// instead of going back to the C library, which returns the heap's top to
// the system after a large call and faults the same pages in again on the
// next one. Blocks of 2 KiB to 16 MiB are rounded up to a power of two, at
// least 4 KiB, and kept, up to kXBlockKeptBytes in all; smaller ones and
// larger ones go straight to malloc/free. Any thread may take or release a block.
// xBlockPoolShutdown() (run when the library unloads) frees the kept
// blocks; a block released after it goes to free.

#include <cstddef>

// The most the pool keeps released, in bytes.
inline constexpr std::size_t kXBlockKeptBytes = std::size_t{32} << 20;

// A block of at least `bytes` bytes (1 when 0), aligned as malloc aligns;
// nullptr when the memory is not there.
void* xBlockTryAllocate(std::size_t bytes) noexcept;
// The same, raising std::bad_alloc instead of answering nullptr.
void* xBlockAllocate(std::size_t bytes);
// Gives back a block of xBlockAllocate / xBlockTryAllocate (nullptr: no-op).
void xBlockRelease(void* block) noexcept;

struct xBlockPoolFigures {
    std::size_t keptBytes = 0;   // released blocks kept for reuse
    std::size_t keptBlocks = 0;  // how many
    std::size_t live = 0;        // blocks handed out and not yet released
    bool shutDown = false;
};
xBlockPoolFigures xBlockPoolKept() noexcept;
// Frees the kept blocks; from then on releases go straight to free.
void xBlockPoolShutdown() noexcept;
