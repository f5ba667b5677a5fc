// The compact binary encoding ("ugc22") of structure data inside binary
// parts: integers, bytes, reals with their dictionaries, strings in four
// method sets by the handle's transcoding, repeats, field headers with their
// predictions, array states, and the method tables.
//
// Divisions: 1. byte cursor; 2. real-number tables; 3. integers and bytes;
// 4. doubles and floats; 5. strings and the four method sets; 6. method
// tables; 7. data runs; 8. field headers and array states.
//
// Every read goes through the byte cursor, which refills at the end of the
// data and raises ugc_format_error when no byte follows; values are bounded
// by their destinations. Writers make room before each value (a flush past
// the refill point) and write long strings in pieces.

#include "coretools/ugcvalue.h"

#include "ugcinternal.h"

#include "coretools/memdebug.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"

#include "../runtime/ctinternal.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/uconv.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// 1. Byte cursor
// ===========================================================================

// The longest string a reader takes (the largest buffer the byte layer holds).
constexpr size_t kMaxString = UGC_BUFFER_LIMIT;

// Sets UGC_E_FORMAT on the handle before throwing, so the failure can still be read from h->status
// once the exception has been handled. With a null handle no status is set, and only the trace and
// the throw remain. It never returns, which is why callers have no path for going on after it.
[[noreturn]] void readError(ugc_file* h, const char* message) {
    if (h)
        h->status = UGC_E_FORMAT;
    ugc_trace(h, message, nullptr);
    throw ugc_format_error(message);
}

// The refill point counts only when it is set and lies below buf_size - UGC_CARRY. Otherwise the
// guard is that limit, or the start of the buffer when the buffer is no larger than UGC_CARRY. A
// value that begins at or before the guard runs on into the space behind it.
unsigned char* writeGuard(ugc_file* h) {
    unsigned char* limit = h->buf + (h->buf_size > UGC_CARRY ? h->buf_size - UGC_CARRY : 0);
    return h->bin_refill && h->bin_refill < limit ? h->bin_refill : limit;
}

// Room for one value: past the refill point the buffer is flushed.
void makeRoom(ugc_file* h) {
    // put only stores a byte and moves bin_ptr, so the buffer is marked dirty here, just before
    // the flush. If the flush leaves bin_ptr null, writing restarts at the first byte of the
    // buffer.
    if (h->bin_ptr > writeGuard(h)) {
        h->flags |= UGC_DIRTY;
        ugc_flush(h, 0);
        if (!h->bin_ptr)
            h->bin_ptr = h->buf;
    }
}

// Checks no bounds and flushes nothing. The writers of integers, bytes, reals and repeats below go
// straight to it, so their caller must make room first, as ugc22_write_data does before each
// element it writes.
inline void put(ugc_file* h, unsigned char b) { *h->bin_ptr++ = b; }

// Bytes of any length, flushing whenever the unit is full.
void putBytes(ugc_file* h, const unsigned char* p, size_t n) {
    // Fills the buffer to its very end rather than to the guard. With 10 bytes of space and 25 to
    // write, it copies 10, flushes, and goes round again for the other 15.
    while (n > 0) {
        unsigned char* end = h->buf + h->buf_size;
        if (h->bin_ptr >= end) {
            h->flags |= UGC_DIRTY;
            ugc_flush(h, 0);
            if (h->bin_ptr >= h->buf + h->buf_size)
                return;  // the buffer cannot be emptied; the write failure is recorded
            continue;
        }
        size_t piece = static_cast<size_t>(end - h->bin_ptr);
        if (piece > n)
            piece = n;
        std::memcpy(h->bin_ptr, p, piece);
        h->bin_ptr += piece;
        p += piece;
        n -= piece;
    }
}

// At least one byte at bin_ptr, refilling at the end of the data. Only
// field headers read the level changes synthesized after a part's end
// (pops); a value that runs into them is cut short.
bool haveByte(ugc_file* h, bool pops = false) {
    // bin_pops_at is an offset plus one: 0 means there are no synthesized pops, and bin_pops_at -
    // 1 is where they begin. An ordinary read ends there, while a header read goes on to buf_len.
    if (h->bin_pops_at > 0) {
        unsigned char* end = h->buf + (pops ? h->buf_len : h->bin_pops_at - 1);
        if (h->bin_ptr < end)
            return true;
        // An ordinary read that has reached the pops must not refill, because the bytes at bin_ptr
        // still wait for a header to take them.
        if (!pops || h->part_left == 0)
            return false;
    } else if (h->bin_ptr < h->buf + h->buf_len) {
        return true;
    }
    if (!h->pfa || !h->buf || h->part_left == 0)
        return false;
    ugc22_fill_buffer(h);
    // The refill may have appended pops of its own, so the limit is worked out afresh. Otherwise a
    // value could take the first pop for its data.
    if (h->bin_pops_at > 0 && !pops)
        return h->bin_ptr < h->buf + h->bin_pops_at - 1;
    return h->bin_ptr < h->buf + h->buf_len;
}

inline unsigned char take(ugc_file* h, bool pops = false) {
    if (!haveByte(h, pops))
        readError(h, "Illegal UGC22C");
    return *h->bin_ptr++;
}

// Looks at the next byte without consuming it. The -1 at the end of the data equals no code, so
// callers compare the result directly. They step over the byte with ++bin_ptr, which is valid only
// after a peek that did return one.
inline int peek(ugc_file* h) { return haveByte(h) ? *h->bin_ptr : -1; }
// A field header's byte: the pops after a part's end count.
inline int peekHeader(ugc_file* h) { return haveByte(h, true) ? *h->bin_ptr : -1; }

// The raw bytes of a string up to its 0, after the escape of its first byte.
void takeRawString(ugc_file* h, std::string* out) {
    // A first byte of 224 or more would be a code, so it is legal only as UGC22C_ESCAPE, which is
    // dropped. The bytes after it are copied as they stand. An empty string is either a lone 0 or
    // the escape followed by 0, the second form coming from the transcoding writers.
    out->clear();
    const unsigned char first = take(h);
    if (first >= 224) {
        if (first != UGC22C_ESCAPE)
            readError(h, "Illegal UGC22C");
    } else {
        if (first == 0)
            return;
        out->push_back(static_cast<char>(first));
    }
    // Each pass appends what the buffer holds up to the 0 or the buffer's end, so a string may
    // span several refills. With no 0 found, bin_ptr is left at the end, which makes the next
    // haveByte fetch more. The size is tested after each piece, so data without a terminator
    // cannot grow the string without limit.
    for (;;) {
        if (!haveByte(h))
            readError(h, "Illegal UGC22C");
        const unsigned char* end = h->buf + h->buf_len;
        const void* zero = std::memchr(h->bin_ptr, 0, end - h->bin_ptr);
        const unsigned char* stop = zero ? static_cast<const unsigned char*>(zero) : end;
        out->append(reinterpret_cast<const char*>(h->bin_ptr), stop - h->bin_ptr);
        h->bin_ptr = const_cast<unsigned char*>(stop);
        if (out->size() > kMaxString)
            readError(h, "length");
        if (zero) {
            ++h->bin_ptr;
            return;
        }
    }
}

// ===========================================================================
// 2. Real-number tables
// ===========================================================================

const uint64_t kDoubleDict[25] = {0,
                                  0,
                                  0,
                                  0x3FBFFFFFFFFFFFFF,
                                  0x3FEFFFFFFFFFFFFF,
                                  0xBFF651EB851EB852,
                                  0x3FF651EB851EB852,
                                  0x3F50624DD2F1A9FC,
                                  0x3F689374BC6A7EFA,
                                  0x3F747AE147AE147B,
                                  0x3F847AE147AE147B,
                                  0x3FAEB851EB851EB8,
                                  0x3FB9999999999999,
                                  0x3FD0000000000000,
                                  0x3FE0000000000000,
                                  0x3FF0000000000000,
                                  0xBFF0000000000000,
                                  0x400921FB54442D18,
                                  0x3FF921FB54442D18,
                                  0x401921FB54442D18,
                                  0x4012D97C7F3321D2,
                                  0xC00921FB54442D18,
                                  0xBFF921FB54442D18,
                                  0xC01921FB54442D18,
                                  0};
// The position c of a high byte here gives it the five codes 25 + 5c to 29 + 5c, one for each way
// of storing the lower bytes. 0x40 stands at position 4 and so owns codes 45 to 49. The order is
// part of the encoding.
const unsigned char kDoubleClass[10] = {0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0};

// The index is the code, 0 to 46, so entries cannot be moved without changing what stored data
// means. 1.0f, bits 0x3F800000, is entry 11 and takes the single byte 11.
const uint32_t kFloatDict[47] = {
    0x00000000, 0x23187CCF, 0x23987CCF, 0x3D6147AE, 0x3D8A3D71, 0x3DF1A9FC, 0x3E000000, 0x3E200000,
    0x3E46A7F0, 0x3E800000, 0x3EA66666, 0x3F800000, 0x3FEA1CAC, 0x3FF43958, 0x40003127, 0x40040831,
    0x40079DB2, 0x400A1CAC, 0x401B020C, 0x402051EC, 0x4023851F, 0x40490FDB, 0x407A8F5C, 0xA3187CCF,
    0xBD751D6E, 0xBD8A3D71, 0xBDFF98CB, 0xBE000000, 0xBE200000, 0xBE46A7F0, 0xBE48B439, 0xBE72B021,
    0xBE800000, 0xBEB27217, 0xBECFDF3B, 0xBEEE147B, 0xBEF5C28F, 0xBF600000, 0xBF666666, 0xBF7AE148,
    0xBF800000, 0xBF85F2D9, 0xBFB28F5C, 0xBFBB22D1, 0xBFD851EC, 0xC0875C29, 0xC08947AE};
