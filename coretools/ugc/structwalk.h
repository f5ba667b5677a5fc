#pragma once
// Area ugc: the member walks the structure writers, readers, copies and
// comparisons share (where a member lives, its pointer value, its table).

#include "coretools/report.h"
#include "coretools/ugc.h"
#include "coretools/ugcdd.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace coretools::ugcwalk {

// Where a member of structure lives: its own locator, its global, or its
// offset in the structure (null when there is no structure).
inline void* placeOf(ugc_file* h, dd_entry* member, void* structure) {
    if (member->locate)
        return member->locate(member, h);
    if (member->flags & DD_GLOBAL)
        return member->global_address;
    return structure ? static_cast<char*>(structure) + member->offset : nullptr;
}

// Pointer members may sit unaligned in packed structures.
inline void* loadPointer(const void* place) {
    void* p = nullptr;
    if (place)
        std::memcpy(&p, place, sizeof p);
    return p;
}

inline void storePointer(void* place, void* value) {
    if (place)
        std::memcpy(place, &value, sizeof value);
}

// A structure member's table: its own members, or those of the one
// structure entry its table holds (a member may name its type that way).
inline dd_entry* tableOf(const dd_entry* e, int* count) {
    dd_entry* t = e->members;
    int n = e->member_count;
    if (t && n == 1 && !(e->flags & DD_POLYMORPHIC) && (t->flags & DD_TYPE_MASK) == DD_STRUCT &&
        !(t->flags & DD_ARRAY_KINDS) && t->members && t->size == e->size && t->offset == 0 &&
        t->name && t->name[0] != '(') {
        n = t->member_count;
        t = t->members;
    }
    if (count)
        *count = t ? n : 0;
    return t;
}

inline bool isTyped(const dd_entry* e) { return (e->flags & DD_TYPE_MASK) != DD_STRUCT; }

inline bool isFixedString(const dd_entry* e) {
    const uint32_t t = e->flags & DD_TYPE_MASK;
    return (t == DD_STRING || t == DD_WSTRING) && !(e->flags & DD_POINTER);
}

inline bool isArray(const dd_entry* e) { return (e->flags & DD_ARRAY_KINDS) != 0; }

inline bool isPointerText(const dd_entry* e) {
    const uint32_t t = e->flags & DD_TYPE_MASK;
    return (t == DD_STRING || t == DD_WSTRING) && (e->flags & DD_POINTER);
}

// Shared by the text and compact walks (structio.cpp).

// The polymorphic entry's concrete entry for object, with name_prefix set
// (null when it has none).
dd_entry* concreteOf(ugc_file* h, dd_entry* entry, void* object, void* parent);
// The member after m in its table (before end) has m as its length member.
bool isLengthOfNext(dd_entry* m, dd_entry* end);

// The entry a write of object goes by: entry itself, or a polymorphic
// entry's concrete one (null when it has none).
inline dd_entry* writtenEntry(ugc_file* h, dd_entry* entry, void* object, void* parent) {
    return (entry->flags & DD_POLYMORPHIC) ? concreteOf(h, entry, object, parent) : entry;
}

// One node of a structure write (the text and compact writers and the
// packed size): its member table, the members a write visits, where each
// element lives, and the member linking the node to the next of its list,
// which the writers follow in a loop rather than by recursion.
class MemberWalk {
public:
    explicit MemberWalk(dd_entry* entry) {
        int count = 0;
        mTable = tableOf(entry, &count);
        mEnd = mTable + count;
    }

    // visit(raw, member) for each member, resolved through its alias, that
    // has a name, is not hidden and, when conditional, is present in object;
    // hidden(member) for each hidden one with a name.
    template <class Visit, class Hidden>
    void forEach(void* object, Visit&& visit, Hidden&& hidden) const {
        for (dd_entry* raw = mTable; raw && raw < mEnd; ++raw) {
            dd_entry* m = ugc_dd_resolve_alias(raw);
            if (!m || !m->name)
                continue;
            if ((raw->flags | m->flags) & DD_HIDDEN) {
                hidden(m);
                continue;
            }
            if ((m->flags & DD_CONDITIONAL) && m->resolve.present && !m->resolve.present(object))
                continue;
            visit(raw, m);
        }
    }
    template <class Visit>
    void forEach(void* object, Visit&& visit) const {
        forEach(object, visit, [](dd_entry*) {});
    }

