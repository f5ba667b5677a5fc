// Structures as text lines: the writer walks a structure's data dictionary
// and puts one field per line; the reader finds members by the names (or
// numbers) in the file, so tables that gained or lost members still read.
// Lists linked through DD_LINKED members go by iteration. Reads run under the
// protection that turns a format error of the compact primitives into 26.
//
// Divisions, in order:
//   1. Helpers
//   2. Text writer and the packed data size
//   3. Field resolution
//   4. Text reader
//   5. Protected entry points

#include "coretools/ugcstruct.h"
#include "coretools/ugctoc.h"

#include "arrayroom.h"
#include "heldlines.h"
#include "linecheck.h"
#include "structlock.h"
#include "ugcinternal.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/textutil.h"
#include "coretools/ugcarray.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"
#include "coretools/ugcxml.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace coretools::ugcwalk {

dd_entry* concreteOf(ugc_file* h, dd_entry* entry, void* object, void* parent) {
    if (!object || !entry->resolve.concrete)
        return nullptr;
    dd_entry* concrete = entry->resolve.concrete(object, parent);
    if (!concrete)
        return nullptr;
    const char* name = entry->name ? entry->name : "";
    if (std::strlen(name) >= UGC_NAME_PREFIX_SIZE)
        dbg_err_crash("UGC", "DD Table name too long");
    std::snprintf(h->name_prefix, UGC_NAME_PREFIX_SIZE, "%s", name);
    return ugc_dd_resolve_alias(concrete);
}

bool isLengthOfNext(dd_entry* m, dd_entry* end) {
    dd_entry* next = m + 1;
    if (next >= end || !m->name || !next->length_field)
        return false;
    if (!(next->flags & DD_LENGTH_MEMBER_KINDS))
        return false;
    return std::strcmp(next->length_field, m->name) == 0;
}

int writeDims(ugc_file* h, dd_entry* s, dd_entry* m, void* object, int* dims) {
    for (int k = 0; k < 4; ++k)
        dims[k] = 0;
    if (m->flags & (DD_XARRAY | DD_CHUNKED)) {
        void* place = placeOf(h, m, object);
        if (m->flags & DD_XARRAY)
            dims[0] = xar_count(loadPointer(place));
        else
            dims[0] = place ? har_total(*static_cast<har*>(place)) : 0;
        ugc_copy_inner_dims(m, dims);
    } else {
        ugc_get_effective_length(h, s, m, object, dims);
        // A length member gives the count alone: the entry's string length
        // follows it, as it follows a fixed array's dimensions.
        if (isFixedString(m) && (m->flags & DD_LENGTH_MEMBER_KINDS) && dims[0] > 0)
            dims[1] = m->dims[1];
        // A counted array of rows: its rows' dimensions after the count.
        if (countsRows(m) && dims[0] > 0)
            for (int k = 1; k < 4; ++k)
                dims[k] = m->dims[k];
    }
    int n = 0;
    while (n < 4 && dims[n] != 0)
        ++n;
    if (isFixedString(m) && n > 1)
        --n;  // the last is the string length
    return n;
}

void freeArrayStorage(const dd_entry* m, void* place) {
    if (m->flags & DD_XARRAY)
        xar_free(place);
    else if (m->flags & DD_CHUNKED)
        har_free(static_cast<har*>(place));
    else
        rlsmem(loadPointer(place));
    storePointer(place, nullptr);
}

namespace {

// Elements of m hold blocks of their own: pointer texts and structures.
bool holdsBlocks(const dd_entry* m) {
    const uint32_t type = m->flags & DD_TYPE_MASK;
    return !isTyped(m) || ((m->flags & DD_POINTER) && (type == DD_STRING || type == DD_WSTRING));
}

// The entry object is read by: a polymorphic one's concrete entry (null
// when it has none).
dd_entry* entryOfObject(dd_entry* entry, void* object, void* parent) {
    entry = ugc_dd_resolve_alias(entry);
    if (entry && (entry->flags & DD_POLYMORPHIC))
        return entry->resolve.concrete
                   ? ugc_dd_resolve_alias(entry->resolve.concrete(object, parent))
                   : nullptr;
    return entry;
}

void releaseHeld(ugc_file* h, dd_entry* entry, void* object, void* parent, int depth);

// The structure pointed to at place, with what it holds; the place null.
// A structure from an entry's own allocator is left to its owner.
void releasePointed(ugc_file* h, dd_entry* m, void* place, void* parent, int depth) {
    void* pointed = loadPointer(place);
    if (!pointed)
        return;
    dd_entry* e = entryOfObject(m, pointed, parent);
    releaseHeld(h, m, pointed, parent, depth + 1);
    if (!(e ? e : m)->allocate)
        rlsmem(pointed);
    storePointer(place, nullptr);
}

// The text at element i of member m (its place) is the default the
// structure's read made and saved: ugc_free_replaced_defaults frees it once
// replaced, the caller's release otherwise. Defaults live in the structure,
// so only members held in it have them.
bool holdsSavedDefault(ugc_file* h, dd_entry* m, const void* place, const void* saved, int i) {
    if (!saved || (m->flags & DD_ALLOCATED_ARRAY_KINDS) || m->locate || (m->flags & DD_GLOBAL))
        return false;
    void* text = loadPointer(place);
    return text && text == loadPointer(ugc_element_address(h, m, const_cast<void*>(saved), i,
                                                           nullptr, nullptr, 0));
}

}  // namespace

void releaseElements(ugc_file* h, dd_entry* m, void* target, long long n, int depth,
                     const void* saved) {
    if (!holdsBlocks(m) || depth > UGC_STRUCT_DEPTH_LIMIT)
        return;
    for (long long i = 0; i < n && i <= INT_MAX; ++i) {
        void* place = ugc_element_address(h, m, target, static_cast<int>(i), nullptr, nullptr, 0);
        if (!place)
            continue;
        if (isTyped(m)) {
            if (holdsSavedDefault(h, m, place, saved, static_cast<int>(i)))
                continue;
            rlsmem(loadPointer(place));
            storePointer(place, nullptr);
        } else if (m->flags & DD_POINTER) {
            releasePointed(h, m, place, target, depth);
        } else {
            releaseHeld(h, m, place, target, depth + 1);
        }
    }
}

namespace {

// Elements of a whole array member of object that may hold blocks: those
// its storage has room for.
long long heldElements(ugc_file* h, dd_entry* m, void* object) {
    if (!holdsBlocks(m))
        return 0;
    void* place = placeOf(h, m, object);
    if (!place)
        return 0;
    if (m->flags & (DD_FIXED | DD_INLINE_COUNTED))
        return capacityOf(m);
    void* storage = loadPointer(place);
    if (!storage)
        return 0;
    if (m->flags & DD_XARRAY)
        return xar_count(storage);
    if (m->flags & DD_CHUNKED)
        return har_total(*static_cast<har*>(place));
    const int each = elementBytes(m);
    return each > 0 ? static_cast<long long>(getmem_area_size(storage) / each) : 0;
}

// Frees what the structure object holds (its pointer texts, allocated
// arrays and pointed structures, with all they hold), leaving them null;
// its own block stays. A list its links make is followed by a loop.
void releaseHeld(ugc_file* h, dd_entry* entry, void* object, void* parent, int depth) {
    void* node = nullptr;  // a list node reached through a link, freed after its members
    while (object && depth <= UGC_STRUCT_DEPTH_LIMIT) {
        dd_entry* e = entryOfObject(entry, object, parent);
        dd_entry* link = nullptr;
        void* next = nullptr;
        if (e) {
            const MemberWalk walk(e);
            walk.forEach(object, [&](dd_entry*, dd_entry* m) {
                if (m->locate || (m->flags & DD_GLOBAL))
                    return;
                void* place = placeOf(h, m, object);
                if (!place)
                    return;
                // A no-data array's values were never read, but the storage
                // its dimensions took was.
                if (m->flags & DD_NO_DATA) {
                    if (isArray(m))
                        releaseArray(h, e, m, object, 0, depth + 1);
                    return;
                }
                if (isArray(m)) {
                    releaseArray(h, e, m, object, heldElements(h, m, object), depth + 1);
                } else if (isTyped(m)) {
                    if (holdsBlocks(m)) {
                        rlsmem(loadPointer(place));
                        storePointer(place, nullptr);
                    }
                } else if (!(m->flags & DD_POINTER)) {
                    releaseHeld(h, m, place, object, depth + 1);
                } else if (walk.links(m) && !link) {
                    link = m;
                    next = loadPointer(place);
                    storePointer(place, nullptr);
                } else {
                    releasePointed(h, m, place, object, depth);
                }
            });
        }
        if (node && !(e ? e : entry)->allocate)
            rlsmem(node);
        node = object = next;
        if (link)
            entry = link;
    }
}

}  // namespace

