// LZW codec in the compress(1) stream format.
//
// Divisions, in order:
//   1. Stream constants and byte access
//   2. Encoder: state, tables, code output
//   3. Encoder: the per-byte loops (main path, one-shot path, full table)
//   4. Encoder: compress_buffer, compress_buffer_finish
//   5. Decoder: state, growth of the output and the dictionary
//   6. Decoder: groups of codes and the per-code loop
//   7. Decoder: uncompress_buffer, uncompress_buffer_finish
//   8. throttle_tick

#include "coretools/lzw.h"

#include "coretools/memutil.h"
#include "coretools/report.h"

#include "btk/mem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// ===========================================================================
// 1. Stream constants and byte access
// ===========================================================================

constexpr unsigned char kMagic0 = 0x1F;
constexpr unsigned char kMagic1 = 0x9D;
constexpr unsigned char kMaxBits = 16;      // the only largest width written or read
constexpr unsigned char kBlockFlag = 0x80;  // code 256 is CLEAR
constexpr uint32_t kClear = 256;
constexpr uint32_t kTableEnd = 65536;  // no code is assigned from here on
constexpr int kHeaderSize = 3;

inline uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t load16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The largest code of a width: at 16 it is held as 65,536 so the width never
// grows further.
inline uint32_t largestCode(int width) {
    return width >= kMaxBits ? kTableEnd : (uint32_t{1} << width) - 1;
}

// ===========================================================================
// 2. Encoder: state, tables, code output
// ===========================================================================
//
// Main path (first buffer of 128,000 bytes or more): one table of 262,144
// 64-bit slots (2 MB), linear probing, at most a quarter full. A slot holds
// its pair (prefix code, c, and a presence bit: 0 = empty) and the pair's
// code. The home slot of a pair is a hash of the string its code stands for,
// extended by one multiply per input byte, so the slot each byte loads
// depends on the input alone, never on the code the previous load found:
// while the string goes on matching, the loads of successive bytes overlap
// instead of each waiting on the one before (the code is needed only to
// check the pair, which the branch predictor runs ahead of). At a quarter
// load most pairs sit in their home slot: each further step of a walk is a
// branch the processor guesses wrong about as often as not. A probe walks at
// most 63 slots: an entry whose home and the 62 slots after it are taken (at
// quarter load only an input crafted against the hash does that) is kept
// instead in a list of its prefix's far entries, which a walk reaching 63
// slots reads (at most 256 entries, one per byte). Nothing is ever dropped,
// and each byte's time stays bounded whatever the input. Each byte also
// prefetches the homes the next two bytes may need, after a miss or not.
// One-shot path (small first buffer): the classic compress(1) double hash of
// 69,001 slots.
//
// Codes leave through a 64-bit bit buffer: each code is stored with one
// 8-byte write and the output advances by the whole bytes done, so the
// caller's area needs a few bytes of slack (it has 256). A group of 8 codes
// of width n ends on a byte boundary; completing a group only advances the
// output past zero bits.

constexpr uint32_t kMainSlots = 262144;           // 2^18
constexpr uint32_t kHashStep = 0x9E3779B1u;       // odd: the string hash's multiplier
constexpr uint32_t kHashStart = 0x811C9DC5u;      // the empty string's hash
constexpr int kHomeShift = 14;                    // a home is the hash's top 18 bits
constexpr uint32_t kPresent = uint32_t{1} << 24;  // in a slot's pair: not empty
constexpr uint32_t kFarWalk = 63;                 // a walk this long reads the far lists
constexpr int kOneShotSlots = 69001;              // prime, as compress(1)
constexpr int kClearMinCount = 64000;             // a CLEAR waits for a buffer this large

}  // namespace

struct lzw_encoder {
    int mWidth;                     // current code width, 9..16
    uint32_t mLargest;              // largest code of the width (65,536 at 16)
    uint32_t mNext;                 // next code to assign
    bool mMainPath;                 // the tagged table, else the classic tables
    bool mGrowPending;              // the width grows after the next code
    bool mBlock;                    // block mode: CLEAR allowed
    bool mClearPending;             // the next large buffer starts with CLEAR
    bool mFull;                     // no more codes are assigned
    bool mHasPrefix;                // mPrefix holds a code (false only before any byte)
    uint32_t mPrefix;               // the pending prefix code
    uint32_t mHash;                 // main: the hash of its string
    uint64_t mBits;                 // bits not yet written (fewer than 8)
    int mBitCount;                  // how many
    int mGroupPos;                  // codes of the current group already emitted, 0..7
    int mBestRatio;                 // block mode: best input/output ratio of a full-table call
    struct EncoderTables* mTables;  // kept between streams (below)
    uint64_t* mSlots;               // main: 262,144 slots
    int32_t* mOneShotKeys;          // one-shot: 69,001 keys, -1 = empty
    uint16_t* mOneShotCodes;        // one-shot: their codes
};

// Tables outlive their stream: a finished stream (or a CLEAR) empties only
// the slots it filled, listed in mFilled, and the set goes back to a small
// process-wide store. A stream's start then costs what its length costs, not
// the tables' size (zeroing the main table per stream made small streams
// slow, and very slow under the sanitizers). Idle sets hold an empty table: main slots
// all zero, one-shot keys all -1; the one-shot codes and the decoder's
// lengths are only read where this stream wrote them, so they are never
// cleared.
struct EncoderTables {
    bool mMain;
    uint64_t* mSlots;         // main: 262,144 slots
    int32_t* mKeys;           // one-shot: 69,001 keys
    uint16_t* mCodes;         // one-shot: 69,001 codes
    uint32_t* mFilled;        // slots filled since the table was last empty
    uint32_t mFilledCount;    // at most 65,536 (one per code)
    struct FarEntries* mFar;  // main: made at the first far entry
};

// The main path's far entries: a list per prefix, in one array of nodes.
struct FarEntries {
    struct Node {
        uint32_t next;  // index + 1 of the prefix's next node, 0 = none
        uint16_t prefix;
        uint16_t code;
        uint32_t c;
    };
    uint32_t head[kTableEnd];  // index + 1 of each prefix's first node
    Node nodes[kTableEnd];
    uint32_t count;
};

