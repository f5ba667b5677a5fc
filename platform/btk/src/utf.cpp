// UTF-8 and UTF-16 conversions of the base library: one character each way,
// whole texts into a caller's room, and the length of a UTF-16 text.
//
// Divisions, in order:
//   1.  one character, and the growing conversions
//   2a. UTF-8 to UTF-16: the character loop
//   2b. UTF-8 to UTF-16: sixteen-byte blocks (SSSE3): the three forms, then their loop
//   2c. UTF-8 to UTF-16: the entry point for a caller's room
//   3.  UTF-16 to UTF-8: ASCII runs and the unit loop
//   4.  UTF-16 to UTF-8: eight-unit blocks (SSSE3)
//   5.  UTF-16 to UTF-8: the entry points
//   6.  the length of a UTF-16 text

#include "utf.h"

#include "btk/utf8blocks.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

// The four-byte stores of three-byte characters lay bytes out low first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian stores");

namespace btk::utf {

// ---------------------------------------------------------------------------
// 1. one character, and the growing conversions
// ---------------------------------------------------------------------------

std::size_t decode8(const unsigned char* s, std::size_t n, char32_t& cp, bool* cut,
                    std::size_t* used) {
    if (cut)
        *cut = false;
    if (used)
        *used = 1;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t v;
    // The second byte's range also rules out overlongs, surrogates and values
    // beyond U+10FFFF (Unicode table 3-7).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, v = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, v = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= n) {
            if (cut)
                *cut = true;
            if (used)
                *used = k;
            return 0;
        }
        const unsigned char b = s[k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            if (used)
                *used = k;
            return 0;
        }
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return len;
}

std::size_t encode8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

bool toUtf16(std::string_view in, std::u16string& out, bool substitute) {
    out.resize(in.size());
    bool clean = true;
    const std::size_t n = toUtf16(in, out.data(), substitute, clean);
    out.resize(n == kFailed ? 0 : n);
    return n != kFailed && clean;
}

bool toUtf8(std::u16string_view in, std::string& out, bool substitute) {
    out.resize(in.size() * 3);
    bool clean = true;
    const std::size_t n = toUtf8(in, out.data(), substitute, clean);
    out.resize(n == kFailed ? 0 : n);
    return n != kFailed && clean;
}

// ---------------------------------------------------------------------------
// 2a. UTF-8 to UTF-16: the character loop
// ---------------------------------------------------------------------------

namespace {

// Characters from s[i] one at a time while i < stop (a character may end
// past it, up to n); answers the new i, or kFailed at a refused sequence.
// Only final units are written, as the caller's room may end at the result.
std::size_t unitsToUtf16(const unsigned char* s, std::size_t i, std::size_t stop, std::size_t n,
                         char16_t*& o, bool substitute, bool& clean) {
    while (i < stop) {
        const unsigned b0 = s[i];
        if (b0 < 0x80) {
            // ASCII: short runs (words between accented letters) byte by
            // byte; a longer one sixteen bytes at a time.
            const std::size_t shortEnd = i + 8 < n ? i + 8 : n;
            do
                *o++ = s[i++];
            while (i < shortEnd && s[i] < 0x80);
            if (i < shortEnd || i == n || s[i] >= 0x80)
                continue;
#ifdef __SSE2__
            const __m128i zero = _mm_setzero_si128();
            while (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
                if (mask == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
                    i += 16;
                    o += 16;
                    continue;
                }
                unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
                if (k >= 8) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                    i += 8;
                    o += 8;
                    k -= 8;
                }
                for (; k; --k)
                    *o++ = s[i++];
                break;
            }
#endif
            while (i < n && s[i] < 0x80)
                *o++ = s[i++];
            continue;
        }
        // Two- and three-byte characters (Latin, Greek, Cyrillic, CJK) inline;
        // the value's range rules out overlongs and surrogates.
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if ((b0 & 0xF0) == 0xE0) {
            // A run of three-byte characters (CJK text) in one loop.
            std::size_t j = i;
            while (j < stop && j + 2 < n && (s[j] & 0xF0) == 0xE0 && (s[j + 1] & 0xC0) == 0x80 &&
                   (s[j + 2] & 0xC0) == 0x80) {
                const unsigned cp =
                    ((s[j] & 0x0F) << 12) | ((s[j + 1] & 0x3F) << 6) | (s[j + 2] & 0x3F);
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                    break;
                *o++ = static_cast<char16_t>(cp);
                j += 3;
            }
            if (j != i) {
                i = j;
                continue;
            }
        }
        char32_t cp;
        std::size_t used;
        std::size_t len = decode8(s + i, n - i, cp, nullptr, &used);
        if (len == 0) {
            if (!substitute)
                return kFailed;
            clean = false;
            *o++ = u'\uFFFD';
            i += used;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return i;
}

// ---------------------------------------------------------------------------
// 2b. UTF-8 to UTF-16: sixteen-byte blocks (SSSE3)
// ---------------------------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)
#define BTK_UTF_BLOCKS 1

using utf8blocks::haveSsse3;  // shared with the core (btk/utf8blocks.h)

// Byte shuffles that gather the 16-bit lanes whose bit is set in the index
// to the front, with how many.
struct CompactTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char count[256];
};

constexpr CompactTable makeCompact() {
    CompactTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (m & (1u << lane)) {
                t.shuffle[m][k++] = static_cast<unsigned char>(2 * lane);
                t.shuffle[m][k++] = static_cast<unsigned char>(2 * lane + 1);
            }
        }
        t.count[m] = static_cast<unsigned char>(k / 2);
        while (k < 16)
            t.shuffle[m][k++] = 0x80;
    }
    return t;
}