void releaseArray(ugc_file* h, dd_entry* s, dd_entry* m, void* target, long long reached, int depth,
                  const void* saved) {
    void* place = placeOf(h, m, target);
    releaseElements(h, m, target, reached, depth, saved);
    if ((m->flags & DD_ALLOCATED_ARRAY_KINDS) && loadPointer(place))
        freeArrayStorage(m, place);
    if (m->flags & DD_LENGTH_MEMBER_KINDS)
        ugc_upd_arrl_dd(h, s, m, target, 0);
}

uint64_t* MembersGiven::moreWord(long long index) {
    if (!mMore)
        mMore = std::make_unique<uint64_t[]>(static_cast<size_t>(mCount - kOnStack) / 64 + 1);
    return &mMore[index / 64];
}

void MembersGiven::setExtent(long long index, long long extent) {
    if (mMoreExtents) {
        mMoreExtents[index] = extent;
        return;
    }
    for (int i = 0; i < mExtentCount; ++i) {
        if (mExtents[i].index == index) {
            mExtents[i].extent = extent;
            return;
        }
    }
    if (mExtentCount < kExtentsOnStack) {
        mExtents[mExtentCount++] = {index, extent};
        return;
    }
    mMoreExtents = std::make_unique<long long[]>(static_cast<size_t>(mCount));
    for (int i = 0; i < mExtentCount; ++i)
        mMoreExtents[mExtents[i].index] = mExtents[i].extent;
    mMoreExtents[index] = extent;
}

long long MembersGiven::extentOf(long long index) const {
    if (mMoreExtents)
        return mMoreExtents[index];
    for (int i = 0; i < mExtentCount; ++i)
        if (mExtents[i].index == index)
            return mExtents[i].extent;
    return 0;
}

void MembersGiven::release(ugc_file* h, dd_entry* s, dd_entry* m, void* target, const void* saved,
                           long long extent, long long index) {
    void* place = placeOf(h, m, target);
    if (!place)
        return;
    if (releaseTracked(h, m, target, index)) {
        // What the elements' or the structure's reads stored is freed; the
        // storage goes as releaseArray lets it go.
        if (isArray(m))
            releaseArray(h, s, m, target, 0, 0, saved);
        return;
    }
    if (isArray(m)) {
        // An allocated array's storage is the read's own; of an array held
        // in the structure, the elements its earlier read stored.
        const long long n = (m->flags & DD_ALLOCATED_ARRAY_KINDS)
                                ? heldElements(h, m, target)
                                : std::min(extent, heldElements(h, m, target));
        releaseArray(h, s, m, target, n, 0, saved);
    } else if (isTyped(m)) {
        if (!holdsSavedDefault(h, m, place, saved, 0)) {
            rlsmem(loadPointer(place));
            storePointer(place, nullptr);
        }
    } else {
        releasePointed(h, m, place, target, 0);
    }
}

