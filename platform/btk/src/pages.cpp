// Pages about to be written, mapped in one go (see btk/pages.h).

#include "btk/pages.h"

#include "winshim/syscall.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

void btkMapPagesForWrite(void* start, std::size_t bytes) noexcept {
    if (bytes < kBtkMapPagesLeast)
        return;
    static const std::uintptr_t page =
        static_cast<std::uintptr_t>(winshim::sys::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(start);
    // The first and last page may hold others' bytes too: mapping leaves
    // content as it is.
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t end = (begin + bytes + page - 1) & ~(page - 1);
    // Refused (an older system, memory short): the pages fault in as written.
    winshim::sys::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}
