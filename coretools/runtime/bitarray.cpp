// Bit arrays over caller-owned 32-bit words.

#include "coretools/bitarray.h"

#include "coretools/report.h"

#include <cstdarg>

namespace {

// The word and mask of a bit; false (reported) for a bit outside the array.
bool locate(const uint32_t* words, int n, int bit, int* word, uint32_t* mask) {
    // n counts 32-bit words, not bits, so n = 2 admits bits 0 to 63, and bit 64 fails because 64 /
    // 32 = 2. Negative bits need their own test: integer division rounds toward zero, so -5 / 32
    // is 0 and would pass the range test.
    if (!words || bit < 0 || n <= 0 || bit / 32 >= n) {
        dbg_err_crash("bit_array_clear_bit", "Bad call");
        return false;
    }
    *word = bit / 32;
    *mask = uint32_t{1} << (bit % 32);
    // Bit 37, for example, gives word 1 and mask 1 << 5.
    return true;
}

}  // namespace

int bit_array_test_bit(const uint32_t* words, int n, int bit) {
    int w = 0;
    uint32_t m = 0;
    if (!locate(words, n, bit, &w, &m))
        return 0;
    // Comparing with 0 gives exactly 1 or 0, whichever bit the mask selects.
    return (words[w] & m) != 0;
}

// Returns the bit's former state: 1 if it was already set, 0 if this call set it. A rejected call
// also gives 0.
int bit_array_set_bit(uint32_t* words, int n, int bit) {
    int w = 0;
    uint32_t m = 0;
    if (!locate(words, n, bit, &w, &m))
        return 0;
    if (words[w] & m)
        return 1;
    words[w] |= m;
    return 0;
}

// Returns 1 only when the bit was set and is now cleared.
int bit_array_clear_bit(uint32_t* words, int n, int bit) {
    int w = 0;
    uint32_t m = 0;
    if (!locate(words, n, bit, &w, &m))
        return 0;
    if (!(words[w] & m))
        return 0;
    words[w] &= ~m;
    return 1;
}

// The list ends at the first negative int, so callers must close it with one, such as -1. A
// negative first ends it at once and no further argument is read.
int bit_array_test_bits(const uint32_t* words, int n, int first, ...) {
    va_list args;
    va_start(args, first);
    int hit = 0;
    for (int bit = first; bit >= 0; bit = va_arg(args, int))
        if (bit_array_test_bit(words, n, bit)) {
            // Leaves the loop instead of returning, so that va_end still runs.
            hit = 1;
            break;
        }
    va_end(args);
    return hit;
}

namespace {

// Stops at the first bad bit and keeps the changes made before it. With n = 1 and the list 3, 40,
// 5, -1, bit 3 is changed, 40 is reported, 5 is not reached and the result is 0.
int changeBits(uint32_t* words, int n, int first, va_list args, bool set) {
    for (int bit = first; bit >= 0; bit = va_arg(args, int)) {
        int w = 0;
        uint32_t m = 0;
        if (!locate(words, n, bit, &w, &m))
            return 0;
        words[w] = set ? words[w] | m : words[w] & ~m;
    }
    return 1;
}

}  // namespace

int bit_array_set_bits(uint32_t* words, int n, int first, ...) {
    va_list args;
    va_start(args, first);
    const int done = changeBits(words, n, first, args, true);
    va_end(args);
    return done;
}

int bit_array_clear_bits(uint32_t* words, int n, int first, ...) {
    va_list args;
    va_start(args, first);
    const int done = changeBits(words, n, first, args, false);
    va_end(args);
    return done;
}

// Compares whole words, so bits beyond those a caller uses must match too.
int bit_array_equal(const uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

int bit_array_intersects(const uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        if (a[i] & b[i])
            return 1;
    return 0;
}

// True when each bit of b is also in a: a = 0110 contains b = 0010, but not b = 1010. A b without
// bits is contained in any non-null a.
int bit_array_contains(const uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        if ((a[i] & b[i]) != b[i])
            return 0;
    return 1;
}

int bit_array_any(const uint32_t* a, int n) {
    if (!a)
        return 0;
    for (int i = 0; i < n; ++i)
        if (a[i])
            return 1;
    return 0;
}

int bit_array_copy(uint32_t* dst, const uint32_t* src, int n) {
    if (!dst || !src)
        return 0;
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
    return 1;
}

int bit_array_clear_all(uint32_t* a, int n) {
    if (!a)
        return 0;
    for (int i = 0; i < n; ++i)
        a[i] = 0;
    return 1;
}

// Sets all 32 bits of each word, including bits of the last word that the caller may not use.
int bit_array_set_all(uint32_t* a, int n) {
    if (!a)
        return 0;
    for (int i = 0; i < n; ++i)
        a[i] = ~uint32_t{0};
    return 1;
}

int bit_array_or(uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        a[i] |= b[i];
    return 1;
}

int bit_array_and(uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        a[i] &= b[i];
    return 1;
}

int bit_array_and_not(uint32_t* a, const uint32_t* b, int n) {
    if (!a || !b)
        return 0;
    for (int i = 0; i < n; ++i)
        a[i] &= ~b[i];
    return 1;
}