namespace {

void restartCodes(lzw_encoder* e) {
    e->mWidth = 9;
    e->mLargest = largestCode(9);
    e->mNext = e->mBlock ? kClear + 1 : kClear;
    e->mGrowPending = false;
    e->mFull = false;
    e->mGroupPos = 0;
}

// Output cursor of one call: the bit buffer lives in registers while the
// loops run.
struct BitOut {
    unsigned char* mOut;
    uint64_t mBits;
    int mCount;
    int mWidth;
    int mGroupPos;

    void code(uint32_t c) {
        mBits |= uint64_t{c} << mCount;
        mCount += mWidth;
        store64(mOut, mBits);
        const int bytes = mCount >> 3;
        mOut += bytes;
        mBits >>= bytes * 8;
        mCount &= 7;
        mGroupPos = (mGroupPos + 1) & 7;
    }
    // Completes the current group with zero codes.
    void completeGroup() {
        if (mGroupPos == 0)
            return;
        const int bits = mCount + (8 - mGroupPos) * mWidth;  // a multiple of 8
        std::memset(mOut, 0, static_cast<size_t>(bits >> 3));
        if (mCount)
            mOut[0] = static_cast<unsigned char>(mBits);
        mOut += bits >> 3;
        mBits = 0;
        mCount = 0;
        mGroupPos = 0;
    }
};

// ===========================================================================
// 3. Encoder: the per-byte loops
// ===========================================================================

// Emits `ent` and the width change due after it; assigns the next code to
// (ent, c) through `enter`. Answers true when the table became full.
template <typename Enter>
inline bool emitAndEnter(lzw_encoder* e, BitOut& o, uint32_t ent, Enter enter) {
    o.code(ent);
    if (e->mGrowPending) {
        o.completeGroup();
        o.mWidth = ++e->mWidth;
        e->mLargest = largestCode(e->mWidth);
        e->mGrowPending = false;
    }
    enter(e->mNext);
    if (++e->mNext > e->mLargest)
        e->mGrowPending = true;
    e->mFull = e->mNext == kTableEnd;
    return e->mFull;
}

// The string hash: a string one byte longer, and a string of one byte.
inline uint32_t extendHash(uint32_t h, uint32_t c) { return (h ^ c) * kHashStep; }
inline uint32_t byteHash(uint32_t c) { return extendHash(kHashStart, c); }
// A slot's pair for (p, c): never 0, so an empty slot matches no pair.
inline uint32_t pairOf(uint32_t p, uint32_t c) { return kPresent | (p << 8) | c; }

// A far entry's code in the form of a slot's content (0: absent).
[[gnu::noinline]] uint64_t farFind(const FarEntries* far, uint32_t p, uint32_t c) {
    if (!far)
        return 0;
    for (uint32_t k = far->head[p]; k; k = far->nodes[k - 1].next) {
        if (far->nodes[k - 1].c == c)
            return uint64_t{far->nodes[k - 1].code} << 32 | pairOf(p, c);
    }
    return 0;
}

// Enters (p, c) as a far entry; false when memory is short (the entry is
// then not kept: the stream stays valid, as the reader assigns codes without
// looking at them, only longer).
[[gnu::noinline]] bool farAdd(EncoderTables* t, uint32_t p, uint32_t c, uint32_t code) {
    if (!t->mFar) {
        t->mFar = static_cast<FarEntries*>(std::malloc(sizeof(FarEntries)));
        if (!t->mFar)
            return false;
        std::memset(t->mFar->head, 0, sizeof t->mFar->head);
        t->mFar->count = 0;
    }
    FarEntries* far = t->mFar;
    far->nodes[far->count] = {far->head[p], static_cast<uint16_t>(p), static_cast<uint16_t>(code),
                              c};
    far->head[p] = ++far->count;
    return true;
}

// Finds (p, c), whose string has the hash h: answers the slot's content
// (0: absent; the code is its high half) and leaves s and walked where it
// stops: at the slot where an absent pair is entered, or at kFarWalk when
// the far list was read.
inline uint64_t mainFind(const uint64_t* slots, const FarEntries* far, uint32_t h, uint32_t p,
                         uint32_t c, uint32_t& s, uint32_t& walked) {
    const uint32_t pair = pairOf(p, c);
    s = h >> kHomeShift;
    walked = 0;
    uint64_t v;
    while ((v = slots[s]) != 0 && static_cast<uint32_t>(v) != pair) {
        s = (s + 1) & (kMainSlots - 1);
        if (__builtin_expect(++walked == kFarWalk, 0))
            return farFind(far, p, c);
    }
    return v;
}

// Prefetches, at in[i] whose string (with in[i]) has the hash hc, homes
// the next two bytes may load: the string that starts at in[i], two and
// three bytes long, where the walk goes when the pair at in[i] is absent,
// and the string of hc two bytes on. Always inlined: a call, as a function
// without side effects, would be dropped.
[[gnu::always_inline]] inline void prefetchAhead(const uint64_t* slots, const unsigned char* in,
                                                 int i, int count, uint32_t hc) {
    if (__builtin_expect(i + 2 < count, 1)) {
        const uint32_t c1 = in[i + 1], c2 = in[i + 2];
        const uint32_t r2 = extendHash(byteHash(in[i]), c1);
        __builtin_prefetch(slots + (r2 >> kHomeShift));
        __builtin_prefetch(slots + (extendHash(r2, c2) >> kHomeShift));
        __builtin_prefetch(slots + (extendHash(extendHash(hc, c1), c2) >> kHomeShift));
    }
}

// The main path while the table fills: each absent pair gets the next code.
// The coder's counters and the output cursor stay in locals (a store to the
// table could otherwise be taken to change them). Answers where the walk
// stopped: the end of the input, or the byte after the one whose code filled
// the table.
int mainFillingLoop(lzw_encoder* e, BitOut& o, const unsigned char* in, int i, int count,
                    uint32_t& ent) {
    EncoderTables* const t = e->mTables;
    uint64_t* const slots = e->mSlots;
    uint32_t* const filled = t->mFilled;
    uint32_t filledCount = t->mFilledCount;
    uint32_t next = e->mNext;
    uint32_t largest = e->mLargest;
    bool grow = e->mGrowPending;
    BitOut out = o;
    uint32_t p = ent;
    uint32_t h = e->mHash;
    while (i < count) {
        const uint32_t c = in[i];
        const uint32_t hc = extendHash(h, c);
        prefetchAhead(slots, in, i++, count, hc);
        uint32_t s, walked;
        const uint64_t v = mainFind(slots, t->mFar, hc, p, c, s, walked);
        if (v) {
            p = static_cast<uint32_t>(v >> 32);
            h = hc;
            continue;
        }
        out.code(p);
        if (grow) {
            out.completeGroup();
            out.mWidth = ++e->mWidth;
            largest = largestCode(out.mWidth);
            grow = false;
        }
        if (__builtin_expect(walked < kFarWalk, 1)) {
            slots[s] = uint64_t{next} << 32 | pairOf(p, c);
            filled[filledCount++] = s;
        } else {
            farAdd(t, p, c, next);
        }
        grow = ++next > largest;
        p = c;
        h = byteHash(c);
        if (next == kTableEnd)
            break;
    }
    t->mFilledCount = filledCount;
    e->mNext = next;
    e->mLargest = largest;
    e->mGrowPending = grow;
    e->mFull = next == kTableEnd;
    e->mHash = h;
    o = out;
    ent = p;
    return i;
}

// The main path with the table full: lookups only, each code two bytes.
int mainFullLoop(lzw_encoder* e, BitOut& o, const unsigned char* in, int i, int count,
                 uint32_t& ent) {
    const uint64_t* const slots = e->mSlots;
    const FarEntries* const far = e->mTables->mFar;
    unsigned char* out = o.mOut;
    uint32_t p = ent;
    uint32_t h = e->mHash;
    while (i < count) {
        const uint32_t c = in[i];
        const uint32_t hc = extendHash(h, c);
        prefetchAhead(slots, in, i++, count, hc);
        uint32_t s, walked;
        const uint64_t v = mainFind(slots, far, hc, p, c, s, walked);
        if (v) {
            p = static_cast<uint32_t>(v >> 32);
            h = hc;
            continue;
        }
        store16(out, uint16_t(p));
        out += 2;
        p = c;
        h = byteHash(c);
    }
    o.mGroupPos = static_cast<int>((o.mGroupPos + (out - o.mOut) / 2) & 7);
    o.mOut = out;
    e->mHash = h;
    ent = p;
    return i;
}

// The one-shot path's walk over the input from in[i] with the prefix
// `ent`: find(p, c) answers the code of (p, c), 0 when absent (remembering
// where it looked); miss(p) handles an absent pair and answers true to stop
// after this byte.
template <typename Find, typename Miss>
inline int walk(const unsigned char* in, int i, int count, uint32_t& ent, Find find, Miss miss) {
    uint32_t p = ent;
    while (i < count) {
        const uint32_t c = in[i++];
        const uint32_t code = find(p, c);
        if (code) {
            p = code;
            continue;
        }
        const bool stop = miss(p);
        p = c;
        if (stop)
            break;
    }
    ent = p;
    return i;
}

// The classic probe: index prefix ^ (c << 8); on a collision step back by
// 69,001 - index (1 for index 0), wrapping.
inline int oneShotFind(const int32_t* keys, int32_t key, uint32_t p, uint32_t c) {
    int h = static_cast<int>((c << 8) ^ p);
    if (keys[h] == key || keys[h] < 0)
        return h;
    const int step = h == 0 ? 1 : kOneShotSlots - h;
    do {
        h -= step;
        if (h < 0)
            h += kOneShotSlots;
    } while (keys[h] != key && keys[h] >= 0);
    return h;
}

// Table filling: each absent pair gets the next code. Answers where the walk
// stopped: the end of the input, or the byte after the one whose code filled
// the table (the caller goes on with fullLoop).
int fillingLoop(lzw_encoder* e, BitOut& o, const unsigned char* in, int i, int count,
                uint32_t& ent) {
    if (e->mMainPath)
        return mainFillingLoop(e, o, in, i, count, ent);
    EncoderTables* t = e->mTables;
    uint32_t* filled = t->mFilled;
    uint32_t filledCount = t->mFilledCount;
    struct KeepCount {
        EncoderTables* t;
        uint32_t& n;
        ~KeepCount() { t->mFilledCount = n; }
    } keep{t, filledCount};
    int32_t* keys = e->mOneShotKeys;
    uint16_t* codes = e->mOneShotCodes;
    int h = 0;
    int32_t key = 0;
    return walk(
        in, i, count, ent,
        [&](uint32_t p, uint32_t c) -> uint32_t {
            key = static_cast<int32_t>((c << 16) | p);
            h = oneShotFind(keys, key, p, c);
            return keys[h] == key ? codes[h] : 0;
        },
        [&](uint32_t p) {
            return emitAndEnter(e, o, p, [&](uint32_t code) {
                keys[h] = key;
                codes[h] = uint16_t(code);
                filled[filledCount++] = static_cast<uint32_t>(h);
            });
        });
}

// Table full, width 16: lookups only, each code two bytes.
int fullLoop(lzw_encoder* e, BitOut& o, const unsigned char* in, int i, int count, uint32_t& ent) {
    if (e->mMainPath)
        return mainFullLoop(e, o, in, i, count, ent);
    unsigned char* out = o.mOut;
    const int32_t* keys = e->mOneShotKeys;
    const uint16_t* codes = e->mOneShotCodes;
    i = walk(
        in, i, count, ent,
        [&](uint32_t p, uint32_t c) -> uint32_t {
            const int32_t key = static_cast<int32_t>((c << 16) | p);
            const int h = oneShotFind(keys, key, p, c);
            return keys[h] == key ? codes[h] : 0;
        },
        [&](uint32_t p) {
            store16(out, uint16_t(p));
            out += 2;
            return false;
        });
    o.mGroupPos = static_cast<int>((o.mGroupPos + (out - o.mOut) / 2) & 7);
    o.mOut = out;
    return i;
}

// ===========================================================================
// 4. Encoder: compress_buffer, compress_buffer_finish
// ===========================================================================

// The store of idle table sets, one list per path; a few are kept, more
// are freed. Its lock is held only to take or give a set.
constexpr int kKeptSets = 4;

struct TableStore {
    std::mutex mLock;
    EncoderTables* mIdle[2][kKeptSets] = {};
    int mCount[2] = {};
    uint16_t* mIdleLengths[kKeptSets] = {};  // the decoder's
    int mLengthsCount = 0;
};

TableStore& tableStore() {
    static TableStore* store = new TableStore;  // lives as long as the process
    return *store;
}

void freeTables(EncoderTables* t) {
    std::free(t->mSlots);
    std::free(t->mKeys);
    std::free(t->mCodes);
    std::free(t->mFilled);
    std::free(t->mFar);
    std::free(t);
}

// A set for a stream, empty; null when memory is short.
EncoderTables* takeTables(bool main) {
    TableStore& store = tableStore();
    {
        std::lock_guard lock(store.mLock);
        if (int& n = store.mCount[main]; n > 0)
            return store.mIdle[main][--n];
    }
    auto* t = static_cast<EncoderTables*>(std::calloc(1, sizeof(EncoderTables)));
    if (!t)
        return nullptr;
    t->mMain = main;
    t->mFilled = static_cast<uint32_t*>(std::malloc(kTableEnd * sizeof(uint32_t)));
    if (main) {
        t->mSlots = static_cast<uint64_t*>(std::calloc(kMainSlots, sizeof(uint64_t)));
    } else {
        t->mKeys = static_cast<int32_t*>(std::malloc(kOneShotSlots * sizeof(int32_t)));
        t->mCodes = static_cast<uint16_t*>(std::malloc(kOneShotSlots * sizeof(uint16_t)));
        if (t->mKeys)
            std::memset(t->mKeys, 0xFF, kOneShotSlots * sizeof(int32_t));
    }
    if (!t->mFilled || (main ? !t->mSlots : !t->mKeys || !t->mCodes)) {
        freeTables(t);
        return nullptr;
    }
    return t;
}

// Empties the slots the stream filled. A main table with many filled slots
// (a CLEAR after a full table) is cleared whole: one sequential pass costs
// less than that many scattered stores.
void emptyTables(EncoderTables* t) {
    if (t->mMain && t->mFilledCount > kMainSlots / 16) {
        std::memset(t->mSlots, 0, kMainSlots * sizeof(uint64_t));
        t->mFilledCount = 0;
    }
    for (uint32_t k = 0; k < t->mFilledCount; ++k) {
        if (t->mMain)
            t->mSlots[t->mFilled[k]] = 0;
        else
            t->mKeys[t->mFilled[k]] = -1;
    }
    t->mFilledCount = 0;
    if (FarEntries* far = t->mFar) {
        for (uint32_t k = 0; k < far->count; ++k)
            far->head[far->nodes[k].prefix] = 0;
        far->count = 0;
    }
}

void giveTables(EncoderTables* t) {
    emptyTables(t);
    TableStore& store = tableStore();
    {
        std::lock_guard lock(store.mLock);
        if (int& n = store.mCount[t->mMain]; n < kKeptSets) {
            store.mIdle[t->mMain][n++] = t;
            return;
        }
    }
    freeTables(t);
}

// The decoder's 65,536 string lengths; null when memory is short.
uint16_t* takeLengths() {
    TableStore& store = tableStore();
    {
        std::lock_guard lock(store.mLock);
        if (store.mLengthsCount > 0)
            return store.mIdleLengths[--store.mLengthsCount];
    }
    return static_cast<uint16_t*>(std::malloc(kTableEnd * sizeof(uint16_t)));
}

void giveLengths(uint16_t* lengths) {
    if (!lengths)
        return;
    TableStore& store = tableStore();
    {
        std::lock_guard lock(store.mLock);
        if (store.mLengthsCount < kKeptSets) {
            store.mIdleLengths[store.mLengthsCount++] = lengths;
            return;
        }
    }
    std::free(lengths);
}

lzw_encoder* newEncoder(int count, int option) {
    auto* e = static_cast<lzw_encoder*>(getmem(sizeof(lzw_encoder)));
    if (!e)
        return nullptr;
    e->mMainPath = count >= LZW_ONE_SHOT_LIMIT;
    e->mTables = takeTables(e->mMainPath);
    if (!e->mTables) {
        rlsmem(e);
        return nullptr;
    }
    e->mSlots = e->mTables->mSlots;
    e->mOneShotKeys = e->mTables->mKeys;
    e->mOneShotCodes = e->mTables->mCodes;
    if (e->mMainPath)
        e->mBlock = option == 2;
    restartCodes(e);
    return e;
}

BitOut cursorOf(const lzw_encoder* e, unsigned char* out) {
    return BitOut{out, e->mBits, e->mBitCount, e->mWidth, e->mGroupPos};
}

void keepCursor(lzw_encoder* e, const BitOut& o) {
    e->mBits = o.mBits;
    e->mBitCount = o.mCount;
    e->mGroupPos = o.mGroupPos;
}

}  // namespace