    // The member after raw in the table has raw as its length member and
    // is written with its dimensions, which carry the length; before an
    // array the write leaves out (hidden, or conditional and absent in
    // object) the length member is written itself.
    bool isLength(dd_entry* raw, void* object) const {
        if (!isLengthOfNext(raw, mEnd))
            return false;
        const dd_entry* next = ugc_dd_resolve_alias(raw + 1);
        if (!next || ((raw[1].flags | next->flags) & DD_HIDDEN))
            return false;
        return !((next->flags & DD_CONDITIONAL) && next->resolve.present &&
                 !next->resolve.present(object));
    }

    // The member after raw in the table is a no-data array of values,
    // which the compact form leaves out with its dimensions.
    bool nextIsNoDataValues(dd_entry* raw) const {
        if (raw + 1 >= mEnd)
            return false;
        const dd_entry* next = ugc_dd_resolve_alias(raw + 1);
        return next && isTyped(next) && (next->flags & DD_NO_DATA);
    }

    // Element i of member m of object (the member itself unless an array).
    static void* elementPlace(ugc_file* h, dd_entry* m, void* object, int i) {
        return isArray(m) ? ugc_element_address(h, m, object, i, nullptr, nullptr, 0)
                          : placeOf(h, m, object);
    }

    // m points to the next node of this node's list (a member of the same
    // table).
    bool links(const dd_entry* m) const {
        return (m->flags & DD_LINKED) && tableOf(m, nullptr) == mTable;
    }

    // The writers' link: the node at pointed, written at level, comes next;
    // a second link in one node is reported under who.
    void follow(const char* who, dd_entry* m, void* pointed, int level) {
        if (mNext)
            dbg_err_crash(who, "LINKLIST PROCESSING ERROR\n");
        mNext = m;
        mNextObject = pointed;
        mNextLevel = level;
    }

    // Moves entry, object and level to the followed node; false when none.
    bool advance(dd_entry*& entry, void*& object, int& level) const {
        if (!mNext)
            return false;
        entry = mNext;
        object = mNextObject;
        level = mNextLevel;
        return true;
    }

private:
    dd_entry* mTable = nullptr;
    dd_entry* mEnd = nullptr;
    dd_entry* mNext = nullptr;
    void* mNextObject = nullptr;
    int mNextLevel = 0;
};

// An allocated array of values whose storage is null (bounded, counted,
// capped; an xarray or a chunked one counts 0): nothing of it is written, so
// that it reads back null in every form, whatever its length member says. A
// no-data array writes its dimensions alone, which need no storage.
inline bool storageMissing(ugc_file* h, dd_entry* m, void* object) {
    if (!(m->flags & (DD_BOUNDED | DD_COUNTED | DD_CAPPED)) || (m->flags & DD_NO_DATA))
        return false;
    const void* place = placeOf(h, m, object);
    return place && !loadPointer(place);
}

