#pragma once
// Every form of the global operator new and delete, replaced for a whole
// test program by the one source that expands MHVX_REPLACE_GLOBAL_NEW(take)
// at namespace scope: new takes its block from `take(size)`, which answers
// a block or throws std::bad_alloc (the nothrow forms answer null instead),
// and delete gives it back to std::free. For tests that count or fail the
// C++ heap's allocations.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace testsupport {

// Out of line, so no caller sees a block of operator new go to free.
[[gnu::noinline]] inline void freeReplacedBlock(void* p) noexcept { std::free(p); }

}  // namespace testsupport

#define MHVX_REPLACE_GLOBAL_NEW(take)                                                            \
    void* operator new(std::size_t size) { return take(size); }                                  \
    void* operator new[](std::size_t size) { return take(size); }                                \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                       \
        try {                                                                                    \
            return take(size);                                                                   \
        } catch (const std::bad_alloc&) {                                                        \
            return nullptr;                                                                      \
        }                                                                                        \
    }                                                                                            \
    void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {                 \
        return operator new(size, tag);                                                          \
    }                                                                                            \
    void operator delete(void* p) noexcept { testsupport::freeReplacedBlock(p); }                \
    void operator delete[](void* p) noexcept { testsupport::freeReplacedBlock(p); }              \
    void operator delete(void* p, std::size_t) noexcept { testsupport::freeReplacedBlock(p); }   \
    void operator delete[](void* p, std::size_t) noexcept { testsupport::freeReplacedBlock(p); } \
    void operator delete(void* p, const std::nothrow_t&) noexcept {                              \
        testsupport::freeReplacedBlock(p);                                                       \
    }                                                                                            \
    void operator delete[](void* p, const std::nothrow_t&) noexcept {                            \
        testsupport::freeReplacedBlock(p);                                                       \
    }