bool MembersGiven::releaseTracked(ugc_file* h, dd_entry* m, void* target, long long index) {
    if (!mNested)
        return false;
    // The member's records are taken out in one pass (an array's may be
    // many: one for each element), then freed.
    std::vector<Nested> taken;
    auto kept = mNested->begin();
    for (auto it = mNested->begin(); it != mNested->end(); ++it) {
        if (it->index == index && it->tracked) {
            taken.push_back(std::move(*it));
        } else {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    }
    mNested->erase(kept, mNested->end());
    for (Nested& nested : taken) {
        void* place = nested.element >= 0
                          ? ugc_element_address(h, m, target, static_cast<int>(nested.element),
                                                nullptr, nullptr, 0)
                          : placeOf(h, m, target);
        if (!place)
            continue;
        if (!(m->flags & DD_POINTER)) {
            nested.record.releaseAll(h, place);
            continue;
        }
        void* pointed = loadPointer(place);
        if (!pointed)
            continue;
        dd_entry* e = entryOfObject(m, pointed, target);
        nested.record.releaseAll(h, pointed);
        if (!(e ? e : m)->allocate)
            rlsmem(pointed);
        storePointer(place, nullptr);
    }
    return !taken.empty();
}

void MembersGiven::releaseFailedArray(ugc_file* h, dd_entry* s, dd_entry* m, void* target,
                                      long long index) {
    if (placeOf(h, m, target))
        releaseTracked(h, m, target, index);
    releaseArray(h, s, m, target, 0, 0);
}

void MembersGiven::keepTracked(long long index, long long element, Kept&& record) {
    if (index < 0)
        return;
    if (!mNested)
        mNested = std::make_unique<std::vector<Nested>>();
    mNested->emplace_back(std::move(record), element, static_cast<int>(index), true);
}

namespace {

bool hooksWithin(dd_entry* entry, const dd_entry** path, int depth) {
    entry = ugc_dd_resolve_alias(entry);
    if (!entry)
        return false;
    if (entry->pre_read)
        return true;
    int count = 0;
    dd_entry* table = tableOf(entry, &count);
    if (!table)
        return false;
    // Deeper than the walk looks: kept as hooked, which only costs records.
    if (depth >= 16)
        return true;
    for (int k = 0; k < depth; ++k)
        if (path[k] == table)
            return false;  // a table on the way already (a list, a recursive type)
    path[depth] = table;
    for (int i = 0; i < count; ++i) {
        dd_entry* m = ugc_dd_resolve_alias(&table[i]);
        if (m && !isTyped(m) && hooksWithin(m, path, depth + 1))
            return true;
    }
    return false;
}

}  // namespace

bool hooksBelow(dd_entry* entry) {
    const dd_entry* path[16];
    return hooksWithin(entry, path, 0);
}

void MembersGiven::ImageFree::operator()(void* image) const { rlsmem(image); }

void MembersGiven::keepNested(const dd_entry* raw, const dd_entry* m, Kept&& record) {
    const long long index = indexOf(raw, m);
    if (index < 0 || !record)
        return;
    if (!mNested)
        mNested = std::make_unique<std::vector<Nested>>();
    mNested->emplace_back(std::move(record), -1, static_cast<int>(index), false);
}

bool MembersGiven::holdsAnything() const {
    if (mImage || (mNested && !mNested->empty()))
        return true;
    for (uint64_t w : mBits)
        if (w)
            return true;
    if (mMore)
        for (long long i = 0; i < (mCount - kOnStack) / 64 + 1; ++i)
            if (mMore[i])
                return true;
    return false;
}

MembersGiven::Kept MembersGiven::keep(MembersGiven&& given, SavedDefaults& defaults) {
    given.keepImage(defaults.keepImage());
    Kept kept;
    // Marks of the first members alone are kept as they are: the rest of
    // the record is rebuilt from the entry when a repeat frees them.
    bool marksAlone = !given.mImage && !(given.mNested && !given.mNested->empty()) &&
                      !given.mMore && given.mExtentCount == 0 && !given.mMoreExtents;
    for (int i = 1; marksAlone && i < kOnStack / 64; ++i)
        marksAlone = given.mBits[i] == 0;
    if (marksAlone) {
        kept.mEntry = given.mEntry;
        kept.mBits = given.mBits[0];
    } else if (given.holdsAnything()) {
        kept.mWhole = new MembersGiven(std::move(given));
    }
    return kept;
}

void MembersGiven::Kept::dropWhole() {
    delete mWhole;
    mWhole = nullptr;
}

void MembersGiven::Kept::releaseAll(ugc_file* h, void* target) {
    if (mWhole) {
        mWhole->releaseAll(h, target);
    } else if (mBits) {
        MembersGiven given(mEntry);
        given.mBits[0] = mBits;
        given.releaseAll(h, target);
    }
}

void MembersGiven::releaseNested(ugc_file* h, long long index, void* place) {
    if (!mNested || !place)
        return;
    for (auto it = mNested->begin(); it != mNested->end(); ++it) {
        if (it->index != index || it->tracked)
            continue;
        Kept record = std::move(it->record);
        mNested->erase(it);
        record.releaseAll(h, place);
        return;
    }
}

void MembersGiven::releaseAll(ugc_file* h, void* target) {
    // The defaults it made first: an element that still holds one is freed
    // and null, so the members' release below passes it by.
    if (mImage)
        ugc_free_kept_defaults(h, mEntry, target, mImage.release());
    for (long long i = 0; i < mCount; ++i) {
        if (!unmark(i))
            continue;
        dd_entry* m = ugc_dd_resolve_alias(&mTable[i]);
        if (m && m->name)
            release(h, mEntry, m, target, nullptr, extentOf(i), i);
    }
    if (!mNested)
        return;
    for (Nested& nested : *mNested) {
        dd_entry* m = ugc_dd_resolve_alias(&mTable[nested.index]);
        if (m && nested.record && !nested.tracked)
            nested.record.releaseAll(h, placeOf(h, m, target));
    }
    mNested.reset();
}

namespace {

// The length member array m names, when the structure's table has one.
bool hasLengthMember(dd_entry* s, const dd_entry* m) {
    return isArray(m) && (m->flags & DD_LENGTH_MEMBER_KINDS) && m->length_field && !m->locate &&
           !(m->flags & DD_GLOBAL) &&
           ugc_find_field(s, m->length_field, nullptr, nullptr) != nullptr;
}

// Calls f(array, length member) for each array with a length member among
// the count entries from first of structure s's table, once an array (an
// alias and the entry it stands for are one), in table order. Each length
// member is found by name.
template <class F>
void eachLengthArray(dd_entry* s, dd_entry* first, int count, F f) {
    for (int i = 0; i < count; ++i) {
        if (!(first[i].flags & (DD_LENGTH_MEMBER_KINDS | DD_ALIAS)))
            continue;
        dd_entry* m = ugc_dd_resolve_alias(&first[i]);
        if (!m || !(m->flags & DD_LENGTH_MEMBER_KINDS) || !m->length_field ||
            ((first[i].flags | m->flags) & DD_HIDDEN) || !hasLengthMember(s, m))
            continue;
        dd_entry* length = ugc_find_field(s, m->length_field, nullptr, nullptr);
        f(m, length ? ugc_dd_resolve_alias(length) : nullptr);
    }
}

}  // namespace

// Outermost structure reads begun on this thread (DepthGuard counts them):
// what is kept of a table for one read is kept no longer.
thread_local unsigned tReadSerial = 0;

namespace {

// The arrays with a length member of one structure's table and the length
// member each names, found by name once per table for an outermost read
// (tReadSerial), not once per structure read: a table does not change while
// a read runs (the defaults' image kept per entry for a read generation
// assumes the same), and a table made anew at another's address is met in
// another read. The latest few tables of each thread are kept.
struct LengthShape {
    const dd_entry* structure = nullptr;  // null: the place is free
    const dd_entry* first = nullptr;      // the table's first entry looked at
    int count = 0;
    unsigned serial = 0;
    std::vector<std::pair<dd_entry*, const dd_entry*>> arrays;  // array, length member
};
constexpr int kLengthShapes = 8;
thread_local LengthShape tLengthShapes[kLengthShapes];
thread_local int tNextLengthShape = 0;

// The shape of the table from first, found now or kept from earlier in this
// read; null when no memory holds it.
const LengthShape* lengthShapeOf(dd_entry* s, dd_entry* first, int count) {
    const unsigned serial = tReadSerial;
    for (const LengthShape& shape : tLengthShapes)
        if (shape.structure == s && shape.first == first && shape.count == count &&
            shape.serial == serial)
            return &shape;
    LengthShape& shape = tLengthShapes[tNextLengthShape];
    tNextLengthShape = (tNextLengthShape + 1) % kLengthShapes;
    shape.structure = nullptr;
    shape.arrays.clear();
    try {
        eachLengthArray(s, first, count, [&](dd_entry* m, const dd_entry* length) {
            for (const auto& kept : shape.arrays)
                if (kept.first == m)
                    return;
            shape.arrays.emplace_back(m, length);
        });
    } catch (const std::bad_alloc&) {
        shape.arrays.clear();
        return nullptr;
    }
    shape.structure = s;
    shape.first = first;
    shape.count = count;
    shape.serial = serial;
    return &shape;
}

}  // namespace

void LengthBounds::take(dd_entry* m, const dd_entry* length, int most) {
    if (mCount == kOnStack && !mMore)
        mMore = std::make_unique<Slot[]>(static_cast<size_t>(most));
    int dims[4];
    ugc_get_effective_length(mH, mStruct, m, mTarget, dims);
    long long bound = dims[0];
    if (const long long cap = capacityOf(m); cap && bound > cap)
        bound = cap;
    slotAt(mCount++) = {m, bound, false, length};
}

void LengthBounds::collect(dd_entry* first, int count) {
    if (const LengthShape* shape = lengthShapeOf(mStruct, first, count)) {
        const int most = static_cast<int>(shape->arrays.size());
        for (const auto& [m, length] : shape->arrays)
            take(m, length, most);
        return;
    }
    eachLengthArray(mStruct, first, count, [&](dd_entry* m, const dd_entry* length) {
        if (!find(m))
            take(m, length, count);
    });
}

long long LengthBounds::heldAfterRead(dd_entry* m) const {
    // The read sets the length member to the elements the array holds; in
    // lines of files before version 28 it leaves the member as it was, and
    // the array holds its room.
    const bool lengthSet = (mH->flags & UGC_BINARY) || mH->version >= 28;
    long long held = LLONG_MAX;
    if (lengthSet) {
        int dims[4];
        ugc_get_effective_length(mH, mStruct, m, mTarget, dims);
        held = dims[0];
    }
    if (m->flags & DD_COUNTED) {
        const void* block = loadPointer(placeOf(mH, m, mTarget));
        const int each = elementBytes(m);
        held = std::min<long long>(
            held, block && each > 0 ? static_cast<long long>(getmem_area_size(block) / each) : 0);
    } else if (const long long cap = capacityOf(m)) {
        held = std::min(held, cap);
    }
    return std::max(0LL, held == LLONG_MAX ? 0 : held);
}

bool LengthBounds::exempt(const Slot& slot) const {
    dd_entry* m = slot.array;
    // A conditional array absent now, which the read did not give and
    // which holds no storage, is one the writer left out: its length
    // member stays as the file gave it. Its presence is asked here, at
    // the read's end.
    if (!slot.given && (m->flags & DD_CONDITIONAL) && m->resolve.present &&
        !((m->flags & DD_ALLOCATED_ARRAY_KINDS) && loadPointer(placeOf(mH, m, mTarget))) &&
        !m->resolve.present(mTarget))
        return true;
    // A no-data array the file did not give (the compact form leaves
    // one of values out) bounds nothing either.
    return !slot.given && (m->flags & DD_NO_DATA);
}

bool LengthBounds::boundsNothing(const Slot& slot) const {
    if (exempt(slot))
        return true;
    // An allocated array the file did not give and the read left null is
    // one the writer left out (rule 18): what its length member held before
    // the member lines is no bound of the arrays it counts.
    dd_entry* m = slot.array;
    return !slot.given && (m->flags & DD_ALLOCATED_ARRAY_KINDS) &&
           !loadPointer(placeOf(mH, m, mTarget));
}

void LengthBounds::bringWithin() {
    for (int i = 0; i < mCount; ++i) {
        const Slot& slot = slotAt(i);
        dd_entry* m = slot.array;
        if (boundsNothing(slot))
            continue;
        int dims[4];
        ugc_get_effective_length(mH, mStruct, m, mTarget, dims);
        if (dims[0] > slot.bound)
            ugc_upd_arrl_dd(mH, mStruct, m, mTarget, static_cast<int>(slot.bound));
        else if (slot.given && dims[0] < 0)
            ugc_upd_arrl_dd(mH, mStruct, m, mTarget, 0);
    }
    zeroMissing();
}

void LengthBounds::zeroMissing() {
    for (int i = 0; i < mCount; ++i) {
        const Slot& slot = slotAt(i);
        if (!slot.length || exempt(slot))
            continue;
        // Once per length member, at its first array that bounds it; every
        // such array allocated and left null (arrays that bound nothing
        // do not count).
        bool first = true;
        bool missing = true;
        for (int j = 0; j < mCount && first && missing; ++j) {
            const Slot& other = slotAt(j);
            if (other.length != slot.length || exempt(other))
                continue;
            if (j < i)
                first = false;
            else
                missing = (other.array->flags & DD_ALLOCATED_ARRAY_KINDS) &&
                          !loadPointer(placeOf(mH, other.array, mTarget));
        }
        if (!first || !missing)
            continue;
        int dims[4];
        ugc_get_effective_length(mH, mStruct, slot.array, mTarget, dims);
        if (dims[0] > 0)  // a negative one claims nothing and stays
            ugc_upd_arrl_dd(mH, mStruct, slot.array, mTarget, 0);
    }
}

}  // namespace coretools::ugcwalk