// Elements written one a line or one a field (pointer texts, structures):
// every element of every dimension, row-major.
inline int elementsOf(const int* dims, int n) {
    long long count = 1;
    for (int k = 0; k < n; ++k)
        count *= dims[k];
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

// A pre-read hook on entry or on a structure its table holds, at any
// depth: the reads of such structures keep a record of what they stored, so
// that a repeat frees that alone (ugcstruct.h rules 2 and 4).
bool hooksBelow(dd_entry* entry);

// A counted array of numbers or single characters whose entry gives
// further dimensions (dims {0, k, ...}): each element is a row of k values,
// written and read whole, the first dimension the count.
inline bool countsRows(const dd_entry* m) {
    return (m->flags & DD_COUNTED) && isTyped(m) && !(m->flags & DD_POINTER) && !isFixedString(m) &&
           m->dims[1] > 0;
}

// Values of one row of such an array.
inline long long rowValues(const dd_entry* m) {
    long long values = 1;
    for (int k = 1; k < 4 && m->dims[k] > 0; ++k)
        values *= m->dims[k];
    return values;
}

// An array member's dimensions as written (count or effective length, a
// fixed string's length after the counted ones); how many are counted.
int writeDims(ugc_file* h, dd_entry* s, dd_entry* m, void* object, int* dims);
// Elements the member can hold (0 for arrays sized by the file).
inline long long capacityOf(const dd_entry* m) {
    if (!(m->flags & (DD_FIXED | DD_BOUNDED | DD_CAPPED | DD_INLINE_COUNTED)))
        return 0;
    long long c = 1;
    int n = 0;
    while (n < 4 && m->dims[n])
        ++n;
    if (isFixedString(m) && n > 1)
        --n;
    if (m->flags & (DD_CAPPED | DD_INLINE_COUNTED))
        n = 1;
    for (int k = 0; k < n; ++k)
        c *= m->dims[k];
    return c;
}

// Bytes of one element.
inline int elementBytes(const dd_entry* m) {
    if (m->flags & DD_POINTER)
        return static_cast<int>(sizeof(void*));
    int size = ugc_dd_type_size(m->flags);
    if (!size)
        return m->size;
    if (isFixedString(m)) {
        for (int k = 1; k < 4 && m->dims[k]; ++k)
            size *= m->dims[k];
    }
    return size;
}
// A zeroed structure of size bytes (the entry's allocator, else the pool).
void* allocateStructure(ugc_file* h, dd_entry* e, int size);
// Puts the structure's name on the file's name stack unless it is on top
// already; true when it was put there.
bool pushStructName(ugc_file* h, const dd_entry* entry);
// The structure a read of entry fills: memory, else for a pointer member a
// new one stored at slot, else slot itself; its defaults applied (their
// replaced values in *saved) and its pre-read hook run. Null, with status
// UGC_E_NO_MEMORY, when no structure could be had.
void* beginStructRead(ugc_file* h, dd_entry* entry, void* memory, void* slot, int level,
                      void** saved);

// The defaults' image a structure's read saved (beginStructRead; ugcstruct.h
// rule 13): the
// defaults a value replaced are freed with it when the read ends, on every
// way out, a format error's too.
class SavedDefaults {
public:
    SavedDefaults(ugc_file* h, dd_entry* entry, void* target, void* saved)
        : mH(h), mEntry(entry), mTarget(target), mSaved(saved) {}
    ~SavedDefaults() { release(); }
    SavedDefaults(const SavedDefaults&) = delete;
    SavedDefaults& operator=(const SavedDefaults&) = delete;
    const void* image() const { return mSaved; }
    // Frees the defaults a value replaced and hands the image over (null
    // when there is none): the record of the read keeps it.
    void* keepImage() {
        if (mSaved)
            ugc_release_replaced_defaults(mH, mEntry, mTarget, mSaved);
        void* image = mSaved;
        mSaved = nullptr;
        return image;
    }
    void release() {
        if (mSaved)
            ugc_free_replaced_defaults(mH, mEntry, mTarget, mSaved);
        mSaved = nullptr;
    }

private:
    ugc_file* mH;
    dd_entry* mEntry;
    void* mTarget;
    void* mSaved;
};

// Nesting of structure reads and skips on this thread, bounded by
// UGC_STRUCT_DEPTH_LIMIT.
struct DepthGuard {
    bool ok;
    DepthGuard();
    ~DepthGuard();
};

// Frees the storage of an allocated array member at place, of whichever
// kind, and leaves it null.
void freeArrayStorage(const dd_entry* m, void* place);

// What elements [0, n) of array member m of target hold (n counts values
// for an array of texts). Only the elements named: the room past them may
// hold anything. A saved default an element still holds stays.
void releaseElements(ugc_file* h, dd_entry* m, void* target, long long n, int depth,
                     const void* saved = nullptr);

// An array member whose read ends in a format error (or any exception)
// holds nothing: what its elements before reached hold (pointer texts,
// pointed structures with all they hold) is freed, then its storage (null),
// and its length member is 0, so no length claims more elements than the
// file gave. depth: nesting of the structures being freed; saved: the
// structure's defaults as made for this read (ugc_apply_defaults), whose
// elements still held are kept for ugc_free_replaced_defaults, or null.
void releaseArray(ugc_file* h, dd_entry* s, dd_entry* m, void* target, long long reached,
                  int depth = 0, const void* saved = nullptr);

// The members one structure's read has stored that hold blocks (ugcstruct.h
// rules 1, 2 and 4): arrays,
// pointer texts and pointed structures (lists included). A member the file
// gives again frees what its earlier line or field stored in this read
// before the new value is stored, which would otherwise stay with no one to
// reach it; the first time, what the defaults or the pre-read hook put
// there is stored over as before, and never freed by the read. An array
// counts as stored once its read stored anything (storage of its own, or
// elements of one held in the structure, whose count is kept so that a
// repeat frees those alone). Marked by the member's place in its table, in
// bits on the stack: a table of more members than those takes a block for
// the rest only when one of them is given.
class MembersGiven {
public:
    // What one structure's read stored, kept for a repeat to free: nothing,
    // the marks of its table's first 64 members alone (no block: all that
    // the read of a small structure mostly leaves), or the whole record.
    // Moved as plain words, as the records of an array's elements are.
    class Kept {
    public:
        Kept() = default;
        Kept(Kept&& o) noexcept : mEntry(o.mEntry), mBits(o.mBits), mWhole(o.mWhole) {
            o.mWhole = nullptr;
        }
        Kept& operator=(Kept&& o) noexcept {
            if (this != &o) {
                drop();
                mEntry = o.mEntry;
                mBits = o.mBits;
                mWhole = o.mWhole;
                o.mWhole = nullptr;
            }
            return *this;
        }
        ~Kept() { drop(); }
        explicit operator bool() const { return mBits || mWhole; }
        // Frees what the read stored in target (as releaseAll).
        void releaseAll(ugc_file* h, void* target);

    private:
        friend class MembersGiven;
        void drop() {
            if (mWhole)
                dropWhole();
        }
        void dropWhole();
        dd_entry* mEntry = nullptr;
        uint64_t mBits = 0;              // the marks, when there is no whole record
        MembersGiven* mWhole = nullptr;  // owned
    };

    explicit MembersGiven(dd_entry* structure) : mEntry(structure) {
        mTable = tableOf(structure, &mCount);
    }
    MembersGiven(MembersGiven&&) = default;
    MembersGiven& operator=(MembersGiven&&) = default;
    // raw: the member as the table holds it (a polymorphic member itself),
    // m: resolved; saved as for releaseArray. An array is marked by
    // arrayRead, anything else here.
    void before(ugc_file* h, dd_entry* s, dd_entry* raw, dd_entry* m, void* target,
                const void* saved) {
        const uint32_t type = m->flags & DD_TYPE_MASK;
        if (!isArray(m) && !(type == DD_STRUCT || ((m->flags & DD_POINTER) &&
                                                   (type == DD_STRING || type == DD_WSTRING))))
            return;  // nothing of its own to free
        const long long index = indexOf(raw, m);
        if (index < 0)
            return;
        if (isArray(m)) {
            beforeArray(h, s, m, target, saved, index);
        } else if (!(m->flags & DD_POINTER)) {
            releaseNested(h, index, placeOf(h, m, target));
        } else if (mark(index)) {
            release(h, s, m, target, saved, 0, index);
        }
    }
    // The member's place in the table (-1 when the table does not hold
    // it): the resolved member when the table holds it (two aliases of one
    // member are one member), else the entry found.
    long long indexOf(const dd_entry* raw, const dd_entry* m) const {
        const long long index = indexOf(m);
        return index >= 0 ? index : indexOf(raw);
    }
    // Array m at index is about to be read: what an earlier read of it in
    // this structure stored is freed.
    void beforeArray(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const void* saved,
                     long long index) {
        if (index >= 0 && unmark(index))
            release(h, s, m, target, saved, extentOf(index), index);
    }
    // The array's read ended: stored, whether it stored anything; reached,
    // the elements it began to fill (those a repeat frees of an array held
    // in the structure).
    void arrayRead(long long index, const dd_entry* m, bool stored, long long reached) {
        if (index < 0 || !stored)
            return;
        mark(index);
        if (!(m->flags & DD_ALLOCATED_ARRAY_KINDS))
            setExtent(index, reached);
    }

    // The read of a structure held in the structure (not pointed to) kept
    // its record: what it stored, freed before the member is read again.
    void keepNested(const dd_entry* raw, const dd_entry* m, Kept&& record);
    // The read of a structure whose table holds a pre-read hook (hooksBelow)
    // at element `element` of array member index (-1: the member itself),
    // pointed to or held: its record, empty when it stored nothing. A repeat
    // frees what the records say and the pointed blocks the read made, never
    // what a hook put there.
    void keepTracked(long long index, long long element, Kept&& record);
    // The read of structure member m (raw as the table holds it) kept its
    // record: by tracking (keepTracked) or as a held structure's.
    void keepMember(const dd_entry* raw, const dd_entry* m, bool tracked, Kept&& record) {
        if (tracked)
            keepTracked(indexOf(raw, m), -1, std::move(record));
        else
            keepNested(raw, m, std::move(record));
    }
    // Array m at index failed (a format error): what its elements' reads
    // stored, by their records, and its storage are freed; what a hook put
    // in the elements stays (ugcstruct.h rule 12).
    void releaseFailedArray(ugc_file* h, dd_entry* s, dd_entry* m, void* target, long long index);
    // The image of the defaults this structure's read made (kept with the
    // record, freed with it).
    void keepImage(void* image) { mImage.reset(image); }
    // Anything stored to free on a repeat.
    bool holdsAnything() const;
    // The record a structure held in its parent keeps of what its read
    // stored, with the image of the defaults it made, for a repeat to free
    // (ugcstruct.h rule 4); empty when the read stored nothing. given is
    // taken over.
    static Kept keep(MembersGiven&& given, class SavedDefaults& defaults);
    // Frees what the read stored in target (its structure), a nested
    // read's too, and the defaults it made that target still holds; what
    // the defaults or the pre-read hook left that no line replaced stays.
    void releaseAll(ugc_file* h, void* target);

private:
    static constexpr int kOnStack = 256;
    static constexpr int kExtentsOnStack = 4;
    struct ImageFree {
        void operator()(void* image) const;
    };
    struct Nested {
        Nested(Kept&& kept, long long at, int member, bool byTracking)
            : record(std::move(kept)), element(at), index(member), tracked(byTracking) {}
        Kept record;
        long long element;  // an array's element, or -1
        int index;          // the member's place in the table
        bool tracked;       // kept by keepTracked (the record may be empty)
    };
    void releaseNested(ugc_file* h, long long index, void* place);
    // Frees what the tracked reads of member index stored (the elements'
    // or the pointed structure's); false when the member has none tracked.
    bool releaseTracked(ugc_file* h, dd_entry* m, void* target, long long index);
    // The member's place in the table, -1 when the table does not hold it.
    long long indexOf(const dd_entry* e) const {
        const auto at = reinterpret_cast<uintptr_t>(e);
        const auto first = reinterpret_cast<uintptr_t>(mTable);
        if (!mTable || at < first || at - first >= static_cast<uintptr_t>(mCount) * sizeof *e)
            return -1;
        return e - mTable;
    }
    uint64_t* word(long long index) {
        if (index < kOnStack)
            return &mBits[index / 64];
        return moreWord(index - kOnStack);
    }
    // Marks the member at index; true when it was marked already.
    bool mark(long long index) {
        uint64_t* w = word(index);
        const uint64_t bit = uint64_t{1} << (index % 64);
        const bool marked = (*w & bit) != 0;
        *w |= bit;
        return marked;
    }
    // Clears the member's mark; true when it was marked.
    bool unmark(long long index) {
        if (index >= kOnStack && !mMore)
            return false;
        uint64_t* w = word(index);
        const uint64_t bit = uint64_t{1} << (index % 64);
        const bool marked = (*w & bit) != 0;
        *w &= ~bit;
        return marked;
    }
    uint64_t* moreWord(long long index);
    void setExtent(long long index, long long extent);
    long long extentOf(long long index) const;
    // Frees what the member given again holds (extent: the elements of an
    // array held in the structure that its earlier read stored).
    void release(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const void* saved,
                 long long extent, long long index);

    dd_entry* mEntry = nullptr;
    dd_entry* mTable = nullptr;
    int mCount = 0;
    uint64_t mBits[kOnStack / 64] = {};
    std::unique_ptr<uint64_t[]> mMore;  // members past kOnStack
    struct Extent {
        long long index;
        long long extent;
    };
    Extent mExtents[kExtentsOnStack];  // the first mExtentCount in use
    int mExtentCount = 0;
    std::unique_ptr<long long[]> mMoreExtents;  // by index, once the stack's are taken
    std::unique_ptr<void, ImageFree> mImage;
    std::unique_ptr<std::vector<Nested>> mNested;
};

// The length members of one structure's read (ugcstruct.h rule 9). When the
// read ends, with any
// status, none claims more than the arrays naming it hold: an array this
// read gave holds what its read left (within a capped or inline-counted
// array's capacity, within a counted array's block), one it did not give
// what its length member held when the member lines began. A length line
// after the array giving more counts as that; one giving fewer is kept, a
// negative one as 0. Arrays the writer never writes (hidden, conditional and
// absent with no storage) bound nothing: their length member is the file's.
// Nor does an allocated array the read did not give and left null (the
// writer leaves a null one out, rule 18): a length member it shares with a
// present array counts that array. A length member whose every array that
// bounds it the read left null claims none: 0, whatever its default, the
// pre-read hook or a length line gave (a negative one stays); there the
// arrays left null count, whether the read gave them or not.
// Which members are arrays with a length member, and which member each
// names, is found by name once per table for a read (LengthShape, in
// structio.cpp), not once per structure read.
// Kept on the stack for tables of up to kOnStack such arrays.
class LengthBounds {
public:
    LengthBounds(ugc_file* h, dd_entry* s, void* target) : mH(h), mStruct(s), mTarget(target) {
        int count = 0;
        dd_entry* table = tableOf(s, &count);
        for (int i = 0; table && i < count; ++i) {
            // Arrays with a length member, and aliases that may stand for
            // one, are looked at closer.
            if (table[i].flags & (DD_LENGTH_MEMBER_KINDS | DD_ALIAS)) {
                collect(table + i, count - i);
                return;
            }
        }
    }
    ~LengthBounds() { apply(); }
    LengthBounds(const LengthBounds&) = delete;
    LengthBounds& operator=(const LengthBounds&) = delete;
    // The read of array member m begins: until it ends, it holds nothing.
    void begin(const dd_entry* m) {
        if (Slot* slot = mCount ? find(m) : nullptr) {
            slot->bound = 0;
            slot->given = true;
        }
    }
    // The read of array member m ended: it holds what it left.
    void end(const dd_entry* m) {
        if (Slot* slot = mCount ? find(m) : nullptr)
            slot->bound = heldAfterRead(slot->array);
    }
    // Brings every length member within its bound (once; later calls do
    // nothing).
    void apply() {
        if (!mApplied && mCount)
            bringWithin();
        mApplied = true;
    }

private:
    static constexpr int kOnStack = 8;
    struct Slot {
        dd_entry* array;
        long long bound;
        bool given;              // this read gave the array
        const dd_entry* length;  // its length member
    };

    Slot* find(const dd_entry* m) {
        for (int i = 0; i < mCount; ++i)
            if (slotAt(i).array == m)
                return &slotAt(i);
        return nullptr;
    }
    Slot& slotAt(int i) { return i < kOnStack ? mOwn[i] : mMore[i - kOnStack]; }
    long long heldAfterRead(dd_entry* m) const;
    void bringWithin();
    // An array that bounds nothing: one the writer leaves out whatever it
    // holds (conditional and absent, or no data) that the read did not give.
    bool exempt(const Slot& slot) const;
    // An array that sets no bound on its length member: an exempt one, or
    // an allocated one the read did not give and left null.
    bool boundsNothing(const Slot& slot) const;
    // Length members whose every array is null: 0.
    void zeroMissing();
    // Takes the arrays with a length member among the count entries from
    // first.
    void collect(dd_entry* first, int count);
    // Takes array m, counted by length, with the bound its length member
    // gives now; most: the arrays there may be.
    void take(dd_entry* m, const dd_entry* length, int most);

    ugc_file* mH;
    dd_entry* mStruct;
    void* mTarget;
    int mCount = 0;
    bool mApplied = false;
    Slot mOwn[kOnStack];
    std::unique_ptr<Slot[]> mMore;
};

// A structure's read that a format error ends still leaves its record in
// record (when asked for one): an array holding the structure frees what
// its lines stored by it, and never what a hook put there (rule 12).
class KeepRecordOnThrow {
public:
    KeepRecordOnThrow(MembersGiven::Kept* record, MembersGiven& given, SavedDefaults& defaults)
        : mRecord(record),
          mGiven(given),
          mDefaults(defaults),
          mThrown(record ? std::uncaught_exceptions() : 0) {}
    ~KeepRecordOnThrow() {
        if (!mRecord || *mRecord || std::uncaught_exceptions() <= mThrown)
            return;
        try {
            *mRecord = MembersGiven::keep(std::move(mGiven), mDefaults);
        } catch (...) {
            // No memory for the record: the structure's blocks stay its own.
        }
    }
    KeepRecordOnThrow(const KeepRecordOnThrow&) = delete;
    KeepRecordOnThrow& operator=(const KeepRecordOnThrow&) = delete;

private:
    MembersGiven::Kept* mRecord;
    MembersGiven& mGiven;
    SavedDefaults& mDefaults;
    int mThrown;
};

// One array member's read within a structure's read (ugcstruct.h rule 2):
// the record of members
// given and the length bounds learn of it, and what the defaults or the
// pre-read hook put in an allocated array's place stays there when the read
// stores nothing (a NULL, a length of 0, a format error before its storage),
// never freed by the read.
class ArrayMemberRead {
public:
    ArrayMemberRead(MembersGiven& given, LengthBounds& lengths, ugc_file* h, dd_entry* s,
                    dd_entry* raw, dd_entry* m, void* target, const void* saved)
        : mGiven(given), mLengths(lengths), mMember(m), mIndex(given.indexOf(raw, m)) {
        given.beforeArray(h, s, m, target, saved, mIndex);
        lengths.begin(m);
        if (m->flags & DD_ALLOCATED_ARRAY_KINDS) {
            mPlace = placeOf(h, m, target);
            mKept = loadPointer(mPlace);
            storePointer(mPlace, nullptr);
        }
    }
    ~ArrayMemberRead() {
        if (mPlace && !loadPointer(mPlace))
            storePointer(mPlace, mKept);
    }
    ArrayMemberRead(const ArrayMemberRead&) = delete;
    ArrayMemberRead& operator=(const ArrayMemberRead&) = delete;
    // The read of element i, a structure whose table holds a pre-read hook,
    // kept its record (empty when it stored nothing).
    void keepElement(long long i, MembersGiven::Kept&& record) {
        mGiven.keepTracked(mIndex, i, std::move(record));
    }
    // The read failed: the elements go by their records.
    void releaseFailed(ugc_file* h, dd_entry* s, void* target) {
        mGiven.releaseFailedArray(h, s, mMember, target, mIndex);
    }
    // The read returned, having begun to fill reached elements.
    void done(long long reached) {
        mLengths.end(mMember);
        const bool stored = mPlace ? loadPointer(mPlace) != nullptr : reached > 0;
        mGiven.arrayRead(mIndex, mMember, stored, reached);
    }

private:
    MembersGiven& mGiven;
    LengthBounds& mLengths;
    dd_entry* mMember;
    long long mIndex;        // the member's place in its table
    void* mPlace = nullptr;  // an allocated array's place
    void* mKept = nullptr;   // what it held before the read
};

}  // namespace coretools::ugcwalk

// The compact form of ugc_readstruct (structcompact.cpp).
int ugc22_read_top(ugc_file* h, int level, dd_entry* entry, void* slot);