int compress_buffer(unsigned char** out, const unsigned char* in, lzw_encoder** st, int count,
                    int option) {
    if (!out || !*out || !st || count < 0 || (count > 0 && !in) || count > (INT_MAX - 256) / 2)
        return -1;
    unsigned char* const start = *out;
    unsigned char* o0 = start;
    lzw_encoder* e = *st;
    if (!e) {
        e = newEncoder(count, option);
        if (!e)
            return -1;
        *st = e;
        o0[0] = kMagic0;
        o0[1] = kMagic1;
        o0[2] = static_cast<unsigned char>(kMaxBits | (e->mBlock ? kBlockFlag : 0));
        o0 += kHeaderSize;
    }
    BitOut o = cursorOf(e, o0);
    int i = 0;
    if (e->mClearPending && count > kClearMinCount) {
        // Only a full table sets the CLEAR: width 16, codes on byte boundaries.
        store16(o.mOut, uint16_t(e->mPrefix));
        store16(o.mOut + 2, uint16_t(kClear));
        o.mOut += 4;
        const int filler = (8 - ((o.mGroupPos + 2) & 7)) & 7;
        std::memset(o.mOut, 0, static_cast<size_t>(filler) * 2);
        o.mOut += filler * 2;
        emptyTables(e->mTables);
        restartCodes(e);
        e->mClearPending = false;
        o.mWidth = e->mWidth;
        o.mGroupPos = 0;
        e->mPrefix = in[0];
        e->mHash = byteHash(in[0]);
        i = 1;
    }
    if (!e->mHasPrefix && count > 0) {
        e->mPrefix = in[0];
        e->mHash = byteHash(in[0]);
        e->mHasPrefix = true;
        i = 1;
    }
    uint32_t ent = e->mPrefix;
    while (i < count) {
        if (e->mFull)
            i = fullLoop(e, o, in, i, count, ent);
        else
            i = fillingLoop(e, o, in, i, count, ent);
    }
    e->mPrefix = ent;
    keepCursor(e, o);
    const int written = static_cast<int>(o.mOut - start);
    if (e->mBlock && e->mFull && written > 0) {
        const int ratio = count / written;
        if (ratio >= e->mBestRatio && ratio != 0)
            e->mBestRatio = ratio;
        else
            e->mClearPending = true;
    }
    return written;
}

