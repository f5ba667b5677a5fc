// The storage of the allocated arrays a structure read fills: an array's
// shape from the file's dimensions, its room as the values come, and the
// read's budget for rooms given whole at once.

#include "arrayroom.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/ugcarray.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"
#include "coretools/ugcxml.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace coretools::ugcwalk {

// The first room of an array whose length the file gives.
constexpr int kFirstRoomBytes = 4096;

// What is left of the budget of this thread's read for whole rooms, in
// the bytes their values take at the least (ArrayBudget).
thread_local long long tArrayBudget = 0;
thread_local int tArrayBudgets = 0;

long long bytesAhead(const ugc_file* h) {
    if (h->part_left < 0 || h->ra_state == 2 || (h->compress_info && h->compress_info->enabled) ||
        !h->buf)
        return -1;
    const long long held = (h->flags & UGC_BINARY)
                               ? h->buf_len - (h->bin_ptr - h->buf)
                               : static_cast<long long>(h->buf_len) - h->buf_pos;
    return h->part_left + std::max(0LL, held);
}

ArrayBudget::ArrayBudget(const ugc_file* h) : mBefore(tArrayBudget), mNested(tArrayBudgets > 0) {
    const long long ahead = std::max(0LL, bytesAhead(h));
    mStart = mNested ? std::min(mBefore, ahead) : ahead;
    tArrayBudget = mStart;
    ++tArrayBudgets;
}

ArrayBudget::~ArrayBudget() {
    --tArrayBudgets;
    // An enclosing read's budget pays for what this one took.
    tArrayBudget = mNested ? mBefore - (mStart - tArrayBudget) : mBefore;
}