// These thirty high bytes own codes 47 to 76 in this order. 0x42 is at position 12 and has code
// 59.
const unsigned char kFloatClass[30] = {0x00, 0x23, 0x24, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
                                       0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0xA3, 0xA4, 0xA5, 0xB9,
                                       0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3};
// Upper halves of floats that get a code of their own, 77 plus the index. The 147 entries fill 77
// to 223 exactly; 224 is where the escape codes begin, so there is no space for another entry.
const uint16_t kFloatTops[] = {
    0x0000, 0x2318, 0x2398, 0x3C75, 0x3CF5, 0x3D2D, 0x3D4C, 0x3D56, 0x3D57, 0x3D61, 0x3D78, 0x3D79,
    0x3D7F, 0x3D80, 0x3D83, 0x3D86, 0x3D87, 0x3D89, 0x3D8A, 0x3DF1, 0x3DFF, 0x3E00, 0x3E1D, 0x3E20,
    0x3E21, 0x3E3B, 0x3E46, 0x3E80, 0x3E84, 0x3EA6, 0x3EAE, 0x3EC6, 0x3F08, 0x3F0A, 0x3F0B, 0x3F0C,
    0x3F0D, 0x3F0E, 0x3F0F, 0x3F10, 0x3F17, 0x3F21, 0x3F57, 0x3F80, 0x3F94, 0x3F95, 0x3F98, 0x3F9A,
    0x3FA1, 0x3FA2, 0x3FA3, 0x3FA4, 0x3FA5, 0x3FAE, 0x3FAF, 0x3FB0, 0x3FB4, 0x3FB6, 0x3FB7, 0x3FB8,
    0x3FB9, 0x3FBB, 0x3FC9, 0x3FCA, 0x3FD0, 0x3FD2, 0x3FEA, 0x3FF4, 0x4000, 0x4004, 0x4006, 0x4007,
    0x400A, 0x400D, 0x401B, 0x4020, 0x4023, 0x4037, 0x403F, 0x4049, 0x4050, 0x407A, 0x43C3, 0x451B,
    0x4583, 0x4597, 0xA318, 0xBC75, 0xBCF5, 0xBD23, 0xBD56, 0xBD57, 0xBD61, 0xBD70, 0xBD75, 0xBD78,
    0xBD79, 0xBD7F, 0xBD80, 0xBD83, 0xBD86, 0xBD87, 0xBD89, 0xBD8A, 0xBDFF, 0xBE00, 0xBE16, 0xBE20,
    0xBE46, 0xBE48, 0xBE72, 0xBE80, 0xBE84, 0xBEB2, 0xBECF, 0xBEE4, 0xBEEA, 0xBEEE, 0xBEF5, 0xBF0A,
    0xBF1C, 0xBF20, 0xBF27, 0xBF32, 0xBF46, 0xBF60, 0xBF66, 0xBF7A, 0xBF80, 0xBF85, 0xBF8A, 0xBF8E,
    0xBF95, 0xBF98, 0xBF9A, 0xBF9E, 0xBFA2, 0xBFA5, 0xBFB2, 0xBFBB, 0xBFC9, 0xBFCC, 0xBFD8, 0xC01A,
    0xC01B, 0xC087, 0xC089};
static_assert(sizeof(kFloatTops) / sizeof(kFloatTops[0]) == 147);

// The built tables: codes by top pattern and class by high byte (0 none).
struct RealTables {
    uint8_t doubleTopCode[65536];   // 75..223
    uint8_t doubleTopDict[65536];   // dictionary code 3..24
    int8_t doubleClass[256];        // 1..10, 0 none
    uint16_t doubleTopOfCode[224];  // pattern of code 75..223
    uint8_t floatTopCode[65536];    // 77..223
    int8_t floatClass[256];         // index + 1, 0 none
    uint16_t floatTopOfCode[224];
};
RealTables sTables;
// Set with release order after sTables is filled and read with acquire order, so a thread that
// sees true also sees the finished tables.
std::atomic<bool> sTablesBuilt{false};
std::atomic<thrMutex*> sTablesMutex{nullptr};