int compress_buffer_finish(unsigned char** out, lzw_encoder** st) {
    if (!st || !*st)
        return 0;
    lzw_encoder* e = *st;
    int written = 0;
    if (out && *out) {
        // The last code and its group end in a small area first: the caller's
        // has no slack here.
        unsigned char tail[48] = {};
        BitOut o = cursorOf(e, tail);
        if (e->mHasPrefix) {
            o.code(e->mPrefix);
            if (e->mGrowPending)
                o.completeGroup();  // whole group: the reader changes width after it
        }
        if (o.mCount)
            *o.mOut++ = static_cast<unsigned char>(o.mBits);
        written = static_cast<int>(o.mOut - tail);
        std::memcpy(*out, tail, static_cast<size_t>(written));
    }
    giveTables(e->mTables);
    relmem(st);
    return written;
}

// ===========================================================================
// 5. Decoder: state, growth of the output and the dictionary
// ===========================================================================
//
// The dictionary is one text: every decoded string is copied to its end, and
// the entry that the code starts is that copy plus one byte, the first byte
// of the next string (written provisionally and overwritten by the next
// copy). The index area holds each code's offset into the text, the state its
// length, so a code is one copy without a stack. Until the table is full the
// output of a call is a stretch of that text and goes out in one copy; after
// that, strings are copied straight to the output.
//
// Offsets are 32-bit: the text between two resets is at most 256 + 65,280
// strings of at most 65,281 bytes (2.2 GB). The text keeps 65,536 bytes
// beyond its end free, so copies may move 16 bytes at a time.
//
// The text is all the output since the last reset, which a stream of runs
// makes huge (82 KB of codes give 1 GB). When it would pass kDictCap, the
// text stops growing: the codes assigned from then on are chained, each its
// prefix code and last byte, down to a code whose string is in the text, and
// are decoded backwards straight into the output. Memory stays bounded
// whatever the ratio; a reset returns to the text.