namespace {

using namespace coretools::ugcwalk;

int put(ugc_file* h, int level, dd_entry* field, const void* value, int type, int mode = 0,
        const int* idx = nullptr, int count = 0) {
    ugc_put_request q{};
    q.handle = h;
    q.level = level;
    q.field = field;
    q.value = value;
    q.put_type = type;
    q.put_mode = h->data_format == 4 ? UGC_PUT_SINGLE_XML : mode;
    q.indices = idx;
    q.index_count = count;
    return ugc_putfield(q);
}

}  // namespace

// ===========================================================================
// 2. Text writer and the packed data size
// ===========================================================================

namespace {

// The line writer's walk: judged already by its caller, once for the
// whole structure (rule 15); the elements and pointed structures it writes
// recurse here, never through the public entry's check.
int writeStructure(ugc_file* h, int level, dd_entry* entry, void* object, void* parent) {
    int result = 0;
    int depth = 0;
    while (entry) {
        entry = ugc_dd_resolve_alias(entry);
        if (!entry || ++depth > INT_MAX - 1)
            return result;
        if (h->data_format == 1 && level == 0) {
            ugc_count_write();
            ugc_new_field_numbers(h);
        }
        if (entry->flags & DD_NO_DATA)
            return result;
        entry = writtenEntry(h, entry, object, parent);
        if (!entry)
            return result;
        ugc_dd_prepare(entry, h);
        if (h->data_format == 4 && level == 0)
            check_if_xml_ddt_entry_registered(h, entry, 0, 0);
        if (!isTyped(entry) && (entry->flags & DD_POINTER)) {
            result = put(h, level, entry, object, UGC_PUT_POINTER);
            if (!object)
                return result;
        } else if (isTyped(entry) && (entry->flags & DD_POLYMORPHIC)) {
            result = put(h, level, entry, object, UGC_PUT_VALUE);
        } else {
            result = put(h, level, entry, nullptr, UGC_PUT_VALUE);
        }
        if (entry->pre_write)
            entry->pre_write(object, entry, h, level + 1);

        MemberWalk walk(entry);
        int lastLevel = 0;
        walk.forEach(object, [&](dd_entry* raw, dd_entry* m) {
            int dims[4] = {1, 0, 0, 0};
            int elementLevel = level + 1;
            int count = 1;
            if (isArray(m)) {
                const int n = writeDims(h, entry, m, object, dims);
                if (n < 1 || dims[0] < 1 || storageMissing(h, m, object))
                    return;
                result = put(h, level + 1, m, nullptr, UGC_PUT_INDEX2, 0, dims, n - 1);
                elementLevel = level + 2;
                count = elementsOf(dims, n);
            }
            lastLevel = elementLevel;
            if (m->flags & DD_NO_DATA)
                return;
            if (walk.isLength(raw, object))
                return;
            // Pointer texts of either width go one element a line, where a
            // text is the whole rest of its line; other typed arrays go as
            // rows, fixed-length texts of one element too, so that the row's
            // checks refuse what its items cannot carry (ugcstruct.h rules
            // 14 and 15).
            if (isTyped(m) && isArray(m) && !isPointerText(m) &&
                (dims[0] > 1 || dims[1] || h->data_format == 4)) {
                int full[4] = {0, 0, 0, 0};
                std::memcpy(full, dims, sizeof full);
                result = ugc_write_compact_array(h, level + 1, m, object, full);
                if (h->data_format == 4)
                    xmldoc_pop_active_node(h);
                return;
            }
            for (int i = 0; i < count; ++i) {
                void* place = MemberWalk::elementPlace(h, m, object, i);
                if (!place)
                    continue;
                if (isTyped(m)) {
                    // A null keeps its place as "NULL", a conditional
                    // array's too.
                    result = put(h, elementLevel, m, place, UGC_PUT_VALUE);
                    continue;
                }
                void* pointed = (m->flags & DD_POINTER) ? loadPointer(place) : place;
                if (walk.links(m)) {
                    walk.follow("ugc_write_structure", m, pointed, elementLevel - 1);
                    continue;
                }
                result = writeStructure(h, elementLevel, m, pointed, object);
            }
            if (isArray(m) && h->data_format == 4)
                xmldoc_pop_active_node(h);
        });
        if (entry->post_write)
            entry->post_write(object, entry, h, lastLevel);
        if (h->data_format == 4)
            xmldoc_pop_active_node(h);
        if (!walk.advance(entry, object, level))
            return result;
    }
    return result;
}

// The write's answer once the writers' guard has been asked: a line it
// refused during the write (what the check before the first line could not
// judge) refuses the structure.
// A structure that could not be held (a write of its lines failed) is a
// failed write, as a put's own failure is.
int guardedResult(const ugc_file* h, int result) {
    if (coretools::ugcwalk::heldWriteFailed(h))
        return -1;
    return coretools::ugcwalk::lineWriteResult(h, 0) != 0 ? UGC_WRITE_REFUSED : result;
}

// The line writer's walk once the check before the first line passed it.
int writeChecked(ugc_file* h, int level, dd_entry* entry, void* object, void* parent) {
    coretools::ugcwalk::HeldLines held(h);
    const int result = guardedResult(h, writeStructure(h, level, entry, object, parent));
    if (!held.end(result == UGC_WRITE_REFUSED))
        return -1;
    return result;
}

// A structure's write ends: a write made inside a hook of another gives
// the outer one back its guard and its flag, and its refusal refuses the
// outer structure too (counted once, by the inner write); a failure to hold
// it stops the outer one, whose lines are lost with it.
void endWrite(ugc_file* h, uint32_t writing, int guard, bool refused) {
    refused = refused || coretools::ugcwalk::heldWriteFailed(h);
    h->flags = (h->flags & ~UGC_WRITING_STRUCT) | writing;
    if (!writing)
        return;
    if (!refused)
        h->line_guard = guard;
    else
        h->line_guard = guard == 1 || guard == 2 ? 2 : 4;
}

// Whether a buffer write of the handle failed while the watch was on:
// the handle's mark is cleared for the watch and, when it was set before,
// set again at its end (a watch inside another's leaves it to the outer).
class FailureWatch {
public:
    explicit FailureWatch(ugc_file* h) : mH(h), mBefore(h->write_failed) { h->write_failed = 0; }
    ~FailureWatch() {
        if (mBefore != 0 && mH->write_failed == 0)
            mH->write_failed = mBefore;
    }
    bool failed() const { return mH->write_failed == -1; }
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

private:
    ugc_file* mH;
    int mBefore;
};

// The handle's answer to a writer it cannot take: a negated status.
int unwritable(const ugc_file* h, const char* who) {
    if (!h || h->magic != UGC_MAGIC)
        return -UGC_E_INVALID;
    if (h->data_format == 2) {
        dbg_err_crash(who, "memmap");
        return -UGC_E_NO_MEMORY;
    }
    return 0;
}

}  // namespace