namespace {

// Lengths: the elements the file gives the member (ugcstruct.h rules 5 and
// 6), its dimensions in dims; 0 for an xarray or a chunked array given none.
// oldDefault: an old file's xarray without a count (999).
long long lengthGiven(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const int* given,
                      int ndims, bool has_value, int* xarLen, int* dims, bool* oldDefault) {
    long long count;
    if (m->flags & (DD_XARRAY | DD_CHUNKED)) {
        if (ndims) {
            // A negative length is malformed, as for any array; 0 skips
            // the member.
            for (int k = 0; k < ndims; ++k)
                if (given[k] < 0)
                    throw ugc_format_error("negative dimension");
            count = given[0];
        } else if (has_value && *xarLen >= 0) {
            count = *xarLen;
        } else if (has_value && h->version <= 9) {
            count = 999;
            *oldDefault = true;
        } else {
            count = 0;
        }
        *xarLen = -1;
        if (count <= 0)
            return 0;
        dims[0] = static_cast<int>(count);
        ugc_copy_inner_dims(m, dims);
    } else if (ndims > 1 && countsRows(m)) {
        // A counted array of rows: the first dimension counts them, each
        // the entry's row.
        for (int k = 0; k < ndims; ++k)
            if (given[k] < 0)
                throw ugc_format_error("negative dimension");
        count = given[0];
        dims[0] = given[0];
        for (int k = 1; k < 4; ++k)
            dims[k] = m->dims[k];
    } else if (ndims) {
        count = 1;
        for (int k = 0; k < ndims; ++k) {
            if (given[k] < 0)
                throw ugc_format_error("negative dimension");
            count *= given[k];
            if (count > INT_MAX)
                throw ugc_format_error("array count");
        }
        for (int k = 0; k < ndims; ++k)
            dims[k] = given[k];
        // A bounded array keeps its shape; a capped one keeps the elements
        // the file gave (up to its capacity) as its length.
        if (m->flags & DD_BOUNDED)
            count = ugc_get_virtual_length(h, s, m, target);
    } else {
        ugc_get_effective_length(h, s, m, target, dims);
        // A fixed array holds all its dimensions' elements; an array with a
        // length member, capped as counted, what that member holds (not
        // its capacity).
        count = (m->flags & DD_FIXED)    ? capacityOf(m)
                : (m->flags & DD_CAPPED) ? dims[0]
                                         : ugc_get_virtual_length(h, s, m, target);
    }
    if (count < 0 || count > INT_MAX)
        throw ugc_format_error("array count");
    return count;
}

// Lengths: count within the member's capacity (the surplus skipped, rule 5)
// and the shape walked holding exactly the elements counted.
void walkedShape(const dd_entry* m, int ndims, long long* count, int* dims) {
    const long long cap = capacityOf(m);
    if (cap && *count > cap) {
        *count = cap;
        for (int k = 0; k < 4; ++k)
            dims[k] = 0;
        if (ndims > 1 && !(m->flags & (DD_CAPPED | DD_INLINE_COUNTED))) {
            for (int k = 0; k < ndims; ++k)
                dims[k] = m->dims[k];
        } else {
            dims[0] = static_cast<int>(*count);
        }
    } else if (ndims <= 1 && !(m->flags & (DD_XARRAY | DD_CHUNKED))) {
        dims[0] = static_cast<int>(*count);
    }
    if (m->flags & (DD_XARRAY | DD_CHUNKED))
        return;
    long long product = 1;
    int n = 0;
    for (; n < 4 && dims[n]; ++n)
        product *= dims[n];
    if (n > 0 && product == *count)
        return;
    int own[4] = {0, 0, 0, 0};
    long long ownProduct = 1;
    int k = 0;
    for (; k < 4 && m->dims[k] && !(isFixedString(m) && (k + 1 >= 4 || !m->dims[k + 1])); ++k) {
        own[k] = m->dims[k];
        ownProduct *= own[k];
    }
    for (int j = 0; j < 4; ++j)
        dims[j] = 0;
    if (k > 1 && ownProduct == *count)
        std::memcpy(dims, own, sizeof own);
    else
        dims[0] = static_cast<int>(*count);
}

// Texts: the values of one element in the walked shape (an xarray's or
// chunked array's element holds its inner dimensions; a fixed string's
// length ends them, a text being one value whatever its characters), and
// the string length put at the shape's end.
long long textShape(const dd_entry* m, int* dims) {
    long long perElement = 1;
    if (m->flags & (DD_XARRAY | DD_CHUNKED)) {
        int inner = 1;
        while (inner < 4 && dims[inner])
            ++inner;
        if (isFixedString(m) && inner > 1)
            --inner;
        for (int k = 1; k < inner; ++k)
            perElement *= dims[k];
    }
    // An xarray's or chunked array's inner dimensions, copied from its
    // entry, end with the string length already.
    if (isFixedString(m) && !((m->flags & (DD_XARRAY | DD_CHUNKED)) && m->dims[1])) {
        int n = 0;
        while (n < 3 && dims[n])
            ++n;
        dims[n] = m->dims[n] ? m->dims[n] : m->dims[n > 0 ? n : 0];
        if (!dims[n])
            dims[n] = m->dims[0];
    }
    return perElement > 0 ? perElement : 1;
}

}  // namespace

long long arrayShape(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const int* given,
                     int ndims, bool has_value, int* xarLen, bool always_update, int* dims,
                     ArrayRoom* room) {
    for (int k = 0; k < 4; ++k)
        dims[k] = 0;
    bool oldDefault = false;
    long long count =
        lengthGiven(h, s, m, target, given, ndims, has_value, xarLen, dims, &oldDefault);
    if (count <= 0 && (m->flags & (DD_XARRAY | DD_CHUNKED)))
        return 0;
    // A counted array of rows given its rows keeps their shape.
    const bool rows = ndims > 1 && countsRows(m);
    if (!rows)
        walkedShape(m, ndims, &count, dims);
    const long long perElement = rows ? rowValues(m) : textShape(m, dims);
    // Lengths: a counted array's length follows its room (setRoom), a
    // capped or inline-counted array's the elements that arrive, though its
    // room does not grow (rules 7 and 9).
    const bool lengthSet =
        (m->flags & DD_LENGTH_MEMBER_KINDS) && (always_update || h->version >= 28);
    if (lengthSet && !(m->flags & DD_COUNTED))
        ugc_upd_arrl_dd(h, s, m, target, static_cast<int>(count));
    const bool endsAtArrivals =
        lengthSet && (m->flags & (DD_CAPPED | DD_INLINE_COUNTED)) && !ugc_is_xml_document(h);
    const bool allocated = (m->flags & DD_ALLOCATED_ARRAY_KINDS) != 0;
    if (!allocated && !endsAtArrivals)
        return count;
    *room = ArrayRoom{};
    room->mH = h;
    room->mStruct = s;
    room->mMember = m;
    room->mTarget = target;
    room->mCount = count;
    room->mLengthSet = lengthSet;
    room->mEndsAtArrivals = endsAtArrivals;
    if (!allocated) {
        room->mRoom = count;
        return count;
    }
    room->mPerElement = perElement;
    return room->start(oldDefault) ? count : -1;
}

