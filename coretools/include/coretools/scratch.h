#pragma once
// Area runtime: owners of the core's local blocks.
//
// `Scratch<T, Local>` is a work buffer of `count` entries that lives for one
// scope: in a fixed local array up to `Local` entries (no allocation on the
// common small sizes), else one block from the base library's getmem,
// released when the owner goes. get() is null only when the base library
// refused the block (its report returned).
//
// `MemBlock<T>` owns one block that a function takes with getmem and must
// give back with rlsmem on every path; release() hands it on.
//
// Both belong to the scope that made them; neither is copied or locked.

#include "btk/mem.h"

#include <cstddef>
#include <memory>

namespace coretools {

// Leaves a Scratch's entries as they come: the local array uninitialised,
// an allocated block zero-filled (getmem's own fill).
struct ScratchNoFill {};
inline constexpr ScratchNoFill kScratchNoFill{};

template <typename T, int Local>
class Scratch {
public:
    // Every entry set to `fill`.
    explicit Scratch(long count, T fill = T()) : Scratch(count, kScratchNoFill) {
        for (long i = 0; mData && i < count; ++i)
            mData[i] = fill;
    }
    Scratch(long count, ScratchNoFill)
        : mData(count <= Local ? mLocal
                               : static_cast<T*>(getmem(sizeof(T) * static_cast<size_t>(count)))) {}
    ~Scratch() {
        if (mData != mLocal)
            rlsmem(mData);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* get() { return mData; }
    bool isLocal() const { return mData == mLocal; }

private:
    T mLocal[Local];
    T* mData;
};

struct RlsmemDeleter {
    void operator()(void* block) const { rlsmem(block); }
};

// One getmem block, given back with rlsmem when the owner goes.
template <typename T>
using MemBlock = std::unique_ptr<T, RlsmemDeleter>;

// `count` entries of T from getmem (zero-filled), owned; null when refused.
template <typename T>
MemBlock<T> getmem_owned(size_t count) {
    return MemBlock<T>(static_cast<T*>(getmem(sizeof(T) * count)));
}

}  // namespace coretools