constexpr CompactTable kCompact = makeCompact();

// Sixteen-byte blocks, in three forms. A block is all ASCII; or five
// three-byte characters (CJK); or mixed: ASCII with two- and three-byte
// characters, none cut at its start, the last one possibly ending up to two
// bytes after it. Each form checks the whole block first, so a block with
// anything else (four-byte characters, a malformed sequence) is left to the
// character loop. The forms are steps of one loop (blocksToUtf16, last),
// inlined into it so that its pointers stay in registers.
#define BTK_BLOCK_STEP __attribute__((target("ssse3"), always_inline)) inline

// What a form answers besides the bytes it took: the block is not of its
// form (another may take it), or no form may take it (the blocks stop).
constexpr std::size_t kOtherForm = 0;
constexpr std::size_t kStopBlocks = ~std::size_t{0};

// Bit k set when byte k of v is a continuation byte: 0x80-0xBF are the
// signed bytes below -64.
BTK_BLOCK_STEP unsigned continuationBytes(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-64), v)));
}

// Copies the units gathered in buffer up to p to the caller's room at o,
// exactly, and empties the buffer.
inline void flushGathered(char16_t* buffer, char16_t*& p, char16_t*& o) {
    const std::size_t units = static_cast<std::size_t>(p - buffer);
    std::memcpy(o, buffer, units * sizeof(char16_t));
    o += units;
    p = buffer;
}

// All-ASCII blocks from s[i], v the first: their units go straight into the
// caller's room at o, while the next block is all ASCII too and seventeen
// bytes stay. Answers the new i.
BTK_BLOCK_STEP std::size_t asciiBlocks(const unsigned char* s, std::size_t i, std::size_t n,
                                       __m128i v, char16_t*& o) {
    const __m128i zero = _mm_setzero_si128();
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        i += 16;
        o += 16;
        if (i + 17 > n)
            break;
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    } while (_mm_movemask_epi8(v) == 0);
    return i;
}

