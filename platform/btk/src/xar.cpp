// Expandable and chunked arrays, pointer sorts (btk/xar.h).
//
// Divisions, in order:
//   1. array headers, the live list, growth
//   2. expandable arrays
//   3. chunked arrays
//   4. pointer sorts and swaps
#include "btk/xar.h"
#include "btk/memdebug.h"

#include "btk/abort.h"
#include "mem_block.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

// ---------------------------------------------------------------------------
// 1. array headers, the live list, growth
// ---------------------------------------------------------------------------

namespace {

// The header (btk/xar.h), kept so that elements are 16-byte aligned.
struct alignas(16) XarHeader : btkXarHead {};
// Element addresses are found by adding the header size to the block address, so a header of
// another size would break both the alignment and the constant the public header relies on.
static_assert(sizeof(XarHeader) == 32 && sizeof(XarHeader) == btkXarHeaderBytes,
              "the header keeps elements 16-byte aligned");

// Sets the capacity and its copies for the inline append.
void setCapacity(XarHeader* h, int64_t capacity) {
    // The cast holds because callers cap the capacity at maxCount, which fits an int. An element
    // size other than 4 or 8 leaves both copies at 0, so a count compared with either finds no
    // room.
    h->capacity = static_cast<int32_t>(capacity);
    h->capacity4 = h->elemSize == 4 ? h->capacity : 0;
    h->capacity8 = h->elemSize == 8 ? h->capacity : 0;
}

// Arrays may not pass 2 GiB, so counts and byte sizes fit an int.
constexpr int64_t kGreatestBytes = INT32_MAX - static_cast<int64_t>(sizeof(XarHeader));

// Zero means no limit beyond the 2 GiB bound.
std::atomic<int> gCountLimit{0};
// While set, a call that adds elements moves the array even when it has room, which exposes
// callers that keep old element addresses.
std::atomic<int> gForceMove{0};

}  // namespace

// Non-zero sends xar_append_general past its shortcut, which neither updates the live list nor
// honours forced moves.
std::atomic<int> btk_xar_general_only{0};

// Derives the flag from both of its inputs, so it has to run after either of them changes; until
// then appends follow the old setting.
void btkmem::refreshArrayPath() {
    btk_xar_general_only.store(dbgConfig.load() != 0 || gForceMove.load() != 0);
}