int ugc_write_structure(ugc_file* h, int level, dd_entry* entry, void* object, void* parent) {
    coretools::ugclock::StructureOperation operation;
    if (const int refused = unwritable(h, "ugc_write_structure"))
        return refused;
    if (h->flags & UGC_BINARY)
        return writeStructure(h, level, entry, object, parent);
    // Judged once, here, and the guard armed for this structure as
    // ugc_writestruct arms it; a call made inside a structure's write
    // leaves the write under way as it found it.
    const uint32_t writing = h->flags & UGC_WRITING_STRUCT;
    const int guard = h->line_guard;
    h->flags |= UGC_WRITING_STRUCT;
    int result = UGC_WRITE_REFUSED;
    if (coretools::ugcwalk::refuseUnwritableLines(h, level, entry, object, parent) == 0)
        result = writeChecked(h, level, entry, object, parent);
    endWrite(h, writing, guard, result == UGC_WRITE_REFUSED);
    return result;
}

int ugc_writestruct(ugc_file* h, int level, dd_entry* entry, void* structure, void* parent) {
    coretools::ugclock::StructureOperation operation;
    if (const int refused = unwritable(h, "ugc_writestruct"))
        return refused;
    const uint32_t writing = h->flags & UGC_WRITING_STRUCT;
    const int guard = h->line_guard;
    h->flags |= UGC_WRITING_STRUCT;
    // A buffer write that fails inside this call fails the structure: the
    // handle's mark is watched from here (an earlier failure kept aside).
    const FailureWatch watch(h);
    int result;
    if (h->flags & UGC_BINARY) {
        // Field numbers and their predictions belong to this structure.
        ugc_count_write();
        ugc_new_field_numbers(h);
        const int pending = h->depth;
        ugc22_begin_struct(h);
        if (pending > 0)
            ugc22_write_level_change(h, pending);
        h->bin_refill = h->buf_size < UGC_CARRY ? h->buf : h->buf + (h->buf_size - UGC_CARRY);
        result = ugc22_write_structure(h, level, entry, structure, parent);
        ugc22_write_level_change(h, h->depth > 0 ? h->depth : 0);
        h->depth = 0;
        h->buf_pos = static_cast<int32_t>(h->bin_ptr - h->buf);
        h->flags |= UGC_DIRTY;
        ugc_flush(h, 1);
    } else if (coretools::ugcwalk::refuseUnwritableLines(h, level, entry, structure, parent) != 0) {
        // Refused before its first line: nothing of it written.
        endWrite(h, writing, guard, true);
        return UGC_WRITE_REFUSED;
    } else {
        result = writeChecked(h, level, entry, structure, parent);
    }
    endWrite(h, writing, guard, result == UGC_WRITE_REFUSED);
    h->toc_pending = 1;
    return watch.failed() ? -1 : result;
}

namespace {

// Bytes one value of a type code takes packed (strings and longs none).
long long packedValue(uint32_t flags) {
    switch (flags & DD_TYPE_MASK) {
        case DD_INT:
        case DD_FLOAT:
        case DD_UINT:
            return 4;
        case DD_DOUBLE:
            return 8;
        case DD_CHAR:
        case DD_UCHAR:
            return 1;
        case DD_SHORT:
        case DD_USHORT:
            return 2;
        default:
            return 0;
    }
}

long long packedSize(ugc_file* h, int level, dd_entry* entry, void* object, void* parent) {
    if (level > UGC_STRUCT_DEPTH_LIMIT)
        return 0;
    long long total = 0;
    while (entry) {
        entry = ugc_dd_resolve_alias(entry);
        if (!entry || (entry->flags & DD_NO_DATA))
            return total;
        const uint32_t pointerBit = entry->flags & DD_POINTER;
        if (entry->flags & DD_POLYMORPHIC) {
            dd_entry* concrete = concreteOf(h, entry, object, parent);
            h->name_prefix[0] = '\0';
            if (!concrete)
                return total;
            entry = concrete;
        }
        ugc_dd_prepare(entry, h);
        if (pointerBit || (!isTyped(entry) && (entry->flags & DD_POINTER))) {
            total += 4;
            if (!object)
                return total;
        }
        if (isTyped(entry))
            total += packedValue(entry->flags);
        if (entry->pre_write)
            entry->pre_write(object, entry, h, level + 1);
        dd_entry* next = nullptr;
        void* nextObject = nullptr;
        int lastLevel = 0;
        const MemberWalk walk(entry);
        walk.forEach(
            object,
            [&](dd_entry* raw, dd_entry* m) {
                if (walk.isLength(raw, object) || (isTyped(m) && (m->flags & DD_NO_DATA)))
                    return;
                int dims[4] = {1, 0, 0, 0};
                long long count = 1;
                lastLevel = level + 1;
                int elements = 1;
                if (isArray(m)) {
                    const int n = writeDims(h, entry, m, object, dims);
                    if (m->flags & (DD_XARRAY | DD_CHUNKED))
                        total += 4;
                    if (n < 1 || dims[0] < 1)
                        return;
                    count = 1;
                    for (int k = 0; k < n; ++k)
                        count *= dims[k];
                    elements = elementsOf(dims, n);
                    lastLevel = level + 2;
                }
                if (m->flags & DD_NO_DATA)
                    return;
                if (isTyped(m)) {
                    total += count * (packedValue(m->flags) + ((m->flags & DD_POINTER) ? 4 : 0));
                    return;
                }

                for (int i = 0; i < elements; ++i) {
                    void* place = MemberWalk::elementPlace(h, m, object, i);
                    if (!place)
                        continue;
                    void* pointed = (m->flags & DD_POINTER) ? loadPointer(place) : place;
                    if (walk.links(m)) {
                        total += 4;
                        next = pointed ? m : nullptr;
                        nextObject = pointed;
                        continue;
                    }
                    total += packedSize(h, lastLevel, m, pointed, object);
                }
            },
            [&](dd_entry* m) { total += packedValue(m->flags); });
        if (entry->post_write)
            entry->post_write(object, entry, h, lastLevel);
        if (!next)
            return total;
        // The next node's pointer was counted with its member.
        entry = ugc_dd_resolve_alias(next);
        object = nextObject;
        if (entry)
            total -= 4;
    }
    return total;
}

}  // namespace

int ugc_packed_data_size(ugc_file* handle, int level, dd_entry* entry, void* structure,
                         void* parent, int* size) {
    coretools::ugclock::StructureOperation operation;
    ugc_file* h = handle;
    if (!h && ugc_alloc_handle(&h) != 0)
        return UGC_E_NO_MEMORY;
    const long long total = packedSize(h, level, entry, structure, parent);
    if (size)
        *size = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    if (!handle)
        ugc_dispose(&h, 0);
    return UGC_OK;
}

// ===========================================================================
// 3. Field resolution
// ===========================================================================