// Five three-byte characters at bytes 0, 3, 6, 9 and 12 of v (b0: its
// byte 0; cont: its continuation bytes), their units appended at p. Answers
// 15, kOtherForm, or kStopBlocks at an overlong (below U+0800) or a
// surrogate.
BTK_BLOCK_STEP std::size_t threeByteBlock(unsigned char b0, __m128i v, unsigned cont,
                                          char16_t*& p) {
    if ((b0 & 0xF0) != 0xE0)
        return kOtherForm;
    const unsigned lead = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))),
                                         _mm_set1_epi8(static_cast<char>(0xE0)))));
    if ((lead & 0x1249) != 0x1249 || (cont & 0x6DB6) != 0x6DB6)
        return kOtherForm;
    // Lanes of lead << 8 | second byte, and of the third byte.
    const __m128i first =
        _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, -1, -1, -1, -1, -1, -1));
    const __m128i third = _mm_shuffle_epi8(
        v, _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
    const __m128i u = _mm_or_si128(
        _mm_or_si128(
            _mm_and_si128(_mm_slli_epi16(first, 4), _mm_set1_epi16(static_cast<short>(0xF000))),
            _mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(0x3F)), 6)),
        _mm_and_si128(third, _mm_set1_epi16(0x3F)));
    const __m128i top5 = _mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i bad =
        _mm_or_si128(_mm_cmpeq_epi16(top5, _mm_setzero_si128()),
                     _mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800))));
    if (_mm_movemask_epi8(bad) & 0x3FF)
        return kStopBlocks;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), u);
    p += 5;
    return 15;
}

// The mixed form's view of a block, bit k for byte k.
struct ByteMarks {
    unsigned cont;      // continuation bytes, 0x80-0xBF
    unsigned nextCont;  // the same for the bytes one further on
    unsigned lead;      // leads, 0xC0-0xFF
    unsigned three;     // leads of three bytes or more, 0xE0-0xFF
};

// 16-bit lanes, one per byte of a block: bytes 0-7 in lo, 8-15 in hi.
struct Lanes {
    __m128i lo, hi;
};

// Lanes of a block's bytes (bytes), and of the low six bits of the byte
// after each (next6).
struct Widened {
    Lanes bytes, next6;
};

BTK_BLOCK_STEP Widened widen(__m128i v, __m128i next) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask6 = _mm_set1_epi16(0x3F);
    return {{_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)},
            {_mm_and_si128(_mm_unpacklo_epi8(next, zero), mask6),
             _mm_and_si128(_mm_unpackhi_epi8(next, zero), mask6)}};
}

// Selects a where the byte mask m (0xFF or 0 per byte) is set, b elsewhere,
// lane by lane.
BTK_BLOCK_STEP Lanes blendLanes(__m128i m, Lanes a, Lanes b) {
    const __m128i lo = _mm_unpacklo_epi8(m, m), hi = _mm_unpackhi_epi8(m, m);
    return {_mm_or_si128(_mm_and_si128(lo, a.lo), _mm_andnot_si128(lo, b.lo)),
            _mm_or_si128(_mm_and_si128(hi, a.hi), _mm_andnot_si128(hi, b.hi))};
}

// The units of a block's ASCII bytes and two-byte leads (leadBytes: the
// leads' byte mask); the other lanes are filled later or dropped.
BTK_BLOCK_STEP Lanes twoByteUnits(const Widened& w, __m128i leadBytes) {
    const __m128i mask5 = _mm_set1_epi16(0x1F);
    const Lanes two = {
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w.bytes.lo, mask5), 6), w.next6.lo),
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w.bytes.hi, mask5), 6), w.next6.hi)};
    return blendLanes(leadBytes, two, w.bytes);
}