namespace {

constexpr size_t kDictSlack = 65536;
constexpr size_t kMinDictSize = 256 + 2 * kDictSlack;
constexpr size_t kDictCap = size_t{8} << 20;
constexpr int64_t kLongestString = 65536;  // an upper bound of a code's output

// The chained codes: prefix code, last byte and first byte of each.
struct ChainTables {
    uint16_t prefix[kTableEnd];
    unsigned char last[kTableEnd];
    unsigned char first[kTableEnd];
};

}  // namespace

struct lzw_decoder {
    int mWidth;         // code width, 9..16
    uint32_t mLargest;  // largest code of the width (65,536 at 16)
    uint32_t mCounter;  // codes counted toward the width change
    uint32_t mNext;     // next code to assign (the one being built is mNext - 1)
    bool mBlock;        // code 256 is CLEAR
    bool mFull;         // no more codes are assigned
    bool mLastDone;     // full: the last entry got its final byte
    bool mFailed;       // a failure was reported; every later call answers -1
    unsigned char mHeader[kHeaderSize];
    int mHeaderCount;
    unsigned char mPartial[16];  // bytes of an incomplete group
    int mPartialCount;
    uint16_t* mLengths;  // 65,536 string lengths, from the kept store
    size_t mDictPos;     // end of the dictionary text
    btkMemMgr* mPool;
    uint32_t mChainFrom;  // 0: every code is in the text; else the first chained code
    bool mChainPending;   // the newest chained entry still waits for its last byte
    ChainTables* mChain;  // made when the text first reaches its cap
};