namespace {

struct Field {
    char name[UGC_FIELD_NAME_MAX + 1];
    char type_text[UGC_FIELD_NAME_MAX + 1];
    dd_entry* entry;        // as found (before alias resolution)
    dd_entry* polymorphic;  // the polymorphic member it went through
    const char* value;      // after the first blank; null for none or "NULL"
    bool null_mark;
    int id;  // the line's field number in numbered mode; -1 otherwise
};

// Splits a line's text into its field name, "(" part and value, and finds
// its entry in the structure's table.
// A numbered line opens with its field's number.
bool opensWithNumber(const char* p) {
    return *p != '\0' && (*p == '-' || *p == '+' || *p == ' ' || (*p >= '0' && *p <= '9'));
}

// A line in numbered mode without its field's number is reported.
void reportUnnumbered(ugc_file* h, const char* text) {
    ugc_trace(h, "W- did not find id line :", text);
    if (!is_run_mode(RUN_MODE_NO_FIELD_MODE))
        dbg_err_crash("ugc_get_entry_and_name", "No ID.");
}

void resolveField(ugc_file* h, const char* text, dd_entry* table_entry, Field* f) {
    std::memset(f, 0, sizeof *f);
    f->id = -1;
    const char* p = text;
    const char* rest;
    if (h->data_format == 1 && opensWithNumber(p)) {
        char* endp = nullptr;
        const long number = std::strtol(p, &endp, 10);
        ugc_field_name_row* row = (number >= 0 && number <= INT_MAX)
                                      ? ugc_field_name_row_of(h, static_cast<int>(number))
                                      : nullptr;
        if (row) {
            std::snprintf(f->name, sizeof f->name, "%s", row->name);
            std::snprintf(f->type_text, sizeof f->type_text, "%s", row->type_text);
        }
        if (number > 0 && number <= INT_MAX)
            f->id = static_cast<int>(number);
        rest = endp;
    } else {
        if (h->data_format == 1)
            reportUnnumbered(h, text);
        size_t n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '(' && p[n] != '\n' && p[n] != '[')
            ++n;
        std::snprintf(f->name, sizeof f->name, "%.*s", static_cast<int>(n), p);
        rest = p + n;
        if (*rest == '(') {
            const char* close = std::strchr(rest, ')');
            if (close) {
                const size_t m = static_cast<size_t>(close - rest) + 1;
                if (m <= UGC_FIELD_NAME_MAX)
                    std::snprintf(f->type_text, sizeof f->type_text, "%.*s", static_cast<int>(m),
                                  rest);
                rest = close + 1;
            }
        }
    }
    const char* blank = std::strchr(rest, ' ');
    if (blank) {
        f->value = blank + 1;
        if (std::strcmp(f->value, "NULL") == 0) {
            f->value = nullptr;
            f->null_mark = true;
        }
    }
    f->entry = ugc_find_field(table_entry, f->name, f->type_text, &f->polymorphic);
}

thread_local int tReadDepth = 0;

}  // namespace

dd_entry* ugc_find_field(dd_entry* structure, const char* name, const char* type_text,
                         dd_entry** polymorphic) {
    if (polymorphic)
        *polymorphic = nullptr;
    if (!structure || !name || !name[0])
        return nullptr;
    int count = 0;
    dd_entry* table = tableOf(structure, &count);
    // ugc_find_dd_entry searches the entry's own table: look in the resolved one.
    dd_entry probe = *structure;
    probe.members = table;
    probe.member_count = count;
    dd_entry* found = ugc_find_dd_entry(&probe, name, nullptr);
    if (found && (found->flags & DD_POLYMORPHIC)) {
        if (polymorphic)
            *polymorphic = found;
        found = type_text && type_text[0] ? ugc_find_dd_entry(found, type_text, nullptr) : nullptr;
    }
    return found;
}

int ugc_get_entry_and_name(ugc_file* h, const char* line, dd_entry* structure, int* page,
                           int* index, dd_entry** entry, dd_entry** polymorphic) {
    Field f;
    char name[UGC_LINE_BUF_SIZE];
    const char* text = line ? line : "";
    if (h && ugc_is_xml_document(h)) {
        // In an XML document the field is the current element.
        name[0] = '\0';
        xmldoc_get_cur_element_name(h, name);
        text = name;
    }
    int number = 0;
    if (h && h->data_format == 1) {
        const char* p = text;
        if (*p == '-' || *p == '+' || *p == ' ' || (*p >= '0' && *p <= '9'))
            number = static_cast<int>(std::strtol(p, nullptr, 10));
        if (number < 0 || number > UGC_MAX_FIELD_NUMBER)
            number = 0;
    }
    resolveField(h, text, structure, &f);
    if (page)
        *page = number / UGC_FIELD_PAGE_ROWS;
    if (index)
        *index = number % UGC_FIELD_PAGE_ROWS;
    if (entry)
        *entry = f.entry;
    if (polymorphic)
        *polymorphic = f.polymorphic;
    return f.polymorphic ? 1 : 0;
}

int ugc_id_line_matches(ugc_file* h, const char* line, const char* name) {
    if (!h || !line || !name)
        return 0;
    const char* p = line;
    while (*p == ' ')
        ++p;
    if (h->data_format == 1) {
        char* endp = nullptr;
        const long number = std::strtol(p, &endp, 10);
        if (endp == p) {
            ugc_trace(h, "W- did not find id line :", line);
            return 0;
        }
        if (number < 0 || number > h->max_id)
            return 0;
        ugc_field_name_row* row = ugc_field_name_row_of(h, static_cast<int>(number));
        return row && std::strcmp(row->name, name) == 0 ? 1 : 0;
    }
    const size_t n = std::strcspn(p, " \n(");
    return std::strlen(name) == n && std::strncmp(p, name, n) == 0 ? 1 : 0;
}

