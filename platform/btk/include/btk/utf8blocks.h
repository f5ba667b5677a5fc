#pragma once
// Eight UTF-16 units at a time into UTF-8 by SSSE3 byte shuffles: the pack
// tables and the block steps. Shared inline by the base library's converter
// and the core's wcs_to_utf8 (its short texts), so that both produce the
// same bytes from one piece of code while each keeps the steps inlined into
// its own loop; a call across the library for each block would cost more
// than the block. The caller checks that the CPU has SSSE3 (haveSsse3)
// before using them. Hidden: each library holds its own tables, reached
// without an indirection.
//
// The four-byte lanes lay their bytes out low first (little-endian).

#if defined(__x86_64__) || defined(__i386__)

#include <tmmintrin.h>

#pragma GCC visibility push(hidden)

namespace btk::utf8blocks {

// Whether the CPU has SSSE3, asked once.
inline bool haveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}

// Byte shuffles that pack blocks of encoded units into their UTF-8 bytes,
// with the bytes each packs. pack2: eight units of two bytes each (low
// byte first), bit k of the index set when unit k takes two bytes. pack3:
// four units of four bytes each, bits 0-3 of the index set when a unit
// takes a second byte, bits 4-7 when it takes a third.
struct PackTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
};

// The table for lanes of `width` bytes (2: pack2, 4: pack3).
constexpr PackTable makePack(unsigned width) {
    PackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned u = 0; u < 16 / width; ++u) {
            t.shuffle[m][k++] = static_cast<unsigned char>(width * u);
            if (m & (1u << u))
                t.shuffle[m][k++] = static_cast<unsigned char>(width * u + 1);
            if (width == 4 && (m & (16u << u)))
                t.shuffle[m][k++] = static_cast<unsigned char>(width * u + 2);
        }
        t.length[m] = static_cast<unsigned char>(k);
        while (k < 16)
            t.shuffle[m][k++] = 0x80;
    }
    return t;
}

inline constexpr PackTable kPack2 = makePack(2);
inline constexpr PackTable kPack3 = makePack(4);

// Four units (32-bit lanes, below U+10000, no surrogates) into their UTF-8
// bytes at o; answers the bytes written (sixteen are stored).
__attribute__((target("ssse3"))) inline unsigned packFour(__m128i u, unsigned char* o) {
    const __m128i low6 = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
    const __m128i mid6 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0x3F)),
                                      _mm_set1_epi32(0x80));
    const __m128i enc2 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)),
                                      _mm_slli_epi32(low6, 8));
    const __m128i enc3 =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                     _mm_or_si128(_mm_slli_epi32(mid6, 8), _mm_slli_epi32(low6, 16)));
    const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    __m128i enc = _mm_or_si128(_mm_and_si128(ge80, enc2), _mm_andnot_si128(ge80, u));
    enc = _mm_or_si128(_mm_and_si128(ge800, enc3), _mm_andnot_si128(ge800, enc));
    const unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ge80)) |
                                             (_mm_movemask_ps(_mm_castsi128_ps(ge800)) << 4));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack3.shuffle[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(enc, shuffle));
    return kPack3.length[m];
}

// Eight units all below U+0800 (ascii: the lanes of those below U+0080, all
// ones) into their UTF-8 bytes at o; answers the bytes written (sixteen are
// stored).
__attribute__((target("ssse3"))) inline unsigned packBelow800(__m128i v, __m128i ascii,
                                                              unsigned char* o) {
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i cont = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i enc2 = _mm_or_si128(lead, _mm_slli_epi16(cont, 8));
    const __m128i enc = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, enc2));
    const unsigned two =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, _mm_setzero_si128()))) &
        0xFF;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack2.shuffle[two]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(enc, shuffle));
    return kPack2.length[two];
}

// Eight units (below U+10000, no surrogate) of any lengths into their UTF-8
// bytes at o, four at a time; answers the bytes written (up to twelve past
// them are stored).
__attribute__((target("ssse3"))) inline unsigned packEight(__m128i v, unsigned char* o) {
    const __m128i zero = _mm_setzero_si128();
    const unsigned first = packFour(_mm_unpacklo_epi16(v, zero), o);
    return first + packFour(_mm_unpackhi_epi16(v, zero), o + first);
}

}  // namespace btk::utf8blocks

#pragma GCC visibility pop

#endif