// Memory (ugcstruct.h rules 10 and 11): the first room of an allocated
// array, or its whole room at once.
bool ArrayRoom::start(bool oldDefault) {
    const long long bytes = mCount * elementBytes(mMember);
    if (bytes > INT_MAX) {
        storePointer(placeOf(mH, mMember, mTarget), nullptr);
        if (mLengthSet)
            ugc_upd_arrl_dd(mH, mStruct, mMember, mTarget, 0);
        mH->status = UGC_E_NO_MEMORY;
        return false;
    }
    // A length the file gave is backed by values only as they arrive; the
    // first room is a few kilobytes. Texts held in the elements too: a
    // text is one value and its room one element.
    mGrows = (mMember->flags & (DD_XARRAY | DD_CHUNKED | DD_COUNTED)) && !oldDefault &&
             !ugc_is_xml_document(mH);
    long long first = (mMember->flags & DD_CAPPED) ? mMember->dims[0] : mCount;
    bool whole = false;  // the whole room had at once
    if (mGrows) {
        const int bytesEach = elementBytes(mMember) > 0 ? elementBytes(mMember) : 1;
        first = std::min<long long>(mCount, std::max(1, kFirstRoomBytes / bytesEach));
        // An xarray's first growth takes at least twice its capacity (the
        // first room, or the step ugc_alloc_array gives it when larger):
        // a count below that is had at once, no more than it.
        if ((mMember->flags & DD_XARRAY) &&
            mCount < 2 * std::max<long long>(first, mMember->dims[0] > 0 ? mMember->dims[0] : 4))
            first = mCount;
        // A length of values that the bytes still ahead in the part can
        // back, each at the fewest bytes it takes (one compact, a character
        // and a separator in lines; a text as any value), gets its whole
        // room at once out of the read's budget, so a valid array is
        // neither zeroed nor moved as it grows; one that ends before its
        // length gives the rest back (finish). Only arrays of values, each
        // charged to the budget for every 8 bytes it takes in memory (a
        // long text for several): the whole rooms of a read stay within a
        // few times its part, however many lengths it gives. A whole room
        // memory refuses is no refusal of the array: its budget is given
        // back and it grows from its first room. A chunked array gets none:
        // its chunks are made one by one and never move either way, and a
        // block for every few elements costs some 20 to 30 bytes an
        // element, far past what the budget counts.
        if (first < mCount && isTyped(mMember) && !(mMember->flags & DD_CHUNKED)) {
            const long long backed = mCount * mPerElement * ((mH->flags & UGC_BINARY) ? 1 : 2);
            const long long valueBytes =
                isFixedString(mMember) ? std::max(1LL, bytesEach / mPerElement) : 8;
            const long long charged = backed * ((valueBytes + 7) / 8);
            const long long ahead = bytesAhead(mH);
            if (ahead >= 0 && backed <= ahead && charged <= tArrayBudget) {
                tArrayBudget -= charged;
                whole = place(mCount);
                if (whole)
                    setRoom(mCount);
                else
                    tArrayBudget += charged;
            }
        }
    }
    if (!whole && !allocate(first))
        return false;
    if (!mGrows && !mEndsAtArrivals)
        mArrived = mCount;
    return true;
}

