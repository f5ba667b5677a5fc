#pragma once
// Core-wide: one owner for the layers' C handles (`pfa*`, `ugc_file*`).
//
// `HandleOwner<T, Dispose>` holds one `T*` for one scope, as the core's own
// code holds a handle while its C interface keeps raw pointers, and hands it
// to a disposer when the scope ends: `Dispose` unless the constructor names
// another. A disposer takes `T**`, as the layers' free and dispose calls do,
// so address() can give the same `T**` to a layer call that allocates or
// replaces the handle, which the owner then holds. The disposer runs for a
// null handle too (the file layer's free traces one under its trace run
// mode); one that must skip null checks itself, and `closeTaken` makes such
// a disposer from a closer of `T*`. release() hands the handle on, reset()
// disposes of it early, swap() trades two owners' handles without disposing
// of either. Moves, never copies; nothing here locks.
//
// Contracts:
// - A disposer must leave the handle null (`*handle == nullptr`) when it
//   returns, whatever it answers: reset() and a move assignment leave the
//   owner holding what the disposer left, and a disposer that left the old
//   pointer there would have it disposed of a second time by the destructor.
// - address() on an owner that holds a handle gives the slot as it is: a
//   layer call writing through it overwrites the handle without disposing of
//   it. Call reset() first unless the call itself takes the old handle (a
//   layer call that replaces a handle in place).

#include <utility>

namespace coretools {

template <typename T, int (*Dispose)(T**)>
class HandleOwner {
public:
    using Disposer = int (*)(T**);

    HandleOwner() = default;
    explicit HandleOwner(T* handle, Disposer dispose = Dispose)
        : mHandle(handle), mDispose(dispose) {}
    ~HandleOwner() { reset(); }
    HandleOwner(HandleOwner&& other) noexcept
        : mHandle(other.release()), mDispose(other.mDispose) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) {
            reset();
            mDispose = other.mDispose;
            mHandle = other.release();
        }
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;

    T* get() const { return mHandle; }
    T* operator->() const { return mHandle; }
    T** address() { return &mHandle; }  // no disposal: see the contracts above
    T* release() { return std::exchange(mHandle, nullptr); }
    void reset() { mDispose(&mHandle); }
    void swap(HandleOwner& other) noexcept {
        std::swap(mHandle, other.mHandle);
        std::swap(mDispose, other.mDispose);
    }

private:
    T* mHandle = nullptr;
    Disposer mDispose = Dispose;
};

// A disposer from a closer of `T*`: the handle leaves its owner first, then
// is closed; a null one is not handed to the closer. The closer's answer is
// passed on.
template <typename T, int (*Close)(T*)>
int closeTaken(T** handle) {
    T* taken = std::exchange(*handle, nullptr);
    return taken ? Close(taken) : 0;
}

}  // namespace coretools