// The mixed form's three-byte characters (threeBytes: their leads' byte
// mask; after: the block from its third byte): continuation bytes where
// the leads want them, over the block and the two bytes after it (those two
// only where wanted), and no overlong (below U+0800) or surrogate. Their
// units go into u. Answers the bytes the block's characters take (16 to
// 18), or kStopBlocks.
BTK_BLOCK_STEP std::size_t mergeThreeByteUnits(const Widened& w, __m128i after, __m128i threeBytes,
                                               const ByteMarks& m, Lanes& u) {
    const unsigned wanted = (m.lead << 1) | (m.three << 2);
    const unsigned found =
        m.cont | ((m.nextCont >> 15) << 16) | ((continuationBytes(after) >> 15) << 17);
    if ((wanted & 0xFFFF) != m.cont || (wanted & ~found) != 0)
        return kStopBlocks;
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask6 = _mm_set1_epi16(0x3F);
    const Lanes t = {
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(w.bytes.lo, 12), _mm_slli_epi16(w.next6.lo, 6)),
                     _mm_and_si128(_mm_unpacklo_epi8(after, zero), mask6)),
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(w.bytes.hi, 12), _mm_slli_epi16(w.next6.hi, 6)),
                     _mm_and_si128(_mm_unpackhi_epi8(after, zero), mask6))};
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i topLo = _mm_and_si128(t.lo, top5), topHi = _mm_and_si128(t.hi, top5);
    const Lanes bad =
        blendLanes(threeBytes,
                   {_mm_or_si128(_mm_cmpeq_epi16(topLo, zero), _mm_cmpeq_epi16(topLo, surrogate)),
                    _mm_or_si128(_mm_cmpeq_epi16(topHi, zero), _mm_cmpeq_epi16(topHi, surrogate))},
                   {zero, zero});
    if (_mm_movemask_epi8(_mm_or_si128(bad.lo, bad.hi)) != 0)
        return kStopBlocks;
    u = blendLanes(threeBytes, t, u);
    return wanted >> 17 ? 18 : wanted >> 16 ? 17 : 16;
}

// Appends at p the units of the lanes whose bytes are no continuation bytes
// (cont), in order.
BTK_BLOCK_STEP void appendCharacterUnits(Lanes u, unsigned cont, char16_t*& p) {
    const unsigned keepLo = ~cont & 0xFF, keepHi = (~cont >> 8) & 0xFF;
    const __m128i packedLo = _mm_shuffle_epi8(
        u.lo, _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[keepLo])));
    const __m128i packedHi = _mm_shuffle_epi8(
        u.hi, _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[keepHi])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packedLo);
    p += kCompact.count[keepLo];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packedHi);
    p += kCompact.count[keepHi];
}

// The mixed form from s[i] (v: the block, cont: its continuation bytes):
// every lead followed by its continuation bytes and every continuation byte
// led, the block's first byte no continuation byte; no byte from 0xF0, no
// 0xC0 or 0xC1. Its units appended at p; answers the bytes taken (16 to 18,
// a character may end after the block) or kStopBlocks.
BTK_BLOCK_STEP std::size_t mixedBlock(const unsigned char* s, std::size_t i, std::size_t n,
                                      __m128i v, unsigned cont, char16_t*& p) {
    const __m128i negative = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const unsigned refused = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), negative),  // 0xF0-0xFF
                     _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                    _mm_set1_epi8(static_cast<char>(0xC0))))));
    if (refused != 0 || (cont & 1) != 0)
        return kStopBlocks;
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i leadBytes =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-65)), negative);  // 0xC0-0xFF
    const __m128i threeBytes =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), negative);  // 0xE0-0xFF
    const ByteMarks m = {cont, continuationBytes(next),
                         static_cast<unsigned>(_mm_movemask_epi8(leadBytes)),
                         static_cast<unsigned>(_mm_movemask_epi8(threeBytes))};
    const Widened w = widen(v, next);
    Lanes u = twoByteUnits(w, leadBytes);
    std::size_t used;
    if (m.three == 0) {
        // Two-byte characters only: a continuation byte right after each
        // lead, the last one's possibly just after the block.
        if (m.nextCont != m.lead)
            return kStopBlocks;
        used = 16 + (m.lead >> 15);
    } else {
        if (i + 18 > n)
            return kStopBlocks;
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
        used = mergeThreeByteUnits(w, after, threeBytes, m, u);
        if (used == kStopBlocks)
            return kStopBlocks;
    }
    appendCharacterUnits(u, cont, p);
    return used;
}

