// The untyped base stores: bookkeeping, bounded growth, key handling.
//
// Divisions, in order:
//   1. limits
//   2. xbasesequence
//   3. xbasedictionary
#include "xobject/xbasestore.h"

#include <atomic>
#include <cstring>

#include "xobject/xexception.h"
#include "xobject/xobject.h"
#include "xobject/xstring.h"

// ---------------------------------------------------------------------------
// 1. limits
// ---------------------------------------------------------------------------

namespace {

// In bytes per sequence: 64 * 1048576 = 67108864. Atomic, since all sequences share it and it can
// be changed while they grow.
std::atomic<std::size_t> g_seqCeiling{std::size_t{64} << 20};
// Counts entries, not bytes: 1 << 22 is 4194304.
std::atomic<std::int32_t> g_dictMaxEntries{1 << 22};

// Index reported for a refused range: the element at pos, when the range is
// one element long (the typed layer's set and append).
int indexFor(std::int32_t pos, std::int32_t len) { return len > 0 ? pos / len : pos; }

}  // namespace

// ---------------------------------------------------------------------------
// 2. xbasesequence
// ---------------------------------------------------------------------------

std::size_t xbasesequence::SetCeiling(std::size_t bytes) { return g_seqCeiling.exchange(bytes); }
std::size_t xbasesequence::GetCeiling() { return g_seqCeiling.load(); }

xbasesequence::xbasesequence(xseqcontrol control) : mControl(control) {
    // ensure() divides by growBy, so zero or a negative step must not get through.
    if (mControl.growBy <= 0)
        mControl.growBy = 256;
}

// The block is not released here. Elements are destroyed and storage is resized through the
// concrete store, which is already gone when this destructor runs.
xbasesequence::~xbasesequence() = default;

// Makes the block hold at least `needed` bytes, growing in steps.
void xbasesequence::ensure(std::int64_t needed, std::int32_t pos, std::int32_t len) {
    // Room already there is used without looking at the ceiling, so lowering the ceiling does not
    // affect a block that needs no growth.
    if (needed <= mCapacity)
        return;
    const auto ceiling = static_cast<std::int64_t>(GetCeiling());
    // Compared in 64 bits, before anything is narrowed to the 32-bit capacity. For pos 40 and len
    // 8 the reported index is 40 / 8 = 5.
    if (needed > ceiling || needed > INT32_MAX)
        ciphThrowInvalidSeqIndex(nullptr, indexFor(pos, len));
    // Doubling keeps repeated appends cheap, and rounding up to growBy avoids tiny first blocks.
    // With capacity 0, needed 12 and a step of 256, want goes from 12 to 256.
    std::int64_t want = static_cast<std::int64_t>(mCapacity) * 2;
    if (want < needed)
        want = needed;
    const std::int64_t step = mControl.growBy;
    want = (want + step - 1) / step * step;
    if (want > ceiling)
        want = needed;
    // Keep whole elements: the concrete store's element length divides every
    // position and length it passes, so round to a multiple of len.
    if (len > 0) {
        // Continuing with want 256 and len 12: 256 % 12 is 4, so 252 bytes remain, which is 21
        // whole elements.
        want -= want % len;
        if (want < needed)
            want = needed;
    }
    if (want > INT32_MAX)
        want = needed;
    // mUsed is left alone, since growing adds room and not elements. Pointers into the old block
    // must not be used after this.
    mBlock = static_cast<char*>(reallocate(static_cast<std::int32_t>(want)));
    mCapacity = static_cast<std::int32_t>(want);
}

void xbasesequence::BaseInsert(std::int32_t pos, std::int32_t len, const void* source) {
    if (pos < 0)
        ciphThrowNegativeIndex(pos);
    if (len < 0)
        ciphThrowNegativeIndex(len);
    if (len == 0)
        return;
    // With 8 bytes used, an insert of 4 at position 4 needs 8 + 4 = 12 bytes, while one at
    // position 20 needs 24 and leaves mUsed at 24.
    const std::int32_t start = pos > mUsed ? pos : mUsed;  // a position past the end extends
    ensure(static_cast<std::int64_t>(start) + len, pos, len);
    const std::int32_t oldUsed = mUsed;
    if (pos < oldUsed) {
        // Move the tail up by len (overlap handled by assignElements), then
        // clear the opened room before it is filled.
        assignElements(mBlock + pos + len, mBlock + pos, oldUsed - pos);
        // Only bytes that were in use and are not covered by the moved tail are cleared. With 12
        // used, pos 4 and len 4, the tail moves to 8..16 and 4..8 is cleared; with len 12 only the
        // 8 old tail bytes are.
        destroyElements(mBlock + pos, len < oldUsed - pos ? len : oldUsed - pos);
        mUsed = oldUsed + len;
    } else {
        mUsed = pos + len;
    }
    // Without a source the room is opened but not filled, which is what BaseInsertEmpty relies on.
    if (source)
        assignElements(mBlock + pos, source, len);
}

