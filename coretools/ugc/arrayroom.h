#pragma once
// Area ugc: the storage of the allocated arrays a structure read fills
// (arrayroom.cpp): an array's shape, its room as the values come, and the
// read's budget for rooms given whole at once.

#include "structwalk.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace coretools::ugcwalk {

// The storage of an allocated array member being read (ugcstruct.h rules 7
// and 10 to 12). An array of values
// (fixed-length texts too, a text one value) whose length the file gives
// (an xarray or a counted array) gets its whole room at once when the bytes
// ahead in the part back that length (within the read's ArrayBudget) and
// memory gives it; else, and a chunked array always, it grows as its
// elements arrive, doubling up to that length as one block resized (a large
// one moves by pages, not by a copy), so a length the file does not back
// with values takes no memory; an xarray or a chunked array, whose own
// growth takes at least twice its capacity, goes to the length at once from
// past a quarter of it, so that a valid array never takes more than its
// length (as its whole room would); the others and the arrays of an XML
// document get their whole room at once (capped ones their capacity).
// Allocations are quiet: a refusal releases the member's storage (it
// becomes null), all its chunks with it, and sets the handle's status to
// UGC_E_NO_MEMORY. The length member of a counted, capped or inline-counted
// array (the last held in the structure, with no storage here) ends at the
// elements that arrive.
class ArrayRoom {
public:
    // Room for the elements before n (n at most the count); false when
    // refused.
    bool reserve(long long n);
    // Room for the element holding value v, values counted in the walked
    // shape's order (one item of an array line, one compact value; a
    // fixed-length text is one value).
    bool reserveValue(long long v) {
        const long long n = v / mPerElement + 1;
        if (n > mRoom)
            return reserve(n);
        mArrived = std::max(mArrived, n);
        return true;
    }
    // Values the room holds now (no bound for an array that does not grow).
    long long values() const { return mGrows ? mRoom * mPerElement : LLONG_MAX; }
    bool refused() const { return mRefused; }
    // The read has begun to fill the elements before n (values before n for
    // an array of texts): a failed read frees what they hold, and nothing
    // past them.
    void reach(long long n) { mReached = std::max(mReached, n); }
    long long reached() const { return mReached; }
    // The elements have been read: an array whose writer may leave elements
    // out (no data, conditional or linked pointers) is completed to its
    // count; any other ends after the last element reserved, its length
    // member saying so and, for one that grows, its room past that given
    // back.
    void finish();

private:
    friend long long arrayShape(ugc_file*, dd_entry*, dd_entry*, void*, const int*, int, bool, int*,
                                bool, int*, ArrayRoom*);
    // The first room of an allocated array, or its whole room at once;
    // false when refused (the read's status says why).
    bool start(bool oldDefault);
    bool allocate(long long n);
    // Room for n elements, refused quietly (nothing settled): true when had.
    bool place(long long n);
    bool grow(long long n);
    // The room a growth for n elements takes.
    long long nextRoom(long long n) const;
    void refuse();
    void setRoom(long long n);
    // After a step of the storage: the room is n, or the array refused.
    bool settle(long long n, bool ok);

    ugc_file* mH = nullptr;
    dd_entry* mStruct = nullptr;
    dd_entry* mMember = nullptr;
    void* mTarget = nullptr;
    long long mCount = 0;       // elements the file gave
    long long mRoom = 0;        // elements the storage holds
    long long mArrived = 0;     // elements reserved so far
    long long mReached = 0;     // elements the read has begun to fill
    long long mPerElement = 1;  // values of one element (texts, not characters)
    bool mGrows = false;
    bool mLengthSet = false;  // the length member holds the count
    // A room that does not grow whose length member still ends at the
    // elements that arrive (capped and inline-counted arrays).
    bool mEndsAtArrivals = false;
    bool mRefused = false;
};

// Bytes of the current part still ahead of the reader (those not yet taken
// in and those held in the buffer past the position); -1 when unknown: no
// bound, a compressed part (part_left counts compressed bytes), or the
// read-ahead thread holding part_left.
long long bytesAhead(const ugc_file* h);

// While one lives, the reads of this thread share one budget for arrays
// given their whole room at once (arrayShape): the bytes ahead of h when it
// begins, for one nested in another no more than the other has left, which
// then pays for what this one took. Each such array takes the bytes its
// values take at the least, so however many lengths a part gives, its
// whole rooms stay within a few times its bytes (the rooms of the arrays
// that end early are given back, but each costs a step of the pool).
class ArrayBudget {
public:
    explicit ArrayBudget(const ugc_file* h);
    ~ArrayBudget();
    ArrayBudget(const ArrayBudget&) = delete;
    ArrayBudget& operator=(const ArrayBudget&) = delete;

private:
    long long mBefore;
    long long mStart;
    bool mNested;
};

// An array member about to be read (ugcstruct.h rules 5 to 7): the file's
// dimensions (given, ndims of
// them; has_value: its line had a value text) become the walked shape in
// dims[4] (a fixed string's length after them), the length member is
// updated and allocated arrays get their first room in *room. The elements
// to read (clamped to the member's capacity), 0 to skip the member, -1 when
// the read must stop (the handle's status says why). Raises
// ugc_format_error for negative or overflowing dimensions, of every array
// kind. xar_len: the remembered "ugc_xar_len" value (-1 none), forgotten
// here; always_update: the length member is updated whatever the file's
// version.
long long arrayShape(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const int* given,
                     int ndims, bool has_value, int* xar_len, bool always_update, int* dims,
                     ArrayRoom* room);

// ugc_read_compact_array whose values get their room from room first
// (compactarray.cpp); lineHeld: line holds the array's first row line,
// read already.
void readCompactArray(ugc_file* h, dd_entry* member, const int* dims, char* line, int level,
                      void* structure, ArrayRoom* room, bool lineHeld = false);

// An array whose read throws holds nothing (ugcstruct.h rule 12).
class ReleaseArrayOnThrow {
public:
    // room: where the read counts the elements it reached (it outlives this).
    ReleaseArrayOnThrow(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const ArrayRoom* room)
        : mH(h),
          mStruct(s),
          mMember(m),
          mTarget(target),
          mRoom(room),
          mThrown(std::uncaught_exceptions()) {}
    ~ReleaseArrayOnThrow() {
        if (std::uncaught_exceptions() <= mThrown)
            return;
        if (mRecords)
            mRecords->releaseFailed(mH, mStruct, mTarget);
        else
            releaseArray(mH, mStruct, mMember, mTarget, mRoom->reached());
    }
    // Elements whose reads keep records (a pre-read hook below) are freed
    // by them, so that what a hook put there stays.
    void byRecords(ArrayMemberRead* records) { mRecords = records; }
    ReleaseArrayOnThrow(const ReleaseArrayOnThrow&) = delete;
    ReleaseArrayOnThrow& operator=(const ReleaseArrayOnThrow&) = delete;

private:
    ugc_file* mH;
    dd_entry* mStruct;
    dd_entry* mMember;
    void* mTarget;
    const ArrayRoom* mRoom;
    int mThrown;
    ArrayMemberRead* mRecords = nullptr;
};

}  // namespace coretools::ugcwalk