namespace {

void reportBadStream(lzw_decoder* d) {
    d->mFailed = true;
    dbg_err_info("uncompress_buffer", "bad things happened");
}

void restartTable(lzw_decoder* d) {
    d->mWidth = 9;
    d->mLargest = largestCode(9);
    d->mCounter = d->mBlock ? kClear : kClear - 1;
    d->mNext = d->mBlock ? kClear + 1 : kClear;
    d->mFull = false;
    d->mLastDone = false;
    d->mDictPos = 256;
    d->mChainFrom = 0;
    d->mChainPending = false;
}

// One call's view of the areas.
struct Areas {
    unsigned char** mOutHolder;
    unsigned char* mOut;
    int64_t mOutSize;
    int64_t mOutPos;      // bytes this call has produced (some may still wait in the text)
    int64_t mOutFlushed;  // bytes copied to the output
    size_t mFlushFrom;    // start of the text stretch not yet copied
    void** mDictHolder;
    unsigned char* mDict;
    size_t mDictSize;
    uint32_t* mOffsets;
    lzw_room_fn mRoom;
    lzw_grow_fn mGrow;
    void* mContext;
    btkMemMgr* mPool;
    bool mBounded;  // stop at a group the area might not hold
    bool mStopped;  // stopped so: the rest of the input was not taken
};

void flushText(Areas& a, size_t end) {
    const size_t n = end - a.mFlushFrom;
    if (n) {
        std::memcpy(a.mOut + a.mOutFlushed, a.mDict + a.mFlushFrom, n);
        a.mOutFlushed += static_cast<int64_t>(n);
    }
    a.mFlushFrom = end;
}

// Room for len more bytes of output: 1.25 * (size + 4) or 10 * len, plus 1.
bool growOutput(Areas& a, uint32_t len) {
    const int64_t needed = a.mOutPos + len;
    if (needed > INT_MAX || !a.mGrow)
        return false;
    int64_t size = std::max((a.mOutSize + 4) * 5 / 4, int64_t{10} * len) + 1;
    size = std::min<int64_t>(std::max(size, needed), INT_MAX);
    void* grown = a.mGrow(a.mOut, static_cast<int>(size), a.mContext, a.mPool);
    if (!grown)
        return false;
    a.mOut = static_cast<unsigned char*>(grown);
    *a.mOutHolder = a.mOut;
    const int room = a.mRoom ? a.mRoom(grown, a.mContext) : static_cast<int>(size);
    a.mOutSize = room;
    return a.mOutSize >= needed;
}

// Keeps kDictSlack bytes free past the text: 1.5 * size or size plus twice
// the excess, plus 1.
bool growDict(Areas& a, size_t end) {
    const size_t excess = end + kDictSlack - a.mDictSize;
    const size_t size = std::max(a.mDictSize + a.mDictSize / 2, a.mDictSize + 2 * excess) + 1;
    void* grown = relocmem(a.mDict, size);
    if (!grown)
        return false;
    a.mDict = static_cast<unsigned char*>(grown);
    *a.mDictHolder = grown;
    a.mDictSize = getmem_area_size(grown);
    return true;
}

// Copies len bytes forward; dst - src >= 16 lets it move 16 bytes at a time
// (and read and write up to 15 bytes past the string).
inline void copyString(unsigned char* dst, const unsigned char* src, uint32_t len) {
    if (dst - src >= 16) {
        unsigned char* end = dst + len;
        do {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + 8, &b, 8);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else {
        for (uint32_t k = 0; k < len; ++k)  // overlaps: a run repeating itself
            dst[k] = src[k];
    }
}

// The same between two areas (dictionary to output).
inline void copyApart(unsigned char* dst, const unsigned char* src, uint32_t len) {
    unsigned char* end = dst + len;
    do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// The first byte of a code's string.
inline unsigned char firstByte(const lzw_decoder* d, const unsigned char* dict,
                               const uint32_t* offs, uint32_t code) {
    return d->mChainFrom && code >= d->mChainFrom ? d->mChain->first[code] : dict[offs[code]];
}

// Stops the text at w: from code next on, codes are chained. The entry the
// last code made (when there is one) gets its last byte from the next code.
bool startChain(lzw_decoder* d, uint32_t next) {
    if (!d->mChain)
        d->mChain = static_cast<ChainTables*>(getmem_null(sizeof(ChainTables)));
    if (!d->mChain)
        return false;
    d->mChainFrom = next;
    return true;
}

// Decodes a code in chained mode to dst (len bytes): the chained part
// backwards, then the string of the text it starts with.
inline void chainedString(const lzw_decoder* d, const unsigned char* dict, const uint32_t* offs,
                          uint32_t code, uint32_t len, unsigned char* dst) {
    const ChainTables* t = d->mChain;
    uint32_t k = len;
    while (code >= d->mChainFrom) {
        dst[--k] = t->last[code];
        code = t->prefix[code];
    }
    std::memcpy(dst, dict + offs[code], k);
}

// One code in chained mode: its string to the output at outPos, and (until
// the table is full) its entry, whose last byte the next code gives. The
// entry the previous code made gets this string's first byte. Off the hot
// loop: only a stream whose text reached its cap comes here.
[[gnu::noinline]] void chainedStep(lzw_decoder* d, Areas& a, size_t w, uint32_t code, uint32_t len,
                                   int64_t& outPos, uint32_t& next, bool& full) {
    ChainTables* t = d->mChain;
    unsigned char* dict = a.mDict;
    const uint32_t* offs = a.mOffsets;
    const unsigned char head = firstByte(d, dict, offs, code);
    if (d->mChainPending) {
        const uint32_t last = next - 1;
        if (last >= d->mChainFrom)
            t->last[last] = head;
        else
            dict[w] = head;
        d->mChainPending = false;
    }
    chainedString(d, dict, offs, code, len, a.mOut + outPos);
    outPos += len;
    if (!full) {
        t->prefix[next] = static_cast<uint16_t>(code);
        t->first[next] = head;
        t->last[next] = head;  // provisional
        d->mLengths[next] = static_cast<uint16_t>(len + 1);
        d->mChainPending = true;
        if (++next == kTableEnd)
            full = true;
    }
}

// ===========================================================================
// 6. Decoder: groups of codes and the per-code loop
// ===========================================================================
//
// Below width 16 a group is `width` bytes holding 8 codes; the group in which
// the counter passes the width's largest code carries only the codes up to
// it (the rest are filler) and the width grows after it. At width 16 a group
// is 16 bytes; a CLEAR skips the rest of its group.

constexpr int kGroupMax = 16;

inline int groupBytes(int width) { return width < kMaxBits ? width : kGroupMax; }

// Decodes the whole groups in in[0, avail) (and, with lastCodes >= 0, only
// that many codes of a single group); answers the bytes consumed or -1.
int64_t decodeGroups(lzw_decoder* d, Areas& a, const unsigned char* in, int64_t avail,
                     int lastCodes) {
    int width = d->mWidth;
    uint32_t largest = d->mLargest;
    uint32_t counter = d->mCounter;
    uint32_t next = d->mNext;
    size_t w = d->mDictPos;
    bool full = d->mFull;
    const bool block = d->mBlock;
    uint16_t* lens = d->mLengths;
    uint32_t* offs = a.mOffsets;
    unsigned char* dict = a.mDict;
    int64_t outPos = a.mOutPos;
    int G = groupBytes(width);
    int64_t pos = 0;
    bool failed = false;
    unsigned char pad[kGroupMax + 8];

    while (pos + G <= avail && !failed) {
        const unsigned char* g = in + pos;
        if (pos + G + 4 > avail) {
            std::memset(pad, 0, sizeof pad);
            std::memcpy(pad, g, static_cast<size_t>(G));
            g = pad;
        }
        int ncodes = 8;
        bool grows = false;
        if (width < kMaxBits && counter + 8 > largest) {
            ncodes = static_cast<int>(largest - counter + 1);
            grows = true;
        }
        if (lastCodes >= 0)
            ncodes = std::min(ncodes, lastCodes);
        if (a.mBounded && outPos > 0 && outPos + ncodes * kLongestString > a.mOutSize) {
            a.mStopped = true;
            break;
        }
        const uint32_t mask = (uint32_t{1} << width) - 1;
        bool cleared = false;
        for (int k = 0; k < ncodes; ++k) {
            uint32_t code;
            if (width < kMaxBits) {
                const int bit = k * width;
                code = (load32(g + (bit >> 3)) >> (bit & 7)) & mask;
            } else {
                code = load16(g + 2 * k);
            }
            if (__builtin_expect(code >= next || (code == kClear && block), 0)) {
                if (code != kClear || !block || width < kMaxBits) {
                    failed = true;
                    break;
                }
                // CLEAR: the text restarts after the single bytes.
                a.mOutPos = outPos;
                if (full || d->mChainFrom)
                    a.mOutFlushed = outPos;
                else
                    flushText(a, w);
                d->mDictPos = w;
                restartTable(d);
                width = d->mWidth;
                largest = d->mLargest;
                counter = d->mCounter;
                next = d->mNext;
                w = d->mDictPos;
                full = false;
                a.mFlushFrom = w;
                cleared = true;
                break;
            }
            const uint32_t len = lens[code];
            const size_t src = offs[code];
            if (__builtin_expect(outPos + len > a.mOutSize, 0)) {
                a.mOutPos = outPos;
                if (!growOutput(a, len)) {
                    failed = true;
                    break;
                }
            }
            if (__builtin_expect(d->mChainFrom != 0, 0)) {
                chainedStep(d, a, w, code, len, outPos, next, full);
            } else if (!full) {
                if (__builtin_expect(w + len + kDictSlack > a.mDictSize, 0)) {
                    if (w + len + kDictSlack > kDictCap || !growDict(a, w + len)) {
                        // The text stays as it is: the output so far goes out,
                        // and codes are chained from here on.
                        a.mOutPos = outPos;
                        flushText(a, w);
                        if (!startChain(d, next)) {
                            failed = true;
                            break;
                        }
                        d->mChainPending = next > (block ? kClear + 1 : kClear);
                        chainedStep(d, a, w, code, len, outPos, next, full);
                        continue;
                    }
                    dict = a.mDict;
                }
                copyString(dict + w, dict + src, len);
                offs[next] = static_cast<uint32_t>(w);
                lens[next] = static_cast<uint16_t>(len + 1);
                dict[w + len] = dict[w];  // provisional last byte of the new entry
                w += len;
                outPos += len;
                if (++next == kTableEnd) {
                    // From here on strings go straight to the output.
                    a.mOutPos = outPos;
                    flushText(a, w);
                    full = true;
                    d->mLastDone = false;
                }
            } else {
                if (__builtin_expect(!d->mLastDone, 0)) {
                    dict[w] = dict[src];  // the last entry ends with this string's first byte
                    d->mLastDone = true;
                }
                unsigned char* dst = a.mOut + outPos;
                if (outPos + len + 16 <= a.mOutSize)
                    copyApart(dst, dict + src, len);
                else
                    std::memcpy(dst, dict + src, len);
                outPos += len;
            }
        }
        if (failed)
            break;
        if (cleared) {
            pos += kGroupMax;
            G = groupBytes(width);
            continue;
        }
        pos += G;
        if (grows) {
            counter = largest + 1;
            ++width;
            largest = largestCode(width);
            G = groupBytes(width);
        } else if (width < kMaxBits) {
            counter += 8;
        }
        if (lastCodes >= 0)
            break;
    }
    d->mWidth = width;
    d->mLargest = largest;
    d->mCounter = counter;
    d->mNext = next;
    d->mDictPos = w;
    d->mFull = full;
    a.mOutPos = outPos;
    if (full || d->mChainFrom)
        a.mOutFlushed = outPos;
    return failed ? -1 : pos;
}

}  // namespace

// ===========================================================================
// 7. Decoder: uncompress_buffer, uncompress_buffer_finish
// ===========================================================================

namespace {

lzw_decoder* newDecoder(void* index_area, void** dict_holder, btkMemMgr* pool) {
    auto* d = static_cast<lzw_decoder*>(memmgr_getmem(pool, sizeof(lzw_decoder)));
    if (!d)
        return nullptr;
    d->mPool = pool;
    d->mChain = nullptr;
    d->mChainFrom = 0;
    d->mChainPending = false;
    d->mLengths = takeLengths();
    if (!*dict_holder)
        scratch_buf_get(dict_holder);
    if (*dict_holder && getmem_area_size(*dict_holder) < kMinDictSize) {
        if (void* grown = relocmem(*dict_holder, kMinDictSize))
            *dict_holder = grown;
    }
    if (!d->mLengths || !*dict_holder || getmem_area_size(*dict_holder) < kMinDictSize) {
        giveLengths(d->mLengths);
        relmem(&d);
        return nullptr;
    }
    auto* dict = static_cast<unsigned char*>(*dict_holder);
    auto* offs = static_cast<uint32_t*>(index_area);
    for (uint32_t c = 0; c < 256; ++c) {
        dict[c] = static_cast<unsigned char>(c);
        offs[c] = c;
        d->mLengths[c] = 1;
    }
    return d;
}

// Takes header bytes; answers false when the stream cannot be read.
bool takeHeader(lzw_decoder* d, const unsigned char*& in, int64_t& count) {
    if (d->mHeaderCount == kHeaderSize)
        return true;
    while (d->mHeaderCount < kHeaderSize && count > 0) {
        d->mHeader[d->mHeaderCount++] = *in++;
        --count;
    }
    if (d->mHeaderCount < kHeaderSize)
        return true;  // the rest comes with the next call
    // Only the largest width 16 is read; compress -b streams and stray
    // magic bytes are refused rather than decoded into garbage.
    const unsigned char flags = d->mHeader[2];
    if (d->mHeader[0] != kMagic0 || d->mHeader[1] != kMagic1 ||
        (flags != kMaxBits && flags != (kMaxBits | kBlockFlag)))
        return false;
    d->mBlock = (flags & kBlockFlag) != 0;
    restartTable(d);
    return true;
}

// used: null to take the whole input (and grow the area as needed); else
// the call stops at a group the area might not hold and tells the bytes taken.
int decodePass(lzw_decoder* d, const unsigned char* in, int64_t count, bool final,
               unsigned char** out, void* index_area, void** dict_holder, lzw_room_fn room,
               lzw_grow_fn grow, void* context, int* used = nullptr) {
    const int64_t given = count;
    if (used)
        *used = static_cast<int>(count);
    if (d->mFailed)
        return -1;
    if (!takeHeader(d, in, count) || (final && d->mHeaderCount < kHeaderSize)) {
        reportBadStream(d);
        return -1;
    }
    if (d->mHeaderCount < kHeaderSize)
        return 0;

    Areas a{};
    a.mOutHolder = out;
    a.mOut = *out;
    a.mOutSize = room ? std::max(room(*out, context), 0) : 0;
    a.mDictHolder = dict_holder;
    a.mDict = static_cast<unsigned char*>(*dict_holder);
    a.mDictSize = getmem_area_size(a.mDict);
    a.mFlushFrom = d->mDictPos;
    a.mOffsets = static_cast<uint32_t*>(index_area);
    a.mRoom = room;
    a.mGrow = grow;
    a.mContext = context;
    a.mPool = d->mPool;
    a.mBounded = used != nullptr;

    // Complete a group begun by an earlier call.
    if (d->mPartialCount > 0) {
        const int need = groupBytes(d->mWidth) - d->mPartialCount;
        const int take = static_cast<int>(std::min<int64_t>(need, count));
        if (take > 0)
            std::memcpy(d->mPartial + d->mPartialCount, in, static_cast<size_t>(take));
        d->mPartialCount += take;
        in += take;
        count -= take;
        if (take == need) {
            d->mPartialCount = 0;
            if (decodeGroups(d, a, d->mPartial, groupBytes(d->mWidth), -1) < 0) {
                reportBadStream(d);
                return -1;
            }
        }
    }
    if (d->mPartialCount == 0 && count > 0) {
        const int64_t taken = decodeGroups(d, a, in, count, -1);
        if (taken < 0) {
            reportBadStream(d);
            return -1;
        }
        if (a.mStopped) {
            // The rest waits for the caller's next call.
            *used = static_cast<int>(given - count + taken);
        } else {
            const int64_t rest = count - taken;  // less than one group
            std::memcpy(d->mPartial, in + taken, static_cast<size_t>(rest));
            d->mPartialCount = static_cast<int>(rest);
        }
    }
    if (final && d->mPartialCount > 0) {
        // Whole codes only: the filler after the last code never fills one.
        const int whole = d->mPartialCount * 8 / d->mWidth;
        d->mPartialCount = 0;
        if (decodeGroups(d, a, d->mPartial, groupBytes(d->mWidth), whole) < 0) {
            reportBadStream(d);
            return -1;
        }
    }
    if (!d->mFull && !d->mChainFrom)
        flushText(a, d->mDictPos);
    return static_cast<int>(a.mOutPos);
}

// The checks and the first call's decoder that both decoding entries share;
// false (reported) when the call cannot go on.
bool startDecoder(const unsigned char* in, int count, unsigned char** out, lzw_decoder** st,
                  void* index_area, void** dict_holder, btkMemMgr* pool) {
    if (!st || !out || !index_area || !dict_holder || count < 0 || (count > 0 && !in)) {
        dbg_err_crash("uncompress_buffer", "Invalid args");
        return false;
    }
    if (!*st) {
        *st = newDecoder(index_area, dict_holder, pool);
        if (!*st) {
            dbg_err_info("uncompress_buffer", "bad things happened");
            return false;
        }
    }
    return true;
}

}  // namespace

int uncompress_buffer(const unsigned char* in, int count, unsigned char** out, lzw_decoder** st,
                      void* index_area, void** dict_holder, lzw_room_fn room, lzw_grow_fn grow,
                      void* context, btkMemMgr* pool) {
    if (!startDecoder(in, count, out, st, index_area, dict_holder, pool))
        return -1;
    return decodePass(*st, in, count, false, out, index_area, dict_holder, room, grow, context);
}

int uncompress_buffer_bounded(const unsigned char* in, int count, int* used, unsigned char** out,
                              lzw_decoder** st, void* index_area, void** dict_holder,
                              lzw_room_fn room, lzw_grow_fn grow, void* context, btkMemMgr* pool) {
    if (!used) {
        dbg_err_crash("uncompress_buffer", "Invalid args");
        return -1;
    }
    *used = 0;
    if (!startDecoder(in, count, out, st, index_area, dict_holder, pool))
        return -1;
    return decodePass(*st, in, count, false, out, index_area, dict_holder, room, grow, context,
                      used);
}

int uncompress_buffer_finish(unsigned char** out, lzw_decoder** st, void* index_area,
                             void** dict_holder, lzw_room_fn room, lzw_grow_fn grow,
                             void* context) {
    if (!st || !*st)
        return 0;
    lzw_decoder* d = *st;
    int result = 0;
    if (d->mFailed) {
        result = -1;
    } else if (d->mHeaderCount < kHeaderSize || d->mPartialCount > 0) {
        if (!out || !index_area || !dict_holder || !*dict_holder) {
            dbg_err_crash("uncompress_buffer", "Invalid args");
            result = -1;
        } else {
            result =
                decodePass(d, nullptr, 0, true, out, index_area, dict_holder, room, grow, context);
        }
    }
    giveLengths(d->mLengths);
    if (d->mChain)
        rlsmem(d->mChain);
    relmem(st);
    if (dict_holder && *dict_holder) {
        // A grown area is freed: the scratch pool would keep it for good.
        if (getmem_area_size(*dict_holder) > static_cast<size_t>(SCRATCH_BUF_SIZE))
            relmem(dict_holder);
        else
            scratch_buf_release(dict_holder);
    }
    return result;
}

// ===========================================================================
// 8. throttle_tick
// ===========================================================================

namespace {
std::atomic<int> gThrottleCount{0};
constexpr int kThrottleLimit = 50;
}  // namespace

int throttle_tick(int type) {
    if (type == 2) {
        gThrottleCount.store(0, std::memory_order_relaxed);
        return 1;
    }
    if (type == 3)
        return gThrottleCount.fetch_add(1, std::memory_order_relaxed) + 1 < kThrottleLimit ? 0 : 1;
    return 1;
}