namespace {

// Runs one step of an array's storage with the pool's exhaustion answered
// quietly (a refusal, never a report that ends the process): false when the
// step failed or the C++ heap refused it.
template <class Step>
bool quietArrayStep(Step step) {
    btkMemQuietExhaustion quiet;
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool ArrayRoom::place(long long n) {
    return quietArrayStep([&] {
        if (mMember->flags & DD_CHUNKED) {
            // Made empty in the member first and its chunks added there:
            // whatever ends the step, refuse() reaches every chunk made.
            ugc_alloc_array(mH, mMember, 0, mTarget);
            auto* chunks = static_cast<har*>(placeOf(mH, mMember, mTarget));
            return chunks && *chunks && har_resize(chunks, static_cast<int>(n)) == 0;
        }
        ugc_alloc_array(mH, mMember, static_cast<int>(n), mTarget);
        return mCount <= 0 || loadPointer(placeOf(mH, mMember, mTarget)) != nullptr;
    });
}

bool ArrayRoom::allocate(long long n) { return settle(n, place(n)); }

bool ArrayRoom::settle(long long n, bool ok) {
    if (!ok) {
        refuse();
        return false;
    }
    setRoom(n);
    return true;
}

// A counted array's length member follows its room while it grows, so a
// read that ends early leaves no length past the storage.
void ArrayRoom::setRoom(long long n) {
    mRoom = n;
    if (mLengthSet)
        ugc_upd_arrl_dd(mH, mStruct, mMember, mTarget, static_cast<int>(mGrows ? n : mCount));
}

namespace {

// What an xarray or a chunked array makes of a growth on its own
// (btk/xar.h): asked for more than its capacity, an xarray takes at least
// twice that capacity, in whole steps; a chunked array's list of chunks
// likewise. Counted in slots: elements, or chunks of `per` elements.
struct OwnRoom {
    long long capacity = 0;  // slots held now
    long long step = 1;      // the growth step, in slots
    long long per = 1;       // elements a slot holds

    long long slots(long long n) const { return (n + per - 1) / per; }
    // The capacity a growth to n elements takes.
    long long grown(long long n) const {
        return std::max((slots(n) + step - 1) / step * step, 2 * capacity);
    }
};

// The array's own room, read from the header in front of its elements (or
// of its list of chunks); capacity 0 for no storage.
OwnRoom ownRoomOf(const dd_entry* m, void* place) {
    OwnRoom own;
    const void* list = loadPointer(place);
    if (!list)
        return own;
    const auto* head =
        reinterpret_cast<const btkXarHead*>(static_cast<const char*>(list) - btkXarHeaderBytes);
    own.capacity = head->capacity;
    own.step = std::max(1, head->growth);
    if (m->flags & DD_CHUNKED)
        own.per = own.step;
    return own;
}

}  // namespace

bool ArrayRoom::reserve(long long n) {
    if (mRefused)
        return false;
    if (n > mCount)
        n = mCount;
    if (n > mArrived)
        mArrived = n;
    if (n <= mRoom)
        return true;
    return grow(nextRoom(n));
}

// Twice the room (or n) up to the count. An xarray or a chunked array would
// take twice its capacity at its last step, up to twice the count: one
// whose doubled capacity would pass half the count goes to the count at
// once (at most four times its room), which is then past twice its
// capacity and taken as it is. The count thus needs no more memory than
// the whole room had at once.
long long ArrayRoom::nextRoom(long long n) const {
    const long long next = std::max(n, std::min(mCount, 2 * mRoom));
    if (next >= mCount || !(mMember->flags & (DD_XARRAY | DD_CHUNKED)))
        return next;
    const OwnRoom own = ownRoomOf(mMember, placeOf(mH, mMember, mTarget));
    if (own.slots(next) <= own.capacity)
        return next;
    const long long countSlots = own.slots(mCount);
    if (2 * own.grown(next) > countSlots && countSlots >= 2 * own.capacity)
        return mCount;
    return next;
}

bool ArrayRoom::grow(long long n) {
    void* place = placeOf(mH, mMember, mTarget);
    return settle(n, quietArrayStep([&] {
                      if (mMember->flags & DD_XARRAY)
                          return xar_resize(place, static_cast<int>(n)) == 0;
                      if (mMember->flags & DD_CHUNKED)
                          return har_resize(static_cast<har*>(place), static_cast<int>(n)) == 0;
                      void* old = loadPointer(place);
                      if (!old || mRoom <= 0)
                          return false;
                      // Resized as one block: a large one moves by pages,
                      // not by a copy, and the pool counts the new size
                      // alone. On a refusal the old block stays, for
                      // refuse() to release.
                      const size_t each = getmem_area_size(old) / static_cast<size_t>(mRoom);
                      void* grown = relocmem(old, each * static_cast<size_t>(n));
                      if (!grown)
                          return false;
                      storePointer(place, grown);
                      return true;
                  }));
}

void ArrayRoom::refuse() {
    // The old block stays on a refused growth: what its elements read
    // goes with it.
    if (void* place = placeOf(mH, mMember, mTarget)) {
        releaseElements(mH, mMember, mTarget, mReached, 0);
        freeArrayStorage(mMember, place);
    }
    if (mLengthSet)
        ugc_upd_arrl_dd(mH, mStruct, mMember, mTarget, 0);
    mRoom = mCount = mArrived = mReached = 0;
    mRefused = true;
    mH->status = UGC_E_NO_MEMORY;
}

void ArrayRoom::finish() {
    if (!(mGrows || mEndsAtArrivals) || mRefused || mArrived >= mCount)
        return;
    // A writer leaves out what has no data, null conditional pointers and
    // list links: the array keeps the length written.
    if (mMember->flags & (DD_NO_DATA | DD_CONDITIONAL | DD_LINKED)) {
        reserve(mCount);
        return;
    }
    if (!mGrows) {
        // The storage stays as it is; the length says what arrived.
        ugc_upd_arrl_dd(mH, mStruct, mMember, mTarget, static_cast<int>(mArrived));
        mCount = mArrived;
        return;
    }
    void* place = placeOf(mH, mMember, mTarget);
    if (mMember->flags & DD_XARRAY)
        xar_resize(place, static_cast<int>(mArrived));
    else if (mMember->flags & DD_CHUNKED)
        har_resize(static_cast<har*>(place), static_cast<int>(mArrived));
    // A chunked array's pointers to its chunks keep their room on a resize
    // (a pointer for every four elements of the length given): fitted by a
    // copy, so many arrays that end early keep no room each.
    if (mRoom > mArrived && (mMember->flags & DD_CHUNKED))
        quietArrayStep([&] {
            void* old = loadPointer(place);
            void* fitted = nullptr;
            if (!old || !xar_cpy(old, &fitted))
                return false;
            storePointer(place, fitted);
            xar_free(&old);
            return true;
        });
    // The room past the elements read is given back: many arrays in one
    // part whose lengths no values back keep no room each. Kept as it is
    // when memory refuses.
    if (mRoom > mArrived && !(mMember->flags & DD_CHUNKED))
        quietArrayStep([&] {
            void* old = loadPointer(place);
            if (!old)
                return false;
            if (mMember->flags & DD_XARRAY) {
                int each = 0;
                xar_params(old, &each, nullptr, nullptr, nullptr);
                ugc_alloc_array(mH, mMember, static_cast<int>(mArrived), mTarget);
                void* fitted = loadPointer(place);
                if (!fitted) {
                    storePointer(place, old);
                    return false;
                }
                std::memcpy(fitted, old, static_cast<size_t>(mArrived) * each);
                xar_free(&old);
                return true;
            }
            const size_t each = getmem_area_size(old) / static_cast<size_t>(mRoom);
            void* fitted = relocmem(old, each * static_cast<size_t>(mArrived));
            if (fitted)
                storePointer(place, fitted);
            return fitted != nullptr;
        });
    if (mLengthSet)
        ugc_upd_arrl_dd(mH, mStruct, mMember, mTarget, static_cast<int>(mArrived));
    mCount = mArrived;
}

}  // namespace coretools::ugcwalk