void xbasesequence::BaseInsertEmpty(std::int32_t pos, std::int32_t len) {
    BaseInsert(pos, len, nullptr);
}

void xbasesequence::BaseRemove(std::int32_t pos, std::int32_t len) {
    if (pos < 0)
        ciphThrowNegativeIndex(pos);
    if (len < 0)
        ciphThrowNegativeIndex(len);
    // Removing at or past the end does nothing, unlike a negative position, which raises.
    if (pos >= mUsed || len == 0)
        return;
    // A range that runs over the end is cut: with 12 used, pos 4 and len 20, len becomes 8.
    if (len > mUsed - pos)
        len = mUsed - pos;
    const std::int32_t tail = mUsed - pos - len;
    // Closes the gap first, then destroys the leftovers at the end. With 20 used, pos 4 and len 8,
    // bytes 12..20 move to 4..12, the old 12..20 are destroyed and mUsed becomes 12.
    if (tail > 0)
        assignElements(mBlock + pos, mBlock + pos + len, tail);
    destroyElements(mBlock + mUsed - len, len);
    mUsed -= len;
}

void xbasesequence::BaseCopy(std::int32_t pos, std::int32_t len, const void* source) {
    if (pos < 0)
        ciphThrowNegativeIndex(pos);
    if (len < 0)
        ciphThrowNegativeIndex(len);
    if (len == 0)
        return;
    // Added in 64 bits, because pos + len can exceed the 32-bit range.
    const std::int64_t end = static_cast<std::int64_t>(pos) + len;
    if (end > mUsed) {
        // A set past the end: bounded by the room a message announced.
        if (mDeclared > 0 && end > mDeclared)
            ciphThrowInvalidSeqIndex(nullptr, indexFor(pos, len));
        ensure(end, pos, len);
        // A set may skip positions: with 4 used, pos 8 and len 4, mUsed becomes 12 and bytes 4..8
        // count as used without being assigned here.
        mUsed = static_cast<std::int32_t>(end);
    }
    if (source)
        assignElements(mBlock + pos, source, len);
}

void xbasesequence::BaseAllocate(std::int32_t len) {
    if (len < 0)
        ciphThrowNegativeIndex(len);
    if (len == 0)
        return;
    // The size is checked before any memory is requested, so a huge announced length is refused
    // without an allocation.
    if (static_cast<std::size_t>(len) > GetCeiling())
        ciphThrowInvalidSeqIndex(nullptr, 0);
    // The announced room only ever rises. From then on BaseCopy refuses to extend past it, while
    // BaseInsert does not consult it.
    if (len > mDeclared)
        mDeclared = len;
    // Reserves exactly len bytes, without the doubling and rounding of ensure(). mUsed is
    // unchanged, so the sequence gets no longer.
    if (len > mCapacity) {
        mBlock = static_cast<char*>(reallocate(len));
        mCapacity = len;
    }
}

// ---------------------------------------------------------------------------
// 3. xbasedictionary
// ---------------------------------------------------------------------------

std::int32_t xbasedictionary::SetMaxEntries(std::int32_t n) { return g_dictMaxEntries.exchange(n); }
std::int32_t xbasedictionary::GetMaxEntries() { return g_dictMaxEntries.load(); }

// A missing control, or a step that is not positive, falls back to the default step of
// xdictcontrol.
xbasedictionary::xbasedictionary(const xdictcontrol* control)
    : mGrowBy(control && control->growBy > 0 ? control->growBy : xdictcontrol{}.growBy) {}

// Entries and keys are not freed here. mIndex only holds views into the key buffers, so destroying
// it frees no key.
xbasedictionary::~xbasedictionary() = default;

