#pragma once
// Object model: the untyped base stores under every sequence and dictionary.
//
// xbasesequence keeps one element block, its capacity and the used size, all
// in bytes; the element layout is the concrete store's. It calls back four
// element operations, in this order of declaration:
//   reallocate(newSize)              new block of newSize bytes: allocate,
//                                    construct all of it, assign the old
//                                    used elements over, destroy and free the
//                                    old block; answer the new block
//   constructElements(block, len)    make len bytes of null elements
//   destroyElements(block, len)      release len bytes of elements, leave null
//   assignElements(dst, src, len)    assign len bytes of elements; overlapping
//                                    ranges inside one block are allowed
// Invariant: every byte of the block, used or not, holds a constructed
// element; the part past the used size holds null elements.
//
// Growth is bounded. A set past the end (`BaseCopy`) extends the sequence
// only up to the room announced with `BaseAllocate` (the element count a
// message declared) when there was one, and never beyond the process-wide
// ceiling (`SetCeiling`, default 64 MiB of elements); insertions obey the
// ceiling too. A refused growth raises cipXInvalidSeqIndex carrying the
// element index (byte position / element length) and no collection; the
// owner's rethrow puts itself in. Negative positions or lengths raise
// cipXNegativeIndex. Removal past the used size is clipped.
//
// xbasedictionary keeps an entry table of slots [0, count), in insertion
// order, every slot holding an entry: a key pointer (a copy of the narrow
// text, owned by the store) followed by the value at `valueOffset`. Entry
// size and value offset are passed to every call. Values move only through
// the entry operations, in this order of declaration:
//   allocBlock(n)            a table of n entries, keys 0, values null
//   freeBlock(table, n)      release the values of keyed entries, free table
//   copyValue(dst, src)      assign a value
//   destroyValue(value)      release a value, leave it null
// Keys compare exactly (case-sensitive). A set of a present key replaces
// its value. A null key (pointer 0 or 1) is never dereferenced: find,
// remove answer false, set raises cipXNull. Index readers answer false for
// an index outside [0, count). The owner's destructor must call
// `BaseFreeAllKeys` and then `freeBlock` over the table: the base store
// cannot call its owner's operations from its own destructor.
//
// Thread use: a store belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

class xstring;

// The sequence store's control value; the object model's default is (0, 256):
// flags 0, growth step 256 bytes.
struct xseqcontrol {
    unsigned char flags = 0;
    std::int32_t growBy = 256;
};

// Dictionary control; a null pointer selects the default.
struct xdictcontrol {
    std::int32_t growBy = 8;  // entries
};

class xbasesequence {
public:
    // Ceiling on the block size of every sequence store, in bytes.
    static std::size_t SetCeiling(std::size_t bytes);
    static std::size_t GetCeiling();

    // Used size and block, for the typed layer.
    std::int32_t BaseUsed() const noexcept { return mUsed; }
    char* BaseBlock() const noexcept { return mBlock; }

protected:
    explicit xbasesequence(xseqcontrol control = {});
    virtual ~xbasesequence();
    xbasesequence(const xbasesequence&) = delete;
    xbasesequence& operator=(const xbasesequence&) = delete;

    virtual void* reallocate(std::int32_t newSize) = 0;
    virtual void constructElements(void* block, std::int32_t len) = 0;
    virtual void destroyElements(void* block, std::int32_t len) = 0;
    virtual void assignElements(void* target, const void* source, std::int32_t len) = 0;

    // Makes room for len bytes at pos and fills them from source (or with null
    // elements when source is null). A pos past the used size extends with
    // null elements up to it.
    void BaseInsert(std::int32_t pos, std::int32_t len, const void* source);
    void BaseInsertEmpty(std::int32_t pos, std::int32_t len);
    // Destroys len bytes at pos and closes the gap (clipped to the used size).
    void BaseRemove(std::int32_t pos, std::int32_t len);
    // Assigns len bytes at pos from source; extends the used size when the
    // range reaches past it (bounded, see above).
    void BaseCopy(std::int32_t pos, std::int32_t len, const void* source);
    // Prepares room for len bytes; the used size does not change.
    void BaseAllocate(std::int32_t len);

    char* mBlock = nullptr;      // element block (from reallocate)
    std::int32_t mUsed = 0;      // used bytes
    std::int32_t mCapacity = 0;  // bytes in the block
    std::int32_t mDeclared = 0;  // room announced with BaseAllocate (0: none)
    xseqcontrol mControl;

private:
    void ensure(std::int64_t needed, std::int32_t pos, std::int32_t len);
};

class xbasedictionary {
public:
    static std::int32_t SetMaxEntries(std::int32_t n);
    static std::int32_t GetMaxEntries();

    char* BaseEntries() const noexcept { return mEntries; }
    std::int32_t BaseCount() const noexcept { return mCount; }

protected:
    explicit xbasedictionary(const xdictcontrol* control = nullptr);
    virtual ~xbasedictionary();
    xbasedictionary(const xbasedictionary&) = delete;
    xbasedictionary& operator=(const xbasedictionary&) = delete;

    virtual void* allocBlock(std::int32_t n) = 0;
    virtual void freeBlock(void* table, std::int32_t n) = 0;
    virtual void copyValue(void* target, const void* source) = 0;
    virtual void destroyValue(void* value) = 0;

    bool BaseFind(const char* key, void* valueOut, int entrySize, int valueOffset) const;
    void BaseSet(const char* key, const void* value, int entrySize, int valueOffset);
    bool BaseGetKeyByIndex(std::int32_t index, xstring* keyOut, int entrySize,
                           int valueOffset) const;
    bool BaseGetByIndex(std::int32_t index, void* valueOut, int entrySize, int valueOffset) const;
    bool BaseSetByIndex(std::int32_t index, const void* value, int entrySize, int valueOffset);
    bool BaseRemove(const char* key, int entrySize, int valueOffset);
    bool BaseRemoveByIndex(std::int32_t index, int entrySize, int valueOffset);
    void BaseClearAll(int entrySize, int valueOffset);
    void BaseAllocate(std::int32_t capacity, int entrySize, int valueOffset);
    // A zeroed table of `bytes` bytes (free with delete[]).
    static char* AllocateBlock(std::size_t bytes);
    // Frees every key text and sets the key pointers to 0.
    void BaseFreeAllKeys(int entrySize);

    char* mEntries = nullptr;    // entry table (from allocBlock)
    std::int32_t mCount = 0;     // entries in use: slots [0, count)
    std::int32_t mCapacity = 0;  // slots in the table

private:
    std::int32_t indexOf(const char* key, int entrySize) const;
    void grow(std::int32_t needed, int entrySize, int valueOffset);
    void reindex(int entrySize);
    std::int32_t mGrowBy;
    std::unordered_map<std::string_view, std::int32_t> mIndex;  // key -> slot
};
