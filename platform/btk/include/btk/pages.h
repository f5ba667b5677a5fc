#pragma once
// Pages about to be written, mapped in one go.
//
// A page fault is dear on a virtual machine (about 14 us on ours, as long as
// writing several hundred kilobytes of mapped memory): a large block that is
// about to be filled front to back (a received frame's rest, a long message's
// text) is mapped with one system call rather than one fault per page. Only
// memory the caller writes in any case is worth it: mapping takes the memory
// at once, where faults would take only what gets written.

#include <cstddef>

// Below this, a block is left to fault in as it is written.
inline constexpr std::size_t kBtkMapPagesLeast = std::size_t{16} << 10;

// Maps the pages that hold [start, start + bytes) (memory the caller owns)
// for writing, where the system can (Linux 5.14 and later); their content
// stays as it is. Elsewhere, and for blocks under kBtkMapPagesLeast, the
// pages fault in as they are written. Any thread.
void btkMapPagesForWrite(void* start, std::size_t bytes) noexcept;