namespace {

// An entry starts with its key pointer, and its value lies valueOffset bytes further. With
// entrySize 24 and valueOffset 8, entry 2 has its key at byte 48 and its value at 56. The widening
// keeps the product from overflowing an int.
inline char** keySlot(char* entries, std::int32_t i, int entrySize) {
    return reinterpret_cast<char**>(entries + static_cast<std::ptrdiff_t>(i) * entrySize);
}

inline char* valueSlot(char* entries, std::int32_t i, int entrySize, int valueOffset) {
    return entries + static_cast<std::ptrdiff_t>(i) * entrySize + valueOffset;
}

}  // namespace

char* xbasedictionary::AllocateBlock(std::size_t bytes) {
    char* t = new char[bytes ? bytes : 1];
    // Zero fill gives each slot a null key, so code that walks unused slots can tell that there is
    // nothing to delete.
    std::memset(t, 0, bytes ? bytes : 1);
    return t;
}

std::int32_t xbasedictionary::indexOf(const char* key, int) const {
    // The lookup reads key up to its terminator, so callers must have ruled out null and markers
    // first.
    auto it = mIndex.find(std::string_view(key));
    return it == mIndex.end() ? -1 : it->second;
}

void xbasedictionary::reindex(int entrySize) {
    // The views refer to the stored key buffers, not to copies. Rebuilding is needed whenever
    // entries change position.
    mIndex.clear();
    for (std::int32_t i = 0; i < mCount; ++i)
        mIndex.emplace(std::string_view(*keySlot(mEntries, i, entrySize)), i);
}

void xbasedictionary::grow(std::int32_t needed, int entrySize, int valueOffset) {
    if (needed <= mCapacity)
        return;
    if (needed > GetMaxEntries())
        ciphThrowInvalidDictIndex(nullptr, needed - 1);
    // Doubles, but takes at least one step, and falls back to the exact need when the limit is in
    // the way. With capacity 1000, needed 1001 and a limit of 1500, 2000 is too many and 1001 is
    // used.
    std::int64_t want = static_cast<std::int64_t>(mCapacity) * 2;
    if (want < needed)
        want = needed;
    if (want < mGrowBy)
        want = mGrowBy;
    if (want > GetMaxEntries())
        want = needed;
    auto* table = static_cast<char*>(allocBlock(static_cast<std::int32_t>(want)));
    // Key pointers are handed over and values are copied. The key buffers stay where they are, so
    // the views in mIndex remain valid and no reindex is needed.
    for (std::int32_t i = 0; i < mCount; ++i) {
        *keySlot(table, i, entrySize) = *keySlot(mEntries, i, entrySize);
        *keySlot(mEntries, i, entrySize) = nullptr;
        copyValue(valueSlot(table, i, entrySize, valueOffset),
                  valueSlot(mEntries, i, entrySize, valueOffset));
    }
    char* old = mEntries;
    const std::int32_t oldCap = mCapacity;
    mEntries = table;
    mCapacity = static_cast<std::int32_t>(want);
    if (old)
        freeBlock(old, oldCap);  // keys cleared: frees the old values' storage only
}

bool xbasedictionary::BaseFind(const char* key, void* valueOut, int entrySize,
                               int valueOffset) const {
    if (xIsNullOrMarker(key))
        return false;
    const std::int32_t i = indexOf(key, entrySize);
    if (i < 0)
        return false;
    // A null valueOut turns the call into a plain test for the key. The cast is there because
    // copyValue is not a const member.
    if (valueOut)
        const_cast<xbasedictionary*>(this)->copyValue(
            valueOut, valueSlot(mEntries, i, entrySize, valueOffset));
    return true;
}

void xbasedictionary::BaseSet(const char* key, const void* value, int entrySize, int valueOffset) {
    if (xIsNullOrMarker(key))
        ciphThrowNull();
    const std::int32_t i = indexOf(key, entrySize);
    if (i >= 0) {
        // A known key keeps its position and its buffer; only the value is replaced.
        copyValue(valueSlot(mEntries, i, entrySize, valueOffset), value);
        return;
    }
    grow(mCount + 1, entrySize, valueOffset);
    const std::size_t n = std::strlen(key);
    char* copy = new char[n + 1];
    // The dictionary owns its own copy of the key, including the terminator, so the caller's
    // buffer may go away afterwards.
    std::memcpy(copy, key, n + 1);
    copyValue(valueSlot(mEntries, mCount, entrySize, valueOffset), value);
    *keySlot(mEntries, mCount, entrySize) = copy;
    // The view must refer to the stored copy, not to the caller's key, which may not outlive this
    // call.
    mIndex.emplace(std::string_view(copy, n), mCount);
    ++mCount;
}