// Fills each table in both directions, pattern to code for the writers and code to pattern for the
// readers. A zero in the pattern tables means no code. That is unambiguous because the codes kept
// there start at 3, 75 and 77, and classes are stored plus one.
void buildTables() {
    RealTables& t = sTables;
    std::memset(&t, 0, sizeof t);
    std::vector<uint16_t> tops;
    const uint16_t firstTops[] = {0x3FB0, 0x3FB1, 0x3FB5, 0x3FC0, 0x3FC1, 0x3FC2, 0x3FC3, 0x3FC4,
                                  0x3FC5, 0x3FC7, 0x3FC8, 0x3FC9, 0x3FCA, 0x3FCC, 0x3FCD, 0x3FCF};
    // The order of these pushes sets the codes. They add up to 16 + 32 + 16 + 25 + 3 + 12 + 29 + 2
    // + 11 + 3 = 149 patterns, numbered 75 to 223. One more would run past the end of
    // doubleTopOfCode and into the escape codes.
    tops.assign(std::begin(firstTops), std::end(firstTops));
    for (unsigned v = 0x3FD0; v <= 0x3FEF; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (unsigned v = 0x3FF0; v <= 0x3FFF; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (unsigned v = 0x4000; v <= 0x4018; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (uint16_t v : {0xBFC0, 0xBFD0, 0xBFD1})
        tops.push_back(v);
    for (unsigned v = 0xBFD3; v <= 0xBFDE; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (unsigned v = 0xBFE0; v <= 0xBFFC; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (uint16_t v : {0xBFFE, 0xBFFF})
        tops.push_back(v);
    for (unsigned v = 0xC000; v <= 0xC00A; ++v)
        tops.push_back(static_cast<uint16_t>(v));
    for (uint16_t v : {0xC00C, 0xC010, 0xC011})
        tops.push_back(v);
    for (size_t i = 0; i < tops.size(); ++i) {
        t.doubleTopCode[tops[i]] = static_cast<uint8_t>(75 + i);
        t.doubleTopOfCode[75 + i] = tops[i];
    }
    // Entries 0 to 2 are left out because those codes announce a near match instead of a value.
    // The other entries all differ in their upper 16 bits, so each has a slot to itself; of two
    // sharing a pattern, only the later would be found.
    for (int q = 3; q <= 24; ++q)
        t.doubleTopDict[kDoubleDict[q] >> 48] = static_cast<uint8_t>(q);
    for (int c = 0; c < 10; ++c)
        t.doubleClass[kDoubleClass[c]] = static_cast<int8_t>(c + 1);
    for (size_t i = 0; i < 147; ++i) {
        t.floatTopCode[kFloatTops[i]] = static_cast<uint8_t>(77 + i);
        t.floatTopOfCode[77 + i] = kFloatTops[i];
    }
    for (int c = 0; c < 30; ++c)
        t.floatClass[kFloatClass[c]] = static_cast<int8_t>(c + 1);
}

// Builds the tables on first use. Once they are built, the cost is one atomic load for each real
// number.
inline const RealTables& tables() {
    if (!sTablesBuilt.load(std::memory_order_acquire))
        ugc22_init_real_tables();
    return sTables;
}

}  // namespace

void ugc22_init_real_tables() {
    if (sTablesBuilt.load(std::memory_order_acquire))
        return;
    // Threads that arrive together queue on the mutex, and the second test of the flag stops the
    // later ones from building again. Without it a late thread would clear the tables while others
    // are reading them.
    coretools::detail::ScopedMutex lock(coretools::detail::lazyMutex(sTablesMutex, false));
    if (sTablesBuilt.load(std::memory_order_relaxed))
        return;
    buildTables();
    sTablesBuilt.store(true, std::memory_order_release);
}

// ===========================================================================
// 3. Integers and bytes
// ===========================================================================

void ugc22_write_unsigned_int(ugc_file* h, uint32_t n) {
    // The first byte tells the length, and the rest follows high byte first. 300 (0x12C) becomes
    // 0x81 0x2C, and 16384 (0x4000) becomes 0xC0 0x40 0x00. First bytes of these three forms end
    // at 0xDF, which leaves the values from 224 up free for codes.
    if (n < 0x80) {
        put(h, static_cast<unsigned char>(n));
    } else if (n < 0x4000) {
        put(h, static_cast<unsigned char>(0x80 | (n >> 8)));
        put(h, static_cast<unsigned char>(n));
    } else if (n < 0x200000) {
        put(h, static_cast<unsigned char>(0xC0 | (n >> 16)));
        put(h, static_cast<unsigned char>(n >> 8));
        put(h, static_cast<unsigned char>(n));
    } else if (n < 0x1000000) {
        // From 0x200000 on, the five spare bits of the first byte are too few, so a code byte goes
        // in front of three or four plain bytes. 0x200000 itself is UGC22C_BYTES3 0x20 0x00 0x00.
        put(h, UGC22C_BYTES3);
        put(h, static_cast<unsigned char>(n >> 16));
        put(h, static_cast<unsigned char>(n >> 8));
        put(h, static_cast<unsigned char>(n));
    } else {
        put(h, UGC22C_BYTES4);
        put(h, static_cast<unsigned char>(n >> 24));
        put(h, static_cast<unsigned char>(n >> 16));
        put(h, static_cast<unsigned char>(n >> 8));
        put(h, static_cast<unsigned char>(n));
    }
}

namespace {

uint32_t takeBytes(ugc_file* h, int n, bool pops = false) {
    // High byte first, matching the writer. n is at most 4, or the first bytes would be shifted
    // out of the result.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | take(h, pops);
    return v;
}

// The unsigned form after its first byte b.
uint32_t unsignedAfter(ugc_file* h, unsigned b, bool pops = false) {
    // The first byte comes in as an argument so that ugc22_read_signed_int can test it for its own
    // codes beforehand. 0x81 followed by 0x2C gives 1 << 8 | 0x2C = 300. From 224 up only the two
    // byte-count codes are accepted.
    if (b < 0x80)
        return b;
    if (b < 0xC0)
        return (b & 0x3F) << 8 | take(h, pops);
    if (b < 0xE0)
        return (b & 0x1F) << 16 | takeBytes(h, 2, pops);
    if (b == UGC22C_BYTES3)
        return takeBytes(h, 3, pops);
    if (b == UGC22C_BYTES4)
        return takeBytes(h, 4, pops);
    readError(h, "Illegal UGC22C");
}

}  // namespace

uint32_t ugc22_read_unsigned_int(ugc_file* h) { return unsignedAfter(h, take(h)); }

// -1 has a code to itself, and other negatives are UGC22C_NEG followed by their magnitude, so -5
// is the code and then 5. The magnitude is formed in unsigned arithmetic because that of
// INT32_MIN, 0x80000000, does not fit an int32_t.
void ugc22_write_signed_int(ugc_file* h, int32_t v) {
    if (v >= 0) {
        ugc22_write_unsigned_int(h, static_cast<uint32_t>(v));
    } else if (v == -1) {
        put(h, UGC22C_MINUS_ONE);
    } else {
        put(h, UGC22C_NEG);
        ugc22_write_unsigned_int(h, 0u - static_cast<uint32_t>(v));
    }
}

// The codes for -1 and for a negative must be tested before unsignedAfter, which would refuse them
// as illegal first bytes.
int32_t ugc22_read_signed_int(ugc_file* h) {
    const unsigned b = take(h);
    if (b == UGC22C_MINUS_ONE)
        return -1;
    if (b == UGC22C_NEG)
        return static_cast<int32_t>(0u - ugc22_read_unsigned_int(h));
    return static_cast<int32_t>(unsignedAfter(h, b));
}

void ugc22_write_char(ugc_file* h, unsigned char v) {
    // A byte that could be mistaken for a code gets the escape in front: 200 is written as one
    // byte, 230 as UGC22C_ESCAPE and 230.
    if (v >= 224)
        put(h, UGC22C_ESCAPE);
    put(h, v);
}

unsigned char ugc22_read_char(ugc_file* h) {
    const unsigned char b = take(h);
    if (b < 224)
        return b;
    if (b != UGC22C_ESCAPE)
        readError(h, "Illegal UGC22C");
    // Whatever follows the escape is the value itself, even if it is below 224 and needed no
    // escape.
    return take(h);
}

// k counts the further copies, not the first value. Up to three copies fit in the code byte; a
// larger k follows UGC22C_REPEAT as an unsigned integer.
void ugc22_write_repeat(ugc_file* h, int k) {
    if (k >= 1 && k <= 3) {
        put(h, static_cast<unsigned char>(UGC22C_REPEAT1 + k - 1));
    } else {
        put(h, UGC22C_REPEAT);
        ugc22_write_unsigned_int(h, static_cast<uint32_t>(k));
    }
}

// Zero levels has a code too. ugc_compact_field_header needs it when the last field's prediction
// is some levels up but the next field goes up none.
void ugc22_write_level_change(ugc_file* h, int levels) {
    if (levels >= 0 && levels <= 3) {
        put(h, static_cast<unsigned char>(UGC22C_UP + levels));
    } else {
        put(h, UGC22C_UP_N);
        ugc22_write_unsigned_int(h, static_cast<uint32_t>(levels));
    }
}

// ===========================================================================
// 4. Doubles and floats
// ===========================================================================

namespace {

inline unsigned byteOf(uint64_t bits, int i) {
    return static_cast<unsigned>(bits >> (8 * i)) & 0xFF;
}

// Rule 3's short form of the bits, when it keeps them all; its length, else 0.
int shortForm(uint64_t bits, int cls, unsigned char* out) {
    // b[i] is the byte at bit 8 * i, so b[7] holds the sign and the upper exponent bits. The test
    // below demands B1 = B2 = B3 and an equal upper half of B0. The branches after it then compare
    // the whole of B0, so that no bit is lost.
    const unsigned b[8] = {byteOf(bits, 0), byteOf(bits, 1), byteOf(bits, 2), byteOf(bits, 3),
                           byteOf(bits, 4), byteOf(bits, 5), byteOf(bits, 6), byteOf(bits, 7)};
    if (!(b[1] == b[2] && b[2] == b[3] && (b[0] >> 4) == (b[1] >> 4)))
        return 0;
    int n = 0;
    // Writes what the three forms share. With a class, B7 is implied by the code 20 + 5 * cls +
    // offset; without one, the escape is followed by B7 itself. B6 and B5 come next in both cases,
    // giving four bytes at most with a class and five without.
    auto lead = [&](int offset, unsigned escape) {
        if (cls) {
            out[n++] = static_cast<unsigned char>(20 + 5 * cls + offset);
        } else {
            out[n++] = static_cast<unsigned char>(escape);
            out[n++] = static_cast<unsigned char>(b[7]);
        }
        out[n++] = static_cast<unsigned char>(b[6]);
        out[n++] = static_cast<unsigned char>(b[5]);
    };
    if (b[3] != 0 && b[3] == b[4] && b[4] == b[5]) {
        if (b[0] != b[5])
            return 0;  // the form repeats B5 into B0: the low bits would be lost
        // B5 stands for all the bytes below it. 1/3 is 0x3FD5555555555555; 0x3F is class 4, so the
        // code is 20 + 20 + 1 = 41, followed by 0xD5 0x55: three bytes in place of eight.
        lead(1, UGC22C_REAL_REPEAT);
    } else if (b[3] == 0 && b[4] != 0) {
        if (b[0] != 0)
            return 0;
        lead(3, UGC22C_BYTES4);
        out[n++] = static_cast<unsigned char>(b[4]);
    } else if (b[3] == 0 && b[4] == 0) {
        if (b[0] != 0)
            return 0;
        // Everything below B5 is zero. 2.5 is 0x4004000000000000; 0x40 is class 5, so it is
        // written as 20 + 25 + 2 = 47, 0x04, 0x00.
        lead(2, UGC22C_BYTES3);
    } else {
        return 0;
    }
    return n;
}

void putTail(ugc_file* h, uint64_t bits, int from, int to) {
    for (int i = from; i >= to; --i)
        put(h, static_cast<unsigned char>(byteOf(bits, i)));
}

}  // namespace

void ugc22_write_double(ugc_file* h, double x) {
    const RealTables& t = tables();
    // Values this close to zero, minus zero included, are written as dictionary code 24 and come
    // back as plain 0. A NaN fails the comparison and goes on to be written by its bits.
    if (std::fabs(x) <= UGC_REAL_ZERO) {
        put(h, 24);
        return;
    }
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    const unsigned top = static_cast<unsigned>(bits >> 48);
    const int q = t.doubleTopDict[top];
    // Agreement in the upper five bytes is enough. An exact match is a single byte, so 1.0 is just
    // 15. Otherwise 0, 1 or 2 names the highest low byte that differs, and that byte and those
    // below it follow the dictionary code. 0.1 is 0x3FB999999999999A, one off entry 12 in its last
    // byte, and becomes 0, 12, 0x9A.
    if (q && (bits >> 24) == (kDoubleDict[q] >> 24)) {
        const uint64_t d = kDoubleDict[q];
        if (bits == d) {
            put(h, static_cast<unsigned char>(q));
        } else if (byteOf(bits, 2) != byteOf(d, 2)) {
            put(h, 2);
            put(h, static_cast<unsigned char>(q));
            putTail(h, bits, 2, 0);
        } else if (byteOf(bits, 1) != byteOf(d, 1)) {
            put(h, 1);
            put(h, static_cast<unsigned char>(q));
            putTail(h, bits, 1, 0);
        } else {
            put(h, 0);
            put(h, static_cast<unsigned char>(q));
            putTail(h, bits, 0, 0);
        }
        return;
    }
    // What the dictionary did not take goes to the short forms first, at most five bytes. A coded
    // upper half comes next with seven bytes, and last the class or plain form, which takes seven
    // to nine. The first that fits is used.
    const int cls = t.doubleClass[bits >> 56];
    unsigned char shortBytes[8];
    const int n = shortForm(bits, cls, shortBytes);
    if (n) {
        for (int i = 0; i < n; ++i)
            put(h, shortBytes[i]);
        return;
    }
    if (const int p = t.doubleTopCode[top]) {
        put(h, static_cast<unsigned char>(p));
        putTail(h, bits, 5, 0);
        return;
    }
    // A zero lowest byte is left out and implied by the code, which saves one byte with or without
    // a class.
    const bool low = byteOf(bits, 0) == 0;
    if (cls) {
        put(h, static_cast<unsigned char>(20 + 5 * cls + (low ? 4 : 0)));
    } else {
        put(h, low ? UGC22C_REAL7 : UGC22C_REAL8);
        put(h, static_cast<unsigned char>(bits >> 56));
    }
    putTail(h, bits, 6, low ? 1 : 0);
}

double ugc22_read_double(ugc_file* h) {
    const RealTables& t = tables();
    const unsigned a = take(h);
    uint64_t bits = 0;
    // Reads bytes from position `from` down to `to` and ors them into place, so those positions
    // must still be zero in bits. The dictionary case masks them out first for that reason.
    auto tail = [&](int from, int to) {
        for (int i = from; i >= to; --i)
            bits |= static_cast<uint64_t>(take(h)) << (8 * i);
    };
    auto spread = [&](int from) {  // B(from-1)..B0 = B(from)
        const uint64_t b = byteOf(bits, from);
        for (int i = from - 1; i >= 0; --i)
            bits |= b << (8 * i);
    };
    if (a <= 2) {
        const unsigned q = take(h);
        if (q > 24)
            readError(h, "Illegal UGC22C");
        // Code a replaces the lowest a + 1 bytes of entry q. For 0, 12, 0x9A the mask is 0xFF, and
        // entry 12 with its last byte replaced gives 0x3FB999999999999A, which is 0.1.
        const int keep = static_cast<int>(a) + 1;
        const uint64_t mask = keep >= 8 ? ~0ull : (1ull << (8 * keep)) - 1;
        bits = kDoubleDict[q] & ~mask;
        tail(keep - 1, 0);
    } else if (a <= 24) {
        bits = kDoubleDict[a];
    } else if (a <= 74) {
        // Turns the writer's code back into its parts. For 47, (47 - 20) / 5 - 1 = 4 picks 0x40
        // and 47 % 5 = 2 picks the form with zeros below B5. The two bytes 0x04 0x00 then complete
        // 2.5.
        bits = static_cast<uint64_t>(kDoubleClass[(a - 20) / 5 - 1]) << 56;
        tail(6, 5);
        switch (a % 5) {
            case 1:
                spread(5);
                break;
            case 2:
                break;
            case 3:
                tail(4, 4);
                break;
            case 4:
                tail(4, 1);
                break;
            default:
                tail(4, 0);
                break;
        }
    } else if (a <= 223) {
        bits = static_cast<uint64_t>(t.doubleTopOfCode[a]) << 48;
        tail(5, 0);
    } else if (a >= UGC22C_BYTES3 && a <= UGC22C_REAL_REPEAT) {
        // These codes belong to high bytes without a class, so B7 comes from the data along with
        // B6 and B5. What follows has the same five layouts as the class codes.
        tail(7, 5);
        switch (a) {
            case UGC22C_BYTES3:
                break;
            case UGC22C_REAL_REPEAT:
                spread(5);
                break;
            case UGC22C_BYTES4:
                tail(4, 4);
                break;
            case UGC22C_REAL7:
                tail(4, 1);
                break;
            default:
                tail(4, 0);
                break;
        }
    } else {
        readError(h, "Illegal UGC22C");
    }
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
}

void ugc22_write_float(ugc_file* h, float x) {
    const RealTables& t = tables();
    // Code 0 is the dictionary entry for zero, so tiny values of either sign are read back as
    // plain 0.
    if (std::fabs(x) < 1e-15f) {
        put(h, 0);
        return;
    }
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const unsigned b3 = bits >> 24, b2 = (bits >> 16) & 0xFF, b1 = (bits >> 8) & 0xFF,
                   b0 = bits & 0xFF;
    const int cls = t.floatClass[b3];
    // A high byte without a class means the value is not in the dictionary either, since the high
    // bytes of the entries all have classes; the search can be skipped. 65536.0f is 0x47800000,
    // and 0x47 has no class, so it becomes UGC22C_BYTES3 0x47 0x80 0x00.
    if (!cls) {
        put(h, b0 == 0 ? UGC22C_BYTES3 : (b0 == b1 ? UGC22C_REAL_REPEAT : UGC22C_BYTES4));
        put(h, static_cast<unsigned char>(b3));
        put(h, static_cast<unsigned char>(b2));
        put(h, static_cast<unsigned char>(b1));
        // B0 is written only under UGC22C_BYTES4. This test has to agree with the choice of code
        // above, or the reader would lose its place in the data.
        if (b0 != 0 && b0 != b1)
            put(h, static_cast<unsigned char>(b0));
        return;
    }
    // Only an exact match of the bits counts. The search comes before the other forms because a
    // hit costs one byte, and they cost three or four.
    for (int i = 0; i < 47; ++i) {
        if (kFloatDict[i] == bits) {
            put(h, static_cast<unsigned char>(i));
            return;
        }
    }
    // 2.0f is 0x40000000; its upper half 0x4000 is entry 68, so it is written as 145, 0, 0. 100.0f
    // is 0x42C80000, whose upper half has no code, and takes the class form 59, 0xC8, 0, 0.
    if (const int p = t.floatTopCode[bits >> 16]) {
        put(h, static_cast<unsigned char>(p));
    } else {
        put(h, static_cast<unsigned char>(47 + cls - 1));
        put(h, static_cast<unsigned char>(b2));
    }
    put(h, static_cast<unsigned char>(b1));
    put(h, static_cast<unsigned char>(b0));
}

float ugc22_read_float(ugc_file* h) {
    const RealTables& t = tables();
    const unsigned a = take(h);
    uint32_t bits;
    if (a <= 46) {
        bits = kFloatDict[a];
    } else if (a <= 76) {
        bits = static_cast<uint32_t>(kFloatClass[a - 47]) << 24 | takeBytes(h, 3);
    } else if (a <= 223) {
        bits = static_cast<uint32_t>(t.floatTopOfCode[a]) << 16 | takeBytes(h, 2);
    } else if (a == UGC22C_BYTES3) {
        bits = takeBytes(h, 3) << 8;
    } else if (a == UGC22C_BYTES4) {
        bits = takeBytes(h, 4);
    } else if (a == UGC22C_REAL_REPEAT) {
        bits = takeBytes(h, 3);
        // The third byte read is B1 and serves as B0 as well.
        bits = bits << 8 | (bits & 0xFF);
    } else {
        readError(h, "Illegal UGC22C");
    }
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}

// ===========================================================================
// 5. Strings and the four method sets
// ===========================================================================

namespace {

// Stops at the limit without looking further, so a full buffer needs no terminator. The count is
// in units, not bytes.
size_t wideLength(const wchar16* w, size_t limit) {
    size_t n = 0;
    while (n < limit && w[n])
        ++n;
    return n;
}

// Narrow bytes as a string: the first byte escaped when it could be a code.
void putStringBytes(ugc_file* h, const char* s, size_t n, bool alwaysEscape) {
    // An empty string is a lone 0 unless the caller asks for the escape. The text must hold no 0
    // byte itself, because the reader ends the string at the first one.
    if (alwaysEscape || (n > 0 && static_cast<unsigned char>(s[0]) >= 224))
        put(h, UGC22C_ESCAPE);
    putBytes(h, reinterpret_cast<const unsigned char*>(s), n);
    put(h, 0);
}

// A lone surrogate unit becomes U+FFFD, the rest of the text kept. Given
// three bytes a unit and three to spare, the converter writes straight
// into the result rather than through a copy of its own.
std::string toUtf8(const wchar16* w, size_t n) {
    std::string out(3 * n + 3, '\0');
    int written = 0;
    btkStrUtf16ToUtf8Ex(out.data(), static_cast<int>(out.size()), &written, w, static_cast<int>(n),
                        BTK_STR_SUBSTITUTE);
    out.resize(written > 0 ? written : 0);
    return out;
}

// A transcoding that failed: a format error when reading, a report when
// writing.
void transcodeFailed(ugc_file* h, const char* name, bool reading) {
    if (reading)
        readError(h, "assertion failed: (uerr == BTK_E_OK)");
    dbg_err_crash(name, "assertion failed: %s", "(uerr == BTK_E_OK)");
}

// A value cut to its destination: the shortened mark, or a format error
// when the member does not ask for cutting.
void cut(ugc_file* h, uint32_t flags, bool transcoded) {
    // Transcoding can lengthen text beyond the size it was written with, so there a cut is only
    // marked in user_value. The callers have already stored the shortened text when this runs,
    // even when it ends in the format error.
    if (transcoded || (flags & DD_FIT_WSTRING)) {
        h->user_value = 1;
        return;
    }
    readError(h, "length");
}

// The result counts units of the destination with the terminator among them. The fallback must
// match the step ugc22_read_data uses for strings of unspecified length.
size_t roomOf(int length) { return length > 0 ? static_cast<size_t>(length) : UGC_CONV_TEXT_SIZE; }

// Narrow text into a buffer of room bytes (the cut keeps whole characters).
void storeNarrow(ugc_file* h, char* dst, size_t room, const std::string& s, uint32_t flags,
                 bool transcoded) {
    if (s.size() < room) {
        std::memcpy(dst, s.c_str(), s.size() + 1);
        return;
    }
    // One place is kept for the terminator, then the cut moves back while it would fall inside a
    // character. With room 4, the bytes a b C3 A9 d start at n = 3, where A9 is a continuation
    // byte; n drops to 2 and "ab" is stored.
    size_t n = room - 1;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
    cut(h, flags, transcoded);
}

std::u16string fromUtf8(ugc_file* h, const std::string& s) {
    // One unit per byte is always enough, as a four-byte UTF-8 sequence gives only two units and
    // shorter ones give one.
    std::u16string out(s.size() + 1, u'\0');
    int written = 0;
    // Reading is stricter than writing: malformed UTF-8 ends the read here, whereas toUtf8
    // substitutes for a bad unit.
    if (btkStrUtf8ToUtf16Ex(out.data(), static_cast<int>(out.size()), &written, s.c_str(),
                            static_cast<int>(s.size()), 0) != BTK_E_OK)
        readError(h, "assertion failed: invalid UTF-8");
    out.resize(written > 0 ? written : 0);
    return out;
}

void storeWide(ugc_file* h, wchar16* dst, size_t room, const std::u16string& w, uint32_t flags,
               bool transcoded) {
    if (w.size() < room) {
        std::memcpy(dst, w.c_str(), 2 * (w.size() + 1));
        return;
    }
    // A high surrogate left last would have lost its partner, so it is dropped too. With room 3,
    // the units 0041 D83D DE00 start at n = 2, where w[1] is D83D; only 0041 is kept.
    size_t n = room - 1;
    if (n > 0 && w[n - 1] >= 0xD800 && w[n - 1] < 0xDC00)
        --n;
    std::memcpy(dst, w.data(), 2 * n);
    dst[n] = 0;
    cut(h, flags, transcoded);
}

void* poolCopy(ugc_file* h, const void* p, size_t bytes) {
    // The block belongs to the handle's pool. bytes must include the terminator, which is why
    // callers pass the size plus one, doubled for wide text.
    void* block = memmgr_getmem(h->pool, bytes);
    if (!block)
        readError(h, "out of memory");
    std::memcpy(block, p, bytes);
    return block;
}

// Plain set.
int writeString(ugc_file* h, const void* v, int length) {
    const char* s = static_cast<const char*>(v);
    // A positive length bounds the scan, so a buffer filled to the end needs no 0. A length of 0
    // means terminated text, which is what ugc22_write_data passes for strings behind pointers.
    putStringBytes(h, s, length > 0 ? strnlen(s, length) : std::strlen(s), false);
    return 1;
}
void readStringBuf(ugc_file* h, void* dst, int length, uint32_t flags) {
    std::string s;
    takeRawString(h, &s);
    storeNarrow(h, static_cast<char*>(dst), roomOf(length), s, flags, false);
}
void readStringAlloc(ugc_file* h, void* dst, int, uint32_t) {
    std::string s;
    takeRawString(h, &s);
    *static_cast<char**>(dst) = static_cast<char*>(poolCopy(h, s.c_str(), s.size() + 1));
}
int writeWstring(ugc_file* h, const void* v, int length) {
    const wchar16* w = static_cast<const wchar16*>(v);
    // Wide text is stored as UTF-8, so in the plain set the bytes in the file have the same form
    // for both string types.
    const std::string s = toUtf8(w, wideLength(w, length > 0 ? length : SIZE_MAX));
    putStringBytes(h, s.data(), s.size(), false);
    return 1;
}
void readWstringBuf(ugc_file* h, void* dst, int length, uint32_t flags) {
    std::string s;
    takeRawString(h, &s);
    storeWide(h, static_cast<wchar16*>(dst), roomOf(length), fromUtf8(h, s), flags, false);
}
void readWstringAlloc(ugc_file* h, void* dst, int, uint32_t) {
    std::string s;
    takeRawString(h, &s);
    const std::u16string w = fromUtf8(h, s);
    *static_cast<wchar16**>(dst) =
        static_cast<wchar16*>(poolCopy(h, w.c_str(), 2 * (w.size() + 1)));
}
// Old files: the same bytes, read back as UTF-8 explicitly.
void readWstringBufUtf8(ugc_file* h, void* dst, int length, uint32_t flags) {
    readWstringBuf(h, dst, length, flags);
}
void readWstringAllocUtf8(ugc_file* h, void* dst, int length, uint32_t flags) {
    readWstringAlloc(h, dst, length, flags);
}

// Transcoded sets.
void convWriteLow(ugc_file* h, btkUConv* from, const char* src, int bytes) {
    std::string out;
    if (ugc_transcode_whole(h->conv_file, from, src, bytes, &out) != BTK_E_OK)
        transcodeFailed(h, "ugc22_conv_write_str_low", false);
    // The converted text ends at its first 0 byte, because the stored form cannot hold one. The
    // escape is written whatever the first byte is, and takeRawString drops it again.
    putStringBytes(h, out.data(), strnlen(out.data(), out.size()), true);
}
int convWriteStr(ugc_file* h, const void* v, int length) {
    const char* s = static_cast<const char*>(v);
    convWriteLow(h, h->conv_native, s,
                 static_cast<int>(length > 0 ? strnlen(s, length) : std::strlen(s)));
    return 1;
}
std::string convRead(ugc_file* h, btkUConv* to) {
    // The reverse of convWriteLow: the raw bytes are in conv_file's encoding and are converted to
    // that of `to`. The escape is gone before the conversion sees them.
    std::string raw;
    takeRawString(h, &raw);
    std::string out;
    if (ugc_transcode_whole(to, h->conv_file, raw.data(), static_cast<int>(raw.size()), &out) !=
        BTK_E_OK)
        transcodeFailed(h, "ugc22_conv_read_string_buf_low", true);
    return out;
}
void convReadStringBuf(ugc_file* h, void* dst, int length, uint32_t flags) {
    storeNarrow(h, static_cast<char*>(dst), roomOf(length), convRead(h, h->conv_native), flags,
                true);
}
void mbconvReadStringAlloc(ugc_file* h, void* dst, int, uint32_t) {
    const std::string s = convRead(h, h->conv_native);
    *static_cast<char**>(dst) = static_cast<char*>(poolCopy(h, s.c_str(), s.size() + 1));
}
int convWriteWstring(ugc_file* h, const void* v, int length) {
    const wchar16* w = static_cast<const wchar16*>(v);
    const size_t n = wideLength(w, length > 0 ? length : SIZE_MAX);
    // The converter works on bytes, so the count of units is doubled.
    convWriteLow(h, h->conv_wide, reinterpret_cast<const char*>(w), static_cast<int>(2 * n));
    return 1;
}
std::u16string convReadWide(ugc_file* h) {
    const std::string bytes = convRead(h, h->conv_wide);
    // An odd last byte is left out by the division, so only whole units are copied.
    std::u16string w(bytes.size() / 2, u'\0');
    std::memcpy(w.data(), bytes.data(), 2 * w.size());
    return w;
}
void convReadWstringBuf(ugc_file* h, void* dst, int length, uint32_t flags) {
    storeWide(h, static_cast<wchar16*>(dst), roomOf(length), convReadWide(h), flags, true);
}
void convReadWstringAlloc(ugc_file* h, void* dst, int, uint32_t) {
    const std::u16string w = convReadWide(h);
    *static_cast<wchar16**>(dst) =
        static_cast<wchar16*>(poolCopy(h, w.c_str(), 2 * (w.size() + 1)));
}
int convWriteWstringViaNarrow(ugc_file* h, const void* v, int length) {
    const wchar16* w = static_cast<const wchar16*>(v);
    // Used when the handle has no wide converter. The text goes from UTF-16 to UTF-8 and then
    // through conv_native to the file's encoding; the two readers below take the same steps
    // backwards.
    const std::string s = toUtf8(w, wideLength(w, length > 0 ? length : SIZE_MAX));
    convWriteLow(h, h->conv_native, s.data(), static_cast<int>(s.size()));
    return 1;
}
void convReadWstringBufViaNarrow(ugc_file* h, void* dst, int length, uint32_t flags) {
    storeWide(h, static_cast<wchar16*>(dst), roomOf(length),
              fromUtf8(h, convRead(h, h->conv_native)), flags, true);
}
void convReadWstringAllocViaNarrow(ugc_file* h, void* dst, int, uint32_t) {
    const std::u16string w = fromUtf8(h, convRead(h, h->conv_native));
    *static_cast<wchar16**>(dst) =
        static_cast<wchar16*>(poolCopy(h, w.c_str(), 2 * (w.size() + 1)));
}

// ===========================================================================
// 6. Method tables
// ===========================================================================

int writeSigned(ugc_file* h, const void* v, int) {
    ugc22_write_signed_int(h, *static_cast<const int32_t*>(v));
    return 1;
}
void readSigned(ugc_file* h, void* d, int, uint32_t) {
    *static_cast<int32_t*>(d) = ugc22_read_signed_int(h);
}
int writeUnsigned(ugc_file* h, const void* v, int) {
    ugc22_write_unsigned_int(h, *static_cast<const uint32_t*>(v));
    return 1;
}
void readUnsigned(ugc_file* h, void* d, int, uint32_t) {
    *static_cast<uint32_t*>(d) = ugc22_read_unsigned_int(h);
}
int writeShort(ugc_file* h, const void* v, int) {
    ugc22_write_signed_int(h, *static_cast<const int16_t*>(v));
    return 1;
}
void readShort(ugc_file* h, void* d, int, uint32_t) {
    // The stored integer does not tell its width, so the range is tested before narrowing. Without
    // the test 70000 would quietly become 4464.
    const int32_t v = ugc22_read_signed_int(h);
    if (v < INT16_MIN || v > INT16_MAX)
        readError(h, "too long");
    *static_cast<int16_t*>(d) = static_cast<int16_t>(v);
}
int writeUshort(ugc_file* h, const void* v, int) {
    ugc22_write_unsigned_int(h, *static_cast<const uint16_t*>(v));
    return 1;
}
void readUshort(ugc_file* h, void* d, int, uint32_t) {
    const uint32_t v = ugc22_read_unsigned_int(h);
    if (v > UINT16_MAX)
        readError(h, "too long");
    *static_cast<uint16_t*>(d) = static_cast<uint16_t>(v);
}
int writeByte(ugc_file* h, const void* v, int) {
    ugc22_write_char(h, *static_cast<const unsigned char*>(v));
    return 1;
}
void readByte(ugc_file* h, void* d, int, uint32_t) {
    *static_cast<unsigned char*>(d) = ugc22_read_char(h);
}
int writeDouble(ugc_file* h, const void* v, int) {
    ugc22_write_double(h, *static_cast<const double*>(v));
    return 1;
}
void readDouble(ugc_file* h, void* d, int, uint32_t) {
    *static_cast<double*>(d) = ugc22_read_double(h);
}
int writeFloat(ugc_file* h, const void* v, int) {
    ugc22_write_float(h, *static_cast<const float*>(v));
    return 1;
}
void readFloat(ugc_file* h, void* d, int, uint32_t) {
    *static_cast<float*>(d) = ugc22_read_float(h);
}

// Compares the bytes, so signed and unsigned fields of the same width can share it.
int eq32(const void* a, const void* b) { return std::memcmp(a, b, 4) == 0; }
int eq16(const void* a, const void* b) { return std::memcmp(a, b, 2) == 0; }
int eq8(const void* a, const void* b) {
    return *static_cast<const unsigned char*>(a) == *static_cast<const unsigned char*>(b);
}
// Compares by value rather than by bits. A NaN never equals another, so NaNs are written one by
// one, and minus zero joins a run of zeros. eqFloat behaves alike.
int eqDouble(const void* a, const void* b) {
    return *static_cast<const double*>(a) == *static_cast<const double*>(b);
}
int eqFloat(const void* a, const void* b) {
    return *static_cast<const float*>(a) == *static_cast<const float*>(b);
}

// Indexed by field type, so a row's place must equal its first member. Row 0 has no methods and is
// refused by the writer and the reader. The last member is the width of one element, or of one
// character unit in rows 3 and 10, where it is multiplied by the string length.
const ugc22_method kValueRows[UGC22_METHOD_ROWS] = {
    {0, nullptr, nullptr, nullptr, 0},
    {1, writeSigned, eq32, readSigned, 4},
    {2, writeDouble, eqDouble, readDouble, 8},
    {3, writeString, nullptr, readStringBuf, 1},
    {4, writeByte, eq8, readByte, 1},
    {5, writeShort, eq16, readShort, 2},
    {6, writeFloat, eqFloat, readFloat, 4},
    {7, writeByte, eq8, readByte, 1},
    {8, writeUshort, eq16, readUshort, 2},
    {9, writeUnsigned, eq32, readUnsigned, 4},
    {10, writeWstring, nullptr, readWstringBuf, 2},
    {11, writeSigned, eq32, readSigned, 4},
};

// The string rows of one set: value rows (buffers) and pointer rows (new
// memory).
struct StringSet {
    // The equal method is null in these rows, which keeps strings out of repeats on both sides.
    ugc22_method narrowValue, narrowPointer, wideValue, widePointer;
};
const StringSet kPlain = {{3, writeString, nullptr, readStringBuf, 1},
                          {3, writeString, nullptr, readStringAlloc, sizeof(void*)},
                          {10, writeWstring, nullptr, readWstringBuf, 2},
                          {10, writeWstring, nullptr, readWstringAlloc, sizeof(void*)}};
const StringSet kPlainOld = {{3, writeString, nullptr, readStringBuf, 1},
                             {3, writeString, nullptr, readStringAlloc, sizeof(void*)},
                             {10, writeWstring, nullptr, readWstringBufUtf8, 2},
                             {10, writeWstring, nullptr, readWstringAllocUtf8, sizeof(void*)}};
const StringSet kConvWide = {{3, convWriteStr, nullptr, convReadStringBuf, 1},
                             {3, convWriteStr, nullptr, mbconvReadStringAlloc, sizeof(void*)},
                             {10, convWriteWstring, nullptr, convReadWstringBuf, 2},
                             {10, convWriteWstring, nullptr, convReadWstringAlloc, sizeof(void*)}};
const StringSet kConvNarrow = {
    {3, convWriteStr, nullptr, convReadStringBuf, 1},
    {3, convWriteStr, nullptr, mbconvReadStringAlloc, sizeof(void*)},
    {10, convWriteWstringViaNarrow, nullptr, convReadWstringBufViaNarrow, 2},
    {10, convWriteWstringViaNarrow, nullptr, convReadWstringAllocViaNarrow, sizeof(void*)}};

}  // namespace

void ugc_setup_type_tables(ugc_file* h) {
    // May run more than once on a handle: the tables are allocated only when absent but filled
    // anew each time. It has to follow the converter setup, as the choice of string set depends on
    // xcode_on and conv_wide.
    if (!ugc_is_valid(h))
        return;
    if (!h->xcode_ready)
        dbg_err_crash("ugc_setup_type_tables", "need to set up converters first");
    if (!h->value_methods)
        h->value_methods = static_cast<ugc22_method*>(getmem(sizeof kValueRows));
    if (!h->pointer_methods)
        h->pointer_methods = static_cast<ugc22_method*>(getmem(sizeof kValueRows));
    if (!h->value_methods || !h->pointer_methods)
        return;
    std::memcpy(h->value_methods, kValueRows, sizeof kValueRows);
    // Apart from the two string rows set below, pointer rows keep no methods. A pointer to a
    // number is therefore reported by ugc22_write_data and raises a format error in
    // ugc22_read_data.
    for (int i = 0; i < UGC22_METHOD_ROWS; ++i)
        h->pointer_methods[i] = {i, nullptr, nullptr, nullptr,
                                 i == 0 ? 0 : static_cast<int>(sizeof(void*))};
    // With transcoding on, the set depends on whether there is a wide converter. With it off, the
    // version selects between two sets that write alike and whose readers give the same result.
    const StringSet& set = h->xcode_on ? (h->conv_wide ? kConvWide : kConvNarrow)
                                       : (h->version < 1419 ? kPlainOld : kPlain);
    h->value_methods[3] = set.narrowValue;
    h->pointer_methods[3] = set.narrowPointer;
    h->value_methods[10] = set.wideValue;
    h->pointer_methods[10] = set.widePointer;
}

// ===========================================================================
// 7. Data runs
// ===========================================================================

namespace {

const ugc22_method* rowsOf(ugc_file* h, uint32_t flags) {
    // The tables are made at the first data run if nobody has set them up before.
    if (!h->value_methods || !h->pointer_methods)
        ugc_setup_type_tables(h);
    const ugc22_method* rows = (flags & DD_POINTER) ? h->pointer_methods : h->value_methods;
    return rows ? rows : kValueRows;
}

}  // namespace

int ugc22_write_data(ugc_file* h, const void* value, uint32_t flags, int count, int string_length) {
    const int type = static_cast<int>(flags & DD_TYPE_MASK);
    if (type >= UGC22_METHOD_ROWS) {
        dbg_err_crash("ugc22_write_data", "assertion failed: %s", "type < 12");
        return 0;
    }
    const bool pointer = (flags & DD_POINTER) != 0;
    const ugc22_method& row = rowsOf(h, flags)[type];
    if (!row.write) {
        dbg_err_crash("ugc22_write_data", "type %d has no compact form%s", type,
                      pointer ? " through a pointer" : "");
        return 0;
    }
    const bool text = type == 3 || type == 10;
    size_t step;
    if (pointer) {
        step = sizeof(void*);
    } else if (text && string_length <= 0) {
        if (appname_is_enabled()) {
            dbg_err_crash("ugc22_write_data", "buffer size missing from stack below");
            appname_print_stack(nullptr);
        } else {
            dbg_err_crash("ugc22_write_data", "string buffer length unspecified");
        }
        // After the report, the elements are taken to lie UGC_CONV_TEXT_SIZE units apart, the same
        // size the reader assumes.
        step = static_cast<size_t>(row.size) * UGC_CONV_TEXT_SIZE;
    } else {
        step = static_cast<size_t>(row.size) * (string_length > 0 && text ? string_length : 1);
    }
    const char* base = static_cast<const char*>(value);
    const void* prev = nullptr;
    int run = 0;
    for (int i = 0; i < count; ++i) {
        const void* element = base + i * step;
        if (pointer)
            element = *static_cast<const void* const*>(element);
        // Equal neighbours are only counted, and prev stays on the first of them. The integers 7 7
        // 7 7 9 are written as 7, a repeat of 3, then 9. The repeat goes out when a different
        // element arrives or after the loop.
        if (row.equal && prev && element && row.equal(prev, element)) {
            ++run;
            continue;
        }
        makeRoom(h);
        if (run > 0) {
            ugc22_write_repeat(h, run);
            run = 0;
        }
        if (!element) {
            // Clearing prev keeps the next element from being compared with a null, so nulls are
            // never counted into a run and each takes its own code.
            put(h, UGC22C_NULL_PTR);
            prev = nullptr;
            continue;
        }
        // Text behind a pointer is written up to its 0, so no length applies. string_length
        // describes only text held in place.
        row.write(h, element, pointer ? 0 : string_length);
        prev = element;
    }
    if (run > 0) {
        makeRoom(h);
        ugc22_write_repeat(h, run);
    }
    return 1;
}

namespace {

// A repeat code after a value: the further copies, else 0.
int takeRepeat(ugc_file* h) {
    const int b = peek(h);
    // The three short repeat codes and UGC22C_REPEAT are taken as one range. A peek at the end of
    // the data gives -1, which falls below it and means no repeat.
    if (b < UGC22C_REPEAT1 || b > UGC22C_REPEAT)
        return 0;
    ++h->bin_ptr;
    if (b != UGC22C_REPEAT)
        return b - UGC22C_REPEAT1 + 1;
    const uint32_t k = ugc22_read_unsigned_int(h);
    // A count of 0 is refused because the writer never stores one. The upper limit makes the
    // conversion to int exact.
    if (k == 0 || k > INT_MAX)
        readError(h, "Illegal UGC22C");
    return static_cast<int>(k);
}

}  // namespace

void ugc22_read_data(ugc_file* h, uint32_t flags, void* dst, int count, int string_length,
                     const void** pending_source, int* pending_count) {
    const int type = static_cast<int>(flags & DD_TYPE_MASK);
    if (type >= UGC22_METHOD_ROWS)
        readError(h, "eggplant");
    const bool pointer = (flags & DD_POINTER) != 0;
    const ugc22_method& row = rowsOf(h, flags)[type];
    if (!row.read)
        readError(h, "eggplant");
    const bool text = type == 3 || type == 10;
    // Only text held in place has a buffer size to respect. Text behind a pointer is given a block
    // of its own size.
    const int length = text && !pointer ? string_length : 0;
    const size_t step =
        pointer ? sizeof(void*)
                : static_cast<size_t>(row.size) *
                      (text ? (string_length > 0 ? string_length : UGC_CONV_TEXT_SIZE) : 1);
    const size_t copyBytes = pointer ? sizeof(void*) : static_cast<size_t>(row.size);
    const void* source = pending_source ? *pending_source : nullptr;
    int pending = pending_count ? *pending_count : 0;
    if (pending > 0 && !source)
        pending = 0;
    // The run's value, kept apart: a chunk boundary may leave the source behind.
    unsigned char kept[16];
    // A run left over from the last chunk is copied into a local first, because the caller's
    // buffer for that chunk may be reused as dst and overwritten while the copies are made.
    if (pending > 0 && copyBytes <= sizeof kept) {
        std::memcpy(kept, source, copyBytes);
        source = kept;
    }
    char* base = static_cast<char*>(dst);
    for (int i = 0; i < count; ++i) {
        char* element = base + i * step;
        if (pending > 0) {
            std::memcpy(element, source, copyBytes);
            --pending;
            continue;
        }
        if (pointer && peek(h) == UGC22C_NULL_PTR) {
            ++h->bin_ptr;
            *reinterpret_cast<void**>(element) = nullptr;
        } else {
            row.read(h, element, length, flags);
        }
        if (row.equal || pointer) {
            if (!row.equal && text)
                continue;  // strings never repeat
            // One repeat may cover more elements than this call has left; what remains in pending
            // after the loop goes on to the next chunk. The source is the element just stored, not
            // the file's bytes, so copies cost no decoding.
            pending = takeRepeat(h);
            source = element;
        }
    }
    if (pending_count) {
        if (pending > 0 && copyBytes <= sizeof kept) {
            // Handed back by value: the caller's next chunk copies from here.
            static thread_local unsigned char sKept[16];
            // The buffer is one per thread, so the returned source holds only until a later call
            // on the same thread leaves a run unfinished. The caller should pass source and count
            // together into the next chunk's call.
            std::memcpy(sKept, source, copyBytes);
            source = sKept;
        }
        *pending_count = pending;
        if (pending_source)
            *pending_source = pending > 0 ? source : nullptr;
    } else if (pending > 0) {
        // Without pending_count there is no next chunk to take the remaining copies, so a run
        // longer than count is an error.
        readError(h, "too long");
    }
}

void ugc22_skip_data(ugc_file* h, int type, int count) {
    if (type <= 0 || type >= UGC22_METHOD_ROWS)
        readError(h, "eggplant");
    std::string scratch;
    unsigned char value[16];
    for (int i = 0; i < count; ++i) {
        // The type alone does not tell whether the field was written through pointers, so a null
        // code is accepted in front of any element.
        if (peek(h) == UGC22C_NULL_PTR) {
            ++h->bin_ptr;
            continue;
        }
        if (type == 3 || type == 10) {
            // The raw bytes are enough to find the end of a string, so nothing is converted and
            // bad text cannot stop a skip.
            takeRawString(h, &scratch);
            continue;
        }
        // The fixed table serves here because numbers are decoded alike for every handle. The
        // 16-byte scratch holds the widest of them, a double of 8.
        kValueRows[type].read(h, value, 0, 0);
        // A repeat running past the count ends the skip: its copies, up to
        // INT_MAX of them, are never added to i.
        const int more = takeRepeat(h);
        if (more >= count - 1 - i)
            return;
        // With count 10, i at 2 and a repeat of 4, i moves to 6 and the loop goes on at 7.
        i += more;
    }
}

// ===========================================================================
// 8. Field headers and array states
// ===========================================================================

namespace {

std::vector<ugc22_declarator>& decls(ugc_file* h) {
    // The vector is made on first use and hangs off the handle untyped, so
    // ugc22_release_declarators must free it through the same type. Record 0 is no field: it
    // stands for the start of a structure and holds the prediction for its first header.
    if (!h->decls) {
        auto* v = new std::vector<ugc22_declarator>();
        v->push_back({0, 1, 0, {0, 0, 0, 0}, 0});
        h->decls = v;
    }
    return *static_cast<std::vector<ugc22_declarator>*>(h->decls);
}

}  // namespace

void ugc22_release_declarators(ugc_file* h) {
    // Deleting a null pointer does nothing, so a second call is harmless. A later use of the
    // handle creates the list again.
    delete static_cast<std::vector<ugc22_declarator>*>(h->decls);
    h->decls = nullptr;
}

void ugc22_begin_struct(ugc_file* h) {
    // Writer and reader must start a structure from the same state, because predicted parts of a
    // header are not stored. The records, the field numbers, the current field and the depth are
    // therefore reset together.
    auto& d = decls(h);
    d.clear();
    d.push_back({0, 1, 0, {0, 0, 0, 0}, 0});
    ugc_reset_field_numbers(h);
    h->decl_count = 0;
    h->cur_id = 0;
    h->depth = 0;
    h->header_read = 0;
    h->up_slot = 0;
}

ugc22_declarator* ugc22_declarator_of(ugc_file* h, int number) {
    // The pointer goes into the vector and is good only until another field is declared, which may
    // move the records. Number 0 gives the starting record; a number outside the list gives null.
    auto& d = decls(h);
    return number >= 0 && static_cast<size_t>(number) < d.size() ? &d[number] : nullptr;
}

int ugc_compact_field_header(ugc_file* h, int level, dd_entry* field) {
    makeRoom(h);
    auto& d = decls(h);
    int number = 0;
    // A number from the handle counts only if this structure's list has a record for it; otherwise
    // the field is declared anew.
    const bool known =
        ugc_field_number(h, field, &number) != 0 && static_cast<size_t>(number) < d.size();
    bool declared = false;
    if (!known) {
        // A new number is always the next declarator.
        number = static_cast<int>(d.size());
        h->decl_count = number;
        // A declaration is the code, the type and the full name with its prefix. It carries no
        // number: the reader gives the field the next free place, as is done here, so both lists
        // must grow in step.
        put(h, UGC22C_DECLARATOR);
        ugc22_write_unsigned_int(h, field->flags & DD_TYPE_MASK);
        std::string name = h->name_prefix;
        name += field->name ? field->name : "";
        putStringBytes(h, name.data(), name.size(), false);
        d.push_back({static_cast<int32_t>(field->flags & DD_TYPE_MASK), 0, 0, {0, 0, 0, 0}, 0});
        declared = true;
    }
    // The prefix applies to one header only, whether or not this one declared the field and used
    // it.
    h->name_prefix[0] = '\0';
    // Only going up is recorded. A field at a deeper level counts as 0 levels up.
    int up = h->depth - level;
    if (up < 0)
        up = 0;
    // Taken after the push_back above, which may have moved the records and would have left an
    // earlier reference dangling.
    ugc22_declarator& prev = d[h->cur_id < static_cast<int>(d.size()) ? h->cur_id : 0];
    if (up != prev.next_up)
        ugc22_write_level_change(h, up);
    // Each record remembers which field came after it last time. For fields 1 and 2 alternating at
    // one level, the first two headers declare them and the third names field 1. From then on 1
    // predicts 2 and 2 predicts 1, so the headers take no bytes at all.
    if (!declared && number != prev.next_number) {
        put(h, UGC22C_FIELD);
        ugc22_write_unsigned_int(h, static_cast<uint32_t>(number));
    }
    // The reader makes the same two updates at the end of ugc22_read_field_id. If one side changes
    // them alone, later headers are misread.
    prev.next_number = number;
    prev.next_up = up;
    h->cur_id = number;
    h->depth = level;
    return number;
}

int ugc22_read_field_id(ugc_file* h) {
    // A header is consumed once. Further calls return the same field until header_read is cleared,
    // so a caller may ask again without moving in the data.
    if (h->header_read)
        return h->cur_id;
    auto& d = decls(h);
    // An index rather than a reference, because a declaration below may move the records.
    const size_t prevIndex =
        h->cur_id >= 0 && static_cast<size_t>(h->cur_id) < d.size() ? h->cur_id : 0;
    bool declared = false;
    int number = 0;
    int b = peekHeader(h);
    // Even a header that takes no bytes must have something after it, so the end of the data is an
    // error here.
    if (b < 0)
        readError(h, "Illegal UGC22C");
    if (b == UGC22C_DECLARATOR) {
        ++h->bin_ptr;
        const uint32_t type = ugc22_read_unsigned_int(h);
        if (type > DD_TYPE_MASK)
            readError(h, "Illegal UGC22C");
        std::string name;
        takeRawString(h, &name);
        number = static_cast<int>(d.size());
        if (number > UGC_MAX_FIELD_NUMBER)
            readError(h, "too long");
        ugc_register_field_name(h, number, name.c_str());
        d.push_back({static_cast<int32_t>(type), 0, 0, {0, 0, 0, 0}, 0});
        h->decl_count = number;
        declared = true;
        // A level change may follow the declaration, so the next byte is looked at again.
        b = peekHeader(h);
    }
    // The remembered level change holds unless a code overrides it. The codes may come from the
    // pops after a part's end, hence the header forms of peek and take.
    int up = d[prevIndex].next_up;
    if (b >= UGC22C_UP && b <= UGC22C_UP + 3) {
        ++h->bin_ptr;
        up = b - UGC22C_UP;
    } else if (b == UGC22C_UP_N) {
        ++h->bin_ptr;
        const uint32_t n = unsignedAfter(h, take(h, true), true);
        if (n > INT_MAX)
            readError(h, "Illegal UGC22C");
        up = static_cast<int>(n);
    }
    if (!declared) {
        // A field just declared needs no number. For others the stored number must be that of a
        // declared field, so 0 and numbers not yet reached are refused.
        if (peek(h) == UGC22C_FIELD) {
            ++h->bin_ptr;
            const uint32_t n = ugc22_read_unsigned_int(h);
            if (n > static_cast<uint32_t>(UGC_MAX_FIELD_NUMBER))
                readError(h, "too long");
            number = static_cast<int>(n);
            if (number < 1 || static_cast<size_t>(number) >= d.size())
                readError(h, "Illegal UGC22C");
        } else {
            number = d[prevIndex].next_number;
            // A prediction of no declared field: only the level change
            // follows (the end of a structure), no field.
            if (number < 1 || static_cast<size_t>(number) >= d.size()) {
                // The level change still counts, but cur_id and the predictions stay as they were
                // and header_read is not set, so the next call reads a new header.
                h->up_slot = up;
                h->depth -= up;
                return 0;
            }
        }
    }
    d[prevIndex].next_number = number;
    d[prevIndex].next_up = up;
    h->cur_id = number;
    h->up_slot = up;
    h->depth -= up;
    h->header_read = 1;
    return number;
}

void ugc22_write_change_array(ugc_file* h, int number, const int* dims) {
    ugc22_declarator* rec = ugc22_declarator_of(h, number);
    if (!rec) {
        dbg_err_crash("ugc22_write_change_array", "assertion failed: %s", "known field");
        return;
    }
    // dims ends at its first 0 or after four entries, so a list of fewer than four must be closed
    // with a 0.
    int count = 0;
    while (count < 4 && dims[count] != 0)
        ++count;
    makeRoom(h);
    auto u = [&](int v) { ugc22_write_unsigned_int(h, static_cast<uint32_t>(v)); };
    switch (count) {
        case 0:
            // In every case nothing is written when the dimensions equal those the record kept
            // from the field's last time; ugc22_read_arr_change then falls back on the same
            // record.
            if (rec->dim_count != 0)
                put(h, UGC22C_NO_DIMS);
            break;
        case 1:
            if (!(rec->dim_count == 1 && rec->dims[0] == dims[0])) {
                put(h, UGC22C_DIMS1);
                u(dims[0]);
            }
            break;
        case 2:
            // Two-dimensional arrays often differ only in their first extent, which has its own
            // code. After 3 x 5, an array of 7 x 5 is written as UGC22C_DIM0 and 7, while 7 x 6
            // needs UGC22C_DIMS2, 7 and 6.
            if (rec->dim_count == 2 && rec->dims[1] == dims[1]) {
                if (rec->dims[0] != dims[0]) {
                    put(h, UGC22C_DIM0);
                    u(dims[0]);
                }
            } else {
                put(h, UGC22C_DIMS2);
                u(dims[0]);
                u(dims[1]);
            }
            break;
        default: {
            bool same = rec->dim_count == count;
            for (int i = 0; i < 4; ++i)
                same = same && rec->dims[i] == (i < count ? dims[i] : 0);
            if (!same) {
                put(h, UGC22C_DIMSN);
                u(count);
                for (int i = 0; i < count; ++i)
                    u(dims[i]);
            }
            break;
        }
    }
    // Stored after the comparisons, which need the old state. Unused places are set to 0 so that
    // the test for three and four dimensions can compare all of them.
    rec->dim_count = count;
    for (int i = 0; i < 4; ++i)
        rec->dims[i] = i < count ? dims[i] : 0;
}

int ugc22_read_arr_change(ugc_file* h, int number, int* dims) {
    // Record 0 is no field and has no array state, so it is refused along with unknown numbers.
    ugc22_declarator* rec = ugc22_declarator_of(h, number);
    if (!rec || number == 0)
        readError(h, "Illegal UGC22C");
    auto dim = [&]() {
        const uint32_t v = ugc22_read_unsigned_int(h);
        if (v > INT_MAX)
            readError(h, "too long");
        return static_cast<int32_t>(v);
    };
    const int b = peek(h);
    int32_t next[4] = {0, 0, 0, 0};
    // -1 means that no array code was found, which differs from 0, an explicit change to no
    // dimensions. In the first case the byte is left in place, as it belongs to the value that
    // follows.
    int count = -1;
    switch (b) {
        case UGC22C_DIMS1:
            ++h->bin_ptr;
            next[0] = dim();
            count = 1;
            break;
        case UGC22C_DIMS2:
            ++h->bin_ptr;
            next[0] = dim();
            next[1] = dim();
            count = 2;
            break;
        case UGC22C_DIMSN: {
            ++h->bin_ptr;
            const uint32_t n = ugc22_read_unsigned_int(h);
            // One and two dimensions have codes of their own and the record holds at most four, so
            // only 3 and 4 are possible here.
            if (n != 3 && n != 4)
                readError(h, "too long");
            count = static_cast<int>(n);
            for (int i = 0; i < count; ++i)
                next[i] = dim();
            break;
        }
        case UGC22C_NO_DIMS:
            ++h->bin_ptr;
            count = 0;
            break;
        case UGC22C_DIM0:
            ++h->bin_ptr;
            // This code gives only the first extent and takes the second from the record, so the
            // last state must have had two dimensions.
            if (rec->dim_count != 2)
                readError(h, "Illegal UGC22C");
            next[0] = dim();
            next[1] = rec->dims[1];
            count = 2;
            break;
        default:
            break;
    }
    // The record changes only once the whole state has been read, so an error on the way leaves
    // the old one intact.
    if (count >= 0) {
        rec->dim_count = count;
        std::memcpy(rec->dims, next, sizeof next);
    }
    for (int i = 0; i < 4; ++i)
        dims[i] = rec->dims[i];
    return rec->dim_count;
}

void ugc22_put_code(ugc_file* h, int code) {
    // Makes its own room, unlike the number writers above, so it can be called on its own.
    makeRoom(h);
    put(h, static_cast<unsigned char>(code));
}

// Gives -1 at the end of the data, while ugc22_take_code raises the format error there.
int ugc22_peek_code(ugc_file* h) { return peek(h); }

int ugc22_take_code(ugc_file* h) { return take(h); }

void ugc22_format_error(ugc_file* h, const char* message) { readError(h, message); }