namespace {

// The live arrays, kept while memory debugging is on.
struct LiveArrays {
    std::mutex mutex;
    // Keyed by the element address that callers hold, not by the header address.
    std::unordered_set<const void*> set;
};

// The list is created on first use and never deleted, so arrays freed by static destructors at
// exit still find it and its mutex.
LiveArrays& liveArrays() {
    static LiveArrays* l = new LiveArrays;
    return *l;
}

void noteBorn(const void* arr) {
    if (!get_dbg_memory_config())
        return;
    LiveArrays& l = liveArrays();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.set.insert(arr);
}

void noteGone(const void* arr) {
    if (!get_dbg_memory_config())
        return;
    LiveArrays& l = liveArrays();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.set.erase(arr);
}

bool isLive(const void* arr) {
    LiveArrays& l = liveArrays();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.set.count(arr) != 0;
}

// Steps back over the header without reading anything, so the result means something only if arr
// really is the element address of an array.
XarHeader* headerOf(const void* arr) {
    return reinterpret_cast<XarHeader*>(const_cast<char*>(static_cast<const char*>(arr)) -
                                        sizeof(XarHeader));
}

char* elementsOf(XarHeader* h) { return reinterpret_cast<char*>(h) + sizeof(XarHeader); }

// The header of a non-null array, or null (reported) when memory debugging
// knows it is not one.
XarHeader* checked(const void* arr, const char* name) {
    // The lookup compares addresses only and comes before any header is read, so a stale or
    // foreign pointer is reported without being followed. With debugging off, the pointer is taken
    // at its word.
    if (get_dbg_memory_config() && !isLive(arr)) {
        err_crash(name, "not an expandable array");
        return nullptr;
    }
    return headerOf(arr);
}

// The holding variable's array: null (reported) for a null address.
XarHeader* held(void* p_arr, const char* name, bool nullArrayIsFault) {
    if (!p_arr) {
        err_crash(name, "null array address");
        return nullptr;
    }
    void* arr = *static_cast<void**>(p_arr);
    if (!arr) {
        if (nullArrayIsFault)
            err_crash(name, "null array");
        return nullptr;
    }
    return checked(arr, name);
}

void*& slot(void* p_arr) { return *static_cast<void**>(p_arr); }

XarHeader* make(btkMemMgr* manager, int count, int elemSize, int growth, const char* name) {
    if (count < 0 || elemSize < 1 || growth < 0) {
        err_crash(name, "invalid count %d, element size %d or growth %d", count, elemSize, growth);
        return nullptr;
    }
    const int maxCount = xar_max_count_get(elemSize);
    if (count > maxCount) {
        err_crash(name, "too many elements: %d (greatest %d)", count, maxCount);
        return nullptr;
    }
    // A growth of 0 is stored as given but counts as 1 here, so an empty array normally has room
    // for one element. The first capacity is the larger of count and step, not a multiple of the
    // step: count 5 with growth 8 gives 8, count 20 with growth 8 gives 20.
    const int step = std::max(growth, 1);
    const int capacity = std::min(std::max(count, step), maxCount);
    auto* h = static_cast<XarHeader*>(
        btkmem::allocate(manager, sizeof(XarHeader) + static_cast<size_t>(capacity) * elemSize,
                         btkmem::kArray, true));
    if (!h)
        return nullptr;
    h->count = count;
    h->elemSize = elemSize;
    h->growth = growth;
    // The greatest count is fixed at creation, so a later change of the count limit does not
    // affect this array.
    h->maxCount = maxCount;
    setCapacity(h, capacity);
    noteBorn(elementsOf(h));
    return h;
}

// Every block already carries two headers, so growing a small array by one
// or two elements at a time only pays for more moves: an array that grows
// gets room for at least this many (small) elements, and at least a cache
// line's worth.
constexpr int64_t kLeastGrownCount = 4;
// For 8-byte elements this asks for 8 of them, for 4-byte elements 16; from 17 bytes up the least
// count of 4 is the stronger rule.
constexpr int64_t kLeastGrownBytes = 64;
constexpr int kLeastGrownElemLimit = 1024;

// The capacity an array grows to for `wanted` elements: whole steps, at least
// twice the old capacity (amortised appends), at most the greatest count.
// (Divisions only where they can change the answer: each is slow enough to
// show in a growth.)
int64_t grownCapacity(const XarHeader* h, int64_t wanted) {
    // With 4-byte elements, growth 8 and capacity 8, wanting 9 rounds up to 16, which doubling
    // also gives. Doubling is not rounded again: growth 10 and capacity 13, wanting 14, gives 26.
    // With 8-byte elements, growth 1 and capacity 1, wanting 2 gives 2 at first, and the
    // small-array rule lifts it to 8. The arithmetic is 64-bit because twice the capacity can pass
    // an int before the final cap.
    const int64_t step = h->growth;
    int64_t capacity = step > 1 ? (wanted + step - 1) / step * step : wanted;
    capacity = std::max<int64_t>(capacity, 2 * int64_t{h->capacity});
    if (h->elemSize <= kLeastGrownElemLimit &&
        (capacity < kLeastGrownCount || capacity * h->elemSize < kLeastGrownBytes))
        capacity = std::max({capacity, kLeastGrownCount, kLeastGrownBytes / h->elemSize});
    return std::min<int64_t>(std::max(capacity, wanted), h->maxCount);
}

// Makes room for `wanted` elements in the array held at p_arr; the header may
// move. False (reported) when the count is past the greatest or memory ran
// out.
bool reserve(void* p_arr, XarHeader*& h, int64_t wanted, const char* name) {
    if (wanted > h->maxCount) {
        err_crash(name, "too many elements: %lld (greatest %d)", static_cast<long long>(wanted),
                  h->maxCount);
        return false;
    }
    // A call that adds nothing never moves the array, even with forced moves on. One that does add
    // takes its new size from grownCapacity, so a forced move also doubles the room, up to the
    // greatest count.
    const bool move = gForceMove.load() && wanted > h->count;
    if (wanted <= h->capacity && !move)
        return true;
    const int64_t capacity = grownCapacity(h, wanted);
    const size_t bytes = sizeof(XarHeader) + static_cast<size_t>(capacity) * h->elemSize;
    XarHeader* grown;
    if (move) {
        grown = static_cast<XarHeader*>(
            btkmem::allocate(btkmem::owner(h), bytes, btkmem::kArray, true));
        if (grown) {
            // Only the header and the elements in use are copied. The old block is released after
            // the copy, and its live entry goes first: once released, the address could belong to
            // a new array, whose entry a late erase would remove.
            std::memcpy(grown, h, sizeof(XarHeader) + static_cast<size_t>(h->count) * h->elemSize);
            noteGone(elementsOf(h));
            btkmem::release(h);
        }
    } else {
        grown = static_cast<XarHeader*>(btkmem::reallocate(h, bytes, true));
        if (grown && grown != h) {
            noteGone(elementsOf(h));
        }
    }
    if (!grown)
        return false;
    if (grown != h || move)
        noteBorn(elementsOf(grown));
    // The header that came across still holds the old capacity. After this, both the caller's h
    // and the variable at p_arr must follow the block; any other copy of the array's address may
    // be stale.
    setCapacity(grown, capacity);
    h = grown;
    slot(p_arr) = elementsOf(h);
    return true;
}

// The index is widened before it is multiplied, so offsets beyond the int range do not wrap. There
// is no range check; callers also use it for the end of the elements and the end of the capacity.
char* elementAt(XarHeader* h, int64_t index) {
    return elementsOf(h) + static_cast<size_t>(index) * h->elemSize;
}

// Opens n elements before index (0..count) and fills them from elems, or
// with zeros. Answers the first of them, or null (reported).
void* openGap(void* p_arr, int index, int n, const void* elems, const char* name) {
    XarHeader* h = held(p_arr, name, true);
    if (!h)
        return nullptr;
    // An index equal to the count is allowed and makes this an append. With n 0 and a valid index,
    // the address of that position comes back, so the answer is still non-null.
    if (n < 0 || index < 0 || index > h->count) {
        err_crash(name, "invalid index %d or count %d (count is %d)", index, n, h->count);
        return nullptr;
    }
    // elems may point into the array itself, which may move: copy it aside.
    const char* source = static_cast<const char*>(elems);
    const size_t bytes = static_cast<size_t>(n) * h->elemSize;
    char* aside = nullptr;
    // The test runs to the end of the capacity, not of the count, since the whole block may be
    // replaced. Even without a move, opening the gap could shift the source elements before they
    // are copied.
    if (source && source >= elementsOf(h) && source < elementAt(h, h->capacity)) {
        aside = static_cast<char*>(getmem_null(bytes));
        if (!aside && bytes) {
            BTK_ABORT("xar: out of memory");
            return nullptr;
        }
        std::memcpy(aside, source, bytes);
        source = aside;
    }
    void* first = nullptr;
    if (reserve(p_arr, h, static_cast<int64_t>(h->count) + n, name)) {
        // With count 5, index 2 and n 3, elements 2 to 4 go to 5 to 7, positions 2 to 4 are filled
        // and the count becomes 8. The ranges overlap when n is less than the number of elements
        // shifted, hence memmove. The count still has its old value here, because the length of
        // the tail is worked out from it.
        std::memmove(elementAt(h, index + static_cast<int64_t>(n)), elementAt(h, index),
                     static_cast<size_t>(h->count - index) * h->elemSize);
        if (source)
            std::memcpy(elementAt(h, index), source, bytes);
        else
            std::memset(elementAt(h, index), 0, bytes);
        h->count += n;
        first = elementAt(h, index);
    }
    rlsmem(aside);
    return first;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. expandable arrays
// ---------------------------------------------------------------------------

void* xar_alloc(int count, int elem_size, int growth) {
    return memmgr_xar_alloc(nullptr, count, elem_size, growth);
}

void* memmgr_xar_alloc(btkMemMgr* manager, int count, int elem_size, int growth) {
    XarHeader* h = make(manager, count, elem_size, growth, "xar_alloc");
    return h ? elementsOf(h) : nullptr;
}

int xar_count(const void* arr) {
    if (!arr)
        return 0;
    XarHeader* h = checked(arr, "xar_count");
    return h ? h->count : 0;
}

// The four outputs are optional. A null or unknown array answers 92 and sets those supplied to 0,
// so callers never read leftovers.
int xar_params(const void* arr, int* elem_size, int* count, int* growth, int* max_count) {
    XarHeader* h = arr ? checked(arr, "xar_params") : nullptr;
    if (elem_size)
        *elem_size = h ? h->elemSize : 0;
    if (count)
        *count = h ? h->count : 0;
    if (growth)
        *growth = h ? h->growth : 0;
    if (max_count)
        *max_count = h ? h->maxCount : 0;
    return h ? 0 : 92;
}

int xar_max_count_get(int elem_size) {
    if (elem_size < 1)
        return 0;
    // For 8-byte elements the bound is 2147483615 / 8 = 268435451. It leaves room for the header,
    // so the size of a full block still fits an int.
    const int64_t bound = kGreatestBytes / elem_size;
    const int limit = gCountLimit.load();
    return static_cast<int>(limit > 0 ? std::min<int64_t>(bound, limit) : bound);
}

// Zero or a negative value lifts the limit. The former setting is returned so that a caller can
// put it back, and arrays that already exist keep the greatest count they were made with.
int btkXarSetCountLimit(int limit) { return gCountLimit.exchange(std::max(limit, 0)); }

// Passing no source makes openGap fill the new elements with zeros. The answer is the first new
// element, not the array, whose address may have changed.
void* xar_extend(void* p_arr, int n) {
    XarHeader* h = held(p_arr, "xar_extend", true);
    return h ? openGap(p_arr, h->count, n, nullptr, "xar_extend") : nullptr;
}

void* xar_append_general(void* p_arr, int n, const void* elems) {
    // An append that only needs room, with nothing switched on, grows the
    // array here; every other case goes the general way.
    char* arr = p_arr ? static_cast<char*>(slot(p_arr)) : nullptr;
    // A null elems asks for zeros and a count below 1 needs openGap's checks, so neither can use
    // the shortcut. The flag also covers memory debugging, which is why this branch reads the
    // header unchecked and makes no live-list entries.
    if (arr && elems && n > 0 && !btk_xar_general_only.load(std::memory_order_relaxed)) {
        XarHeader* h = headerOf(arr);
        const int64_t wanted = int64_t{h->count} + n;
        const size_t size = static_cast<size_t>(h->elemSize);
        const char* source = static_cast<const char*>(elems);
        const size_t bytes = static_cast<size_t>(n) * size;
        // The last test demands a source wholly outside the elements and their spare room, since
        // it is read after the old block may be gone. An overlapping source falls through to
        // openGap, which copies it aside first.
        if (wanted > h->capacity && wanted <= h->maxCount &&
            (source + bytes <= arr || source >= elementAt(h, h->capacity))) {
            const int64_t capacity = grownCapacity(h, wanted);
            auto* grown = static_cast<XarHeader*>(btkmem::reallocate(
                h, sizeof(XarHeader) + static_cast<size_t>(capacity) * size, true));
            if (!grown)
                return nullptr;
            setCapacity(grown, capacity);
            slot(p_arr) = elementsOf(grown);
            // The end is taken from the new block and the old count, before the count is raised,
            // so it is also the address to return.
            char* end = elementAt(grown, grown->count);
            std::memcpy(end, source, bytes);
            grown->count += n;
            return end;
        }
    }
    XarHeader* h = held(p_arr, "xar_append", true);
    return h ? openGap(p_arr, h->count, n, elems, "xar_append") : nullptr;
}

void* xar_insert(void* p_arr, int index, int n, const void* elems) {
    return openGap(p_arr, index, n, elems, "xar_insert");
}

void* xar_replicate(void* p_arr, int from, int to) {
    XarHeader* h = held(p_arr, "xar_replicate", true);
    if (!h)
        return nullptr;
    if (from < 0 || from >= h->count) {
        err_crash("xar_replicate", "invalid index %d (count is %d)", from, h->count);
        return nullptr;
    }
    // The copy is inserted before position `to`, not written over it: {a, b, c} from 2 to 0
    // becomes {c, a, b, c}. The source lies inside the array, so openGap sets it aside before
    // anything moves.
    return openGap(p_arr, to, 1, elementAt(h, from), "xar_replicate");
}

int xar_remove(void* p_arr, int index, int n) {
    XarHeader* h = held(p_arr, "xar_remove", true);
    if (!h)
        return 92;
    // Comparing n with count - index avoids the overflow that index + n could cause. A null array
    // answers 92 and bad arguments 9.
    if (n < 0 || index < 0 || index > h->count || n > h->count - index) {
        err_crash("xar_remove", "invalid index %d or count %d (count is %d)", index, n, h->count);
        return 9;
    }
    // With count 6, index 1 and n 2, elements 3 to 5 move down to 1 to 3 and the count becomes 4.
    // The capacity stays, so no address of the array changes, though the later elements do move
    // within it.
    std::memmove(elementAt(h, index), elementAt(h, static_cast<int64_t>(index) + n),
                 static_cast<size_t>(h->count - index - n) * h->elemSize);
    h->count -= n;
    return 0;
}

int xar_resize(void* p_arr, int count) {
    XarHeader* h = held(p_arr, "xar_resize", true);
    if (!h)
        return 92;
    if (count < 0) {
        err_crash("xar_resize", "invalid count %d", count);
        return 9;
    }
    if (count > h->count) {
        const int old = h->count;
        // A refused reserve leaves h on the old array, so its greatest count can still tell the
        // two failures apart: 9 for too many elements, 65 for no memory.
        if (!reserve(p_arr, h, count, "xar_resize"))
            return count > h->maxCount ? 9 : 65;
        // Spare room can hold elements that an earlier shrink or remove left behind, so the new
        // ones are cleared even if the block did not move.
        std::memset(elementAt(h, old), 0, static_cast<size_t>(count - old) * h->elemSize);
    }
    h->count = count;
    return 0;
}

int xar_shrink(void* p_arr, int n) {
    XarHeader* h = held(p_arr, "xar_shrink", true);
    if (!h)
        return 92;
    if (n < 0 || n > h->count) {
        err_crash("xar_shrink", "invalid count %d (count is %d)", n, h->count);
        return 9;
    }
    // Drops elements from the end by lowering the count. Their bytes and the capacity stay, so
    // later appends can reuse the room.
    h->count -= n;
    return 0;
}

void* xar_cpy(const void* src, void* p_dst) {
    if (!p_dst) {
        err_crash("xar_cpy", "null array address");
        return nullptr;
    }
    // Copying an array onto its own variable must stop here, because the free below would destroy
    // the source.
    if (slot(p_dst) == src)
        return slot(p_dst);
    // The source is checked before the destination is freed, so an unknown source leaves the
    // destination as it was. A null source is valid and just frees it. If the new array cannot be
    // made, the old contents are already gone.
    XarHeader* s = src ? checked(src, "xar_cpy") : nullptr;
    if (src && !s)
        return nullptr;
    xar_free(p_dst);
    if (!s)
        return nullptr;
    XarHeader* d = make(btkmem::owner(s), s->count, s->elemSize, s->growth, "xar_cpy");
    if (!d)
        return nullptr;
    // A non-zero itemSize marks a chunked array's outer array; har_copy relies on it being carried
    // over here.
    d->itemSize = s->itemSize;
    std::memcpy(elementsOf(d), elementsOf(s), static_cast<size_t>(s->count) * s->elemSize);
    slot(p_dst) = elementsOf(d);
    return slot(p_dst);
}

void* xar_concat(void* p_arr, const void* src) {
    if (!p_arr) {
        err_crash("xar_concat", "null array address");
        return nullptr;
    }
    XarHeader* s = src ? checked(src, "xar_concat") : nullptr;
    // A null or empty source answers null and changes nothing; a missing destination is not even
    // created.
    if (!s || s->count == 0)
        return nullptr;
    if (!slot(p_arr)) {
        XarHeader* d = make(nullptr, 0, s->elemSize, s->growth, "xar_concat");
        if (!d)
            return nullptr;
        slot(p_arr) = elementsOf(d);
    }
    XarHeader* d = held(p_arr, "xar_concat", true);
    if (!d)
        return nullptr;
    if (d->elemSize != s->elemSize) {
        err_crash("xar_concat", "unequal element sizes %d and %d", d->elemSize, s->elemSize);
        return nullptr;
    }
    // The destination may be the source itself: {1, 2} becomes {1, 2, 1, 2}, because openGap
    // copies aside a source that lies in the array it grows.
    return openGap(p_arr, d->count, s->count, src, "xar_concat");
}

void xar_free(void* p_arr) {
    if (!p_arr || !slot(p_arr))
        return;
    XarHeader* h = checked(slot(p_arr), "xar_free");
    if (!h)
        return;
    // The live entry goes before the block, as in a forced move, and the caller's variable is
    // cleared so that a second free through it does nothing. Other copies of the address are left
    // dangling.
    noteGone(slot(p_arr));
    btkmem::release(h);
    slot(p_arr) = nullptr;
}

namespace {

// The array held at p_arr, made first when missing; null (reported) for an
// existing array of another element size.
XarHeader* madeOrHeld(void* p_arr, int elemSize, int growth, const char* name) {
    if (!p_arr) {
        err_crash(name, "null array address");
        return nullptr;
    }
    if (!slot(p_arr)) {
        XarHeader* h = make(nullptr, 0, elemSize, growth, name);
        if (h)
            slot(p_arr) = elementsOf(h);
        return h;
    }
    XarHeader* h = held(p_arr, name, true);
    if (h && h->elemSize != elemSize) {
        err_crash(name, "element size %d asked of an array of element size %d", elemSize,
                  h->elemSize);
        return nullptr;
    }
    return h;
}

}  // namespace

void* xar_alloc_or_resize(void* p_arr, int count, int elem_size, int growth) {
    // The growth matters only when the array is made here; an existing one keeps its own. If the
    // resize then fails, a newly made array stays in the variable, empty. On success the answer is
    // the array itself, whereas the extend and append forms answer the first new element.
    if (!madeOrHeld(p_arr, elem_size, growth, "xar_alloc_or_resize"))
        return nullptr;
    return xar_resize(p_arr, count) == 0 ? slot(p_arr) : nullptr;
}

void* xar_alloc_or_extend(void* p_arr, int n, int elem_size, int growth) {
    XarHeader* h = madeOrHeld(p_arr, elem_size, growth, "xar_alloc_or_extend");
    return h ? openGap(p_arr, h->count, n, nullptr, "xar_alloc_or_extend") : nullptr;
}

void* xar_alloc_or_append(void* p_arr, int n, const void* elems, int elem_size, int growth) {
    XarHeader* h = madeOrHeld(p_arr, elem_size, growth, "xar_alloc_or_append");
    return h ? openGap(p_arr, h->count, n, elems, "xar_alloc_or_append") : nullptr;
}

int debug_xar_invalid(const void* arr) {
    if (!arr || !get_dbg_memory_config())
        return 0;
    // Without memory debugging the answer is 0 whatever the pointer, so 0 means only that nothing
    // is known against it.
    return isLive(arr) ? 0 : 1;
}

int debug_xar_force_ext_no(int on) {
    const int was = gForceMove.exchange(on != 0);
    // Without this refresh, appends could keep taking the shortcut and ignore the new setting.
    btkmem::refreshArrayPath();
    return was;
}

// ---------------------------------------------------------------------------
// 3. chunked arrays
// ---------------------------------------------------------------------------

namespace {

// A chunked array is an expandable array of pointers, each to an expandable array that is one
// chunk. The outer itemSize holds the element size of the chunks and its growth holds the chunk
// length; an itemSize of 0 means a plain array.
XarHeader* chunkedHeader(const har h, const char* name) {
    XarHeader* outer = checked(h, name);
    if (outer && outer->itemSize == 0) {
        err_crash(name, "not a chunked array");
        return nullptr;
    }
    return outer;
}

}  // namespace

har har_alloc(int count, int elem_size, int step) {
    return memmgr_har_alloc(nullptr, count, elem_size, step);
}

har memmgr_har_alloc(btkMemMgr* manager, int count, int elem_size, int step) {
    if (count < 0 || elem_size < 1 || step < 1 || step > xar_max_count_get(elem_size)) {
        err_crash("har_alloc", "invalid count %d, element size %d or step %d", count, elem_size,
                  step);
        return nullptr;
    }
    XarHeader* outer = make(manager, 0, sizeof(void*), step, "har_alloc");
    if (!outer)
        return nullptr;
    // This must be set before har_resize or har_free sees the array, since both refuse one whose
    // itemSize is 0.
    outer->itemSize = elem_size;  // non-zero: chunked
    har h = reinterpret_cast<har>(elementsOf(outer));
    if (har_resize(&h, count) != 0) {
        har_free(&h);
        return nullptr;
    }
    return h;
}

int har_resize(har* p_har, int total) {
    if (!p_har || !*p_har) {
        err_crash("har_resize", "null chunked array");
        return 92;
    }
    XarHeader* outer = chunkedHeader(*p_har, "har_resize");
    if (!outer)
        return 9;
    if (total < 0) {
        err_crash("har_resize", "invalid count %d", total);
        return 9;
    }
    // With step 4, a total of 10 needs 3 chunks of 4, 4 and 2. Adding one for the remainder rounds
    // up without the overflow that total + step - 1 could bring.
    const int step = outer->growth;
    const int chunks = total / step + (total % step ? 1 : 0);
    const int old = outer->count;
    // Surplus chunks are freed while the outer array still lists them; shortening it first would
    // lose their addresses.
    for (int i = chunks; i < old; ++i)
        xar_free(&(*p_har)[i]);
    if (chunks > old) {
        if (!xar_extend(p_har, chunks - old)) {
            xar_resize(p_har, std::min(old, chunks));
            return 65;
        }
        // The extension may have moved the outer array, so its header is found again through the
        // updated variable.
        outer = headerOf(*p_har);
        btkMemMgr* manager = btkmem::owner(outer);
        // A chunk starts empty but with room for a whole step, so filling it up later does not
        // move its elements unless moves are forced. If one cannot be made, those already added
        // are freed and the outer count goes back, leaving the old contents as they were.
        for (int i = old; i < chunks; ++i) {
            (*p_har)[i] = memmgr_xar_alloc(manager, 0, outer->itemSize, step);
            if (!(*p_har)[i]) {
                for (int j = old; j < i; ++j)
                    xar_free(&(*p_har)[j]);
                xar_resize(p_har, old);
                return 65;
            }
        }
    } else {
        xar_resize(p_har, chunks);
    }
    // Starts at the last chunk that was there before, as it may be part full or now too long;
    // earlier ones are left alone. Going from 10 to 14 with step 4, chunk 2 is filled from 2 to 4
    // and the new chunk 3 gets 14 - 12 = 2.
    for (int i = std::max(0, std::min(old, chunks) - 1); i < chunks; ++i) {
        const int want = i + 1 < chunks ? step : total - (chunks - 1) * step;
        if (xar_count((*p_har)[i]) != want && xar_resize(&(*p_har)[i], want) != 0)
            return 65;
    }
    return 0;
}

int har_total(const har h) {
    if (!h)
        return 0;
    XarHeader* outer = chunkedHeader(h, "har_total");
    if (!outer)
        return 0;
    // Adds up the real chunk counts instead of multiplying by the step, so chunks resized on their
    // own are counted correctly. A null chunk adds 0, and a sum beyond an int is capped.
    int64_t total = 0;
    for (int i = 0; i < outer->count; ++i)
        total += xar_count(h[i]);
    return static_cast<int>(std::min<int64_t>(total, INT_MAX));
}

void* har_access(const har* p_har, int chunk, int index, int logical) {
    if (!p_har || !*p_har)
        return nullptr;
    XarHeader* outer = chunkedHeader(*p_har, "har_access");
    if (!outer || index < 0)
        return nullptr;
    // A logical index replaces the chunk argument: with step 4, index 9 is element 1 of chunk 2.
    // This assumes that the chunks before it are full. An index or chunk out of range answers null
    // without a report.
    if (logical) {
        chunk = index / outer->growth;
        index %= outer->growth;
    }
    if (chunk < 0 || chunk >= outer->count)
        return nullptr;
    void* sub = (*p_har)[chunk];
    if (!sub || index >= xar_count(sub))
        return nullptr;
    return elementAt(headerOf(sub), index);
}

har har_copy(const har src, har* p_dst) {
    if (!p_dst) {
        err_crash("har_copy", "null array address");
        return nullptr;
    }
    if (*p_dst == src)
        return *p_dst;
    XarHeader* s = src ? chunkedHeader(src, "har_copy") : nullptr;
    if (src && !s)
        return nullptr;
    har_free(p_dst);
    if (!s)
        return nullptr;
    har copy = nullptr;
    if (!xar_cpy(src, &copy))
        return nullptr;
    // xar_cpy copied the source's chunk pointers. They are cleared before any chunk is copied,
    // because har_free on a failed copy would otherwise free chunks that the source still owns.
    for (int i = 0; i < s->count; ++i)
        copy[i] = nullptr;  // the chunks are the source's until copied
    for (int i = 0; i < s->count; ++i)
        if (src[i] && !xar_cpy(src[i], &copy[i])) {
            har_free(&copy);
            return nullptr;
        }
    *p_dst = copy;
    return copy;
}

void har_free(har* p_har) {
    if (!p_har || !*p_har)
        return;
    XarHeader* outer = chunkedHeader(*p_har, "har_free");
    if (!outer)
        return;
    // The chunks go first, as only the outer array knows their addresses. The final xar_free also
    // clears the caller's variable.
    for (int i = 0; i < outer->count; ++i)
        xar_free(&(*p_har)[i]);
    xar_free(p_har);
}

// ---------------------------------------------------------------------------
// 4. pointer sorts and swaps
// ---------------------------------------------------------------------------

namespace {

// A stable merge sort defined for any comparator that answers the same for
// the same pair, consistent or not (a tolerance window, NaN): every index
// stays in range, the result is a permutation of the input, and elements
// that compare equal keep their order. `before(a, b)` is compare(a, b) < 0.
template <typename Before>
void mergeSortPointers(void** a, size_t n, Before before) {
    constexpr size_t kRun = 16;
    // Sorts runs of 16 by insertion. An element passes only those it is strictly before, which
    // keeps equal ones in order, and the bound j > lo holds whatever the comparator answers.
    for (size_t lo = 0; lo < n; lo += kRun) {
        const size_t hi = std::min(n, lo + kRun);
        for (size_t i = lo + 1; i < hi; ++i) {
            void* x = a[i];
            size_t j = i;
            for (; j > lo && before(x, a[j - 1]); --j)
                a[j] = a[j - 1];
            a[j] = x;
        }
    }
    if (n <= kRun)
        return;
    void** tmp = static_cast<void**>(std::malloc(n * sizeof(void*)));
    if (!tmp) {
        // No room for merging: finish by insertion, slower but as sound.
        for (size_t i = 1; i < n; ++i) {
            void* x = a[i];
            size_t j = i;
            for (; j > 0 && before(x, a[j - 1]); --j)
                a[j] = a[j - 1];
            a[j] = x;
        }
        return;
    }
    void** from = a;
    void** to = tmp;
    // Each pass merges neighbouring runs into the other buffer and then swaps the roles. With n
    // 40, the first pass joins 0-15 with 16-31 and just copies 32-39, whose right half is empty;
    // the second joins 32 elements with 8. Taking from the right only when it is strictly before
    // the left keeps the sort stable.
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in tmp: n 20 takes one pass and is copied
    // back, n 40 takes two and is already in place.
    if (from != a)
        std::memcpy(a, from, n * sizeof(void*));
    std::free(tmp);
}

}  // namespace

// The comparator receives the pointers stored in the array, not the addresses of their slots as
// with qsort.
void sort_pointers(int count, int (*compare)(const void*, const void*), void** array) {
    if (count < 2 || !compare || !array)
        return;
    mergeSortPointers(array, static_cast<size_t>(count),
                      [compare](const void* a, const void* b) { return compare(a, b) < 0; });
}

// Works like sort_pointers, with data handed unchanged to each comparison, so a comparator needs
// no global state.
void sort_pointers_with_data(int count, int (*compare)(const void*, const void*, void*),
                             void** array, void* data) {
    if (count < 2 || !compare || !array)
        return;
    mergeSortPointers(
        array, static_cast<size_t>(count),
        [compare, data](const void* a, const void* b) { return compare(a, b, data) < 0; });
}

void swap_objects(void* a, void* b, int size) {
    if (!a || !b || a == b || size < 1)
        return;
    auto* x = static_cast<unsigned char*>(a);
    auto* y = static_cast<unsigned char*>(b);
    unsigned char buffer[256];
    // Swaps through the buffer in pieces, so 600 bytes go as 256, 256 and 88. The objects must not
    // partly overlap, since memcpy does not allow it; identical addresses have already returned.
    for (size_t left = static_cast<size_t>(size); left;) {
        const size_t n = std::min(left, sizeof buffer);
        std::memcpy(buffer, x, n);
        std::memcpy(x, y, n);
        std::memcpy(y, buffer, n);
        x += n;
        y += n;
        left -= n;
    }
}

void swap_ints(int* a, int* b) {
    if (a && b)
        std::swap(*a, *b);
}

void swap_doubles(double* a, double* b) {
    if (a && b)
        std::swap(*a, *b);
}

void swap_pointers(void** a, void** b) {
    if (a && b)
        std::swap(*a, *b);
}

// ---------------------------------------------------------------------------
// debugging walk (btk/memdebug.h)
// ---------------------------------------------------------------------------

int debug_xar_memusage(void* area, int* elemSize, int* count, int* capacity) {
    // The area is the start of the block, where the header lies, not the element address callers
    // hold. A block too small for a header, or whose fields cannot describe an array, answers -1
    // and leaves the outputs untouched.
    if (!area || getmem_area_size(area) < sizeof(XarHeader))
        return -1;
    const auto* h = static_cast<const XarHeader*>(area);
    if (h->elemSize <= 0 || h->count < 0 || h->capacity < h->count)
        return -1;
    if (elemSize)
        *elemSize = h->elemSize;
    if (count)
        *count = h->count;
    if (capacity)
        *capacity = h->capacity;
    return 0;
}