bool xbasedictionary::BaseGetKeyByIndex(std::int32_t index, xstring* keyOut, int entrySize,
                                        int) const {
    if (index < 0 || index >= mCount)
        return false;
    if (keyOut)
        *keyOut = xstring(*keySlot(mEntries, index, entrySize));
    return true;
}

bool xbasedictionary::BaseGetByIndex(std::int32_t index, void* valueOut, int entrySize,
                                     int valueOffset) const {
    if (index < 0 || index >= mCount)
        return false;
    if (valueOut)
        const_cast<xbasedictionary*>(this)->copyValue(
            valueOut, valueSlot(mEntries, index, entrySize, valueOffset));
    return true;
}

bool xbasedictionary::BaseSetByIndex(std::int32_t index, const void* value, int entrySize,
                                     int valueOffset) {
    // Replaces existing entries only; index mCount is refused, so this cannot append.
    if (index < 0 || index >= mCount)
        return false;
    copyValue(valueSlot(mEntries, index, entrySize, valueOffset), value);
    return true;
}

bool xbasedictionary::BaseRemove(const char* key, int entrySize, int valueOffset) {
    // An unusable key simply counts as not found here, whereas BaseSet raises for it.
    if (xIsNullOrMarker(key))
        return false;
    const std::int32_t i = indexOf(key, entrySize);
    return i >= 0 && BaseRemoveByIndex(i, entrySize, valueOffset);
}

bool xbasedictionary::BaseRemoveByIndex(std::int32_t index, int entrySize, int valueOffset) {
    if (index < 0 || index >= mCount)
        return false;
    char* key = *keySlot(mEntries, index, entrySize);
    // Later entries move down by one, so the order is kept. Removing index 1 of four entries moves
    // 2 to 1 and 3 to 2.
    for (std::int32_t j = index + 1; j < mCount; ++j) {
        *keySlot(mEntries, j - 1, entrySize) = *keySlot(mEntries, j, entrySize);
        copyValue(valueSlot(mEntries, j - 1, entrySize, valueOffset),
                  valueSlot(mEntries, j, entrySize, valueOffset));
    }
    --mCount;
    // After the shift the last slot still holds a copy of its old value and key pointer. The value
    // is destroyed and the pointer cleared, so that no key has two owners.
    destroyValue(valueSlot(mEntries, mCount, entrySize, valueOffset));
    *keySlot(mEntries, mCount, entrySize) = nullptr;
    delete[] key;
    // Every position after the removed one has changed, and the removed key's view points at freed
    // memory, so the whole index is rebuilt before the next lookup.
    reindex(entrySize);
    return true;
}

void xbasedictionary::BaseClearAll(int entrySize, int valueOffset) {
    for (std::int32_t i = 0; i < mCount; ++i) {
        destroyValue(valueSlot(mEntries, i, entrySize, valueOffset));
        delete[] * keySlot(mEntries, i, entrySize);
        *keySlot(mEntries, i, entrySize) = nullptr;
    }
    // The table and its capacity stay for reuse; only entries, keys and the index are emptied.
    mCount = 0;
    mIndex.clear();
}

void xbasedictionary::BaseAllocate(std::int32_t capacity, int entrySize, int valueOffset) {
    if (capacity < 0)
        ciphThrowNegativeIndex(capacity);
    if (capacity > GetMaxEntries())
        ciphThrowInvalidDictIndex(nullptr, capacity - 1);
    // Reserves room without adding entries, and does nothing when the capacity is already
    // sufficient.
    grow(capacity, entrySize, valueOffset);
}

void xbasedictionary::BaseFreeAllKeys(int entrySize) {
    // Runs over the whole capacity, not just mCount, so unused slots must hold a null key or a
    // marker. Values are not destroyed here.
    for (std::int32_t i = 0; i < mCapacity; ++i) {
        char** k = keySlot(mEntries, i, entrySize);
        if (!xIsNullOrMarker(*k))
            delete[] * k;
        *k = nullptr;
    }
    mCount = 0;
    mIndex.clear();
}