namespace coretools::ugcwalk {

DepthGuard::DepthGuard() : ok(++tReadDepth <= UGC_STRUCT_DEPTH_LIMIT) {
    if (tReadDepth == 1)
        ++tReadSerial;  // a new outermost read: the length shapes kept go
}
DepthGuard::~DepthGuard() { --tReadDepth; }

void* allocateStructure(ugc_file* h, dd_entry* e, int size) {
    if (size <= 0)
        return nullptr;
    if (e->allocate)
        return e->allocate(size, e, h);
    void* p = memmgr_getmem(h->pool, static_cast<size_t>(size));
    if (p)
        std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

bool pushStructName(ugc_file* h, const dd_entry* entry) {
    if (h->name_depth != 0 &&
        h->name_stack[(h->name_depth - 1) % UGC_NAME_STACK_SIZE] == entry->name)
        return false;
    if (h->name_depth < UGC_NAME_STACK_SIZE)
        h->name_stack[h->name_depth] = entry->name;
    ++h->name_depth;
    return true;
}

void* beginStructRead(ugc_file* h, dd_entry* entry, void* memory, void* slot, int level,
                      void** saved) {
    ugc_dd_prepare(entry, h);
    void* target = memory;
    if (!target) {
        if (entry->flags & DD_POINTER) {
            target = allocateStructure(h, entry, entry->size);
            if (!target) {
                h->status = UGC_E_NO_MEMORY;
                return nullptr;
            }
            storePointer(slot, target);
        } else {
            target = slot;
        }
    }
    *saved = ugc_apply_defaults(h, entry, target);
    if (entry->pre_read)
        entry->pre_read(target, entry, h, level);
    return target;
}

}  // namespace coretools::ugcwalk

// ===========================================================================
// 4. Text reader
// ===========================================================================

namespace {

// The next member line at level: from the line stream, or in an XML document
// the next element as "name value" (the move's status other than 0 and 4
// becomes the handle's); null when the members end.
char* nextLine(ugc_file* h, char* line, int level) {
    if (!ugc_is_xml_document(h))
        return ugc_read_value(h, line, level);
    char value[UGC_LINE_BUF_SIZE] = "";
    const int status = ugc_xml_next_value(h, value, level);
    if (status != 0) {
        if (status != UGC_E_NOT_FOUND)
            h->status = status;
        return nullptr;
    }
    char name[UGC_LINE_BUF_SIZE] = "";
    xmldoc_get_cur_element_name(h, name);
    value[sizeof value - 1] = '\0';
    name[sizeof name - 1] = '\0';
    const size_t n = std::strlen(name);
    const size_t room = UGC_LINE_BUF_SIZE - 1;
    const size_t nameBytes = n < room ? n : room;
    std::memcpy(line, name, nameBytes);
    size_t at = nameBytes;
    if (at < room)
        line[at++] = ' ';
    const size_t v = std::strlen(value);
    const size_t valueBytes = v < room - at ? v : room - at;
    std::memcpy(line + at, value, valueBytes);
    line[at + valueBytes] = '\0';
    return line;
}

int readStructure(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory,
                  MembersGiven::Kept* record);

// The elements the read began to fill.
long long readArray(ugc_file* h, int level, dd_entry* s, dd_entry* m, void* target,
                    const char* text, const Field& f, int* xarLen, ArrayMemberRead& member) {
    int given[4] = {0, 0, 0, 0};
    const int haveDims = ugc_is_xml_document(h) ? xmldoc_get_active_arrlen_attr(h, given)
                                                : ugc_parse_dims(text, given);
    int ndims = 0;
    while (haveDims && ndims < 4 && given[ndims])
        ++ndims;
    // Brackets whose first length is 0 or not a number give a length of 0
    // to an array with a length member (its member's value stands for a
    // length only where the line has no brackets).
    if (haveDims && ndims == 0 && (m->flags & DD_LENGTH_MEMBER_KINDS))
        ndims = 1;
    int dims[4];
    ArrayRoom room;
    ReleaseArrayOnThrow release(h, s, m, target, &room);
    const long long count =
        arrayShape(h, s, m, target, given, ndims, f.value != nullptr, xarLen, false, dims, &room);
    if (count <= 0)
        return 0;
    // Typed arrays go as rows, pointer texts one element a line. A wide
    // pointer text array may be stored as one row too, as it was once
    // written: in numbered lines its row line opens with "$", in named lines
    // no element line of the member follows its first line (ugcstruct.h
    // rule 14).
    const bool rows = isTyped(m) && (h->version >= 28 ||
                                     (h->version >= 11 && (m->flags & (DD_FIXED | DD_BOUNDED))) ||
                                     (h->version >= 20 && h->version <= 27 && h->version != 25 &&
                                      (m->flags & (DD_XARRAY | DD_COUNTED | DD_INLINE_COUNTED))));
    const bool storedRows = rows && (m->flags & DD_TYPE_MASK) == DD_WSTRING &&
                            !ugc_is_xml_document(h) && isPointerText(m);
    char line[UGC_LINE_BUF_SIZE];
    // A row's values each fill an element.
    auto readRows = [&](bool lineHeld) -> long long {
        if (ugc_is_xml_document(h))
            xmldoc_visit_array_nodes(h, target, dims, 0, m);
        else
            readCompactArray(h, m, dims, line, level, target, &room, lineHeld);
        if (room.refused())
            return 0;
        room.finish();
        if (m->flags & DD_MEMBER_HOOK && m->post_read.member)
            m->post_read.member(placeOf(h, m, target), target, m, s, h, level);
        return count;
    };
    if (rows && (!isPointerText(m) || (storedRows && h->data_format == 1 && h->level == level + 1 &&
                                       h->line_buf[0] == '$'))) {
        return readRows(false);
    }
    int stringLength = 0;  // the last dimension of a fixed string array
    for (int k = 0; k < 4 && dims[k]; ++k)
        stringLength = dims[k];
    int read = 0;
    // Structures whose tables hold a pre-read hook keep a record each.
    const bool tracked = !isTyped(m) && hooksBelow(m);
    if (tracked)
        release.byRecords(&member);
    for (long long i = 0; i < count; ++i) {
        char* t = nextLine(h, line, level + 1);
        if (!t)
            break;
        ++read;
        if (!room.reserve(i + 1))
            return 0;
        room.reach(i + 1);
        if (i == 0 && count > 1 && storedRows && h->data_format != 1 &&
            !(h->level == level + 1 && h->num_end && ugc_id_line_matches(h, h->num_end, m->name))) {
            return readRows(true);
        }
        // A fixed string array's elements lie a string length apart.
        const long long index = isFixedString(m) ? i * stringLength : i;
        void* place =
            ugc_element_address(h, m, target, static_cast<int>(index), nullptr, nullptr, 0);
        if (!place)
            continue;
        const char* blank = std::strchr(t, ' ');
        const char* value = blank ? blank + 1 : nullptr;
        if (isTyped(m)) {
            // An element line's field is its member's: only a numbered
            // line's number is checked, as a member line's is.
            if (h->data_format == 1 && !opensWithNumber(t))
                reportUnnumbered(h, t);
            // "NULL" is the null text, empty where the element is held
            // (ugcstruct.h rule 16).
            ugc_scan_value(h, value && std::strcmp(value, "NULL") != 0 ? value : nullptr,
                           static_cast<int>(m->flags), place, isFixedString(m) ? stringLength : 0);
            continue;
        }
        Field ef;
        resolveField(h, t, s, &ef);
        if ((m->flags & DD_POINTER) && ef.null_mark) {
            storePointer(place, nullptr);
            continue;
        }
        dd_entry* used = ef.polymorphic && ef.entry ? ugc_dd_resolve_alias(ef.entry) : m;
        void* memory = nullptr;
        if (m->flags & DD_POINTER) {
            memory = allocateStructure(h, used, used->size ? used->size : m->size);
            storePointer(place, memory);
        }
        if (!tracked) {
            ugc_read_structure(h, level + 2, used, place, memory ? memory : place);
            continue;
        }
        MembersGiven::Kept record;
        try {
            readStructure(h, level + 2, used, place, memory ? memory : place, &record);
        } catch (...) {
            member.keepElement(i, std::move(record));
            throw;
        }
        member.keepElement(i, std::move(record));
    }
    room.finish();
    // An xarray counted as 999 ends at the elements read (whether the
    // count was an old file's default or given).
    if ((m->flags & DD_XARRAY) && count == 999 && read < 999)
        xar_resize(placeOf(h, m, target), read);
    return room.reached();
}

}  // namespace

namespace {

// A structure's read; record: where the read of a structure held in its
// parent leaves what it stored (when it stored anything), or null.
int readStructure(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory,
                  MembersGiven::Kept* record) {
    DepthGuard depth;
    if (!depth.ok)
        throw ugc_format_error("structures nest too deep");
    entry = ugc_dd_resolve_alias(entry);
    if (!entry)
        return h->status;
    if (level == 1)
        ugc_count_read();
    if (level == 0 && ugc_is_xml_document(h))
        check_if_xml_ddt_entry_registered(h, entry, 0, 1);
    const bool pushed = pushStructName(h, entry);
    char line[UGC_LINE_BUF_SIZE];
    while (entry) {
        void* saved = nullptr;
        void* target = beginStructRead(h, entry, memory, slot, level, &saved);
        if (!target)
            break;
        SavedDefaults defaults(h, entry, target, saved);
        int xarLen = -1;
        MembersGiven given(entry);
        KeepRecordOnThrow keepOnThrow(record, given, defaults);
        LengthBounds lengths(h, entry, target);
        while (h->status == 0) {
            char* text = nextLine(h, line, level);
            if (!text)
                break;
            Field f;
            resolveField(h, text, entry, &f);
            // Old table-of-contents blocks learn the prefix of their entry lines.
            if ((entry->flags & DD_LINE_ID_HOOK) && f.id > 0)
                ugc_toc_levid_hook(h, f.id);
            if (std::strcmp(f.name, "ugc_xar_len") == 0 && (h->version <= 19 || h->version == 25)) {
                int v = 0;
                if (f.value && ugc_scan_value(h, f.value, DD_INT, &v))
                    xarLen = v;
                continue;
            }
            if (!f.entry)
                continue;  // a member this table no longer has
            dd_entry* m = ugc_dd_resolve_alias(f.entry);
            if (!m || !m->name)
                continue;
            dd_entry* member = f.polymorphic ? f.polymorphic : m;
            dd_entry* raw = f.polymorphic ? f.polymorphic : f.entry;
            if (isArray(member)) {
                ArrayMemberRead read(given, lengths, h, entry, raw, member, target, saved);
                read.done(readArray(h, level, entry, member, target, text, f, &xarLen, read));
                continue;
            }
            void* place = placeOf(h, member, target);
            if (!place)
                continue;
            // A value, a NULL, or a structure is stored.
            if (f.value || f.null_mark || !isTyped(member))
                given.before(h, entry, raw, member, target, saved);
            if (isTyped(member)) {
                if (f.value) {
                    int capacity = isFixedString(member) ? member->dims[0] : 0;
                    if ((member->flags & DD_TYPE_MASK) == DD_WSTRING && isFixedString(member) &&
                        (member->flags & DD_FIT_WSTRING) &&
                        static_cast<int>(std::strlen(f.value)) >= capacity)
                        h->user_value = 1;
                    ugc_scan_value(h, f.value, static_cast<int>(member->flags), place, capacity);
                } else if (f.null_mark && (member->flags & DD_POINTER)) {
                    storePointer(place, nullptr);
                }
                if ((member->flags & DD_MEMBER_HOOK) && member->post_read.member)
                    member->post_read.member(place, target, member, entry, h, level);
                continue;
            }
            if ((member->flags & DD_POINTER) && f.null_mark) {
                storePointer(place, nullptr);
                continue;
            }
            void* pointed = nullptr;
            dd_entry* used = m;
            if (member->flags & DD_POINTER) {
                int size = used->size ? used->size : member->size;
                pointed = allocateStructure(h, used, size);
                if (!pointed) {
                    h->status = UGC_E_NO_MEMORY;
                    break;
                }
                storePointer(place, pointed);
            }
            MembersGiven::Kept nested;
            const bool tracked = pointed && hooksBelow(used);
            try {
                readStructure(h, level + 1, used, place, pointed ? pointed : place,
                              pointed && !tracked ? nullptr : &nested);
            } catch (...) {
                given.keepMember(raw, member, tracked, std::move(nested));
                throw;
            }
            given.keepMember(raw, member, tracked, std::move(nested));
            if (h->status == 0 && f.polymorphic && m->post_read.polymorphic)
                m->post_read.polymorphic(loadPointer(place), m, h, level);
        }
        if (record && !*record && h->status == 0)
            *record = MembersGiven::keep(std::move(given), defaults);
        defaults.release();
        if (h->status != 0)
            break;
        lengths.apply();
        if (entry->post_read.structure && !(entry->flags & DD_POLYMORPHIC))
            entry->post_read.structure(target, entry, h, level);
        // A list goes on when the pending line names this node's link.
        if (ugc_is_xml_document(h))
            break;
        const bool sameLevel = (entry->flags & DD_SAME_LEVEL_NEXT) != 0;
        if (!(h->level == level - 1 || (sameLevel && h->level == level)) || h->level < 0)
            break;
        const char* held = h->num_end ? h->num_end : h->line_buf;
        while (*held == ' ')
            ++held;
        if (!std::strchr(held, ' ')) {
            ugc_trace(h, "W Can not find ' ' ", h->line_buf);
            break;
        }
        char pending[UGC_LINE_BUF_SIZE];
        std::snprintf(pending, sizeof pending, "%s", held);
        pending[std::strcspn(pending, "\r\n")] = '\0';
        Field f;
        resolveField(h, pending, entry, &f);
        dd_entry* link = f.entry ? ugc_dd_resolve_alias(f.entry) : nullptr;
        if (!link || !(link->flags & DD_LINKED) || !(link->flags & DD_POINTER) || f.null_mark)
            break;
        const int linkLevel = h->level;
        if (!ugc_read_value(h, line, linkLevel))
            break;
        void* linkPlace = placeOf(h, link, target);
        // The node's link given as a member line too.
        given.before(h, entry, f.entry, link, target, nullptr);
        void* next = allocateStructure(h, entry, entry->size);
        if (!next) {
            h->status = UGC_E_NO_MEMORY;
            break;
        }
        storePointer(linkPlace, next);
        memory = next;
        slot = linkPlace;
        level = linkLevel + 1;
    }
    if (pushed)
        --h->name_depth;
    return h->status;
}

}  // namespace

int ugc_read_structure(ugc_file* h, int level, dd_entry* entry, void* slot, void* memory) {
    coretools::ugclock::StructureOperation operation;
    return readStructure(h, level, entry, slot, memory, nullptr);
}

// ===========================================================================
// 5. Protected entry points
// ===========================================================================

namespace {

// Protected reads running on this thread.
thread_local int tProtectedReads = 0;

// Run mode -151 and the regression run modes switch the protection off for
// the process.
bool protectionOff() {
    static const bool off =
        is_run_mode(RUN_MODE_EXTRA_REGTEST) != 0 || is_regression_run_mode() != 0;
    return off;
}

// Runs read under the protection: a format error inside ends this read with
// 26 (an enclosing read goes on where it was); what was read before it stays.
// With the protection off only the outermost read catches it, reports it
// and answers the handle's status.
template <class Read>
int protectedRead(ugc_file* h, Read read) {
    const bool off = protectionOff();
    if (off && tProtectedReads > 0)
        return read();
    const int statusBefore = h->status;
    const int namesBefore = h->name_depth;
    ArrayBudget budget(h);
    ++tProtectedReads;
    try {
        const int status = read();
        --tProtectedReads;
        return status;
    } catch (const ugc_format_error& e) {
        --tProtectedReads;
        if (off) {
            dbg_err_crash("ugc_readstruct", "%s", e.what());
            h->name_depth = namesBefore;
            h->status = UGC_E_FORMAT;
            return h->status;
        }
        ugc_trace(h, "jumping to handler", e.what());
        h->status = statusBefore;
        h->name_depth = namesBefore;
        return UGC_E_NO_MEMORY;
    }
}

}  // namespace

int ugc_readstruct(ugc_file* h, int level, dd_entry* entry, void* slot) {
    coretools::ugclock::StructureOperation operation;
    if (!h || h->magic != UGC_MAGIC || !entry)
        return UGC_E_INVALID;
    if (h->data_format == 2) {
        dbg_err_crash("ugc_readstruct", "memmap");
        return UGC_E_NO_MEMORY;
    }
    if (h->flags & UGC_BINARY)
        return protectedRead(h, [&] { return ugc22_read_top(h, level, entry, slot); });
    return protectedRead(h, [&] { return ugc_read_structure(h, level, entry, slot, nullptr); });
}

int ugc_readstruct_toplevel(ugc_file* h, int level, dd_entry* entry, void* slot) {
    coretools::ugclock::StructureOperation operation;
    if (!h || h->magic != UGC_MAGIC || !entry)
        return UGC_E_INVALID;
    if (h->data_format == 2) {
        dbg_err_crash("ugc_readstruct_toplevel", "memmap");
        return UGC_E_NO_MEMORY;
    }
    void* memory = nullptr;
    int* table = nullptr;
    if (get_alt_table_if_enabled(&table) && table) {
        // The table's third member (a pointer) is the structure to read into.
        std::memcpy(&memory, reinterpret_cast<char*>(table) + 2 * sizeof(void*), sizeof memory);
        storePointer(slot, memory);
    }
    if (h->flags & UGC_BINARY) {
        dbg_err_crash("ugc_readstruct_toplevel", "UGC22 not supported here");
        return UGC_E_FAILED;
    }
    ArrayBudget budget(h);
    try {
        return ugc_read_structure(h, level, entry, slot, memory);
    } catch (const ugc_format_error&) {
        // Unprotected by contract, but a format error never leaves the container.
        h->status = UGC_E_FORMAT;
        return h->status;
    }
}