// Sixteen-byte blocks from s[i] while seventeen or more bytes stay, up to a
// block no form takes; answers the new i (out advanced alike). The units of
// other than ASCII blocks are gathered in a buffer of our own, as their
// sixteen-byte stores reach past them, and copied out exactly: a refusal or
// the result's end may come next, and the caller's room past the result is
// left as it was.
__attribute__((target("ssse3"))) std::size_t blocksToUtf16(const unsigned char* s, std::size_t i,
                                                           std::size_t n, char16_t*& out) {
    char16_t* o = out;
    constexpr std::size_t kChunk = 256;
    alignas(16) char16_t buffer[kChunk + 16];
    char16_t* p = buffer;
    while (i + 17 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) == 0) {
            // Final units straight into the caller's room.
            if (p != buffer)
                flushGathered(buffer, p, o);
            i = asciiBlocks(s, i, n, v, o);
            continue;
        }
        if (p >= buffer + kChunk)
            flushGathered(buffer, p, o);
        const unsigned cont = continuationBytes(v);
        std::size_t used = threeByteBlock(s[i], v, cont, p);
        if (used == kOtherForm)
            used = mixedBlock(s, i, n, v, cont, p);
        if (used == kStopBlocks)
            break;
        i += used;
    }
    flushGathered(buffer, p, o);
    out = o;
    return i;
}

#undef BTK_BLOCK_STEP
#endif

}  // namespace

// ---------------------------------------------------------------------------
// 2c. UTF-8 to UTF-16: the entry point for a caller's room
// ---------------------------------------------------------------------------

std::size_t toUtf16(std::string_view in, char16_t* out, bool substitute, bool& clean) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char16_t* o = out;
    clean = true;
    std::size_t i = 0;
#ifdef BTK_UTF_BLOCKS
    if (haveSsse3()) {
        // Blocks of sixteen bytes; the characters of a block none of the
        // block forms takes go one at a time.
        while (i + 17 <= n) {
            i = blocksToUtf16(s, i, n, o);
            if (i + 17 > n)
                break;
            i = unitsToUtf16(s, i, i + 16, n, o, substitute, clean);
            if (i == kFailed)
                return kFailed;
        }
    }
#endif
    if (unitsToUtf16(s, i, n, n, o, substitute, clean) == kFailed)
        return kFailed;
    return static_cast<std::size_t>(o - out);
}

// ---------------------------------------------------------------------------
// 3. UTF-16 to UTF-8: ASCII runs and the unit loop
// ---------------------------------------------------------------------------

namespace {

// Copies a run of ASCII units from s[i] sixteen at a time while at least
// one unit stays after it; answers the new i (o advanced alike).
inline std::size_t asciiRun8(const char16_t* s, std::size_t i, std::size_t n, unsigned char*& o) {
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 < n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        const __m128i rest = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(rest, zero)) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
        i += 16;
        o += 16;
    }
#else
    (void)s, (void)n, (void)o;
#endif
    return i;
}

// Units s[i] onwards one at a time while i < e (surrogate pairs looked up to
// n); answers the new i, or kFailed at a refused unit.
std::size_t unitsToUtf8(const char16_t* s, std::size_t i, std::size_t e, std::size_t n,
                        unsigned char*& o, bool substitute, bool& clean) {
    while (i < e) {
        char32_t c = s[i];
        if (c < 0x800) {
            // Units below U+0800 (ASCII, Latin, Greek, Cyrillic...): one or
            // two bytes each without a branch on which, by a two-byte store
            // while another unit follows to overwrite the spare byte. Long
            // ASCII runs go sixteen units at a time.
            unsigned ascii = 0;
            while (i + 1 < e && c < 0x800) {
                const unsigned two = c >= 0x80;
                const std::uint32_t w =
                    two ? (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8) : static_cast<unsigned>(c);
                __builtin_memcpy(o, &w, 2);
                o += 1 + two;
                ++i;
                ascii = two ? 0 : ascii + 1;
                if (ascii >= 16) {
                    i = asciiRun8(s, i, e, o);
                    ascii = 0;
                }
                c = s[i];
            }
            if (i + 1 == e && c < 0x800) {  // the last unit
                if (c < 0x80) {
                    *o++ = static_cast<unsigned char>(c);
                } else {
                    o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
                    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                    o += 2;
                }
                ++i;
            }
            continue;
        }
        if (c < 0xD800 || c > 0xDFFF) {
            // A run of three-byte characters (CJK text): one four-byte store
            // each while another unit follows to overwrite the fourth byte.
            for (;;) {
                const std::uint32_t w =
                    0x8080E0u | (c >> 12) | (((c >> 6) & 0x3F) << 8) | ((c & 0x3F) << 16);
                ++i;
                if (i < e) {
                    __builtin_memcpy(o, &w, 4);
                    o += 3;
                } else {
                    o[0] = static_cast<unsigned char>(w);
                    o[1] = static_cast<unsigned char>(w >> 8);
                    o[2] = static_cast<unsigned char>(w >> 16);
                    o += 3;
                    break;
                }
                c = s[i];
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                    break;
            }
            continue;
        }
        if (c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (substitute) {
            clean = false;
            c = 0xFFFD;
        } else {
            return kFailed;
        }
        o += encode8(c, o);
        ++i;
    }
    return i;
}

// ---------------------------------------------------------------------------
// 4. UTF-16 to UTF-8: eight-unit blocks (SSSE3)
// ---------------------------------------------------------------------------

#ifdef BTK_UTF_BLOCKS

// The tables and block steps are shared with the core (btk/utf8blocks.h).
using utf8blocks::packBelow800;
using utf8blocks::packEight;

// Blocks of eight units from s[i] while twenty or more stay, up to a block
// holding a surrogate; answers the new i (o advanced alike). A block's
// sixteen-byte stores reach at most twelve bytes past its result, which the
// twelve or more units after it overwrite: nothing is left past the whole
// result. No per-unit branch: a block is all ASCII, all below U+0800, or
// mixed.
__attribute__((target("ssse3"))) std::size_t blocksToUtf8(const char16_t* s, std::size_t i,
                                                          std::size_t n, unsigned char*& o) {
    const __m128i zero = _mm_setzero_si128();
    unsigned char* p = o;
    while (i + 20 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))))
            break;
        const __m128i ascii =
            _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
        const unsigned asciiMask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
        if (asciiMask == 0xFFFF) {
            // Longer ASCII runs sixteen units at a time.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
            p += 8;
            i = asciiRun8(s, i + 8, n, p);
            continue;
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)) == 0xFFFF) {
            p += packBelow800(v, ascii, p);
        } else {
            p += packEight(v, p);
        }
        i += 8;
    }
    o = p;
    return i;
}

#endif

}  // namespace

// ---------------------------------------------------------------------------
// 5. UTF-16 to UTF-8: the entry points
// ---------------------------------------------------------------------------

std::size_t toUtf8(std::u16string_view in, char* out, bool substitute, bool& clean) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    const char16_t* s = in.data();
    const std::size_t n = in.size();
    clean = true;
    std::size_t i = 0;
#ifdef BTK_UTF_BLOCKS
    if (haveSsse3()) {
        // Blocks of eight; a block with a surrogate goes unit by unit.
        while (i + 20 <= n) {
            i = blocksToUtf8(s, i, n, o);
            if (i + 20 > n)
                break;
            i = unitsToUtf8(s, i, i + 8, n, o, substitute, clean);
            if (i == kFailed)
                return kFailed;
        }
    }
#endif
    if (unitsToUtf8(s, i, n, n, o, substitute, clean) == kFailed)
        return kFailed;
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
}

// ---------------------------------------------------------------------------
// 6. the length of a UTF-16 text
// ---------------------------------------------------------------------------

// Aligned sixteen-byte loads never cross a page, but may read bytes beside
// the text in its own block: not instrumented, as libc's strlen is not.
__attribute__((no_sanitize("address", "thread"))) std::size_t length16(const char16_t* s) {
#ifdef __SSE2__
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    if ((at & 1) == 0) {
        const __m128i zero = _mm_setzero_si128();
        const auto* p = reinterpret_cast<const __m128i*>(at & ~std::uintptr_t{15});
        const unsigned skip = static_cast<unsigned>(at & 15);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(*p, zero)));
        mask = mask >> skip << skip;
        while (mask == 0) {
            ++p;
            mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(*p, zero)));
        }
        const auto end = reinterpret_cast<std::uintptr_t>(p) + __builtin_ctz(mask);
        return static_cast<std::size_t>(end - at) / 2;
    }
#endif
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // namespace btk::utf
